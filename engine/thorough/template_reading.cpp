// Fitting blurred digit templates to a profile.
#include "template_reading.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "linear_light.h"
#include "normal_cdf.h"
#include "processor_features.h"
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
// spans boundaries 0 .. 9). Written this way, the ten steps' blurred rows
// are computed once for a window, and every code's template is six of them
// added and subtracted.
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

// A left-half code's template begins with the bar before the digit
// (boundaries 0 and 1) and goes on with the digit's first bar, which begins
// after a space of one to four modules: its first three steps are one of
// four heads, each added once a window rather than once a code.
inline constexpr int kLeftCodeHeads = 4;
constexpr bool leftCodesShareTheirHeads() {
  for (int c = 0; c < kLeftCodes; ++c) {
    const CodeSteps& steps = kCodeSteps[c];
    if (steps[0] != 0 || steps[1] != 1 || steps[2] < 2 || steps[2] >= 2 + kLeftCodeHeads) return false;
  }
  return true;
}
static_assert(leftCodesShareTheirHeads());

// Seen from the symbol's other end, a digit is its code in mirror image:
// an R code mirrored is the G code of its digit, a G code the R code, and
// an L code a code of none of the three, bar first like an R code, with
// the L widths reversed. Those ten, as the steps of a right-half digit's
// window (the bar after the digit included).
constexpr std::array<CodeSteps, kRightCodes> makeMirroredLeftSteps() {
  std::array<CodeSteps, kRightCodes> all{};
  for (int d = 0; d < kRightCodes; ++d) {
    const auto& w = kLeftDigitCodes[d].widths;
    const int a = 1 + w[3];
    const int b = a + w[2];
    const int c = b + w[1];
    all[d] = {1, static_cast<std::int8_t>(a), static_cast<std::int8_t>(b), static_cast<std::int8_t>(c), 8, 9};
  }
  return all;
}
constexpr std::array<CodeSteps, kRightCodes> kMirroredLeftSteps = makeMirroredLeftSteps();
// The steps of digit d's R code, mirrored, are those of its G code, and the
// other way round.
constexpr bool mirroredStepsAre(const CodeSteps& a, const CodeSteps& b) {
  for (int k = 0; k < kStepsPerCode; ++k) {
    if (a[k] != kWindowBoundaries - 1 - b[kStepsPerCode - 1 - k]) return false;
  }
  return true;
}
constexpr bool mirrorsPairTheCodes() {
  for (int d = 0; d < kRightCodes; ++d) {
    if (!mirroredStepsAre(kCodeSteps[kLeftCodes + d], kCodeSteps[10 + d])) return false;
    if (!mirroredStepsAre(kMirroredLeftSteps[d], kCodeSteps[d])) return false;
  }
  return true;
}
static_assert(mirrorsPairTheCodes());

// Whether the `count` codes of `steps` step only at boundaries from .. to - 1.
constexpr bool stepWithin(const CodeSteps* steps, int count, int from, int to) {
  for (int c = 0; c < count; ++c) {
    for (const std::int8_t k : steps[c]) {
      if (k < from || k >= to) return false;
    }
  }
  return true;
}
// A left-half digit's window is scored for its L and G codes (and, read from
// the symbol's other end, its G codes as R codes): none steps at the last
// boundary. A right-half digit's for its R codes and the mirrored L codes:
// none at the first. The step rows are made for those boundaries only.
static_assert(stepWithin(kCodeSteps.data(), kLeftCodes, 0, kWindowBoundaries - 1));
static_assert(stepWithin(kCodeSteps.data() + kLeftCodes, kRightCodes, 1, kWindowBoundaries));
static_assert(stepWithin(kMirroredLeftSteps.data(), kRightCodes, 1, kWindowBoundaries));

// The fraction of variance left unexplained by the best a + b * template,
// with b of the sign that makes bars dark, from the template's sum `st`, sum
// of squares `stt` and covariance with the centred values `svt` over `n`
// samples of variance `variance`; 1 when no such fit explains anything.
float unexplained(float st, float stt, float svt, int n, float variance) {
  const float varT = stt - st * st / static_cast<float>(n);
  if (variance <= 1e-6f || varT <= 1e-9f || svt >= 0.0f) return 1.0f;
  return std::max(0.0f, 1.0f - svt * svt / (variance * varT));
}

// The sums over the window are kept in eight lanes, sample i in lane
// i % 8, and the lanes added in one order: a processor adding eight, four
// or one lane at a time gets the same sums, so the same costs.
inline constexpr int kLanes = 8;

