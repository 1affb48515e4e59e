// grey_plane.h - the luminance of the whole image, one byte a pixel, built
// once the first cheap lines have failed, so that every later line reads one
// byte per pixel instead of converting colour at every sample.
#pragma once

#include <cstdint>
#include <vector>

#include "luma_source.h"

namespace tarnwick::thorough {

struct GreyPlane {
  std::vector<std::uint8_t> pixels;  // width * height, row after row
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Fills `plane` with the rounded luminance of every pixel of `source`.
void buildGreyPlane(const LumaSource& source, GreyPlane& plane);

}  // namespace tarnwick::thorough
