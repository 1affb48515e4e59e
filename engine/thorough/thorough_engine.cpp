// The thorough engine's search: the first lines straight from the pixels,
// then the sweep over a grey plane, each line read in both directions.
#include "thorough_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>
#include <utility>

#include "all_symbols.h"
#include "symbol_extents.h"
#include "symbol_fit.h"
#include "template_reading.h"
#include "thorough_context.h"

namespace tarnwick::thorough {
namespace {

// How far each digit of a span may move from its nominal place in the
// first reading, in modules: a quarter module either way takes up most of
// what perspective and curvature move it, the whole-symbol fit the rest.
constexpr float kExtentShiftModules = 0.25f;
// Whole-symbol fits a decode may make. A fit costs as much as a hundred
// cheap lines; a symbol is read in a few of them, while clutter that looks
// like symbols could call for thousands. Counted, not timed, so the same
// pixels give the same answer on any machine.
constexpr std::int32_t kMaxSymbolFits = 256;
// Lines read cheaply before the promising ones among them are fitted: a
// blurred symbol, which only the fitting reads, is fitted within 8 lines of
// the first that crosses it. (Chunks of 64 lines saved no fit on the
// corpus and made it read such symbols up to 50 lines later.)
constexpr std::size_t kLinesPerChunk = 8;
// The longer side of the coarsest level of a large image's sweep.
constexpr std::int32_t kCoarsestSide = 1280;
// The sum of the cheapest code costs of a span's first reading above which
// it is not fitted further: on average each digit's template explaining
// less than this many tenths of the profile's variance.
constexpr float kHopelessSpanCost = 12.0f * 5.0f;
// The first-reading cost below which a span is fitted as soon as it is
// found: each digit's template leaving on average less than 30 % of the
// profile's variance unexplained. The others are fitted after the whole
// sweep, the clearest first, so that clutter met early costs nothing when a
// clearer view of the symbol follows.
constexpr float kClearSpanCost = 12.0f * 3.0f;
// After the sweep the kept spans are fitted until this many have failed
// to count their number: they are fitted clearest first, and a symbol
// that is read there is read among the first. (Of the 2240 synthetic
// scenes of two seeds, six were read there, three of them within 8 failed
// fits, the others after 15, 27 and 78; the six unread corpus photos made
// 174 such fits, 9 to 59 each.)
constexpr int kMaxFailedDeferredFits = 8;
// Spans kept for after the sweep: the cheapest, room for those fitted
// before the failures end it and for those of symbols read meanwhile.
constexpr std::size_t kMaxDeferredSpans = 4 * kMaxFailedDeferredFits;
// The cost of a span's four probe digits (see scoreDigitsByTemplate), at
// their nominal places and the blur they choose, above which a span of the
// sweep is read no further: on average their templates leave more than 65 %
// of their variance unexplained. Over the corpus and 2160 synthetic scenes
// no such span counted its number (those that did cost at most 23.2); it
// stops 40 % of the sweep's first readings after their probes. (On a
// confirming line, where the symbol was seen, counted spans cost up to 28.5.)
constexpr float kUnclearProbesCost = 26.0f;
// Spans whose ends lie within this many modules of a symbol's are that symbol.
constexpr float kSameSpanModules = 2.0f;
// Modules of flat quiet zone a symbol read from its edges must show.
constexpr float kEdgeSymbolQuietModules = 2.5f;
constexpr float kUnmeasured = 1e30f;
// The blur of the template fit that confirms a clear reading of sharp edges,
// and the margin by which each confirmed code must beat every other.
constexpr float kConfirmingBlur = 0.4f;
constexpr float kConfirmingMargin = 0.5f;
// A symbol whose edges read a number is sharp: blurred by more than about
// half a module, its one-module bars and spaces would have no edges of their
// own. Its templates try no more blur than this, in modules (no such reading
// on the corpus or the synthetic sets chose more).
constexpr float kSharpestEdgesBlur = 0.55f;
// Times a line is read again after an accepted symbol on it was set aside,
// when every symbol is wanted: more than it can hold side by side.
constexpr int kMaxRereadsPerLine = 2 * kMaxEdgeSymbolsPerLine;
// Whole-symbol fits each symbol found adds, when every symbol is wanted.
constexpr std::int32_t kFitsPerSymbolFound = kMaxSymbolFits / 8;
// A number counted on one line is looked for at once on the lines parallel
// to it this far to either side, in lengths of its symbol: about ten
// modules, well within bars of ordinary height, and far enough for other
// pixels, other noise and other print defects; then, for a label cut short
// (bars a dozen modules high, as on many books and small packs), about four
// modules, as far apart as neighbouring rows of the sweep's finest. Their
// numbers lie beyond any line of the sweep's.
constexpr std::array<float, 4> kConfirmationOffsets = {0.1f, -0.1f, 0.04f, -0.04f};
// No confirming line shares a pixel with the line it confirms: each reads
// a pixel either side of its own, and bilinear sampling one more.
constexpr float kLeastConfirmationOffset = 5.0f;  // pixels of the level read
constexpr std::int32_t kFirstConfirmationId = 1 << 24;

// A confirming line runs along the symbol it looks for in that symbol's
// reading direction, so it is read that way only: the other way round the
// symbol's left half would be six G codes, a parity no symbol has, and no
// reading that way could confirm it.
bool isConfirmingLine(std::int32_t lineId) { return lineId >= kFirstConfirmationId; }

// Makes `level` (-1: the image's pixels; otherwise planes[level]) the one
// being read.
void enterLevel(ThoroughContext& context, std::int32_t level) {
  context.levelIndex = level;
  context.levelScale = level < 0 ? 1.0f : static_cast<float>(context.planes[static_cast<std::size_t>(level)].scale);
}

// Whether `span` is a symbol already read, when every symbol is wanted.
bool setAside(const ThoroughContext& context, const ScanSegment& span) {
  return context.collector != nullptr && spanSetAside(*context.collector, span);
}

// Whether symbols read are set aside: every symbol is wanted and one has
// been read. Until then the search for every symbol reads the lines the
// search for one reads, in its order, so that its first reading is that
// search's.
bool settingAside(const ThoroughContext& context) {
  return context.collector != nullptr && !context.collector->areas.empty();
}

ReadVerdict weighPutOffRead(ThoroughContext& context, Hypothesis& accepted);

// Weighs a read; the first time a number is counted, the lines beside the
// one that read it are wanted next. `blur`: of the templates that read it
// at its edges, if they did.
ReadVerdict weigh(ThoroughContext& context, const LineRead& read, Hypothesis& accepted, float blur = 0.0f) {
  // A read whose templates were put off is weighed in its turn, before any
  // read that could count: the evidence sees the reads in the same order.
  // (A read without a number by templates is accepted alone or not at all.)
  if (context.putOff.pending && read.byTemplate.valid &&
      weighPutOffRead(context, accepted) == ReadVerdict::Accepted) {
    return ReadVerdict::Accepted;
  }
  const ReadVerdict verdict = weighRead(context.evidence, read, accepted);
  if (verdict != ReadVerdict::Recorded || context.confirmation.wanted || context.evidence.recorded < 0) {
    return verdict;
  }
  Hypothesis& counted = context.evidence.hypotheses[static_cast<std::size_t>(context.evidence.recorded)];
  if (counted.confirmationTried) return verdict;
  counted.confirmationTried = true;
  context.confirmation.wanted = true;
  context.confirmation.fitted = !read.placedByEdges;
  context.confirmation.blur = read.placedByEdges ? blur : 0.0f;
  context.confirmation.span = read.symbolSpan;
  context.confirmation.line = context.currentLine;
  return verdict;
}

// The number of `costs`, or none where no read of them could be accepted;
// its runner-up exact as far behind as the evidence asks of such a reading.
NumberChoice chooseIfClear(const DigitCosts& costs, float runnerUpAsked, NumberChoiceScratch& scratch) {
  return everyPositionClear(costs, kLeastAcceptedMargin) ? chooseNumber(costs, scratch, runnerUpAsked) : NumberChoice{};
}

// Whether the templates of a symbol whose edges read a number on a line of
// the plan, not clearly, are put off (see PutOffTemplateRead): unframed, it
// is not accepted on this line, and with nothing counted yet its templates
// could only count it and ask for the lines beside it. Only where its edges
// chose each digit's code by the margin every accepted read needs: edges
// that read the symbol that poorly say its lines beside will not read it
// clearly either, and its templates decide whether they are read at all.
// Not once symbols read are set aside: a read is then counted in its turn.
bool mayPutOffTemplates(const ThoroughContext& context, const LineRead& read, std::int32_t lineId) {
  return !settingAside(context) && !isConfirmingLine(lineId) && !context.putOff.pending &&
         !context.confirmation.wanted && context.evidence.count == 0 && !readFramed(read) &&
         read.byEdges.worstMargin >= kLeastAcceptedMargin;
}

// Copies where a profile's samples lie (a LineProfile's, or a kept one's).
template <typename From, typename To>
void copyPlacement(const From& from, To& to) {
  to.originX = from.originX;
  to.originY = from.originY;
  to.stepX = from.stepX;
  to.stepY = from.stepY;
}

// Copies a profile (the samples in use only).
void copyProfile(const LineProfile& profile, LineProfile& profileTo) {
  std::copy_n(profile.values.begin(), profile.count, profileTo.values.begin());
  profileTo.count = profile.count;
  copyPlacement(profile, profileTo);
}

void putOffTemplates(ThoroughContext& context, const LineRead& read, const DigitPlaces& places, bool reversed) {
  PutOffTemplateRead& putOff = context.putOff;
  putOff.pending = true;
  putOff.line = context.currentLine;
  putOff.reversed = reversed;
  putOff.places = places;
  putOff.read = read;
  copyProfile(context.profile, putOff.profile);
}

// Reads the put-off symbol by templates and weighs it, as its own line
// would have: the same templates, the same verdict, a count asking for the
// lines beside that line. The templates' blur goes into putOff.blur.
ReadVerdict weighPutOffRead(ThoroughContext& context, Hypothesis& accepted) {
  PutOffTemplateRead& putOff = context.putOff;
  putOff.pending = false;
  // Its symbol may have been read and set aside meanwhile.
  if (setAside(context, putOff.read.symbolSpan)) return ReadVerdict::Rejected;
  const TemplateFit fit = scoreDigitsByTemplate(putOff.profile, putOff.reversed, putOff.places, 0.0f,
                                                context.templateScratch, context.templateCosts, 0.0f, kNoCostLimit,
                                                kSharpestEdgesBlur, false);
  putOff.blur = fit.blur;
  putOff.read.byTemplate = chooseIfClear(context.templateCosts, kTemplateRunnerUpAsked, context.numberScratch);
  const PlannedLine line = context.currentLine;
  context.currentLine = putOff.line;
  const ReadVerdict verdict = weigh(context, putOff.read, accepted, fit.blur);
  context.currentLine = line;
  return verdict;
}

// A point at `position` samples along the profile, in image pixels, on a
// plane of `scale` image pixels a plane pixel.
void pointAt(const LineProfile& profile, float position, float scale, float& x, float& y) {
  x = scale * (profile.originX + position * profile.stepX);
  y = scale * (profile.originY + position * profile.stepY);
}

// The spans read by template on the earlier line through the same pixels
// as the line being read, or null.
const LineSpans* earlierLineSpans(const ThoroughContext& context) {
  if (context.planIndex < 0) return nullptr;
  const std::int32_t sameAs = context.plan[static_cast<std::size_t>(context.planIndex)].sameAs;
  return sameAs >= 0 ? &context.planSpans[static_cast<std::size_t>(sameAs)] : nullptr;
}

// Whether one of the `count` spans (first and last sample) lies within
// `slack` samples of [start, end] at both ends.
bool spanAmong(const std::array<float, 2>* spans, int count, float start, float end, float slack) {
  for (int k = 0; k < count; ++k) {
    if (std::fabs(spans[k][0] - start) < slack && std::fabs(spans[k][1] - end) < slack) return true;
  }
  return false;
}

// Whether a span within `slack` samples of [start, end] is listed.
bool spanListed(const LineSpans* listed, float start, float end, float slack) {
  return listed != nullptr && spanAmong(listed->spans.data(), listed->count, start, end, slack);
}

// Adds the span from sample `low` to `high` of the current line to one of
// its lists (fittedSpans, countedSpans), while there is room.
template <std::size_t kRoom>
void noteLineSpan(std::array<std::array<float, 2>, kRoom>& spans, int& count, float low, float high) {
  if (count < static_cast<int>(kRoom)) spans[static_cast<std::size_t>(count++)] = {low, high};
}

// Lists a span the line being read has read by template, for the lines
// through the same pixels after it.
void listLineSpan(ThoroughContext& context, float start, float end) {
  if (context.planIndex < 0) return;
  const auto index = static_cast<std::size_t>(context.planIndex);
  if (context.plan[index].sameAs >= 0) return;
  LineSpans& own = context.planSpans[index];
  if (own.count < static_cast<int>(own.spans.size())) own.spans[static_cast<std::size_t>(own.count++)] = {start, end};
}

// Fits the symbol guessed on the current line's profile, from the first
// reading in context.templateCosts, and weighs its number.
ReadVerdict fitAndWeigh(ThoroughContext& context, bool reversed, bool roughGuess, SymbolGeometry geometry,
                        LineRead& read, Hypothesis& accepted) {
  --context.fitsLeft;
  if (!fitSymbol(context.profile, reversed, roughGuess, geometry, context.symbolFitScratch, context.templateCosts)) {
    return ReadVerdict::Rejected;
  }
  read.byTemplate = chooseIfClear(context.templateCosts, kTemplateRunnerUpAsked, context.numberScratch);
  read.placedByEdges = false;
  return weigh(context, read, accepted);
}

// Spans in the order they are fitted after the sweep.
bool fittedBefore(const DeferredSpan& a, const DeferredSpan& b) {
  return a.cost < b.cost || (a.cost == b.cost && a.order < b.order);
}

// Each digit at its nominal place in a symbol from sample `start` to `end`.
DigitPlaces nominalDigitPlaces(float start, float end) {
  const float module = (end - start) / kSymbolModules;
  DigitPlaces places;
  for (int p = 0; p < 12; ++p) {
    const float a = start + static_cast<float>(digitStartModule(p)) * module;
    places.bounds[p] = {a, a + 7.0f * module};
  }
  return places;
}

// The first-reading cost above which a span of the line being read is
// neither fitted nor kept: one no cheaper than every span kept, when as
// many are kept as may be, is not kept.
float unfittableSpanCost(const ThoroughContext& context) {
  const std::vector<DeferredSpan>& kept = context.deferredSpans;
  if (context.fitEverySpan || kept.size() < kMaxDeferredSpans) return kHopelessSpanCost;
  return std::min(kHopelessSpanCost, kept.front().cost);
}

// Whether a span whose first reading (context.templateCosts) costs `cost`
// is fitted now; otherwise it is kept for after the sweep, if it is among
// the cheapest kept.
bool fitNowOrDefer(ThoroughContext& context, float cost, bool reversed, bool roughGuess,
                   const SymbolGeometry& guess, const LineRead& read) {
  if (cost < kClearSpanCost || context.fitEverySpan) return true;
  std::vector<DeferredSpan>& kept = context.deferredSpans;
  if (kept.size() == kMaxDeferredSpans) {
    // Kept only if cheaper than the dearest kept (of equal cost, that one came first).
    if (!(cost < kept.front().cost)) return false;
    std::pop_heap(kept.begin(), kept.end(), fittedBefore);
    kept.pop_back();
  }
  DeferredSpan& span = kept.emplace_back();
  span.cost = cost;
  span.order = context.spansDeferred++;
  span.level = context.levelIndex;
  span.line = context.currentLine;
  span.reversed = reversed;
  span.roughGuess = roughGuess;
  span.guess = guess;
  span.read = read;
  span.costs = context.templateCosts;
  std::push_heap(kept.begin(), kept.end(), fittedBefore);
  return false;
}

// How much a line's reading does: the cheap pass reads digits by edges and
// by templates at the places the edges give; the fitting pass, for the
// lines of a chunk where the cheap one saw something like a symbol, fits
// every symbol found by its edges and reads spans without all their edges.
enum class LinePass { Cheap, Fitting };

// Reads the symbols on the context's edges in one direction; true once a
// number is accepted.
bool weighSymbols(ThoroughContext& context, const EdgeList& edges, bool reversed, std::int32_t lineId,
                  LinePass pass, Hypothesis& accepted) {
  context.symbols.count = 0;
  context.symbolsSetAside = 0;
  const float last = static_cast<float>(context.profile.count - 1);
  readEdgeSymbols(edges, last, context.symbols);
  for (int i = 0; i < context.symbols.count; ++i) {
    const EdgeSymbol& symbol = context.symbols.symbols[i];
    LineRead read;
    read.lineId = lineId;
    read.quietBefore = symbol.quietBefore;
    read.quietAfter = symbol.quietAfter;
    // A guard merged into one bar is not seen to fit: never clear alone.
    read.guardError = symbol.outerGuardMerged ? kUnmeasured : symbol.guardError;
    const float start = reversed ? last - symbol.start : symbol.start;
    const float end = reversed ? last - symbol.end : symbol.end;
    pointAt(context.profile, start, context.levelScale, read.symbolSpan.x0, read.symbolSpan.y0);
    pointAt(context.profile, end, context.levelScale, read.symbolSpan.x1, read.symbolSpan.y1);
    if (setAside(context, read.symbolSpan)) {
      ++context.symbolsSetAside;
      continue;
    }
    // Clutter that happens to have guard-like edges has no quiet zones.
    if (!quietZonesFlat(context.profile, std::min(start, end), std::max(start, end),
                        std::fabs(end - start) / kSymbolModules, kEdgeSymbolQuietModules)) {
      continue;
    }
    DigitPlaces places;
    for (int p = 0; p < 12; ++p) {
      const int j = p < 6 ? 3 + 4 * p : 32 + 4 * (p - 6);
      places.bounds[p] = {symbol.edges[j], symbol.edges[j + 4]};
    }
    if (pass == LinePass::Cheap) {
      // Read from its far end by its edges (see below): the line's other
      // direction reads it the right way round.
      if (allLeftCodesEven(symbol.costs)) continue;
      read.byEdges = chooseIfClear(symbol.costs, kEdgeRunnerUpExactBelow, context.numberScratch);
      if (edgesReadClearly(read)) {
        // A sharp symbol: one blur is enough to confirm what the edges say.
        read.templateConfirmsEdges = templatesConfirm(context.profile, reversed, places, kConfirmingBlur,
                                                      read.byEdges.codes, kConfirmingMargin,
                                                      context.templateScratch, context.templateCosts);
        if (weigh(context, read, accepted) == ReadVerdict::Accepted) return true;
        read.templateConfirmsEdges = false;
      }
      // Templates placed by edges count only where the edges read the same
      // number (see weighRead): with no number from the edges, they cannot.
      if (!read.byEdges.valid) continue;
    }
    if (pass == LinePass::Cheap && mayPutOffTemplates(context, read, lineId)) {
      putOffTemplates(context, read, places, reversed);
      continue;
    }
    // Beside a symbol whose templates were put off, these templates take
    // the blur that symbol's find: they are read first. Where they count
    // nothing, the lines beside it would not have been read: the reading
    // stops.
    if (pass == LinePass::Cheap && context.putOff.pending && isConfirmingLine(lineId)) {
      const ReadVerdict verdict = weighPutOffRead(context, accepted);
      if (verdict == ReadVerdict::Accepted) return true;
      if (verdict == ReadVerdict::Rejected) {
        context.putOff.countedNothing = true;
        return false;
      }
      context.confirmingBlur = context.putOff.blur;
    }
    // Without fits left, the fitting pass has nothing to add.
    if (pass == LinePass::Fitting && context.fitsLeft == 0) continue;
    // A line beside one that counted a number sees the same symbol through
    // the same lens: the blur found there is its blur. In the cheap pass the
    // edges have read a number, so the symbol is sharp.
    const bool cheap = pass == LinePass::Cheap;
    const TemplateFit fit = scoreDigitsByTemplate(context.profile, reversed, places, 0.0f, context.templateScratch,
                                                  context.templateCosts, cheap ? context.confirmingBlur : 0.0f,
                                                  kNoCostLimit, cheap ? kSharpestEdgesBlur : kNoCostLimit, !cheap);
    if (pass == LinePass::Cheap) {
      read.byTemplate = chooseIfClear(context.templateCosts, kTemplateRunnerUpAsked, context.numberScratch);
      if (weigh(context, read, accepted, fit.blur) == ReadVerdict::Accepted) return true;
      continue;
    }
    // A symbol read from its far end: its right half, backwards, is exactly
    // six G codes, a parity no symbol has; the fit would not change that
    // (the templates stopped after the left half).
    if (allLeftCodesEven(context.templateCosts)) continue;
    // The whole symbol fitted, digits in their context; on a line through
    // the same pixels as an earlier one, unless that one fitted it.
    const float low = std::min(start, end);
    const float high = std::max(start, end);
    const float slack = kSameSpanModules * (high - low) / kSymbolModules;
    if (spanListed(earlierLineSpans(context), low, high, slack)) continue;
    // Fitted the other way round, it counted a number: the parity of its
    // digits read this way would not make one.
    if (spanAmong(context.countedSpans.data(), context.countedSpanCount, low, high, slack)) continue;
    listLineSpan(context, low, high);
    noteLineSpan(context.fittedSpans, context.fittedSpanCount, low, high);
    SymbolGeometry geometry;
    geometry.start = symbol.edges[0];
    geometry.length = symbol.edges[kSymbolEdges - 1] - symbol.edges[0];
    geometry.blur = fit.blur;
    // Perspective moves the centre guard off the middle, and the guards must
    // fit before the fit is made: it starts from the warp the edges show.
    const float centreGuard = 0.25f * (symbol.edges[28] + symbol.edges[29] + symbol.edges[30] + symbol.edges[31]);
    geometry.warp = warpPlacingCentre(geometry.start, geometry.length, centreGuard);
    if (!fitNowOrDefer(context, fit.totalCost, reversed, false, geometry, read)) continue;
    const ReadVerdict verdict = fitAndWeigh(context, reversed, false, geometry, read, accepted);
    if (verdict == ReadVerdict::Accepted) return true;
    // Read the right way round: from its other end it is not fitted.
    if (verdict == ReadVerdict::Recorded) noteLineSpan(context.countedSpans, context.countedSpanCount, low, high);
  }
  return false;
}

// The span of an extent in image pixels.
ScanSegment extentSpan(const ThoroughContext& context, const SymbolExtent& extent) {
  ScanSegment span;
  pointAt(context.profile, extent.start, context.levelScale, span.x0, span.y0);
  pointAt(context.profile, extent.end, context.levelScale, span.x1, span.y1);
  return span;
}

// The extents of the line that are not symbols already read.
int extentsNotSetAside(const ThoroughContext& context) {
  if (!settingAside(context)) return context.extents.count;
  int count = 0;
  for (int i = 0; i < context.extents.count; ++i) {
    count += setAside(context, extentSpan(context, context.extents.extents[i])) ? 0 : 1;
  }
  return count;
}

// On a line beside one that counted a number, the span where that symbol
// lies, as the line meets it, unless an extent found there already is it:
// the bright quiet zones that make an extent may not show on every line.
void addConfirmedSpan(ThoroughContext& context) {
  const LineProfile& profile = context.profile;
  const float step2 = profile.stepX * profile.stepX + profile.stepY * profile.stepY;
  if (!(step2 > 0.0f) || context.extents.count == kMaxExtentsPerLine) return;
  auto sampleOf = [&](float x, float y) {
    return ((x - profile.originX) * profile.stepX + (y - profile.originY) * profile.stepY) / step2;
  };
  const ScanSegment& span = context.confirmedSpan;
  const float a = sampleOf(span.x0, span.y0);
  const float b = sampleOf(span.x1, span.y1);
  SymbolExtent extent{std::min(a, b), std::max(a, b), 0.0f, 0.0f};
  const float last = static_cast<float>(profile.count - 1);
  if (extent.start < 0.0f || extent.end > last || extent.end - extent.start < kSymbolModules * 0.8f) return;
  const float slack = kSameSpanModules * (extent.end - extent.start) / kSymbolModules;
  for (int i = 0; i < context.extents.count; ++i) {
    const SymbolExtent& found = context.extents.extents[i];
    if (std::fabs(found.start - extent.start) < slack && std::fabs(found.end - extent.end) < slack) return;
  }
  context.extents.extents[context.extents.count++] = extent;
}

// Reads the spans of the line that may hold a symbol too blurred for its
// edges by template fit alone, in both directions: a first reading of each
// digit at its nominal place, then the whole symbol fitted.
bool weighExtents(ThoroughContext& context, std::int32_t lineId, Hypothesis& accepted) {
  const float last = static_cast<float>(context.profile.count - 1);
  const LineSpans* earlier = earlierLineSpans(context);
  findSymbolExtents(context.profile, context.edges, context.extents);
  if (context.confirmingSpan) addConfirmedSpan(context);
  for (int i = 0; i < context.extents.count; ++i) {
    const SymbolExtent& extent = context.extents.extents[i];
    // A span that is a symbol already fitted from its edges on this line.
    const float slack = kSameSpanModules * (extent.end - extent.start) / kSymbolModules;
    const bool fitted = spanAmong(context.fittedSpans.data(), context.fittedSpanCount, extent.start, extent.end, slack);
    if (fitted || setAside(context, extentSpan(context, extent))) continue;
    // Without fits left, a span's first reading could lead nowhere.
    if (context.fitsLeft == 0) return false;
    // A line through the same pixels as an earlier one (its smoothing changes
    // only its edges) has that one's profile: a span read there already
    // would read the same.
    if (spanListed(earlier, extent.start, extent.end, slack)) continue;
    listLineSpan(context, extent.start, extent.end);
    const float probesAtMost = context.fitEverySpan ? kNoCostLimit : kUnclearProbesCost;
    // On a line of the sweep the span is read both ways: the blur of each
    // direction is chosen on the same four probe windows (the span from its
    // other end is those windows in mirror image), and where both choose the
    // same blur (nearly always) both directions' digits are read from the
    // same windows too, before either is fitted.
    const bool bothWays = !isConfirmingLine(lineId);
    ProbeBlurs blurs;
    std::array<TemplateFit, 2> fits{};
    bool readBoth = false;
    if (bothWays) {
      const DigitPlaces forwardPlaces = nominalDigitPlaces(extent.start, extent.end);
      const float unfittable = unfittableSpanCost(context);
      const float probeLimit = std::min(unfittable, probesAtMost);
      blurs = chooseBlursBothWays(context.profile, forwardPlaces, probeLimit, context.templateScratch,
                                  context.templateCosts, context.reversedCosts);
      readBoth = blurs.forward.probesCost <= probeLimit && blurs.reversed.probesCost <= probeLimit &&
                 blurs.forward.blur == blurs.reversed.blur;
      if (readBoth) {
        fits = scoreDigitsBothWays(context.profile, forwardPlaces, blurs.forward.blur, kExtentShiftModules,
                                   unfittable, context.templateScratch, context.templateCosts,
                                   context.reversedCosts);
      }
    }
    for (int direction = 0; direction < (bothWays ? 2 : 1); ++direction) {
      const bool reversed = direction == 1;
      const float start = reversed ? last - extent.end : extent.start;
      const float end = reversed ? last - extent.start : extent.end;
      const DigitPlaces places = nominalDigitPlaces(start, end);
      // A span whose digits the templates explain poorly even where they may
      // shift is no symbol: the whole-symbol fit would not change that. Nor
      // is one read from its far end (see weighSymbols): the other direction
      // fits it. The reading stops as soon as either shows.
      const float unfittable = unfittableSpanCost(context);
      TemplateFit fit;
      if (readBoth) {
        // Read to the limit before the other direction was fitted or kept,
        // which may have lowered it: the test below is this one's.
        fit = fits[static_cast<std::size_t>(direction)];
        if (reversed) context.templateCosts = context.reversedCosts;
      } else if (bothWays) {
        const ProbeBlur& chosen = reversed ? blurs.reversed : blurs.forward;
        if (chosen.probesCost > std::min(unfittable, probesAtMost)) continue;
        if (reversed) context.templateCosts = context.reversedCosts;
        fit = scoreDigitsByTemplate(context.profile, reversed, places, kExtentShiftModules, context.templateScratch,
                                    context.templateCosts, chosen.blur, unfittable, kNoCostLimit, true, kNoCostLimit,
                                    true);
      } else {
        fit = scoreDigitsByTemplate(context.profile, reversed, places, kExtentShiftModules, context.templateScratch,
                                    context.templateCosts, 0.0f, unfittable, kNoCostLimit, true, probesAtMost);
      }
      if (fit.totalCost > unfittable) continue;
      SymbolGeometry geometry;
      geometry.start = start;
      geometry.length = end - start;
      geometry.blur = fit.blur;
      LineRead read;
      read.lineId = lineId;
      read.quietBefore = reversed ? extent.quietAfter : extent.quietBefore;
      read.quietAfter = reversed ? extent.quietBefore : extent.quietAfter;
      read.guardError = kUnmeasured;  // never clear alone
      pointAt(context.profile, extent.start, context.levelScale, read.symbolSpan.x0, read.symbolSpan.y0);
      pointAt(context.profile, extent.end, context.levelScale, read.symbolSpan.x1, read.symbolSpan.y1);
      if (reversed) {
        std::swap(read.symbolSpan.x0, read.symbolSpan.x1);
        std::swap(read.symbolSpan.y0, read.symbolSpan.y1);
      }
      if (!fitNowOrDefer(context, fit.totalCost, reversed, true, geometry, read)) continue;
      if (context.fitsLeft == 0) return false;  // spent by the other direction
      const ReadVerdict verdict = fitAndWeigh(context, reversed, true, geometry, read, accepted);
      if (verdict == ReadVerdict::Accepted) return true;
      // Read the right way round: the other direction would not make a number.
      if (verdict == ReadVerdict::Recorded) break;
    }
  }
  return false;
}

// What reading a line came to.
enum class LineOutcome {
  Nothing,    // nothing like a symbol on it
  Promising,  // something like a symbol, not read: worth the fitting pass
  SpansUnseen,  // no symbol by its edges; not yet looked for spans to fit
  Accepted,
};

// Sets aside room in context.sharedProfiles for every line of the level's
// plan that a later line passes through again.
void setAsideSharedProfiles(ThoroughContext& context) {
  SharedProfiles& shared = context.sharedProfiles;
  const std::vector<PlannedLine>& plan = context.plan;
  shared.lines.assign(plan.size(), SharedProfiles::Line{});
  std::size_t total = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].sharedSamples <= 0) continue;
    shared.lines[i].offset = static_cast<std::int32_t>(total);
    total += static_cast<std::size_t>(plan[i].sharedSamples);
  }
  if (shared.samples.size() < total) shared.samples.resize(total);
}

