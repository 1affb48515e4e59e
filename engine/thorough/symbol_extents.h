// symbol_extents.h - where a symbol may lie on a line whose edges are too
// blurred or too close to count.
//
// Input: a line's profile and edges. Output: spans from a falling edge to a
// later rising edge that could be a symbol's outer bars: bright space on both
// sides wider than any space within and at least a few modules (a module
// being 1/95 of the span), flat there next to the span (quiet zones hold no
// print; noise and texture are never that flat), and no more edges within
// than a symbol has. Blur merges narrow
// bars and spaces, so fewer edges than 60 are allowed; the template fit then
// reads the digits between the two ends.
#pragma once

#include <array>
#include <vector>

#include "line_profile.h"
#include "profile_edges.h"

namespace tarnwick::thorough {

struct SymbolExtent {
  float start = 0.0f;  // the first bar's falling edge, in samples
  float end = 0.0f;    // the last bar's rising edge
  float quietBefore = 0.0f;  // in modules
  float quietAfter = 0.0f;
};

inline constexpr int kMaxExtentsPerLine = 8;

struct SymbolExtents {
  std::array<SymbolExtent, kMaxExtentsPerLine> extents;
  int count = 0;
  // Scratch, grown to the most edges seen: the least and greatest luminance
  // between each edge and the one before it; and for the spans' ends, how
  // far a span may start before each and keep a quiet zone after it, with
  // the least of that over runs of edges, from the start and from the end
  // of each run (all of them kExtentEndReach longer than the edges).
  std::vector<std::array<float, 2>> gapRange;
  std::vector<float> endKey;
  std::vector<float> endKeyFromRunStart;
  std::vector<float> endKeyToRunEnd;
};

// How many edges more than a line's the spans' end keys above are sized for.
inline constexpr int kExtentEndReach = 40;

// Whether the quiet zones beside the span [start, end] of the profile (in
// its own order), from `modulesOut` modules out to one module from the
// outer bars (whose blur reaches into them), vary by at most a third of the
// span's own range of luminance and are as bright as its spaces.
bool quietZonesFlat(const LineProfile& profile, float start, float end, float module, float modulesOut);

// The spans of the line, in the order their first bars come, up to `wanted`
// of them (a caller asking only whether there is one stops at the first).
void findSymbolExtents(const LineProfile& profile, const EdgeList& edges, SymbolExtents& found,
                       int wanted = kMaxExtentsPerLine);

}  // namespace tarnwick::thorough