float addLanes(const float* lane) {
  const float a0 = lane[0] + lane[4];
  const float a1 = lane[1] + lane[5];
  const float a2 = lane[2] + lane[6];
  const float a3 = lane[3] + lane[7];
  return (a0 + a2) + (a1 + a3);
}

// A code's template at each sample is its six steps' rows added in step
// order, + - + - + -: the step rows of its boundaries `steps`.
struct CodeSums {
  float st = 0.0f;   // the template's sum
  float stt = 0.0f;  // of its squares
  float svt = 0.0f;  // against the centred values
};

// Every code's sums over a window.
struct CodeSumRows {
  std::array<float, kLeftCodes> st{};
  std::array<float, kLeftCodes> stt{};
  std::array<float, kLeftCodes> svt{};
};

#if defined(TARNWICK_AVX2_FORMS)
// addLanes of the eight lanes of v, in registers: lane k and lane k + 4
// first, then (0 + 2) + (1 + 3), the same additions in the same order.
__attribute__((target("avx2"), always_inline)) inline float addLanesEight(__m256 v) {
  const __m128 a = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 b = _mm_add_ps(a, _mm_movehl_ps(a, a));
  return _mm_cvtss_f32(_mm_add_ss(b, _mm_shuffle_ps(b, b, 1)));
}

// The table steps (see gaussianCdfInSteps) of the step at `boundary` at
// eight positions from `positions`.
__attribute__((target("avx2"), always_inline)) inline __m256 stepArgumentsEight(const float* positions,
                                                                               __m256 boundary, __m256 inverse) {
  const __m256 z = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(positions), boundary), inverse);
  return _mm256_mul_ps(_mm256_add_ps(z, _mm256_set1_ps(kCdfRange)), _mm256_set1_ps(kCdfPerUnit));
}

// All lanes set for samples i .. i + 7 below n, the others clear.
__attribute__((target("avx2"), always_inline)) inline __m256 samplesBefore(int n, int i) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), index));
}

// The steps' rows of `rows` (one a boundary, `padded` samples each) for the
// window's samples `positions`, eight at a time: 0 before a boundary's
// blurred step, 1 after, 0 on the padding from sample n on. The positions
// never decrease (the padding repeats the last), so along a row the step
// is 0 up to its blur's reach, then rises, then is 1: a sharp step is 0 or
// 1 over most of a window, and those blocks need no table.
__attribute__((target("avx2"))) void stepRowsEight(const float* positions, int n, int padded, float first,
                                                   float module, float inverseSigma, float* rows, int stride,
                                                   int fromBoundary, int toBoundary) {
  const __m256 inverse = _mm256_set1_ps(inverseSigma);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 steps = _mm256_set1_ps(static_cast<float>(kCdfSteps));
  for (int k = fromBoundary; k < toBoundary; ++k) {
    const __m256 boundary = _mm256_set1_ps(first + static_cast<float>(k - 1) * module);
    float* row = rows + k * stride;
    int i = 0;
    // Before the reach: eight samples all at or below the table.
    for (; i < padded; i += kLanes) {
      const __m256 w = stepArgumentsEight(positions + i, boundary, inverse);
      if (_mm256_movemask_ps(_mm256_cmp_ps(w, zero, _CMP_LE_OQ)) != 0xff) break;
      _mm256_storeu_ps(row + i, zero);
    }
    // Within it, until eight samples all lie at or above the table.
    for (; i < padded; i += kLanes) {
      const __m256 w = stepArgumentsEight(positions + i, boundary, inverse);
      if (_mm256_movemask_ps(_mm256_cmp_ps(w, steps, _CMP_GE_OQ)) == 0xff) break;
      _mm256_storeu_ps(row + i, _mm256_and_ps(gaussianCdfInStepsEight(w), samplesBefore(n, i)));
    }
    for (; i < padded; i += kLanes) _mm256_storeu_ps(row + i, _mm256_and_ps(one, samplesBefore(n, i)));
  }
}

