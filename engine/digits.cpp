// Digit decoding and verification: each digit's four runs matched with their
// widths in scan order and reversed, so one pass reads a symbol from either
// end; then the leading digit from the parities and the check digit.
#include "decoder.h"
#include "digit_states.h"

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

// The digit's runs matched in scan order and reversed, as decodeWindow needs
// them: quantiseRun and matchDigitWidths, by table where the lengths allow.
void matchDigitRuns(const RunRecord* runs, int moduleWidth, int& forwardDigit, int& reverseDigit) {
  const std::int32_t lengths[4] = {runs[0].length, runs[1].length, runs[2].length, runs[3].length};
  if (moduleWidth >= 1 && (lengths[0] | lengths[1] | lengths[2] | lengths[3]) >= 0) {
    const int digits = digitsOfRuns(lengths, moduleWidth);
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
