// The scan-line generator: sweeps of rows, columns and both diagonals spaced
// `step` apart, then random lines for the rest of the decode.
#include "decoder.h"

namespace tarnwick {

void seedRandom(RandomSource& random, std::uint32_t seed) { random.state = seed; }

int nextRandom(RandomSource& random) {
  random.state = random.state * 214013u + 2531011u;
  return static_cast<int>((random.state >> 16) & 0x7fffu);
}

namespace {

// A fresh line uses five draws (divisor, dividend, slope sign, offset sign,
// offset magnitude); a refined line nudges the previous one and uses one.
void nextRandomLine(DecodeContext& context) {
  ScanLine& line = context.currentLine;
  line.family = context.preferSlopeOverX ? ScanFamily::SlopeOverX : ScanFamily::SlopeOverY;
  const int divisor = nextRandom(context.random);
  if (context.refining) {
    line.slope = static_cast<float>(static_cast<double>(line.slope) - 0.01);
    line.offset = static_cast<float>(static_cast<double>(line.offset) + 2.0);
    return;
  }
  const int dividend = nextRandom(context.random);
  // A zero divisor gives +infinity, or NaN over a zero dividend; both are
  // sampled on the image's first row or column.
  const float quotient = static_cast<float>(dividend) / static_cast<float>(divisor);
  line.slope = (nextRandom(context.random) & 1) ? quotient : -quotient;
  const int offsetSign = nextRandom(context.random);
  const int magnitude = nextRandom(context.random);
  const int v = (offsetSign & 1) ? magnitude : -magnitude;
  // Reduced by the height for both families; C++ `%` truncates toward zero.
  line.offset = static_cast<float>(v % context.image.height);
}

}  // namespace

ScanLine nextScanLine(DecodeContext& context) {
  ScanLine& line = context.currentLine;
  if (!context.randomPhase) {
    const double width = context.image.width;
    const double height = context.image.height;
    // Offsets accumulate in single precision, never as k * step.
    line.offset = line.offset + context.step;
    if (line.family == ScanFamily::Horizontal && height < line.offset) {
      line.family = ScanFamily::Vertical;
      line.offset = 0.0f;
    }
    if (line.family == ScanFamily::Vertical && width < line.offset) {
      line.family = ScanFamily::SlopeOverX;
      line.slope = 1.0f;
      line.offset = -static_cast<float>(context.image.width);
    }
    if (line.family == ScanFamily::SlopeOverX && height < line.offset) {
      line.family = ScanFamily::SlopeOverY;
      line.slope = -1.0f;
      line.offset = 0.0f;
    }
    const double diagonalBound =
        static_cast<double>(static_cast<std::int64_t>(context.image.width) + context.image.height);
    const bool sweepsDone = line.family == ScanFamily::SlopeOverY && diagonalBound < line.offset;
    if (!sweepsDone && !context.finalNarrowed) return line;
    context.randomPhase = true;
  }
  nextRandomLine(context);
  return line;
}

}  // namespace tarnwick
