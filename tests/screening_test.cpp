// Candidate screening: which runs start a window, the integer module width,
// the plausibility screen, and where the scan of a line stops.
#include "decoder.h"
#include "run_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

using testing::runTableFromLengths;
using testing::symbolRunLengths;

constexpr std::array<int, 11> kGuardOffsets = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

bool isGuardOffset(int offset) {
  for (int guard : kGuardOffsets) {
    if (guard == offset) return true;
  }
  return false;
}

// 59 window lengths with module width `moduleWidth` (>= 2) and exactly
// `plausible` plausible runs among offsets 1..58: offset 0 carries the guard
// sum, the other guards are 1 sample (implausible), and `plausible` of the
// digit runs, taken from offset 55 downwards, are one module long. The first
// digit's runs stay implausible, so a decode of such a window gives up there.
std::vector<int> windowWithPlausible(int moduleWidth, int plausible) {
  std::vector<int> lengths(59, 1);
  lengths[0] = 11 * moduleWidth - 10;
  int left = plausible;
  for (int offset = 55; offset >= 1 && left > 0; --offset) {
    if (isGuardOffset(offset)) continue;
    lengths[offset] = moduleWidth;
    --left;
  }
  return lengths;
}

// A line: a bright run 0, then the given runs starting with a bar.
std::vector<int> afterBrightRun(const std::vector<int>& runs, int brightLength = 10) {
  std::vector<int> line{brightLength};
  line.insert(line.end(), runs.begin(), runs.end());
  return line;
}

class ScanWindowsTest : public ::testing::Test {
 protected:
  // Scans a line whose runs have these lengths, colours alternating from a
  // bright (or, with `firstIsBar`, dark) run 0.
  void scan(const std::vector<int>& lengths, bool firstIsBar = false) {
    context.runs = runTableFromLengths(lengths, firstIsBar);
    scanWindows(context);
  }
  DecodeContext context;
};

TEST(ScreenWindowTest, ModuleWidthIsTheTruncatedMeanOfTheGuards) {
  struct Case {
    std::array<int, 11> guards;
    int moduleWidth;
  };
  const Case cases[] = {
      {{2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3}, 2},  // 25 / 11 = 2.27
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 3},
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, 2},  // 32 / 11 = 2.9
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1},
      {{24, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3},  // offset 0 counts like any guard
  };
  for (const Case& c : cases) {
    std::vector<int> lengths(59, 7);
    for (std::size_t i = 0; i < kGuardOffsets.size(); ++i) lengths[kGuardOffsets[i]] = c.guards[i];
    EXPECT_EQ(screenWindow(runTableFromLengths(lengths, true), 0).moduleWidth, c.moduleWidth)
        << "guards from " << c.guards[0];
  }
}

TEST(ScreenWindowTest, PlausibleLengthsForModuleWidthThree) {
  // Guards of 3 make the module width 3 and are themselves plausible (10 of
  // them from offset 1 on; offset 0 is not counted). One digit run of the
  // length under test; the others 1 sample, implausible.
  struct Case {
    int length;
    bool plausible;
  };
  const Case cases[] = {{2, false}, {3, true}, {14, true}, {15, false}};
  for (const Case& c : cases) {
    std::vector<int> lengths(59, 1);
    for (int guard : kGuardOffsets) lengths[guard] = 3;
    lengths[10] = c.length;
    const WindowScreen screen = screenWindow(runTableFromLengths(lengths, true), 0);
    EXPECT_EQ(screen.moduleWidth, 3);
    EXPECT_EQ(screen.plausibleCount, 10 + (c.plausible ? 1 : 0)) << "length " << c.length;
  }
}

