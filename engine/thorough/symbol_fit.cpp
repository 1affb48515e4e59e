// Fitting a whole symbol to a profile.
#include "symbol_fit.h"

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

constexpr float kCostScale = 10.0f;     // as the digit templates'
constexpr float kContextModules = 3.0f; // modules either side of the symbol and of a digit
constexpr float kMinBlur = 0.2f;
constexpr float kMaxBlur = 1.4f;
constexpr float kMaxWarp = 0.25f;
constexpr float kMaxSpread = 0.6f;
constexpr int kMaxRuns = 32;
constexpr int kFitPasses = 2;
// The geometry's Levenberg-Marquardt fit: at most this many steps tried;
// the damping (relative to the curvature of each parameter) it starts
// with, and by which it is divided after a step that lowered the cost and
// multiplied after one that did not; the fit ends once a step lowers the
// cost by less than kLeastGain of it, or the damping passes kMaxDamping
// (no step along the slopes lowers it any more).
constexpr int kMaxFitSteps = 8;
constexpr double kFirstDamping = 1e-2;
constexpr double kDampingEased = 0.3;
constexpr double kDampingRaised = 10.0;
constexpr double kMaxDamping = 1e3;
constexpr float kLeastGain = 1e-3f;
// The most one step moves each parameter: start and length a module, the
// warp 0.05, blur and spread 0.3 modules, so that a step taken far from
// where the slopes were measured cannot jump to another fit.
constexpr std::array<double, 5> kMaxStep = {1.0, 1.0, 0.05, 0.3, 0.3};  // start and length in modules
// The guard alignment: each end moved up to 1.5 modules either way, in
// quarter modules (so the length by up to 3).
constexpr int kAlignSteps = 6;  // either way, of kAlignStep modules
constexpr float kAlignStep = 0.25f;
constexpr std::array<float, 3> kAlignBlurs = {0.4f, 0.7f, 1.0f};
// Every symbol has its three guards, whatever its digits: where even the
// guards, placed and blurred as well as they can be, leave more than this
// share of their windows' variance unexplained, the span is no symbol that
// could be read, and the whole fit is not made.
constexpr float kMaxGuardCost = 0.5f;

struct Run {
  float from;  // modules
  float to;
};

struct Runs {
  std::array<Run, kMaxRuns> runs;
  int count = 0;
};

// The bars of the symbol with `codes` (left positions 0..19, right 0..9),
// in modules from the start of the first guard bar.
void symbolRuns(const std::array<std::int8_t, 12>& codes, Runs& out) {
  out.count = 0;
  auto bar = [&out](int from, int to) { out.runs[out.count++] = Run{static_cast<float>(from), static_cast<float>(to)}; };
  bar(0, 1);
  bar(2, 3);
  for (int p = 0; p < 12; ++p) {
    if (p == 6) {
      bar(46, 47);
      bar(48, 49);
    }
    const bool left = p < 6;
    const DigitCode& code = left ? kLeftDigitCodes[codes[p]] : kRightDigitCodes[codes[p]];
    int m = digitStartModule(p);
    bool isBar = !left;
    for (int e = 0; e < 4; ++e) {
      if (isBar) bar(m, m + code.widths[e]);
      m += code.widths[e];
      isBar = !isBar;
    }
  }
  bar(92, 93);
  bar(94, 95);
}

// The module coordinate of sample position t under `g`.
float moduleAt(const SymbolGeometry& g, float t) {
  const float w = (t - g.start) / g.length;
  if (std::fabs(g.warp) < 1e-6f) return kSymbolModules * w;
  // t = start + length * (v + warp * v * (1 - v)), solved for v.
  const float b = 1.0f + g.warp;
  const float disc = std::max(0.0f, b * b - 4.0f * g.warp * w);
  return kSymbolModules * (b - std::sqrt(disc)) / (2.0f * g.warp);
}

// moduleAt of the first n of `t`, in place.
void modulesAt(const SymbolGeometry& g, int n, float* t) {
  int i = 0;
  const bool straight = std::fabs(g.warp) < 1e-6f;
#if defined(__SSE2__)
  // Four at a time, each as moduleAt computes it (division and square root
  // are exact in both).
  const __m128 start = _mm_set1_ps(g.start);
  const __m128 length = _mm_set1_ps(g.length);
  const __m128 modules = _mm_set1_ps(kSymbolModules);
  const float b = 1.0f + g.warp;
  const __m128 bFour = _mm_set1_ps(b);
  const __m128 bSquared = _mm_set1_ps(b * b);
  const __m128 fourWarp = _mm_set1_ps(4.0f * g.warp);
  const __m128 twoWarp = _mm_set1_ps(2.0f * g.warp);
  for (; i + 4 <= n; i += 4) {
    const __m128 w = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(t + i), start), length);
    __m128 u;
    if (straight) {
      u = _mm_mul_ps(modules, w);
    } else {
      const __m128 disc = _mm_max_ps(_mm_sub_ps(bSquared, _mm_mul_ps(fourWarp, w)), _mm_setzero_ps());
      u = _mm_div_ps(_mm_mul_ps(modules, _mm_sub_ps(bFour, _mm_sqrt_ps(disc))), twoWarp);
    }
    _mm_storeu_ps(t + i, u);
  }
#endif
  for (; i < n; ++i) t[i] = moduleAt(g, t[i]);
}

// The sample position of module u under `g`.
float positionOf(const SymbolGeometry& g, float u) {
  const float v = u / kSymbolModules;
  return g.start + g.length * (v + g.warp * v * (1.0f - v));
}

