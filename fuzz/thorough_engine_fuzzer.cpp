// Arbitrary small pixel grids in any layout through the thorough engine: the
// first lines, the grey planes, the sweep, edges, templates, the whole-symbol
// fit and the number choice, for a bounded number of lines. The input's
// layout is that of pixel_grid_fuzzer.h, with no header of its own.
#include "pixel_grid_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::thorough;
  static fuzzing::PixelGrid grid;
  if (!fuzzing::gridOf(data, size, 0, grid)) return -1;
  static ThoroughContext context;  // reused, as a Decoder reuses its own
  fuzzing::ticks = 0;
  const SymbolReading reading = readSymbol(context, grid.source, grid.budget);
  if (reading.found) fuzzing::requireValidReading(reading, grid.source);
  return 0;
}
