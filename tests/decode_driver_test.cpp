// The decode driver: the time budget and its clock, the skipped-line rule,
// refining's bookkeeping, and what a second decode starts from.
#include "decoder.h"
#include "run_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

using testing::digitElementIndex;
using testing::linePattern;
using testing::makeUnreadable;
using testing::PatternImage;
using testing::symbolRunLengths;

// An injected tick counter: every reading is one millisecond after the one
// before, so the k-th time check of a decode sees an elapsed time of k.
std::uint32_t gTicks = 0;
std::uint32_t countingClock() { return gTicks++; }
std::uint32_t frozenClock() { return gTicks; }

DecodeOptions seeded(TickSource clock, std::int64_t maxLines = -1) {
  DecodeOptions options;
  options.useSeed = true;
  options.seed = 4711;
  options.tickCount = clock;
  options.maxLines = maxLines;
  return options;
}

std::string decodeImage(DecodeContext& context, const PatternImage& image, std::int32_t timeoutMs,
                        const DecodeOptions& options, DecodeStats* stats) {
  return decodeBgrRows(context, image.pixels(), image.width(), image.height(), image.stride(),
                       timeoutMs, options, stats);
}

TEST(DecodeDriverTest, BudgetEndsTheLoopOnceTheElapsedTimeExceedsIt) {
  // With the counting clock, iterations start while the elapsed time is at
  // most the budget: a budget of B ms gives exactly B lines.
  struct Case {
    std::int32_t timeoutMs;
    std::uint32_t startTicks;
    std::int64_t lines;
  };
  const Case cases[] = {
      {0, 1000, 0},
      {1, 1000, 1},
      {7, 1000, 7},
      {7, 0xFFFFFFFDu, 7},  // the counter wraps during the decode
      {-1, 1000, 5000},
      {5000, 1000, 5000},
  };
  PatternImage blank(64, 48);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.timeoutMs << " ms from tick " << c.startTicks);
    DecodeContext context;
    DecodeStats stats;
    gTicks = c.startTicks;
    EXPECT_EQ(decodeImage(context, blank, c.timeoutMs, seeded(countingClock), &stats), kTimeout);
    EXPECT_EQ(stats.lines, c.lines);
    EXPECT_EQ(context.timeoutMs, c.timeoutMs == -1 ? kDefaultTimeoutMs
                                                   : static_cast<std::uint32_t>(c.timeoutMs));
    EXPECT_FALSE(context.running);
  }
}

TEST(DecodeDriverTest, ElapsedTimeEqualToTheBudgetStillStartsALine) {
  // A clock that never moves: a budget of 0 never runs out (the line limit
  // ends the decode instead). -2 is a budget of 2^32 - 2 ms.
  PatternImage blank(64, 48);
  for (std::int32_t timeoutMs : {0, -2}) {
    DecodeContext context;
    DecodeStats stats;
    gTicks = 500;
    EXPECT_EQ(decodeImage(context, blank, timeoutMs, seeded(frozenClock, 25), &stats), kTimeout);
    EXPECT_EQ(stats.lines, 25) << timeoutMs;
    EXPECT_EQ(context.timeoutMs, static_cast<std::uint32_t>(timeoutMs));
  }
  EXPECT_EQ(static_cast<std::uint32_t>(-2), 4294967294u);
}

TEST(DecodeDriverTest, BlankImageAnswersTimeout) {
  PatternImage blank(640, 480);
  DecodeContext context;
  DecodeStats stats;
  gTicks = 0;
  EXPECT_EQ(decodeImage(context, blank, 300, seeded(countingClock), &stats), kTimeout);
  EXPECT_EQ(stats.lines, 300);
  EXPECT_EQ(stats.processedLines, 300);  // sweep lines are never skipped here
  EXPECT_FALSE(context.found);
  EXPECT_TRUE(context.resultText.empty());
}