// Fills scratch.values/positions with the samples between modules `fromModule`
// and `toModule`; returns their number (0 when they do not fit).
int gatherSamples(const LineProfile& profile, bool reversed, const SymbolGeometry& g, float fromModule,
                  float toModule, SymbolFitScratch& s, float leastStride = 1.0f) {
  const float last = static_cast<float>(profile.count - 1);
  const float from = std::max(0.0f, positionOf(g, fromModule));
  const float to = std::min(last, positionOf(g, toModule));
  if (!(to > from)) return 0;
  const int capacity = static_cast<int>(s.values.size());
  const float stride = std::max(leastStride, std::ceil((to - from) / static_cast<float>(capacity - 1)));
  // Whole samples from the first at or after `from`, `stride` apart (a
  // whole number), up to `to`: counted in integers, every one exact.
  std::int32_t first = 0;
  std::int32_t lastWhole = 0;
  wholeSamplesOf(profile.count, from, to, first, lastWhole);
  if (first > lastWhole) return 0;
  const auto step = static_cast<std::int32_t>(stride);
  const int n = std::min(capacity, (lastWhole - first) / step + 1);
  const float* linear = s.linear.data();
  const std::int32_t end = profile.count - 1;
  int k = 0;
#if defined(__SSE2__)
  // Every sample (most symbols): four at a time, read backwards for a
  // symbol read from the profile's end.
  if (step == 1) {
    const __m128 four = _mm_set1_ps(4.0f);
    __m128 t = _mm_add_ps(_mm_set1_ps(static_cast<float>(first)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
    for (; k + 4 <= n; k += 4) {
      __m128 values;
      if (reversed) {
        const __m128 backwards = _mm_loadu_ps(linear + end - first - k - 3);
        values = _mm_shuffle_ps(backwards, backwards, _MM_SHUFFLE(0, 1, 2, 3));
      } else {
        values = _mm_loadu_ps(linear + first + k);
      }
      _mm_storeu_ps(s.values.data() + k, values);
      _mm_storeu_ps(s.positions.data() + k, t);
      t = _mm_add_ps(t, four);
    }
  }
#endif
  for (; k < n; ++k) {
    const std::int32_t t = first + k * step;
    s.values[static_cast<std::size_t>(k)] = linear[reversed ? end - t : t];
    s.positions[static_cast<std::size_t>(k)] = static_cast<float>(t);
  }
  modulesAt(g, n, s.positions.data());
  return n;
}

// Moves [first, end) on to the runs within `reach` of a block of samples
// from module `low` to `high`: the runs begin in order, so the first in
// reach and the last only move on.
inline void runsInReach(const Runs& runs, float low, float high, float reach, int& first, int& end) {
  while (first < runs.count && runs.runs[first].to < low - reach) ++first;
  end = std::max(end, first);
  while (end < runs.count && runs.runs[end].from < high + reach) ++end;
}

#if defined(TARNWICK_AVX2_FORMS)
// renderRuns' blocks of four, eight samples at a time with AVX2, from sample
// 0 on; returns the samples rendered. The runs in reach of a block are those
// of its two halves together, and a run out of a sample's reach adds exactly
// nothing to it, so each sample sums what it sums alone, in the same order.
__attribute__((target("avx2"))) int renderRunsEight(const Runs& runs, const float* rise, const float* fall,
                                                    float scale, float reach, int n, SymbolFitScratch& s,
                                                    int& first, int& end) {
  const __m256 scaleEight = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    runsInReach(runs, s.positions[i], s.positions[i + 7], reach, first, end);
    const __m256 w = _mm256_mul_ps(_mm256_loadu_ps(s.positions.data() + i), scaleEight);
    __m256 v = _mm256_setzero_ps();
    for (int r = first; r < end; ++r) {
      v = _mm256_add_ps(v, _mm256_sub_ps(gaussianCdfInStepsEight(_mm256_sub_ps(w, _mm256_set1_ps(rise[r]))),
                                         gaussianCdfInStepsEight(_mm256_sub_ps(w, _mm256_set1_ps(fall[r])))));
    }
    _mm256_storeu_ps(s.model.data() + i, v);
  }
  return i;
}
#endif

// The runs' edges as renderRuns and renderSlopes read them: each run's two
// edges, widened by half the spread, in the table's steps, so that a sample
// costs a multiply and a subtraction per edge before its lookup; and how
// far a run reaches, in modules.
struct RunEdges {
  float inverse = 0.0f;  // of the blur
  float scale = 0.0f;    // table steps per module
  float reach = 0.0f;
  std::array<float, kMaxRuns> rise{};
  std::array<float, kMaxRuns> fall{};
};

RunEdges runEdgesInSteps(const Runs& runs, float blur, float spread) {
  RunEdges edges;
  edges.inverse = 1.0f / blur;
  const float half = 0.5f * spread;
  edges.reach = 4.0f * blur + std::fabs(half);
  edges.scale = edges.inverse * kCdfPerUnit;
  for (int r = 0; r < runs.count; ++r) {
    edges.rise[r] = (runs.runs[r].from - half) * edges.scale - kCdfRange * kCdfPerUnit;
    edges.fall[r] = (runs.runs[r].to + half) * edges.scale - kCdfRange * kCdfPerUnit;
  }
  return edges;
}

// The blurred bars, each widened by `spread`, at the gathered samples, into
// scratch.model.
void renderRuns(const Runs& runs, float blur, float spread, int n, SymbolFitScratch& s) {
  const RunEdges edges = runEdgesInSteps(runs, blur, spread);
  const float scale = edges.scale;
  const float reach = edges.reach;
  const float* rise = edges.rise.data();
  const float* fall = edges.fall.data();
  int first = 0;
  int i = 0;
#if defined(__SSE2__)
  // Four samples at a time over the runs that reach any of them: a run out
  // of a sample's reach adds exactly nothing to it (both its edges give the
  // same saturated value), so each sample sums what it sums alone, in the
  // same order.
  const __m128 scaleFour = _mm_set1_ps(scale);
  int end = 0;  // the runs begin in order, so the last one in reach only moves on
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) i = renderRunsEight(runs, rise, fall, scale, reach, n, s, first, end);
#endif
  for (; i + 4 <= n; i += 4) {
    runsInReach(runs, s.positions[i], s.positions[i + 3], reach, first, end);
    const __m128 w = _mm_mul_ps(_mm_loadu_ps(s.positions.data() + i), scaleFour);
    __m128 v = _mm_setzero_ps();
    for (int r = first; r < end; ++r) {
      v = _mm_add_ps(v, _mm_sub_ps(gaussianCdfInStepsFour(_mm_sub_ps(w, _mm_set1_ps(rise[r]))),
                                   gaussianCdfInStepsFour(_mm_sub_ps(w, _mm_set1_ps(fall[r])))));
    }
    _mm_storeu_ps(s.model.data() + i, v);
  }
#endif
  for (; i < n; ++i) {
    const float u = s.positions[i];
    const float w = u * scale;
    while (first < runs.count && runs.runs[first].to < u - reach) ++first;
    float v = 0.0f;
    for (int r = first; r < runs.count && runs.runs[r].from < u + reach; ++r) {
      v += gaussianCdfInSteps(w - rise[r]) - gaussianCdfInSteps(w - fall[r]);
    }
    s.model[i] = v;
  }
}

// The sums a segment's fit is made of, in double: of the values, the
// model, their squares and their products.
struct SegmentSums {
  double v = 0.0, m = 0.0, vv = 0.0, mm = 0.0, vm = 0.0;
};

