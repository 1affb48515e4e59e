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
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "processor_features.h"

namespace tarnwick::thorough {

struct LinearLightTable {
  std::array<float, 257> value{};
  // Each step's value and its rise to the next, side by side, for the
  // eight-lane form: one load a lane.
  std::array<float, 2 * 256> valueAndRise{};
  LinearLightTable() {
    for (int i = 0; i <= 256; ++i) {
      const double v = std::min(i, 255) / 255.0;
      // The sRGB transfer function, inverted.
      const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      value[static_cast<std::size_t>(i)] = static_cast<float>(255.0 * linear);
    }
    for (std::size_t i = 0; i < 256; ++i) {
      valueAndRise[2 * i] = value[i];
      valueAndRise[2 * i + 1] = value[i + 1] - value[i];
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

#if defined(TARNWICK_AVX2_FORMS)
// linearLight of in[0 .. 7] (backwards: of in[0], in[-1] .. in[-7]) into
// out[0 .. 7], each lane as linearLight computes it: its step's value and
// rise loaded as one pair, the rise the same difference of the same two
// values.
__attribute__((target("avx2"), always_inline)) inline void linearLightEight(const float* in, bool backwards,
                                                                           float* out) {
  __m256 encoded = backwards ? _mm256_loadu_ps(in - 7) : _mm256_loadu_ps(in);
  if (backwards) encoded = _mm256_permutevar8x32_ps(encoded, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(encoded, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256i step = _mm256_cvttps_epi32(clamped);
  const __m256 fraction = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(step));
  alignas(32) std::int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), step);
  const auto pairs = [](std::int32_t a, std::int32_t b) {
    double first;
    double second;
    std::memcpy(&first, kLinearLight.valueAndRise.data() + 2 * static_cast<std::size_t>(a), sizeof first);
    std::memcpy(&second, kLinearLight.valueAndRise.data() + 2 * static_cast<std::size_t>(b), sizeof second);
    return std::array<double, 2>{first, second};
  };
  const std::array<double, 2> p01 = pairs(at[0], at[1]);
  const std::array<double, 2> p23 = pairs(at[2], at[3]);
  const std::array<double, 2> p45 = pairs(at[4], at[5]);
  const std::array<double, 2> p67 = pairs(at[6], at[7]);
  // Lanes 0, 1, 4, 5 and 2, 3, 6, 7, each as value and rise, then apart.
  const __m256 even = _mm256_castpd_ps(_mm256_setr_pd(p01[0], p01[1], p45[0], p45[1]));
  const __m256 odd = _mm256_castpd_ps(_mm256_setr_pd(p23[0], p23[1], p67[0], p67[1]));
  const __m256 value = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 rise = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1));
  _mm256_storeu_ps(out, _mm256_add_ps(value, _mm256_mul_ps(fraction, rise)));
}

// linearLightEight of the whole blocks of eight of in[0 .. count - 1]
// (backwards: of in[0], in[-1] ...), in one loop; returns the values made.
__attribute__((target("avx2"))) inline std::int32_t linearLightBlocksEight(const float* in, std::int32_t count,
                                                                          bool backwards, float* out) {
  std::int32_t k = 0;
  for (; k + 8 <= count; k += 8) linearLightEight(backwards ? in - k : in + k, backwards, out + k);
  return k;
}
#endif

// out[k] = linearLight(in[k]) (backwards: of in[-k]) for k < count, eight
// at a time where the processor allows.
inline void linearLightRun(const float* in, std::int32_t count, bool backwards, float* out) {
  std::int32_t k = 0;
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) k = linearLightBlocksEight(in, count, backwards, out);
#endif
  for (; k < count; ++k) out[k] = linearLight(backwards ? in[-k] : in[k]);
}

}  // namespace tarnwick::thorough
