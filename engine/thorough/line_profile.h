// line_profile.h - the luminance profile along a scan line.
//
// Input: a segment through the image, a step along it and a number of
// parallel lines across it. Output: one value per step, the mean of the
// bilinearly interpolated luminance of the parallel lines at that step, so
// that a print defect or noise on one row of pixels counts for less.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grey_plane.h"
#include "luma_source.h"

namespace tarnwick::thorough {

// A segment between two points in pixel coordinates ((0, 0) is the top-left
// corner of the top-left pixel).
struct ScanSegment {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
};

struct LineProfile {
  std::vector<float> values;  // sized once per decode; `count` in use
  std::int32_t count = 0;
  // Sample i lies at (originX + i * stepX, originY + i * stepY).
  float originX = 0.0f;
  float originY = 0.0f;
  float stepX = 0.0f;
  float stepY = 0.0f;
};

// The part of the infinite line through `segment` whose samples can be
// interpolated inside a width x height image, with `margin` pixels to spare
// across it; false when no part is.
bool clipToImage(ScanSegment& segment, std::int32_t width, std::int32_t height, float margin);

// Samples `segment` (already clipped) every `step` pixels, averaging
// `across` parallel lines one pixel apart. The profile's buffer must hold
// the segment's samples (see profileCapacity).
void sampleProfile(const GreyPlane& plane, const ScanSegment& segment, float step, int across,
                   LineProfile& profile);
void sampleProfile(const LumaSource& source, const ScanSegment& segment, float step, int across,
                   LineProfile& profile);

// The rows first .. last of a plane `height` rows high that sampleProfile
// reads along `segment` (already clipped) with `across` lines.
void planeRowsRead(const ScanSegment& segment, int across, std::int32_t height, std::int32_t& first,
                   std::int32_t& last);

// Samples a segment of an image of this size can have at the step of 1/2.
std::size_t profileCapacity(std::int32_t width, std::int32_t height);

// The samples sampleProfile takes along `segment` (already clipped) every
// `step` pixels, where the profile's buffer holds them all.
std::int32_t samplesAlong(const ScanSegment& segment, float step);

// The whole samples of [from, to] of a profile of `count` samples: the first
// and the last (first > last when none). Rounded by conversion, which costs
// far less than std::ceil and std::floor where they are not single
// instructions; a NaN bound clamps to the profile's end, as std::max and
// std::min leave it.
inline void wholeSamplesOf(std::int32_t count, float from, float to, std::int32_t& first, std::int32_t& last) {
  from = from > 0.0f ? from : 0.0f;
  to = to < static_cast<float>(count - 1) ? to : static_cast<float>(count - 1);
  first = static_cast<std::int32_t>(from);
  if (static_cast<float>(first) < from) ++first;
  last = static_cast<std::int32_t>(to);
  if (static_cast<float>(last) > to) --last;
}

// The least and greatest of values[first .. last] into low and high (1e30
// and -1e30 when first > last). The values are finite, so their order does
// not matter: four at a time where the processor allows.
inline void rangeOfSamples(const float* values, std::int32_t first, std::int32_t last, float& low, float& high) {
  std::int32_t i = first;
  float least = 1e30f;
  float greatest = -1e30f;
#if defined(__SSE2__)
  if (last - first + 1 >= 8) {
    __m128 four = _mm_loadu_ps(values + i);
    __m128 leastFour = four;
    __m128 greatestFour = four;
    for (i += 4; i + 4 <= last + 1; i += 4) {
      four = _mm_loadu_ps(values + i);
      leastFour = _mm_min_ps(leastFour, four);
      greatestFour = _mm_max_ps(greatestFour, four);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, leastFour);
    least = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    _mm_store_ps(lanes, greatestFour);
    greatest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  }
#endif
  for (; i <= last; ++i) {
    least = std::min(least, values[i]);
    greatest = std::max(greatest, values[i]);
  }
  low = least;
  high = greatest;
}

}  // namespace tarnwick::thorough
