// Pixel access for the thorough engine.
#include "luma_source.h"

#include <algorithm>
#include <array>

#include "processor_features.h"

namespace tarnwick::thorough {
namespace {

// Each channel's share of the luminance for every byte value: the products
// lumaAt forms, so that a row sums the same floats with three lookups a
// pixel, without converting bytes to floats.
using ChannelShares = std::array<float, 256>;
constexpr ChannelShares sharesOf(float weight) {
  ChannelShares shares{};
  for (int v = 0; v < 256; ++v) shares[static_cast<std::size_t>(v)] = weight * static_cast<float>(v);
  return shares;
}
constexpr ChannelShares kRedShares = sharesOf(kRedWeight);
constexpr ChannelShares kGreenShares = sharesOf(kGreenWeight);
constexpr ChannelShares kBlueShares = sharesOf(kBlueWeight);

// The luminance of the BGR pixel at p.
float lumaOfBgrPixel(const std::uint8_t* p) { return kRedShares[p[2]] + kGreenShares[p[1]] + kBlueShares[p[0]]; }

#if defined(TARNWICK_X86_FEATURES)
// Four pixels at a time where the processor can shuffle bytes (SSSE3):
// each channel's bytes spread to 32-bit lanes, converted and weighed as the
// tables were made (a product of the weight and the byte's value), then
// summed in the same order; the same floats. A block reads 16 bytes, so
// it must find them among the `readable` bytes from p.
__attribute__((target("ssse3"))) std::int32_t lumaOfBgrFour(const std::uint8_t* p, std::int32_t count,
                                                            std::ptrdiff_t readable, float* out) {
  const __m128i blue = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m128i green = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
  const __m128i red = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m128 redWeight = _mm_set1_ps(kRedWeight);
  const __m128 greenWeight = _mm_set1_ps(kGreenWeight);
  const __m128 blueWeight = _mm_set1_ps(kBlueWeight);
  std::int32_t x = 0;
  for (; x + 4 <= count && 3 * static_cast<std::ptrdiff_t>(x) + 16 <= readable; x += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * static_cast<std::ptrdiff_t>(x)));
    const __m128 r = _mm_mul_ps(redWeight, _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, red)));
    const __m128 g = _mm_mul_ps(greenWeight, _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, green)));
    const __m128 b = _mm_mul_ps(blueWeight, _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, blue)));
    _mm_storeu_ps(out + x, _mm_add_ps(_mm_add_ps(r, g), b));
  }
  return x;
}

// The luminance of eight pixels with AVX2, four pixels' bytes in each half
// of `bytes`: each channel's bytes shuffled and weighed as lumaOfBgrFour
// does; the same floats.
__attribute__((target("avx2"), always_inline)) inline __m256 lumaOfBgrBlock(__m256i bytes) {
  const __m256i blue = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,
                                        0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,
                                         1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
  const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                       2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256 r = _mm256_mul_ps(_mm256_set1_ps(kRedWeight), _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, red)));
  const __m256 g =
      _mm256_mul_ps(_mm256_set1_ps(kGreenWeight), _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, green)));
  const __m256 b = _mm256_mul_ps(_mm256_set1_ps(kBlueWeight), _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, blue)));
  return _mm256_add_ps(_mm256_add_ps(r, g), b);
}

// The eight pixels of the 24 bytes from p, read as two halves of 12.
__attribute__((target("avx2"), always_inline)) inline __m256 lumaOfBgrEightAt(const std::uint8_t* p) {
  return lumaOfBgrBlock(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p)));
}

// Eight pixels at a time with AVX2. A block reads 28 bytes.
__attribute__((target("avx2"))) std::int32_t lumaOfBgrEight(const std::uint8_t* p, std::int32_t count,
                                                            std::ptrdiff_t readable, float* out) {
  std::int32_t x = 0;
  for (; x + 8 <= count && 3 * static_cast<std::ptrdiff_t>(x) + 28 <= readable; x += 8) {
    _mm256_storeu_ps(out + x, lumaOfBgrEightAt(p + 3 * static_cast<std::ptrdiff_t>(x)));
  }
  return x;
}

// Whole rows of `tiles` tiles in a row (each kTileWidth pixels in
// kTileRowBytes, kTileBytes from the one before) with AVX2: each row as
// lumaOfBgr converts it, two blocks of eight, one of four and one pixel
// alone; the same floats, without a call and its set-up for every 21 pixels.
static_assert(kTileWidth == 21 && kTileRowBytes == 64, "a tile's row: blocks of 8, 8 and 4 pixels and one more");
__attribute__((target("avx2"))) void lumaOfBgrTileRows(const std::uint8_t* p, std::int32_t tiles, float* out) {
  for (std::int32_t t = 0; t < tiles; ++t, p += kTileBytes, out += kTileWidth) {
    _mm256_storeu_ps(out, lumaOfBgrEightAt(p));
    _mm256_storeu_ps(out + 8, lumaOfBgrEightAt(p + 24));
    // Pixels 16-19 from bytes 48-63 (the low half's lanes), then pixel 20.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    _mm_storeu_ps(out + 16, _mm256_castps256_ps128(lumaOfBgrBlock(_mm256_zextsi128_si256(last))));
    out[20] = lumaOfBgrPixel(p + 60);
  }
}

#endif

