// Spans of a line that may hold a blurred symbol.
#include "symbol_extents.h"

#include <algorithm>
#include <cmath>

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
constexpr float kFlatModules = 4.0f;
constexpr float kFlatness = 0.35f;
// A quiet zone is as bright as the span's spaces: its least luminance lies
// in the upper part of the span's range (less than all of it, for light that
// falls off across the symbol).
constexpr float kQuietBrightness = 0.5f;

// Minimum and maximum of the profile over [from, to] (clamped).
void rangeOf(const LineProfile& profile, float from, float to, float& low, float& high) {
  const auto first = static_cast<std::int32_t>(std::max(0.0f, std::ceil(from)));
  const auto last = static_cast<std::int32_t>(std::min(static_cast<float>(profile.count - 1), std::floor(to)));
  low = 1e30f;
  high = -1e30f;
  for (std::int32_t i = first; i <= last; ++i) {
    low = std::min(low, profile.values[static_cast<std::size_t>(i)]);
    high = std::max(high, profile.values[static_cast<std::size_t>(i)]);
  }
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

void findSymbolExtents(const LineProfile& profile, const EdgeList& list, SymbolExtents& found) {
  found.count = 0;
  const float profileEnd = static_cast<float>(profile.count - 1);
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
      if (!quietZonesFlat(profile, start, end, module, kFlatModules)) continue;
      if (found.count == kMaxExtentsPerLine) return;
      found.extents[found.count++] =
          SymbolExtent{start, end, std::min(kQuietCap, before / module), std::min(kQuietCap, after / module)};
    }
  }
}

}  // namespace tarnwick::thorough
