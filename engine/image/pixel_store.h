// pixel_store.h - the 24-bit pixels the engines read, as rows or tiles.
// Part of image access: the loaders decode into these, image_source lends them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder.h"

namespace tarnwick {

// Images of up to 2^28 pixels (1 GiB of 32-bit pixels) are accepted.
inline constexpr std::int64_t kMaxImagePixels = (std::int64_t{1} << 30) / 4;

inline bool imageSizeAcceptable(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

// Where pixels go: rows `stride` apart, or tiles (tilesAcross != 0) as
// decoder.h lays them out.
struct PixelStore {
  std::uint8_t* base = nullptr;
  std::ptrdiff_t stride = 0;
  std::int32_t tilesAcross = 0;
  int width = 0;
};

// A store with memory of its own, from allocatePixels.
struct PixelBuffer {
  PixelStore store;
  int height = 0;
};

// The layout lockImageRows lends an image of this size in: tiles from
// kTiledLayoutMinBytes of rows on, where the tiles take at most an eighth
// more than the rows.
PixelLayout preferredLayout(int width, int height);

// Allocates the pixels of a width x height image in `layout` (contents
// undefined); false, with `buffer` empty, when that fails.
bool allocatePixels(PixelBuffer& buffer, int width, int height, PixelLayout layout);
void freePixels(PixelBuffer& buffer);

// Asks for large pages over [bytes, bytes + size) before the memory is first
// written: lines across the rows read a new row at nearly every sample, and
// large pages spare most of the address translations that costs.
void preferLargePages(std::uint8_t* bytes, std::size_t size);

// Row y written in place, or nullptr for tiles (which take storeRow).
inline std::uint8_t* directRow(const PixelStore& store, int y) {
  return store.tilesAcross == 0 ? store.base + y * store.stride : nullptr;
}

// Stores one row of 3 * width bytes as image row y.
void storeRow(const PixelStore& store, int y, const std::uint8_t* row);
// Stores `count` pixels (3 bytes each) as row y from column x on.
void storeSpan(const PixelStore& store, int x, int y, const std::uint8_t* pixels, int count);
// Sets `count` pixels of row y from column x on to one colour (3 bytes).
void fillSpan(const PixelStore& store, int x, int y, const std::uint8_t* colour, int count);
// Copies image row y out into `row` (3 * width bytes).
void fetchRow(const PixelStore& store, int y, std::uint8_t* row);

// Copies every row of `from` into `to` (same width; `height` rows).
void copyPixels(const PixelStore& from, const PixelStore& to, int height, std::uint8_t* scratchRow);
// Moves every row of `from` into `to` and frees `from`, giving its memory
// back band by band as it goes, so that the two layouts of a large image are
// hardly ever held at once.
void movePixels(PixelBuffer& from, const PixelStore& to, std::uint8_t* scratchRow);

}  // namespace tarnwick
