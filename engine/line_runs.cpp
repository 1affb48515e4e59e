// Line sampling and run extraction: the points of the current line, their
// luminance against a threshold from the line's own extremes, and the runs of
// bars and spaces that result.
#include "decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

namespace {

// The three weighted channels of every byte value. Each entry is the very
// product the weighting computes (the byte converts to double exactly and the
// product is rounded once), so summing entries gives the same luminance as
// multiplying afresh, at the cost of three loads.
constexpr std::array<double, 256> weightedChannel(double weight) {
  std::array<double, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = weight * static_cast<double>(v);
  return table;
}
constexpr std::array<double, 256> kWeightedGreen = weightedChannel(0.59);
constexpr std::array<double, 256> kWeightedRed = weightedChannel(0.30);
constexpr std::array<double, 256> kWeightedBlue = weightedChannel(0.11);

inline double luminanceOf(const std::uint8_t* bgr) {
  return ((kWeightedGreen[bgr[1]] + kWeightedRed[bgr[2]]) + kWeightedBlue[bgr[0]]) * (1.0 / 256.0);
}

// truncateToInt, inlined into the sampling loops.
inline std::int32_t truncateTowardZero(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// truncateToInt of a finite value, without branches: with a finite slope and
// offset (floats, so below 2^128) and i below 2^31 every coordinate is finite.
inline std::int32_t truncateFinite(double value) {
  const double clamped = std::min(std::max(value, -2147483648.0), 2147483647.0);
  return static_cast<std::int32_t>(clamped);
}

// Lays the points of a slanted line with a finite slope and offset: for each
// i, the coordinate trunc(i * slope + offset) (product rounded, then the sum)
// with i as the other coordinate, x first when `computedIsX`. Two points at a
// time where SSE2 is there: minpd and maxpd clamp exactly like truncateFinite
// (no value here is NaN), and cvttpd2dq truncates toward zero.
static_assert(sizeof(SamplePoint) == 8, "points are stored as pairs of 32-bit coordinates");

inline void laySlantedPoints(SamplePoint* points, std::int32_t n, double slope, double offset, bool computedIsX) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128d slopes = _mm_set1_pd(slope);
  const __m128d offsets = _mm_set1_pd(offset);
  const __m128d lowest = _mm_set1_pd(-2147483648.0);
  const __m128d highest = _mm_set1_pd(2147483647.0);
  __m128d index = _mm_set_pd(1.0, 0.0);
  __m128i indexInt = _mm_set_epi32(0, 0, 1, 0);
  const __m128d twos = _mm_set1_pd(2.0);
  const __m128i twoInts = _mm_set_epi32(0, 0, 2, 2);
  for (; i + 2 <= n; i += 2) {
    const __m128d value = _mm_add_pd(_mm_mul_pd(index, slopes), offsets);
    const __m128i computed = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(value, lowest), highest));
    const __m128i pair = computedIsX ? _mm_unpacklo_epi32(computed, indexInt) : _mm_unpacklo_epi32(indexInt, computed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(points + i), pair);
    index = _mm_add_pd(index, twos);
    indexInt = _mm_add_epi32(indexInt, twoInts);
  }
#endif
  for (; i < n; ++i) {
    const double product = static_cast<double>(i) * slope;
    const std::int32_t computed = truncateFinite(product + offset);
    points[i] = computedIsX ? SamplePoint{computed, i} : SamplePoint{i, computed};
  }
}

// In an image beyond the caches, lines across the rows read a new row at
// nearly every sample, each a cache miss; asking for the pixel this many
// samples ahead overlaps those misses.
constexpr std::int32_t kPrefetchDistance = 48;

// Where a pixel lies in each layout of the lent pixels; pass 1 is compiled
// once for each, so that the layout is decided once per line.
struct RowAddressing {
  const std::uint8_t* pixels;
  std::ptrdiff_t stride;
  const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
    return pixels + static_cast<std::ptrdiff_t>(y) * stride + 3 * static_cast<std::ptrdiff_t>(x);
  }
};

struct TileAddressing {
  const std::uint8_t* pixels;
  std::int32_t tilesAcross;
  const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
    return pixels + tiledPixelOffset(tilesAcross, x, y);
  }
};