// Each sum is kept in four lanes, sample from + j in lane j % 4, and the
// lanes added in one order: four lanes at a time or one, every processor
// gets the same sums.
inline constexpr int kSumLanes = 4;

struct LaneSums {
  double v[kSumLanes] = {}, m[kSumLanes] = {}, vv[kSumLanes] = {}, mm[kSumLanes] = {}, vm[kSumLanes] = {};
};

void addToLanes(LaneSums& lanes, int j, float value, float model) {
  const int lane = j % kSumLanes;
  const double v = value;
  const double m = model;
  lanes.v[lane] += v;
  lanes.m[lane] += m;
  lanes.vv[lane] += v * v;
  lanes.mm[lane] += m * m;
  lanes.vm[lane] += v * m;
}

double addLanes(const double* lane) { return (lane[0] + lane[2]) + (lane[1] + lane[3]); }

#if defined(TARNWICK_AVX2_FORMS)
// The whole blocks of four samples from `from` on, four lanes at a time;
// returns the samples summed.
__attribute__((target("avx2"))) int addBlocksToLanes(const float* values, const float* model, int from, int to,
                                                     LaneSums& lanes) {
  __m256d v = _mm256_setzero_pd(), m = _mm256_setzero_pd(), vv = _mm256_setzero_pd(), mm = _mm256_setzero_pd(),
          vm = _mm256_setzero_pd();
  int j = 0;
  for (; from + j + kSumLanes <= to; j += kSumLanes) {
    const __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(values + from + j));
    const __m256d modelled = _mm256_cvtps_pd(_mm_loadu_ps(model + from + j));
    v = _mm256_add_pd(v, value);
    m = _mm256_add_pd(m, modelled);
    vv = _mm256_add_pd(vv, _mm256_mul_pd(value, value));
    mm = _mm256_add_pd(mm, _mm256_mul_pd(modelled, modelled));
    vm = _mm256_add_pd(vm, _mm256_mul_pd(value, modelled));
  }
  _mm256_storeu_pd(lanes.v, v);
  _mm256_storeu_pd(lanes.m, m);
  _mm256_storeu_pd(lanes.vv, vv);
  _mm256_storeu_pd(lanes.mm, mm);
  _mm256_storeu_pd(lanes.vm, vm);
  return j;
}
#endif

SegmentSums segmentSums(const float* values, const float* model, int from, int to) {
  LaneSums lanes;
  int j = 0;
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) j = addBlocksToLanes(values, model, from, to, lanes);
#endif
  for (; from + j < to; ++j) addToLanes(lanes, j, values[from + j], model[from + j]);
  return SegmentSums{addLanes(lanes.v), addLanes(lanes.m), addLanes(lanes.vv), addLanes(lanes.mm), addLanes(lanes.vm)};
}

// Residual and variance of the best value = a + b * model over samples
// [from, to), b < 0 (bars dark).
void addSegmentFit(const SegmentSums& sums, int n, double& residual, double& variance) {
  const double varV = std::max(0.0, sums.vv - sums.v * sums.v / n);
  const double varM = sums.mm - sums.m * sums.m / n;
  const double cov = sums.vm - sums.v * sums.m / n;
  variance += varV;
  residual += (varM > 1e-9 && cov < 0.0) ? std::max(0.0, varV - cov * cov / varM) : varV;
}

void fitSegment(const SymbolFitScratch& s, int from, int to, double& residual, double& variance) {
  const int n = to - from;
  if (n < 3) return;
  addSegmentFit(segmentSums(s.values.data(), s.model.data(), from, to), n, residual, variance);
}

// The samples of the whole symbol and its context under `g`, for
// symbolCost; returns their number.
int gatherSymbolSamples(const LineProfile& profile, bool reversed, const SymbolGeometry& g, SymbolFitScratch& s) {
  // The geometry needs no more than about two samples a module: a symbol
  // sampled more finely is thinned to that for the fit's many renderings.
  const float leastStride = std::max(1.0f, std::floor(g.length / kSymbolModules / 1.75f));
  return gatherSamples(profile, reversed, g, -kContextModules, kSymbolModules + kContextModules, s, leastStride);
}

// Fewer samples than this (about two thirds of one a module) cannot show
// the symbol: its cost is then 1.
constexpr int kLeastSymbolSamples = 2 * kSymbolModules / 3;

// The end of quarter `quarter` (1 to 4) of the symbol among the first n
// gathered samples, the quarter starting at sample `from`: each quarter
// has a brightness and contrast of its own.
int quarterEnd(const SymbolFitScratch& s, int from, int n, int quarter) {
  const float boundary = quarter < 4 ? quarter * kSymbolModules / 4.0f : 1e30f;
  // The module positions increase along the samples.
  return static_cast<int>(std::lower_bound(s.positions.begin() + from, s.positions.begin() + n, boundary) -
                          s.positions.begin());
}

// symbolCost of the model already rendered at the n samples.
float costOfModel(int n, const SymbolFitScratch& s) {
  double residual = 0.0;
  double variance = 0.0;
  int from = 0;
  for (int quarter = 1; quarter <= 4; ++quarter) {
    const int to = quarterEnd(s, from, n, quarter);
    fitSegment(s, from, to, residual, variance);
    from = to;
  }
  return variance > 0.0 ? static_cast<float>(residual / variance) : 1.0f;
}

// The unexplained fraction of the whole symbol under `g` and `runs`, each
// quarter with a brightness and contrast of its own, from the n samples
// gathered under g's start, length and warp.
float symbolCost(const SymbolGeometry& g, const Runs& runs, int n, SymbolFitScratch& s) {
  if (n < kLeastSymbolSamples) return 1.0f;
  renderRuns(runs, g.blur, g.spread, n, s);
  return costOfModel(n, s);
}

