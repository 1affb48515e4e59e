// Sampling the profile of a scan line.
#include "line_profile.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "processor_features.h"

namespace tarnwick::thorough {
namespace {

struct PlaneReader {
  const GreyPlane& plane;
  float at(std::int32_t x, std::int32_t y) const {
    return plane.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width) +
                        static_cast<std::size_t>(x)];
  }
};

struct SourceReader {
  const LumaSource& source;
  float at(std::int32_t x, std::int32_t y) const { return lumaAt(source, x, y); }
};

// Bilinear interpolation at (x, y) in pixel coordinates, the pixel centres at
// half-integers; (x, y) must lie within the centres of the border pixels.
template <typename Reader>
float interpolate(const Reader& reader, std::int32_t width, std::int32_t height, float x, float y) {
  const float cx = std::clamp(x - 0.5f, 0.0f, static_cast<float>(width - 1));
  const float cy = std::clamp(y - 0.5f, 0.0f, static_cast<float>(height - 1));
  const auto ix = static_cast<std::int32_t>(cx);
  const auto iy = static_cast<std::int32_t>(cy);
  const float fx = cx - static_cast<float>(ix);
  const float fy = cy - static_cast<float>(iy);
  const std::int32_t ix1 = std::min(ix + 1, width - 1);
  const std::int32_t iy1 = std::min(iy + 1, height - 1);
  const float top = fx == 0.0f ? reader.at(ix, iy) : reader.at(ix, iy) + fx * (reader.at(ix1, iy) - reader.at(ix, iy));
  if (fy == 0.0f) return top;
  const float bottom =
      fx == 0.0f ? reader.at(ix, iy1) : reader.at(ix, iy1) + fx * (reader.at(ix1, iy1) - reader.at(ix, iy1));
  return top + fy * (bottom - top);
}

#if defined(__SSE2__)
// Samples i .. i + 3 of a plane's profile, as interpolate() and sampleWith()
// compute each, four at a time: the same operations in the same order, so
// the same values; only the pixels are fetched one by one.
void samplePlaneFour(const GreyPlane& plane, float x0, float y0, float stepX, float stepY, float ux, float uy,
                     int across, float firstAcross, float scale, std::int32_t i, float* out) {
  const __m128 index = _mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3));
  const __m128 x = _mm_add_ps(_mm_set1_ps(x0), _mm_mul_ps(_mm_set1_ps(stepX), index));
  const __m128 y = _mm_add_ps(_mm_set1_ps(y0), _mm_mul_ps(_mm_set1_ps(stepY), index));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 lastX = _mm_set1_ps(static_cast<float>(plane.width - 1));
  const __m128 lastY = _mm_set1_ps(static_cast<float>(plane.height - 1));
  const __m128i lastColumn = _mm_set1_epi32(plane.width - 1);
  const __m128i lastRow = _mm_set1_epi32(plane.height - 1);
  const std::uint8_t* pixels = plane.pixels.data();
  const auto width = static_cast<std::ptrdiff_t>(plane.width);
  __m128 sum = _mm_setzero_ps();
  for (int k = 0; k < across; ++k) {
    const float offset = firstAcross + static_cast<float>(k);
    const __m128 px = _mm_sub_ps(x, _mm_set1_ps(uy * offset));
    const __m128 py = _mm_add_ps(y, _mm_set1_ps(ux * offset));
    const __m128 cx = _mm_min_ps(_mm_max_ps(_mm_sub_ps(px, half), zero), lastX);
    const __m128 cy = _mm_min_ps(_mm_max_ps(_mm_sub_ps(py, half), zero), lastY);
    const __m128i ix = _mm_cvttps_epi32(cx);
    const __m128i iy = _mm_cvttps_epi32(cy);
    const __m128 fx = _mm_sub_ps(cx, _mm_cvtepi32_ps(ix));
    const __m128 fy = _mm_sub_ps(cy, _mm_cvtepi32_ps(iy));
    // The next column and row, the last ones repeated at the border.
    const __m128i ix1 = _mm_sub_epi32(ix, _mm_cmplt_epi32(ix, lastColumn));
    const __m128i iy1 = _mm_sub_epi32(iy, _mm_cmplt_epi32(iy, lastRow));
    alignas(16) std::int32_t column[4];
    alignas(16) std::int32_t nextColumn[4];
    alignas(16) std::int32_t row[4];
    alignas(16) std::int32_t nextRow[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(column), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(nextColumn), ix1);
    _mm_store_si128(reinterpret_cast<__m128i*>(row), iy);
    _mm_store_si128(reinterpret_cast<__m128i*>(nextRow), iy1);
    // The pixels, loaded one by one into registers and converted together.
    const std::uint8_t* top0 = pixels + row[0] * width;
    const std::uint8_t* top1 = pixels + row[1] * width;
    const std::uint8_t* top2 = pixels + row[2] * width;
    const std::uint8_t* top3 = pixels + row[3] * width;
    const std::uint8_t* bottom0 = pixels + nextRow[0] * width;
    const std::uint8_t* bottom1 = pixels + nextRow[1] * width;
    const std::uint8_t* bottom2 = pixels + nextRow[2] * width;
    const std::uint8_t* bottom3 = pixels + nextRow[3] * width;
    const __m128 a = _mm_cvtepi32_ps(_mm_setr_epi32(top0[column[0]], top1[column[1]], top2[column[2]], top3[column[3]]));
    const __m128 b = _mm_cvtepi32_ps(
        _mm_setr_epi32(top0[nextColumn[0]], top1[nextColumn[1]], top2[nextColumn[2]], top3[nextColumn[3]]));
    const __m128 c =
        _mm_cvtepi32_ps(_mm_setr_epi32(bottom0[column[0]], bottom1[column[1]], bottom2[column[2]], bottom3[column[3]]));
    const __m128 d = _mm_cvtepi32_ps(_mm_setr_epi32(bottom0[nextColumn[0]], bottom1[nextColumn[1]],
                                                    bottom2[nextColumn[2]], bottom3[nextColumn[3]]));
    // A blend by a fraction of 0 gives its first value exactly, as the
    // branches of interpolate() do.
    const __m128 top = _mm_add_ps(a, _mm_mul_ps(fx, _mm_sub_ps(b, a)));
    const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(fx, _mm_sub_ps(d, c)));
    sum = _mm_add_ps(sum, _mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bottom, top))));
  }
  _mm_storeu_ps(out, _mm_mul_ps(sum, _mm_set1_ps(scale)));
}
#endif

