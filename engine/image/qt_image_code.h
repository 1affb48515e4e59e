// qt_image_code.h - the image code that needs Qt (ICO through Qt's reader;
// WMF, EMF and SVG drawn), reached through a table of functions:
// linked into a program that links Qt anyway, otherwise loaded from its
// module (tarnwick-qt-images.so) on the first file that needs it.
// Part of image access: only image_source calls these.
#pragma once

#include <cstdint>

#include "image/encoded_input.h"
#include "image/pixel_store.h"
#include "vector_image.h"

namespace tarnwick {

struct QtImageCode {
  // An ICO image into pixels of its own in preferredLayout.
  bool (*loadRaster)(const EncodedInput& input, RasterFormat format, std::int64_t deadlineMs, PixelBuffer& pixels);
  // A vector image file drawn into pixels of its own in preferredLayout.
  VectorLoad (*loadVector)(const char* path, std::int64_t deadlineMs, PixelBuffer& pixels);
  // Drops Qt's messages from then on.
  void (*quietMessages)();
};

// The table, in the Qt code itself.
const QtImageCode& qtImageCodeTable();

// The Qt code of this program: registered by a program that links it, or
// else loaded from the module; nullptr when there is neither.
const QtImageCode* qtImageCode();
void registerQtImageCode(const QtImageCode* code);

// Has Qt's messages dropped as soon as its code is in use (the command line
// asks, before any decode).
void quietQtMessages();

}  // namespace tarnwick