struct LineExtremes {
  float darkest;
  float brightest;
  std::int32_t inImageCount;
  double lowest;  // the least luminance unrounded, to see that no sample is dark
};

// Pass 1: the luminance of every in-image sample, kept for pass 2, and the
// line's darkest and brightest samples, stored as floats. The comparisons
// use the unrounded luminance.
template <bool kPrefetch, typename Addressing>
LineExtremes measureLine(const Addressing& address, std::uint32_t width, std::uint32_t height,
                         const SamplePoint* points, std::int32_t first, std::int32_t end, double* luminance,
                         std::int32_t* inImagePoint) {
  float darkest = 10000.0f;
  float brightest = 0.0f;
  double lowest = 10000.0;
  std::int32_t inImageCount = 0;
  // Unsigned comparisons test 0 <= x < width and 0 <= y < height at once.
  const std::int32_t lastX = static_cast<std::int32_t>(width) - 1;
  const std::int32_t lastY = static_cast<std::int32_t>(height) - 1;
  for (std::int32_t i = first; i < end; ++i) {
    if (kPrefetch && i + kPrefetchDistance < end) {
      // The nearest edge pixel for a point outside the image, so that the
      // address is always one within the pixels.
      const SamplePoint ahead = points[i + kPrefetchDistance];
      __builtin_prefetch(address.at(std::min(std::max(ahead.x, 0), lastX), std::min(std::max(ahead.y, 0), lastY)));
    }
    const SamplePoint p = points[i];
    if (static_cast<std::uint32_t>(p.x) >= width || static_cast<std::uint32_t>(p.y) >= height) continue;
    const double value = luminanceOf(address.at(p.x, p.y));
    if (value < darkest) darkest = static_cast<float>(value);
    if (value > brightest) brightest = static_cast<float>(value);
    lowest = std::min(lowest, value);
    luminance[inImageCount] = value;
    inImagePoint[inImageCount] = i;
    ++inImageCount;
  }
  return LineExtremes{darkest, brightest, inImageCount, lowest};
}

// Pass 1 over a span whose points all lie in the image, the usual case: the
// pixel of every point is worked out first (no test, no clamp), then read
// with the pixel kPrefetchDistance points ahead already on its way. Returns
// false, having read nothing, when a point of the span lies outside.
template <typename Addressing>
bool measureInImageSpan(const Addressing& address, std::uint32_t width, std::uint32_t height,
                        const SamplePoint* points, std::int32_t first, std::int32_t end, double* luminance,
                        const std::uint8_t** pixelOfPoint, LineExtremes& extremes) {
  const std::int32_t count = end - first;
  std::uint32_t outside = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    const SamplePoint p = points[first + k];
    outside |= static_cast<std::uint32_t>(static_cast<std::uint32_t>(p.x) >= width) |
               static_cast<std::uint32_t>(static_cast<std::uint32_t>(p.y) >= height);
  }
  if (outside != 0) return false;
  for (std::int32_t k = 0; k < count; ++k) pixelOfPoint[k] = address.at(points[first + k].x, points[first + k].y);
  float darkest = 10000.0f;
  float brightest = 0.0f;
  double lowest = 10000.0;
  for (std::int32_t k = 0; k < count; ++k) {
    if (k + kPrefetchDistance < count) __builtin_prefetch(pixelOfPoint[k + kPrefetchDistance]);
    const double value = luminanceOf(pixelOfPoint[k]);
    if (value < darkest) darkest = static_cast<float>(value);
    if (value > brightest) brightest = static_cast<float>(value);
    lowest = std::min(lowest, value);
    luminance[k] = value;
  }
  extremes = LineExtremes{darkest, brightest, count, lowest};
  return true;
}

struct PointSpan {
  std::int32_t first;
  std::int32_t end;
};

