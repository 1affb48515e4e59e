// Pixel access for the thorough engine.
#include "luma_source.h"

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

}  // namespace tarnwick::thorough
