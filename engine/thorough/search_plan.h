// search_plan.h - which lines the thorough engine reads, in which order.
//
// First a handful of rows and columns through the middle of the image, read
// straight from its pixels: most photos hold an upright or quarter-turned
// symbol near the middle, and those lines read it before anything
// image-wide is built. Then rows and columns at finer spacings and a fan of
// angles, each family from the middle outwards, from a grey plane; the
// first fan's angles in turns, so that a symbol turned any way near the
// middle is met early.
#pragma once

#include <array>
#include <cstddef>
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
  // Where later lines of the plan pass through this one's pixels: the
  // samples its profile takes (samplesAlong, clipped as it is read), so
  // that its profile can be kept for them; otherwise 0.
  std::int32_t sharedSamples = 0;
};

// The first lines: rows and columns through the middle.
void planFirstLines(std::int32_t width, std::int32_t height, std::vector<PlannedLine>& plan);

// How many lines a sweep has.
enum class SweepDensity {
  Full,    // every family
  Sparse,  // rows, columns and the 15-degree fan only: the finer levels of a large image
  Minimal,  // rows and columns only, one pixel wide: a large image at its full size
};

// A plan planSweep made, kept for the next call with the same arguments.
struct KeptSweepPlan {
  std::int32_t width = -1;
  std::int32_t height = -1;
  SweepDensity density = SweepDensity::Full;
  std::vector<PlannedLine> lines;
};

// Room planSweep works in, kept from call to call so that it allocates only
// when a plan outgrows it; and its last few plans (a large image's levels
// take three), so that a decoder reading images of the same size plans
// each level once rather than once a decode.
struct PlanScratch {
  std::vector<PlannedLine> lines;
  std::vector<std::int32_t> movedTo;
  std::array<KeptSweepPlan, 4> kept;
  std::size_t nextKept = 0;  // the plan to replace next
};

// The sweep after them (for a width x height plane): rows and columns, then
// the fan of angles, taken in turns (a line of each angle, then the next
// line out of each, ...), then finer rows and columns, more angles and
// smoothed lines.
void planSweep(std::int32_t width, std::int32_t height, SweepDensity density, std::vector<PlannedLine>& plan,
               PlanScratch& scratch);

}  // namespace tarnwick::thorough