// A code's sums over the window, eight lanes at a time: its template the
// step rows of `steps` added in step order, or (kFromHead) the code's head,
// its first three steps added once for every code that shares them (see
// leftCodeHeadsEight), and its last three: the same additions in the same
// order either way.
template <bool kFromHead>
__attribute__((target("avx2"), always_inline)) inline CodeSums sumCodeStepsEight(const float* head, const float* rows,
                                                                                int stride, const CodeSteps& steps,
                                                                                const float* values, int padded) {
  const float* r0 = rows + steps[0] * stride;
  const float* r1 = rows + steps[1] * stride;
  const float* r2 = rows + steps[2] * stride;
  const float* r3 = rows + steps[3] * stride;
  const float* r4 = rows + steps[4] * stride;
  const float* r5 = rows + steps[5] * stride;
  __m256 st = _mm256_setzero_ps();
  __m256 stt = _mm256_setzero_ps();
  __m256 svt = _mm256_setzero_ps();
  for (int i = 0; i < padded; i += kLanes) {
    __m256 t;
    if constexpr (kFromHead) {
      t = _mm256_loadu_ps(head + i);
    } else {
      t = _mm256_sub_ps(_mm256_loadu_ps(r0 + i), _mm256_loadu_ps(r1 + i));
      t = _mm256_add_ps(t, _mm256_loadu_ps(r2 + i));
    }
    t = _mm256_sub_ps(t, _mm256_loadu_ps(r3 + i));
    t = _mm256_add_ps(t, _mm256_loadu_ps(r4 + i));
    t = _mm256_sub_ps(t, _mm256_loadu_ps(r5 + i));
    st = _mm256_add_ps(st, t);
    stt = _mm256_add_ps(stt, _mm256_mul_ps(t, t));
    svt = _mm256_add_ps(svt, _mm256_mul_ps(_mm256_loadu_ps(values + i), t));
  }
  return CodeSums{addLanesEight(st), addLanesEight(stt), addLanesEight(svt)};
}

// Every one of the `codes` codes' sums over the window, as
// sumCodeStepsEight makes them (kFromHeads: from the left-half codes' heads).
template <bool kFromHeads>
__attribute__((target("avx2"))) void codeSumsEight(const float* heads, const float* rows, int stride,
                                                   const CodeSteps* steps, int codes, const float* values,
                                                   int padded, CodeSumRows& sums) {
  for (int c = 0; c < codes; ++c) {
    const float* head = kFromHeads ? heads + (steps[c][2] - 2) * kMaxTemplateSamples : nullptr;
    const CodeSums code = sumCodeStepsEight<kFromHeads>(head, rows, stride, steps[c], values, padded);
    sums.st[c] = code.st;
    sums.stt[c] = code.stt;
    sums.svt[c] = code.svt;
  }
}

// The left-half codes' heads (see kLeftCodeHeads) over the step rows:
// head h is the rows of boundaries 0 and 1 and 2 + h, added as
// sumCodeStepsEight adds a code's first three steps.
__attribute__((target("avx2"))) void leftCodeHeadsEight(const float* rows, int stride, int padded, float* heads) {
  for (int i = 0; i < padded; i += kLanes) {
    const __m256 bar = _mm256_sub_ps(_mm256_loadu_ps(rows + i), _mm256_loadu_ps(rows + stride + i));
    for (int h = 0; h < kLeftCodeHeads; ++h) {
      const __m256 head = _mm256_add_ps(bar, _mm256_loadu_ps(rows + (2 + h) * stride + i));
      _mm256_storeu_ps(heads + h * kMaxTemplateSamples + i, head);
    }
  }
}
#endif

// stepRowsEight one sample at a time.
void stepRowsOne(const float* positions, int n, int padded, float first, float module, float inverseSigma,
                 float* rows, int stride, int fromBoundary, int toBoundary) {
  for (int k = fromBoundary; k < toBoundary; ++k) {
    const float boundary = first + static_cast<float>(k - 1) * module;
    float* row = rows + k * stride;
    for (int i = 0; i < padded; ++i) {
      const float z = (positions[i] - boundary) * inverseSigma;
      row[i] = i < n ? gaussianCdfInSteps((z + kCdfRange) * kCdfPerUnit) : 0.0f;
    }
  }
}

// sumCodeStepsEight one sample at a time, each in its lane.
CodeSums sumCodeOne(const float* rows, int stride, const CodeSteps& steps, const float* values, int padded) {
  float st[kLanes] = {};
  float stt[kLanes] = {};
  float svt[kLanes] = {};
  for (int i = 0; i < padded; ++i) {
    float t = rows[steps[0] * stride + i] - rows[steps[1] * stride + i];
    t = t + rows[steps[2] * stride + i];
    t = t - rows[steps[3] * stride + i];
    t = t + rows[steps[4] * stride + i];
    t = t - rows[steps[5] * stride + i];
    const int lane = i % kLanes;
    st[lane] = st[lane] + t;
    stt[lane] = stt[lane] + t * t;
    svt[lane] = svt[lane] + values[i] * t;
  }
  return CodeSums{addLanes(st), addLanes(stt), addLanes(svt)};
}

