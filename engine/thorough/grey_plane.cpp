// The grey planes of an image.
#include "grey_plane.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::thorough {
namespace {

std::uint8_t* rowOf(GreyPlane& plane, std::int32_t y) {
  return plane.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width);
}

#if defined(__SSE2__)
// Eight luminances (0 to 255) to bytes, each rounded as the plain loops
// round it: truncated after adding a half.
void storeEightBytes(__m128 low, __m128 high, std::uint8_t* out) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i words =
      _mm_packs_epi32(_mm_cvttps_epi32(_mm_add_ps(low, half)), _mm_cvttps_epi32(_mm_add_ps(high, half)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The sums of the four pairs of row[0 .. 7]: row[0] + row[1], row[2] + row[3] ...
__m128 pairSums(const float* row) {
  const __m128 a = _mm_loadu_ps(row);
  const __m128 b = _mm_loadu_ps(row + 4);
  return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
#endif

// Plane row py of `source` at the plane's scale (1 or 2), into `out`;
// `luma` holds two rows of the source. Eight bytes at a time where the
// processor allows, with the same values as the plain loops.
void convertRow(const LumaSource& source, std::int32_t scale, std::int32_t py, float* luma, std::uint8_t* out) {
  float* first = luma;
  float* second = luma + source.width;
  if (scale == 1) {
    lumaRow(source, py, first);
    std::int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= source.width; x += 8) storeEightBytes(_mm_loadu_ps(first + x), _mm_loadu_ps(first + x + 4), out + x);
#endif
    for (; x < source.width; ++x) out[x] = static_cast<std::uint8_t>(first[x] + 0.5f);
    return;
  }
  // Blocks of 2 x 2; the last column or row of an odd side averages what it has.
  const std::int32_t width = (source.width + 1) / 2;
  lumaRow(source, 2 * py, first);
  const bool pair = 2 * py + 1 < source.height;
  if (pair) lumaRow(source, 2 * py + 1, second);
  // Whole blocks, then the odd column's or row's part blocks.
  const std::int32_t whole = pair ? source.width / 2 : 0;
  std::int32_t px = 0;
#if defined(__SSE2__)
  const __m128 quarter = _mm_set1_ps(0.25f);
  for (; px + 8 <= whole; px += 8) {
    const std::int32_t x = 2 * px;
    const __m128 low = _mm_add_ps(pairSums(first + x), pairSums(second + x));
    const __m128 high = _mm_add_ps(pairSums(first + x + 8), pairSums(second + x + 8));
    storeEightBytes(_mm_mul_ps(low, quarter), _mm_mul_ps(high, quarter), out + px);
  }
#endif
  for (; px < whole; ++px) {
    const std::int32_t x = 2 * px;
    const float sum = (first[x] + first[x + 1]) + (second[x] + second[x + 1]);
    out[px] = static_cast<std::uint8_t>(sum * 0.25f + 0.5f);
  }
  for (; px < width; ++px) {
    const std::int32_t x = 2 * px;
    const bool across = x + 1 < source.width;
    float sum = first[x] + (across ? first[x + 1] : 0.0f);
    if (pair) sum += second[x] + (across ? second[x + 1] : 0.0f);
    const float count = static_cast<float>((across ? 2 : 1) * (pair ? 2 : 1));
    out[px] = static_cast<std::uint8_t>(sum / count + 0.5f);
  }
}

// Row y of `half` from rows 2y and 2y + 1 of `plane` (the last repeated at
// an odd side), which must be there.
void halveRow(const GreyPlane& plane, std::int32_t y, GreyPlane& half) {
  const auto at = [&plane](std::int32_t x, std::int32_t row) {
    x = std::min(x, plane.width - 1);
    row = std::min(row, plane.height - 1);
    return static_cast<int>(plane.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(plane.width) +
                                         static_cast<std::size_t>(x)]);
  };
  std::uint8_t* out = rowOf(half, y);
  // Whole blocks straight from their two rows; the odd column's and row's
  // blocks repeat their last pixels.
  const std::int32_t whole = 2 * y + 1 < plane.height ? plane.width / 2 : 0;
  const std::uint8_t* top = plane.pixels.data() + static_cast<std::size_t>(2 * y) * static_cast<std::size_t>(plane.width);
  const std::uint8_t* bottom = top + plane.width;
  for (std::int32_t x = 0; x < whole; ++x) {
    const int sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
    *out++ = static_cast<std::uint8_t>((sum + 2) / 4);
  }
  for (std::int32_t x = whole; x < half.width; ++x) {
    const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
    *out++ = static_cast<std::uint8_t>((sum + 2) / 4);
  }
}

void sizePlane(GreyPlane& plane, std::int32_t scale, std::int32_t width, std::int32_t height, bool rowByRow) {
  plane.scale = scale;
  plane.width = width;
  plane.height = height;
  // Never shrunk: growing it back for the next image would clear bytes
  // that are all written before they are read.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + kPlanePadding;
  if (plane.pixels.size() < bytes) plane.pixels.resize(bytes);
  if (rowByRow) {
    plane.rowBuilt.assign(static_cast<std::size_t>(height), 0);
    plane.rowsBuilt = 0;
  } else {
    plane.rowBuilt.clear();
    plane.rowsBuilt = height;
  }
}

// Marks row y built; true when it was not yet.
bool markRowBuilt(GreyPlane& plane, std::int32_t y) {
  auto& built = plane.rowBuilt[static_cast<std::size_t>(y)];
  if (built != 0) return false;
  built = 1;
  ++plane.rowsBuilt;
  return true;
}

void noteAllRowsBuilt(GreyPlane& plane) {
  if (plane.rowsBuilt == plane.height) plane.rowBuilt.clear();
}

// Converts the rows first .. last (clamped) of a plane begun by
// startGreyPlane that are not converted yet.
void buildGreyRows(const LumaSource& source, std::int32_t first, std::int32_t last, std::vector<float>& row,
                   GreyPlane& plane) {
  if (plane.rowBuilt.empty()) return;
  first = std::max(first, 0);
  last = std::min(last, plane.height - 1);
  for (std::int32_t y = first; y <= last; ++y) {
    if (markRowBuilt(plane, y)) convertRow(source, plane.scale, y, row.data(), rowOf(plane, y));
  }
  noteAllRowsBuilt(plane);
}

}  // namespace

