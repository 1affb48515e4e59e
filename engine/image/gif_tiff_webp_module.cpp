// The module of the GIF, TIFF and WebP loaders: its one exported symbol gives
// the lookup the table of those loaders.
#include "image/gif_tiff_webp_code.h"

extern "C" __attribute__((visibility("default"))) const tarnwick::GifTiffWebPCode* tarnwickGifTiffWebPCode() {
  return &tarnwick::gifTiffWebPCodeTable();
}