// Copies the profile of the plan's line that the line being read passes
// through again, if it was sampled (see SharedProfiles); false otherwise.
bool copySharedProfile(ThoroughContext& context, const PlannedLine& line) {
  if (context.planIndex < 0 || line.sameAs < 0) return false;
  const SharedProfiles::Line& kept = context.sharedProfiles.lines[static_cast<std::size_t>(line.sameAs)];
  if (kept.count < 0) return false;
  LineProfile& profile = context.profile;
  std::copy_n(context.sharedProfiles.samples.begin() + kept.offset, kept.count, profile.values.begin());
  profile.count = kept.count;
  copyPlacement(kept, profile);
  return true;
}

// Keeps the profile just sampled for the line being read, where a later
// line of the plan passes through it again.
void keepSharedProfile(ThoroughContext& context) {
  if (context.planIndex < 0) return;
  SharedProfiles::Line& kept = context.sharedProfiles.lines[static_cast<std::size_t>(context.planIndex)];
  const LineProfile& profile = context.profile;
  const std::int32_t room = context.plan[static_cast<std::size_t>(context.planIndex)].sharedSamples;
  if (kept.offset < 0 || kept.count >= 0 || profile.count > room) return;
  std::copy_n(profile.values.begin(), profile.count, context.sharedProfiles.samples.begin() + kept.offset);
  kept.count = profile.count;
  copyPlacement(profile, kept);
}

