/*
 * Draws the benchmark pictures and lends them as decoder input. benchImage draws one from settings
 * that depend on nothing but kind and size. lentImage saves that picture as a BMP, loads it back,
 * locks its rows and keeps the result in a static map, so later requests for the same kind and
 * size skip all this work.
 */
#include "bench_images.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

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
  // The drawing scales with the image: 4000x3000 gets modules of 16 pixels and bars of 1000,
  // 640x480 gets 2 and 160.
  style.barHeight = height / 3;
  if (kind == ImageKind::PhotoLike) {
    style.blurRadius = std::max(1, width / 1000);
    style.noiseAmplitude = 16;
    style.backgroundColour = QColor(190, 180, 170);
  }
  return testing::renderSymbol(kBenchDigits, style);
}

std::string sizeName(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

const ImageSource& lentImage(ImageKind kind, Size size) {
  static std::map<std::tuple<int, int, int>, ImageSource> cache;
  const auto key = std::make_tuple(static_cast<int>(kind), size.width, size.height);
  auto found = cache.find(key);
  if (found == cache.end()) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/image.bmp";
    ImageSource source;
    if (!benchImage(kind, size.width, size.height).save(QString::fromStdString(path), "BMP") ||
        !loadImage(source, path) || !lockImageRows(source)) {
      std::fprintf(stderr, "cannot lend the %s image\n", imageKindName(kind));
      std::exit(1);
    }
    // The entry is never unlocked or released here, and std::map does not move its entries on
    // insertion, so the returned reference stays good while other images are added.
    found = cache.emplace(key, source).first;
  }
  return found->second;
}

}  // namespace tarnwick::bench
