// Candidate screening: 59-run windows that can be an EAN-13 symbol seen across
// its whole width (3 + 24 + 5 + 24 + 3 runs, the same from either end).
#include "decoder.h"
#include "digit_states.h"

#include <algorithm>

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

namespace {

// Rows of plausible counts fit in this many entries in all; a longer line gets
// fewer rows (or none) and counts the rest directly.
constexpr std::size_t kPlausibleSumsBudget = std::size_t{1} << 20;

bool plausibleLength(std::int64_t length, std::int64_t moduleWidth) {
  return (length >= moduleWidth) & (length < 5 * moduleWidth);
}

int countPlausibleDirectly(const std::int32_t* lengths, int first, int end, int moduleWidth) {
  int plausible = 0;
  for (int k = first; k < end; ++k) plausible += plausibleLength(lengths[k], moduleWidth);
  return plausible;
}

// Plausible runs among first .. end - 1 for `moduleWidth`. Windows are screened
// in increasing order, so each module width's row of running counts starts at
// the first window that needs it and runs to the end of the line, built in one
// pass; `lineEnd` is the number of runs of the line.
int countPlausible(ScreeningTables& tables, const std::int32_t* lengths, int first, int end, int lineEnd,
                   int moduleWidth) {
  const bool direct = moduleWidth >= 0 && moduleWidth < kDirectRowWidths;
  int row = 0;
  if (direct) {
    row = tables.rowOfWidth[moduleWidth];
    if (row < 0) row = tables.rowsInUse;
  } else {
    while (row < tables.rowsInUse && tables.moduleWidths[row] != moduleWidth) ++row;
  }
  if (row == tables.rowsInUse) {
    if (row == tables.rowCount) return countPlausibleDirectly(lengths, first, end, moduleWidth);
    ++tables.rowsInUse;
    tables.moduleWidths[row] = moduleWidth;
    if (direct) tables.rowOfWidth[moduleWidth] = static_cast<std::int8_t>(row);
    tables.rowStart[row] = first;
    std::int32_t* sums = tables.plausibleSums.data() + row * tables.rowLength;
    std::int32_t running = 0;
    sums[0] = 0;
    for (int k = first; k < lineEnd; ++k) {
      running += plausibleLength(lengths[k], moduleWidth);
      sums[k - first + 1] = running;
    }
  }
  const std::int32_t* sums = tables.plausibleSums.data() + row * tables.rowLength;
  const int origin = tables.rowStart[row];
  return sums[end - origin] - sums[first - origin];
}

}  // namespace

namespace {

// Forgets the rows of the previous line.
void clearRows(ScreeningTables& tables) {
  for (int row = 0; row < tables.rowsInUse; ++row) {
    const int width = tables.moduleWidths[row];
    if (width >= 0 && width < kDirectRowWidths) tables.rowOfWidth[width] = -1;
  }
  tables.rowsInUse = 0;
}

}  // namespace

void sizeScreeningTables(ScreeningTables& tables, std::size_t runCapacity) {
  const std::size_t entries = runCapacity + 1;
  if (tables.lengthSums.size() < entries) tables.lengthSums.resize(entries);
  if (tables.runLengths.size() < entries) tables.runLengths.resize(entries);
  const std::size_t rows =
      std::min<std::size_t>(kCachedModuleWidths, kPlausibleSumsBudget / entries);
  if (tables.rowLength < entries || tables.rowCount < static_cast<int>(rows)) {
    tables.rowLength = entries;
    tables.rowCount = static_cast<int>(rows);
    tables.plausibleSums.assign(rows * entries, 0);
  }
  clearRows(tables);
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
  ScreeningTables& tables = context.screening;
  // A decode sizes the tables at its set-up; this is for contexts set up by hand.
  if (tables.lengthSums.size() < static_cast<std::size_t>(n) + 1 ||
      tables.runLengths.size() < static_cast<std::size_t>(n) + 1 ||
      tables.rowLength < static_cast<std::size_t>(n) + 1) {
    sizeScreeningTables(tables, static_cast<std::size_t>(n));
  }
  clearRows(tables);
  const RunRecord* records = runs.records.data();
  std::int64_t* sums = tables.lengthSums.data();
  std::int32_t* lengths = tables.runLengths.data();
  sums[0] = 0;
  for (int k = 0; k < n; ++k) {
    lengths[k] = records[k].length;
    sums[k + 1] = sums[k] + lengths[k];
  }

  for (int start = 1; start + kWindowRuns - 1 <= n - 1; ++start) {
    context.windowStart = start;
    context.scanRunIndex = start;
    if (!records[start].isBar) continue;
    // The guard runs are offsets 0-2, 27-31 and 56-58: three spans of sums.
    const std::int64_t* at = sums + start;
    const std::int64_t guardSum = (at[3] - at[0]) + (at[32] - at[27]) + (at[59] - at[56]);
    const int moduleWidth = static_cast<int>(guardSum / static_cast<std::int64_t>(kGuardOffsets.size()));
    const int plausibleCount =
        countPlausible(tables, lengths, start + 1, start + kWindowRuns, n, moduleWidth);
    context.lastPlausibleCount = plausibleCount;
    if (plausibleCount > context.bestPlausibleCount) context.bestPlausibleCount = plausibleCount;
    if (plausibleCount < kLeastPlausibleRuns) continue;
    // Most windows of a noisy line pass the screen and give up at their first
    // digit: that digit is tried here, leaving what decodeWindow would leave.
    const std::int32_t firstDigit[4] = {lengths[start + 3], lengths[start + 4], lengths[start + 5],
                                        lengths[start + 6]};
    if (moduleWidth >= 1 && (firstDigit[0] | firstDigit[1] | firstDigit[2] | firstDigit[3]) >= 0 &&
        digitsOfRuns(firstDigit, moduleWidth) == 0) {
      context.found = false;
      context.digitsDecoded = 0;
      context.scanRunIndex = start + 7;
      continue;
    }
    if (decodeWindow(context, start, moduleWidth)) return;
    if (context.digitsDecoded >= kLeastDigitsForRegion) {
      context.scanRunIndex = start;
      narrowSearchRegion(context, start);
    }
  }
}

}  // namespace tarnwick
