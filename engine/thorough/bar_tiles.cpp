// The tiles of a plane that hold anything like bars.
#include "bar_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::thorough {
namespace {

// The coherence of a tile's gradients, (l1 - l2) / (l1 + l2) of their
// structure tensor, from which they run mostly one way. Independent grey
// noise gives 0.08 in the median tile of 16 x 16, 0.28 in one of a
// thousand; the corpus and 2160 synthetic scenes lose no read until 0.7.
// Nearer the noise than the symbols: a line read for nothing costs little,
// a symbol passed over all.
constexpr double kLeastCoherence = 0.3;

// The tile of each pixel along one side: tiles of kBarTileSide, the last
// taking the pixels left over.
std::int32_t tileOf(std::int32_t pixel, std::int32_t tiles) { return std::min(pixel / kBarTileSide, tiles - 1); }

// The sums over a tile's pixels of gx * gx, gy * gy and gx * gy, where gx
// and gy are the differences between each pixel's neighbours either side,
// and whether any such difference is more than one grey level.
struct TileGradients {
  std::int64_t xx = 0;
  std::int64_t yy = 0;
  std::int64_t xy = 0;
  bool changes = false;
};

// Adds the pixels x0 .. x1 - 1 of row y to `sums`.
void addRowGradients(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, std::int32_t x0,
                     std::int32_t x1, TileGradients& sums) {
  for (std::int32_t x = x0; x < x1; ++x) {
    const std::int32_t gx = row[x + 1] - row[x - 1];
    const std::int32_t gy = down[x] - up[x];
    sums.changes = sums.changes || std::abs(gx) > 1 || std::abs(gy) > 1;
    sums.xx += gx * gx;
    sums.yy += gy * gy;
    sums.xy += gx * gy;
  }
}

#if defined(__SSE2__)
// addRowGradients of sixteen pixels from x, in whole numbers as it adds them.
void addSixteenGradients(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, std::int32_t x,
                         __m128i& xx, __m128i& yy, __m128i& xy, __m128i& most) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
  const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 1));
  const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
  const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x));
  for (int half = 0; half < 2; ++half) {
    auto widen = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
    const __m128i gx = _mm_sub_epi16(widen(right), widen(left));
    const __m128i gy = _mm_sub_epi16(widen(below), widen(above));
    xx = _mm_add_epi32(xx, _mm_madd_epi16(gx, gx));
    yy = _mm_add_epi32(yy, _mm_madd_epi16(gy, gy));
    xy = _mm_add_epi32(xy, _mm_madd_epi16(gx, gy));
    most = _mm_max_epi16(most, _mm_max_epi16(_mm_max_epi16(gx, _mm_sub_epi16(zero, gx)),
                                             _mm_max_epi16(gy, _mm_sub_epi16(zero, gy))));
  }
}

std::int64_t laneSum(__m128i v) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return static_cast<std::int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}
#endif

// Whether the tile at tx, ty changes, mostly along one direction. The
// image's outermost pixels, without a neighbour on one side, count for
// nothing.
bool measureTile(const GreyPlane& plane, const BarTiles& tiles, std::int32_t tx, std::int32_t ty) {
  const std::int32_t w = plane.width;
  const std::int32_t h = plane.height;
  const std::int32_t x0 = std::max(tx * kBarTileSide, 1);
  const std::int32_t x1 = std::min(tx == tiles.columns - 1 ? w : (tx + 1) * kBarTileSide, w - 1);
  const std::int32_t y0 = std::max(ty * kBarTileSide, 1);
  const std::int32_t y1 = std::min(ty == tiles.rows - 1 ? h : (ty + 1) * kBarTileSide, h - 1);
  if (x1 <= x0 || y1 <= y0) return true;  // too thin a plane to tell
  TileGradients sums;
  const std::uint8_t* pixels = plane.pixels.data();
  const auto width = static_cast<std::size_t>(w);
#if defined(__SSE2__)
  // Sixteen pixels at a time while they and their neighbours are in the
  // row (the plane's padding is not its pixels).
  std::int32_t vectorEnd = x0;
  while (vectorEnd + 16 <= x1) vectorEnd += 16;
  if (vectorEnd > x0) {
    __m128i xx = _mm_setzero_si128();
    __m128i yy = _mm_setzero_si128();
    __m128i xy = _mm_setzero_si128();
    __m128i most = _mm_setzero_si128();
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* up = pixels + static_cast<std::size_t>(y - 1) * width;
      for (std::int32_t x = x0; x < vectorEnd; x += 16) {
        addSixteenGradients(up, up + width, up + 2 * width, x, xx, yy, xy, most);
      }
    }
    sums.xx = laneSum(xx);
    sums.yy = laneSum(yy);
    sums.xy = laneSum(xy);
    sums.changes = _mm_movemask_epi8(_mm_cmpgt_epi16(most, _mm_set1_epi16(1))) != 0;
  }
  const std::int32_t plainFrom = vectorEnd;