// The luminance of `count` BGR pixels from `p` into `out`; `readable`
// bytes from p may be read (at least 3 * count).
void lumaOfBgr(const std::uint8_t* p, std::int32_t count, std::ptrdiff_t readable, float* out) {
  std::int32_t x = 0;
#if defined(TARNWICK_X86_FEATURES)
  if (hasAvx2()) x = lumaOfBgrEight(p, count, readable, out);
  if (hasSsse3()) {
    const std::ptrdiff_t done = 3 * static_cast<std::ptrdiff_t>(x);
    x += lumaOfBgrFour(p + done, count - x, readable - done, out + x);
  }
#endif
  for (p += 3 * static_cast<std::ptrdiff_t>(x); x < count; ++x, p += 3) out[x] = lumaOfBgrPixel(p);
}

}  // namespace

LumaSource lumaSourceOf(const ImageSource& image) {
  LumaSource source;
  source.width = image.width;
  source.height = image.height;
  source.image = &image;
  return source;
}

float lumaAt(const LumaSource& source, std::int32_t x, std::int32_t y) {
  if (source.image != nullptr) {
    const BgrPixel p = pixelAt(*source.image, x, y);
    return kRedWeight * p.red + kGreenWeight * p.green + kBlueWeight * p.blue;
  }
  const std::uint8_t* pixel = source.data + y * source.rowStride + x * source.pixelStride;
  float luma = source.grey ? static_cast<float>(pixel[source.redOffset])
                           : kRedWeight * pixel[source.redOffset] +
                                 kGreenWeight * pixel[source.greenOffset] +
                                 kBlueWeight * pixel[source.blueOffset];
  if (source.alphaOffset >= 0) {
    // Straight alpha over a white ground, as files with alpha are read.
    const float alpha = pixel[source.alphaOffset] * (1.0f / 255.0f);
    luma = luma * alpha + 255.0f * (1.0f - alpha);
  }
  return luma;
}

void lumaRowRange(const LumaSource& source, std::int32_t y, std::int32_t x0, std::int32_t count, float* out) {
  if (source.image != nullptr) {
    const ImageSource& image = *source.image;
    if (image.tilesAcross == 0) {
      const std::uint8_t* row = image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride;
      lumaOfBgr(row + 3 * static_cast<std::ptrdiff_t>(x0), count,
                3 * static_cast<std::ptrdiff_t>(source.width - x0), out);
      return;
    }
    // Tiles: each tile's row of the band is kTileWidth pixels in a row, in
    // a whole kTileRowBytes of the tile.
    for (std::int32_t x = x0; x < x0 + count;) {
      const std::int32_t inTile = x % kTileWidth;
#if defined(TARNWICK_X86_FEATURES)
      const std::int32_t wholeTiles = inTile == 0 ? (x0 + count - x) / kTileWidth : 0;
      if (wholeTiles > 0 && hasAvx2()) {
        lumaOfBgrTileRows(image.pixels + tiledPixelOffset(image.tilesAcross, x, y), wholeTiles, out + (x - x0));
        x += wholeTiles * kTileWidth;
        continue;
      }
#endif
      const std::int32_t run = std::min(x0 + count - x, kTileWidth - inTile);
      lumaOfBgr(image.pixels + tiledPixelOffset(image.tilesAcross, x, y), run,
                kTileRowBytes - 3 * static_cast<std::ptrdiff_t>(inTile), out + (x - x0));
      x += run;
    }
    return;
  }
  const std::uint8_t* p = source.data + y * source.rowStride + x0 * source.pixelStride;
  if (source.grey && source.alphaOffset < 0) {
    p += source.redOffset;
    // Grey bytes side by side (most grey frames) convert as a run.
    if (source.pixelStride == 1) {
      for (std::int32_t i = 0; i < count; ++i) out[i] = p[i];
      return;
    }
    for (std::int32_t i = 0; i < count; ++i, p += source.pixelStride) out[i] = p[0];
    return;
  }
  // Packed blue, green and red bytes (a BGR frame, as OpenCV keeps one)
  // are the lent rows' layout: converted as those are, with the same values.
  if (source.alphaOffset < 0 && source.pixelStride == 3 && source.blueOffset == 0 && source.greenOffset == 1 &&
      source.redOffset == 2) {
    lumaOfBgr(p, count, 3 * static_cast<std::ptrdiff_t>(source.width - x0), out);
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) out[i] = lumaAt(source, x0 + i, y);
}

void lumaColumnRange(const LumaSource& source, std::int32_t x, std::int32_t y0, std::int32_t count, float* out) {
  if (source.image != nullptr) {
    const ImageSource& image = *source.image;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t y = y0 + i;
      const std::uint8_t* p = image.tilesAcross == 0
                                  ? image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride + 3 * static_cast<std::ptrdiff_t>(x)
                                  : image.pixels + tiledPixelOffset(image.tilesAcross, x, y);
      out[i] = lumaOfBgrPixel(p);
    }
    return;
  }
  // Opaque pixels in memory, a row's stride apart: lumaAt's values without
  // its choice of layout at every pixel.
  if (source.alphaOffset < 0) {
    const std::uint8_t* p = source.data + y0 * source.rowStride + x * source.pixelStride;
    if (source.grey) {
      for (std::int32_t i = 0; i < count; ++i, p += source.rowStride) out[i] = p[source.redOffset];
      return;
    }
    for (std::int32_t i = 0; i < count; ++i, p += source.rowStride) {
      out[i] = kRedWeight * p[source.redOffset] + kGreenWeight * p[source.greenOffset] +
               kBlueWeight * p[source.blueOffset];
    }
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) out[i] = lumaAt(source, x, y0 + i);
}

void lumaRow(const LumaSource& source, std::int32_t y, float* out) { lumaRowRange(source, y, 0, source.width, out); }

void lumaColumn(const LumaSource& source, std::int32_t x, float* out) {
  lumaColumnRange(source, x, 0, source.height, out);
}

}  // namespace tarnwick::thorough
