// The thorough engine's search schedule.
#include "thorough_engine.h"

#include <chrono>

#include "thorough_context.h"

namespace tarnwick::thorough {

std::int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SymbolReading readSymbol(ThoroughContext& context, const LumaSource& source, const Budget& budget) {
  (void)context;
  (void)source;
  (void)budget;
  return SymbolReading{};
}

}  // namespace tarnwick::thorough
