// scan_run.h - a whole tarnwick-scan run: inputs listed on one thread,
// decoded on --jobs workers (one Decoder each), records written in the order
// of the input by the calling thread.
#pragma once

#include <cstdio>

#include "scan_options.h"
#include "scan_output.h"

namespace tarnwick::scan {

// Decodes every input of `options` and writes its records to `output`.
// `pathList` is what "-" reads (standard input). Returns the exit status:
// 0 every image read, 1 some had no symbol (and none failed to load), 2 some
// were missing or not supported images, 3 the records could not be written
// (errno then says why; EPIPE: the reader has gone).
int runScan(const ScanOptions& options, ScanOutput& output, std::FILE* pathList);

inline constexpr int kExitWriteFailed = 3;

}  // namespace tarnwick::scan
