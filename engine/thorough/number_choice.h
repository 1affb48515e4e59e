// number_choice.h - from the digit costs of a symbol to its number.
//
// Input: the costs of every code at every position. Output: the two
// cheapest code sequences whose left-half parity names a leading digit and
// whose 13 digits satisfy the check digit, found by dynamic programming over
// the positions with the check sum (mod 10) and the parity so far as state.
// So a close second choice at one digit is taken when the first choice
// breaks the parity or the check digit, and the runner-up's cost says how
// clear the choice was.
#pragma once

#include <array>
#include <cstdint>

#include "digit_costs.h"

namespace tarnwick::thorough {

struct NumberChoice {
  bool valid = false;
  std::array<std::uint8_t, 13> digits{};
  std::array<std::int8_t, 12> codes{};  // the code chosen at each position
  float cost = 0.0f;          // sum of the chosen codes' costs
  // Of the next cheapest valid sequence; where that is far behind, a lower
  // bound of it (never more than it).
  float runnerUpCost = 1e30f;
  float worstCost = 0.0f;     // the largest chosen code cost
  float worstMargin = 0.0f;   // the least, over positions, of (best other code - chosen code)
};

// Codes costing more than the position's best plus this are not considered,
// nor any but the four cheapest.
inline constexpr float kCostSpread = 2.5f;

// The tables of the dynamic programme: the two cheapest paths into every
// state after every position, and which states were reached (so that only
// those are cleared for the next choice).
struct NumberChoiceScratch {
  // State of the programme: the weighted sum mod 10 so far and the parity bits.
  static constexpr int kStates = 10 * 64;
  struct Path {
    float cost = 1e30f;
    std::int16_t previousState = -1;
    std::int8_t previousRank = 0;
    std::int8_t code = -1;
  };
  struct Layer {
    std::array<std::array<Path, 2>, kStates> best;
  };
  std::array<Layer, 13> layers;
  std::array<std::array<std::int16_t, kStates>, 13> reached{};
  std::array<int, 13> reachedCount{};
};

// `exactGapBelow`: the runner-up's cost is exact wherever it is less than
// this much behind the choice; further behind, a lower bound may stand for
// it (enough for a caller who only compares the gap with smaller figures).
NumberChoice chooseNumber(const DigitCosts& costs, NumberChoiceScratch& scratch, float exactGapBelow = 2.5f);

// Whether the cheapest code of every position beats every other code there
// by at least `margin`: the dynamic programme is wasted on costs that fail
// this for any margin a read needs.
bool everyPositionClear(const DigitCosts& costs, float margin);

}  // namespace tarnwick::thorough
