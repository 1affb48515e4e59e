// Search region: rectangles with their edge rules, union and difference
// checked pixel by pixel against a plain set of pixels, and the cuts that
// region control makes.
#include "decoder.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Pixels of a small area around the origin, with a margin outside it.
constexpr std::int32_t kLow = -3;
// The end is exclusive, so pixels -3 to 22 are probed on both axes. A rectangle under test should
// keep its edges between -2 and 22, or the pixels just outside it go unchecked.
constexpr std::int32_t kHigh = 23;

using PixelPredicate = std::function<bool(std::int32_t, std::int32_t)>;

// The edges are captured by value, so the predicate can outlive the call. Equal or reversed edges
// need no special case: no x satisfies 5 <= x < 5 or 8 <= x < 4.
PixelPredicate inRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return [=](std::int32_t x, std::int32_t y) { return left <= x && x < right && top <= y && y < bottom; };
}

void expectSamePixels(const SearchRegion& region, const PixelPredicate& expected) {
  int mismatches = 0;
  for (std::int32_t y = kLow; y < kHigh; ++y) {
    for (std::int32_t x = kLow; x < kHigh; ++x) {
      // The order of the operands matters: the counter goes up only on a mismatch, and only the
      // first five are printed, so a badly wrong region does not flood the log.
      if (contains(region, x, y) != expected(x, y) && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") should " << (expected(x, y) ? "" : "not ")
                      << "be in the region";
      }
    }
  }
  // Reports the full total, including mismatches past the five printed.
  EXPECT_EQ(mismatches, 0);
}

TEST(SearchRegion, WholeImageAfterReset) {
  DecodeContext context;
  resetSearchRegion(context, 640, 480);
  struct Case {
    std::int32_t x, y;
    bool inside;
  };
  // The four corner pixels are inside and their neighbours past the edges outside. The two extreme
  // coordinates show that the comparison holds over the full 32-bit range; the lowest is written
  // as a subtraction because 2147483648 does not fit in an int.
  const Case cases[] = {
      {0, 0, true},     {639, 479, true}, {639, 0, true},    {0, 479, true},   {640, 0, false},
      {0, 480, false},  {-1, 5, false},   {5, -1, false},    {640, 480, false}, {-2147483647 - 1, 0, false},
      {2147483647, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains(context.searchRegion, c.x, c.y), c.inside) << c.x << ", " << c.y;
  }
}

TEST(SearchRegion, RectanglesIncludeLeftAndTopOnly) {
  expectSamePixels(rectangle(2, 3, 7, 5), inRect(2, 3, 7, 5));
  expectSamePixels(rectangle(-2, -2, 1, 1), inRect(-2, -2, 1, 1));
  const PixelPredicate none = [](std::int32_t, std::int32_t) { return false; };
  // Zero width, zero height, reversed edges and a default-constructed region must all hold no
  // pixel.
  expectSamePixels(rectangle(5, 0, 5, 100), none);
  expectSamePixels(rectangle(0, 7, 10, 7), none);
  expectSamePixels(rectangle(8, 0, 4, 10), none);
  expectSamePixels(SearchRegion{}, none);
}

TEST(SearchRegion, SubtractingAnEmptyRectangleChangesNothing) {
  const SearchRegion whole = rectangle(0, 0, 20, 20);
  // The empty rectangle lies across the whole region at x = 5, so a difference that split there
  // and lost a column would show up.
  expectSamePixels(subtract(whole, rectangle(5, 0, 5, 100)), inRect(0, 0, 20, 20));
  expectSamePixels(unite(whole, rectangle(5, 0, 5, 100)), inRect(0, 0, 20, 20));
}

TEST(SearchRegion, SubtractKeepsTheRest) {
  expectSamePixels(subtract(rectangle(0, 0, 10, 10), rectangle(0, 0, 10, 4)),
                   [](std::int32_t x, std::int32_t y) { return 0 <= x && x < 10 && 4 <= y && y < 10; });
}

// Union and difference of overlapping, nested, touching and disjoint
// rectangles, and of regions made from them, against the pixel sets.
TEST(SearchRegion, UniteAndSubtractMatchPixelSets) {
  struct Rect {
    std::int32_t left, top, right, bottom;
  };
  // Against the first rectangle, the second overlaps a corner, the third is nested and the fourth
  // only touches at x = 10. The bands cross it from side to side, and {0, 0, 0, 0} brings in an
  // empty operand.
  const Rect rects[] = {{0, 0, 10, 10}, {5, 5, 15, 15},  {2, 2, 4, 4},   {10, 0, 20, 10}, {-2, 3, 22, 6},
                        {7, -1, 9, 21}, {0, 0, 0, 0},    {12, 12, 13, 13}, {3, 8, 18, 9}};
  std::vector<std::pair<SearchRegion, PixelPredicate>> regions;
  for (const Rect& r : rects) {
    regions.push_back({rectangle(r.left, r.top, r.right, r.bottom), inRect(r.left, r.top, r.right, r.bottom)});
  }
  // Two-rectangle regions, so that the operands themselves have several pieces.
  const std::size_t singles = regions.size();
  // The bound was taken before the loop adds to the vector, so only the nine originals are paired:
  // 0 with 1, 2 with 3, 4 with 5 and 6 with 7. The ninth stays single, which makes 13 regions.
  for (std::size_t i = 0; i + 1 < singles; i += 2) {
    const auto& a = regions[i];
    const auto& b = regions[i + 1];
    // The predicates are copied into the lambda because push_back may reallocate the vector and
    // leave a and b dangling.
    regions.push_back({unite(a.first, b.first), [pa = a.second, pb = b.second](std::int32_t x, std::int32_t y) {
                         return pa(x, y) || pb(x, y);
                       }});
  }
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // All 169 ordered pairs are run, since difference depends on the order. With i equal to j, the
    // union must change nothing and the difference must be empty.
    for (std::size_t j = 0; j < regions.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << "regions " << i << " and " << j);
      const PixelPredicate a = regions[i].second;
      const PixelPredicate b = regions[j].second;
      expectSamePixels(unite(regions[i].first, regions[j].first),
                       [&](std::int32_t x, std::int32_t y) { return a(x, y) || b(x, y); });
      expectSamePixels(subtract(regions[i].first, regions[j].first),
                       [&](std::int32_t x, std::int32_t y) { return a(x, y) && !b(x, y); });
    }
  }
}

