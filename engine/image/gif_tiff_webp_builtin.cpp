// The table of the GIF, TIFF and WebP loaders, registered before main in a
// program that links them (the tests, the fuzz targets), so that no module is
// looked for. (In the module itself it registers with the module's own copy
// of the lookup, which nothing asks.)
#include "image/gif_tiff_webp_code.h"

namespace tarnwick {

const GifTiffWebPCode& gifTiffWebPCodeTable() {
  static constexpr GifTiffWebPCode kTable{loadGif, loadTiff, loadWebP};
  return kTable;
}

namespace {
const bool kRegistered = (registerGifTiffWebPCode(&gifTiffWebPCodeTable()), true);
}  // namespace

}  // namespace tarnwick
