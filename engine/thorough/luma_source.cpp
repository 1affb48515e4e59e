// Pixel access for the thorough engine.
#include "luma_source.h"

#include <algorithm>
#include <array>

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

// The luminance of `count` BGR pixels from `p` into `out`.
void lumaOfBgr(const std::uint8_t* p, std::int32_t count, float* out) {
  for (std::int32_t x = 0; x < count; ++x, p += 3) out[x] = kRedShares[p[2]] + kGreenShares[p[1]] + kBlueShares[p[0]];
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

void lumaRow(const LumaSource& source, std::int32_t y, float* out) {
  const std::int32_t width = source.width;
  if (source.image != nullptr) {
    const ImageSource& image = *source.image;
    if (image.tilesAcross == 0) {
      lumaOfBgr(image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride, width, out);
      return;
    }
    // Tiles: each tile's row of the band is kTileWidth pixels in a row.
    for (std::int32_t x0 = 0; x0 < width; x0 += kTileWidth) {
      lumaOfBgr(image.pixels + tiledPixelOffset(image.tilesAcross, x0, y), std::min(width, x0 + kTileWidth) - x0,
                out + x0);
    }
    return;
  }
  const std::uint8_t* p = source.data + y * source.rowStride;
  if (source.grey && source.alphaOffset < 0) {
    for (std::int32_t x = 0; x < width; ++x, p += source.pixelStride) out[x] = p[source.redOffset];
    return;
  }
  for (std::int32_t x = 0; x < width; ++x) out[x] = lumaAt(source, x, y);
}

void lumaColumn(const LumaSource& source, std::int32_t x, float* out) {
  const std::int32_t height = source.height;
  if (source.image != nullptr) {
    const ImageSource& image = *source.image;
    for (std::int32_t y = 0; y < height; ++y) {
      const std::uint8_t* p = image.tilesAcross == 0
                                  ? image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride + 3 * static_cast<std::ptrdiff_t>(x)
                                  : image.pixels + tiledPixelOffset(image.tilesAcross, x, y);
      lumaOfBgr(p, 1, out + y);
    }
    return;
  }
  for (std::int32_t y = 0; y < height; ++y) out[y] = lumaAt(source, x, y);
}

}  // namespace tarnwick::thorough
