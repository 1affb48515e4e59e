// Digit decoding and verification: width quantisation, the 16-candidate
// match, the parities and leading digit, the two readings of a window, and
// what a window that gives up leaves behind.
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
using testing::runTableFromLengths;
using testing::symbolRunLengths;

// The 13 digits in printed order as the DigitSlots hold them after a read.
std::string slotDigits(const DigitSlots& digits) {
  std::string text = std::to_string(digits.leadingDigit);
  for (int digit : digits.forward) text += digit < 0 ? "?" : std::to_string(digit);
  return text;
}

TEST(QuantiseRunTest, RatioGivesTruncatedAndRoundedWidth) {
  struct Case {
    int length;
    int moduleWidth;
    int truncated;
    int rounded;
  };
  const Case cases[] = {
      {5, 2, 2, 3},       // 2.5
      {249, 100, 2, 2},   // 2.49
      {3, 5, 0, 1},       // 0.6
      {9, 2, 4, 4},       // 4.5: both capped at 4
      {57, 10, 4, 4},     // 5.7
      {4, 10, 0, 0},      // 0.4
  };
  for (const Case& c : cases) {
    int truncated = -1;
    int rounded = -1;
    quantiseRun(c.length, c.moduleWidth, truncated, rounded);
    EXPECT_EQ(truncated, c.truncated) << c.length << "/" << c.moduleWidth;
    EXPECT_EQ(rounded, c.rounded) << c.length << "/" << c.moduleWidth;
  }
}

TEST(MatchDigitWidthsTest, OneDistinctTableCodeAmongTheCandidates) {
  // Run lengths over a module width of 10, i.e. ratios in tenths.
  struct Case {
    std::array<int, 4> lengths;
    int digit;
  };
  const Case cases[] = {
      {{30, 20, 10, 10}, 0},   // 16 equal candidates 3211
      {{26, 21, 12, 14}, 0},   // only 3211 is a table code
      {{25, 22, 15, 11}, -1},  // 3211 and 2221 both occur: no tie-break
      {{6, 10, 10, 40}, 6},    // 0114 matches nothing, 1114 is a 6
      {{4, 10, 10, 40}, -1},   // a width of 0 matches no digit
      {{10, 15, 15, 30}, 8},   // 1213 only
      {{30, 15, 15, 10}, 0},   // the same runs reversed: 3211 only
  };
  for (const Case& c : cases) {
    WidthCandidates candidates{};
    for (int k = 0; k < 4; ++k) quantiseRun(c.lengths[k], 10, candidates[2 * k], candidates[2 * k + 1]);
    EXPECT_EQ(matchDigitWidths(candidates), c.digit)
        << c.lengths[0] << " " << c.lengths[1] << " " << c.lengths[2] << " " << c.lengths[3];
  }
}

TEST(LeadingDigitFromParityTest, FirstFittingRow) {
  for (int digit = 0; digit < 10; ++digit) {
    EXPECT_EQ(leadingDigitFromParity(kParityTable[digit]), digit);
  }
  struct Case {
    std::array<std::int32_t, 6> flags;
    int digit;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, -1},        // a symbol seen from its right end
      {{0, 1, 1, 1, 1, 1}, -1},        // every row starts with odd parity
      {{1, 1, 1, 1, 1, 0}, -1},        // fits no row
      {{1, -1, -1, -1, -1, -1}, 0},    // unset flags fit either entry
      {{1, 1, 0, -1, 0, 0}, 1},
      {{-1, 0, 1, -1, -1, 1}, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leadingDigitFromParity(c.flags), c.digit)
        << c.flags[0] << c.flags[1] << c.flags[2] << c.flags[3] << c.flags[4] << c.flags[5];
  }
}

class WindowTest : public ::testing::Test {
 protected:
  // Scans a line holding the symbol elements after a bright run 0.
  void scanSymbol(const std::vector<int>& symbol) {
    std::vector<int> lengths{12};
    lengths.insert(lengths.end(), symbol.begin(), symbol.end());
    context.runs = runTableFromLengths(lengths, false, 40);
    context.currentLine = ScanLine{ScanFamily::Horizontal, 0.0f, 40.0f};
    scanWindows(context);
  }
  DecodeContext context;
};

TEST_F(WindowTest, ReadsEitherEndAndTakesTheLeadingDigitFromTheParities) {
  struct Case {
    const char* printed;  // as rendered (12 digits: UPC-A)
    bool fromRightEnd;
    const char* expected;
  };
  const Case cases[] = {
      {"5901234123457", false, "5901234123457"},
      {"5901234123457", true, "5901234123457"},
      {"036000291452", false, "0036000291452"},  // UPC-A: all odd, leading 0
      {"036000291452", true, "0036000291452"},
      {"9780201379624", true, "9780201379624"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.printed) + (c.fromRightEnd ? " from its right end" : ""));
    scanSymbol(symbolRunLengths(c.printed, 3, c.fromRightEnd));
    ASSERT_TRUE(context.found);
    EXPECT_EQ(context.digitsDecoded, 12);
    const std::array<std::int32_t, 6> allEven = {0, 0, 0, 0, 0, 0};
    if (c.fromRightEnd) {
      // Every right-half digit, seen reversed first, matched only reversed.
      EXPECT_EQ(context.forwardParity, allEven);
    } else if (c.expected[0] == '0') {
      EXPECT_EQ(context.forwardParity, kParityTable[0]);
    }
    const std::array<std::int32_t, 12> reverseBefore = context.digits.reverse;
    verifyDigits(context);
    ASSERT_TRUE(context.found);
    EXPECT_EQ(slotDigits(context.digits), c.expected);
    if (c.fromRightEnd) {
      // The reverse reading was used and copied into the forward slots.
      EXPECT_EQ(context.digits.forward, context.digits.reverse);
      for (int k = 6; k < 12; ++k) EXPECT_EQ(context.digits.reverse[k], reverseBefore[k]);
    }
    EXPECT_EQ(buildResultText(context.digits).substr(0, 13), c.expected);
  }
}

