// symbol_scene.cpp - see symbol_scene.h.
#include "symbol_scene.h"

#include "symbol_renderer.h"

namespace tarnwick::testing {

// Draws each symbol on its own full canvas, then merges it into the scene pixel by pixel.
QImage renderScene(int width, int height, const std::vector<ScenePlacement>& placements) {
  QImage scene(width, height, QImage::Format_RGB32);
  scene.fill(Qt::white);
  for (const ScenePlacement& p : placements) {
    SymbolStyle style;
    // A canvas of the scene's size lets both images share x and y, so the merge needs no offsets.
    style.imageWidth = width;
    style.imageHeight = height;
    style.centreX = p.centreX;
    style.centreY = p.centreY;
    style.rotationDegrees = p.rotationDegrees;
    style.moduleSize = p.moduleSize;
    style.barHeight = static_cast<int>(60 * p.moduleSize);
    const QImage symbol = renderSymbol(p.digits, style).convertToFormat(QImage::Format_RGB32);
    // Digits that renderSymbol rejects give a null image with no scan lines to read, so that
    // placement is left out.
    if (symbol.isNull()) continue;
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<QRgb*>(scene.scanLine(y));
      const auto* in = reinterpret_cast<const QRgb*>(symbol.constScanLine(y));
      for (int x = 0; x < width; ++x) {
        // Keeping the darker pixel stops a later symbol's white canvas from erasing earlier bars.
        if (qGray(in[x]) < qGray(out[x])) out[x] = in[x];
      }
    }
  }
  return scene;
}

}  // namespace tarnwick::testing
