// scan_progress.cpp - see scan_progress.h.
#include "scan_progress.h"

#include <cinttypes>
#include <cstdio>

namespace tarnwick::scan {

// Formats the counts into a fixed buffer, adds an estimate of the time left and trims the result
// to the terminal. The estimate assumes the average rate so far: 100 of 400 images in 50 s is
// 2.0/s, so 300 remain for 150 s, shown as "2:30 left". It is omitted while the rate is zero or
// `done` exceeds `total`, where the unsigned subtraction would wrap.
std::string progressLine(const ProgressCounts& counts, int columns) {
  char text[160];
  const double rate = counts.seconds > 0.0 ? counts.done / counts.seconds : 0.0;
  int length = std::snprintf(text, sizeof text, "tarnwick-scan: %" PRIu64 "/%" PRIu64 "%s images, %.1f/s",
                             counts.done, counts.total, counts.totalKnown ? "" : "+", rate);
  if (counts.totalKnown && rate > 0.0 && counts.total >= counts.done && length > 0 &&
      length < static_cast<int>(sizeof text)) {
    const double left = (counts.total - counts.done) / rate;
    const std::uint64_t secondsLeft = static_cast<std::uint64_t>(left + 0.5);
    if (secondsLeft >= 3600) {
      std::snprintf(text + length, sizeof text - length, ", %" PRIu64 ":%02" PRIu64 ":%02" PRIu64 " left",
                    secondsLeft / 3600, secondsLeft / 60 % 60, secondsLeft % 60);
    } else {
      std::snprintf(text + length, sizeof text - length, ", %" PRIu64 ":%02" PRIu64 " left",
                    secondsLeft / 60, secondsLeft % 60);
    }
  }
  std::string line = text;
  if (columns > 0 && line.size() > static_cast<std::size_t>(columns - 1)) line.resize(columns - 1);
  return line;
}

}  // namespace tarnwick::scan
