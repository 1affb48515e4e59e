// Reads of an encoded image and the format its first bytes announce.
#include "encoded_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {

std::size_t readEncoded(const EncodedInput& input, std::uint64_t offset, void* out, std::size_t count) {
  if (offset >= input.size) return 0;
  const std::uint64_t left = input.size - offset;
  if (count > left) count = static_cast<std::size_t>(left);
  if (input.bytes != nullptr) {
    std::memcpy(out, input.bytes + offset, count);
    return count;
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(input.fd, static_cast<char*>(out) + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // a file that shrank meanwhile ends where it ends
    done += static_cast<std::size_t>(got);
  }
  return done;
}

RasterFormat rasterFormatOf(const EncodedInput& input) {
  unsigned char head[12] = {};
  const std::size_t got = readEncoded(input, 0, head, sizeof head);
  const auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
    return got >= at + length && std::memcmp(head + at, magic, length) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return RasterFormat::Png;
  if (starts("\xff\xd8\xff", 3)) return RasterFormat::Jpeg;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return RasterFormat::Gif;
  if (starts("BM", 2)) return RasterFormat::Bmp;
  // Type 1 is an icon; type 2, a cursor, is not among the formats read.
  if (starts("\0\0\1\0", 4)) return RasterFormat::Ico;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return RasterFormat::Tiff;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return RasterFormat::WebP;
  return RasterFormat::Unknown;
}

}  // namespace tarnwick