#if defined(TARNWICK_AVX2_FORMS)
// renderSlopes eight samples at a time with AVX2, from sample 0 on; returns
// the samples done. As in renderRunsEight, a run out of a sample's reach
// adds exactly nothing to it (its values and densities there are all 0 or
// all saturated), so each sample sums what it sums alone, in the same order.
__attribute__((target("avx2"))) int renderSlopesEight(const Runs& runs, const float* rise, const float* fall,
                                                      float scale, float reach, float inverse, int n,
                                                      SymbolFitScratch& s, int& first) {
  const __m256 scaleEight = _mm256_set1_ps(scale);
  const __m256 toZ = _mm256_set1_ps(1.0f / kCdfPerUnit);
  const __m256 range = _mm256_set1_ps(kCdfRange);
  const __m256 inverseEight = _mm256_set1_ps(inverse);
  const __m256 half = _mm256_set1_ps(0.5f);
  int end = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    runsInReach(runs, s.positions[i], s.positions[i + 7], reach, first, end);
    const __m256 w = _mm256_mul_ps(_mm256_loadu_ps(s.positions.data() + i), scaleEight);
    __m256 model = _mm256_setzero_ps();
    __m256 along = _mm256_setzero_ps();
    __m256 blur = _mm256_setzero_ps();
    __m256 spread = _mm256_setzero_ps();
    for (int r = first; r < end; ++r) {
      const __m256 wRise = _mm256_sub_ps(w, _mm256_set1_ps(rise[r]));
      const __m256 wFall = _mm256_sub_ps(w, _mm256_set1_ps(fall[r]));
      __m256 dRise;
      __m256 dFall;
      const __m256 cRise = gaussianCdfAndDensityInStepsEight(wRise, dRise);
      const __m256 cFall = gaussianCdfAndDensityInStepsEight(wFall, dFall);
      const __m256 zRise = _mm256_sub_ps(_mm256_mul_ps(wRise, toZ), range);
      const __m256 zFall = _mm256_sub_ps(_mm256_mul_ps(wFall, toZ), range);
      model = _mm256_add_ps(model, _mm256_sub_ps(cRise, cFall));
      along = _mm256_add_ps(along, _mm256_sub_ps(dRise, dFall));
      blur = _mm256_add_ps(blur, _mm256_sub_ps(_mm256_mul_ps(zFall, dFall), _mm256_mul_ps(zRise, dRise)));
      spread = _mm256_add_ps(spread, _mm256_add_ps(dRise, dFall));
    }
    _mm256_storeu_ps(s.model.data() + i, model);
    _mm256_storeu_ps(s.slopeAlong.data() + i, _mm256_mul_ps(along, inverseEight));
    _mm256_storeu_ps(s.slopeBlur.data() + i, _mm256_mul_ps(blur, inverseEight));
    _mm256_storeu_ps(s.slopeSpread.data() + i, _mm256_mul_ps(_mm256_mul_ps(half, spread), inverseEight));
  }
  return i;
}
#endif

// The model of renderRuns at the gathered samples, and its slopes: by the
// module coordinate, the blur and the spread. A bar from a to b, widened
// by h either side, is Phi((u - a + h) / blur) - Phi((u - b - h) / blur);
// its slopes are the densities at its two edges over the blur, by u their
// difference, by the blur each weighted by minus its own argument, by the
// spread (h = spread / 2) half their sum.
void renderSlopes(const Runs& runs, float blur, float spread, int n, SymbolFitScratch& s) {
  const RunEdges edges = runEdgesInSteps(runs, blur, spread);
  const float inverse = edges.inverse;
  const float scale = edges.scale;
  const float reach = edges.reach;
  const float* rise = edges.rise.data();
  const float* fall = edges.fall.data();
  const float toZ = 1.0f / kCdfPerUnit;
  int first = 0;
  int i = 0;
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) i = renderSlopesEight(runs, rise, fall, scale, reach, inverse, n, s, first);
#endif
  for (; i < n; ++i) {
    const float u = s.positions[i];
    const float w = u * scale;
    while (first < runs.count && runs.runs[first].to < u - reach) ++first;
    float model = 0.0f;
    float along = 0.0f;
    float blurSlope = 0.0f;
    float spreadSlope = 0.0f;
    for (int r = first; r < runs.count && runs.runs[r].from < u + reach; ++r) {
      const float wRise = w - rise[r];
      const float wFall = w - fall[r];
      float dRise = 0.0f;
      float dFall = 0.0f;
      const float cRise = gaussianCdfAndDensityInSteps(wRise, dRise);
      const float cFall = gaussianCdfAndDensityInSteps(wFall, dFall);
      const float zRise = wRise * toZ - kCdfRange;
      const float zFall = wFall * toZ - kCdfRange;
      model += cRise - cFall;
      along += dRise - dFall;
      blurSlope += zFall * dFall - zRise * dRise;
      spreadSlope += dRise + dFall;
    }
    s.model[i] = model;
    s.slopeAlong[i] = along * inverse;
    s.slopeBlur[i] = blurSlope * inverse;
    s.slopeSpread[i] = 0.5f * spreadSlope * inverse;
  }
}

constexpr int kGeometryParameters = 5;  // start, length, warp, blur, spread
using NormalMatrix = std::array<std::array<double, kGeometryParameters>, kGeometryParameters>;
using NormalVector = std::array<double, kGeometryParameters>;

// Solves a x = b for a symmetric positive definite `a` (Cholesky, in
// place); x replaces b. False when a is not positive definite.
bool solvePositive(NormalMatrix& a, NormalVector& b) {
  constexpr int k = kGeometryParameters;
  for (int j = 0; j < k; ++j) {
    double d = a[j][j];
    for (int m = 0; m < j; ++m) d -= a[j][m] * a[j][m];
    if (!(d > 1e-300)) return false;
    const double l = std::sqrt(d);
    a[j][j] = l;
    for (int i = j + 1; i < k; ++i) {
      double x = a[i][j];
      for (int m = 0; m < j; ++m) x -= a[i][m] * a[j][m];
      a[i][j] = x / l;
    }
  }
  for (int i = 0; i < k; ++i) {
    double x = b[i];
    for (int m = 0; m < i; ++m) x -= a[i][m] * b[m];
    b[i] = x / a[i][i];
  }
  for (int i = k - 1; i >= 0; --i) {
    double x = b[i];
    for (int m = i + 1; m < k; ++m) x -= a[m][i] * b[m];
    b[i] = x / a[i][i];
  }
  return true;
}

// The sums of one quarter that the normal equations are made of: of the
// model m, the values v, the model's slopes d by each parameter, and their
// products. Kept in four lanes, sample from + j in lane j % 4, the lanes
// added in one order (as segmentSums keeps its sums), so that four lanes
// at a time or one give the same sums.
inline constexpr int kQuarterSums = 4 + 3 * kGeometryParameters + kGeometryParameters * (kGeometryParameters + 1) / 2;

struct QuarterSums {
  double m = 0.0, mm = 0.0, v = 0.0, vm = 0.0;
  NormalVector d{}, md{}, vd{};
  NormalMatrix dd{};  // lower triangle
};

