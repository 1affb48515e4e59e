// normal_cdf.h - the standard normal distribution function, tabulated: the
// template fits evaluate it many thousands of times a symbol.
#pragma once

#include <array>
#include <cmath>

namespace tarnwick::thorough {

inline constexpr float kCdfRange = 4.0f;
inline constexpr int kCdfSteps = 512;

struct CdfTable {
  std::array<float, kCdfSteps + 2> value{};
  CdfTable() {
    for (int i = 0; i <= kCdfSteps + 1; ++i) {
      const double z = -kCdfRange + 2.0 * kCdfRange * i / kCdfSteps;
      value[i] = static_cast<float>(0.5 * std::erfc(-z * 0.7071067811865476));
    }
  }
};
inline const CdfTable kCdfTable;

inline constexpr float kCdfPerUnit = kCdfSteps / (2.0f * kCdfRange);

// The table at step position u, 0 <= u < kCdfSteps, interpolated.
inline float cdfBetweenSteps(float u) {
  const int i = static_cast<int>(u);
  const float f = u - static_cast<float>(i);
  return kCdfTable.value[i] + f * (kCdfTable.value[i + 1] - kCdfTable.value[i]);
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

}  // namespace tarnwick::thorough
