// Splitting a pass over image rows into bands converted side by side.
#pragma once

#include <functional>

namespace tarnwick {

// Calls convertBand(top, bottom) for bands of rows covering 0 .. height - 1,
// on up to `threads` threads of which the calling thread is one, and returns
// whether every band succeeded. A band whose thread cannot be started is
// converted on the calling thread instead, so the rows are always complete.
// Bands must not depend on one another.
bool convertRowBands(int height, int threads, const std::function<bool(int top, int bottom)>& convertBand);

// The threads worth using for a pass over `pixels` pixels: one for small
// images, where starting threads costs more than it saves.
int rowBandThreads(long long pixels);

}  // namespace tarnwick