#else
  const std::int32_t plainFrom = x0;
#endif
  if (plainFrom < x1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* up = pixels + static_cast<std::size_t>(y - 1) * width;
      addRowGradients(up, up + width, up + 2 * width, plainFrom, x1, sums);
    }
  }
  if (!sums.changes) return false;
  const auto sum = static_cast<double>(sums.xx + sums.yy);
  const auto difference = static_cast<double>(sums.xx - sums.yy);
  const double spread = difference * difference + 4.0 * static_cast<double>(sums.xy) * static_cast<double>(sums.xy);
  return spread >= kLeastCoherence * kLeastCoherence * sum * sum;
}

}  // namespace

void startBarTiles(const GreyPlane& plane, BarTiles& tiles) {
  tiles.columns = std::max(1, plane.width / kBarTileSide);
  tiles.rows = std::max(1, plane.height / kBarTileSide);
  tiles.state.assign(static_cast<std::size_t>(tiles.columns) * static_cast<std::size_t>(tiles.rows), 0);
}

void barTileRowsRead(const ScanSegment& segment, std::int32_t height, std::int32_t& first, std::int32_t& last) {
  const std::int32_t rows = std::max(1, height / kBarTileSide);
  const auto low = static_cast<std::int32_t>(std::floor(std::min(segment.y0, segment.y1)));
  const auto high = static_cast<std::int32_t>(std::floor(std::max(segment.y0, segment.y1)));
  const std::int32_t top = tileOf(std::clamp(low, 0, height - 1), rows);
  const std::int32_t bottom = tileOf(std::clamp(high, 0, height - 1), rows);
  first = std::max(0, top * kBarTileSide - 1);
  last = std::min(height - 1, bottom == rows - 1 ? height - 1 : (bottom + 1) * kBarTileSide);
}

bool tileHasBars(const GreyPlane& plane, BarTiles& tiles, std::int32_t tx, std::int32_t ty) {
  std::uint8_t& state = tiles.state[static_cast<std::size_t>(ty) * static_cast<std::size_t>(tiles.columns) +
                                    static_cast<std::size_t>(tx)];
  if (state == 0) state = measureTile(plane, tiles, tx, ty) ? 2 : 1;
  return state == 2;
}

bool segmentCrossesBars(const GreyPlane& plane, BarTiles& tiles, const ScanSegment& segment) {
  const float dx = segment.x1 - segment.x0;
  const float dy = segment.y1 - segment.y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  // Points half a tile apart cross every tile the segment passes through
  // for more than half a tile.
  const int steps = static_cast<int>(length / (0.5f * kBarTileSide)) + 1;
  std::int32_t lastTx = -1;
  std::int32_t lastTy = -1;
  for (int s = 0; s <= steps; ++s) {
    const float t = static_cast<float>(s) / static_cast<float>(steps);
    const auto x = static_cast<std::int32_t>(segment.x0 + t * dx);
    const auto y = static_cast<std::int32_t>(segment.y0 + t * dy);
    const std::int32_t tx = tileOf(std::clamp(x, 0, plane.width - 1), tiles.columns);
    const std::int32_t ty = tileOf(std::clamp(y, 0, plane.height - 1), tiles.rows);
    if (tx == lastTx && ty == lastTy) continue;
    lastTx = tx;
    lastTy = ty;
    if (tileHasBars(plane, tiles, tx, ty)) return true;
  }
  return false;
}

}  // namespace tarnwick::thorough
