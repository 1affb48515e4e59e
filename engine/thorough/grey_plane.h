// grey_plane.h - the luminance of the whole image at one scale, one byte a
// pixel, built once the first cheap lines have failed: every later line then
// reads one byte per sample instead of converting colour, and a large photo
// is searched at a fraction of its size first, so that it costs little more
// than a small one.
#pragma once

#include <cstdint>
#include <vector>

#include "luma_source.h"

namespace tarnwick::thorough {

struct GreyPlane {
  std::vector<std::uint8_t> pixels;  // width * height, row after row
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t scale = 1;  // image pixels along each side of one plane pixel
};

// Fills `plane` with the luminance of `source` averaged over blocks of
// scale x scale pixels (1 or 2), rounded; a partial block at the right or
// bottom edge averages the pixels it has.
// Fills `plane` with the luminance of `source` averaged over blocks of
// scale x scale pixels (1 or 2), rounded; a partial block at the right or
// bottom edge averages the pixels it has. `row` is scratch of at least 2 * source.width values.
void buildGreyPlane(const LumaSource& source, std::int32_t scale, std::vector<float>& row, GreyPlane& plane);

// Fills `half` with `plane` at half its size, each pixel the rounded mean of
// a 2 x 2 block.
void halveGreyPlane(const GreyPlane& plane, GreyPlane& half);

}  // namespace tarnwick::thorough
