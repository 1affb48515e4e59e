// Spans of a line that may hold a blurred symbol.
#include "symbol_extents.h"

#include <algorithm>

#include "symbol_codes.h"

namespace tarnwick::thorough {
namespace {

// A symbol's widest inner space is 4 modules; its quiet zones are 7 to 11.
// Blur and crop are allowed for: the bright space on either side must reach
// kMinQuietModules and exceed the widest inner space by a quarter.
constexpr float kMinQuietModules = 4.0f;
constexpr float kMaxInnerSpaceModules = 5.5f;
constexpr float kQuietOverInner = 1.25f;
// Blur merges narrow elements, but at least half of the edges remain.
constexpr int kMinEdges = 30;
constexpr float kMinModule = 0.9f;  // samples
constexpr float kQuietCap = 20.0f;

}  // namespace

void findSymbolExtents(const EdgeList& list, float profileEnd, SymbolExtents& found) {
  found.count = 0;
  const ProfileEdge* e = list.edges.data();
  const std::int32_t n = list.count;
  for (std::int32_t i = 0; i < n; ++i) {
    if (!e[i].falling) continue;
    const float start = e[i].position;
    const float before = i > 0 ? start - e[i - 1].position : start;
    float widestInner = 0.0f;
    for (std::int32_t j = i + 1; j < n && j - i < kSymbolEdges + 8; ++j) {
      if (e[j].falling) {
        widestInner = std::max(widestInner, e[j].position - e[j - 1].position);
        continue;
      }
      const int edges = j - i + 1;
      if (edges < kMinEdges) continue;
      const float end = e[j].position;
      const float module = (end - start) / kSymbolModules;
      if (module < kMinModule) continue;
      if (widestInner > kMaxInnerSpaceModules * module) continue;
      const float after = j + 1 < n ? e[j + 1].position - end : profileEnd - end;
      const float needed = std::max(kMinQuietModules * module, kQuietOverInner * widestInner);
      if (before < needed || after < needed) continue;
      if (found.count == kMaxExtentsPerLine) return;
      found.extents[found.count++] =
          SymbolExtent{start, end, std::min(kQuietCap, before / module), std::min(kQuietCap, after / module)};
    }
  }
}

}  // namespace tarnwick::thorough