// Sample i's slopes by start, length, warp, blur and spread: sample t is
// at module u where t = start + length * (x + warp * x * (1 - x)), x = u / 95.
inline void slopesOfSample(const SymbolGeometry& g, double position, double along, double blur, double spread,
                           double* d) {
  const double x = position / kSymbolModules;
  const double inverseWidth = 1.0 / (g.length * (1.0 + g.warp * (1.0 - 2.0 * x)) / kSymbolModules);
  const double a = -along * inverseWidth;
  d[0] = a;
  d[1] = a * (x + g.warp * x * (1.0 - x));
  d[2] = a * g.length * x * (1.0 - x);
  d[3] = blur;
  d[4] = spread;
}

// The lanes' sums, lane by lane: m, mm, v, vm, then d, md, vd and the lower
// triangle of dd, each kSumLanes wide.
using QuarterLanes = std::array<double, kQuarterSums * kSumLanes>;

void addSampleToLanes(QuarterLanes& lanes, int lane, double m, double v, const double* d) {
  double* at = lanes.data() + lane;
  auto add = [&at](double x) {
    *at += x;
    at += kSumLanes;
  };
  add(m);
  add(m * m);
  add(v);
  add(v * m);
  for (int c = 0; c < kGeometryParameters; ++c) add(d[c]);
  for (int c = 0; c < kGeometryParameters; ++c) add(m * d[c]);
  for (int c = 0; c < kGeometryParameters; ++c) add(v * d[c]);
  for (int c = 0; c < kGeometryParameters; ++c) {
    for (int e = 0; e <= c; ++e) add(d[c] * d[e]);
  }
}

#if defined(TARNWICK_AVX2_FORMS)
// Adds `value` to the four lanes of one sum at `at`, and moves on to the next sum.
__attribute__((target("avx2"))) inline void addToFourLanes(double*& at, __m256d value) {
  _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), value));
  at += kSumLanes;
}

// addSampleToLanes of the whole blocks of four samples from `from` to `to`,
// four lanes at a time, each lane as the plain form computes it; returns
// the samples summed.
__attribute__((target("avx2"))) int addQuarterBlocksToLanes(const SymbolGeometry& g, const SymbolFitScratch& s,
                                                            int from, int to, QuarterLanes& lanes) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d modules = _mm256_set1_pd(kSymbolModules);
  const __m256d length = _mm256_set1_pd(g.length);
  const __m256d warp = _mm256_set1_pd(g.warp);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  int j = 0;
  for (; from + j + kSumLanes <= to; j += kSumLanes) {
    const int i = from + j;
    const __m256d m = _mm256_cvtps_pd(_mm_loadu_ps(s.model.data() + i));
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(s.values.data() + i));
    const __m256d x = _mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(s.positions.data() + i)), modules);
    const __m256d along = _mm256_cvtps_pd(_mm_loadu_ps(s.slopeAlong.data() + i));
    const __m256d width = _mm256_div_pd(
        _mm256_mul_pd(length, _mm256_add_pd(one, _mm256_mul_pd(warp, _mm256_sub_pd(one, _mm256_mul_pd(two, x))))),
        modules);
    const __m256d inverseWidth = _mm256_div_pd(one, width);
    const __m256d a = _mm256_mul_pd(_mm256_xor_pd(along, signBit), inverseWidth);  // -along, exactly
    const __m256d oneLess = _mm256_sub_pd(one, x);
    __m256d d[kGeometryParameters];
    d[0] = a;
    d[1] = _mm256_mul_pd(a, _mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(warp, x), oneLess)));
    d[2] = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(a, length), x), oneLess);
    d[3] = _mm256_cvtps_pd(_mm_loadu_ps(s.slopeBlur.data() + i));
    d[4] = _mm256_cvtps_pd(_mm_loadu_ps(s.slopeSpread.data() + i));
    double* at = lanes.data();
    addToFourLanes(at, m);
    addToFourLanes(at, _mm256_mul_pd(m, m));
    addToFourLanes(at, v);
    addToFourLanes(at, _mm256_mul_pd(v, m));
    for (int c = 0; c < kGeometryParameters; ++c) addToFourLanes(at, d[c]);
    for (int c = 0; c < kGeometryParameters; ++c) addToFourLanes(at, _mm256_mul_pd(m, d[c]));
    for (int c = 0; c < kGeometryParameters; ++c) addToFourLanes(at, _mm256_mul_pd(v, d[c]));
    for (int c = 0; c < kGeometryParameters; ++c) {
      for (int e = 0; e <= c; ++e) addToFourLanes(at, _mm256_mul_pd(d[c], d[e]));
    }
  }
  return j;
}
#endif

// The quarter's sums over samples [from, to).
QuarterSums quarterSums(const SymbolGeometry& g, const SymbolFitScratch& s, int from, int to) {
  QuarterLanes lanes{};
  int j = 0;
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) j = addQuarterBlocksToLanes(g, s, from, to, lanes);
#endif
  for (; from + j < to; ++j) {
    const int i = from + j;
    double d[kGeometryParameters];
    slopesOfSample(g, s.positions[i], s.slopeAlong[i], s.slopeBlur[i], s.slopeSpread[i], d);
    addSampleToLanes(lanes, j % kSumLanes, s.model[i], s.values[i], d);
  }
  const double* at = lanes.data();
  auto next = [&at]() {
    const double sum = addLanes(at);
    at += kSumLanes;
    return sum;
  };
  QuarterSums sums;
  sums.m = next();
  sums.mm = next();
  sums.v = next();
  sums.vm = next();
  for (int c = 0; c < kGeometryParameters; ++c) sums.d[c] = next();
  for (int c = 0; c < kGeometryParameters; ++c) sums.md[c] = next();
  for (int c = 0; c < kGeometryParameters; ++c) sums.vd[c] = next();
  for (int c = 0; c < kGeometryParameters; ++c) {
    for (int e = 0; e <= c; ++e) sums.dd[c][e] = next();
  }
  return sums;
}