TEST(DecodeDriverTest, EmptyRowsAreNotAnImage) {
  DecodeContext context;
  const std::uint8_t pixel[3] = {0, 0, 0};
  EXPECT_EQ(decodeBgrRows(context, pixel, 0, 1, 3, 100, seeded(frozenClock), nullptr),
            kNotSupportedImageFormat);
  EXPECT_EQ(decodeBgrRows(context, nullptr, 1, 1, 3, 100, seeded(frozenClock), nullptr),
            kNotSupportedImageFormat);
  EXPECT_EQ(decodeBgrRows(context, pixel, 2, 1, 3, 100, seeded(frozenClock), nullptr),
            kNotSupportedImageFormat);
}

TEST(DecodeDriverTest, OneByThreeHundredImageSkipsItsRowsAndProcessesItsColumn) {
  // step = 0.005 x 300 = 1.5: the 200 rows (offsets 1.5 .. 300) have one
  // sample point each and are skipped; the column has 300 and is processed.
  PatternImage image(1, 300);
  struct Case {
    std::int64_t lines;
    std::int64_t processed;
    ScanFamily family;
    float offset;
  };
  for (const Case& c : {Case{200, 0, ScanFamily::Horizontal, 300.0f},
                        Case{201, 1, ScanFamily::Vertical, 0.0f}}) {
    DecodeContext context;
    DecodeStats stats;
    gTicks = 0;
    EXPECT_EQ(decodeImage(context, image, 0, seeded(frozenClock, c.lines), &stats), kTimeout);
    EXPECT_EQ(context.step, 1.5f);
    EXPECT_EQ(stats.lines, c.lines);
    EXPECT_EQ(stats.processedLines, c.processed) << c.lines << " lines";
    EXPECT_EQ(context.currentLine.family, c.family);
    EXPECT_EQ(context.currentLine.offset, c.offset);
  }
}

// A context lent `image` and set up, running the real loop a few lines at a time.
class ScanLoopTest : public ::testing::Test {
 protected:
  void lend(const PatternImage& image) {
    image.lendTo(context);
    resetDecodeState(context);
    context.tickCount = frozenClock;
    context.startTick = gTicks;
    seedRandom(context.random, 99);
  }
  void runLines(std::int64_t lines) {
    context.running = true;
    runScanLoop(context, seeded(frozenClock, lines), nullptr);
  }
  DecodeContext context;
};

TEST_F(ScanLoopTest, RefiningSurvivesElevenProcessedLinesWithoutADigit) {
  // The count starts again at a line that reads a digit (here two digits of
  // a symbol that then gives up).
  PatternImage image(640, 480);
  std::vector<int> twoDigits = symbolRunLengths("5901234123457", 2);
  makeUnreadable(twoDigits, digitElementIndex(2), 2);
  lend(image);
  context.refining = true;
  runLines(6);
  EXPECT_EQ(context.linesSinceDigits, 6);
  image.paintRows(linePattern(640, 200, twoDigits));
  runLines(1);
  ASSERT_TRUE(context.lineHasDigit);
  EXPECT_EQ(context.linesSinceDigits, 0);
  EXPECT_TRUE(context.refining);
  image.clear();
  runLines(11);
  EXPECT_TRUE(context.refining);
  EXPECT_EQ(context.linesSinceDigits, 11);
  runLines(1);
  EXPECT_FALSE(context.refining);
  EXPECT_EQ(context.linesSinceDigits, 0);
  // While refining is clear a line with a digit leaves the counter alone.
  runLines(2);
  EXPECT_EQ(context.linesSinceDigits, 2);
  image.paintRows(linePattern(640, 200, twoDigits));
  runLines(1);
  EXPECT_FALSE(context.refining);
  EXPECT_EQ(context.linesSinceDigits, 2);
  image.clear();
  runLines(1);
  EXPECT_EQ(context.linesSinceDigits, 3);
}

