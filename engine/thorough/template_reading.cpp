// Fitting blurred digit templates to a profile.
#include "template_reading.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Each code's template over its window as a sum of blurred steps: +1 where
// a bar begins, -1 where one ends, at the window's module boundaries
// (boundary k lies k - 1 modules after the digit's start, so the window
// spans boundaries 0 .. 9). Written this way, every code's fit follows from
// sums over the ten steps that all codes share.
inline constexpr int kWindowBoundaries = kTemplateWindowModules + 1;

// Every code's window holds three bars, none touching another (a code's
// elements are at least a module wide), so its template is six steps in
// boundary order: a bar's beginning and its end, three times over.
inline constexpr int kStepsPerCode = 6;
inline constexpr std::array<float, kStepsPerCode> kStepWeights = {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};

// Code c's template as a weight per window boundary: +1 where a bar
// begins, -1 where one ends.
constexpr std::array<std::int8_t, kWindowBoundaries> codeStepWeights(int c) {
  const bool left = c < kLeftCodes;
  const DigitCode& code = left ? kLeftDigitCodes[c] : kRightDigitCodes[c - kLeftCodes];
  std::array<std::int8_t, kWindowBoundaries> weight{};
  auto bar = [&weight](int from, int to) {
    ++weight[from];
    --weight[to];
  };
  if (left) bar(0, 1);  // the bar before a left-half digit
  int boundary = 1;
  bool isBar = !left;  // right-half digits begin with a bar
  for (int e = 0; e < 4; ++e) {
    const int next = boundary + code.widths[e];
    if (isBar) bar(boundary, next);
    boundary = next;
    isBar = !isBar;
  }
  if (!left) bar(8, 9);  // the bar after a right-half digit
  return weight;
}

// Whether every code's steps are the six of kStepWeights, in that order.
constexpr bool everyCodeHasSixAlternatingSteps() {
  for (int c = 0; c < kLeftCodes + kRightCodes; ++c) {
    const auto weight = codeStepWeights(c);
    int count = 0;
    for (int k = 0; k < kWindowBoundaries; ++k) {
      if (weight[k] == 0) continue;
      if (count == kStepsPerCode || weight[k] != static_cast<std::int8_t>(kStepWeights[count])) return false;
      ++count;
    }
    if (count != kStepsPerCode) return false;
  }
  return true;
}
static_assert(everyCodeHasSixAlternatingSteps());

// A code's six step boundaries, in boundary order.
using CodeSteps = std::array<std::int8_t, kStepsPerCode>;

constexpr std::array<CodeSteps, kLeftCodes + kRightCodes> makeCodeSteps() {
  std::array<CodeSteps, kLeftCodes + kRightCodes> all{};
  for (int c = 0; c < kLeftCodes + kRightCodes; ++c) {
    const auto weight = codeStepWeights(c);
    int count = 0;
    for (int k = 0; k < kWindowBoundaries; ++k) {
      if (weight[k] != 0) all[c][count++] = static_cast<std::int8_t>(k);
    }
  }
  return all;
}
constexpr std::array<CodeSteps, kLeftCodes + kRightCodes> kCodeSteps = makeCodeSteps();

// The fraction of variance left unexplained by the best a + b * template,
// with b of the sign that makes bars dark, from the template's sum `st`, sum
// of squares `stt` and covariance with the centred values `svt` over `n`
// samples of variance `variance`; 1 when no such fit explains anything.
float unexplained(float st, float stt, float svt, int n, float variance) {
  const float varT = stt - st * st / static_cast<float>(n);
  if (variance <= 1e-6f || varT <= 1e-9f || svt >= 0.0f) return 1.0f;
  return std::max(0.0f, 1.0f - svt * svt / (variance * varT));
}

// A step at `boundary` over the samples from `from` (the first it reaches)
// on, into `rising`, up to the first it has wholly reached; returns that
// sample's index (or n).
int stepZone(const TemplateScratch& s, int from, int n, float boundary, float inverseSigma, float* rising) {
  int i = from;
#if defined(__SSE2__)
  // Four at a time, each as gaussianCdf computes it; a block may run past
  // the zone, whose values no one reads.
  const __m128 boundaryFour = _mm_set1_ps(boundary);
  const __m128 inverseFour = _mm_set1_ps(inverseSigma);
  const __m128 range = _mm_set1_ps(kCdfRange);
  const __m128 perUnit = _mm_set1_ps(kCdfPerUnit);
  for (; i + 4 <= n; i += 4) {
    const __m128 z = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(s.positions.data() + i), boundaryFour), inverseFour);
    _mm_storeu_ps(rising + i, gaussianCdfInStepsFour(_mm_mul_ps(_mm_add_ps(z, range), perUnit)));
    const int reached = _mm_movemask_ps(_mm_cmpge_ps(z, range));
    if (reached != 0) return i + __builtin_ctz(static_cast<unsigned>(reached));
  }
