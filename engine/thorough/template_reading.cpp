// Fitting blurred digit templates to a profile.
#include "template_reading.h"

#include <algorithm>
#include <cmath>

#include "linear_light.h"
#include "normal_cdf.h"
#include "symbol_codes.h"

namespace tarnwick::thorough {
namespace {

// Blur candidates, Gaussian sigma in modules: from a sharp print to a photo
// far out of focus, where the narrowest bars barely show.
constexpr std::array<float, 6> kBlurs = {0.25f, 0.4f, 0.55f, 0.7f, 0.9f, 1.1f};
// The cost of a code is this times the fraction of the profile's variance
// that its template leaves unexplained.
constexpr float kCostScale = 10.0f;
constexpr float kShiftStep = 0.25f;  // modules

// The bars of each code's window as runs between module boundaries:
// boundary k lies k - 1 modules after the digit's start, so the window
// spans boundaries 0 .. 9.
struct WindowBars {
  std::array<std::array<std::uint8_t, 2>, 3> runs{};
  int count = 0;
};

constexpr std::array<WindowBars, kLeftCodes + kRightCodes> makeWindowBars() {
  std::array<WindowBars, kLeftCodes + kRightCodes> all{};
  for (int c = 0; c < kLeftCodes + kRightCodes; ++c) {
    const bool left = c < kLeftCodes;
    const DigitCode& code = left ? kLeftDigitCodes[c] : kRightDigitCodes[c - kLeftCodes];
    WindowBars& bars = all[c];
    if (left) bars.runs[bars.count++] = {0, 1};  // the bar before a left-half digit
    int boundary = 1;
    bool bar = !left;  // right-half digits begin with a bar
    for (int e = 0; e < 4; ++e) {
      const int next = boundary + code.widths[e];
      if (bar) bars.runs[bars.count++] = {static_cast<std::uint8_t>(boundary), static_cast<std::uint8_t>(next)};
      boundary = next;
      bar = !bar;
    }
    if (!left) bars.runs[bars.count++] = {8, 9};  // the bar after a right-half digit
  }
  return all;
}
constexpr std::array<WindowBars, kLeftCodes + kRightCodes> kWindowBars = makeWindowBars();

// The sums of a window's profile values that every code's fit shares.
struct WindowSums {
  float sum = 0.0f;
  float variance = 0.0f;  // sum of squared deviations
  float mean = 0.0f;
};

// The fraction of variance left unexplained by the best a + b * template with
// b of the sign that makes bars dark; 1 when no such fit explains anything.
float unexplained(const float* values, const float* templ, int n, const WindowSums& window) {
  float st = 0.0f, stt = 0.0f, svt = 0.0f;
  for (int i = 0; i < n; ++i) {
    st += templ[i];
    stt += templ[i] * templ[i];
    svt += (values[i] - window.mean) * templ[i];
  }
  const float varT = stt - st * st / static_cast<float>(n);
  const float cov = svt;  // the values are centred
  if (window.variance <= 1e-6f || varT <= 1e-9f || cov >= 0.0f) return 1.0f;
  return std::max(0.0f, 1.0f - cov * cov / (window.variance * varT));
}

// Scores the codes of one digit starting at `a`, `module` samples a module,
// for one blur (in modules), into `row`; returns the cheapest cost.
float scoreDigit(const LineProfile& profile, bool reversed, bool left, float a, float module, float blur,
                 TemplateScratch& s, std::array<float, kLeftCodes>& row) {
  const int codes = left ? kLeftCodes : kRightCodes;
  for (int c = 0; c < codes; ++c) row[c] = kCostScale;
  if (!(module > 0.0f)) return kCostScale;
  const float last = static_cast<float>(profile.count - 1);
  const float from = std::max(0.0f, a - module);
  const float to = std::min(last, a + 8.0f * module);
  // About three samples a module are enough for the fit; a large symbol's
  // window is thinned to that.
  const float stride = std::max(1.0f, std::floor(module / 3.0f));
  int n = 0;
  for (float t = std::ceil(from); t <= to && n < kMaxTemplateSamples; t += stride) {
    const auto index = static_cast<std::size_t>(reversed ? last - t : t);
    s.values[n] = linearLight(profile.values[index]);
    s.positions[n] = t;
    ++n;
  }
  if (n < 4) return kCostScale;
  WindowSums window;
  for (int i = 0; i < n; ++i) window.sum += s.values[i];
  window.mean = window.sum / static_cast<float>(n);
  for (int i = 0; i < n; ++i) window.variance += (s.values[i] - window.mean) * (s.values[i] - window.mean);
  // How much of a bar starting or ending at each boundary reaches each
  // sample once blurred.
  const float inverseSigma = 1.0f / (blur * module);
  for (int k = 0; k <= kTemplateWindowModules; ++k) {
    const float boundary = a + static_cast<float>(k - 1) * module;
    for (int i = 0; i < n; ++i) s.rising[k][i] = gaussianCdf((s.positions[i] - boundary) * inverseSigma);
  }
  const int firstCode = left ? 0 : kLeftCodes;
  float cheapest = kCostScale;
  for (int c = 0; c < codes; ++c) {
    const WindowBars& bars = kWindowBars[firstCode + c];
    for (int i = 0; i < n; ++i) {
      float v = 0.0f;
      for (int r = 0; r < bars.count; ++r) v += s.rising[bars.runs[r][0]][i] - s.rising[bars.runs[r][1]][i];
      s.fitted[i] = v;
    }
    row[c] = kCostScale * unexplained(s.values.data(), s.fitted.data(), n, window);
    cheapest = std::min(cheapest, row[c]);
  }
  return cheapest;
}

}  // namespace

namespace {

// Scores position p at `blur` into `row` (each code at its best shift);
// returns the cheapest cost.
float scorePosition(const LineProfile& profile, bool reversed, const DigitPlaces& places, int p, int shifts,
                    float blur, TemplateScratch& scratch, std::array<float, kLeftCodes>& row) {
  const bool left = p < 6;
  const float a = places.bounds[p][0];
  const float module = (places.bounds[p][1] - a) / 7.0f;
  float cheapest = scoreDigit(profile, reversed, left, a, module, blur, scratch, row);
  std::array<float, kLeftCodes> shifted{};
  for (int k = -shifts; k <= shifts; ++k) {
    if (k == 0) continue;
    const float c = scoreDigit(profile, reversed, left, a + k * kShiftStep * module, module, blur, scratch, shifted);
    for (int code = 0; code < codesAt(p); ++code) row[code] = std::min(row[code], shifted[code]);
    cheapest = std::min(cheapest, c);
  }
  if (!left) std::fill(row.begin() + kRightCodes, row.end(), 1e30f);
  return cheapest;
}

// The positions on which the blur is chosen: both ends of both halves, so
// that a blur changing along the symbol is met halfway.
constexpr std::array<int, 4> kBlurProbes = {0, 5, 6, 11};

}  // namespace

TemplateFit scoreDigitsByTemplate(const LineProfile& profile, bool reversed, const DigitPlaces& places,
                                  float shiftModules, TemplateScratch& scratch, DigitCosts& costs,
                                  float onlyBlur) {
  const int shifts = static_cast<int>(shiftModules / kShiftStep + 0.5f);
  float blur = onlyBlur;
  if (blur <= 0.0f) {
    float bestProbe = 1e30f;
    for (const float trial : kBlurs) {
      float total = 0.0f;
      for (const int p : kBlurProbes) {
        total += scorePosition(profile, reversed, places, p, shifts, trial, scratch, scratch.trial.cost[p]);
      }
      if (total < bestProbe) {
        bestProbe = total;
        blur = trial;
      }
    }
  }
  TemplateFit fit{blur, 0.0f};
  for (int p = 0; p < 12; ++p) {
    fit.totalCost += scorePosition(profile, reversed, places, p, shifts, blur, scratch, costs.cost[p]);
  }
  return fit;
}

}  // namespace tarnwick::thorough
