// digit_costs.h - how well each code fits each digit position of a symbol:
// the evidence a line gives, summed over lines through the same symbol.
#pragma once

#include <algorithm>
#include <array>

#include "symbol_codes.h"

namespace tarnwick::thorough {

// cost[p][c]: positions 0..5 the left half (codes L0-L9, G0-G9), 6..11 the
// right half (codes R0-R9 in the first ten). About the squared error of a
// measurement in modules: near 0 for a good fit, 1 or more for a bad one.
struct DigitCosts {
  std::array<std::array<float, kLeftCodes>, 12> cost{};
};

inline constexpr int codesAt(int position) { return position < 6 ? kLeftCodes : kRightCodes; }

// Whether the cheapest code of every left-half position is a G code: a
// symbol read from its far end (its right half backwards is six G codes),
// since every symbol's left half holds an L code.
inline bool allLeftCodesEven(const DigitCosts& costs) {
  for (int p = 0; p < 6; ++p) {
    const auto& row = costs.cost[p];
    if (std::min_element(row.begin(), row.begin() + kLeftCodes) - row.begin() < 10) return false;
  }
  return true;
}

}  // namespace tarnwick::thorough
