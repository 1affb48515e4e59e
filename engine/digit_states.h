// Digit matching by run states, shared by digit decoding and the window
// screen (which rejects most windows at their first digit without a call).
//
// A run quantised against a module width has a truncated and a rounded width,
// the rounded one equal or one more; the pair is one of nine states, and a
// digit's four states decide which digit its runs match in scan order and
// reversed. The table below holds that for every combination of states.
#pragma once

#include "decoder.h"

#include <array>
#include <cstdint>

namespace tarnwick {

// A quantised run as one number: 2 * truncated width + 1 when the rounded
// width is one more. Nine states, 0..8 (a width of 4 never rounds up).
inline constexpr int kRunStates = 9;

// The state of a run of `length` >= 0 samples for `moduleWidth` >= 1, as
// quantiseRun gives it. For 32-bit lengths the double-precision ratio lies on
// the same side of every whole and half module as the exact one (the gap is at
// least 1 / (2 * moduleWidth), far above the rounding error), so integer
// comparisons give the same widths without a division. From four module
// widths up both widths are 4.
inline int runState(std::int64_t length, std::int64_t moduleWidth) {
  const int whole = (length >= moduleWidth) + (length >= 2 * moduleWidth) +
                    (length >= 3 * moduleWidth) + (length >= 4 * moduleWidth);
  const int roundsUp = (whole < 4) & (2 * length >= (2 * whole + 1) * moduleWidth);
  return 2 * whole + roundsUp;
}

// For element k of the L codes (0 space, 1 bar, 2 space, 3 bar) and a run
// state, the digits (one bit each) whose width k is one of the state's two
// widths.
inline constexpr std::array<std::array<int, kRunStates>, 4> kDigitsFittingState = [] {
  std::array<std::array<int, kRunStates>, 4> masks{};
  for (int k = 0; k < 4; ++k) {
    for (int state = 0; state < kRunStates; ++state) {
      const int truncated = state / 2;
      const int rounded = truncated + state % 2;
      for (int digit = 0; digit < 10; ++digit) {
        const int code = kWidthCodes[digit];
        const int width = k == 0 ? code / 1000 : k == 1 ? code / 100 % 10 : k == 2 ? code / 10 % 10 : code % 10;
        if (width == truncated || width == rounded) masks[k][state] |= 1 << digit;
      }
    }
  }
  return masks;
}();

// The one digit of a mask, or -1 for none or several: a digit's code is
// among the 16 candidates exactly when each of its widths is, and two digits
// there mean no match (as in matchDigitWidths).
constexpr int singleDigit(int mask) {
  if (mask == 0 || (mask & (mask - 1)) != 0) return -1;
  int digit = 0;
  while ((mask >> digit) != 1) ++digit;
  return digit;
}

// The digits matched by a digit's four run states in run order (low four
// bits) and in reverse run order (high four bits), each stored plus one so
// that 0 is no match; indexed by the states as a base-9 number, run 0 first.
inline constexpr std::array<std::uint8_t, kRunStates * kRunStates * kRunStates * kRunStates> kDigitsOfStates = [] {
  std::array<std::uint8_t, kRunStates * kRunStates * kRunStates * kRunStates> table{};
  for (int index = 0; index < static_cast<int>(table.size()); ++index) {
    const int s0 = index / (kRunStates * kRunStates * kRunStates);
    const int s1 = index / (kRunStates * kRunStates) % kRunStates;
    const int s2 = index / kRunStates % kRunStates;
    const int s3 = index % kRunStates;
    const int forward = kDigitsFittingState[0][s0] & kDigitsFittingState[1][s1] &
                        kDigitsFittingState[2][s2] & kDigitsFittingState[3][s3];
    const int reverse = kDigitsFittingState[0][s3] & kDigitsFittingState[1][s2] &
                        kDigitsFittingState[2][s1] & kDigitsFittingState[3][s0];
    table[index] = static_cast<std::uint8_t>((singleDigit(forward) + 1) | ((singleDigit(reverse) + 1) << 4));
  }
  return table;
}();

// The table entry of a digit's four run lengths (each >= 0) for a module width
// >= 1: 0 when the runs match no digit either way.
inline int digitsOfRuns(const std::int32_t (&lengths)[4], std::int64_t moduleWidth) {
  const int index = ((runState(lengths[0], moduleWidth) * kRunStates + runState(lengths[1], moduleWidth)) *
                         kRunStates +
                     runState(lengths[2], moduleWidth)) *
                        kRunStates +
                    runState(lengths[3], moduleWidth);
  return kDigitsOfStates[index];
}

}  // namespace tarnwick
