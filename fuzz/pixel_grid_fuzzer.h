// pixel_grid_fuzzer.h - what the thorough engine's targets share: a small
// pixel grid in any layout made from the input's bytes, a clock that counts
// its looks, and the checks every reading must pass.
//
// Input layout:
//   byte 0   width  - 1 (1 to 256)
//   byte 1   height - 1 (1 to 256)
//   byte 2   bits 0-1 layout: 0 grey, 1 blue-green-red, 2 red-green-blue-alpha,
//            3 grey rows bottom up (a negative row stride)
//            bits 2-4 padding bytes after each row
//   byte 3   the clock's budget: looks at the clock before the deadline, times 4
//   then     a target's own header bytes, if any, and the pixel bytes,
//            repeated as often as the grid needs
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "symbol_codes.h"
#include "thorough_context.h"

namespace tarnwick::thorough::fuzzing {

inline constexpr std::size_t kGridHeaderBytes = 4;

// A clock that moves one microsecond each time it is read: the budget then
// counts the engine's looks at the clock, the same on every run.
inline std::int64_t ticks = 0;
inline std::int64_t countingClock() { return ++ticks; }

inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "thorough engine: %s\n", what);
  std::abort();
}

struct PixelGrid {
  std::vector<std::uint8_t> pixels;
  LumaSource source;
  Budget budget;
};

// The grid of `data` (its pixel bytes `skip` bytes after the grid header);
// false when the input is too short.
inline bool gridOf(const std::uint8_t* data, std::size_t size, std::size_t skip, PixelGrid& grid) {
  if (size < kGridHeaderBytes + skip + 1) return false;
  const int width = 1 + data[0];
  const int height = 1 + data[1];
  const int layout = data[2] & 3;
  const int padding = (data[2] >> 2) & 7;
  const int channels = layout == 1 ? 3 : layout == 2 ? 4 : 1;
  const std::uint8_t* bytes = data + kGridHeaderBytes + skip;
  const std::size_t available = size - kGridHeaderBytes - skip;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels + padding;
  grid.pixels.resize(rowBytes * height);
  for (std::size_t i = 0; i < grid.pixels.size(); ++i) grid.pixels[i] = bytes[i % available];

  LumaSource& source = grid.source;
  source = LumaSource{};
  source.width = width;
  source.height = height;
  source.pixelStride = channels;
  source.rowStride = static_cast<std::ptrdiff_t>(rowBytes);
  source.data = grid.pixels.data();
  switch (layout) {
    case 0:
      source.grey = true;
      break;
    case 1:
      source.blueOffset = 0;
      source.greenOffset = 1;
      source.redOffset = 2;
      break;
    case 2:
      source.redOffset = 0;
      source.greenOffset = 1;
      source.blueOffset = 2;
      source.alphaOffset = 3;
      break;
    case 3:
      source.grey = true;
      source.data = grid.pixels.data() + rowBytes * (height - 1);
      source.rowStride = -static_cast<std::ptrdiff_t>(rowBytes);
      break;
  }
  grid.budget.clock = countingClock;
  grid.budget.deadlineUs = 4 * static_cast<std::int64_t>(1 + data[3]);
  return true;
}

// A found reading: a number whose check digit agrees, on a line inside the
// image, read by at least one line.
inline void requireValidReading(const SymbolReading& reading, const LumaSource& source) {
  require(checkDigitAgrees(reading.digits), "a reading whose check digit disagrees");
  for (const std::uint8_t digit : reading.digits) require(digit <= 9, "a digit out of range");
  const float slack = 2.0f;
  const auto width = static_cast<float>(source.width);
  const auto height = static_cast<float>(source.height);
  for (const float x : {reading.startX, reading.endX}) require(x >= -slack && x <= width + slack, "x outside the image");
  for (const float y : {reading.startY, reading.endY}) require(y >= -slack && y <= height + slack, "y outside the image");
  require(reading.agreeingLines >= 1, "a reading without a line");
}

}  // namespace tarnwick::thorough::fuzzing
