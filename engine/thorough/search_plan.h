// search_plan.h - which lines the thorough engine reads, in which order.
//
// First a handful of rows and columns through the middle of the image, read
// straight from its pixels: most photos hold an upright or quarter-turned
// symbol near the middle, and those lines read it before anything
// image-wide is built. Then rows and columns at finer spacings and a fan of
// angles, each family from the middle outwards, from a grey plane.
#pragma once

#include <cstdint>
#include <vector>

#include "line_profile.h"

namespace tarnwick::thorough {

struct PlannedLine {
  ScanSegment through;  // two points of the (infinite) line
  float step = 1.0f;    // pixels between samples
  std::int8_t across = 1;  // parallel lines averaged
  float smoothing = 0.0f;  // of the edge finder, in samples
  // The plan's first line through the same pixels (differing, if at all, in
  // its smoothing), or -1: that line's profile is this one's, so the two are
  // one line to the evidence and its spans need no second fit.
  std::int32_t sameAs = -1;
};

// The first lines: rows and columns through the middle.
void planFirstLines(std::int32_t width, std::int32_t height, std::vector<PlannedLine>& plan);

// How many lines a sweep has.
enum class SweepDensity {
  Full,    // every family
  Sparse,  // rows, columns and the 15-degree fan only: the finer levels of a large image
  Minimal,  // rows and columns only, one pixel wide: a large image at its full size
};

// The sweep after them: rows and columns, the fan of angles, then finer
// rows and columns, more angles and smoothed lines (for a width x height
// plane).
void planSweep(std::int32_t width, std::int32_t height, SweepDensity density, std::vector<PlannedLine>& plan);

}  // namespace tarnwick::thorough