// The step rows, and a code's sums, eight lanes at a time where the
// processor can (`eight`), otherwise one.
void stepRows(bool eight, const float* positions, int n, int padded, float first, float module, float inverseSigma,
              float* rows, int stride, int fromBoundary, int toBoundary) {
#if defined(TARNWICK_AVX2_FORMS)
  if (eight) {
    return stepRowsEight(positions, n, padded, first, module, inverseSigma, rows, stride, fromBoundary, toBoundary);
  }
#endif
  (void)eight;
  stepRowsOne(positions, n, padded, first, module, inverseSigma, rows, stride, fromBoundary, toBoundary);
}

// kCostScale times unexplained() of each of the first `codes` codes' sums,
// into `row`. Four codes at a time where the processor allows: the two
// divisions of each are most of a code's cost once its sums are made, and
// four lanes divide, compare and choose exactly as one does.
void unexplainedOfCodes(const CodeSumRows& sums, int codes, int n, float variance, std::array<float, kLeftCodes>& row) {
  int c = 0;
#if defined(__SSE2__)
  const __m128 count = _mm_set1_ps(static_cast<float>(n));
  const __m128 varianceFour = _mm_set1_ps(variance);
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(kCostScale);
  // No fit explains anything when the window is flat: every code costs the most.
  const __m128 flat = variance <= 1e-6f ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
  for (; c + 4 <= codes; c += 4) {
    const __m128 st = _mm_loadu_ps(sums.st.data() + c);
    const __m128 svt = _mm_loadu_ps(sums.svt.data() + c);
    const __m128 varT = _mm_sub_ps(_mm_loadu_ps(sums.stt.data() + c), _mm_div_ps(_mm_mul_ps(st, st), count));
    const __m128 none = _mm_or_ps(flat, _mm_or_ps(_mm_cmple_ps(varT, _mm_set1_ps(1e-9f)), _mm_cmpge_ps(svt, zero)));
    const __m128 fitted =
        _mm_max_ps(_mm_sub_ps(one, _mm_div_ps(_mm_mul_ps(svt, svt), _mm_mul_ps(varianceFour, varT))), zero);
    const __m128 share = _mm_or_ps(_mm_and_ps(none, one), _mm_andnot_ps(none, fitted));
    _mm_storeu_ps(row.data() + c, _mm_mul_ps(scale, share));
  }
#endif
  for (; c < codes; ++c) row[c] = kCostScale * unexplained(sums.st[c], sums.stt[c], sums.svt[c], n, variance);
}

// Gathers the window of the digit starting at `a`, `module` samples a
// module, into `w`: one module either side of its seven. Fewer than four
// samples (or no module) leave nothing to score.
void gatherWindow(const LineProfile& profile, bool reversed, float a, float module, DigitWindow& w) {
  w.count = 0;
  if (!(module > 0.0f)) return;
  const float last = static_cast<float>(profile.count - 1);
  const float from = std::max(0.0f, a - module);
  const float to = std::min(last, a + 8.0f * module);
  // About three samples a module are enough for the fit; a large symbol's
  // window is thinned to that.
  const float stride = std::max(1.0f, std::floor(module / 3.0f));
  int n = 0;
  if (stride == 1.0f) {
    // Every sample (most symbols): whole samples from the first at or after
    // `from` to the last at or before `to`, converted as a run.
    std::int32_t first = 0;
    std::int32_t lastWhole = 0;
    wholeSamplesOf(profile.count, from, to, first, lastWhole);
    n = first > lastWhole ? 0 : std::min(kMaxTemplateSamples, lastWhole - first + 1);
    const float* start = profile.values.data() + (reversed ? profile.count - 1 - first : first);
    linearLightRun(start, n, reversed, w.values.data());
    for (int k = 0; k < n; ++k) w.positions[k] = static_cast<float>(first + k);
  } else {
    for (float t = std::ceil(from); t <= to && n < kMaxTemplateSamples; t += stride) {
      const auto index = static_cast<std::size_t>(reversed ? last - t : t);
      w.values[n] = linearLight(profile.values[index]);
      w.positions[n] = t;
      ++n;
    }
  }
  w.count = n;
  if (n < 4) return;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += w.values[i];
  const float mean = sum / static_cast<float>(n);
  float variance = 0.0f;
  for (int i = 0; i < n; ++i) {
    w.values[i] -= mean;
    variance += w.values[i] * w.values[i];
  }
  w.variance = variance;
  // The window padded to whole lanes: no value there, and no step.
  const int padded = (n + kLanes - 1) / kLanes * kLanes;
  for (int i = n; i < padded; ++i) {
    w.values[i] = 0.0f;
    w.positions[i] = w.positions[n - 1];
  }
}