#if defined(TARNWICK_AVX2_FORMS)
// The four bytes at each of eight byte offsets, loaded one by one: where
// gathers are microcoded (this processor: 13.6 ns for eight lanes against
// 9 ns for eight loads put together), a gather costs more than the loads.
__attribute__((target("avx2"))) inline __m256i pairsAt(const int* pixels, __m256i offsets) {
  alignas(32) std::int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
  const auto* bytes = reinterpret_cast<const unsigned char*>(pixels);
  std::int32_t word[8];
  for (int k = 0; k < 8; ++k) std::memcpy(&word[k], bytes + at[k], sizeof word[k]);
  return _mm256_setr_epi32(word[0], word[1], word[2], word[3], word[4], word[5], word[6], word[7]);
}

// Samples i .. i + 7 as samplePlaneFour computes each, eight at a time with
// AVX2: the same operations in the same order (no fused multiply-add), so
// the same values. One four-byte load at a pixel brings it and the pixel to
// its right; where there is none (the last column) the blend's fraction is
// 0 and the byte loaded, the next row's or the plane's padding, counts for
// nothing. The plane must hold kPlanePadding bytes after its pixels.
__attribute__((target("avx2"), always_inline)) inline void samplePlaneEight(const GreyPlane& plane, float x0, float y0,
                                                                           float stepX, float stepY, float ux,
                                                                           float uy, int across, float firstAcross,
                                                                           float scale, std::int32_t i, float* out) {
  const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m256 x = _mm256_add_ps(_mm256_set1_ps(x0), _mm256_mul_ps(_mm256_set1_ps(stepX), index));
  const __m256 y = _mm256_add_ps(_mm256_set1_ps(y0), _mm256_mul_ps(_mm256_set1_ps(stepY), index));
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 lastX = _mm256_set1_ps(static_cast<float>(plane.width - 1));
  const __m256 lastY = _mm256_set1_ps(static_cast<float>(plane.height - 1));
  const __m256i lastRow = _mm256_set1_epi32(plane.height - 1);
  const __m256i width = _mm256_set1_epi32(plane.width);
  const __m256i lowByte = _mm256_set1_epi32(0xff);
  const int* pixels = reinterpret_cast<const int*>(plane.pixels.data());
  __m256 sum = _mm256_setzero_ps();
  for (int k = 0; k < across; ++k) {
    const float offset = firstAcross + static_cast<float>(k);
    const __m256 px = _mm256_sub_ps(x, _mm256_set1_ps(uy * offset));
    const __m256 py = _mm256_add_ps(y, _mm256_set1_ps(ux * offset));
    const __m256 cx = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(px, half), zero), lastX);
    const __m256 cy = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(py, half), zero), lastY);
    const __m256i ix = _mm256_cvttps_epi32(cx);
    const __m256i iy = _mm256_cvttps_epi32(cy);
    const __m256 fx = _mm256_sub_ps(cx, _mm256_cvtepi32_ps(ix));
    const __m256 fy = _mm256_sub_ps(cy, _mm256_cvtepi32_ps(iy));
    // The top pixel's offset, and the bottom one's: a row further down,
    // except on the last row, which is repeated.
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(iy, width), ix);
    const __m256i bottom = _mm256_add_epi32(top, _mm256_andnot_si256(_mm256_cmpeq_epi32(iy, lastRow), width));
    const __m256i topPair = pairsAt(pixels, top);
    const __m256i bottomPair = pairsAt(pixels, bottom);
    const __m256 a = _mm256_cvtepi32_ps(_mm256_and_si256(topPair, lowByte));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(topPair, 8), lowByte));
    const __m256 c = _mm256_cvtepi32_ps(_mm256_and_si256(bottomPair, lowByte));
    const __m256 d = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(bottomPair, 8), lowByte));
    const __m256 upper = _mm256_add_ps(a, _mm256_mul_ps(fx, _mm256_sub_ps(b, a)));
    const __m256 lower = _mm256_add_ps(c, _mm256_mul_ps(fx, _mm256_sub_ps(d, c)));
    sum = _mm256_add_ps(sum, _mm256_add_ps(upper, _mm256_mul_ps(fy, _mm256_sub_ps(lower, upper))));
  }
  _mm256_storeu_ps(out, _mm256_mul_ps(sum, _mm256_set1_ps(scale)));
}

