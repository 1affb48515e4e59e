// Result text: the 13 digits and the 95 modules they encode, compared with
// EAN-13's code tables written out here as bit strings.
#include "decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace tarnwick {
namespace {

// EAN-13's code sets, 1 for a bar module, indexed by digit.
constexpr std::array<const char*, 10> kLCode = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                                "0110001", "0101111", "0111011", "0110111", "0001011"};
constexpr std::array<const char*, 10> kGCode = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                                "0111001", "0000101", "0010001", "0001001", "0010111"};
constexpr std::array<const char*, 10> kRCode = {"1110010", "1100110", "1101100", "1000010", "1011100",
                                                "1001110", "1010000", "1000100", "1001000", "1110100"};
// Code set of the six left-half digits, by leading digit.
constexpr std::array<const char*, 10> kLeftSets = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                                   "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// Each '1' becomes '*' and anything else '_', so kLCode[0], "0001101", comes out as "___**_*".
std::string modules(const char* bits) {
  std::string out;
  for (const char* p = bits; *p != '\0'; ++p) out += (*p == '1') ? '*' : '_';
  return out;
}

// Positions 0 to 5 are the left half, where the leading digit's row picks L or G; from 6 on R is
// used and the leading digit plays no part. With leading digit 7, position 5 and digit 6, the row
// "LGLGLG" gives G, so "0000101" becomes "____*_*".
std::string expectedPattern(int leadingDigit, int position, int digit) {
  if (position >= 6) return modules(kRCode[digit]);
  return modules(kLeftSets[leadingDigit][position] == 'L' ? kLCode[digit] : kGCode[digit]);
}

// Expects 13 decimal digits: the first goes to leadingDigit, the other twelve shift down by one
// into slots 0 to 11.
DigitSlots slotsOf(const std::string& number) {
  DigitSlots slots;
  slots.leadingDigit = number[0] - '0';
  for (int k = 0; k < 12; ++k) {
    slots.forward[k] = number[k + 1] - '0';
    // 9 - d never equals d, so a text built from this array would differ from the expected one at
    // every slot.
    slots.reverse[k] = 9 - slots.forward[k];  // never read
  }
  return slots;
}

// Builds 13 digits, a newline, 3 + 42 + 5 + 42 + 3 = 95 modules and a last newline, 110 characters
// in all.
std::string expectedResultText(const std::string& number) {
  const int leading = number[0] - '0';
  std::string text = number + "\n*_*";
  for (int position = 0; position < 12; ++position) {
    text += expectedPattern(leading, position, number[position + 1] - '0');
    // The centre guard follows the sixth left-half digit, before the first R pattern.
    if (position == 5) text += "_*_*_";
  }
  return text + "*_*\n";
}

TEST(ResultText, WorkedExample) {
  EXPECT_EQ(buildResultText(slotsOf("7351280469234")),
            "7351280469234\n"
            "*_*_****_*_***__*__**__*__**_**_**_***_*__***_*_*_*_***__*_*____***_*__**_**__*____*_*_***__*_*"
            "\n");
}

// These patterns are literals that bypass the tables above, so a slip in a table cannot hide a
// matching one in digitModulePattern.
TEST(ResultText, DigitPatternsInEachCodeSet) {
  struct Case {
    int leadingDigit;
    int position;
    int digit;
    const char* pattern;
  };
  const Case cases[] = {
      {0, 3, 0, "___**_*"},   // L
      {1, 2, 0, "_*__***"},   // G: row 1 is L L G L G G
      {7, 6, 0, "***__*_"},   // R
      {0, 0, 6, "_*_****"},   // L
      {7, 5, 6, "____*_*"},   // G: row 7 is L G L G L G
      {3, 11, 6, "*_*____"},  // R
      {9, 0, 9, "___*_**"},   // position 0 is L for every leading digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.leadingDigit << "/" << c.position << "/" << c.digit);
    EXPECT_EQ(digitModulePattern(c.leadingDigit, c.position, c.digit), c.pattern);
  }
}

TEST(ResultText, EveryDigitAtEveryPositionMatchesTheCodeTables) {
  for (int leading = 0; leading <= 9; ++leading) {
    for (int position = 0; position < 12; ++position) {
      for (int digit = 0; digit <= 9; ++digit) {
        ASSERT_EQ(digitModulePattern(leading, position, digit), expectedPattern(leading, position, digit))
            << leading << "/" << position << "/" << digit;
      }
    }
  }
}

// A slot holding -1 must yield an empty string in both halves, not an out-of-range table lookup.
TEST(ResultText, UnreadDigitHasNoPattern) {
  for (int position = 0; position < 12; ++position) {
    EXPECT_EQ(digitModulePattern(5, position, -1), "") << position;
  }
}

// The random digits are not made to fit EAN-13's check digit, so buildResultText has to lay out
// whatever digits it is given.
TEST(ResultText, EveryNumberGivesTheSameLayout) {
  std::uint32_t state = 12345;
  for (int n = 0; n < 2000; ++n) {
    std::string number;
    for (int k = 0; k < 13; ++k) {
      state = state * 1664525u + 1013904223u;
      // The digit comes from the top eight bits because the low bits of a generator modulo 2^32
      // repeat after short periods.
      number += static_cast<char>('0' + (state >> 24) % 10);
    }
    if (n == 0) number = "0000000000000";
    if (n == 1) number = "9999999999999";
    SCOPED_TRACE(number);
    const std::string text = buildResultText(slotsOf(number));
    // Stops here on a wrong length, so that the indexing up to text[109] below stays in range.
    ASSERT_EQ(text.size(), kResultTextLength);
    EXPECT_EQ(text.substr(0, 13), number);
    EXPECT_EQ(text[13], '\n');
    // The modules fill indices 14 to 108, since 14 + 95 = 109 is the closing newline.
    EXPECT_EQ(text.find_first_not_of("*_", 14), 109u);
    EXPECT_EQ(text[109], '\n');
    ASSERT_EQ(text, expectedResultText(number));
  }
}

}  // namespace
}  // namespace tarnwick
