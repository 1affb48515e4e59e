// scan_options.h - the arguments of tarnwick-scan: options and paths in, a
// ScanOptions (or a one-line error) out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/tarnwick.h"

namespace tarnwick::scan {

// Printed for --help, on standard output.
extern const char* const kScanUsageText;

// What a run of tarnwick-scan was asked to do.
struct ScanOptions {
  Engine engine = Engine::Thorough;
  std::int32_t budgetMs = -1;  // -1: the engine's default (see defaultBudgetMs)
  int jobs = 0;                // 0: one per core the process may run on
  bool json = false;
  bool modules = false;        // text output: a third field with the 95 modules
  bool all = false;            // a record per symbol, every symbol of each image
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;  // in the order given; "-" reads paths from stdin
  std::string error;               // set for a usage error: one line, no "\n"
};

inline constexpr int kMaxJobs = 1024;

// Parses the arguments after the program name. Long options take their value
// as "--budget 500" or "--budget=500"; "-j N" and "-jN" are --jobs; "--" ends
// the options; "-" is a path. --help and --version win over missing paths.
// On a usage error `error` says what is wrong and nothing else is to be used.
ScanOptions parseScanOptions(const std::vector<std::string>& arguments);

// The budget per image when --budget is not given: 1000 ms for the thorough
// engine, 5000 ms for the specified one.
std::int32_t defaultBudgetMs(Engine engine);

// The number of cores this process may run on (its affinity mask), at least 1.
int availableCores();

}  // namespace tarnwick::scan
