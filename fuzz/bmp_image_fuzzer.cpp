// Arbitrary bytes through the BMP loader alone, from memory: header checks,
// the run-length decode, the decode into rows or tiles, and the same pixels
// in the other layout.
#include "image/raster_loaders.h"
#include "raster_loader_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzzRasterLoader(tarnwick::loadBmp, data, size);
  return 0;
}
