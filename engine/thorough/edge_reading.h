// edge_reading.h - symbols read from the edges of a line.
//
// Input: a line's edges, in the direction of reading. Output: every place
// where 60 edges in a row, starting with a falling edge after a bright
// space, have the start, centre and end guards of a symbol, with the cost of
// every code at every digit position; or 58, where one outer guard shows as
// one bar three modules wide (its thin bars blurred together where a label
// turns away round a can). A digit's costs come from its
// edge-to-similar-edge distances t1 and t2 (leading edge to leading edge,
// trailing edge to trailing edge) over its own width of 7 modules, which ink
// spread and blur leave alone; its bar width, which they do not, only tells
// 1 from 7 and 2 from 8, which share t1 and t2.
#pragma once

#include <cstdint>

#include "digit_costs.h"
#include "profile_edges.h"

namespace tarnwick::thorough {

struct EdgeSymbol {
  DigitCosts costs;
  std::array<float, kSymbolEdges> edges{};  // positions, in samples of the direction read
  float start = 0.0f;   // the first bar's falling edge, in samples of the direction read
  float end = 0.0f;     // the last bar's rising edge
  float quietBefore = 0.0f;  // bright space before the symbol, in modules (capped)
  float quietAfter = 0.0f;
  float guardError = 0.0f;   // the largest guard distance error, in modules
  // One outer guard seen as one bar (its thin bars blurred together on a
  // label turned from the camera): its inner edges are put, not found.
  bool outerGuardMerged = false;
};

inline constexpr int kMaxEdgeSymbolsPerLine = 8;
// The fewest edges a symbol read here shows: one outer guard as one bar.
inline constexpr int kLeastSymbolEdges = kSymbolEdges - 2;

struct EdgeSymbols {
  std::array<EdgeSymbol, kMaxEdgeSymbolsPerLine> symbols;
  int count = 0;
};

// Appends the symbols found along `edges` (read in their order) to `found`.
// `profileEnd` is the position of the profile's last sample.
void readEdgeSymbols(const EdgeList& edges, float profileEnd, EdgeSymbols& found);

// The costs of a digit of measured distances, in modules of a 7-module digit.
void scoreDigit(float t1, float t2, float bars, bool leftHalf, std::array<float, kLeftCodes>& cost);

}  // namespace tarnwick::thorough
