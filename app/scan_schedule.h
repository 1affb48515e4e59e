// scan_schedule.h - which listed image a free tarnwick-scan worker takes next.
//
// Records still come out in input order; only the order in which images are
// started changes. Taken strictly in order, a large image near the end of the
// input starts last and the scan waits for it alone at the end. So a worker
// takes a file far larger than the inputs' average (the largest such) among
// those listed and not yet taken before the first of them, and large images
// start early while the others fill in behind them. Among files of about one
// size, the size says little about the time an image takes, and they are taken
// in order. When no worker is busy with an input before the first one not
// taken, that one is taken whatever comes after it, so the next records to
// write are always being decoded and come out as soon as they would in order
// (and a single worker keeps the input order). The inputs listed ahead are
// bounded by the records in flight.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick::scan {

struct WorkItem {
  std::uint64_t bytes = 0;  // the file's size: its cost, guessed before loading
  bool waiting = false;     // to be decoded and not yet taken
  bool busy = false;        // taken and not yet done
};

// A file is taken early when it has more than this many times the average
// size of the inputs listed so far.
inline constexpr std::uint64_t kLargeFileFactor = 4;

// The sequence number of the input to take, input `sequence` being
// ring[sequence % ring.size()] and `first` < `end` the first one waiting:
// `first` when none of [oldest, first) is busy (oldest: the first record not
// yet written); else the waiting one of [first, end) with the most bytes
// above `largeBytes`, the earliest of equals; `first` when there is none.
std::uint64_t chooseWork(const std::vector<WorkItem>& ring, std::uint64_t oldest, std::uint64_t first,
                         std::uint64_t end, std::uint64_t largeBytes);

// `largeBytes` for chooseWork: kLargeFileFactor times the average of
// `count` inputs of `totalBytes` in all.
std::uint64_t largeFileBytes(std::uint64_t totalBytes, std::uint64_t count);

}  // namespace tarnwick::scan