// samplePlaneEight of the whole blocks of eight of the profile's `count`
// samples, in one loop (what stays the same from block to block is set up
// once); returns the samples made.
__attribute__((target("avx2"))) std::int32_t samplePlaneBlocksEight(const GreyPlane& plane, float x0, float y0,
                                                                    float stepX, float stepY, float ux, float uy,
                                                                    int across, float firstAcross, float scale,
                                                                    std::int32_t count, float* out) {
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    samplePlaneEight(plane, x0, y0, stepX, stepY, ux, uy, across, firstAcross, scale, i, out + i);
  }
  return i;
}
#endif

// The unit vector along a segment.
struct Direction {
  float ux = 1.0f;
  float uy = 0.0f;
};

// Sets the profile's count (as many samples `step` apart as the segment
// and the buffer hold), origin and step; returns the segment's direction.
Direction setUpProfile(const ScanSegment& segment, float step, LineProfile& profile) {
  const float dx = segment.x1 - segment.x0;
  const float dy = segment.y1 - segment.y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  const std::int32_t capacity = static_cast<std::int32_t>(profile.values.size());
  const std::int32_t count = std::min(samplesAlong(segment, step), capacity);
  Direction direction;
  direction.ux = length > 0.0f ? dx / length : 1.0f;
  direction.uy = length > 0.0f ? dy / length : 0.0f;
  profile.count = count;
  profile.originX = segment.x0;
  profile.originY = segment.y0;
  profile.stepX = direction.ux * step;
  profile.stepY = direction.uy * step;
  return direction;
}

