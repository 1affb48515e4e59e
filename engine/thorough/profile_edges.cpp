// Edge location on a line profile.
#include "profile_edges.h"

#include "processor_features.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::thorough {
namespace {

// A Gaussian of `sigma` samples, at most 7 taps a side.
__attribute__((always_inline)) inline void smoothProfile(const float* in, std::int32_t n, float sigma, float* out) {
  // The ends repeat the first and last samples; the samples between need
  // no clamping, so their loop runs straight.
  if (sigma <= 0.0f) {
    auto at = [&](std::int32_t i) {
      const float left = in[std::max(i - 1, 0)];
      const float right = in[std::min(i + 1, n - 1)];
      out[i] = 0.25f * left + 0.5f * in[i] + 0.25f * right;
    };
    at(0);
    for (std::int32_t i = 1; i + 1 < n; ++i) out[i] = 0.25f * in[i - 1] + 0.5f * in[i] + 0.25f * in[i + 1];
    if (n > 1) at(n - 1);
    return;
  }
  float taps[8];
  const int radius = std::min(7, static_cast<int>(std::ceil(2.5f * sigma)));
  float total = 0.0f;
  for (int k = 0; k <= radius; ++k) {
    taps[k] = std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma));
    total += k == 0 ? taps[k] : 2.0f * taps[k];
  }
  for (int k = 0; k <= radius; ++k) taps[k] /= total;
  auto at = [&](std::int32_t i) {
    float sum = taps[0] * in[i];
    for (int k = 1; k <= radius; ++k) {
      sum += taps[k] * (in[std::max(i - k, 0)] + in[std::min(i + k, n - 1)]);
    }
    out[i] = sum;
  };
  const std::int32_t inner = std::min(radius, n);
  for (std::int32_t i = 0; i < inner; ++i) at(i);
  // Tap by tap over all the samples between, each sample summing its taps
  // in the same order as at(): loops the compiler runs four samples at a time.
  for (std::int32_t i = inner; i < n - radius; ++i) out[i] = taps[0] * in[i];
  for (int k = 1; k <= radius; ++k) {
    const float tap = taps[k];
    for (std::int32_t i = inner; i < n - radius; ++i) out[i] += tap * (in[i - k] + in[i + k]);
  }
  for (std::int32_t i = std::max(inner, n - radius); i < n; ++i) at(i);
}

// Moves each edge to where the profile crosses half-way between the
// brightest and darkest values of the elements on either side of it, found
// between its neighbouring edges: where edges lie a few samples apart, the
// derivative's extrema of neighbouring edges pull on each other, the
// crossing does not. An edge whose crossing is not within a sample and a half
// of its extremum keeps the extremum.
void refineAtHalfLevel(const LineProfile& profile, EdgeList& list) {
  const float* v = profile.values.data();
  const std::int32_t n = profile.count;
  const std::int32_t count = list.count;
  if (count < 2) return;
  // The extreme value of the element between edges k and k + 1, computed
  // before any edge moves.
  auto extreme = [&](float from, float to, bool brightest) {
    std::int32_t first = 0;
    std::int32_t last = 0;
    wholeSamplesOf(n, from, to, first, last);
    float value = brightest ? -1e30f : 1e30f;
    for (std::int32_t i = first; i <= last; ++i) value = brightest ? std::max(value, v[i]) : std::min(value, v[i]);
    return value;
  };
  float before = extreme(list.edges[0].position - 8.0f, list.edges[0].position, list.edges[0].falling);
  for (std::int32_t k = 0; k < count; ++k) {
    ProfileEdge& edge = list.edges[k];
    const float nextPosition = k + 1 < count ? list.edges[k + 1].position : edge.position + 8.0f;
    // Falling: bright before, dark after; rising the other way round.
    const float after = extreme(edge.position, nextPosition, !edge.falling);
    const float half = 0.5f * (before + after);
    before = after;
    const auto centre = static_cast<std::int32_t>(edge.position);
    for (std::int32_t i = std::max<std::int32_t>(0, centre - 1); i <= std::min(n - 2, centre + 1); ++i) {
      const float a = v[i] - half;
      const float b = v[i + 1] - half;
      if ((a > 0.0f) != (b > 0.0f) || a == 0.0f) {
        const float t = a == b ? 0.0f : a / (a - b);
        const float crossing = static_cast<float>(i) + t;
        if (std::fabs(crossing - edge.position) <= 1.5f) edge.position = crossing;
        break;
      }
    }
  }
}

