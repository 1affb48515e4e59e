// luma_source_of.h - test support: a Format_RGB32 or Format_BGR888 QImage as
// the thorough engine's LumaSource, read in place (Qt keeps their pixels as
// blue, green, red and, in the first, a byte unused). For the tests that
// link the thorough engine.
#pragma once

#include <QImage>

#include "luma_source.h"

namespace tarnwick::testing {

inline thorough::LumaSource lumaSourceOfImage(const QImage& rgb32) {
  thorough::LumaSource source;
  source.width = rgb32.width();
  source.height = rgb32.height();
  source.data = rgb32.constBits();
  source.rowStride = rgb32.bytesPerLine();
  source.pixelStride = rgb32.depth() / 8;
  source.blueOffset = 0;
  source.greenOffset = 1;
  source.redOffset = 2;
  return source;
}

}  // namespace tarnwick::testing
