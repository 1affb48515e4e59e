// Search-region control: hit lines, weak lines, the first and the final cut,
// and refining, driven through real run tables of sampled lines. Every row
// (or column) of the 640 x 480 test image carries one pattern, so whichever
// row (or column) comes next sees exactly the pattern painted for it.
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

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kModule = 2;
constexpr int kSymbolStart = 200;  // the symbol's first bar; its last bar ends at 390
constexpr int kSymbolEnd = kSymbolStart + 95 * kModule;

std::uint32_t frozenClock() { return 0; }

// The 59 elements of a symbol that reads its left half and then gives up:
// six digits read, a hit on a row or column of the sweeps.
std::vector<int> partialSymbol() {
  std::vector<int> elements = symbolRunLengths("5901234123457", kModule);
  makeUnreadable(elements, digitElementIndex(6), kModule);
  return elements;
}

// 59 window elements with module width 3 and exactly `plausible` plausible
// runs among offsets 1..58 (see screening_test): offset 0 carries the guard
// sum, the other guards and the remaining digit runs are 1 sample.
std::vector<int> windowWithPlausible(int plausible) {
  constexpr std::array<int, 10> kCountedGuards = {1, 2, 27, 28, 29, 30, 31, 56, 57, 58};
  std::vector<int> lengths(59, 1);
  lengths[0] = 11 * 3 - 10;
  int left = plausible;
  for (int offset = 55; offset >= 1 && left > 0; --offset) {
    bool guard = false;
    for (int g : kCountedGuards) guard = guard || g == offset;
    if (guard) continue;
    lengths[offset] = 3;
    --left;
  }
  return lengths;
}

// `first` and `second` (both starting with a bar) with a bright gap between.
std::vector<int> followedBy(std::vector<int> first, const std::vector<int>& second) {
  first.push_back(6);
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// 58 alternating elements and a bar to the line's end: 59 runs recorded.
std::vector<int> fiftyNineRuns() {
  std::vector<int> elements(58, 3);
  elements.push_back(100000);
  return elements;
}

class RegionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image.lendTo(context);
    context.preferSlopeOverX = false;
    resetDecodeState(context);
    context.tickCount = frozenClock;
    context.startTick = 0;
    context.timeoutMs = kDefaultTimeoutMs;
    seedRandom(context.random, 12345);
  }

  // Iterations of the real scan loop on the image as painted now.
  void runLines(int lines, DecodeStats* stats = nullptr) {
    DecodeOptions options;
    options.maxLines = lines;
    options.tickCount = frozenClock;
    context.running = true;
    runScanLoop(context, options, stats);
  }

  // The line steps on a line of the test's choosing: sampling, runs, window
  // scan, end-of-line region step and verification.
  void processLine(ScanLine line) {
    context.currentLine = line;
    sampleLine(context);
    extractRuns(context);
    scanWindows(context);
    finishLineRegion(context);
    if (context.found) verifyDigits(context);
  }

  void paintRows(const std::vector<int>& elements, int start = kSymbolStart) {
    image.paintRows(linePattern(kWidth, start, elements));
  }
  void paintColumns(const std::vector<int>& elements, int start = kSymbolStart) {
    image.paintColumns(linePattern(kHeight, start, elements));
  }

  int currentRowOrColumn() const { return static_cast<int>(context.currentLine.offset); }

  // The search region holds exactly the pixels left <= x < right, top <= y < bottom.
  void expectRegion(int left, int top, int right, int bottom) {
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= left && x < right && y >= top && y < bottom;
        if (contains(context.searchRegion, x, y) != inside && ++wrong <= 3) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (inside ? "missing" : "kept")
                        << "; expected " << left << ".." << right << " x " << top << ".." << bottom;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  void expectWholeImage() { expectRegion(0, 0, kWidth, kHeight); }
  void expectEmptyRegion() { expectRegion(0, 0, 0, 0); }

  PatternImage image{kWidth, kHeight};
  DecodeContext context;
};

TEST_F(RegionControlTest, OneHitRowSetsRefiningAndCutsNothing) {
  paintRows(partialSymbol());
  runLines(1);
  ASSERT_EQ(context.currentLine.family, ScanFamily::Horizontal);
  ASSERT_EQ(context.digitsDecoded, 6);
  EXPECT_TRUE(context.refining);
  EXPECT_EQ(context.horizontalHitLines, 1);
  EXPECT_EQ(context.verticalHitLines, 0);
  EXPECT_EQ(context.linesSinceDigits, 0);
  EXPECT_FALSE(context.regionNarrowed);
  EXPECT_FALSE(context.preferSlopeOverX);
  expectWholeImage();
}

