// The thorough engine's benchmarks, decode only (the image is loaded and lent
// once, as tarnwick lends a file: rows, or tiles for a large image).
//
//   ThoroughDecode/clean       a clean upright symbol: read by the first lines
//   ThoroughDecode/photo-like  a blurred, noisy symbol
//   ThoroughSearch/white       no symbol: the whole search until it gives up
//   ThoroughSearch/noise       no symbol, grey noise: edges everywhere
//
// Every case reports allocations per decode, counted by the operator new
// of allocation_count.cpp: after the first decode of a context, a decode allocates nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "allocation_count.h"
#include "bench_images.h"
#include "thorough_context.h"

namespace tarnwick::bench {
namespace {

void thoroughDecode(benchmark::State& state, ImageKind kind, Size size, bool expectRead) {
  const thorough::LumaSource source = thorough::lumaSourceOf(lentImage(kind, size));
  thorough::ThoroughContext context;
  thorough::Budget budget;
  budget.deadlineUs = thorough::steadyMicroseconds() + std::int64_t{3600} * 1000000;
  thorough::SymbolReading reading = thorough::readSymbol(context, source, budget);  // sizes the context
  const long long before = allocationCount();
  for (auto _ : state) {
    reading = thorough::readSymbol(context, source, budget);
    benchmark::DoNotOptimize(reading);
  }
  state.counters["allocs_per_decode"] = benchmark::Counter(
      static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
  state.counters["lines"] = context.linesRead;
  std::string digits;
  for (const auto d : reading.digits) digits += static_cast<char>('0' + d);
  if (expectRead && (!reading.found || digits != kBenchDigits)) state.SkipWithError("the symbol was not read");
  if (!expectRead && reading.found) state.SkipWithError("a number read where there is none");
}

void registerAll() {
  for (const Size size : {Size{640, 480}, Size{4000, 3000}}) {
    const std::string suffix = "/" + sizeName(size);
    benchmark::RegisterBenchmark(("ThoroughDecode/clean" + suffix).c_str(), thoroughDecode, ImageKind::CleanSymbol,
                                 size, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ThoroughDecode/photo-like" + suffix).c_str(), thoroughDecode,
                                 ImageKind::PhotoLike, size, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ThoroughSearch/white" + suffix).c_str(), thoroughDecode, ImageKind::White, size,
                                 false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ThoroughSearch/noise" + suffix).c_str(), thoroughDecode, ImageKind::GreyNoise,
                                 size, false)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tarnwick::bench::registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