// The Gauss-Newton normal equations of symbolCost's residual under `g`,
// from the n samples gathered and the model and slopes rendered there:
// `a` the residual's Jacobian squared, `gradient` its product with the
// residual. Each quarter's brightness and contrast, fitted anew at every
// geometry, are projected out of the Jacobian (variable projection,
// Golub and Pereyra): a step asks only what they cannot take up.
void normalEquations(const SymbolGeometry& g, int n, const SymbolFitScratch& s, NormalMatrix& a,
                     NormalVector& gradient) {
  for (auto& row : a) row.fill(0.0);
  gradient.fill(0.0);
  int from = 0;
  for (int quarter = 1; quarter <= 4; ++quarter) {
    const int to = quarterEnd(s, from, n, quarter);
    const int count = to - from;
    if (count < 3) {
      from = to;
      continue;
    }
    const QuarterSums q = quarterSums(g, s, from, to);
    from = to;
    const double varM = q.mm - q.m * q.m / count;
    const double cov = q.vm - q.v * q.m / count;
    if (!(varM > 1e-9) || cov >= 0.0) continue;  // symbolCost explains nothing here either
    // The residual is v - level - contrast * m; its slope by parameter c is
    // -contrast * d_c less what level and contrast take up, the projection
    // of d_c on 1 and m (with the inverse of their Gram matrix).
    const double contrast = cov / varM;
    const double level = (q.v - contrast * q.m) / count;
    const double det = count * q.mm - q.m * q.m;
    const double g11 = q.mm / det, g1m = -q.m / det, gmm = count / det;
    for (int c = 0; c < kGeometryParameters; ++c) {
      // The residual is orthogonal to 1 and m, so only the slope itself counts here.
      gradient[c] += -contrast * (q.vd[c] - level * q.d[c] - contrast * q.md[c]);
      for (int e = 0; e <= c; ++e) {
        const double taken = q.d[c] * (g11 * q.d[e] + g1m * q.md[e]) + q.md[c] * (g1m * q.d[e] + gmm * q.md[e]);
        a[c][e] += contrast * contrast * (q.dd[c][e] - taken);
      }
    }
  }
  for (int c = 0; c < kGeometryParameters; ++c) {
    for (int e = c + 1; e < kGeometryParameters; ++e) a[c][e] = a[e][c];
  }
}

// Start, length, warp, blur and spread fitted to the whole symbol with
// `runs` by Levenberg-Marquardt: Gauss-Newton steps on the model's slopes,
// damped towards steepest descent (each parameter scaled by its own
// curvature) until they lower the cost. Each step tried costs one
// rendering of the model, each step taken one of its slopes; a few steps
// reach the fit that a search parameter by parameter took some thirty
// trials to approach.
void fitGeometry(const LineProfile& profile, bool reversed, const Runs& runs, SymbolGeometry& g,
                 SymbolFitScratch& s) {
  int n = gatherSymbolSamples(profile, reversed, g, s);
  if (n < kLeastSymbolSamples) return;
  // The slopes' rendering is the model's too: the cost at the start comes from it.
  renderSlopes(runs, g.blur, g.spread, n, s);
  float best = costOfModel(n, s);
  NormalMatrix curvature{};
  NormalVector gradient{};
  normalEquations(g, n, s, curvature, gradient);
  bool slopesOfBest = true;
  const float module = g.length / kSymbolModules;
  double damping = kFirstDamping;
  for (int step = 0; step < kMaxFitSteps; ++step) {
    if (!slopesOfBest) {
      renderSlopes(runs, g.blur, g.spread, n, s);
      normalEquations(g, n, s, curvature, gradient);
      slopesOfBest = true;
    }
    NormalMatrix a = curvature;
    NormalVector move{};
    for (int c = 0; c < kGeometryParameters; ++c) {
      a[c][c] += damping * curvature[c][c] + 1e-12;
      move[c] = -gradient[c];
    }
    if (!solvePositive(a, move)) return;
    double shrink = 1.0;
    for (int c = 0; c < kGeometryParameters; ++c) {
      const double most = c < 2 ? kMaxStep[c] * module : kMaxStep[c];
      if (std::fabs(move[c]) * shrink > most) shrink = most / std::fabs(move[c]);
    }
    SymbolGeometry trial = g;
    trial.start = static_cast<float>(g.start + shrink * move[0]);
    trial.length = static_cast<float>(g.length + shrink * move[1]);
    trial.warp = std::clamp(static_cast<float>(g.warp + shrink * move[2]), -kMaxWarp, kMaxWarp);
    trial.blur = std::clamp(static_cast<float>(g.blur + shrink * move[3]), kMinBlur, kMaxBlur);
    trial.spread = std::clamp(static_cast<float>(g.spread + shrink * move[4]), -kMaxSpread, kMaxSpread);
    const bool moves = trial.start != g.start || trial.length != g.length || trial.warp != g.warp ||
                       trial.blur != g.blur || trial.spread != g.spread;
    if (!moves || !(trial.length > 0.0f)) return;
    const int trialSamples = gatherSymbolSamples(profile, reversed, trial, s);
    const float cost = symbolCost(trial, runs, trialSamples, s);
    if (cost < best - 1e-5f) {
      const bool last = best - cost < kLeastGain * best;
      best = cost;
      g = trial;
      n = trialSamples;
      slopesOfBest = false;
      damping *= kDampingEased;
      if (last || n < kLeastSymbolSamples) return;
    } else {
      // Nearer steepest descent and shorter: the slopes of g still hold.
      damping *= kDampingRaised;
      if (damping > kMaxDamping) return;
    }
  }
}

// The guards and the modules next to them, which every symbol shares
// whatever its digits: the quiet zone, the start guard and the space that
// begins the first digit; the bar that ends the sixth, the centre guard and
// the bar that begins the seventh; the space that ends the twelfth, the end
// guard and the quiet zone. In modules, with their bars.
struct GuardWindow {
  float from;
  float to;
  Runs bars;
};

std::array<GuardWindow, 3> makeGuardWindows() {
  std::array<GuardWindow, 3> windows{};
  windows[0] = {-kContextModules, 4.0f, {}};
  windows[0].bars.runs[0] = {0.0f, 1.0f};
  windows[0].bars.runs[1] = {2.0f, 3.0f};
  windows[0].bars.count = 2;
  windows[1] = {44.0f, 51.0f, {}};
  windows[1].bars.runs[0] = {44.0f, 45.0f};
  windows[1].bars.runs[1] = {46.0f, 47.0f};
  windows[1].bars.runs[2] = {48.0f, 49.0f};
  windows[1].bars.runs[3] = {50.0f, 51.0f};
  windows[1].bars.count = 4;
  windows[2] = {91.0f, kSymbolModules + kContextModules, {}};
  windows[2].bars.runs[0] = {92.0f, 93.0f};
  windows[2].bars.runs[1] = {94.0f, 95.0f};
  windows[2].bars.count = 2;
  return windows;
}
const std::array<GuardWindow, 3> kGuardWindows = makeGuardWindows();

// The unexplained fraction of guard window `window` under `g`, added to
// `residual` and `variance`; false when the window has too few samples.
bool addGuardWindowFit(const LineProfile& profile, bool reversed, const SymbolGeometry& g, const GuardWindow& window,
                       SymbolFitScratch& s, double& residual, double& variance) {
  const int n = gatherSamples(profile, reversed, g, window.from, window.to, s);
  if (n < 4) return false;
  renderRuns(window.bars, g.blur, g.spread, n, s);
  fitSegment(s, 0, n, residual, variance);
  return true;
}