TEST_F(RegionControlTest, SecondHitRowWhileRefiningMakesTheFirstCut) {
  paintRows(partialSymbol());
  runLines(2);
  ASSERT_EQ(context.currentLine.family, ScanFamily::Horizontal);
  EXPECT_TRUE(context.regionNarrowed);
  EXPECT_TRUE(context.preferSlopeOverX);
  EXPECT_FALSE(context.finalNarrowed);
  EXPECT_EQ(context.weakLineCount, 0);
  // From the second row down, from the first bar's start to the last bar's end.
  expectRegion(kSymbolStart, currentRowOrColumn(), kSymbolEnd, kHeight);
  // Later hit rows change nothing.
  const int cutRow = currentRowOrColumn();
  runLines(3);
  EXPECT_EQ(context.horizontalHitLines, 2);
  expectRegion(kSymbolStart, cutRow, kSymbolEnd, kHeight);
}

TEST_F(RegionControlTest, ALineCountsAsOneHitLineAndCutsAtItsFirstPartialWindow) {
  // Two partial symbols on every row: the first row counts once, and the
  // second row cuts around its first window, not its last.
  paintRows(followedBy(partialSymbol(), partialSymbol()));
  processLine({ScanFamily::Horizontal, 0.0f, 100.0f});
  EXPECT_EQ(context.horizontalHitLines, 1);
  EXPECT_FALSE(context.regionNarrowed);
  expectWholeImage();
  processLine({ScanFamily::Horizontal, 0.0f, 110.0f});
  EXPECT_EQ(context.horizontalHitLines, 2);
  expectRegion(kSymbolStart, 110, kSymbolEnd, kHeight);
}

TEST_F(RegionControlTest, HitLinesOfTheTwoFamiliesDoNotAddUp) {
  context.preferSlopeOverX = true;
  paintRows(partialSymbol());
  processLine({ScanFamily::Horizontal, 0.0f, 100.0f});
  paintColumns(partialSymbol(), 150);
  processLine({ScanFamily::Vertical, 0.0f, 300.0f});
  EXPECT_EQ(context.horizontalHitLines, 1);
  EXPECT_EQ(context.verticalHitLines, 1);
  EXPECT_FALSE(context.regionNarrowed);
  expectWholeImage();

  // A second column makes the Vertical cut: from that column rightwards,
  // between the window's first bar (y = 150) and the end of its last (y = 340).
  processLine({ScanFamily::Vertical, 0.0f, 310.0f});
  EXPECT_TRUE(context.regionNarrowed);
  EXPECT_FALSE(context.preferSlopeOverX);
  expectRegion(310, 150, kWidth, 150 + 95 * kModule);
}

TEST_F(RegionControlTest, VerticalBandComesFromTheWindowsOwnRunsEvenWithMoreRunsAfterIt) {
  // Runs after the window (here a second window eight runs on) must not move
  // the band's lower edge: it is the end of the window's 59th run.
  const std::vector<int> elements = followedBy(partialSymbol(), std::vector<int>(21, 4));
  paintColumns(elements, 20);
  processLine({ScanFamily::Vertical, 0.0f, 40.0f});
  processLine({ScanFamily::Vertical, 0.0f, 50.0f});
  ASSERT_TRUE(context.regionNarrowed);
  expectRegion(50, 20, kWidth, 20 + 95 * kModule);
}

TEST_F(RegionControlTest, RefiningExpiresAfterTwelveLinesWithoutADigit) {
  // After a hit row, twelve processed rows without a digit end refining at the
  // end of the twelfth, but the hit count survives into the next row's scan:
  // a hit row right then makes the cut. One more row without a hit first
  // resets the count, and the next hit row is the first again.
  for (bool oneMoreBlankRow : {false, true}) {
    SCOPED_TRACE(oneMoreBlankRow ? "one more blank row" : "hit row next");
    SetUp();
    paintRows(partialSymbol());
    runLines(1);
    ASSERT_TRUE(context.refining);
    image.clear();
    runLines(11);
    EXPECT_TRUE(context.refining);
    EXPECT_EQ(context.linesSinceDigits, 11);
    runLines(1);
    EXPECT_FALSE(context.refining);
    EXPECT_EQ(context.linesSinceDigits, 0);
    EXPECT_EQ(context.horizontalHitLines, 1);
    if (oneMoreBlankRow) {
      runLines(1);
      EXPECT_EQ(context.horizontalHitLines, 0);
    }
    paintRows(partialSymbol());
    runLines(1);
    ASSERT_EQ(context.currentLine.family, ScanFamily::Horizontal);
    EXPECT_TRUE(context.refining);
    EXPECT_EQ(context.horizontalHitLines, oneMoreBlankRow ? 1 : 2);
    EXPECT_EQ(context.regionNarrowed, !oneMoreBlankRow);
  }
}