// The steps' rows of window `w` (starting at `a`, `module` samples a
// module) for one blur (in modules), into s.stepRows; false when the window
// is too short to score. `left`: a left-half digit's window, whose codes
// (and those of the other half read from the symbol's other end) never
// step at the last boundary; a right-half digit's never at the first.
bool stepWindow(const DigitWindow& w, bool left, float a, float module, float blur, TemplateScratch& s) {
  const int n = w.count;
  if (n < 4) return false;
  const int padded = (n + kLanes - 1) / kLanes * kLanes;
  // How much of a bar starting or ending at each boundary reaches each
  // sample once blurred, for all codes at once.
  const float inverseSigma = 1.0f / (blur * module);
  stepRows(hasAvx2(), w.positions.data(), n, padded, a, module, inverseSigma, s.stepRows.data(), kMaxTemplateSamples,
           left ? 0 : 1, left ? kWindowBoundaries - 1 : kWindowBoundaries);
  return true;
}

// The costs of the `codes` codes whose steps begin at `steps`, over window
// `w` whose step rows stepWindow made, into `row`.
void costCodes(const DigitWindow& w, const CodeSteps* steps, int codes, TemplateScratch& s,
               std::array<float, kLeftCodes>& row) {
  const int n = w.count;
  const int padded = (n + kLanes - 1) / kLanes * kLanes;
  const float* rows = s.stepRows.data();
  CodeSumRows sums;
  bool summed = false;
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) {
    // All the left-half codes, each from its head.
    if (steps == kCodeSteps.data() && codes == kLeftCodes) {
      leftCodeHeadsEight(rows, kMaxTemplateSamples, padded, s.leftCodeHeads.data());
      codeSumsEight<true>(s.leftCodeHeads.data(), rows, kMaxTemplateSamples, steps, codes, w.values.data(), padded,
                          sums);
    } else {
      codeSumsEight<false>(nullptr, rows, kMaxTemplateSamples, steps, codes, w.values.data(), padded, sums);
    }
    summed = true;
  }
#endif
  for (int c = 0; c < codes && !summed; ++c) {
    const CodeSums code = sumCodeOne(rows, kMaxTemplateSamples, steps[c], w.values.data(), padded);
    sums.st[c] = code.st;
    sums.stt[c] = code.stt;
    sums.svt[c] = code.svt;
  }
  unexplainedOfCodes(sums, codes, n, w.variance, row);
}

// The cheapest of codes from .. to - 1 of `row`, at most kCostScale.
float cheapestOf(const std::array<float, kLeftCodes>& row, int from, int to) {
  float cheapest = kCostScale;
  for (int c = from; c < to; ++c) cheapest = std::min(cheapest, row[c]);
  return cheapest;
}

// Scores the codes of the digit of window `w` (starting at `a`, `module`
// samples a module) for one blur (in modules), into `row`; returns the
// cheapest cost.
float scoreWindow(const DigitWindow& w, bool left, float a, float module, float blur, TemplateScratch& s,
                  std::array<float, kLeftCodes>& row) {
  const int codes = left ? kLeftCodes : kRightCodes;
  for (int c = 0; c < codes; ++c) row[c] = kCostScale;
  if (!stepWindow(w, left, a, module, blur, s)) return kCostScale;
  costCodes(w, kCodeSteps.data() + (left ? 0 : kLeftCodes), codes, s, row);
  return cheapestOf(row, 0, codes);
}

// Scores the codes of one digit starting at `a` for one blur into `row`;
// returns the cheapest cost.
float scoreDigit(const LineProfile& profile, bool reversed, bool left, float a, float module, float blur,
                 TemplateScratch& s, std::array<float, kLeftCodes>& row) {
  gatherWindow(profile, reversed, a, module, s.window);
  return scoreWindow(s.window, left, a, module, blur, s, row);
}

}  // namespace