#endif
  for (; i < n; ++i) {
    const float z = (s.positions[i] - boundary) * inverseSigma;
    if (z >= kCdfRange) break;
    rising[i] = gaussianCdf(z);
  }
  return i;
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
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += s.values[i];
  const float mean = sum / static_cast<float>(n);
  float variance = 0.0f;
  for (int i = 0; i < n; ++i) {
    s.values[i] -= mean;
    variance += s.values[i] * s.values[i];
  }
  // How much of a bar starting or ending at each boundary reaches each
  // sample once blurred: nothing before the step's blurred zone, all of it
  // after, so only the zone [zoneFrom, zoneTo) is stored. From these the
  // sums that the codes' fits are made of: of each step, of each step
  // against the values, and of each pair of steps.
  s.valuesAfter[n] = 0.0f;
  for (int i = n - 1; i >= 0; --i) s.valuesAfter[i] = s.valuesAfter[i + 1] + s.values[i];
  const float inverseSigma = 1.0f / (blur * module);
  std::array<int, kWindowBoundaries> zoneFrom{};
  std::array<int, kWindowBoundaries> zoneTo{};
  std::array<float, kWindowBoundaries> stepSum{};
  std::array<float, kWindowBoundaries> stepValue{};
  std::array<std::array<float, kWindowBoundaries>, kWindowBoundaries> stepPair{};
  for (int k = 0; k < kWindowBoundaries; ++k) {
    const float boundary = a + static_cast<float>(k - 1) * module;
    float* rising = s.rising[k].data();
    // The zones move on with the boundaries.
    int i = k == 0 ? 0 : zoneFrom[k - 1];
    while (i < n && (s.positions[i] - boundary) * inverseSigma <= -kCdfRange) ++i;
    zoneFrom[k] = i;
    const int zoneEnd = stepZone(s, i, n, boundary, inverseSigma, rising);
    float sk = 0.0f, vk = 0.0f, kk = 0.0f;
    for (; i < zoneEnd; ++i) {
      sk += rising[i];
      vk += s.values[i] * rising[i];
      kk += rising[i] * rising[i];
    }
    zoneTo[k] = i;
    const auto after = static_cast<float>(n - i);
    stepSum[k] = sk + after;
    stepValue[k] = vk + s.valuesAfter[i];
    stepPair[k][k] = kk + after;
    // An earlier step j is all there wherever this one is more than nothing,
    // except where their zones overlap: only the last few, as the zones move
    // on. (The codes read the pairs j < k alone.)
    int j = k;
    while (j > 0 && zoneTo[j - 1] > zoneFrom[k]) --j;
    for (int before = 0; before < j; ++before) stepPair[before][k] = stepSum[k];
    for (; j < k; ++j) {
      float missing = 0.0f;
      for (int m = zoneFrom[k]; m < zoneTo[j]; ++m) missing += (1.0f - s.rising[j][m]) * rising[m];
      stepPair[j][k] = stepSum[k] - missing;
    }
  }
  const int firstCode = left ? 0 : kLeftCodes;
  float cheapest = kCostScale;
  for (int c = 0; c < codes; ++c) {
    const CodeSteps& steps = kCodeSteps[firstCode + c];
    float st = 0.0f, svt = 0.0f, stt = 0.0f;
    for (int x = 0; x < kStepsPerCode; ++x) {
      const int k = steps[x];
      const float wk = kStepWeights[x];
      const float* pairsOfK = stepPair[k].data();
      st += wk * stepSum[k];
      svt += wk * stepValue[k];
      float cross = 0.5f * wk * pairsOfK[k];
      for (int y = x + 1; y < kStepsPerCode; ++y) cross += kStepWeights[y] * pairsOfK[steps[y]];
      stt += 2.0f * wk * cross;
    }
    row[c] = kCostScale * unexplained(st, stt, svt, n, variance);
    cheapest = std::min(cheapest, row[c]);
  }
  return cheapest;
}

}  // namespace

namespace {

// Scores position p at `blur` into `row` (each code at its best shift);
// returns the cheapest cost. `unshiftedScored`: `row` holds the costs at
// the nominal place already, and only the shifts are scored.
float scorePosition(const LineProfile& profile, bool reversed, const DigitPlaces& places, int p, int shifts,
                    float blur, TemplateScratch& scratch, std::array<float, kLeftCodes>& row,
                    bool unshiftedScored = false) {
  const bool left = p < 6;
  const float a = places.bounds[p][0];
  const float module = (places.bounds[p][1] - a) / 7.0f;
  float cheapest = unshiftedScored ? *std::min_element(row.begin(), row.begin() + codesAt(p))
                                   : scoreDigit(profile, reversed, left, a, module, blur, scratch, row);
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
                                  float onlyBlur, float giveUpAbove) {
  const int shifts = static_cast<int>(shiftModules / kShiftStep + 0.5f);
  float blur = onlyBlur;
  // The probes' rows at their nominal places and the chosen blur are kept,
  // not scored again.
  bool probesScored = false;
  if (blur <= 0.0f) {
    // The probes are scored at their nominal places only: the blur is
    // chosen on them for a fifth of the cost of every shift, and a digit's
    // shifts, scored afterwards at that blur, move it rather than the blur.
    // A trial is dropped as soon as its probes cost more than the best
    // trial's (costs are never negative, so it could not be chosen), or more
    // than the caller's limit.
    float bestProbe = kNoCostLimit;
    for (const float trial : kBlurs) {
      float total = 0.0f;
      for (const int p : kBlurProbes) {
        total += scorePosition(profile, reversed, places, p, 0, trial, scratch, scratch.trial.cost[p]);
        if (total >= bestProbe || total > giveUpAbove) break;
      }
      if (total < bestProbe) {
        bestProbe = total;
        blur = trial;
        for (const int p : kBlurProbes) costs.cost[p] = scratch.trial.cost[p];
      }
    }
    if (bestProbe > giveUpAbove) return TemplateFit{blur, kNoCostLimit};
    probesScored = true;
  }
  TemplateFit fit{blur, 0.0f};
  for (int p = 0; p < 12; ++p) {
    const bool probe = std::find(kBlurProbes.begin(), kBlurProbes.end(), p) != kBlurProbes.end();
    fit.totalCost +=
        scorePosition(profile, reversed, places, p, shifts, blur, scratch, costs.cost[p], probesScored && probe);
    // Costs are never negative: the positions still to come cannot bring
    // the total back under the limit.
    if (fit.totalCost > giveUpAbove) return TemplateFit{blur, kNoCostLimit};
  }
  return fit;
}

}  // namespace tarnwick::thorough
