// Row bands on threads: every row is converted exactly once, whatever the
// split, and one failing band fails the whole pass.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "row_bands.h"

namespace tarnwick {
namespace {

struct BandCase {
  int height;
  int threads;
};

class RowBandsCover : public ::testing::TestWithParam<BandCase> {};

TEST_P(RowBandsCover, EveryRowOnce) {
  const BandCase c = GetParam();
  // The counters are atomic because bands may run at the same time; if two overlapped, plain ints
  // could lose an increment and hide the double visit.
  auto visits = std::make_unique<std::atomic<int>[]>(c.height);
  for (int y = 0; y < c.height; ++y) visits[y] = 0;
  const bool ok = convertRowBands(c.height, c.threads, [&](int top, int bottom) {
    EXPECT_LE(0, top);
    // No band may be empty, even when threads outnumber rows, as with 3 rows and 8 threads.
    EXPECT_LT(top, bottom);
    EXPECT_LE(bottom, c.height);
    for (int y = top; y < bottom; ++y) ++visits[y];
    return true;
  });
  EXPECT_TRUE(ok);
  for (int y = 0; y < c.height; ++y) ASSERT_EQ(visits[y].load(), 1) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Splits, RowBandsCover,
                         ::testing::Values(BandCase{1, 1}, BandCase{1, 8}, BandCase{3, 8}, BandCase{7, 3},
                                           BandCase{3000, 1}, BandCase{3000, 7}, BandCase{3001, 8}));

TEST(RowBands, OneFailingBandFailsThePass) {
  // The first, a middle and the last row put the failure in different bands, so returning just the
  // first or last band's result would not pass.
  for (int failingRow : {0, 1499, 2999}) {
    const bool ok = convertRowBands(3000, 4, [failingRow](int top, int bottom) {
      return !(top <= failingRow && failingRow < bottom);
    });
    EXPECT_FALSE(ok) << "row " << failingRow;
  }
}

TEST(RowBands, SmallImagesStayOnTheCallingThread) {
  EXPECT_EQ(rowBandThreads(640 * 480), 1);
  // Only a range is checked for the large image, so the test does not depend on one exact thread
  // count.
  EXPECT_GE(rowBandThreads(4000LL * 3000), 1);
  EXPECT_LE(rowBandThreads(4000LL * 3000), 8);
}

}  // namespace
}  // namespace tarnwick
