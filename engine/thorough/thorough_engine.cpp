// The thorough engine's search: the first lines straight from the pixels,
// then the sweep over a grey plane, each line read in both directions.
#include "thorough_engine.h"

#include <chrono>

#include "template_reading.h"
#include "thorough_context.h"

namespace tarnwick::thorough {
namespace {

// A point at `position` samples along the profile, in image pixels.
void pointAt(const LineProfile& profile, float position, float& x, float& y) {
  x = profile.originX + position * profile.stepX;
  y = profile.originY + position * profile.stepY;
}

// Reads the symbols on the context's edges in one direction; true once a
// number is accepted.
bool weighSymbols(ThoroughContext& context, const EdgeList& edges, bool reversed, std::int32_t lineId,
                  Hypothesis& accepted) {
  context.symbols.count = 0;
  const float last = static_cast<float>(context.profile.count - 1);
  readEdgeSymbols(edges, last, context.symbols);
  for (int i = 0; i < context.symbols.count; ++i) {
    const EdgeSymbol& symbol = context.symbols.symbols[i];
    LineRead read;
    read.byEdges = chooseNumber(symbol.costs);
    DigitPlaces places;
    for (int p = 0; p < 12; ++p) {
      const int j = p < 6 ? 3 + 4 * p : 32 + 4 * (p - 6);
      places.bounds[p] = {symbol.edges[j], symbol.edges[j + 4]};
    }
    scoreDigitsByTemplate(context.profile, reversed, places, context.templateCosts);
    read.byTemplate = chooseNumber(context.templateCosts);
    read.lineId = lineId;
    read.quietBefore = symbol.quietBefore;
    read.quietAfter = symbol.quietAfter;
    read.guardError = symbol.guardError;
    const float start = reversed ? last - symbol.start : symbol.start;
    const float end = reversed ? last - symbol.end : symbol.end;
    pointAt(context.profile, start, read.symbolSpan.x0, read.symbolSpan.y0);
    pointAt(context.profile, end, read.symbolSpan.x1, read.symbolSpan.y1);
    if (weighRead(context.evidence, read, accepted) == ReadVerdict::Accepted) return true;
  }
  return false;
}

template <typename Pixels>
bool readLine(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
              const PlannedLine& line, Hypothesis& accepted) {
  ScanSegment segment = line.through;
  const float margin = 0.5f * static_cast<float>(line.across - 1);
  if (!clipToImage(segment, width, height, margin)) return false;
  sampleProfile(pixels, segment, line.step, line.across, context.profile);
  EdgeOptions options;
  options.smoothing = line.smoothing;
  findEdges(context.profile, options, context.edgeScratch, context.edges);
  const std::int32_t lineId = context.nextLineId++;
  if (context.edges.count < kSymbolEdges) return false;
  if (weighSymbols(context, context.edges, false, lineId, accepted)) return true;
  reverseEdges(context.edges, context.profile.count, context.reversedEdges);
  return weighSymbols(context, context.reversedEdges, true, lineId, accepted);
}

SymbolReading readingOf(const Hypothesis& accepted, std::int32_t linesRead) {
  SymbolReading reading;
  reading.linesRead = linesRead;
  reading.found = true;
  reading.digits = accepted.digits;
  reading.startX = accepted.symbolSpan.x0;
  reading.startY = accepted.symbolSpan.y0;
  reading.endX = accepted.symbolSpan.x1;
  reading.endY = accepted.symbolSpan.y1;
  reading.agreeingLines = accepted.lines;
  return reading;
}

}  // namespace

std::int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sizeThoroughContext(ThoroughContext& context, std::int32_t width, std::int32_t height) {
  const std::size_t capacity = profileCapacity(width, height);
  if (context.profile.values.size() < capacity) {
    context.profile.values.resize(capacity);
    context.edgeScratch.smoothed.resize(capacity);
    context.edgeScratch.derivative.resize(capacity);
    context.edgeScratch.localPeak.resize(capacity);
    context.edges.edges.resize(capacity);
    context.reversedEdges.edges.resize(capacity);
  }
}

SymbolReading readSymbol(ThoroughContext& context, const LumaSource& source, const Budget& budget) {
  try {
    if (source.width <= 0 || source.height <= 0) return SymbolReading{};
    sizeThoroughContext(context, source.width, source.height);
    clearEvidence(context.evidence);
    context.nextLineId = 0;
    Hypothesis accepted;
    planFirstLines(source.width, source.height, context.plan);
    for (const PlannedLine& line : context.plan) {
      if (readLine(context, source, source.width, source.height, line, accepted)) return readingOf(accepted, context.nextLineId);
    }
    if (budget.expired()) return SymbolReading{};
    buildGreyPlane(source, context.grey);
    planSweep(source.width, source.height, context.plan);
    for (const PlannedLine& line : context.plan) {
      if (budget.expired()) break;
      if (readLine(context, context.grey, source.width, source.height, line, accepted)) {
        return readingOf(accepted, context.nextLineId);
      }
    }
  } catch (...) {
  }
  return SymbolReading{};
}

}  // namespace tarnwick::thorough
