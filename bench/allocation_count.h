// allocation_count.h - the benchmarks' count of allocations: every operator
// new of a benchmark program is counted (allocation_count.cpp replaces it),
// so that a case can report what it allocated per iteration.
#pragma once

namespace tarnwick::bench {

// Allocations made by the program so far.
long long allocationCount();

}  // namespace tarnwick::bench
