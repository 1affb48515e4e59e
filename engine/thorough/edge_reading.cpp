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

namespace {

// Where an outer guard lies on a label turned away from the camera (round a
// can), its thin bars and the space between them blur into one bar about 3
// modules wide while the digits beside it, whose elements are up to 4
// modules wide, still show their edges. Such a guard is taken as one bar
// within this many modules of 3 wide.
constexpr float kMergedGuardTolerance = 0.7f;

enum class GuardSeen { Both, StartMerged, EndMerged };

// Whether a bar `width` wide is a guard merged into one bar beside a digit
// of modules `digitModule` wide: asked first, since most bars are not.
bool mergedGuardFits(float width, float digitModule) {
  return std::fabs(width - 3.0f * digitModule) <= kMergedGuardTolerance * digitModule;
}

// Reads the symbol whose 60 edges `at(0)` .. `at(59)` give (with both outer
// guards seen, or one of them merged into one bar, its inner edges put at
// its thirds) into found's next slot; false when it is none.
template <typename EdgeAt>
bool readWindow(const EdgeAt& at, float spaceBefore, float spaceAfter, GuardSeen seen, EdgeSymbols& found) {
  const float start = at(0);
  const float end = at(kSymbolEdges - 1);
  const float module = (end - start) / kSymbolModules;
  if (module < 0.5f) return false;
  if (spaceBefore < kMinQuietModules * module) return false;
  // Module widths of the two halves, each 42 modules between the guards, so
  // that perspective, which shrinks one half against the other, is allowed,
  // and a can turned from the camera, which shrinks the far half more.
  const float leftModule = (at(27) - at(3)) / 42.0f;
  const float rightModule = (at(56) - at(32)) / 42.0f;
  if (leftModule <= 0.0f || rightModule <= 0.0f) return false;
  const float ratio = leftModule / rightModule;
  if (ratio < 0.4f || ratio > 2.5f) return false;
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
  // A merged guard's width was measured before (mergedGuardFits).
  if (seen != GuardSeen::StartMerged) {
    guard(0, firstModule);
    guard(1, firstModule);
  }
  for (int j = 27; j <= 30; ++j) guard(j, middleModule);
  if (seen != GuardSeen::EndMerged) {
    guard(56, lastModule);
    guard(57, lastModule);
  }
  if (guardError > kGuardTolerance) return false;
  // Ink spread (or blur with a threshold off the middle) widens every bar
  // by the same amount; the guard bars seen, one module each, show how much.
  float guardBars = (at(29) - at(28)) / centreModule + (at(31) - at(30)) / centreModule;
  int barsSeen = 2;
  if (seen != GuardSeen::StartMerged) {
    guardBars += (at(1) - at(0)) / leftModule + (at(3) - at(2)) / leftModule;
    barsSeen += 2;
  }
  if (seen != GuardSeen::EndMerged) {
    guardBars += (at(57) - at(56)) / rightModule + (at(59) - at(58)) / rightModule;
    barsSeen += 2;
  }
  const float spread = std::clamp(guardBars / static_cast<float>(barsSeen) - 1.0f, -0.6f, 0.6f);
  EdgeSymbol& symbol = found.symbols[found.count];
  for (int position = 0; position < 12; ++position) {
    const bool left = position < 6;
    const int j = left ? 3 + 4 * position : 32 + 4 * (position - 6);
    const float width = at(j + 4) - at(j);
    if (width <= 0.0f) return false;
    const float scale = 7.0f / width;
    const float t1 = (at(j + 2) - at(j)) * scale;
    const float t2 = (at(j + 3) - at(j + 1)) * scale;
    const float bars = left ? (at(j + 2) - at(j + 1) + at(j + 4) - at(j + 3)) * scale
                            : (at(j + 1) - at(j) + at(j + 3) - at(j + 2)) * scale;
    scoreDigit(t1, t2, bars - 2.0f * spread, left, symbol.costs.cost[position]);
  }
  for (int j = 0; j < kSymbolEdges; ++j) symbol.edges[j] = at(j);
  symbol.start = start;
  symbol.end = end;
  symbol.quietBefore = std::min(kQuietCap, spaceBefore / leftModule);
  symbol.quietAfter = std::min(kQuietCap, spaceAfter / rightModule);
  symbol.guardError = guardError;
  symbol.outerGuardMerged = seen != GuardSeen::Both;
  ++found.count;
  return true;
}

}  // namespace

void readEdgeSymbols(const EdgeList& list, float profileEnd, EdgeSymbols& found) {
  const ProfileEdge* e = list.edges.data();
  const std::int32_t n = list.count;
  // An outer guard merged into one bar takes two edges fewer.
  constexpr int kMergedEdges = kLeastSymbolEdges;
  for (std::int32_t k = 0; k + kMergedEdges <= n; ++k) {
    if (found.count == kMaxEdgeSymbolsPerLine) return;
    if (!e[k].falling) continue;
    const float spaceBefore = k > 0 ? e[k].position - e[k - 1].position : e[k].position;
    // Most edges follow no bright space as wide as a quiet zone even of the
    // shortest window starting at them: none of the three is a symbol.
    if (spaceBefore < kMinQuietModules * (e[k + kMergedEdges - 1].position - e[k].position) / kSymbolModules) continue;
    auto spaceAfterEdge = [&](std::int32_t last) {
      return last + 1 < n ? e[last + 1].position - e[last].position : profileEnd - e[last].position;
    };
    if (k + kSymbolEdges <= n) {
      auto seen = [&](int j) { return e[k + j].position; };
      if (readWindow(seen, spaceBefore, spaceAfterEdge(k + kSymbolEdges - 1), GuardSeen::Both, found)) continue;
    }
    const float spaceAfter = spaceAfterEdge(k + kMergedEdges - 1);
    // The first bar as the whole start guard: its inner edges at its thirds.
    auto startMerged = [&](int j) {
      if (j >= 3) return e[k + j - 2].position;
      return e[k].position + static_cast<float>(j) * (e[k + 1].position - e[k].position) / 3.0f;
    };
    // (The first digit runs from the guard's end to the end of its second bar.)
    if (mergedGuardFits(e[k + 1].position - e[k].position, (e[k + 5].position - e[k + 1].position) / 7.0f) &&
        readWindow(startMerged, spaceBefore, spaceAfter, GuardSeen::StartMerged, found)) {
      continue;
    }
    // The last bar as the whole end guard.
    const std::int32_t lastBar = k + kMergedEdges - 2;
    auto endMerged = [&](int j) {
      if (j <= 56) return e[k + j].position;
      if (j == 59) return e[lastBar + 1].position;
      return e[lastBar].position + static_cast<float>(j - 56) * (e[lastBar + 1].position - e[lastBar].position) / 3.0f;
    };
    if (mergedGuardFits(e[lastBar + 1].position - e[lastBar].position,
                        (e[lastBar].position - e[lastBar - 4].position) / 7.0f)) {
      readWindow(endMerged, spaceBefore, spaceAfter, GuardSeen::EndMerged, found);
    }
  }
}

}  // namespace tarnwick::thorough
