// Digit decoding and verification: each digit's four runs matched with their
// widths in scan order and reversed, so one pass reads a symbol from either
// end; then the leading digit from the parities and the check digit.
#include "decoder.h"

#include <algorithm>

namespace tarnwick {

void quantiseRun(std::int32_t length, int moduleWidth, int& truncated, int& rounded) {
  const double ratio = static_cast<double>(length) / static_cast<double>(moduleWidth);
  const int whole = truncateToInt(ratio);
  truncated = std::min(whole, 4);
  rounded = ratio - whole >= 0.5 ? std::min(whole, 3) + 1 : truncated;
}

namespace {

// Width code -> digit for codes whose four widths are 0..4 (every quantised
// width is), indexed by w1*125 + w2*25 + w3*5 + w4; -1 for no digit.
constexpr std::array<std::int8_t, 625> kDigitOfWidths = [] {
  std::array<std::int8_t, 625> table{};
  for (auto& entry : table) entry = -1;
  for (int digit = 0; digit < 10; ++digit) {
    const int code = kWidthCodes[digit];
    table[(code / 1000) * 125 + (code / 100 % 10) * 25 + (code / 10 % 10) * 5 + code % 10] =
        static_cast<std::int8_t>(digit);
  }
  return table;
}();

constexpr bool allWidthsSmall(const WidthCandidates& candidates) {
  for (int width : candidates) {
    if (width < 0 || width > 4) return false;
  }
  return true;
}

// matchDigitWidths for candidates whose widths are all 0..4: the same
// combinations in the same order as the general case, by table.
constexpr int matchSmallWidths(const WidthCandidates& candidates) {
  int matched = -1;
  for (int first = 0; first < 2; ++first) {
    for (int second = 0; second < 2; ++second) {
      for (int third = 0; third < 2; ++third) {
        for (int fourth = 0; fourth < 2; ++fourth) {
          const int digit = kDigitOfWidths[candidates[first] * 125 + candidates[2 + second] * 25 +
                                           candidates[4 + third] * 5 + candidates[6 + fourth]];
          if (digit < 0) continue;
          if (matched >= 0 && matched != digit) return -1;
          matched = digit;
        }
      }
    }
  }
  return matched;
}

// A quantised run as one number: 2 * truncated width + 1 when the rounded
// width is one more. Nine states, 0..8 (a width of 4 never rounds up).
constexpr int kRunStates = 9;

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
constexpr std::array<std::array<int, kRunStates>, 4> kDigitsFittingState = [] {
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
constexpr std::array<std::uint8_t, kRunStates * kRunStates * kRunStates * kRunStates> kDigitsOfStates = [] {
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

// The digit's runs matched in scan order and reversed, as decodeWindow needs
// them: quantiseRun and matchDigitWidths, by table where the lengths allow.
void matchDigitRuns(const RunRecord* runs, int moduleWidth, int& forwardDigit, int& reverseDigit) {
  const std::int32_t lengths[4] = {runs[0].length, runs[1].length, runs[2].length, runs[3].length};
  if (moduleWidth >= 1 && (lengths[0] | lengths[1] | lengths[2] | lengths[3]) >= 0) {
    const std::int64_t width = moduleWidth;
    const int index = ((runState(lengths[0], width) * kRunStates + runState(lengths[1], width)) * kRunStates +
                       runState(lengths[2], width)) * kRunStates +
                      runState(lengths[3], width);
    const int digits = kDigitsOfStates[index];
    forwardDigit = (digits & 15) - 1;
    reverseDigit = (digits >> 4) - 1;
    return;
  }
  int truncated[4];
  int rounded[4];
  for (int k = 0; k < 4; ++k) quantiseRun(lengths[k], moduleWidth, truncated[k], rounded[k]);
  const WidthCandidates inOrder = {truncated[0], rounded[0], truncated[1], rounded[1],
                                   truncated[2], rounded[2], truncated[3], rounded[3]};
  const WidthCandidates reversed = {truncated[3], rounded[3], truncated[2], rounded[2],
                                    truncated[1], rounded[1], truncated[0], rounded[0]};
  forwardDigit = matchDigitWidths(inOrder);
  reverseDigit = matchDigitWidths(reversed);
}

}  // namespace

int matchDigitWidths(const WidthCandidates& candidates) {
  if (allWidthsSmall(candidates)) return matchSmallWidths(candidates);
  int matched = -1;
  for (int first = 0; first < 2; ++first) {
    for (int second = 0; second < 2; ++second) {
      for (int third = 0; third < 2; ++third) {
        for (int fourth = 0; fourth < 2; ++fourth) {
          const WidthCode code = candidates[first] * 1000 + candidates[2 + second] * 100 +
                                 candidates[4 + third] * 10 + candidates[6 + fourth];
          for (int digit = 0; digit < 10; ++digit) {
            if (kWidthCodes[digit] != code) continue;
            // Codes of two digits among the candidates: no tie-break.
            if (matched >= 0 && matched != digit) return -1;
            matched = digit;
          }
        }
      }
    }
  }
  return matched;
}

int leadingDigitFromParity(const std::array<std::int32_t, 6>& flags) {
  for (int digit = 0; digit < 10; ++digit) {
    bool fits = true;
    for (int k = 0; k < 6 && fits; ++k) {
      if (flags[k] == 0 || flags[k] == 1) fits = flags[k] == kParityTable[digit][k];
    }
    if (fits) return digit;
  }
  return -1;
}

void resetDigitLineState(DecodeContext& context) {
  context.forwardParity.fill(-1);
  context.reverseParity.fill(-1);
  context.lineHasDigit = false;
  context.digits.forward.fill(-1);
  context.digits.reverse.fill(-1);
}

bool decodeWindow(DecodeContext& context, int windowStart, int moduleWidth) {
  const RunRecord* records = context.runs.records.data();
  context.found = true;
  context.digitsDecoded = 0;
  int& position = context.scanRunIndex;
  position = windowStart + 3;
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 6; ++i) {
      const int first = position;
      position += 4;
      int forwardDigit;
      int reverseDigit;
      matchDigitRuns(records + first, moduleWidth, forwardDigit, reverseDigit);
      if (forwardDigit < 0 && reverseDigit < 0) {
        context.found = false;
        return false;
      }
      if (half == 0) {
        context.forwardParity[i] = forwardDigit >= 0 ? 1 : 0;
      } else {
        context.reverseParity[5 - i] = reverseDigit >= 0 ? 1 : 0;
      }
      ++context.digitsDecoded;
      context.digits.forward[6 * half + i] = forwardDigit;
      context.digits.reverse[11 - (6 * half + i)] = reverseDigit;
      context.lineHasDigit = true;
    }
    position += 5;  // the centre guard, then past the end guard
  }
  return true;
}

void verifyDigits(DecodeContext& context) {
  auto hasUnset = [](const std::array<std::int32_t, 6>& flags) {
    for (int flag : flags) {
      if (flag == -1) return true;
    }
    return false;
  };
  if (hasUnset(context.forwardParity) && hasUnset(context.reverseParity)) {
    context.found = false;
    return;
  }
  DigitSlots& digits = context.digits;
  // The forward reading is preferred: the reverse one is tried only when the
  // forward parities fit no leading digit.
  bool reverseReading = false;
  digits.leadingDigit = leadingDigitFromParity(context.forwardParity);
  if (digits.leadingDigit < 0) {
    digits.leadingDigit = leadingDigitFromParity(context.reverseParity);
    if (digits.leadingDigit < 0) {
      context.found = false;
      return;
    }
    reverseReading = true;
  }
  std::array<std::int32_t, 12>& a = reverseReading ? digits.reverse : digits.forward;
  const std::array<std::int32_t, 12>& b = reverseReading ? digits.forward : digits.reverse;
  // The even-parity digits of the left half matched only the other way round.
  for (int k = 0; k < 6; ++k) {
    if (a[k] == -1) a[k] = b[11 - k];
    if (a[k] == -1) {
      context.found = false;
      return;
    }
  }
  for (int k = 0; k < 12; ++k) {
    if (a[k] == -1) {
      context.found = false;
      return;
    }
  }
  const int sum = digits.leadingDigit + a[1] + a[3] + a[5] + a[7] + a[9] +
                  3 * (a[0] + a[2] + a[4] + a[6] + a[8] + a[10]);
  if ((10 - sum % 10) % 10 != a[11]) {
    context.found = false;
    return;
  }
  if (reverseReading) digits.forward = digits.reverse;
}

}  // namespace tarnwick
