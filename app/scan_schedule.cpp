// scan_schedule.cpp - see scan_schedule.h.
#include "scan_schedule.h"

namespace tarnwick::scan {

std::uint64_t chooseWork(const std::vector<WorkItem>& ring, std::uint64_t oldest, std::uint64_t first,
                         std::uint64_t end, std::uint64_t largeBytes) {
  const auto at = [&ring](std::uint64_t sequence) -> const WorkItem& { return ring[sequence % ring.size()]; };
  bool headCovered = false;
  // The scan stops at the first busy input. When `oldest` equals `first` it checks nothing, so
  // `first` is taken.
  for (std::uint64_t sequence = oldest; sequence < first && !headCovered; ++sequence) headCovered = at(sequence).busy;
  if (!headCovered) return first;
  std::uint64_t chosen = first;
  std::uint64_t most = largeBytes;
  for (std::uint64_t sequence = first; sequence < end; ++sequence) {
    // `most` starts at the threshold, so a file of exactly `largeBytes` is not taken early, and
    // the strict comparison keeps the earliest of equals.
    if (at(sequence).waiting && at(sequence).bytes > most) {
      chosen = sequence;
      most = at(sequence).bytes;
    }
  }
  return chosen;
}

std::uint64_t largeFileBytes(std::uint64_t totalBytes, std::uint64_t count) {
  // Dividing first keeps the product small but truncates: 10 bytes in 4 inputs give 2 * 4 = 8.
  return count == 0 ? 0 : totalBytes / count * kLargeFileFactor;
}

}  // namespace tarnwick::scan