// The region is exactly the rectangle `r` of a width x height image, kept as
// one rectangle.
void expectBand(const SearchRegion& region, const RegionRect& r, std::int32_t width, std::int32_t height) {
  struct Probe {
    std::int32_t x, y;
    bool inside;
  };
  // Four corners inside, one pixel past each edge outside, then the image's own corners. The {0,
  // 0, false} probe means that a band passed here must not contain the origin.
  const Probe probes[] = {
      {r.left, r.top, true},      {r.right - 1, r.bottom - 1, true}, {r.right - 1, r.top, true},
      {r.left, r.bottom - 1, true}, {r.left - 1, r.top, false},       {r.left, r.top - 1, false},
      {r.right, r.top, false},    {r.left, r.bottom, false},         {0, 0, false},
      {width - 1, height - 1, r.right == width && r.bottom == height},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(contains(region, p.x, p.y), p.inside) << p.x << ", " << p.y;
  }
  // The probes would also accept a band split into several pieces; this check does not.
  EXPECT_EQ(region.rects.size(), 1u);
}

// The cuts region control makes: a first cut that unites three rectangles,
// then a final cut, each subtracted from the region in turn. The region stays
// a single rectangle throughout.
TEST(SearchRegion, CutsLeaveASingleBand) {
  struct Case {
    const char* name;
    SearchRegion firstCut;
    SearchRegion finalCut;
    RegionRect band;
    RegionRect closedBand;
  };
  const std::int32_t width = 640;
  const std::int32_t height = 480;
  // In the first case the first cut removes rows 0 to 119, columns 0 to 199 and columns from 390
  // on, leaving {200, 120, 390, 480}. The final cut takes rows from 260 down. The second case does
  // the same with the axes swapped.
  const Case cases[] = {
      {"row 120 from x = 200 to 390, closed at row 260",
       unite(unite(rectangle(0, 0, width, 120), rectangle(0, 0, 200, height)), rectangle(390, 0, width, height)),
       rectangle(0, 260, width, height), {200, 120, 390, 480}, {200, 120, 390, 260}},
      {"column 100 from y = 50 to 300, closed at column 330",
       unite(unite(rectangle(0, 0, 100, height), rectangle(0, 0, width, 50)), rectangle(0, 300, width, height)),
       rectangle(330, 0, width, height), {100, 50, 640, 300}, {100, 50, 330, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeContext context;
    resetSearchRegion(context, width, height);
    context.searchRegion = subtract(context.searchRegion, c.firstCut);
    expectBand(context.searchRegion, c.band, width, height);
    // Starts from the region already cut, so the parts of this full-width or full-height rectangle
    // outside the band have nothing left to remove.
    context.searchRegion = subtract(context.searchRegion, c.finalCut);
    expectBand(context.searchRegion, c.closedBand, width, height);
  }
}

TEST(SearchRegion, AnEmptiedRegionStaysEmptyAndRandomLinesFindNothingInIt) {
  const testing::PixelImage image = testing::imageFromClasses(std::vector<std::string>(8, "WKWKWKWK"));
  DecodeContext context;
  // Has to come before the cuts, because attaching an image resets the region to the whole image.
  testing::attachImage(context, image);
  // Rows 0 to 2 go first, then rows 3 to 7, which together cover the 8 x 8 image exactly.
  context.searchRegion = subtract(context.searchRegion, rectangle(0, 0, 8, 3));
  context.searchRegion = subtract(context.searchRegion, rectangle(0, 3, 8, 8));
  expectSamePixels(context.searchRegion, [](std::int32_t, std::int32_t) { return false; });
  // Further cuts keep it empty.
  context.searchRegion = subtract(context.searchRegion, rectangle(2, 2, 4, 4));
  expectSamePixels(context.searchRegion, [](std::int32_t, std::int32_t) { return false; });

  context.randomPhase = true;
  for (const ScanLine line : {ScanLine{ScanFamily::SlopeOverX, 0.5f, 1.0f}, ScanLine{ScanFamily::SlopeOverY, -0.25f, 6.0f},
                              ScanLine{ScanFamily::SlopeOverX, 0.0f, 0.0f}}) {
    // sampleLine takes its line from the context, so this is set before each call. Both scan
    // families must return zero samples.
    context.currentLine = line;
    EXPECT_EQ(sampleLine(context), 0);
  }
  // A new decode's set-up makes it the whole image again.
  testing::attachImage(context, image);
  expectSamePixels(context.searchRegion, inRect(0, 0, 8, 8));
}

}  // namespace
}  // namespace tarnwick