// The unexplained fraction of the three guard windows under `g`, each with a
// brightness and contrast of its own.
float guardCost(const LineProfile& profile, bool reversed, const SymbolGeometry& g, SymbolFitScratch& s) {
  double residual = 0.0;
  double variance = 0.0;
  for (const GuardWindow& window : kGuardWindows) {
    if (!addGuardWindowFit(profile, reversed, g, window, s, residual, variance)) return 1.0f;
  }
  return variance > 0.0 ? static_cast<float>(residual / variance) : 1.0f;
}

// The guess's ends moved onto the guards, which every symbol shares, scored
// on the guards alone so that the digits' codes, not yet known, cannot
// mislead it: the blur chosen at the guess, then the start guard placed on
// its own window in quarter modules (the end kept where it is), then the
// end guard on its own. Each end's place depends on its own guard only, so
// the two are searched one after the other, a trial scoring one window,
// rather than over a grid of both scoring all three; the centre guard, whose
// place a perspective moves, is left to the whole symbol's fit. Returns the
// three guards' cost where they are placed.
float alignGuards(const LineProfile& profile, bool reversed, SymbolGeometry& g, SymbolFitScratch& s) {
  const float module = g.length / kSymbolModules;
  // The blur is chosen at the guess, and the ends searched at that blur
  // alone; the whole symbol's fit refines it afterwards.
  float bestBlurCost = 1e30f;
  float blur = kAlignBlurs[0];
  for (const float trial : kAlignBlurs) {
    SymbolGeometry atBlur = g;
    atBlur.blur = trial;
    const float cost = guardCost(profile, reversed, atBlur, s);
    if (cost < bestBlurCost) {
      bestBlurCost = cost;
      blur = trial;
    }
  }
  g.blur = blur;
  for (const bool startGuard : {true, false}) {
    const GuardWindow& window = kGuardWindows[startGuard ? 0 : 2];
    const SymbolGeometry from = g;
    float least = 1e30f;
    for (int i = -kAlignSteps; i <= kAlignSteps; ++i) {
      SymbolGeometry trial = from;
      const float shift = static_cast<float>(i) * kAlignStep * module;
      if (startGuard) {
        trial.start += shift;
        trial.length -= shift;
      } else {
        trial.length += shift;
      }
      double residual = 0.0;
      double variance = 0.0;
      const bool fitted = addGuardWindowFit(profile, reversed, trial, window, s, residual, variance);
      const float cost = fitted && variance > 0.0 ? static_cast<float>(residual / variance) : 1.0f;
      if (cost < least) {
        least = cost;
        g = trial;
      }
    }
  }
  return guardCost(profile, reversed, g, s);
}

// A code's two bars within its digit, each as the rows of its start's step
// and its end's (the end's step is 1 - that of a bar ending there).
struct DigitBars {
  const float* rise[2];
  const float* fall[2];
};

// The model's sample j: the context, each bar added as rise + fall - 1.
float digitModelAt(const float* context, const DigitBars& bars, int j) {
  float model = context[j];
  model += bars.rise[0][j] + bars.fall[0][j] - 1.0f;
  model += bars.rise[1][j] + bars.fall[1][j] - 1.0f;
  return model;
}

#if defined(TARNWICK_AVX2_FORMS)
// digitModelAt and addToLanes four samples at a time, over the whole blocks
// of four; returns the samples summed.
__attribute__((target("avx2"))) int addDigitBlocksToLanes(const float* context, const DigitBars& bars,
                                                          const float* values, int n, LaneSums& lanes) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m256d m = _mm256_setzero_pd(), mm = _mm256_setzero_pd(), vm = _mm256_setzero_pd();
  int j = 0;
  for (; j + kSumLanes <= n; j += kSumLanes) {
    __m128 model = _mm_loadu_ps(context + j);
    model = _mm_add_ps(model, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(bars.rise[0] + j), _mm_loadu_ps(bars.fall[0] + j)), one));
    model = _mm_add_ps(model, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(bars.rise[1] + j), _mm_loadu_ps(bars.fall[1] + j)), one));
    const __m256d modelled = _mm256_cvtps_pd(model);
    const __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(values + j));
    m = _mm256_add_pd(m, modelled);
    mm = _mm256_add_pd(mm, _mm256_mul_pd(modelled, modelled));
    vm = _mm256_add_pd(vm, _mm256_mul_pd(value, modelled));
  }
  _mm256_storeu_pd(lanes.m, m);
  _mm256_storeu_pd(lanes.mm, mm);
  _mm256_storeu_pd(lanes.vm, vm);
  return j;
}
#endif

// The sums of the model of a digit's code over its n samples, in the lanes
// of segmentSums, beside the values' own sums `valueSums` (which every code
// of the digit shares).
SegmentSums digitModelSums(const float* context, const DigitBars& bars, const float* values, int n,
                           const SegmentSums& valueSums) {
  LaneSums lanes;
  int j = 0;
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) j = addDigitBlocksToLanes(context, bars, values, n, lanes);
#endif
  for (; j < n; ++j) addToLanes(lanes, j, values[j], digitModelAt(context, bars, j));
  SegmentSums sums = valueSums;
  sums.m = addLanes(lanes.m);
  sums.mm = addLanes(lanes.mm);
  sums.vm = addLanes(lanes.vm);
  return sums;
}

#if defined(TARNWICK_AVX2_FORMS)
// A boundary's steps as a bar's start and as its end (see rescoreDigits),
// eight samples at a time, each as four at a time give it; returns the
// samples done.
__attribute__((target("avx2"))) int boundaryStepsEight(const float* positions, int n, float scale, float rise,
                                                       float fall, float* starts, float* ends) {
  const __m256 scaleEight = _mm256_set1_ps(scale);
  const __m256 riseEight = _mm256_set1_ps(rise);
  const __m256 fallEight = _mm256_set1_ps(fall);
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 w = _mm256_mul_ps(_mm256_loadu_ps(positions + i), scaleEight);
    _mm256_storeu_ps(starts + i, gaussianCdfInStepsEight(_mm256_sub_ps(w, riseEight)));
    _mm256_storeu_ps(ends + i, _mm256_sub_ps(one, gaussianCdfInStepsEight(_mm256_sub_ps(w, fallEight))));
  }
  return i;
}
#endif