// Samples the profile of `line` into the context (the planes' rows it
// crosses built first); false when it misses the image or, `screened`, when
// it runs over a plane and crosses no tile with anything like bars there
// (see bar_tiles.h), so that it need not be read.
template <typename Pixels>
bool sampleLine(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                const PlannedLine& line, bool screened = false) {
  ScanSegment segment = line.through;
  const float margin = 0.5f * static_cast<float>(line.across - 1);
  if (!clipToImage(segment, width, height, margin)) return false;
  if constexpr (std::is_same_v<Pixels, GreyPlane>) {
    const std::ptrdiff_t level = &pixels - context.planes.data();
    if (context.planeSource != nullptr && level >= 0 && level < static_cast<std::ptrdiff_t>(context.planes.size())) {
      std::int32_t first = 0;
      std::int32_t last = 0;
      if (screened) {
        barTileRowsRead(segment, height, first, last);
        buildLevelRows(*context.planeSource, context.planes.data(), static_cast<int>(level), first, last,
                       context.lumaRows);
        if (!segmentCrossesBars(pixels, context.barTiles[static_cast<std::size_t>(level)], segment)) return false;
      }
      planeRowsRead(segment, line.across, height, first, last);
      buildLevelRows(*context.planeSource, context.planes.data(), static_cast<int>(level), first, last,
                     context.lumaRows);
    }
  }
  context.currentLine = line;
  if (!copySharedProfile(context, line)) {
    sampleProfile(pixels, segment, line.step, line.across, context.profile);
    keepSharedProfile(context);
  }
  if (context.collector != nullptr) flattenSetAside(*context.collector, context.levelScale, context.profile);
  return true;
}

