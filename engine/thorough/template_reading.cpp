// Fitting blurred digit templates to a profile.
#include "template_reading.h"

#include <algorithm>
#include <cmath>

#include "symbol_codes.h"

namespace tarnwick::thorough {
namespace {

// A digit's window: 7 modules and one known module either side.
constexpr int kWindowModules = 9;
// Blur candidates, Gaussian sigma in modules.
constexpr std::array<float, 5> kBlurs = {0.25f, 0.4f, 0.55f, 0.7f, 0.9f};
// The cost of a code is this times the fraction of the profile's variance
// that its template leaves unexplained.
constexpr float kCostScale = 10.0f;
constexpr int kMaxWindowSamples = 512;

// The 9 modules (1 bar) of each code's window.
struct WindowPattern {
  std::array<std::uint8_t, kWindowModules> bar;
};

constexpr std::array<WindowPattern, kLeftCodes + kRightCodes> makePatterns() {
  std::array<WindowPattern, kLeftCodes + kRightCodes> patterns{};
  for (int c = 0; c < kLeftCodes + kRightCodes; ++c) {
    const bool left = c < kLeftCodes;
    const DigitCode& code = left ? kLeftDigitCodes[c] : kRightDigitCodes[c - kLeftCodes];
    WindowPattern& p = patterns[c];
    p.bar[0] = left ? 1 : 0;
    int m = 1;
    std::uint8_t colour = left ? 0 : 1;
    for (int e = 0; e < 4; ++e) {
      for (int k = 0; k < code.widths[e]; ++k) p.bar[m++] = colour;
      colour = colour != 0 ? 0 : 1;
    }
    p.bar[8] = left ? 0 : 1;
  }
  return patterns;
}
constexpr std::array<WindowPattern, kLeftCodes + kRightCodes> kPatterns = makePatterns();

// The standard normal distribution function, tabulated over [-kCdfRange,
// kCdfRange] and interpolated: the fit evaluates it thousands of times a symbol.
constexpr float kCdfRange = 4.0f;
constexpr int kCdfSteps = 512;
struct CdfTable {
  std::array<float, kCdfSteps + 2> value{};
  CdfTable() {
    for (int i = 0; i <= kCdfSteps + 1; ++i) {
      const double z = -kCdfRange + 2.0 * kCdfRange * i / kCdfSteps;
      value[i] = static_cast<float>(0.5 * (1.0 + std::erf(z * 0.7071067811865476)));
    }
  }
};
const CdfTable kCdf;

float gaussianCdf(float z) {
  if (z <= -kCdfRange) return 0.0f;
  if (z >= kCdfRange) return 1.0f;
  const float u = (z + kCdfRange) * (kCdfSteps / (2.0f * kCdfRange));
  const int i = static_cast<int>(u);
  const float f = u - static_cast<float>(i);
  return kCdf.value[i] + f * (kCdf.value[i + 1] - kCdf.value[i]);
}

// The fraction of variance left unexplained by the best a + b * template with
// b of the sign that makes bars dark; 1 when no such fit explains anything.
float unexplained(const float* values, const float* templ, int n) {
  double sv = 0.0, st = 0.0, svv = 0.0, stt = 0.0, svt = 0.0;
  for (int i = 0; i < n; ++i) {
    sv += values[i];
    st += templ[i];
    svv += static_cast<double>(values[i]) * values[i];
    stt += static_cast<double>(templ[i]) * templ[i];
    svt += static_cast<double>(values[i]) * templ[i];
  }
  const double varV = svv - sv * sv / n;
  const double varT = stt - st * st / n;
  const double cov = svt - sv * st / n;
  if (varV <= 1e-6 || varT <= 1e-9 || cov >= 0.0) return 1.0f;
  return static_cast<float>(1.0 - cov * cov / (varV * varT));
}

}  // namespace

float scoreDigitsByTemplate(const LineProfile& profile, bool reversed, const DigitPlaces& places,
                            DigitCosts& costs) {
  const float last = static_cast<float>(profile.count - 1);
  float values[kMaxWindowSamples];
  float positions[kMaxWindowSamples];
  float coverage[kWindowModules][kMaxWindowSamples];
  float templ[kMaxWindowSamples];
  DigitCosts best;
  float bestTotal = 1e30f;
  float bestBlur = kBlurs[0];
  DigitCosts trial;
  for (const float blur : kBlurs) {
    float total = 0.0f;
    for (int p = 0; p < 12; ++p) {
      const float a = places.bounds[p][0];
      const float b = places.bounds[p][1];
      const float module = (b - a) / 7.0f;
      const bool left = p < 6;
      auto& row = trial.cost[p];
      row.fill(1e30f);
      if (!(module > 0.0f)) {
        for (int c = 0; c < codesAt(p); ++c) row[c] = kCostScale;
        total += kCostScale;
        continue;
      }
      // The samples of the window, in reading coordinates.
      const float from = std::max(0.0f, a - module);
      const float to = std::min(last, b + module);
      int n = 0;
      for (float t = std::ceil(from); t <= to && n < kMaxWindowSamples; t += 1.0f) {
        const int index = static_cast<int>(reversed ? last - t : t);
        values[n] = profile.values[static_cast<std::size_t>(index)];
        positions[n] = t;
        ++n;
      }
      if (n < 4) {
        for (int c = 0; c < codesAt(p); ++c) row[c] = kCostScale;
        total += kCostScale;
        continue;
      }
      // How much of each module's bar reaches each sample once blurred.
      const float sigma = blur * module;
      for (int i = 0; i < n; ++i) {
        float previous = gaussianCdf((positions[i] - (a - module)) / sigma);
        for (int k = 0; k < kWindowModules; ++k) {
          const float next = gaussianCdf((positions[i] - (a + static_cast<float>(k) * module)) / sigma);
          coverage[k][i] = previous - next;
          previous = next;
        }
      }
      const int firstCode = left ? 0 : kLeftCodes;
      float cheapest = 1e30f;
      for (int c = 0; c < codesAt(p); ++c) {
        const WindowPattern& pattern = kPatterns[firstCode + c];
        for (int i = 0; i < n; ++i) {
          float v = 0.0f;
          for (int k = 0; k < kWindowModules; ++k) v += pattern.bar[k] != 0 ? coverage[k][i] : 0.0f;
          templ[i] = v;
        }
        row[c] = kCostScale * unexplained(values, templ, n);
        cheapest = std::min(cheapest, row[c]);
      }
      total += cheapest;
    }
    if (total < bestTotal) {
      bestTotal = total;
      best = trial;
      bestBlur = blur;
    }
  }
  costs = best;
  return bestBlur;
}

}  // namespace tarnwick::thorough