void buildGreyPlane(const LumaSource& source, std::int32_t scale, std::vector<float>& row, GreyPlane& plane) {
  sizePlane(plane, scale, (source.width + scale - 1) / scale, (source.height + scale - 1) / scale, false);
  row.resize(2 * static_cast<std::size_t>(source.width));
  for (std::int32_t y = 0; y < plane.height; ++y) convertRow(source, scale, y, row.data(), rowOf(plane, y));
}

void halveGreyPlane(const GreyPlane& plane, GreyPlane& half) {
  sizePlane(half, plane.scale * 2, (plane.width + 1) / 2, (plane.height + 1) / 2, false);
  for (std::int32_t y = 0; y < half.height; ++y) halveRow(plane, y, half);
}

void startGreyPlane(const LumaSource& source, std::int32_t scale, std::vector<float>& row, GreyPlane& plane) {
  if (row.size() < 2 * static_cast<std::size_t>(source.width)) row.resize(2 * static_cast<std::size_t>(source.width));
  sizePlane(plane, scale, (source.width + scale - 1) / scale, (source.height + scale - 1) / scale, true);
}

void startHalfPlane(const GreyPlane& plane, GreyPlane& half) {
  sizePlane(half, plane.scale * 2, (plane.width + 1) / 2, (plane.height + 1) / 2, true);
}

void buildLevelRows(const LumaSource& source, GreyPlane* levels, int level, std::int32_t first, std::int32_t last,
                    std::vector<float>& row) {
  GreyPlane& plane = levels[level];
  if (plane.rowBuilt.empty()) return;
  if (level == 0) {
    buildGreyRows(source, first, last, row, plane);
    return;
  }
  first = std::max(first, 0);
  last = std::min(last, plane.height - 1);
  if (first > last) return;
  // The rows of the finer level these are made of, then these.
  buildLevelRows(source, levels, level - 1, 2 * first, 2 * last + 1, row);
  for (std::int32_t y = first; y <= last; ++y) {
    if (markRowBuilt(plane, y)) halveRow(levels[level - 1], y, plane);
  }
  noteAllRowsBuilt(plane);
}

}  // namespace tarnwick::thorough
