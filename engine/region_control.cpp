// Search-region control: windows that read six or more digits on the row and
// column sweeps and then gave up show where a symbol lies. The first cut keeps
// a band around such a window; the final cut closes the band and sends the
// generator to random lines, which must then cross the band to be read.
#include "decoder.h"

namespace tarnwick {
namespace {

constexpr int kHitLinesForFirstCut = 2;
constexpr int kWeakLinesForFinalCut = 3;  // the final cut comes when the count exceeds this

bool isSweepRowOrColumn(const ScanLine& line, ScanFamily family) {
  return line.family == family && line.slope == 0.0f;
}

}  // namespace

void narrowSearchRegion(DecodeContext& context, int windowStart) {
  const ScanLine& line = context.currentLine;
  const bool row = isSweepRowOrColumn(line, ScanFamily::Horizontal);
  const bool column = isSweepRowOrColumn(line, ScanFamily::Vertical);
  if ((!row && !column) || context.regionNarrowed) return;

  std::int32_t& hitLines = row ? context.horizontalHitLines : context.verticalHitLines;
  if (!context.hitCountedThisLine) {
    ++hitLines;
    context.refining = true;
    context.hitCountedThisLine = true;
  }
  if (hitLines < kHitLinesForFirstCut) return;

  const std::int32_t width = context.image.width;
  const std::int32_t height = context.image.height;
  const RunRecord& first = context.runs.records[windowStart];
  const RunRecord& last = context.runs.records[windowStart + 58];
  if (row) {
    // Keep left <= x < right, y >= the current row.
    const std::int32_t y = first.endY;
    context.pendingCut = unite(unite(rectangle(0, 0, width, y), rectangle(0, 0, first.startX, height)),
                               rectangle(last.endX, 0, width, height));
    context.preferSlopeOverX = true;
  } else {
    // Keep x >= the current column, top <= y < bottom. The band is bounded by
    // the window's own first and last runs, as for rows.
    const std::int32_t x = first.startX;
    context.pendingCut = unite(unite(rectangle(0, 0, x, height), rectangle(0, 0, width, first.startY)),
                               rectangle(0, last.endY, width, height));
    context.preferSlopeOverX = false;
  }
  context.hasPendingCut = true;
  context.regionNarrowed = true;
  context.narrowedThisLine = true;
}

void finishLineRegion(DecodeContext& context) {
  if (!context.refining) {
    context.horizontalHitLines = 0;
    context.verticalHitLines = 0;
  }
  const ScanLine& line = context.currentLine;
  const bool row = isSweepRowOrColumn(line, ScanFamily::Horizontal);
  const bool column = isSweepRowOrColumn(line, ScanFamily::Vertical);
  if (row || column) {
    // The two families judge a weak line differently.
    const bool weak = row ? context.lastPlausibleCount < 2 : context.bestPlausibleCount < 20;
    if (weak && context.regionNarrowed) ++context.weakLineCount;
    if (context.weakLineCount > kWeakLinesForFinalCut && context.regionNarrowed &&
        !context.finalNarrowed && !context.narrowedThisLine) {
      // The cut lies on the current line's own row or column.
      const std::int32_t at = truncateToInt(line.offset);
      context.pendingCut = row ? rectangle(0, at, context.image.width, context.image.height)
                               : rectangle(at, 0, context.image.width, context.image.height);
      context.hasPendingCut = true;
      context.finalNarrowed = true;
    }
  }
  if (context.hasPendingCut) {
    context.searchRegion = subtract(context.searchRegion, context.pendingCut);
    context.pendingCut.rects.clear();
    context.hasPendingCut = false;
  }
}

}  // namespace tarnwick