template <typename Reader>
void sampleWith(const Reader& reader, std::int32_t width, std::int32_t height, const ScanSegment& segment,
                float step, int across, LineProfile& profile) {
  const Direction direction = setUpProfile(segment, step, profile);
  const float ux = direction.ux;
  const float uy = direction.uy;
  const std::int32_t count = profile.count;
  // Parallel lines one pixel apart, centred on the segment; the normal is (-uy, ux).
  const float firstAcross = -0.5f * static_cast<float>(across - 1);
  const float scale = 1.0f / static_cast<float>(across);
  std::int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<Reader, PlaneReader>) {
#if defined(TARNWICK_AVX2_FORMS)
    const GreyPlane& plane = reader.plane;
    const std::size_t pixels = static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height);
    if (plane.pixels.size() >= pixels + kPlanePadding && hasAvx2()) {
      i = samplePlaneBlocksEight(plane, segment.x0, segment.y0, profile.stepX, profile.stepY, ux, uy, across,
                                 firstAcross, scale, count, profile.values.data());
    }
#endif
    for (; i + 4 <= count; i += 4) {
      samplePlaneFour(reader.plane, segment.x0, segment.y0, profile.stepX, profile.stepY, ux, uy, across, firstAcross,
                      scale, i, profile.values.data() + i);
    }
  }
#endif
  for (; i < count; ++i) {
    const float x = segment.x0 + profile.stepX * static_cast<float>(i);
    const float y = segment.y0 + profile.stepY * static_cast<float>(i);
    float sum = 0.0f;
    for (int k = 0; k < across; ++k) {
      const float offset = firstAcross + static_cast<float>(k);
      sum += interpolate(reader, width, height, x - uy * offset, y + ux * offset);
    }
    profile.values[static_cast<std::size_t>(i)] = sum * scale;
  }
}

// The samples of a row or column line (`across` 1, a step of at most a
// pixel) from the source: interpolate()'s values, the same operations in the
// same order, with the two rows (or columns) it blends converted to
// luminance a run at a time instead of twice a sample.
constexpr std::int32_t kAxisChunk = 128;

// a, or a moved a share f of the way to b: interpolate()'s step.
float lerpUnlessWhole(float a, float b, float f) { return f == 0.0f ? a : a + f * (b - a); }

#if defined(TARNWICK_AVX2_FORMS)
// lerpUnlessWhole of eight lanes.
__attribute__((target("avx2"))) inline __m256 lerpUnlessWholeEight(__m256 a, __m256 b, __m256 f) {
  const __m256 moved = _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
  return _mm256_blendv_ps(moved, a, _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_EQ_OQ));
}

// sampleAxisLine's samples i .. i + 7, eight at a time, where their pixels
// follow one another along the runs (fetched from `from` on) and each has
// the next one beside it, as on a row or column read forwards a pixel a
// step away from the image's ends: the same operations in the same order.
// False, with nothing written, where they do not.
__attribute__((target("avx2"), always_inline)) inline bool axisSamplesEight(const float* nearRun,
                                                                           const float* farValues, bool row,
                                                                           float origin, float step,
                                                                           std::int32_t lastAlong, std::int32_t from,
                                                                           float blend, std::int32_t i, float* out) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lane));
  const __m256 along = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(origin), _mm256_mul_ps(_mm256_set1_ps(step), index)),
                                     _mm256_set1_ps(0.5f));
  const __m256 c = _mm256_min_ps(_mm256_max_ps(along, _mm256_setzero_ps()),
                                 _mm256_set1_ps(static_cast<float>(lastAlong)));
  const __m256i k = _mm256_cvttps_epi32(c);
  const std::int32_t first = _mm256_cvtsi256_si32(k);
  const __m256i consecutive = _mm256_cmpeq_epi32(k, _mm256_add_epi32(_mm256_set1_epi32(first), lane));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(consecutive)) != 0xff || first + 8 > lastAlong) return false;
  const __m256 f = _mm256_sub_ps(c, _mm256_cvtepi32_ps(k));
  const std::int32_t at = first - from;
  const __m256 near0 = _mm256_loadu_ps(nearRun + at);
  const __m256 near1 = _mm256_loadu_ps(nearRun + at + 1);
  const __m256 far0 = _mm256_loadu_ps(farValues + at);
  const __m256 far1 = _mm256_loadu_ps(farValues + at + 1);
  const __m256 across = _mm256_set1_ps(blend);
  const __m256 value = row ? lerpUnlessWholeEight(lerpUnlessWholeEight(near0, near1, f),
                                                  lerpUnlessWholeEight(far0, far1, f), across)
                           : lerpUnlessWholeEight(lerpUnlessWholeEight(near0, far0, across),
                                                  lerpUnlessWholeEight(near1, far1, across), f);
  _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_add_ps(_mm256_setzero_ps(), value), _mm256_set1_ps(1.0f)));
  return true;
}

