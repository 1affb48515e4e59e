// crafted_files.h - bytes of image files written by hand, for headers that
// claim what no image writer would produce.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::testing {

inline std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string littleEndian16(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

inline std::string littleEndian32(std::uint32_t v) { return littleEndian16(v) + littleEndian16(v >> 16); }

// The CRC-32 of PNG chunks (and zlib, gzip).
inline std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data +
         bigEndian32(crc32(type + data));
}

// A PNG whose header claims width x height, with a little real image data.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  const std::string header = bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\0\0\0", 5);
  // zlib stream of a few zero bytes (stored block).
  const std::string idat("\x78\x01\x01\x08\x00\xf7\xff\0\0\0\0\0\0\0\0\x00\x08\x00\x01", 19);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

}  // namespace tarnwick::testing
