// all_symbols.h - the thorough engine asked for every symbol in an image.
//
// The search of readSymbol goes on past its accepted reads: each accepted
// symbol's area (its span along the line it was read on, stretched along
// its bars as far as they go) is set aside, the hypotheses read inside it
// are dropped, and the search carries on until it is exhausted, the budget
// is spent or `maxSymbols` are read. A span with both ends inside an area is
// that symbol again and is not read; the same number elsewhere is another
// symbol.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "evidence.h"
#include "line_profile.h"
#include "luma_source.h"
#include "thorough_engine.h"

namespace tarnwick::thorough {

// Where an accepted symbol lies: the parallelogram swept by its span
// (`start` to `end`, its outer bar edges) moved across the bars, from
// `below` to `above` pixels along the span's left normal, its ends sliding
// `slideAbove` / `slideBelow` pixels along the span there (a line across a
// tilted symbol meets its bars askew).
struct SymbolArea {
  ScanSegment span;
  float above = 0.0f;  // >= 0
  float below = 0.0f;  // <= 0
  float slideAbove = 0.0f;
  float slideBelow = 0.0f;
  float module = 1.0f;  // pixels
  std::array<std::uint8_t, 13> digits{};  // the number read there
};

// The areas set aside so far and where the readings go.
struct SymbolCollector {
  const LumaSource* source = nullptr;
  std::vector<SymbolArea> areas;
  std::vector<SymbolReading>* readings = nullptr;
  int maxSymbols = 0;
  std::vector<float> centreProfile;  // scratch of the area measurement
  std::vector<float> trialProfile;
  std::vector<float> lastProfile;
};

// The area of the symbol read along `span`, measured in `source`: how far its
// bars go on both sides of the line.
SymbolArea measureSymbolArea(const LumaSource& source, const ScanSegment& span, SymbolCollector& scratch);

// Whether both ends of `span` lie inside `area`.
bool spanInsideArea(const SymbolArea& area, const ScanSegment& span);

// Whether `later`, read with the number of `earlier`, is that symbol again,
// seen past something that hides part of its bars (tape, a finger, glare):
// both spans end at the same bars, and together they are no taller than one
// symbol.
bool sameSymbol(const SymbolArea& earlier, const SymbolArea& later);

// Whether `span` is that of a symbol already set aside.
bool spanSetAside(const SymbolCollector& collector, const ScanSegment& span);

// Flattens the samples of `profile` (on a plane of `scale` image pixels a
// plane pixel) that lie on symbols set aside, bridging each stretch from
// the sample before it to the one after, so that a line crossing a symbol
// already read finds no edges there, nor spans that join its bars to
// clutter or to another symbol.
void flattenSetAside(const SymbolCollector& collector, float scale, LineProfile& profile);

// Takes an accepted read: records it (unless it is a symbol already read),
// sets its area aside and drops the hypotheses read inside it. False once
// no more symbols are wanted.
bool collectSymbol(SymbolCollector& collector, Evidence& evidence, const Hypothesis& accepted,
                   std::int32_t linesRead);

// Reads up to `maxSymbols` symbols from `source` within `budget` into
// `readings` (cleared first), in the order they were accepted; returns how
// many. Until it reads its first symbol it reads the lines readSymbol reads,
// in its order, looking at the clock as often: its first reading is
// readSymbol's, or neither reads one. Nothing is thrown; on running out of
// memory the readings so far stay.
int readSymbols(ThoroughContext& context, const LumaSource& source, const Budget& budget, int maxSymbols,
                std::vector<SymbolReading>& readings);

}  // namespace tarnwick::thorough
