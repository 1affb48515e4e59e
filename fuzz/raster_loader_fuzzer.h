// raster_loader_fuzzer.h - the body shared by the single-codec loader
// targets: arbitrary bytes, in memory, through one loader, decoded into both
// pixel layouts, which must then hold the same pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/raster_loaders.h"
#include "load_limits.h"

namespace tarnwick {

inline void fuzzRasterLoader(RasterLoader load, const std::uint8_t* data, std::size_t size) {
  const EncodedInput input{data, -1, size};
  PixelBuffer pixels;
  // A run may take at most a few seconds, well below libFuzzer's timeout.
  if (!load(input, monotonicMs() + 5000, pixels)) return;
  const int width = pixels.store.width;
  const int height = pixels.height;
  if (!imageSizeAcceptable(width, height)) std::abort();
  // Small images only: a large one copied and compared would take a run
  // longer than it may.
  if (static_cast<std::int64_t>(width) * height <= (std::int64_t{1} << 20)) {
    const PixelLayout other =
        pixels.store.tilesAcross != 0 ? PixelLayout::Rows : PixelLayout::Tiles;
    PixelBuffer copy;
    if (allocatePixels(copy, width, height, other)) {
      std::uint8_t* row = static_cast<std::uint8_t*>(std::malloc(3 * static_cast<std::size_t>(width)));
      std::uint8_t* again = static_cast<std::uint8_t*>(std::malloc(3 * static_cast<std::size_t>(width)));
      if (row != nullptr && again != nullptr) {
        copyPixels(pixels.store, copy.store, height, row);
        for (int y = 0; y < height; ++y) {
          fetchRow(pixels.store, y, row);
          fetchRow(copy.store, y, again);
          for (int i = 0; i < 3 * width; ++i) {
            if (row[i] != again[i]) {
              std::fprintf(stderr, "row %d differs between the layouts\n", y);
              std::abort();
            }
          }
        }
      }
      std::free(row);
      std::free(again);
      freePixels(copy);
    }
  }
  freePixels(pixels);
}

}  // namespace tarnwick
