// Arbitrary small pixel grids in any layout through the thorough engine: the
// first lines, the grey planes, the sweep, edges, templates, the whole-symbol
// fit and the number choice, for a bounded number of lines.
//
// Input layout:
//   byte 0   width  - 1 (1 to 256)
//   byte 1   height - 1 (1 to 256)
//   byte 2   bits 0-1 layout: 0 grey, 1 blue-green-red, 2 red-green-blue-alpha,
//            3 grey rows bottom up (a negative row stride)
//            bits 2-4 padding bytes after each row
//   byte 3   the clock's budget: looks at the clock before the deadline, times 4
//   then     the pixel bytes, repeated as often as the grid needs
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "symbol_codes.h"
#include "thorough_context.h"

namespace {

constexpr std::size_t kHeaderBytes = 4;

// A clock that moves one microsecond each time it is read: the budget then
// counts the engine's looks at the clock, the same on every run.
std::int64_t ticks = 0;
std::int64_t countingClock() { return ++ticks; }

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "thorough engine: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::thorough;
  if (size < kHeaderBytes + 1) return -1;
  const int width = 1 + data[0];
  const int height = 1 + data[1];
  const int layout = data[2] & 3;
  const int padding = (data[2] >> 2) & 7;
  const int channels = layout == 1 ? 3 : layout == 2 ? 4 : 1;
  const std::uint8_t* bytes = data + kHeaderBytes;
  const std::size_t available = size - kHeaderBytes;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels + padding;
  std::vector<std::uint8_t> pixels(rowBytes * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = bytes[i % available];

  LumaSource source;
  source.width = width;
  source.height = height;
  source.pixelStride = channels;
  source.rowStride = static_cast<std::ptrdiff_t>(rowBytes);
  source.data = pixels.data();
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
      source.data = pixels.data() + rowBytes * (height - 1);
      source.rowStride = -static_cast<std::ptrdiff_t>(rowBytes);
      break;
  }
  static ThoroughContext context;  // reused, as a Decoder reuses its own
  ticks = 0;
  Budget budget;
  budget.clock = countingClock;
  budget.deadlineUs = 4 * static_cast<std::int64_t>(1 + data[3]);
  const SymbolReading reading = readSymbol(context, source, budget);
  if (reading.found) {
    require(checkDigitAgrees(reading.digits), "a reading whose check digit disagrees");
    for (const std::uint8_t digit : reading.digits) require(digit <= 9, "a digit out of range");
    const float slack = 2.0f;
    for (const float x : {reading.startX, reading.endX}) require(x >= -slack && x <= width + slack, "x outside the image");
    for (const float y : {reading.startY, reading.endY}) require(y >= -slack && y <= height + slack, "y outside the image");
    require(reading.agreeingLines >= 1, "a reading without a line");
  }
  return 0;
}