// Copies a line's profile and edges (the samples and edges in use only).
void copyLine(const LineProfile& profile, const EdgeList& edges, LineProfile& profileTo, EdgeList& edgesTo) {
  copyProfile(profile, profileTo);
  std::copy_n(edges.edges.begin(), edges.count, edgesTo.edges.begin());
  edgesTo.count = edges.count;
}

// The profile and edges of plan line `i` as its cheap pass left them (see
// keepLine), or null.
const KeptLine* keptLineAt(const ThoroughContext& context, std::int32_t i) {
  if (i < 0) return nullptr;
  for (int k = 0; k < context.keptLineCount; ++k) {
    const KeptLine& kept = context.keptLines[static_cast<std::size_t>(k)];
    if (kept.planIndex == i) return &kept;
  }
  return nullptr;
}

// Keeps the profile and edges of plan line `i` just read, for its fitting
// pass (`spansUnseen`: for the look for spans to fit first). Not once
// symbols read are set aside: a symbol read between the passes changes what
// the line's profile shows (see flattenSetAside), and the lines kept before
// the first one was read are dropped then (see takeAccepted).
void keepLine(ThoroughContext& context, std::size_t i, bool spansUnseen) {
  if (settingAside(context) || context.keptLineCount >= static_cast<int>(context.keptLines.size())) return;
  KeptLine& kept = context.keptLines[static_cast<std::size_t>(context.keptLineCount++)];
  kept.planIndex = static_cast<std::int32_t>(i);
  kept.spansUnseen = spansUnseen;
  copyLine(context.profile, context.edges, kept.profile, kept.edges);
}