TEST_F(ScanLoopTest, RefiningEndsAtTheFifthSkippedLine) {
  PatternImage image(1, 300);  // its rows are skipped
  lend(image);
  context.refining = true;
  runLines(4);
  EXPECT_TRUE(context.refining);
  EXPECT_EQ(context.linesSinceDigits, 4);
  runLines(1);
  EXPECT_FALSE(context.refining);
  EXPECT_EQ(context.linesSinceDigits, 5);  // not reset by the end of refining
  runLines(1);
  EXPECT_EQ(context.linesSinceDigits, 6);
}

TEST(DecodeDriverTest, SecondDecodeStartsFromSetUpValuesExceptTheRandomFamily) {
  // The first decode sees rows that read six digits and give up: it makes a
  // Horizontal first cut (preferSlopeOverX) and, with its columns weak, a
  // final cut. The second reads a clean symbol; the third scans no line.
  PatternImage partial(640, 480);
  std::vector<int> sixDigits = symbolRunLengths("5901234123457", 2);
  makeUnreadable(sixDigits, digitElementIndex(6), 2);
  partial.paintRows(linePattern(640, 200, sixDigits));
  PatternImage clean(640, 480);
  clean.paintRows(linePattern(640, 200, symbolRunLengths("4006381333931", 2)));

  DecodeContext context;
  context.preferSlopeOverX = false;
  gTicks = 0;
  EXPECT_EQ(decodeImage(context, partial, 600, seeded(countingClock), nullptr), kTimeout);
  ASSERT_TRUE(context.regionNarrowed);
  ASSERT_TRUE(context.finalNarrowed);
  ASSERT_TRUE(context.preferSlopeOverX);
  EXPECT_NE(decodeImage(context, clean, 600, seeded(countingClock), nullptr), kTimeout);
  ASSERT_TRUE(context.found);
  ASSERT_EQ(context.digits.leadingDigit, 4);
  EXPECT_TRUE(context.preferSlopeOverX);  // no first cut in the clean decode

  // Leave some state of a half-done decode behind, then scan no line at all.
  context.refining = true;
  context.linesSinceDigits = 7;
  context.weakLineCount = 2;
  context.horizontalHitLines = 1;
  context.verticalHitLines = 1;
  context.regionNarrowed = true;
  context.finalNarrowed = true;
  context.randomPhase = true;
  context.searchRegion = rectangle(0, 0, 0, 0);
  EXPECT_EQ(decodeImage(context, partial, 600, seeded(countingClock, 0), nullptr), kTimeout);
  EXPECT_FALSE(context.found);
  EXPECT_FALSE(context.refining);
  EXPECT_EQ(context.linesSinceDigits, 0);
  EXPECT_EQ(context.weakLineCount, 0);
  EXPECT_EQ(context.horizontalHitLines, 0);
  EXPECT_EQ(context.verticalHitLines, 0);
  EXPECT_FALSE(context.regionNarrowed);
  EXPECT_FALSE(context.finalNarrowed);
  EXPECT_FALSE(context.randomPhase);
  EXPECT_EQ(context.digits.leadingDigit, -1);
  EXPECT_EQ(context.currentLine.family, ScanFamily::Horizontal);
  EXPECT_EQ(context.currentLine.slope, 0.0f);
  EXPECT_EQ(context.currentLine.offset, 0.0f);
  EXPECT_FLOAT_EQ(context.step, 3.2f);
  EXPECT_TRUE(context.resultText.empty());
  for (auto [x, y] : {std::pair{0, 0}, std::pair{639, 0}, std::pair{0, 479}, std::pair{639, 479}}) {
    EXPECT_TRUE(contains(context.searchRegion, x, y)) << x << "," << y;
  }
  EXPECT_FALSE(contains(context.searchRegion, 640, 0));
  EXPECT_FALSE(contains(context.searchRegion, 0, 480));
  EXPECT_TRUE(context.preferSlopeOverX);
}

}  // namespace
}  // namespace tarnwick
