// The grey plane of an image.
#include "grey_plane.h"

namespace tarnwick::thorough {

void buildGreyPlane(const LumaSource& source, GreyPlane& plane) {
  plane.width = source.width;
  plane.height = source.height;
  plane.pixels.resize(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
  std::uint8_t* out = plane.pixels.data();
  for (std::int32_t y = 0; y < source.height; ++y) {
    for (std::int32_t x = 0; x < source.width; ++x) {
      *out++ = static_cast<std::uint8_t>(lumaAt(source, x, y) + 0.5f);
    }
  }
}

}  // namespace tarnwick::thorough