// Whether plan line `i`, kept after its cheap pass, is worth its fitting
// pass: a symbol its edges found, or else a span to fit (the first is
// enough). Looked for only here: a chunk that reads a number before its
// end never needs to know.
bool hasSpanToFit(ThoroughContext& context, std::int32_t i) {
  const KeptLine* kept = keptLineAt(context, i);
  if (kept == nullptr || !kept->spansUnseen) return true;
  findSymbolExtents(kept->profile, kept->edges, context.extents, 1);
  return context.extents.count > 0;
}

template <typename Pixels>
LineOutcome readLine(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                     const PlannedLine& line, std::int32_t lineId, LinePass pass, Hypothesis& accepted) {
  // The sweep's lines are first screened, in the cheap pass only: the
  // fitting pass reads again lines that were promising.
  const bool screened = pass == LinePass::Cheap && context.planIndex >= 0;
  const KeptLine* kept = pass == LinePass::Fitting ? keptLineAt(context, context.planIndex) : nullptr;
  if (kept != nullptr) {
    context.currentLine = line;
    copyLine(kept->profile, kept->edges, context.profile, context.edges);
  } else {
    if (!sampleLine(context, pixels, width, height, line, screened)) return LineOutcome::Nothing;
    EdgeOptions options;
    options.smoothing = line.smoothing;
    findEdges(context.profile, options, context.edgeScratch, context.edges);
  }
  ++context.linesRead;
  context.fittedSpanCount = 0;
  context.countedSpanCount = 0;
  bool promising = false;
  if (context.edges.count >= kLeastSymbolEdges) {
    if (weighSymbols(context, context.edges, false, lineId, pass, accepted)) return LineOutcome::Accepted;
    promising = context.symbols.count > context.symbolsSetAside;
    if (!isConfirmingLine(lineId)) {
      reverseEdges(context.edges, context.profile.count, context.reversedEdges);
      if (weighSymbols(context, context.reversedEdges, true, lineId, pass, accepted)) return LineOutcome::Accepted;
      promising = promising || context.symbols.count > context.symbolsSetAside;
    }
  }
  if (pass == LinePass::Cheap) {
    // A line of the plan is kept until the end of its chunk, and whether it
    // has a span to fit is found there (see hasSpanToFit), if the chunk
    // gets that far.
    if (!promising && context.planIndex >= 0 && !settingAside(context)) return LineOutcome::SpansUnseen;
    // A confirming line is read once, never fitted later: whether it is
    // promising is of no use.
    if (!promising && !isConfirmingLine(lineId)) {
      // Whether the line has a span to fit: the first is enough, unless
      // those of symbols already read are to be passed over.
      const int wanted = settingAside(context) ? kMaxExtentsPerLine : 1;
      findSymbolExtents(context.profile, context.edges, context.extents, wanted);
      promising = extentsNotSetAside(context) > 0;
    }
    return promising ? LineOutcome::Promising : LineOutcome::Nothing;
  }
  return weighExtents(context, lineId, accepted) ? LineOutcome::Accepted : LineOutcome::Nothing;
}