namespace {

// The samples a module of digit p.
float moduleOf(const DigitPlaces& places, int p) { return (places.bounds[p][1] - places.bounds[p][0]) / 7.0f; }

// Scores position p at `blur` into `row` (each code at its best shift);
// returns the cheapest cost. `unshiftedScored`: `row` holds the costs at
// the nominal place already, and only the shifts are scored. `nominal`:
// the window at the nominal place, if gathered already.
float scorePosition(const LineProfile& profile, bool reversed, const DigitPlaces& places, int p, int shifts,
                    float blur, TemplateScratch& scratch, std::array<float, kLeftCodes>& row,
                    bool unshiftedScored = false, const DigitWindow* nominal = nullptr) {
  const bool left = p < 6;
  const float a = places.bounds[p][0];
  const float module = moduleOf(places, p);
  float cheapest = unshiftedScored    ? *std::min_element(row.begin(), row.begin() + codesAt(p))
                   : nominal != nullptr ? scoreWindow(*nominal, left, a, module, blur, scratch, row)
                                        : scoreDigit(profile, reversed, left, a, module, blur, scratch, row);
  std::array<float, kLeftCodes> shifted;  // each shift fills the codes it is read for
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

// The blurs are tried in order, from one end of kBlurs. Templates sharper
// than the image's blur miss the soft edges, blurrier ones smear out the
// narrow elements: the probes' cost falls towards the image's blur and
// rises past it. A trial that costs `total`, no less than the best before
// it (`bestTotal`, all four probes scored within the `limit`), has passed
// it: the trials beyond are not tried. (A trial stopped over the limit
// leaves a partial total, which proves nothing.)
bool probesPastTheirBlur(float total, float bestTotal, float limit) {
  return bestTotal <= limit && total >= bestTotal;
}

}  // namespace

TemplateFit scoreDigitsByTemplate(const LineProfile& profile, bool reversed, const DigitPlaces& places,
                                  float shiftModules, TemplateScratch& scratch, DigitCosts& costs,
                                  float onlyBlur, float giveUpAbove, float blurAtMost, bool stopIfReadFromFarEnd,
                                  float probesAtMost, bool probesScoredAtBlur) {
  const int shifts = static_cast<int>(shiftModules / kShiftStep + 0.5f);
  float blur = onlyBlur;
  // The probes' rows at their nominal places and the chosen blur are kept,
  // not scored again.
  bool probesScored = probesScoredAtBlur && blur > 0.0f;
  if (blur <= 0.0f) {
    // The probes are scored at their nominal places only: the blur is
    // chosen on them for a fifth of the cost of every shift, and a digit's
    // shifts, scored afterwards at that blur, move it rather than the blur.
    // A trial is dropped as soon as its probes cost more than the best
    // trial's (costs are never negative, so it could not be chosen), or more
    // than the caller's limit.
    // Each probe is scored at every blur tried: its window is gathered once.
    for (std::size_t q = 0; q < kBlurProbes.size(); ++q) {
      const int p = kBlurProbes[q];
      gatherWindow(profile, reversed, places.bounds[p][0], moduleOf(places, p), scratch.probeWindows[q]);
    }
    // A trial whose probes cost more than probesAtMost could only be chosen
    // to be given up.
    const float probeLimit = std::min(giveUpAbove, probesAtMost);
    float bestProbe = kNoCostLimit;
    for (const float trial : kBlurs) {
      if (trial > blurAtMost && trial != kBlurs[0]) break;
      float total = 0.0f;
      for (std::size_t q = 0; q < kBlurProbes.size(); ++q) {
        const int p = kBlurProbes[q];
        total += scorePosition(profile, reversed, places, p, 0, trial, scratch, scratch.trial.cost[p], false,
                               &scratch.probeWindows[q]);
        if (total >= bestProbe || total > probeLimit) break;
      }
      if (total < bestProbe) {
        bestProbe = total;
        blur = trial;
        for (const int p : kBlurProbes) costs.cost[p] = scratch.trial.cost[p];
      } else if (probesPastTheirBlur(total, bestProbe, probeLimit)) {
        break;
      }
    }
    if (bestProbe > probeLimit) return TemplateFit{blur, kNoCostLimit};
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
    if (p == 5 && stopIfReadFromFarEnd && allLeftCodesEven(costs)) return TemplateFit{blur, kNoCostLimit};
  }
  return fit;
}

ProbeBlurs chooseBlursBothWays(const LineProfile& profile, const DigitPlaces& places, float probesAtMost,
                               TemplateScratch& scratch, DigitCosts& forwardCosts, DigitCosts& reversedCosts) {
  for (std::size_t q = 0; q < kBlurProbes.size(); ++q) {
    const int p = kBlurProbes[q];
    gatherWindow(profile, false, places.bounds[p][0], moduleOf(places, p), scratch.probeWindows[q]);
  }
  // Each direction's blur chosen as scoreDigitsByTemplate chooses it, but
  // from the blurriest trial down: the spans read here are those whose edges
  // read no symbol, mostly blurred ones, whose probes then reach their least
  // cost within a trial or two. A trial is dropped for a direction once its
  // probes cost more than that direction's best trial or the limit (an equal
  // cost is counted on: the sharper of two equal trials is chosen, as the
  // search from the sharpest chooses it), and once a trial costs more than
  // the best, the sharper ones are not tried (see probesPastTheirBlur). A
  // window is scored while either direction still wants it.
  struct Direction {
    DigitCosts* costs;
    DigitCosts* trial;
    ProbeBlur chosen{kBlurs.back(), kNoCostLimit};
    float total = 0.0f;
    bool wanted = true;
    bool pastItsBlur = false;  // see probesPastTheirBlur
  };
  std::array<Direction, 2> directions = {Direction{&forwardCosts, &scratch.trial},
                                         Direction{&reversedCosts, &scratch.mirroredTrial}};
  std::array<float, kLeftCodes> mirrored{};
  for (auto trialAt = kBlurs.rbegin(); trialAt != kBlurs.rend(); ++trialAt) {
    const float trial = *trialAt;
    if (directions[0].pastItsBlur && directions[1].pastItsBlur) break;
    for (Direction& d : directions) {
      d.total = 0.0f;
      d.wanted = !d.pastItsBlur;
    }
    for (std::size_t q = 0; q < kBlurProbes.size() && (directions[0].wanted || directions[1].wanted); ++q) {
      const int p = kBlurProbes[q];
      const int seenFromEnd = 11 - p;  // the same digit's position read the other way
      const bool left = p < 6;
      auto& row = scratch.trial.cost[p];
      auto& mirroredRow = scratch.mirroredTrial.cost[seenFromEnd];
      std::array<float, 2> cheapest{};
      // Forward, as scorePosition scores a probe at its nominal place.
      cheapest[0] = scoreWindow(scratch.probeWindows[q], left, places.bounds[p][0], moduleOf(places, p), trial,
                                scratch, row);
      if (left) {
        // Seen from the other end, a right-half digit: its R codes are the
        // G codes here.
        for (int c = 0; c < kRightCodes; ++c) mirroredRow[c] = row[10 + c];
        std::fill(mirroredRow.begin() + kRightCodes, mirroredRow.end(), 1e30f);
        cheapest[1] = cheapestOf(mirroredRow, 0, kRightCodes);
      } else {
        std::fill(row.begin() + kRightCodes, row.end(), 1e30f);
        // Seen from the other end, a left-half digit: its L codes are the
        // mirrored L codes here (on the step rows just made), its G codes
        // the R codes.
        for (int c = 0; c < kRightCodes; ++c) mirrored[c] = kCostScale;
        if (scratch.probeWindows[q].count >= 4) {
          costCodes(scratch.probeWindows[q], kMirroredLeftSteps.data(), kRightCodes, scratch, mirrored);
        }
        for (int c = 0; c < kRightCodes; ++c) {
          mirroredRow[c] = mirrored[c];
          mirroredRow[10 + c] = row[c];
        }
        cheapest[1] = cheapestOf(mirroredRow, 0, kLeftCodes);
      }
      for (int k = 0; k < 2; ++k) {
        Direction& d = directions[k];
        if (!d.wanted) continue;
        d.total += cheapest[k];
        if (d.total > d.chosen.probesCost || d.total > probesAtMost) d.wanted = false;
      }
    }
    for (int k = 0; k < 2; ++k) {
      Direction& d = directions[k];
      if (d.pastItsBlur) continue;
      if (!(d.total <= d.chosen.probesCost)) {
        d.pastItsBlur = probesPastTheirBlur(d.total, d.chosen.probesCost, probesAtMost);
        continue;
      }
      d.chosen = ProbeBlur{trial, d.total};
      for (const int p : kBlurProbes) {
        const int at = k == 0 ? p : 11 - p;
        d.costs->cost[at] = d.trial->cost[at];
      }
    }
  }
  ProbeBlurs blurs{directions[0].chosen, directions[1].chosen};
  for (ProbeBlur* chosen : {&blurs.forward, &blurs.reversed}) {
    if (chosen->probesCost > probesAtMost) chosen->probesCost = kNoCostLimit;
  }
  return blurs;
}

std::array<TemplateFit, 2> scoreDigitsBothWays(const LineProfile& profile, const DigitPlaces& places, float blur,
                                               float shiftModules, float giveUpAbove, TemplateScratch& scratch,
                                               DigitCosts& forwardCosts, DigitCosts& reversedCosts) {
  const int shifts = static_cast<int>(shiftModules / kShiftStep + 0.5f);
  std::array<TemplateFit, 2> fits{TemplateFit{blur, 0.0f}, TemplateFit{blur, 0.0f}};
  std::array<bool, 2> reading{true, true};
  std::array<float, kLeftCodes> own{};
  std::array<float, kLeftCodes> mirrored{};
  for (int p = 0; p < 12 && (reading[0] || reading[1]); ++p) {
    const bool left = p < 6;
    const int seenFromEnd = 11 - p;
    const bool probe = std::find(kBlurProbes.begin(), kBlurProbes.end(), p) != kBlurProbes.end();
    auto& row = forwardCosts.cost[p];
    auto& mirroredRow = reversedCosts.cost[seenFromEnd];
    const float a = places.bounds[p][0];
    const float module = moduleOf(places, p);
    // Each shift's window once, as scorePosition scores it forward (the
    // nominal place of a probe is scored already, both ways); a shift
    // forward is the opposite shift from the other end.
    for (int k = -shifts; k <= shifts; ++k) {
      if (k == 0 && probe) continue;
      const float shifted = a + static_cast<float>(k) * kShiftStep * module;
      gatherWindow(profile, false, shifted, module, scratch.window);
      const DigitWindow& w = scratch.window;
      own.fill(kCostScale);
      mirrored.fill(kCostScale);
      if (stepWindow(w, left, shifted, module, blur, scratch)) {
        if (left) {
          // Forward its L and G codes; from the other end its R codes,
          // which are the G codes here (alone once forward is dropped).
          if (reading[0]) {
            costCodes(w, kCodeSteps.data(), kLeftCodes, scratch, own);
          } else {
            costCodes(w, kCodeSteps.data() + 10, kRightCodes, scratch, mirrored);
            std::copy(mirrored.begin(), mirrored.begin() + kRightCodes, own.begin() + 10);
          }
        } else {
          // Forward its R codes; from the other end its L codes (the
          // mirrored L codes here) and its G codes (the R codes here).
          costCodes(w, kCodeSteps.data() + kLeftCodes, kRightCodes, scratch, own);
          if (reading[1]) costCodes(w, kMirroredLeftSteps.data(), kRightCodes, scratch, mirrored);
        }
      }
      // The other end's row: R from G on the left; L, G from the mirrored L
      // and R on the right.
      std::array<float, kLeftCodes> fromEnd{};
      if (left) {
        for (int c = 0; c < kRightCodes; ++c) fromEnd[c] = own[10 + c];
      } else {
        for (int c = 0; c < kRightCodes; ++c) {
          fromEnd[c] = mirrored[c];
          fromEnd[10 + c] = own[c];
        }
      }
      const int ownCodes = codesAt(p);
      const int endCodes = codesAt(seenFromEnd);
      if (k == -shifts && !probe) {
        std::copy(own.begin(), own.begin() + ownCodes, row.begin());
        std::copy(fromEnd.begin(), fromEnd.begin() + endCodes, mirroredRow.begin());
      } else {
        for (int c = 0; c < ownCodes; ++c) row[c] = std::min(row[c], own[c]);
        for (int c = 0; c < endCodes; ++c) mirroredRow[c] = std::min(mirroredRow[c], fromEnd[c]);
      }
    }
    if (!left) std::fill(row.begin() + kRightCodes, row.end(), 1e30f);
    if (seenFromEnd >= 6) std::fill(mirroredRow.begin() + kRightCodes, mirroredRow.end(), 1e30f);
    // The running totals: forward in its own order, as scoreDigitsByTemplate
    // sums it; from the other end from its last position back (costs are
    // never negative, so a partial total over the limit is over it in any
    // order).
    if (reading[0]) {
      fits[0].totalCost += *std::min_element(row.begin(), row.begin() + codesAt(p));
      if (fits[0].totalCost > giveUpAbove || (p == 5 && allLeftCodesEven(forwardCosts))) reading[0] = false;
    }
    if (reading[1]) {
      fits[1].totalCost += *std::min_element(mirroredRow.begin(), mirroredRow.begin() + codesAt(seenFromEnd));
      if (fits[1].totalCost > giveUpAbove) reading[1] = false;
    }
  }
  // From the other end its left half is known last.
  if (reading[1] && allLeftCodesEven(reversedCosts)) reading[1] = false;
  for (int k = 0; k < 2; ++k) {
    if (!reading[k]) fits[k].totalCost = kNoCostLimit;
  }
  return fits;
}

bool templatesConfirm(const LineProfile& profile, bool reversed, const DigitPlaces& places, float blur,
                      const std::array<std::int8_t, 12>& codes, float margin, TemplateScratch& scratch,
                      DigitCosts& costs) {
  for (int p = 0; p < 12; ++p) {
    auto& row = costs.cost[p];
    scorePosition(profile, reversed, places, p, 0, blur, scratch, row);
    const int chosen = codes[p];
    for (int c = 0; c < codesAt(p); ++c) {
      if (c != chosen && row[c] < row[chosen] + margin) return false;
    }
  }
  return true;
}

}  // namespace tarnwick::thorough
