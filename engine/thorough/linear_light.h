// linear_light.h - luminance back in linear light.
//
// Images are stored gamma-encoded (sRGB), but lenses blur light, which adds
// linearly: a blurred edge is symmetric only in linear light. Fitted in the
// encoded values, a blurred dark bar looks narrower than it is and a space
// wider, by up to half a module in a soft photo, which makes 2 and 8 (and 1
// and 7) trade places. The templates are therefore fitted to linear light.
#pragma once

#include <array>
#include <cmath>

namespace tarnwick::thorough {

struct LinearLightTable {
  std::array<float, 257> value{};
  LinearLightTable() {
    for (int i = 0; i <= 256; ++i) {
      const double v = std::min(i, 255) / 255.0;
      // The sRGB transfer function, inverted.
      const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      value[static_cast<std::size_t>(i)] = static_cast<float>(255.0 * linear);
    }
  }
};
inline const LinearLightTable kLinearLight;

// The linear-light value of an encoded luminance in 0..255, interpolated.
inline float linearLight(float encoded) {
  const float clamped = encoded < 0.0f ? 0.0f : (encoded > 255.0f ? 255.0f : encoded);
  const int i = static_cast<int>(clamped);
  const float f = clamped - static_cast<float>(i);
  return kLinearLight.value[static_cast<std::size_t>(i)] +
         f * (kLinearLight.value[static_cast<std::size_t>(i) + 1] - kLinearLight.value[static_cast<std::size_t>(i)]);
}

}  // namespace tarnwick::thorough
