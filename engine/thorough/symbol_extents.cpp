// Spans of a line that may hold a blurred symbol.
#include "symbol_extents.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "symbol_codes.h"

namespace tarnwick::thorough {
namespace {

// A symbol's widest inner space is 4 modules; its quiet zones are 7 to 11.
// Blur and crop are allowed for: the bright space on either side must reach
// kMinQuietModules and exceed the widest inner space by a quarter. Blur at
// a pixel or so a module loses thin bars between spaces, and the spaces
// either side then make one: the centre guard's make 5 modules, a thin bar
// lost between a 4-module space and another up to 9; no wider space lies
// within a symbol. (With at most 5.5 modules, 33 of 2160 synthetic scenes
// read now were not, with 7 still 20, blurred or at low resolution.)
constexpr float kMinQuietModules = 4.0f;
constexpr float kMaxInnerSpaceModules = 10.0f;
constexpr float kQuietOverInner = 1.25f;
// Blur merges narrow elements, but at least half of the edges remain.
constexpr int kMinEdges = 30;
constexpr float kMinModule = 0.9f;  // samples
constexpr float kQuietCap = 20.0f;
constexpr float kFlatModules = 4.0f;
// An inner gap between edges counts as a space when it is at least this
// bright within the span's range of luminance.
constexpr float kInnerSpaceBrightness = 0.6f;
constexpr float kFlatness = 0.35f;
// A quiet zone is as bright as the span's spaces: its least luminance lies
// in the upper part of the span's range (less than all of it, for light that
// falls off across the symbol).
constexpr float kQuietBrightness = 0.5f;
// A span has kMinEdges to kMaxSpanEdges edges: its end is one of the
// kEndWindow edges from the kMinEdges-th after its start.
constexpr int kMaxSpanEdges = kSymbolEdges + 8;
constexpr int kEndWindow = kMaxSpanEdges - kMinEdges + 1;
static_assert(kEndWindow < kExtentEndReach, "a window of ends starting at the last edge lies within the keys");
constexpr float kNoEnd = 1e30f;
// More than rounding can move an end key, in samples.
constexpr float kEndKeyMargin = 0.5f;

// Minimum and maximum of the profile over [from, to] (clamped).
void rangeOf(const LineProfile& profile, float from, float to, float& low, float& high) {
  std::int32_t first = 0;
  std::int32_t last = 0;
  wholeSamplesOf(profile.count, from, to, first, last);
  rangeOfSamples(profile.values.data(), first, last, low, high);
}

}  // namespace

bool quietZonesFlat(const LineProfile& profile, float start, float end, float module, float modulesOut) {
  float low = 0.0f;
  float high = 0.0f;
  rangeOf(profile, start, end, low, high);
  const float contrast = high - low;
  if (!(contrast > 0.0f)) return false;
  const float bright = low + kQuietBrightness * contrast;
  for (int side = 0; side < 2; ++side) {
    const float from = side == 0 ? start - modulesOut * module : end + module;
    const float to = side == 0 ? start - module : end + modulesOut * module;
    float quietLow = 0.0f;
    float quietHigh = 0.0f;
    rangeOf(profile, from, to, quietLow, quietHigh);
    if (quietLow > quietHigh) continue;  // cut off by the image's border
    if (quietHigh - quietLow > kFlatness * contrast || quietLow < bright) return false;
  }
  return true;
}

void findSymbolExtents(const LineProfile& profile, const EdgeList& list, SymbolExtents& found, int wanted) {
  found.count = 0;
  wanted = std::min(wanted, kMaxExtentsPerLine);
  if (wanted <= 0) return;
  const float profileEnd = static_cast<float>(profile.count - 1);
  const ProfileEdge* e = list.edges.data();
  const std::int32_t n = list.count;
  // Every span below is read from the ranges between neighbouring edges,
  // each range many times: measured once, when a span first reaches it. The
  // spans start in order, so the ranges measured are always those up to
  // the last one measured from the latest start on.
  if (found.gapRange.size() < static_cast<std::size_t>(n)) found.gapRange.resize(static_cast<std::size_t>(n));
  std::int32_t measuredUpTo = 0;
  // A span ending at rising edge j keeps kMinQuietModules of its modules
  // free after it only if it starts at or after endKey[j] (the room after
  // j, a module being 1/kSymbolModules of the span, bounds its length). A
  // start all of whose ends in reach have keys beyond it (by more than
  // rounding can move them) starts no span, and its edges need not be
  // walked. The least key of each window of ends comes from the least keys
  // of runs of kEndWindow edges, up to and from each edge: a window spans
  // the end of one run and the start of the next.
  const auto padded = static_cast<std::size_t>(n) + kExtentEndReach;
  if (found.endKey.size() < padded) {
    found.endKey.resize(padded);
    found.endKeyFromRunStart.resize(padded);
    found.endKeyToRunEnd.resize(padded);
  }
  float* key = found.endKey.data();
  float* fromRunStart = found.endKeyFromRunStart.data();
  float* toRunEnd = found.endKeyToRunEnd.data();
  for (std::int32_t j = 0; j < n; ++j) {
    const float after = j + 1 < n ? e[j + 1].position - e[j].position : profileEnd - e[j].position;
    key[j] = e[j].falling ? kNoEnd : e[j].position - (kSymbolModules / kMinQuietModules) * after;
  }
  std::fill(key + n, key + padded, kNoEnd);
  const auto keys = static_cast<std::int32_t>(padded);
  for (std::int32_t runStart = 0; runStart < keys; runStart += kEndWindow) {
    const std::int32_t runEnd = std::min(keys, runStart + kEndWindow);
    float least = kNoEnd;
    for (std::int32_t k = runStart; k < runEnd; ++k) fromRunStart[k] = least = std::min(least, key[k]);
    least = kNoEnd;
    for (std::int32_t k = runEnd - 1; k >= runStart; --k) toRunEnd[k] = least = std::min(least, key[k]);
  }
  // The spaces within a span, as width and brightest luminance: blur turns
  // runs of narrow bars and spaces into flat grey, which is no space.
  std::array<float, kSymbolEdges> gapWidth{};
  std::array<float, kSymbolEdges> gapPeak{};
  for (std::int32_t i = 0; i < n; ++i) {
    if (!e[i].falling) continue;
    const float start = e[i].position;
    const float before = i > 0 ? start - e[i - 1].position : start;
    int gaps = 0;
    float spanLow = 1e30f;
    float spanHigh = -1e30f;
    // The quiet zone before bounds the module, and so the span.
    const float longest = kSymbolModules * before / kMinQuietModules;
    if (longest < kSymbolModules * kMinModule) continue;
    const std::int32_t firstEnd = i + kMinEdges - 1;
    if (firstEnd >= n) break;
    // The walk below stops at the first edge out of reach: before the
    // least number of edges, no span.
    if (e[firstEnd].position - start > longest) continue;
    if (std::min(toRunEnd[firstEnd], fromRunStart[firstEnd + kEndWindow - 1]) > start + kEndKeyMargin) continue;
    // Nor can it end beyond the walk's reach, or so soon that its module is
    // too narrow: the ends from `nearest` to `furthest` are all it has, and
    // one of them must keep a quiet zone after it. (Their least key, from
    // the runs' keys: exact where they straddle two runs, and within one, a
    // bound below it.)
    const auto withinReach = [&](const ProfileEdge& edge) { return edge.position - start <= longest; };
    const auto tooNarrow = [&](const ProfileEdge& edge) {
      return (edge.position - start) / kSymbolModules < kMinModule;
    };
    const std::int32_t lastReached = std::min(n - 1, i + kMaxSpanEdges - 1);
    const auto furthest =
        static_cast<std::int32_t>(std::partition_point(e + firstEnd, e + lastReached + 1, withinReach) - e) - 1;
    const auto nearest = static_cast<std::int32_t>(std::partition_point(e + firstEnd, e + furthest + 1, tooNarrow) - e);
    if (nearest > furthest) continue;
    const bool oneRun = nearest / kEndWindow == furthest / kEndWindow;
    const float leastKey = oneRun ? std::max(toRunEnd[nearest], fromRunStart[furthest])
                                  : std::min(toRunEnd[nearest], fromRunStart[furthest]);
    if (leastKey > start + kEndKeyMargin) continue;
    for (std::int32_t j = i + 1; j < n && j - i < kMaxSpanEdges && e[j].position - start <= longest; ++j) {
      auto& range = found.gapRange[static_cast<std::size_t>(j)];
      if (j > measuredUpTo) {
        rangeOf(profile, e[j - 1].position, e[j].position, range[0], range[1]);
        measuredUpTo = j;
      }
      const float low = range[0];
      const float high = range[1];
      if (e[j].falling) {
        if (gaps < static_cast<int>(gapWidth.size())) {
          gapWidth[gaps] = e[j].position - e[j - 1].position;
          gapPeak[gaps] = high;
          ++gaps;
        }
        spanHigh = std::max(spanHigh, high);
        continue;
      }
      spanLow = std::min(spanLow, low);
      const int edges = j - i + 1;
      if (edges < kMinEdges) continue;
      const float end = e[j].position;
      const float module = (end - start) / kSymbolModules;
      if (module < kMinModule) continue;
      // Too little space after the span for a quiet zone of the least width
      // (on a line full of edges, most ends): no need to measure its spaces.
      const float after = j + 1 < n ? e[j + 1].position - end : profileEnd - end;
      if (before < kMinQuietModules * module || after < kMinQuietModules * module) continue;
      const float bright = spanLow + kInnerSpaceBrightness * (spanHigh - spanLow);
      float widestInner = 0.0f;
      for (int g = 0; g < gaps; ++g) {
        if (gapPeak[g] >= bright) widestInner = std::max(widestInner, gapWidth[g]);
      }
      if (widestInner > kMaxInnerSpaceModules * module) continue;
      const float needed = std::max(kMinQuietModules * module, kQuietOverInner * widestInner);
      if (before < needed || after < needed) continue;
      if (!quietZonesFlat(profile, start, end, module, kFlatModules)) continue;
      found.extents[found.count++] =
          SymbolExtent{start, end, std::min(kQuietCap, before / module), std::min(kQuietCap, after / module)};
      if (found.count == wanted) return;
    }
  }
}

}  // namespace tarnwick::thorough
