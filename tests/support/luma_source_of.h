// luma_source_of.h - test support: a Format_RGB32 or Format_BGR888 QImage as
// the thorough engine's LumaSource, read in place (Qt keeps their pixels as
// blue, green, red and, in the first, a byte unused). For the tests that
// link the thorough engine.
#pragma once

#include <QImage>

#include "luma_source.h"

namespace tarnwick::testing {

inline thorough::LumaSource lumaSourceOfImage(const QImage& image) {
  thorough::LumaSource source;
  source.width = image.width();
  source.height = image.height();
  source.data = image.constBits();
  source.rowStride = image.bytesPerLine();
  source.pixelStride = image.depth() / 8;
  source.blueOffset = 0;
  source.greenOffset = 1;
  source.redOffset = 2;
  return source;
}

}  // namespace tarnwick::testing