// The points of a line that lie in the rectangle [left, right) x [top, bottom).
// Along every line each coordinate of the points moves one way only or not at
// all: it is i, a constant, or trunc(i * slope + offset), whose rounding and
// truncation keep the order of i (and a line with a slope or offset that is
// not finite has every computed coordinate 0). So the points inside any
// rectangle are one span of the line, found by halving along each
// coordinate.
PointSpan spanWithin(const SamplePoint* points, std::int32_t n, std::int32_t left, std::int32_t top,
                     std::int32_t right, std::int32_t bottom) {
  if (n <= 0) return PointSpan{0, 0};
  auto along = [points, n](auto coordinate, std::int32_t low, std::int32_t high) {
    const bool rising = coordinate(points[n - 1]) >= coordinate(points[0]);
    // Points before the span lie below `low` (rising) or at or beyond `high`
    // (falling); points after it the other way.
    const SamplePoint* first = std::partition_point(points, points + n, [&](const SamplePoint& p) {
      return rising ? coordinate(p) < low : coordinate(p) >= high;
    });
    const SamplePoint* end = std::partition_point(first, points + n, [&](const SamplePoint& p) {
      return rising ? coordinate(p) < high : coordinate(p) >= low;
    });
    return PointSpan{static_cast<std::int32_t>(first - points), static_cast<std::int32_t>(end - points)};
  };
  const PointSpan xs = along([](const SamplePoint& p) { return p.x; }, left, right);
  const PointSpan ys = along([](const SamplePoint& p) { return p.y; }, top, bottom);
  const std::int32_t first = std::max(xs.first, ys.first);
  return PointSpan{first, std::max(first, std::min(xs.end, ys.end))};
}

}  // namespace

double sampleLuminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  const std::uint8_t bgr[3] = {blue, green, red};
  return luminanceOf(bgr);
}

std::int32_t truncateToInt(double value) { return truncateTowardZero(value); }

int sampleLine(DecodeContext& context) {
  const ScanLine& line = context.currentLine;
  const bool alongX = line.family == ScanFamily::Horizontal || line.family == ScanFamily::SlopeOverX;
  const std::int32_t n = alongX ? context.image.width : context.image.height;
  SamplePoint* points = context.samples.points.data();
  const double slope = line.slope;
  const double offset = line.offset;
  switch (line.family) {
    case ScanFamily::Horizontal: {
      const std::int32_t y = truncateToInt(offset);
      for (std::int32_t i = 0; i < n; ++i) points[i] = {i, y};
      break;
    }
    case ScanFamily::Vertical: {
      const std::int32_t x = truncateToInt(offset);
      for (std::int32_t i = 0; i < n; ++i) points[i] = {x, i};
      break;
    }
    case ScanFamily::SlopeOverX:
      if (std::isfinite(slope) && std::isfinite(offset)) {
        laySlantedPoints(points, n, slope, offset, false);
        break;
      }
      for (std::int32_t i = 0; i < n; ++i) {
        const double product = static_cast<double>(i) * slope;
        points[i] = {i, truncateTowardZero(product + offset)};
      }
      break;
    case ScanFamily::SlopeOverY:
      if (std::isfinite(slope) && std::isfinite(offset)) {
        laySlantedPoints(points, n, slope, offset, true);
        break;
      }
      for (std::int32_t i = 0; i < n; ++i) {
        const double product = static_cast<double>(i) * slope;
        points[i] = {truncateTowardZero(product + offset), i};
      }
      break;
  }
  context.samples.count = n;
  // The span of in-image points, so that extractRuns reads no further.
  const PointSpan inImage = spanWithin(points, n, 0, 0, context.image.width, context.image.height);
  context.samples.firstInImage = inImage.first;
  context.samples.endInImage = inImage.end;
  // During the sweeps every point counts as in the region.
  if (!context.randomPhase) return n;
  const std::vector<RegionRect>& rects = context.searchRegion.rects;
  if (rects.size() == 1) {
    // The usual case: one rectangle, and so one span of points.
    const RegionRect r = rects.front();
    const PointSpan inRegion = spanWithin(points, n, r.left, r.top, r.right, r.bottom);
    return inRegion.end - inRegion.first;
  }
  int inRegion = 0;
  for (std::int32_t i = 0; i < n && !rects.empty(); ++i) {
    if (contains(context.searchRegion, points[i].x, points[i].y)) ++inRegion;
  }
  return inRegion;
}

