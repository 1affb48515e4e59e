// The ResultText: the 13 digits and the 95 modules they encode, built from the
// digits alone by EAN-13's encoding rules.
#include "decoder.h"

namespace tarnwick {
namespace {

constexpr const char* kStartGuard = "*_*";
constexpr const char* kCentreGuard = "_*_*_";
constexpr const char* kEndGuard = "*_*";

}  // namespace

std::string digitModulePattern(int leadingDigit, int position, int digit) {
  // A digit outside 0 to 9 adds no modules; leadingDigit must already be 0 to 9, since it indexes
  // the parity table for positions 0 to 5.
  if (digit < 0 || digit > 9) return {};
  int code = kWidthCodes[digit];
  char module = kSpaceModule;
  bool reversed = false;  // G code: the L widths read back to front
  if (position < 6) {
    reversed = kParityTable[leadingDigit][position] == 0;
  } else {
    // Right-half digits open with a bar because the centre guard ends in a space; left-half ones
    // follow a bar, so they open with a space.
    module = kBarModule;
  }
  std::string pattern;
  pattern.reserve(7);
  for (int k = 0; k < 4; ++k) {
    int width;
    if (!reversed) {
      static constexpr int kPlace[4] = {1000, 100, 10, 1};
      // Peels decimal places from the top: a code of 3211 gives widths 3, 2, 1, 1.
      width = code / kPlace[k];
      code -= width * kPlace[k];
    } else {
      static constexpr int kPlace[4] = {1, 10, 100, 1000};
      // Peels from the bottom, so 3211 gives 1, 1, 2, 3.
      width = code % (10 * kPlace[k]) / kPlace[k];
      code -= width * kPlace[k];
    }
    pattern.append(static_cast<std::size_t>(width), module);
    module = module == kBarModule ? kSpaceModule : kBarModule;
  }
  return pattern;
}

std::string buildResultText(const DigitSlots& digits) {
  std::string text;
  text.reserve(kResultTextLength);
  text += static_cast<char>('0' + digits.leadingDigit);
  for (int slot : digits.forward) text += static_cast<char>('0' + slot);
  text += '\n';
  text += kStartGuard;
  for (int position = 0; position < 12; ++position) {
    text += digitModulePattern(digits.leadingDigit, position, digits.forward[position]);
    // The centre guard follows the sixth digit: 3 + 42 + 5 + 42 + 3 = 95 modules.
    if (position == 5) text += kCentreGuard;
  }
  text += kEndGuard;
  text += '\n';
  return text;
}

}  // namespace tarnwick