// axisSamplesEight from sample i on, a block of eight after another, while
// the blocks lie before sample `end` and their pixels follow one another;
// returns the first sample not made.
__attribute__((target("avx2"))) std::int32_t axisSampleBlocksEight(const float* nearRun, const float* farValues,
                                                                   bool row, float origin, float step,
                                                                   std::int32_t lastAlong, std::int32_t from,
                                                                   float blend, std::int32_t i, std::int32_t end,
                                                                   float* out) {
  while (i + 8 <= end && axisSamplesEight(nearRun, farValues, row, origin, step, lastAlong, from, blend, i, out + i)) {
    i += 8;
  }
  return i;
}
#endif

void sampleAxisLine(const LumaSource& source, const ScanSegment& segment, LineProfile& profile) {
  const bool row = profile.stepY == 0.0f;
  const std::int32_t width = source.width;
  const std::int32_t height = source.height;
  // Across the line: the pair of rows (columns) blended, and by how much.
  const float across = row ? std::clamp(segment.y0 - 0.5f, 0.0f, static_cast<float>(height - 1))
                           : std::clamp(segment.x0 - 0.5f, 0.0f, static_cast<float>(width - 1));
  const auto near = static_cast<std::int32_t>(across);
  const float blend = across - static_cast<float>(near);
  const std::int32_t far = std::min(near + 1, (row ? height : width) - 1);
  const std::int32_t lastAlong = (row ? width : height) - 1;
  const float origin = row ? segment.x0 : segment.y0;
  const float step = row ? profile.stepX : profile.stepY;
  auto alongAt = [&](std::int32_t i) {
    return std::clamp(origin + step * static_cast<float>(i) - 0.5f, 0.0f, static_cast<float>(lastAlong));
  };
  auto fetch = [&](std::int32_t line, std::int32_t from, std::int32_t count, float* out) {
    if (row) {
      lumaRowRange(source, line, from, count, out);
    } else {
      lumaColumnRange(source, line, from, count, out);
    }
  };
  float nearRun[kAxisChunk + 2];
  float farRun[kAxisChunk + 2];
  const bool eight = hasAvx2();
  for (std::int32_t i0 = 0; i0 < profile.count; i0 += kAxisChunk) {
    const std::int32_t i1 = std::min(profile.count, i0 + kAxisChunk);
    const auto a = static_cast<std::int32_t>(alongAt(i0));
    const auto b = static_cast<std::int32_t>(alongAt(i1 - 1));
    const std::int32_t from = std::min(a, b);
    const std::int32_t count = std::min(std::max(a, b) + 1, lastAlong) - from + 1;
    fetch(near, from, count, nearRun);
    // Unblended, the far row (column) is never weighed: the near one stands in.
    const float* farValues = nearRun;
    if (blend != 0.0f) {
      fetch(far, from, count, farRun);
      farValues = farRun;
    }
    std::int32_t i = i0;
#if defined(TARNWICK_AVX2_FORMS)
    if (eight) {
      i = axisSampleBlocksEight(nearRun, farValues, row, origin, step, lastAlong, from, blend, i, i1,
                                profile.values.data());
    }
#endif
    for (; i < i1; ++i) {
      const float c = alongAt(i);
      const auto k = static_cast<std::int32_t>(c);
      const float f = c - static_cast<float>(k);
      const std::int32_t at = k - from;
      const std::int32_t at1 = std::min(k + 1, lastAlong) - from;
      // interpolate(): along x within the upper row, then the lower, then y.
      const float value =
          row ? lerpUnlessWhole(lerpUnlessWhole(nearRun[at], nearRun[at1], f),
                                lerpUnlessWhole(farValues[at], farValues[at1], f), blend)
              : lerpUnlessWhole(lerpUnlessWhole(nearRun[at], farValues[at], blend),
                                lerpUnlessWhole(nearRun[at1], farValues[at1], blend), f);
      // sampleWith's sum of one line and its scale of 1.
      profile.values[static_cast<std::size_t>(i)] = (0.0f + value) * 1.0f;
    }
  }
}

}  // namespace