// Takes an accepted number: when every symbol is wanted, hands it on and
// sets it aside. True when the search is done (one symbol wanted, or no
// more).
bool takeAccepted(ThoroughContext& context, const Hypothesis& accepted) {
  if (context.collector == nullptr ||
      !collectSymbol(*context.collector, context.evidence, accepted, context.linesRead)) {
    return true;
  }
  // Each symbol found earns the search a few more fits, never more than
  // a decode starts with: clutter that looks like symbols still cannot
  // keep it going.
  context.fitsLeft = std::min(kMaxSymbolFits, context.fitsLeft + kFitsPerSymbolFound);
  // The lines kept for their fitting pass show the symbol unflattened: they
  // are sampled again.
  context.keptLineCount = 0;
  return false;
}

// Reads a line; when every symbol is wanted, an accepted one is handed on
// and set aside, and the line read again for the others on it. Accepted
// then means that no more symbols are wanted.
template <typename Pixels>
LineOutcome readLineOnward(ThoroughContext& context, const Pixels& pixels, std::int32_t width,
                           std::int32_t height, const PlannedLine& line, std::int32_t lineId, LinePass pass,
                           Hypothesis& accepted) {
  LineOutcome outcome = readLine(context, pixels, width, height, line, lineId, pass, accepted);
  for (int again = 0; outcome == LineOutcome::Accepted && context.collector != nullptr; ++again) {
    if (takeAccepted(context, accepted)) break;
    if (again == kMaxRereadsPerLine) return LineOutcome::Nothing;
    outcome = readLine(context, pixels, width, height, line, lineId, pass, accepted);
  }
  return outcome;
}