TEST(RegionControlSkippedLinesTest, SkippedLinesAreNeverWeakAndNeverResetTheCounters) {
  // A 1 x 300 image: step 1.5, so its 200 rows (one sample each) are skipped
  // and its column is processed. With a band already cut, three weak lines
  // counted and a hit count left over while refining is clear, the skipped
  // rows change none of it; the processed column that follows resets the
  // hit count, is weak, and makes the final cut at column 0.
  PatternImage image(1, 300);
  DecodeContext context;
  image.lendTo(context);
  resetDecodeState(context);
  context.tickCount = frozenClock;
  context.startTick = 0;
  context.regionNarrowed = true;
  context.searchRegion = rectangle(0, 100, 1, 200);
  context.weakLineCount = 3;
  context.horizontalHitLines = 1;
  context.verticalHitLines = 1;
  DecodeOptions options;
  options.tickCount = frozenClock;
  options.maxLines = 200;
  DecodeStats stats;
  runScanLoop(context, options, &stats);
  EXPECT_EQ(stats.processedLines, 0);
  EXPECT_EQ(context.weakLineCount, 3);
  EXPECT_EQ(context.horizontalHitLines, 1);
  EXPECT_EQ(context.verticalHitLines, 1);
  EXPECT_FALSE(context.finalNarrowed);
  EXPECT_TRUE(contains(context.searchRegion, 0, 150));

  options.maxLines = 1;
  context.running = true;
  stats = DecodeStats();
  runScanLoop(context, options, &stats);
  ASSERT_EQ(stats.processedLines, 1);
  ASSERT_EQ(context.currentLine.family, ScanFamily::Vertical);
  EXPECT_EQ(context.weakLineCount, 4);
  EXPECT_EQ(context.horizontalHitLines, 0);
  EXPECT_EQ(context.verticalHitLines, 0);
  EXPECT_TRUE(context.finalNarrowed);
  for (int y = 0; y < 300; ++y) EXPECT_FALSE(contains(context.searchRegion, 0, y)) << y;
}

