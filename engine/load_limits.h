// load_limits.h - how long loading one image file may take.
// Part of image access: the raster and vector loaders share the cap.
#pragma once

#include <time.h>

#include <cstdint>

namespace tarnwick {

// A load that runs past this answers "not supported image format", whatever
// the decode budget (which does not count the load). Ten seconds is three
// times the slowest load of a real image of the largest accepted size seen on
// the development machine (3.1 s, a progressive 16384 x 16384 JPEG), so a
// busy machine does not refuse a real image, while a hostile file costs at
// most that.
inline constexpr std::int64_t kLoadCapMs = 10000;

inline std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace tarnwick
