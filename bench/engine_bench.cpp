// The engine's benchmarks. Names are Case/kind/size so that bench/run can
// pair each processed line with the luminance floor over the same points.
//
//   ProcessedLine   one line sampled, cut into runs and screened (digits too)
//   SkippedLine     one random line that misses a small search region
//   RandomLine      one random line through the scan loop, whole image in region
//
// The line cases read each image as tarnwick lends a file (rows, or tiles for
// a large image); RandomLine/noise-lent-as-rows reads rows in memory instead.
//   WholeDecode     a decode of a clean upright symbol from rows in memory
//   LoadAndLend     loading a file and lending its 24-bit rows, nothing else
//   LuminanceFloor  reading the luminance of a line's points once
//
// Every case also reports allocations per iteration, counted by the
// operator new of allocation_count.cpp: a line must allocate nothing.
#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "allocation_count.h"
#include "bench_images.h"
#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick::bench {
namespace {

constexpr Size kSizes[] = {{640, 480}, {1600, 1200}, {4000, 3000}};
constexpr ImageKind kLineKinds[] = {ImageKind::White, ImageKind::GreyNoise, ImageKind::PhotoLike};

// Rows in memory, as a caller of decodeBgrRows lends them.
const testing::BgrRows& rowsOf(ImageKind kind, Size size) {
  static std::map<std::tuple<int, int, int>, testing::BgrRows> cache;
  const auto key = std::make_tuple(static_cast<int>(kind), size.width, size.height);
  auto found = cache.find(key);
  if (found == cache.end()) {
    found = cache.emplace(key, testing::toBgrRows(benchImage(kind, size.width, size.height))).first;
  }
  return found->second;
}

// The context reads the lent pixels; the image itself stays with the cache.
void lend(DecodeContext& context, const ImageSource& source) {
  context.image.width = source.width;
  context.image.height = source.height;
  context.image.stride = source.stride;
  context.image.pixels = source.pixels;
  context.image.tilesAcross = source.tilesAcross;
  resetDecodeState(context);
  seedRandom(context.random, 1);
}

// Lines of all four families: rows and columns spread over the image, and
// diagonals both ways, some of them leaving the image on one side.
std::vector<ScanLine> benchLines(Size size) {
  std::vector<ScanLine> lines;
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  for (int k = 0; k < 8; ++k) {
    const float f = (static_cast<float>(k) + 0.5f) / 8.0f;
    lines.push_back({ScanFamily::Horizontal, 0.0f, f * h});
    lines.push_back({ScanFamily::Vertical, 0.0f, f * w});
    lines.push_back({ScanFamily::SlopeOverX, 1.0f, (f - 0.5f) * w});
    lines.push_back({ScanFamily::SlopeOverY, -1.0f, f * (w + h)});
  }
  return lines;
}

void reportAllocations(benchmark::State& state, long long before) {
  const long long allocations = allocationCount() - before;
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void processedLine(benchmark::State& state, ImageKind kind, Size size) {
  DecodeContext context;
  lend(context, lentImage(kind, size));
  const std::vector<ScanLine> lines = benchLines(size);
  std::size_t next = 0;
  const long long before = allocationCount();
  for (auto _ : state) {
    context.currentLine = lines[next];
    next = next + 1 == lines.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(sampleLine(context));
    extractRuns(context);
    scanWindows(context);
    benchmark::DoNotOptimize(context.runs.count);
  }
  reportAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

// The three weighted channels by byte value: the cheapest way known to us to
// get a sample's luminance.
struct ChannelTables {
  double green[256];
  double red[256];
  double blue[256];
  ChannelTables() {
    for (int v = 0; v < 256; ++v) {
      green[v] = 0.59 * v;
      red[v] = 0.30 * v;
      blue[v] = 0.11 * v;
    }
  }
};

// Reads each in-image point of the same lines once, with a loop specialised
// for rows, columns and slanted lines, and sums their luminance: the floor
// that a processed line is measured against. It reads the pixels where the
// engine does, rows or tiles.
template <typename Address>
double luminanceOfLine(const ScanLine& line, int width, int height, const Address& address) {
  static const ChannelTables tables;
  auto luminanceAt = [&](int x, int y) {
    const std::uint8_t* p = address(x, y);
    return ((tables.green[p[1]] + tables.red[p[2]]) + tables.blue[p[0]]) * (1.0 / 256.0);
  };
  auto inImage = [&](int x, int y) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(width) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(height);
  };
  double sum = 0.0;
  const double slope = line.slope;
  const double offset = line.offset;
  switch (line.family) {
    case ScanFamily::Horizontal: {
      const int y = static_cast<int>(offset);
      for (int x = 0; x < width; ++x) sum += luminanceAt(x, y);
      break;
    }
    case ScanFamily::Vertical: {
      const int x = static_cast<int>(offset);
      for (int y = 0; y < height; ++y) sum += luminanceAt(x, y);
      break;
    }
    case ScanFamily::SlopeOverX:
      for (int x = 0; x < width; ++x) {
        const int y = static_cast<int>(x * slope + offset);
        if (inImage(x, y)) sum += luminanceAt(x, y);
      }
      break;
    case ScanFamily::SlopeOverY:
      for (int y = 0; y < height; ++y) {
        const int x = static_cast<int>(y * slope + offset);
        if (inImage(x, y)) sum += luminanceAt(x, y);
      }
      break;
  }
  return sum;
}

void luminanceFloor(benchmark::State& state, ImageKind kind, Size size) {
  const ImageSource& source = lentImage(kind, size);
  const std::vector<ScanLine> lines = benchLines(size);
  const std::uint8_t* pixels = source.pixels;
  auto inRows = [&](int x, int y) { return pixels + static_cast<std::ptrdiff_t>(y) * source.stride + 3 * x; };
  auto inTiles = [&](int x, int y) { return pixels + tiledPixelOffset(source.tilesAcross, x, y); };
  std::size_t next = 0;
  for (auto _ : state) {
    const ScanLine& line = lines[next];
    next = next + 1 == lines.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(source.tilesAcross != 0
                                 ? luminanceOfLine(line, source.width, source.height, inTiles)
                                 : luminanceOfLine(line, source.width, source.height, inRows));
  }
  state.SetItemsProcessed(state.iterations());
}

// Random lines against a search region of one hundredth of the image: almost
// all are skipped after sampling.
void skippedLine(benchmark::State& state, Size size) {
  DecodeContext context;
  lend(context, lentImage(ImageKind::GreyNoise, size));
  context.randomPhase = true;
  context.searchRegion = rectangle(0, 0, size.width / 10, size.height / 10);
  long long skipped = 0;
  const long long before = allocationCount();
  for (auto _ : state) {
    nextScanLine(context);
    if (static_cast<double>(sampleLine(context)) < static_cast<double>(context.step)) ++skipped;
  }
  reportAllocations(state, before);
  state.counters["skipped_share"] =
      benchmark::Counter(static_cast<double>(skipped) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

// One line at a time through the scan loop itself, in the random phase; on
// the image as a file is lent, or (asRows) as rows that a caller lends.
void randomLine(benchmark::State& state, ImageKind kind, Size size, bool asRows) {
  DecodeContext context;
  ImageSource rows;
  if (asRows) {
    const testing::BgrRows& bgr = rowsOf(kind, size);
    rows.width = bgr.width;
    rows.height = bgr.height;
    rows.stride = bgr.stride;
    rows.pixels = bgr.bytes.data();
  }
  lend(context, asRows ? rows : lentImage(kind, size));
  context.randomPhase = true;
  context.timeoutMs = 0xffffffffu;
  context.startTick = context.tickCount();
  DecodeOptions options;
  options.maxLines = 1;
  const long long before = allocationCount();
  for (auto _ : state) {
    DecodeStats stats;
    context.running = true;
    context.found = false;
    runScanLoop(context, options, &stats);
  }
  reportAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

void wholeDecode(benchmark::State& state, Size size) {
  const testing::BgrRows& rows = rowsOf(ImageKind::CleanSymbol, size);
  DecodeOptions options;
  options.useSeed = true;
  options.seed = 1;
  DecodeContext context;
  std::string answer;
  for (auto _ : state) {
    answer = decodeBgrRows(context, rows.bytes.data(), rows.width, rows.height, rows.stride, -1, options);
  }
  if (answer.compare(0, 13, kBenchDigits) != 0) state.SkipWithError("the symbol was not read");
}

void loadAndLend(benchmark::State& state, const std::string& path) {
  ImageSource source;
  for (auto _ : state) {
    if (!loadImage(source, path) || !lockImageRows(source)) {
      state.SkipWithError("cannot load the image");
      break;
    }
    benchmark::DoNotOptimize(source.pixels);
    unlockImageRows(source);
    releaseImage(source);
  }
}

void registerAll(const std::string& imageDir) {
  for (Size size : kSizes) {
    for (ImageKind kind : kLineKinds) {
      const std::string suffix = std::string("/") + imageKindName(kind) + "/" + sizeName(size);
      benchmark::RegisterBenchmark(("ProcessedLine" + suffix).c_str(), processedLine, kind, size);
      benchmark::RegisterBenchmark(("LuminanceFloor" + suffix).c_str(), luminanceFloor, kind, size);
    }
  }
  for (Size size : kSizes) {
    benchmark::RegisterBenchmark(("SkippedLine/noise/" + sizeName(size)).c_str(), skippedLine, size);
    benchmark::RegisterBenchmark(("RandomLine/noise/" + sizeName(size)).c_str(), randomLine,
                                 ImageKind::GreyNoise, size, false);
  }
  benchmark::RegisterBenchmark(("RandomLine/noise-lent-as-rows/" + sizeName(kSizes[2])).c_str(), randomLine,
                               ImageKind::GreyNoise, kSizes[2], true);
  for (Size size : {kSizes[0], kSizes[2]}) {
    benchmark::RegisterBenchmark(("WholeDecode/clean/" + sizeName(size)).c_str(), wholeDecode, size)
        ->Unit(benchmark::kMicrosecond);
  }
  if (imageDir.empty()) return;
  for (const char* name : {"clean-640x480.png", "clean-4000x3000.png", "clean-4000x3000.jpg"}) {
    benchmark::RegisterBenchmark((std::string("LoadAndLend/") + name).c_str(), loadAndLend,
                                 imageDir + "/" + name)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace tarnwick::bench

// engine_bench [--images=DIR] [benchmark options]: DIR holds the files that
// bench_make_images wrote, for the LoadAndLend cases.
int main(int argc, char** argv) {
  std::string imageDir;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--images=", 0) == 0) {
      imageDir = argument.substr(9);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  tarnwick::bench::registerAll(imageDir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