// Reads the lines beside the symbol of `pending`, as its line was read: a
// symbol read cleanly on one line is then accepted without waiting for the
// sweep to cross it again, which on a blurred symbol it may never do with a
// line as good. `forPutOff`: the symbol's templates were put off, and the
// lines take their blur once they are read. True once a number is accepted.
template <typename Pixels>
bool readLinesBeside(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                     PendingConfirmation pending, bool forPutOff, const Budget& budget, Hypothesis& accepted) {
  const float toLevel = 1.0f / context.levelScale;
  const float x0 = pending.span.x0 * toLevel;
  const float y0 = pending.span.y0 * toLevel;
  const float x1 = pending.span.x1 * toLevel;
  const float y1 = pending.span.y1 * toLevel;
  const float length = std::hypot(x1 - x0, y1 - y0);
  if (!(length > 1.0f)) return false;
  const float nx = -(y1 - y0) / length;
  const float ny = (x1 - x0) / length;
  for (const float share : kConfirmationOffsets) {
    if (budget.expired()) return false;
    // Beside a symbol whose templates were put off, once they are read.
    if (forPutOff && !context.putOff.pending) pending.blur = context.putOff.blur;
    PlannedLine line = pending.line;
    line.sameAs = -1;
    const float o = share * length;
    if (std::fabs(o) < kLeastConfirmationOffset) continue;
    line.through = ScanSegment{x0 + nx * o, y0 + ny * o, x1 + nx * o, y1 + ny * o};
    const std::int32_t id = kFirstConfirmationId + context.confirmationLines++;
    // A number read by templates at its edges is looked for the same way; one
    // that took a whole-symbol fit is fitted there again, where the symbol
    // was found, whatever the line's own edges and extents.
    context.confirmingSpan = pending.fitted;
    context.confirmedSpan = line.through;
    context.confirmingBlur = pending.blur;
    const LinePass pass = pending.fitted ? LinePass::Fitting : LinePass::Cheap;
    // Where a number was counted, every span is fitted at once.
    const bool fitEverySpan = context.fitEverySpan;
    context.fitEverySpan = true;
    const LineOutcome outcome = readLineOnward(context, pixels, width, height, line, id, pass, accepted);
    context.fitEverySpan = fitEverySpan;
    context.confirmingSpan = false;
    context.confirmingBlur = 0.0f;
    // A confirming line asks for no confirmation of its own.
    context.confirmation.wanted = false;
    if (outcome == LineOutcome::Accepted) return true;
    if (context.putOff.countedNothing) return false;
  }
  return false;
}

// Reads the lines beside the one that just counted a number for the first
// time, or whose symbol's templates were put off (see PutOffTemplateRead);
// true once a number is accepted.
template <typename Pixels>
bool readConfirmations(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                       const Budget& budget, Hypothesis& accepted) {
  const bool forPutOff = !context.confirmation.wanted && context.putOff.pending;
  if (!context.confirmation.wanted && !forPutOff) return false;
  PendingConfirmation pending = context.confirmation;
  if (forPutOff) {
    // As its count would ask for them, the blur left to its templates.
    pending.fitted = false;
    pending.blur = 0.0f;
    pending.span = context.putOff.read.symbolSpan;
    pending.line = context.putOff.line;
  }
  context.confirmation.wanted = false;
  context.putOff.countedNothing = false;
  if (readLinesBeside(context, pixels, width, height, pending, forPutOff, budget, accepted)) return true;
  if (!context.putOff.pending) return false;
  // No line beside it needed its templates: they count as on its own line,
  // whose lines beside are read already.
  const bool acceptedNow = weighPutOffRead(context, accepted) == ReadVerdict::Accepted;
  context.confirmation.wanted = false;
  return acceptedNow && takeAccepted(context, accepted);
}

// Reads line `i` of the level's plan, numbered from `firstId`: a line
// through the same pixels as an earlier one takes that one's number, so
// that it never agrees with itself.
template <typename Pixels>
LineOutcome readPlanLine(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                         std::size_t i, std::int32_t firstId, LinePass pass, Hypothesis& accepted) {
  const PlannedLine& line = context.plan[i];
  const std::int32_t id = firstId + (line.sameAs >= 0 ? line.sameAs : static_cast<std::int32_t>(i));
  context.planIndex = static_cast<std::int32_t>(i);
  const LineOutcome outcome = readLineOnward(context, pixels, width, height, line, id, pass, accepted);
  context.planIndex = -1;
  return outcome;
}

// One level of the sweep, a chunk of its plan at a time: the chunk's lines
// read cheaply, then those that looked promising fitted. A blurred symbol,
// which only the fitting reads, is then read in the first chunk that crosses
// it, not after the whole plan (unless `fitPromising` is false). Line
// numbers start at `firstId`.
template <typename Pixels>
bool sweepLevel(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                std::int32_t firstId, bool fitPromising, const Budget& budget, Hypothesis& accepted) {
  const std::size_t lines = context.plan.size();
  context.planSpans.assign(lines, LineSpans{});
  setAsideSharedProfiles(context);
  for (std::size_t chunk = 0; chunk < lines; chunk += kLinesPerChunk) {
    context.promisingLines.clear();
    context.keptLineCount = 0;
    const std::size_t end = std::min(lines, chunk + kLinesPerChunk);
    for (std::size_t i = chunk; i < end; ++i) {
      if (budget.expired()) return false;
      const LineOutcome outcome = readPlanLine(context, pixels, width, height, i, firstId, LinePass::Cheap, accepted);
      if (outcome == LineOutcome::Accepted) return true;
      const bool spansUnseen = outcome == LineOutcome::SpansUnseen;
      const bool fitLater = (outcome == LineOutcome::Promising || spansUnseen) && fitPromising;
      // Kept before the confirmations read other lines into the context.
      if (fitLater) keepLine(context, i, spansUnseen);
      if (readConfirmations(context, pixels, width, height, budget, accepted)) return true;
      if (fitLater) context.promisingLines.push_back(static_cast<std::int32_t>(i));
    }
    for (const std::int32_t i : context.promisingLines) {
      if (budget.expired()) return false;
      if (!hasSpanToFit(context, i)) continue;
      const LineOutcome outcome = readPlanLine(context, pixels, width, height, static_cast<std::size_t>(i), firstId,
                                               LinePass::Fitting, accepted);
      if (outcome == LineOutcome::Accepted) return true;
      if (readConfirmations(context, pixels, width, height, budget, accepted)) return true;
    }
  }
  return false;
}

