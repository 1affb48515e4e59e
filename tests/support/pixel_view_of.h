// pixel_view_of.h - test support: a Format_RGB32 QImage as the library's
// PixelView, read in place (Qt keeps its pixels as blue, green, red, unused).
#pragma once

#include <QImage>

#include "tarnwick/tarnwick.h"

namespace tarnwick::testing {

inline PixelView viewOf(const QImage& rgb32) {
  PixelView view;
  view.data = rgb32.constBits();
  view.width = rgb32.width();
  view.height = rgb32.height();
  view.rowStride = rgb32.bytesPerLine();
  view.pixelStride = 4;
  view.format = PixelFormat::Bgr;
  return view;
}

}  // namespace tarnwick::testing