bool clipToImage(ScanSegment& segment, std::int32_t width, std::int32_t height, float margin) {
  // Liang-Barsky against the box of pixel centres shrunk by the margin.
  const float left = 0.5f + margin;
  const float top = 0.5f + margin;
  const float right = static_cast<float>(width) - 0.5f - margin;
  const float bottom = static_cast<float>(height) - 0.5f - margin;
  if (right < left || bottom < top) return false;
  const float dx = segment.x1 - segment.x0;
  const float dy = segment.y1 - segment.y0;
  float t0 = -1e30f;
  float t1 = 1e30f;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {segment.x0 - left, right - segment.x0, segment.y0 - top, bottom - segment.y0};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0.0f) {
      if (q[k] < 0.0f) return false;
      continue;
    }
    const float t = q[k] / p[k];
    if (p[k] < 0.0f) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  if (t1 < t0 || !std::isfinite(t0) || !std::isfinite(t1)) return false;
  const ScanSegment original = segment;
  segment.x0 = original.x0 + t0 * dx;
  segment.y0 = original.y0 + t0 * dy;
  segment.x1 = original.x0 + t1 * dx;
  segment.y1 = original.y0 + t1 * dy;
  return true;
}

void planeRowsRead(const ScanSegment& segment, int across, std::int32_t height, std::int32_t& first,
                   std::int32_t& last) {
  // The parallel lines lie up to `margin` away across the segment, and a
  // sample reads the rows either side of y - 1/2; a row more either way
  // covers the rounding of the samples' places.
  const float margin = 0.5f * static_cast<float>(across - 1);
  const float low = std::min(segment.y0, segment.y1) - margin - 0.5f;
  const float high = std::max(segment.y0, segment.y1) + margin - 0.5f;
  first = std::max(0, static_cast<std::int32_t>(std::floor(low)) - 1);
  last = std::min(height - 1, static_cast<std::int32_t>(std::floor(high)) + 2);
}

void sampleProfile(const GreyPlane& plane, const ScanSegment& segment, float step, int across,
                   LineProfile& profile) {
  sampleWith(PlaneReader{plane}, plane.width, plane.height, segment, step, across, profile);
}

void sampleProfile(const LumaSource& source, const ScanSegment& segment, float step, int across,
                   LineProfile& profile) {
  // A whole row or column through the pixel centres, a sample a pixel: the
  // pixels' luminance itself, converted in one go.
  const auto width = static_cast<float>(source.width);
  const auto height = static_cast<float>(source.height);
  const bool single = across == 1 && step == 1.0f;
  const bool wholeRow = single && segment.y0 == segment.y1 && segment.x0 == 0.5f && segment.x1 == width - 0.5f &&
                        segment.y0 - std::floor(segment.y0) == 0.5f;
  const bool wholeColumn = single && !wholeRow && source.height > 1 && segment.x0 == segment.x1 &&
                           segment.y0 == 0.5f && segment.y1 == height - 0.5f &&
                           segment.x0 - std::floor(segment.x0) == 0.5f;
  const std::int32_t count = wholeRow ? source.width : source.height;
  if ((wholeRow || wholeColumn) && profile.values.size() >= static_cast<std::size_t>(count)) {
    profile.count = count;
    profile.originX = segment.x0;
    profile.originY = segment.y0;
    profile.stepX = wholeRow ? 1.0f : 0.0f;
    profile.stepY = wholeRow ? 0.0f : 1.0f;
    if (wholeRow) {
      lumaRow(source, static_cast<std::int32_t>(segment.y0), profile.values.data());
    } else {
      lumaColumn(source, static_cast<std::int32_t>(segment.x0), profile.values.data());
    }
    return;
  }
  if (across == 1 && step <= 1.0f && (segment.x0 == segment.x1 || segment.y0 == segment.y1)) {
    setUpProfile(segment, step, profile);
    sampleAxisLine(source, segment, profile);
    return;
  }
  sampleWith(SourceReader{source}, source.width, source.height, segment, step, across, profile);
}

std::int32_t samplesAlong(const ScanSegment& segment, float step) {
  const float dx = segment.x1 - segment.x0;
  const float dy = segment.y1 - segment.y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  return length > 0.0f ? static_cast<std::int32_t>(length / step) + 1 : 1;
}

std::size_t profileCapacity(std::int32_t width, std::int32_t height) {
  const double diagonal = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
  return static_cast<std::size_t>(2.0 * diagonal) + 4;
}

}  // namespace tarnwick::thorough
