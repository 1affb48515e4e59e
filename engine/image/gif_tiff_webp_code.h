// gif_tiff_webp_code.h - the GIF (giflib), TIFF (libtiff) and WebP (libwebp)
// loaders, reached through a table of functions: linked into a program that
// registers them (the tests, the fuzz targets), otherwise loaded from their
// module (tarnwick-gif-tiff-webp.so) on the first such file, so that a
// process that reads PNG or JPEG never maps those libraries.
// Part of image access: only image_source calls these.
#pragma once

#include "image/raster_loaders.h"

namespace tarnwick {

struct GifTiffWebPCode {
  RasterLoader loadGif;
  RasterLoader loadTiff;
  RasterLoader loadWebP;
};

// The table, beside the loaders themselves.
const GifTiffWebPCode& gifTiffWebPCodeTable();

// The loaders of this program: registered by a program that links them, or
// else loaded from the module; nullptr when there is neither.
const GifTiffWebPCode* gifTiffWebPCode();
void registerGifTiffWebPCode(const GifTiffWebPCode* code);

}  // namespace tarnwick
