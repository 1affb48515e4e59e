// symbol_codes.h - the EAN-13 symbol as the thorough engine measures it: the
// 20 left-half codes (L and G) and the 10 right-half codes (R) as element
// widths and as the edge-to-similar-edge distances t1, t2, and the layout of
// the 95 modules.
#pragma once

#include <array>
#include <cstdint>

#include "decoder.h"

namespace tarnwick::thorough {

inline constexpr int kSymbolModules = 95;
inline constexpr int kSymbolElements = 59;  // 30 bars, 29 spaces
inline constexpr int kSymbolEdges = 60;
inline constexpr int kDigitsPerHalf = 6;
// Left-half codes 0..9 are L (odd parity), 10..19 are G (even); right-half
// codes 0..9 are R.
inline constexpr int kLeftCodes = 20;
inline constexpr int kRightCodes = 10;

struct DigitCode {
  std::array<std::uint8_t, 4> widths;  // in the order the elements are met, left to right
  std::uint8_t t1;                     // first + second element
  std::uint8_t t2;                     // second + third element
  std::uint8_t bars;                   // modules of bar
};

constexpr DigitCode makeCode(int w1, int w2, int w3, int w4, bool barFirst) {
  return DigitCode{{static_cast<std::uint8_t>(w1), static_cast<std::uint8_t>(w2),
                    static_cast<std::uint8_t>(w3), static_cast<std::uint8_t>(w4)},
                   static_cast<std::uint8_t>(w1 + w2), static_cast<std::uint8_t>(w2 + w3),
                   static_cast<std::uint8_t>(barFirst ? w1 + w3 : w2 + w4)};
}

constexpr int widthAt(WidthCode code, int k) {
  constexpr int kPlace[4] = {1000, 100, 10, 1};
  return code / kPlace[k] % 10;
}

// L: space bar space bar, G: the L widths reversed, R: the L widths, bar first.
constexpr std::array<DigitCode, kLeftCodes> makeLeftCodes() {
  std::array<DigitCode, kLeftCodes> codes{};
  for (int d = 0; d < 10; ++d) {
    const WidthCode w = kWidthCodes[d];
    codes[d] = makeCode(widthAt(w, 0), widthAt(w, 1), widthAt(w, 2), widthAt(w, 3), false);
    codes[10 + d] = makeCode(widthAt(w, 3), widthAt(w, 2), widthAt(w, 1), widthAt(w, 0), false);
  }
  return codes;
}
constexpr std::array<DigitCode, kRightCodes> makeRightCodes() {
  std::array<DigitCode, kRightCodes> codes{};
  for (int d = 0; d < 10; ++d) {
    const WidthCode w = kWidthCodes[d];
    codes[d] = makeCode(widthAt(w, 0), widthAt(w, 1), widthAt(w, 2), widthAt(w, 3), true);
  }
  return codes;
}
inline constexpr std::array<DigitCode, kLeftCodes> kLeftDigitCodes = makeLeftCodes();
inline constexpr std::array<DigitCode, kRightCodes> kRightDigitCodes = makeRightCodes();

// The first module of each digit position 0..11 from the symbol's start.
constexpr int digitStartModule(int position) {
  return position < 6 ? 3 + 7 * position : 3 + 42 + 5 + 7 * (position - 6);
}

// The leading digit of a parity pattern of the six left digits (bit p set
// when digit p is odd, L), or -1 when no leading digit has that pattern.
constexpr std::array<std::int8_t, 64> makeLeadingDigitOfParity() {
  std::array<std::int8_t, 64> table{};
  for (auto& entry : table) entry = -1;
  for (int lead = 0; lead < 10; ++lead) {
    int bits = 0;
    for (int p = 0; p < 6; ++p) bits |= kParityTable[lead][p] << p;
    table[bits] = static_cast<std::int8_t>(lead);
  }
  return table;
}
inline constexpr std::array<std::int8_t, 64> kLeadingDigitOfParity = makeLeadingDigitOfParity();

// Whether 13 digits satisfy the EAN check digit.
constexpr bool checkDigitAgrees(const std::array<std::uint8_t, 13>& digits) {
  int sum = 0;
  for (int i = 0; i < 13; ++i) sum += digits[i] * (i % 2 == 0 ? 1 : 3);
  return sum % 10 == 0;
}

}  // namespace tarnwick::thorough