void extractRuns(DecodeContext& context) {
  const ImageSource& image = context.image;
  SampleBuffer& samples = context.samples;
  const SamplePoint* points = samples.points.data();
  const std::int32_t n = samples.count;
  if (samples.luminance.size() < static_cast<std::size_t>(n)) {
    // Only for a context whose buffers were sized by hand; a decode sizes
    // them once at its set-up.
    samples.luminance.resize(n);
    samples.inImagePoint.resize(n);
    samples.pixelOfPoint.resize(n);
    samples.classChange.resize(n);
  }
  double* luminance = samples.luminance.data();
  std::int32_t* inImagePoint = samples.inImagePoint.data();
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  // The span that sampleLine found, within the points there are.
  const std::int32_t end = std::min(samples.endInImage, n);
  const std::int32_t first = std::min(std::max(samples.firstInImage, 0), end);
  const std::uint8_t** pixelOfPoint = samples.pixelOfPoint.data();
  // With every point of the span in the image, in-image sample k is point
  // first + k; otherwise inImagePoint says which point it is.
  LineExtremes extremes{};
  bool wholeSpan = false;
  if (image.tilesAcross != 0) {
    const TileAddressing address{image.pixels, image.tilesAcross};
    wholeSpan = measureInImageSpan(address, width, height, points, first, end, luminance, pixelOfPoint, extremes);
    if (!wholeSpan) extremes = measureLine<true>(address, width, height, points, first, end, luminance, inImagePoint);
  } else {
    // A row address costs next to nothing, so rows are read in one loop;
    // rows that fit the caches are read faster without the prefetch.
    const RowAddressing address{image.pixels, image.stride};
    const bool large = static_cast<std::int64_t>(image.height) * image.stride >= kTiledLayoutMinBytes;
    extremes = large ? measureLine<true>(address, width, height, points, first, end, luminance, inImagePoint)
                     : measureLine<false>(address, width, height, points, first, end, luminance, inImagePoint);
    wholeSpan = extremes.inImageCount == end - first;
  }
  const float darkest = extremes.darkest;
  const float brightest = extremes.brightest;
  const std::int32_t inImageCount = extremes.inImageCount;
  const double threshold =
      static_cast<double>(0.4f) * (static_cast<double>(darkest) + static_cast<double>(brightest));

  // Pass 2: runs of equal class over the same in-image samples. A luminance
  // equal to the threshold is bright. The run still open when the samples end
  // is not recorded.
  RunRecord* records = context.runs.records.data();
  std::int32_t count = 0;
  // A line whose threshold is at or below its least luminance (a line of
  // nearly one colour) has no dark sample, and so no run to record.
  if (inImageCount > 0 && extremes.lowest < threshold) {
    // First the in-image samples at which the class changes, without a
    // branch, which noise would make unpredictable: every sample writes its
    // index, and the count of changes moves on only at a change. The runs
    // follow from the changes: run j closes at change j and is dark when the
    // first sample was dark and j is even, or the first was bright and j odd.
    std::int32_t* changes = samples.classChange.data();
    const std::int32_t firstClass = luminance[0] < threshold ? 1 : 0;
    std::int32_t runClass = firstClass;
    for (std::int32_t k = 1; k < inImageCount; ++k) {
      const std::int32_t sampleClass = luminance[k] < threshold ? 1 : 0;
      changes[count] = k;
      count += sampleClass ^ runClass;
      runClass = sampleClass;
    }
    std::int32_t runStart = 0;  // in-image index of the run's first sample
    for (std::int32_t j = 0; j < count; ++j) {
      const std::int32_t k = changes[j];
      const SamplePoint p = points[wholeSpan ? first + k : inImagePoint[k]];
      RunRecord& closed = records[j];
      closed.isBar = static_cast<std::uint8_t>(firstClass ^ (j & 1));
      closed.length = k - runStart;
      closed.endX = p.x;
      closed.endY = p.y;
      records[j + 1].startX = p.x;
      records[j + 1].startY = p.y;
      runStart = k;
    }
  }
  context.runs.count = count;
}

}  // namespace tarnwick
