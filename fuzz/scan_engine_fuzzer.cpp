// Arbitrary small pixel grids through the scan engine: sweeps, random lines,
// run extraction, screening, digit decoding, the region cuts and the result
// text, for a bounded number of lines.
//
// Input layout (little-endian):
//   bytes 0-1  width  - 1 (taken modulo 256)
//   bytes 2-3  height - 1 (taken modulo 256)
//   bytes 4-7  seed of the random lines
//   bytes 8-9  lines to run (taken modulo 4096)
//   byte 10    bits 0-1 pixel encoding: 0 grey byte, 1 one bit (1 = white),
//              2 blue-green-red bytes; bits 2-5 padding bytes after each row;
//              bit 6 rows repeat the data's rows instead of ending in white;
//              bit 7 the random-line family a previous decode may have left
//   then       the pixel data, row by row, each row starting on a byte
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "answer_check.h"
#include "decoder.h"

namespace {

constexpr std::size_t kHeaderBytes = 11;

std::uint32_t frozenClock() { return 0; }

std::uint32_t readLittleEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return -1;
  const int width = 1 + static_cast<int>(readLittleEndian(data, 2) % 256);
  const int height = 1 + static_cast<int>(readLittleEndian(data + 2, 2) % 256);
  const std::uint32_t seed = readLittleEndian(data + 4, 4);
  const int lines = static_cast<int>(readLittleEndian(data + 8, 2) % 4096);
  const int encoding = data[10] & 3;
  const int padding = (data[10] >> 2) & 15;
  const bool repeatRows = (data[10] & 64) != 0;
  const std::uint8_t* pixelData = data + kHeaderBytes;
  const std::size_t pixelBytes = size - kHeaderBytes;

  const std::size_t dataRowBytes = encoding == 1   ? (static_cast<std::size_t>(width) + 7) / 8
                                   : encoding == 2 ? 3 * static_cast<std::size_t>(width)
                                                   : static_cast<std::size_t>(width);
  const std::size_t dataRows = pixelBytes / dataRowBytes;
  const int stride = 3 * width + padding;
  // Padding bytes hold a value no pixel of the grid has next to it, so that a
  // read past a row's end changes what the engine sees.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * height, 0xA5);
  for (int y = 0; y < height; ++y) {
    const bool haveRow = repeatRows ? dataRows > 0 : static_cast<std::size_t>(y) < dataRows;
    const std::uint8_t* source =
        haveRow ? pixelData + (static_cast<std::size_t>(y) % dataRows) * dataRowBytes : nullptr;
    std::uint8_t* target = rows.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint8_t bgr[3] = {255, 255, 255};
      if (source != nullptr) {
        if (encoding == 1) {
          const std::uint8_t bit = (source[x / 8] >> (7 - x % 8)) & 1;
          bgr[0] = bgr[1] = bgr[2] = bit ? 255 : 0;
        } else if (encoding == 2) {
          bgr[0] = source[3 * x];
          bgr[1] = source[3 * x + 1];
          bgr[2] = source[3 * x + 2];
        } else {
          bgr[0] = bgr[1] = bgr[2] = source[x];
        }
      }
      target[3 * x] = bgr[0];
      target[3 * x + 1] = bgr[1];
      target[3 * x + 2] = bgr[2];
    }
  }

  // A fresh context per input keeps every finding reproducible on its own; the
  // one field a decode carries into the next comes from the input.
  tarnwick::DecodeContext context;
  context.preferSlopeOverX = (data[10] & 128) != 0;
  tarnwick::DecodeOptions options;
  options.useSeed = true;
  options.seed = seed;
  options.maxLines = lines;
  options.tickCount = frozenClock;
  tarnwick::DecodeStats stats;
  const std::string answer =
      tarnwick::decodeBgrRows(context, rows.data(), width, height, stride, -2, options, &stats);
  tarnwick::fuzzing::requireValidAnswer(answer, false);
  if (stats.lines > lines) std::abort();
  return 0;
}