// Fits a span kept for after the sweep, on the pixels of its level; true
// once a number is accepted (with a collector: once no more are wanted).
// `counted`: whether the fit counted its number.
template <typename Pixels>
bool fitDeferredSpan(ThoroughContext& context, const Pixels& pixels, std::int32_t width, std::int32_t height,
                     const DeferredSpan& span, const Budget& budget, Hypothesis& accepted, bool& counted) {
  counted = false;
  if (!sampleLine(context, pixels, width, height, span.line)) return false;
  context.templateCosts = span.costs;
  LineRead read = span.read;
  const ReadVerdict verdict = fitAndWeigh(context, span.reversed, span.roughGuess, span.guess, read, accepted);
  counted = verdict != ReadVerdict::Rejected;
  if (verdict == ReadVerdict::Accepted && takeAccepted(context, accepted)) return true;
  return readConfirmations(context, pixels, width, height, budget, accepted);
}

// After the sweep: the spans kept for later, the clearest first, until
// kMaxFailedDeferredFits have failed.
bool fitDeferredSpans(ThoroughContext& context, const LumaSource& source, const Budget& budget,
                      Hypothesis& accepted) {
  std::vector<DeferredSpan>& kept = context.deferredSpans;
  std::sort_heap(kept.begin(), kept.end(), fittedBefore);
  context.fitEverySpan = true;
  int failed = 0;
  for (const DeferredSpan& span : kept) {
    if (context.fitsLeft == 0 || budget.expired() || failed == kMaxFailedDeferredFits) return false;
    if (setAside(context, span.read.symbolSpan)) continue;
    enterLevel(context, span.level);
    bool counted = false;
    bool done = false;
    if (span.level < 0) {
      done = fitDeferredSpan(context, source, source.width, source.height, span, budget, accepted, counted);
    } else {
      const GreyPlane& plane = context.planes[static_cast<std::size_t>(span.level)];
      done = fitDeferredSpan(context, plane, plane.width, plane.height, span, budget, accepted, counted);
    }
    if (done) return true;
    failed += counted ? 0 : 1;
  }
  return false;
}

}  // namespace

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
    context.putOff.profile.values.resize(capacity);
    context.symbolFitScratch.linear.resize(capacity);
    context.extents.gapRange.resize(capacity);
    context.extents.endKey.resize(capacity + kExtentEndReach);
    context.extents.endKeyFromRunStart.resize(capacity + kExtentEndReach);
    context.extents.endKeyToRunEnd.resize(capacity + kExtentEndReach);
    context.keptLines.resize(kLinesPerChunk);
    for (KeptLine& kept : context.keptLines) {
      kept.profile.values.resize(capacity);
      kept.edges.edges.resize(capacity);
    }
  }
}

bool searchImage(ThoroughContext& context, const LumaSource& source, const Budget& budget, Hypothesis& accepted) {
  try {
    // The planes, built row by row, read `source` during this search only.
    struct PlaneSourceReset {
      ThoroughContext& context;
      ~PlaneSourceReset() { context.planeSource = nullptr; }
    } planeSourceReset{context};
    if (source.width <= 0 || source.height <= 0) return false;
    sizeThoroughContext(context, source.width, source.height);
    clearEvidence(context.evidence);
    context.confirmation.wanted = false;
    context.putOff.pending = false;
    context.putOff.countedNothing = false;
    context.confirmingSpan = false;
    context.confirmingBlur = 0.0f;
    context.confirmationLines = 0;
    context.linesRead = 0;
    context.fitsLeft = kMaxSymbolFits;
    enterLevel(context, -1);
    context.deferredSpans.clear();
    context.deferredSpans.reserve(kMaxDeferredSpans);
    context.spansDeferred = 0;
    context.fitEverySpan = false;
    // The first lines, straight from the pixels: read cheaply, then fitted
    // where they looked promising.
    planFirstLines(source.width, source.height, context.plan);
    context.promisingLines.reserve(kLinesPerChunk);
    // A large image's first lines are only read cheaply: a symbol they see
    // but cannot read is fitted for a fraction of the cost on a coarser level.
    const std::int32_t longer = std::max(source.width, source.height);
    if (sweepLevel(context, source, source.width, source.height, 0, longer <= kCoarsestSide, budget, accepted)) {
      return true;
    }
    std::int32_t lineId = static_cast<std::int32_t>(context.plan.size());
    if (budget.expired()) return false;
    // The sweep, from the coarsest level down: a small image at its own
    // size; a large one first at a half, a quarter ... so that its longer
    // side is at most kCoarsestSide, with every family of lines, then at each
    // finer level with the sparse plan, and at its full size, read from its
    // pixels, rows and columns only.
    // At every level the lines are read cheaply, then fitted where the cheap
    // pass saw something like a symbol; a line keeps its number in both
    // passes, so that it never agrees with itself.
    std::int32_t coarsest = 1;
    while (longer / coarsest > kCoarsestSide) coarsest *= 2;
    auto& planes = context.planes;
    int levels = 0;
    // Every level is built row by row, as its lines cross it (and a
    // coarser level's rows ask for the finer rows they are made of).
    for (std::int32_t scale = coarsest == 1 ? 1 : 2; scale <= coarsest; scale *= 2) {
      if (scale <= 2) {
        startGreyPlane(source, scale, context.lumaRows, planes[0]);
      } else {
        startHalfPlane(planes[static_cast<std::size_t>(levels - 1)], planes[static_cast<std::size_t>(levels)]);
      }
      startBarTiles(planes[static_cast<std::size_t>(levels)], context.barTiles[static_cast<std::size_t>(levels)]);
      ++levels;
    }
    context.planeSource = &source;
    for (int level = levels - 1; level >= -1; --level) {
      if (level == -1 && coarsest == 1) break;
      const bool fromSource = level == -1;
      const GreyPlane& plane = planes[static_cast<std::size_t>(std::max(level, 0))];
      const std::int32_t width = fromSource ? source.width : plane.width;
      const std::int32_t height = fromSource ? source.height : plane.height;
      const SweepDensity density = level == levels - 1 ? SweepDensity::Full
                                   : fromSource          ? SweepDensity::Minimal
                                                         : SweepDensity::Sparse;
      planSweep(width, height, density, context.plan, context.planScratch);
      context.promisingLines.reserve(context.plan.size());
      enterLevel(context, fromSource ? -1 : level);
      const bool found = fromSource ? sweepLevel(context, source, width, height, lineId, true, budget, accepted)
                                    : sweepLevel(context, plane, width, height, lineId, true, budget, accepted);
      if (found) return true;
      if (budget.expired()) return false;
      lineId += static_cast<std::int32_t>(context.plan.size());
    }
    return fitDeferredSpans(context, source, budget, accepted);
  } catch (...) {
  }
  return false;
}

SymbolReading readSymbol(ThoroughContext& context, const LumaSource& source, const Budget& budget) {
  context.collector = nullptr;
  Hypothesis accepted;
  if (searchImage(context, source, budget, accepted)) return readingOf(accepted, context.linesRead);
  return SymbolReading{};
}

}  // namespace tarnwick::thorough
