// scan_progress.h - the progress line of tarnwick-scan.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::scan {

struct ProgressCounts {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // known so far
  bool totalKnown = false;  // else more may come (still listing, or paths from stdin)
  double seconds = 0.0;     // since the scan started
};

// "tarnwick-scan: 120/4500 images, 35.2/s, 2:04 left"; while the total is
// not known, "120/4500+ images, 35.2/s". Cut to `columns` - 1 characters, so
// a terminal never wraps it (no limit for columns <= 0).
std::string progressLine(const ProgressCounts& counts, int columns);

}  // namespace tarnwick::scan
