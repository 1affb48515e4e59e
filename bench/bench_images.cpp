#include "bench_images.h"

#include <algorithm>
#include <cstdint>

#include "symbol_renderer.h"

namespace tarnwick::bench {

const char* imageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::White: return "white";
    case ImageKind::GreyNoise: return "noise";
    case ImageKind::PhotoLike: return "photo";
    case ImageKind::CleanSymbol: return "clean";
  }
  return "?";
}

QImage benchImage(ImageKind kind, int width, int height) {
  if (kind == ImageKind::White) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
  }
  if (kind == ImageKind::GreyNoise) return testing::renderGreyNoise(width, height, 12345);
  testing::SymbolStyle style;
  style.imageWidth = width;
  style.imageHeight = height;
  // About half the image width, as in a typical photo of a product.
  style.moduleSize = std::max(1, width / 240);
  style.barHeight = height / 3;
  if (kind == ImageKind::PhotoLike) {
    style.blurRadius = std::max(1, width / 1000);
    style.noiseAmplitude = 16;
    style.backgroundColour = QColor(190, 180, 170);
  }
  return testing::renderSymbol(kBenchDigits, style);
}

}  // namespace tarnwick::bench
