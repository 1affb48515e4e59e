// Reading symbols from the edges of a line.
#include "edge_reading.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::thorough {
namespace {

// Guard distances (bar + space between similar edges) are 2 modules; a
// candidate whose guards are further off than this is no symbol.
constexpr float kGuardTolerance = 0.7f;
// The bright space before a symbol, in modules, below which no start is tried.
constexpr float kMinQuietModules = 2.0f;
constexpr float kQuietCap = 20.0f;
// The bar width only separates the two pairs that share t1 and t2; it is
// weighted low since ink spread moves it by up to a module.
constexpr float kBarWeight = 0.25f;

float squared(float v) { return v * v; }

// The codes' distances and bar widths as floats, each in an array of its
// own, so that a digit's costs are worked out several codes at a time.
struct CodeMeasures {
  std::array<float, kLeftCodes> t1{};
  std::array<float, kLeftCodes> t2{};
  std::array<float, kLeftCodes> bars{};
};

template <std::size_t kCodes>
constexpr CodeMeasures measuresOf(const std::array<DigitCode, kCodes>& codes) {
  CodeMeasures measures;
  for (std::size_t c = 0; c < kCodes; ++c) {
    measures.t1[c] = codes[c].t1;
    measures.t2[c] = codes[c].t2;
    measures.bars[c] = codes[c].bars;
  }
  return measures;
}

constexpr CodeMeasures kLeftMeasures = measuresOf(kLeftDigitCodes);
constexpr CodeMeasures kRightMeasures = measuresOf(kRightDigitCodes);

template <int kCodes>
void costCodes(float t1, float t2, float bars, const CodeMeasures& code, std::array<float, kLeftCodes>& cost) {
  for (int c = 0; c < kCodes; ++c) {
    cost[c] = squared(t1 - code.t1[c]) + squared(t2 - code.t2[c]) + kBarWeight * squared(bars - code.bars[c]);
  }
}

}  // namespace

void scoreDigit(float t1, float t2, float bars, bool leftHalf, std::array<float, kLeftCodes>& cost) {
  if (leftHalf) {
    costCodes<kLeftCodes>(t1, t2, bars, kLeftMeasures, cost);
  } else {
    costCodes<kRightCodes>(t1, t2, bars, kRightMeasures, cost);
    for (int c = kRightCodes; c < kLeftCodes; ++c) cost[c] = 1e30f;
  }
}

void readEdgeSymbols(const EdgeList& list, float profileEnd, EdgeSymbols& found) {
  const ProfileEdge* e = list.edges.data();
  const std::int32_t n = list.count;
  for (std::int32_t k = 0; k + kSymbolEdges <= n; ++k) {
    if (found.count == kMaxEdgeSymbolsPerLine) return;
    if (!e[k].falling) continue;
    const float start = e[k].position;
    const float end = e[k + kSymbolEdges - 1].position;
    const float module = (end - start) / kSymbolModules;
    if (module < 0.5f) continue;
    const float spaceBefore = k > 0 ? start - e[k - 1].position : start;
    if (spaceBefore < kMinQuietModules * module) continue;
    auto at = [&](int j) { return e[k + j].position; };
    // Module widths of the two halves, each 42 modules between the guards, so
    // that perspective, which shrinks one half against the other, is allowed,
    // and a can turned from the camera, which shrinks the far half more.
    const float leftModule = (at(27) - at(3)) / 42.0f;
    const float rightModule = (at(56) - at(32)) / 42.0f;
    if (leftModule <= 0.0f || rightModule <= 0.0f) continue;
    const float ratio = leftModule / rightModule;
    if (ratio < 0.4f || ratio > 2.5f) continue;
    const float centreModule = 0.5f * (leftModule + rightModule);
    float guardError = 0.0f;
    auto guard = [&](int j, float m) {
      guardError = std::max(guardError, std::fabs((at(j + 2) - at(j)) / m - 2.0f));
    };
    // Each guard against the modules of the digits beside it, so that a
    // symbol whose modules shrink along it (wrapped round a can) still fits.
    const float firstModule = (at(7) - at(3)) / 7.0f;
    const float lastModule = (at(56) - at(52)) / 7.0f;
    const float middleModule = (at(27) - at(23) + at(36) - at(32)) / 14.0f;  // the sixth and seventh digits
    guard(0, firstModule);
    guard(1, firstModule);
    for (int j = 27; j <= 30; ++j) guard(j, middleModule);
    guard(56, lastModule);
    guard(57, lastModule);
    if (guardError > kGuardTolerance) continue;
    // Ink spread (or blur with a threshold off the middle) widens every bar
    // by the same amount; the guard bars, one module each, show how much.
    const float guardBars = (at(1) - at(0)) / leftModule + (at(3) - at(2)) / leftModule +
                            (at(29) - at(28)) / centreModule + (at(31) - at(30)) / centreModule +
                            (at(57) - at(56)) / rightModule + (at(59) - at(58)) / rightModule;
    const float spread = std::clamp(guardBars / 6.0f - 1.0f, -0.6f, 0.6f);
    EdgeSymbol& symbol = found.symbols[found.count];
    for (int position = 0; position < 12; ++position) {
      const bool left = position < 6;
      const int j = left ? 3 + 4 * position : 32 + 4 * (position - 6);
      const float width = at(j + 4) - at(j);
      if (width <= 0.0f) {
        guardError = 1e30f;
        break;
      }
      const float scale = 7.0f / width;
      const float t1 = (at(j + 2) - at(j)) * scale;
      const float t2 = (at(j + 3) - at(j + 1)) * scale;
      const float bars = left ? (at(j + 2) - at(j + 1) + at(j + 4) - at(j + 3)) * scale
                              : (at(j + 1) - at(j) + at(j + 3) - at(j + 2)) * scale;
      scoreDigit(t1, t2, bars - 2.0f * spread, left, symbol.costs.cost[position]);
    }
    if (guardError > kGuardTolerance) continue;
    const float spaceAfter = k + kSymbolEdges < n ? e[k + kSymbolEdges].position - end : profileEnd - end;
    for (int j = 0; j < kSymbolEdges; ++j) symbol.edges[j] = at(j);
    symbol.start = start;
    symbol.end = end;
    symbol.quietBefore = std::min(kQuietCap, spaceBefore / leftModule);
    symbol.quietAfter = std::min(kQuietCap, spaceAfter / rightModule);
    symbol.guardError = guardError;
    ++found.count;
  }
}

}  // namespace tarnwick::thorough