// The smoothed profile and its derivative (0 at both ends) of a profile of
// n >= 5 samples.
__attribute__((always_inline)) inline void smoothAndDifferentiate(const float* in, std::int32_t n, float sigma,
                                                                  float* smoothed, float* d) {
  smoothProfile(in, n, sigma, smoothed);
  d[0] = 0.0f;
  d[n - 1] = 0.0f;
  for (std::int32_t i = 1; i + 1 < n; ++i) d[i] = 0.5f * (smoothed[i + 1] - smoothed[i - 1]);
}

void smoothAndDifferentiateOne(const float* in, std::int32_t n, float sigma, float* smoothed, float* d) {
  smoothAndDifferentiate(in, n, sigma, smoothed, d);
}

#if defined(TARNWICK_AVX2_FORMS)
// The same loops, which the compiler runs eight samples at a time: each
// sample's value is worked out by the same operations in the same order.
__attribute__((target("avx2"))) void smoothAndDifferentiateEight(const float* in, std::int32_t n, float sigma,
                                                                 float* smoothed, float* d) {
  smoothAndDifferentiate(in, n, sigma, smoothed, d);
}
#endif

}  // namespace

void findEdges(const LineProfile& profile, const EdgeOptions& options, EdgeScratch& scratch, EdgeList& list) {
  list.count = 0;
  const std::int32_t n = profile.count;
  if (n < 5) return;
  float* smoothed = scratch.smoothed.data();
  float* d = scratch.derivative.data();
  float* peak = scratch.localPeak.data();
#if defined(TARNWICK_AVX2_FORMS)
  if (hasAvx2()) {
    smoothAndDifferentiateEight(profile.values.data(), n, options.smoothing, smoothed, d);
  } else {
    smoothAndDifferentiateOne(profile.values.data(), n, options.smoothing, smoothed, d);
  }
#else
  smoothAndDifferentiateOne(profile.values.data(), n, options.smoothing, smoothed, d);
#endif
  // The strongest |derivative| of each block of the window's size, then of
  // each block and its two neighbours: the strongest edges near a sample.
  const int w = std::max(1, options.window);
  const std::int32_t blocks = (n + w - 1) / w;
  for (std::int32_t start = 0; start < n; start += w) {
    const std::int32_t end = std::min(n, start + w);
    std::int32_t i = start;
    float m = 0.0f;
#if defined(__SSE2__)
    // The largest of finite magnitudes, whatever the order they are met in.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 four = _mm_setzero_ps();
    for (; i + 4 <= end; i += 4) four = _mm_max_ps(four, _mm_andnot_ps(signBit, _mm_loadu_ps(d + i)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, four);
    m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; i < end; ++i) m = std::max(m, std::fabs(d[i]));
    peak[start / w] = m;
  }
  // Near each block, in place from the first block on (each entry read
  // before it is overwritten, its own value kept aside).
  float previous = 0.0f;
  for (std::int32_t b = 0; b < blocks; ++b) {
    const float own = peak[b];
    float nearPeak = own;
    if (b > 0) nearPeak = std::max(nearPeak, previous);
    if (b + 1 < blocks) nearPeak = std::max(nearPeak, peak[b + 1]);
    previous = own;
    peak[b] = nearPeak;
  }
  const std::int32_t capacity = static_cast<std::int32_t>(list.edges.size());
  std::int32_t count = 0;
  // Whether sample i is an extremum of the derivative's size, at least the floor.
  auto isExtremum = [&](std::int32_t i) {
    const float a = std::fabs(d[i]);
    if (a < options.absoluteFloor) return false;
    const bool falling = d[i] < 0.0f;
    const float before = falling ? -d[i - 1] : d[i - 1];
    const float after = falling ? -d[i + 1] : d[i + 1];
    return a >= before && a > after;
  };
  // Such an extremum at sample i: listed unless weak beside the strongest
  // edges near. False once the list is full. The extrema come in order, so
  // their block is followed rather than divided out.
  std::int32_t block = 0;
  std::int32_t blockEnd = w;
  auto consider = [&](std::int32_t i) {
    const float a = std::fabs(d[i]);
    const bool falling = d[i] < 0.0f;
    const float before = falling ? -d[i - 1] : d[i - 1];
    const float after = falling ? -d[i + 1] : d[i + 1];
    while (i >= blockEnd) {
      ++block;
      blockEnd += w;
    }
    if (a < options.relativeFloor * peak[block]) return true;
    const float denominator = before - 2.0f * a + after;
    float offset = denominator < 0.0f ? 0.5f * (before - after) / denominator : 0.0f;
    offset = std::clamp(offset, -0.5f, 0.5f);
    const ProfileEdge edge{static_cast<float>(i) + offset, a, falling};
    if (count > 0 && list.edges[count - 1].falling == falling) {
      // Two extrema of one sign in a row. Close together, the weaker is a
      // ripple on one edge. Further apart, they are two edges of one kind
      // whose element between, a narrow space or bar, blur has flattened:
      // its edge lies where the derivative comes nearest the other sign.
      const ProfileEdge& previous = list.edges[count - 1];
      const auto from = static_cast<std::int32_t>(previous.position + 0.5f);
      if (i - from < options.hiddenElementSamples) {
        if (a > previous.strength) list.edges[count - 1] = edge;
        return true;
      }
      std::int32_t turn = from + 1;
      for (std::int32_t k = from + 1; k < i; ++k) {
        if (falling ? d[k] > d[turn] : d[k] < d[turn]) turn = k;
      }
      if (count + 1 >= capacity) return false;
      list.edges[count++] = ProfileEdge{static_cast<float>(turn), std::fabs(d[turn]), !falling};
    }
    if (count == capacity) return false;
    list.edges[count++] = edge;
    return true;
  };
  std::int32_t i = 1;
  bool full = false;
#if defined(__SSE2__)
  // The extrema four samples at a time, by isExtremum's comparisons; the
  // few there are then considered one by one, in order.
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 floor = _mm_set1_ps(options.absoluteFloor);
  for (; !full && i + 5 <= n; i += 4) {
    const __m128 here = _mm_loadu_ps(d + i);
    const __m128 falling = _mm_and_ps(_mm_cmplt_ps(here, _mm_setzero_ps()), signBit);
    const __m128 a = _mm_andnot_ps(signBit, here);
    const __m128 before = _mm_xor_ps(_mm_loadu_ps(d + i - 1), falling);
    const __m128 after = _mm_xor_ps(_mm_loadu_ps(d + i + 1), falling);
    const __m128 extremum =
        _mm_and_ps(_mm_cmpge_ps(a, floor), _mm_and_ps(_mm_cmpge_ps(a, before), _mm_cmpgt_ps(a, after)));
    for (int lanes = _mm_movemask_ps(extremum); lanes != 0 && !full; lanes &= lanes - 1) {
      full = !consider(i + __builtin_ctz(static_cast<unsigned>(lanes)));
    }
  }
#endif
  for (; !full && i + 1 < n; ++i) {
    if (isExtremum(i)) full = !consider(i);
  }
  list.count = count;
  refineAtHalfLevel(profile, list);
}

void reverseEdges(const EdgeList& list, std::int32_t profileCount, EdgeList& reversed) {
  const float last = static_cast<float>(profileCount - 1);
  for (std::int32_t i = 0; i < list.count; ++i) {
    const ProfileEdge& edge = list.edges[list.count - 1 - i];
    reversed.edges[i] = ProfileEdge{last - edge.position, edge.strength, !edge.falling};
  }
  reversed.count = list.count;
}

}  // namespace tarnwick::thorough