TEST_F(ScanWindowsTest, SixtyRunsAreNeededAndRunZeroNeverStartsAWindow) {
  const std::vector<int> symbol = symbolRunLengths("5901234123457", 3);
  struct Case {
    const char* name;
    std::vector<int> lengths;
    bool firstIsBar;
    bool found;
    int bestPlausible;
    int scanRunIndex;
  };
  std::vector<int> symbolThenSpace = symbol;
  symbolThenSpace.push_back(30);
  const Case cases[] = {
      // 59 runs, a perfect symbol from run 0: no window is examined.
      {"59 runs", symbol, true, false, 0, 0},
      // The same symbol and one more run: the only start index, 1, is a space.
      {"symbol at run 0 of 60", symbolThenSpace, true, false, 0, 1},
      // 60 runs, the symbol from run 1: read, the scan ends past its last run.
      {"symbol at run 1 of 60", afterBrightRun(symbol), false, true, 58, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan(c.lengths, c.firstIsBar);
    EXPECT_EQ(context.found, c.found);
    EXPECT_EQ(context.lineHasDigit, c.found);
    EXPECT_EQ(context.bestPlausibleCount, c.bestPlausible);
    EXPECT_EQ(context.lastPlausibleCount, c.bestPlausible);
    EXPECT_EQ(context.scanRunIndex, c.scanRunIndex);
  }
}

TEST_F(ScanWindowsTest, ThirtyPlausibleRunsAreNeededForADecode) {
  // A decode gives up at the window's first digit and leaves the scan three
  // runs into the window plus that digit's four; an undecoded window leaves
  // it at the window's start.
  struct Case {
    int plausible;
    int scanRunIndex;
  };
  for (const Case& c : {Case{29, 1}, Case{30, 8}}) {
    SCOPED_TRACE(c.plausible);
    context.digitsDecoded = 99;
    scan(afterBrightRun(windowWithPlausible(2, c.plausible)));
    EXPECT_EQ(context.lastPlausibleCount, c.plausible);
    EXPECT_EQ(context.scanRunIndex, c.scanRunIndex);
    EXPECT_EQ(context.digitsDecoded, c.plausible >= 30 ? 0 : 99);
    EXPECT_FALSE(context.found);
  }
}

TEST_F(ScanWindowsTest, SpaceStartIsSkippedButTheScanMovesToIt) {
  // 61 runs: start index 1 is a bar (12 plausible runs), start index 2 a space.
  std::vector<int> lengths = afterBrightRun(windowWithPlausible(3, 12));
  lengths.push_back(20);
  ASSERT_EQ(lengths.size(), 61u);
  scan(lengths);
  EXPECT_EQ(context.lastPlausibleCount, 12);
  EXPECT_EQ(context.bestPlausibleCount, 12);
  EXPECT_EQ(context.scanRunIndex, 2);
  EXPECT_EQ(context.windowStart, 2);
}

TEST_F(ScanWindowsTest, OnlyTheFirstFullyReadWindowOfALineCounts) {
  // Two symbols on one line, the second always valid; the line's result is
  // the first symbol's, even when its check digit fails.
  struct Case {
    const char* first;
    bool verifies;
  };
  const std::string second = "4006381333931";
  for (const Case& c : {Case{"5901234123457", true}, Case{"5901234123458", false}}) {
    SCOPED_TRACE(c.first);
    std::vector<int> lengths = afterBrightRun(symbolRunLengths(c.first, 2));
    lengths.push_back(24);  // quiet zone between the symbols
    const std::vector<int> next = symbolRunLengths(second, 2);
    lengths.insert(lengths.end(), next.begin(), next.end());
    ASSERT_EQ(lengths.size(), 120u);
    scan(lengths);
    ASSERT_TRUE(context.found);
    EXPECT_EQ(context.windowStart, 1);
    EXPECT_EQ(context.scanRunIndex, 62);
    verifyDigits(context);
    EXPECT_EQ(context.found, c.verifies);
    if (c.verifies) {
      std::string read = std::to_string(context.digits.leadingDigit);
      for (int digit : context.digits.forward) read += std::to_string(digit);
      EXPECT_EQ(read, c.first);
    }
  }
}

TEST_F(ScanWindowsTest, LineStateStartsAfreshOnEveryLine) {
  // A read line followed by a line of too few runs: nothing of the first
  // line's scan or digits survives the second's start.
  scan(afterBrightRun(symbolRunLengths("5901234123457", 2)));
  ASSERT_TRUE(context.found);
  scan(std::vector<int>(20, 3));
  EXPECT_EQ(context.windowStart, 1);
  EXPECT_EQ(context.scanRunIndex, 0);
  EXPECT_EQ(context.lastPlausibleCount, 0);
  EXPECT_EQ(context.bestPlausibleCount, 0);
  EXPECT_FALSE(context.lineHasDigit);
  for (int slot = 0; slot < 12; ++slot) {
    EXPECT_EQ(context.digits.forward[slot], -1);
    EXPECT_EQ(context.digits.reverse[slot], -1);
  }
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(context.forwardParity[k], -1);
    EXPECT_EQ(context.reverseParity[k], -1);
  }
}

}  // namespace
}  // namespace tarnwick
