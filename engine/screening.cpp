// Candidate screening: 59-run windows that can be an EAN-13 symbol seen across
// its whole width (3 + 24 + 5 + 24 + 3 runs, the same from either end).
#include "decoder.h"

namespace tarnwick {
namespace {

// Offsets of the guard runs, each one module wide in a symbol.
constexpr std::array<int, 11> kGuardOffsets = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};
constexpr int kWindowRuns = 59;
constexpr int kLeastPlausibleRuns = 30;
constexpr int kLeastDigitsForRegion = 6;

}  // namespace

WindowScreen screenWindow(const RunTable& runs, int windowStart) {
  const RunRecord* window = runs.records.data() + windowStart;
  std::int64_t guardSum = 0;
  for (int offset : kGuardOffsets) guardSum += window[offset].length;
  // Integer module width: the truncated mean of the guard runs.
  const int moduleWidth = static_cast<int>(guardSum / static_cast<std::int64_t>(kGuardOffsets.size()));
  // length / moduleWidth in 1..4 is, for a positive length, exactly
  // moduleWidth <= length < 5 * moduleWidth: two comparisons instead of a
  // division per run.
  const std::int64_t least = moduleWidth;
  const std::int64_t beyond = 5 * static_cast<std::int64_t>(moduleWidth);
  int plausible = 0;
  for (int offset = 1; offset < kWindowRuns; ++offset) {
    const std::int64_t length = window[offset].length;
    plausible += (length >= least) & (length < beyond);
  }
  return {moduleWidth, plausible};
}

void scanWindows(DecodeContext& context) {
  context.windowStart = 1;
  context.scanRunIndex = 0;
  context.lastPlausibleCount = 0;
  context.bestPlausibleCount = 0;
  resetDigitLineState(context);
  context.narrowedThisLine = false;
  context.hitCountedThisLine = false;
  context.hasPendingCut = false;
  context.pendingCut.rects.clear();

  const RunTable& runs = context.runs;
  const int n = runs.count;
  if (n < kWindowRuns + 1) return;  // run 0 never starts a window
  for (int start = 1; start + kWindowRuns - 1 <= n - 1; ++start) {
    context.windowStart = start;
    context.scanRunIndex = start;
    if (!runs.records[start].isBar) continue;
    const WindowScreen screen = screenWindow(runs, start);
    context.lastPlausibleCount = screen.plausibleCount;
    if (screen.plausibleCount > context.bestPlausibleCount) {
      context.bestPlausibleCount = screen.plausibleCount;
    }
    if (screen.plausibleCount < kLeastPlausibleRuns) continue;
    if (decodeWindow(context, start, screen.moduleWidth)) return;
    if (context.digitsDecoded >= kLeastDigitsForRegion) {
      context.scanRunIndex = start;
      narrowSearchRegion(context, start);
    }
  }
}

}  // namespace tarnwick
