// Arbitrary small pixel grids in any layout through the thorough engine
// asked for every symbol: areas measured and set aside, lines flattened
// across them, lines read again, symbols told apart. The input's layout is
// that of pixel_grid_fuzzer.h, with one byte of its own after the grid
// header: the most symbols wanted, less one, in its low three bits.
//
// Until it accepts its first symbol the search for all of them reads the
// lines the single search reads, in its order, with its looks at the clock:
// so its first reading is the single search's, or neither reads one.
#include "all_symbols.h"
#include "pixel_grid_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::thorough;
  static fuzzing::PixelGrid grid;
  if (!fuzzing::gridOf(data, size, 1, grid)) return -1;
  const int maxSymbols = 1 + (data[fuzzing::kGridHeaderBytes] & 7);
  static ThoroughContext context;  // reused, as a Decoder reuses its own
  static std::vector<SymbolReading> readings;
  fuzzing::ticks = 0;
  const int count = readSymbols(context, grid.source, grid.budget, maxSymbols, readings);
  fuzzing::require(count == static_cast<int>(readings.size()), "a count that is not the readings'");
  fuzzing::require(count <= maxSymbols, "more symbols than wanted");
  fuzzing::require(context.collector == nullptr, "the collector left in the context");
  for (const SymbolReading& reading : readings) {
    fuzzing::require(reading.found, "a reading of nothing");
    fuzzing::requireValidReading(reading, grid.source);
  }
  fuzzing::ticks = 0;
  const SymbolReading single = readSymbol(context, grid.source, grid.budget);
  fuzzing::require(single.found == (count > 0), "found by one search and not by the other");
  if (single.found) {
    const SymbolReading& first = readings.front();
    fuzzing::require(first.digits == single.digits && first.startX == single.startX &&
                         first.startY == single.startY && first.endX == single.endX && first.endY == single.endY,
                     "a first reading other than the single search's");
  }
  return 0;
}
