// thorough_engine.h - the thorough engine: its entry point and its result.
//
// Reads one EAN-13 or UPC-A symbol from the luminance of an image. The search
// is deterministic (no random draws): the same pixels give the same reading.
// It ends at the first accepted read, when its search is exhausted, or at the
// deadline. Nothing is allocated per scan line; no exception leaves it.
#pragma once

#include <array>
#include <cstdint>

#include "luma_source.h"

namespace tarnwick::thorough {

// Microseconds of a monotonic clock; injectable for tests.
using MicrosecondClock = std::int64_t (*)();
std::int64_t steadyMicroseconds();

struct Budget {
  std::int64_t deadlineUs = 0;  // on `clock`
  MicrosecondClock clock = steadyMicroseconds;
  bool expired() const { return clock() >= deadlineUs; }
};

struct SymbolReading {
  bool found = false;
  std::array<std::uint8_t, 13> digits{};  // EAN-13 order; a UPC-A number has digits[0] == 0
  // The symbol's outer bar edges along the line it was read on, in pixels.
  float startX = 0.0f;
  float startY = 0.0f;
  float endX = 0.0f;
  float endY = 0.0f;
  int agreeingLines = 0;
  std::int32_t linesRead = 0;  // lines sampled, for benchmarks
};

struct ThoroughContext;

// Reads a symbol from `source` within `budget`.
SymbolReading readSymbol(ThoroughContext& context, const LumaSource& source, const Budget& budget);

}  // namespace tarnwick::thorough
