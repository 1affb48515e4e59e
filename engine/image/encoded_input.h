// encoded_input.h - an image file's bytes as the raster loaders read them.
// Part of image access: either an open file or bytes already in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// The encoded image: `bytes` when it is in memory, otherwise the regular file
// open at `fd`, read with pread so that its offset is never moved. `size` is
// the byte count either way.
struct EncodedInput {
  const std::uint8_t* bytes = nullptr;
  int fd = -1;
  std::uint64_t size = 0;
};

// Copies up to `count` bytes from `offset` into `out`; returns how many were
// copied, 0 at the end or on a read error.
std::size_t readEncoded(const EncodedInput& input, std::uint64_t offset, void* out, std::size_t count);

// The content-decided raster formats. Anything else (the vector formats are
// told apart before) is refused.
enum class RasterFormat { Unknown, Png, Jpeg, Gif, Bmp, Ico, Tiff, WebP };

// The format the first bytes announce; reads at most 12 bytes.
RasterFormat rasterFormatOf(const EncodedInput& input);

}  // namespace tarnwick
