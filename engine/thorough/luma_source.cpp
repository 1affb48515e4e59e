// Pixel access for the thorough engine.
#include "luma_source.h"

#include <algorithm>

namespace tarnwick::thorough {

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
      const std::uint8_t* p = image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride;
      for (std::int32_t x = 0; x < width; ++x, p += 3) {
        out[x] = kRedWeight * p[2] + kGreenWeight * p[1] + kBlueWeight * p[0];
      }
      return;
    }
    // Tiles: each tile's row of the band is kTileWidth pixels in a row.
    for (std::int32_t x0 = 0; x0 < width; x0 += kTileWidth) {
      const std::uint8_t* p = image.pixels + tiledPixelOffset(image.tilesAcross, x0, y);
      const std::int32_t x1 = std::min(width, x0 + kTileWidth);
      for (std::int32_t x = x0; x < x1; ++x, p += 3) {
        out[x] = kRedWeight * p[2] + kGreenWeight * p[1] + kBlueWeight * p[0];
      }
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

}  // namespace tarnwick::thorough