TEST_F(WindowTest, WrongCheckDigitIsNotVerified) {
  for (bool fromRightEnd : {false, true}) {
    scanSymbol(symbolRunLengths("5901234123458", 3, fromRightEnd));
    ASSERT_TRUE(context.found);
    verifyDigits(context);
    EXPECT_FALSE(context.found) << (fromRightEnd ? "from its right end" : "from its left end");
  }
}

TEST_F(WindowTest, ForwardReadingIsPreferredEvenWhenItsCheckDigitFails) {
  // The forward reading fits leading digit 0 but its check digit is wrong;
  // the reverse reading alone would verify (5901234123457). It is not tried.
  context.found = true;
  context.forwardParity = {1, 1, 1, 1, 1, 1};
  context.digits.forward = {0, 3, 6, 0, 0, 0, 2, 9, 1, 4, 5, 3};  // 0036000291452 has check 2
  context.reverseParity = kParityTable[5];
  context.digits.reverse = {9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
  verifyDigits(context);
  EXPECT_FALSE(context.found);
  EXPECT_EQ(context.digits.leadingDigit, 0);

  // The same reverse reading with forward parities that fit no row verifies.
  context.found = true;
  context.forwardParity = {0, 0, 0, 0, 0, 0};
  verifyDigits(context);
  EXPECT_TRUE(context.found);
  EXPECT_EQ(slotDigits(context.digits), "5901234123457");
}

TEST_F(WindowTest, WhereADecodeGivesUpDecidesTheRegionReaction) {
  // An unreadable digit at symbol position p (seen from the left) ends the
  // window with p digits read. Six or more start the region reaction: on a
  // row of the sweep that counts a hit line and sets refining, and the scan
  // index goes back to the window's start.
  struct Case {
    int position;
    int digitsDecoded;
    bool hit;
    int scanRunIndex;
  };
  const Case cases[] = {
      {0, 0, false, 8},
      {4, 4, false, 24},
      {5, 5, false, 28},
      {6, 6, true, 1},
      {11, 11, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    context = DecodeContext();
    std::vector<int> symbol = symbolRunLengths("5901234123457", 2);
    makeUnreadable(symbol, digitElementIndex(c.position), 2);
    scanSymbol(symbol);
    EXPECT_FALSE(context.found);
    EXPECT_EQ(context.digitsDecoded, c.digitsDecoded);
    EXPECT_EQ(context.lineHasDigit, c.digitsDecoded > 0);
    EXPECT_EQ(context.horizontalHitLines, c.hit ? 1 : 0);
    EXPECT_EQ(context.refining, c.hit);
    EXPECT_EQ(context.scanRunIndex, c.scanRunIndex);
  }
}

// Frozen clock: the budget never runs out.
std::uint32_t frozenClock() { return 0; }

TEST(DigitsAcrossLinesTest, HalvesReadOnTwoLinesNeverCombine) {
  // Lines alternate between a symbol whose left half alone reads and the
  // same symbol seen from its right end whose right half alone reads. Every
  // line reads six digits; no line reads all twelve, and nothing is kept
  // from one line for the next.
  PatternImage image(640, 480);
  std::vector<int> leftHalf = symbolRunLengths("5901234123457", 2);
  makeUnreadable(leftHalf, digitElementIndex(6), 2);
  std::vector<int> rightHalf = symbolRunLengths("5901234123457", 2, true);
  makeUnreadable(rightHalf, 32, 2);  // symbol position 5, reached first in the second half
  DecodeContext context;
  image.lendTo(context);
  resetDecodeState(context);
  context.tickCount = frozenClock;
  context.startTick = 0;
  DecodeOptions oneLine;
  oneLine.maxLines = 1;
  oneLine.tickCount = frozenClock;
  for (int line = 0; line < 40; ++line) {
    image.paintRows(linePattern(640, 200, line % 2 == 0 ? leftHalf : rightHalf));
    context.running = true;
    EXPECT_FALSE(runScanLoop(context, oneLine, nullptr));
    ASSERT_EQ(context.currentLine.family, ScanFamily::Horizontal);
    EXPECT_EQ(context.digitsDecoded, 6) << "line " << line;
    if (line % 2 == 1) {
      // Seen from the right end, no left-half digit matched in scan order.
      for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(context.digits.forward[slot], -1);
    }
  }
  EXPECT_FALSE(context.found);
}

}  // namespace
}  // namespace tarnwick