TEST_F(RegionControlTest, DiagonalAndRandomLinesNeitherCountNorCut) {
  struct Case {
    const char* name;
    ScanLine line;
    bool alongRows;  // the line sees the row pattern (else the column pattern)
    bool random;
  };
  const Case cases[] = {
      {"diagonal sweep", {ScanFamily::SlopeOverX, 1.0f, -150.0f}, true, false},
      {"random line along a row", {ScanFamily::SlopeOverX, 0.0f, 100.0f}, true, true},
      {"random line along a column", {ScanFamily::SlopeOverY, 0.0f, 300.0f}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    context.randomPhase = c.random;
    if (c.alongRows) paintRows(partialSymbol()); else paintColumns(partialSymbol(), 150);
    processLine(c.line);
    ASSERT_EQ(context.digitsDecoded, 6);
    processLine(c.line);
    EXPECT_FALSE(context.refining);
    EXPECT_EQ(context.horizontalHitLines, 0);
    EXPECT_EQ(context.verticalHitLines, 0);
    EXPECT_FALSE(context.regionNarrowed);
    expectWholeImage();

    // Nor are they weak lines once a band is cut.
    context.regionNarrowed = true;
    context.weakLineCount = 3;
    image.clear();
    processLine(c.line);
    EXPECT_EQ(context.weakLineCount, 3);
    EXPECT_FALSE(context.finalNarrowed);
    expectWholeImage();
  }
}

TEST_F(RegionControlTest, FirstCutBandAndFinalCutOfA640By480Image) {
  paintRows(partialSymbol());
  processLine({ScanFamily::Horizontal, 0.0f, 100.0f});
  processLine({ScanFamily::Horizontal, 0.0f, 120.0f});
  expectRegion(200, 120, 390, 480);
  image.clear();
  for (float row : {130.0f, 140.0f, 150.0f}) processLine({ScanFamily::Horizontal, 0.0f, row});
  EXPECT_EQ(context.weakLineCount, 3);
  EXPECT_FALSE(context.finalNarrowed);
  expectRegion(200, 120, 390, 480);
  processLine({ScanFamily::Horizontal, 0.0f, 260.0f});
  EXPECT_EQ(context.weakLineCount, 4);
  EXPECT_TRUE(context.finalNarrowed);
  expectRegion(200, 120, 390, 260);
  // Nothing cuts after the final cut.
  for (float row : {300.0f, 310.0f}) processLine({ScanFamily::Horizontal, 0.0f, row});
  expectRegion(200, 120, 390, 260);
}

TEST_F(RegionControlTest, WeakLineRulesOfTheTwoFamilies) {
  // A row is weak when its last screened window had fewer than 2 plausible
  // runs; a column when no window on it had 20 or more.
  struct Case {
    const char* name;
    std::vector<int> elements;
    int lastPlausible;
    bool weakAsRow;
    bool weakAsColumn;
  };
  const Case cases[] = {
      {"blank", {}, 0, true, true},
      {"59 runs", fiftyNineRuns(), 0, true, true},
      {"1 plausible", windowWithPlausible(1), 1, true, true},
      {"2 plausible", windowWithPlausible(2), 2, false, true},
      {"19 plausible", windowWithPlausible(19), 19, false, true},
      {"20 plausible", windowWithPlausible(20), 20, false, false},
      {"40 then 1", followedBy(windowWithPlausible(40), windowWithPlausible(1)), 1, true, false},
  };
  for (const Case& c : cases) {
    for (bool row : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (row ? " on a row" : " on a column"));
      SetUp();
      context.regionNarrowed = true;
      if (row) {
        paintRows(c.elements, 10);
        processLine({ScanFamily::Horizontal, 0.0f, 50.0f});
      } else {
        paintColumns(c.elements, 10);
        processLine({ScanFamily::Vertical, 0.0f, 50.0f});
      }
      ASSERT_EQ(context.lastPlausibleCount, c.lastPlausible);
      EXPECT_EQ(context.weakLineCount, (row ? c.weakAsRow : c.weakAsColumn) ? 1 : 0);
    }
  }
}

TEST_F(RegionControlTest, TheFirstCutLineNeverMakesTheFinalCut) {
  // The cutting row is weak too (its last window has 1 plausible run). Even
  // with the weak count past 3 on it, the final cut waits for the next weak row.
  for (int weakBefore : {0, 3}) {
    SCOPED_TRACE(weakBefore);
    SetUp();
    paintRows(partialSymbol());
    processLine({ScanFamily::Horizontal, 0.0f, 100.0f});
    context.weakLineCount = weakBefore;
    paintRows(followedBy(partialSymbol(), windowWithPlausible(1)));
    processLine({ScanFamily::Horizontal, 0.0f, 120.0f});
    ASSERT_EQ(context.lastPlausibleCount, 1);
    EXPECT_TRUE(context.regionNarrowed);
    EXPECT_EQ(context.weakLineCount, weakBefore + 1);
    EXPECT_FALSE(context.finalNarrowed);
    expectRegion(200, 120, 390, 480);
    if (weakBefore == 3) {
      image.clear();
      processLine({ScanFamily::Horizontal, 0.0f, 130.0f});
      EXPECT_TRUE(context.finalNarrowed);
      expectRegion(200, 120, 390, 130);
    }
  }
}

TEST_F(RegionControlTest, VerticalFinalCutLeftOfAHorizontalBandEmptiesTheRegion) {
  // Rows read six digits all through the row sweep (never weak); the first
  // columns are uniform, hence weak, and the fourth makes the final cut at
  // its own column, far left of the band. Random lines follow, every one of
  // them skipped, so even a readable symbol is no longer read.
  paintRows(partialSymbol());
  runLines(2);
  ASSERT_TRUE(context.regionNarrowed);
  while (context.currentLine.family == ScanFamily::Horizontal) runLines(1);
  EXPECT_EQ(context.weakLineCount, 1);
  runLines(3);
  ASSERT_EQ(context.currentLine.family, ScanFamily::Vertical);
  EXPECT_TRUE(context.finalNarrowed);
  EXPECT_LT(currentRowOrColumn(), kSymbolStart);
  expectEmptyRegion();

  paintRows(symbolRunLengths("5901234123457", kModule));
  DecodeStats stats;
  runLines(2000, &stats);
  EXPECT_TRUE(context.randomPhase);
  EXPECT_EQ(stats.processedLines, 0);
  EXPECT_FALSE(context.found);
}

}  // namespace
}  // namespace tarnwick