// Every code at every position, in the context of the other positions' codes.
void rescoreDigits(const LineProfile& profile, bool reversed, const SymbolGeometry& g, SymbolFitScratch& s,
                   DigitCosts& costs) {
  Runs all;
  Runs context;
  symbolRuns(s.codes, all);
  for (int p = 0; p < 12; ++p) {
    const bool left = p < 6;
    const int start = digitStartModule(p);
    const int n = gatherSamples(profile, reversed, g, static_cast<float>(start) - kContextModules,
                                static_cast<float>(start) + 7.0f + kContextModules, s);
    auto& row = costs.cost[p];
    row.fill(1e30f);
    if (n < 6) {
      std::fill(row.begin(), row.begin() + codesAt(p), kCostScale);
      continue;
    }
    // The bars around the digit are the same for every code: rendered once.
    context.count = 0;
    for (int r = 0; r < all.count; ++r) {
      if (all.runs[r].to <= static_cast<float>(start) || all.runs[r].from >= static_cast<float>(start + 7)) {
        context.runs[context.count++] = all.runs[r];
      }
    }
    renderRuns(context, g.blur, g.spread, n, s);
    std::copy(s.model.begin(), s.model.begin() + n, s.contextModel.begin());
    // Every code's bars begin and end on the digit's eight module
    // boundaries: each boundary's blurred step, as a bar's start and as its
    // end (the bar widened by the spread), is rendered once for all codes.
    // (The steps as renderRuns would give them for a bar from the boundary
    // on, and for one up to it.)
    const float half = 0.5f * g.spread;
    const float scale = (1.0f / g.blur) * kCdfPerUnit;
    for (int b = 0; b <= 7; ++b) {
      const auto boundary = static_cast<float>(start + b);
      const float rise = (boundary - half) * scale - kCdfRange * kCdfPerUnit;
      const float fall = (boundary + half) * scale - kCdfRange * kCdfPerUnit;
      float* starts = s.barStarts[b].data();
      float* ends = s.barEnds[b].data();
      int i = 0;
#if defined(TARNWICK_AVX2_FORMS)
      if (hasAvx2()) i = boundaryStepsEight(s.positions.data(), n, scale, rise, fall, starts, ends);
#endif
#if defined(__SSE2__)
      const __m128 scaleFour = _mm_set1_ps(scale);
      const __m128 riseFour = _mm_set1_ps(rise);
      const __m128 fallFour = _mm_set1_ps(fall);
      const __m128 one = _mm_set1_ps(1.0f);
      for (; i + 4 <= n; i += 4) {
        const __m128 w = _mm_mul_ps(_mm_loadu_ps(s.positions.data() + i), scaleFour);
        _mm_storeu_ps(starts + i, gaussianCdfInStepsFour(_mm_sub_ps(w, riseFour)));
        _mm_storeu_ps(ends + i, _mm_sub_ps(one, gaussianCdfInStepsFour(_mm_sub_ps(w, fallFour))));
      }
#endif
      for (; i < n; ++i) {
        const float w = s.positions[i] * scale;
        starts[i] = gaussianCdfInSteps(w - rise);
        ends[i] = 1.0f - gaussianCdfInSteps(w - fall);
      }
    }
    // The values' sums, which every code shares.
    const SegmentSums valueSums = segmentSums(s.values.data(), s.contextModel.data(), 0, n);
    for (int c = 0; c < codesAt(p); ++c) {
      const DigitCode& code = left ? kLeftDigitCodes[c] : kRightDigitCodes[c];
      DigitBars bars{};
      int bar = 0;
      int m = 0;
      bool isBar = !left;
      for (int e = 0; e < 4; ++e) {
        if (isBar) {
          bars.rise[bar] = s.barStarts[m].data();
          bars.fall[bar] = s.barEnds[m + code.widths[e]].data();
          ++bar;
        }
        m += code.widths[e];
        isBar = !isBar;
      }
      const SegmentSums sums = digitModelSums(s.contextModel.data(), bars, s.values.data(), n, valueSums);
      double residual = 0.0;
      double variance = 0.0;
      addSegmentFit(sums, n, residual, variance);
      row[c] = variance > 0.0 ? kCostScale * static_cast<float>(residual / variance) : kCostScale;
    }
  }
}

void takeCheapestCodes(const DigitCosts& costs, SymbolFitScratch& s) {
  for (int p = 0; p < 12; ++p) {
    const auto& row = costs.cost[p];
    s.codes[p] = static_cast<std::int8_t>(std::min_element(row.begin(), row.begin() + codesAt(p)) - row.begin());
  }
}

}  // namespace

float warpPlacingCentre(float start, float length, float centre) {
  // At v = 1/2, start + length * (v + warp * v * (1 - v)) is
  // start + length * (1/2 + warp / 4).
  if (!(length > 0.0f)) return 0.0f;
  return std::clamp(4.0f * ((centre - start) / length - 0.5f), -kMaxWarp, kMaxWarp);
}

bool fitSymbol(const LineProfile& profile, bool reversed, bool roughGuess, SymbolGeometry& geometry,
               SymbolFitScratch& scratch, DigitCosts& costs) {
  if (geometry.length < kSymbolModules * 0.8f || profile.count < kSymbolModules) return false;
  // A rough guess is first aligned on the guards; then from the first
  // reading's codes, the symbol and its digits in turn.
  // The profile in linear light, once: every trial geometry samples it.
  if (scratch.linear.size() < static_cast<std::size_t>(profile.count)) scratch.linear.resize(profile.count);
  linearLightRun(profile.values.data(), profile.count, false, scratch.linear.data());
  takeCheapestCodes(costs, scratch);
  if (roughGuess) {
    const SymbolGeometry guess = geometry;
    if (alignGuards(profile, reversed, geometry, scratch) > kMaxGuardCost) {
      geometry = guess;
      return false;
    }
    rescoreDigits(profile, reversed, geometry, scratch, costs);
    takeCheapestCodes(costs, scratch);
  } else if (guardCost(profile, reversed, geometry, scratch) > kMaxGuardCost) {
    return false;
  }
  Runs runs;
  for (int pass = 0; pass < kFitPasses; ++pass) {
    const std::array<std::int8_t, 12> before = scratch.codes;
    symbolRuns(scratch.codes, runs);
    fitGeometry(profile, reversed, runs, geometry, scratch);
    rescoreDigits(profile, reversed, geometry, scratch, costs);
    takeCheapestCodes(costs, scratch);
    if (scratch.codes == before) break;  // the codes the geometry was fitted to stand
  }
  return true;
}

}  // namespace tarnwick::thorough
