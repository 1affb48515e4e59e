// Rows and tiles of 24-bit pixels: allocation and row copies.
#include "pixel_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

namespace {
// Must stay a power of two, since preferLargePages rounds with masks built from it. allocatePixels
// aligns to the same value, so the first large page starts at the base.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
}  // namespace

PixelLayout preferredLayout(int width, int height) {
  const std::int64_t rowBytes = 3 * static_cast<std::int64_t>(width) * height;
  const std::int64_t tileBytes = tiledImageBytes(width, height);
  // The eighth bounds what partly filled edge tiles may waste: 80 MB of rows accepts tiles of up
  // to 90 MB.
  const bool tiled = rowBytes >= kTiledLayoutMinBytes && tileBytes <= rowBytes + rowBytes / 8;
  return tiled ? PixelLayout::Tiles : PixelLayout::Rows;
}

void preferLargePages(std::uint8_t* bytes, std::size_t size) {
  constexpr std::uintptr_t kLargePage = kLargePageBytes;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
  const auto end = begin + size;
  // Both ends round inward, so memory outside the buffer is never advised. From 0x300000 with size
  // 0x400000, only 0x400000 to 0x600000 is covered; a span holding no whole large page is skipped.
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = end & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Overwrites `buffer` without freeing it, so pixels it still owns must be released first. The
// store is handed over only once memory is obtained, which leaves `buffer` empty on failure.
bool allocatePixels(PixelBuffer& buffer, int width, int height, PixelLayout layout) {
  buffer = PixelBuffer{};
  if (!imageSizeAcceptable(width, height)) return false;
  PixelStore store{};
  store.width = width;
  std::size_t bytes = 0;
  if (layout == PixelLayout::Rows) {
    // Rows padded to 4 bytes, as Qt pads its 24-bit rows.
    store.stride = (3 * static_cast<std::ptrdiff_t>(width) + 3) & ~std::ptrdiff_t{3};
    // A width of 5 needs 15 bytes and gets a stride of 16.
    bytes = static_cast<std::size_t>(store.stride) * static_cast<std::size_t>(height);
  } else {
    // A nonzero tilesAcross is what marks a store as tiled in the functions below; stride then
    // stays 0.
    store.tilesAcross = tilesAcrossFor(width);
    bytes = static_cast<std::size_t>(tiledImageBytes(width, height));
  }
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t alignment = bytes >= kLargePageBytes ? kLargePageBytes : kTileBytes;
  // A 3 MiB image is rounded up to 4 MiB here, but only the unrounded size is advised below, so
  // its last 1 MiB gets no large page.
  store.base = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment));
  if (store.base == nullptr) return false;
  preferLargePages(store.base, bytes);
  buffer.store = store;
  buffer.height = height;
  return true;
}

// Resetting the buffer makes a second call harmless, as free accepts null.
void freePixels(PixelBuffer& buffer) {
  std::free(buffer.store.base);
  buffer = PixelBuffer{};
}

void storeRow(const PixelStore& store, int y, const std::uint8_t* row) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(store.width);
  if (store.tilesAcross == 0) {
    std::memcpy(store.base + y * store.stride, row, rowBytes);
    return;
  }
  constexpr std::size_t kPiece = 3 * kTileWidth;
  std::uint8_t* out = store.base + tiledPixelOffset(store.tilesAcross, 0, y);
  // One line of neighbouring tiles lies kTileBytes apart. The last piece is cut to what remains,
  // so `row` is not read past 3 * width bytes.
  for (std::size_t at = 0; at < rowBytes; at += kPiece, out += kTileBytes) {
    std::memcpy(out, row + at, std::min(kPiece, rowBytes - at));
  }
}

// Nothing is checked: x + count must stay within the width, and count must not be negative.
void storeSpan(const PixelStore& store, int x, int y, const std::uint8_t* pixels, int count) {
  if (store.tilesAcross == 0) {
    std::memcpy(store.base + y * store.stride + 3 * static_cast<std::ptrdiff_t>(x), pixels,
                3 * static_cast<std::size_t>(count));
    return;
  }
  // Piece by piece, each within one tile row.
  while (count > 0) {
    // Starting one pixel before a tile's edge, the first piece is one pixel and later ones start
    // at column 0 of a tile.
    const int piece = std::min(count, kTileWidth - x % kTileWidth);
    std::memcpy(store.base + tiledPixelOffset(store.tilesAcross, x, y), pixels, 3 * static_cast<std::size_t>(piece));
    pixels += 3 * piece;
    x += piece;
    count -= piece;
  }
}

void fillSpan(const PixelStore& store, int x, int y, const std::uint8_t* colour, int count) {
  for (int i = 0; i < count; ++i, ++x) {
    std::uint8_t* out = store.tilesAcross == 0 ? store.base + y * store.stride + 3 * static_cast<std::ptrdiff_t>(x)
                                               : store.base + tiledPixelOffset(store.tilesAcross, x, y);
    out[0] = colour[0];
    out[1] = colour[1];
    out[2] = colour[2];
  }
}

// The mirror of storeRow; row padding is not copied, so `row` needs 3 * width bytes rather than a
// stride.
void fetchRow(const PixelStore& store, int y, std::uint8_t* row) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(store.width);
  if (store.tilesAcross == 0) {
    std::memcpy(row, store.base + y * store.stride, rowBytes);
    return;
  }
  constexpr std::size_t kPiece = 3 * kTileWidth;
  const std::uint8_t* in = store.base + tiledPixelOffset(store.tilesAcross, 0, y);
  for (std::size_t at = 0; at < rowBytes; at += kPiece, in += kTileBytes) {
    std::memcpy(row + at, in, std::min(kPiece, rowBytes - at));
  }
}

// Going through scratchRow, which must hold 3 * width bytes, lets the two layouts differ.
void copyPixels(const PixelStore& from, const PixelStore& to, int height, std::uint8_t* scratchRow) {
  for (int y = 0; y < height; ++y) {
    fetchRow(from, y, scratchRow);
    storeRow(to, y, scratchRow);
  }
}

void movePixels(PixelBuffer& from, const PixelStore& to, std::uint8_t* scratchRow) {
  const PixelStore& store = from.store;
  const auto begin = reinterpret_cast<std::uintptr_t>(store.base);
  // The first whole page of the buffer: the one before may hold the
  // allocator's own record.
  std::uintptr_t released = (begin + 4095) & ~std::uintptr_t{4095};
  for (int y = 0; y < from.height; ++y) {
    fetchRow(store, y, scratchRow);
    storeRow(to, y, scratchRow);
    // Within a band of tiles, rows still to be read lie among those already read, so memory can go
    // back only when the band is complete.
    if ((y + 1) % kTileHeight != 0) continue;
    // Everything before the next band is read: its whole pages go back.
    const std::uintptr_t consumed =
        begin + (store.tilesAcross == 0 ? static_cast<std::uintptr_t>(y + 1) * store.stride
                                         : static_cast<std::uintptr_t>((y + 1) / kTileHeight) * store.tilesAcross * kTileBytes);
    // Rounding down keeps the page shared with the next band. If `released` is 0x2000 and reading
    // has reached 0x4800, 0x2000 to 0x4000 goes back and the next release starts at 0x4000.
    const std::uintptr_t end = consumed & ~std::uintptr_t{4095};
    if (end > released) {
      ::madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED);
      released = end;
    }
  }
  // Frees what the bands left, such as partial pages and a last incomplete band. `store` refers
  // into `from`, so it is empty afterwards.
  freePixels(from);
}

}  // namespace tarnwick
