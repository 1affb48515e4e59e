// normal_cdf.h - the standard normal distribution function, tabulated: the
// template fits evaluate it many thousands of times a symbol.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "processor_features.h"

namespace tarnwick::thorough {

inline constexpr float kCdfRange = 4.0f;
inline constexpr int kCdfSteps = 512;

struct CdfTable {
  // Each step's value and its rise to the next, side by side, so that an
  // interpolation loads one pair.
  std::array<float, 2 * (kCdfSteps + 1)> valueAndRise{};
  CdfTable() {
    std::array<float, kCdfSteps + 2> value{};
    for (int i = 0; i <= kCdfSteps + 1; ++i) {
      const double z = -kCdfRange + 2.0 * kCdfRange * i / kCdfSteps;
      value[i] = static_cast<float>(0.5 * std::erfc(-z * 0.7071067811865476));
    }
    for (int i = 0; i <= kCdfSteps; ++i) {
      valueAndRise[2 * i] = value[i];
      valueAndRise[2 * i + 1] = value[i + 1] - value[i];
    }
  }
};
inline const CdfTable kCdfTable;

inline constexpr float kCdfPerUnit = kCdfSteps / (2.0f * kCdfRange);

// The table at step position u, 0 <= u < kCdfSteps, interpolated.
inline float cdfBetweenSteps(float u) {
  const int i = static_cast<int>(u);
  const float f = u - static_cast<float>(i);
  return kCdfTable.valueAndRise[2 * i] + f * kCdfTable.valueAndRise[2 * i + 1];
}

// Phi(z), interpolated between the table's steps.
inline float gaussianCdf(float z) {
  if (z <= -kCdfRange) return 0.0f;
  if (z >= kCdfRange) return 1.0f;
  return cdfBetweenSteps((z + kCdfRange) * kCdfPerUnit);
}

// Phi at an argument already in table steps: w = (z + kCdfRange) * kCdfPerUnit,
// for loops that fold the scaling into their own arithmetic.
inline float gaussianCdfInSteps(float w) {
  if (w <= 0.0f) return 0.0f;
  if (w >= static_cast<float>(kCdfSteps)) return 1.0f;
  return cdfBetweenSteps(w);
}

// gaussianCdfInSteps of w, and in `density` the table's slope there per unit
// of z (0 outside the table): the Gaussian density, for the slopes of a
// model made of blurred steps.
inline float gaussianCdfAndDensityInSteps(float w, float& density) {
  if (w <= 0.0f) {
    density = 0.0f;
    return 0.0f;
  }
  if (w >= static_cast<float>(kCdfSteps)) {
    density = 0.0f;
    return 1.0f;
  }
  const int i = static_cast<int>(w);
  const float rise = kCdfTable.valueAndRise[2 * i + 1];
  density = rise * kCdfPerUnit;
  return kCdfTable.valueAndRise[2 * i] + (w - static_cast<float>(i)) * rise;
}

#if defined(__SSE2__)
// The value and rise of step i in the low two lanes.
inline __m128 cdfPairAt(std::int32_t i) {
  double pair;
  std::memcpy(&pair, kCdfTable.valueAndRise.data() + 2 * static_cast<std::size_t>(i), sizeof pair);
  return _mm_castpd_ps(_mm_set_sd(pair));
}

// gaussianCdfInSteps of four arguments, each computed as it computes one.
inline __m128 gaussianCdfInStepsFour(__m128 w) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 steps = _mm_set1_ps(static_cast<float>(kCdfSteps));
  const __m128 inside = _mm_min_ps(_mm_max_ps(w, zero), steps);
  const __m128i step = _mm_cvttps_epi32(inside);
  const __m128 fraction = _mm_sub_ps(inside, _mm_cvtepi32_ps(step));
  // Each lane's value and rise, one pair a load, straight into registers
  // (through memory, narrow stores and a wide load would wait on each other).
  alignas(16) std::int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), step);
  const __m128 pair0 = cdfPairAt(at[0]);
  const __m128 pair1 = cdfPairAt(at[1]);
  const __m128 pair2 = cdfPairAt(at[2]);
  const __m128 pair3 = cdfPairAt(at[3]);
  const __m128 low = _mm_unpacklo_ps(pair0, pair1);   // value 0, value 1, rise 0, rise 1
  const __m128 high = _mm_unpacklo_ps(pair2, pair3);  // value 2, value 3, rise 2, rise 3
  const __m128 value = _mm_add_ps(_mm_movelh_ps(low, high), _mm_mul_ps(fraction, _mm_movehl_ps(high, low)));
  // 0 at or below the table, 1 at or above it.
  const __m128 above = _mm_cmpge_ps(w, steps);
  const __m128 inTable = _mm_andnot_ps(_mm_cmple_ps(w, zero), value);
  return _mm_or_ps(_mm_and_ps(above, _mm_set1_ps(1.0f)), _mm_andnot_ps(above, inTable));
}
#endif

#if defined(TARNWICK_AVX2_FORMS)
// gaussianCdfAndDensityInSteps of eight arguments with AVX2, each computed
// as it computes one.
__attribute__((target("avx2"))) inline __m256 gaussianCdfAndDensityInStepsEight(__m256 w, __m256& density) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 steps = _mm256_set1_ps(static_cast<float>(kCdfSteps));
  const __m256 inside = _mm256_min_ps(_mm256_max_ps(w, zero), steps);
  const __m256i step = _mm256_cvttps_epi32(inside);
  const __m256 fraction = _mm256_sub_ps(inside, _mm256_cvtepi32_ps(step));
  alignas(32) std::int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), step);
  const __m128 low0 = _mm_unpacklo_ps(cdfPairAt(at[0]), cdfPairAt(at[1]));
  const __m128 high0 = _mm_unpacklo_ps(cdfPairAt(at[2]), cdfPairAt(at[3]));
  const __m128 low1 = _mm_unpacklo_ps(cdfPairAt(at[4]), cdfPairAt(at[5]));
  const __m128 high1 = _mm_unpacklo_ps(cdfPairAt(at[6]), cdfPairAt(at[7]));
  const __m256 value = _mm256_set_m128(_mm_movelh_ps(low1, high1), _mm_movelh_ps(low0, high0));
  const __m256 rise = _mm256_set_m128(_mm_movehl_ps(high1, low1), _mm_movehl_ps(high0, low0));
  const __m256 between = _mm256_add_ps(value, _mm256_mul_ps(fraction, rise));
  const __m256 above = _mm256_cmp_ps(w, steps, _CMP_GE_OQ);
  const __m256 atOrBelow = _mm256_cmp_ps(w, zero, _CMP_LE_OQ);
  density = _mm256_andnot_ps(_mm256_or_ps(above, atOrBelow), _mm256_mul_ps(rise, _mm256_set1_ps(kCdfPerUnit)));
  const __m256 inTable = _mm256_andnot_ps(atOrBelow, between);
  return _mm256_or_ps(_mm256_and_ps(above, _mm256_set1_ps(1.0f)), _mm256_andnot_ps(above, inTable));
}

// gaussianCdfInSteps of eight arguments with AVX2 (for callers built for
// it), each computed as it computes one. The table's pairs are loaded one by
// one, as in the four-lane form: on processors whose gathers are slow a
// gather costs several times as much. (The density, unused, is left out
// by the compiler.)
__attribute__((target("avx2"))) inline __m256 gaussianCdfInStepsEight(__m256 w) {
  __m256 density;
  return gaussianCdfAndDensityInStepsEight(w, density);
}
#endif

}  // namespace tarnwick::thorough
