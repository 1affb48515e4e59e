// Every symbol of an image: accepted symbols set aside, the search going on.
#include "all_symbols.h"

#include <algorithm>
#include <cmath>

#include "symbol_codes.h"
#include "thorough_context.h"

namespace tarnwick::thorough {
namespace {

// The area measurement samples lines parallel to the accepted span, this many
// modules apart across the bars, two samples a module, a few modules beyond
// the span's ends so that a slid line still holds the whole symbol.
constexpr float kSamplesPerModule = 2.0f;
constexpr float kPadModules = 4.0f;
constexpr float kStepAcrossModules = 2.0f;
// How far the bars may slide along the line from one step to the next (a
// symbol tilted up to 45 degrees against the line), and how tall a symbol's
// bars may be, in modules (69 at nominal height, a little more with the
// guards drawn longer): bars beyond that belong to another symbol.
constexpr float kMaxSlideModules = 2.0f;
constexpr float kMaxHeightModules = 80.0f;
// Neighbouring lines through the same bars correlate far better than this;
// a quiet zone, printed digits or another pattern do not.
constexpr float kSameBarsCorrelation = 0.6f;
// Steps across that may fail before the bars are taken to end: a glare
// streak, a crease, tape, a finger or a marker stroke across the bars hides
// them over up to a third of their height.
constexpr int kMaxInterruptedSteps = 12;
// Slack of the inside test: a span's ends may lie this many modules beyond
// the area's ends and sides (its edges found a little off, a line crossing
// the bars where the measurement stopped short).
constexpr float kEndSlackModules = 4.0f;
constexpr float kSideSlackModules = 3.0f;
// Spans this close to parallel may be one symbol's (about 18 degrees).
constexpr float kParallelCosine = 0.95f;
// Margins of the flattened part of a symbol set aside, in modules: its
// outer bars blurred past its edges, its bars past where they were followed
// (a step across).
constexpr float kFlatEndModules = 1.0f;
constexpr float kFlatSideModules = kStepAcrossModules;

// Bilinear luminance at (x, y), pixel centres at half-integers; false
// outside the image.
bool lumaNear(const LumaSource& source, float x, float y, float& value) {
  const float cx = x - 0.5f;
  const float cy = y - 0.5f;
  if (!(cx >= 0.0f && cy >= 0.0f && cx <= static_cast<float>(source.width - 1) &&
        cy <= static_cast<float>(source.height - 1))) {
    return false;
  }
  const auto ix = static_cast<std::int32_t>(cx);
  const auto iy = static_cast<std::int32_t>(cy);
  const std::int32_t ix1 = std::min(ix + 1, source.width - 1);
  const std::int32_t iy1 = std::min(iy + 1, source.height - 1);
  const float fx = cx - static_cast<float>(ix);
  const float fy = cy - static_cast<float>(iy);
  const float top = lumaAt(source, ix, iy) + fx * (lumaAt(source, ix1, iy) - lumaAt(source, ix, iy));
  const float bottom = lumaAt(source, ix, iy1) + fx * (lumaAt(source, ix1, iy1) - lumaAt(source, ix, iy1));
  value = top + fy * (bottom - top);
  return true;
}

// The frame of a span: its start, unit direction and length.
struct SpanFrame {
  float x = 0.0f;
  float y = 0.0f;
  float ux = 1.0f;
  float uy = 0.0f;
  float length = 0.0f;
};

SpanFrame frameOf(const ScanSegment& span) {
  SpanFrame frame;
  frame.x = span.x0;
  frame.y = span.y0;
  const float dx = span.x1 - span.x0;
  const float dy = span.y1 - span.y0;
  frame.length = std::sqrt(dx * dx + dy * dy);
  if (frame.length > 0.0f) {
    frame.ux = dx / frame.length;
    frame.uy = dy / frame.length;
  }
  return frame;
}

// The line parallel to the span `across` pixels along its left normal
// (-uy, ux), slid `slide` pixels along it, into `out`; its samples inside the
// image are [inFrom, inTo) (one stretch: the image is convex).
void sampleParallel(const LumaSource& source, const SpanFrame& frame, float module, float across, float slide,
                    std::vector<float>& out, std::size_t& inFrom, std::size_t& inTo) {
  const float step = module / kSamplesPerModule;
  const float first = slide - kPadModules * module;
  inFrom = out.size();
  inTo = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float along = first + step * static_cast<float>(i);
    const float x = frame.x + along * frame.ux - across * frame.uy;
    const float y = frame.y + along * frame.uy + across * frame.ux;
    if (!lumaNear(source, x, y, out[i])) continue;
    inFrom = std::min(inFrom, i);
    inTo = i + 1;
  }
}

// The correlation of two profiles' steps from sample to sample (`n` samples
// each): bars match bars, while shading, glare and a plain background (whose
// raw values correlate with anything smooth) do not.
float correlation(const float* a, const float* b, std::size_t n) {
  const float steps = static_cast<float>(n - 1);
  float meanA = 0.0f;
  float meanB = 0.0f;
  for (std::size_t i = 1; i < n; ++i) {
    meanA += a[i] - a[i - 1];
    meanB += b[i] - b[i - 1];
  }
  meanA /= steps;
  meanB /= steps;
  float ab = 0.0f;
  float aa = 0.0f;
  float bb = 0.0f;
  for (std::size_t i = 1; i < n; ++i) {
    const float da = a[i] - a[i - 1] - meanA;
    const float db = b[i] - b[i - 1] - meanB;
    ab += da * db;
    aa += da * da;
    bb += db * db;
  }
  return aa > 0.0f && bb > 0.0f ? ab / std::sqrt(aa * bb) : 0.0f;
}

// Follows the bars from the span to one side (`side` +1 or -1) while
// neighbouring lines still cross the same bars, at most `limitModules`; the
// reach across and the slide along there.
void followBars(const LumaSource& source, const SpanFrame& frame, float module, float side, float limitModules,
                SymbolCollector& scratch, float& reach, float& slide) {
  reach = 0.0f;
  slide = 0.0f;
  const std::size_t size = scratch.centreProfile.size();
  scratch.lastProfile = scratch.centreProfile;
  const float step = module / kSamplesPerModule;
  const int slides = static_cast<int>(kMaxSlideModules * kSamplesPerModule);
  const int steps = static_cast<int>(limitModules / kStepAcrossModules);
  // One line a step across holds every slide tried there: each slide is
  // a whole number of samples, a window of it.
  scratch.trialProfile.resize(size + 2 * static_cast<std::size_t>(slides));
  int interrupted = 0;
  for (int k = 1; k <= steps; ++k) {
    const float across = side * static_cast<float>(k) * kStepAcrossModules * module;
    // Bars tilted against the line slide in proportion to the distance
    // across; past an interruption they are looked for where that puts them,
    // and compared with the line read as well as with the last one followed.
    const float expected = reach != 0.0f ? slide * across / reach : 0.0f;
    std::size_t inFrom = 0;
    std::size_t inTo = 0;
    sampleParallel(source, frame, module, across, expected - static_cast<float>(slides) * step,
                   scratch.trialProfile, inFrom, inTo);
    float best = -1.0f;
    int bestShift = 0;
    for (int j = 0; j <= 2 * slides; ++j) {
      const auto from = static_cast<std::size_t>(j);
      if (from < inFrom || from + size > inTo) continue;
      const float* trial = scratch.trialProfile.data() + from;
      const float c = std::max(correlation(trial, scratch.lastProfile.data(), size),
                               correlation(trial, scratch.centreProfile.data(), size));
      if (c > best) {
        best = c;
        bestShift = j;
      }
    }
    if (best < kSameBarsCorrelation) {
      if (++interrupted > kMaxInterruptedSteps) return;
      continue;
    }
    interrupted = 0;
    const auto from = scratch.trialProfile.begin() + bestShift;
    std::copy(from, from + static_cast<std::ptrdiff_t>(size), scratch.lastProfile.begin());
    reach = across;
    slide = expected + static_cast<float>(bestShift - slides) * step;
  }
}

// Narrows [t0, t1] to where lo <= c0 + t c1 <= hi; false once it is empty.
bool clipLinear(float c0, float c1, float lo, float hi, float& t0, float& t1) {
  if (c1 == 0.0f) return c0 >= lo && c0 <= hi;
  float a = (lo - c0) / c1;
  float b = (hi - c0) / c1;
  if (a > b) std::swap(a, b);
  t0 = std::max(t0, a);
  t1 = std::min(t1, b);
  return t0 <= t1;
}

// The part [t0, t1] of the line origin + t * step (t in [t0, t1] on entry)
// inside the half of `area` from `near` to `far` across its span (one of
// them 0), its bars sliding `slide` pixels along the span at `far`.
bool crossHalf(const SpanFrame& frame, float endSlack, float near, float far, float slide, float ox, float oy,
               float sx, float sy, float& t0, float& t1) {
  const float dx = ox - frame.x;
  const float dy = oy - frame.y;
  const float along0 = dx * frame.ux + dy * frame.uy;
  const float along1 = sx * frame.ux + sy * frame.uy;
  const float across0 = -dx * frame.uy + dy * frame.ux;
  const float across1 = -sx * frame.uy + sy * frame.ux;
  const float k = far != 0.0f ? slide / far : 0.0f;
  return clipLinear(across0, across1, std::min(near, far), std::max(near, far), t0, t1) &&
         clipLinear(along0 - k * across0, along1 - k * across1, -endSlack, frame.length + endSlack, t0, t1);
}

}  // namespace

void flattenSetAside(const SymbolCollector& collector, float scale, LineProfile& profile) {
  const std::int32_t n = profile.count;
  if (n <= 0) return;
  const float ox = scale * profile.originX;
  const float oy = scale * profile.originY;
  const float sx = scale * profile.stepX;
  const float sy = scale * profile.stepY;
  const float last = static_cast<float>(n - 1);
  float* v = profile.values.data();
  // Replaces samples first..end by a straight run from the one before them
  // to the one after (or the one there is).
  const auto bridge = [v, n](std::int32_t first, std::int32_t end) {
    const bool hasBefore = first > 0;
    const bool hasAfter = end < n - 1;
    const float before = hasBefore ? v[first - 1] : (hasAfter ? v[end + 1] : 0.0f);
    const float after = hasAfter ? v[end + 1] : before;
    const float steps = static_cast<float>(end - first + 2);
    for (std::int32_t i = first; i <= end; ++i) {
      v[i] = before + (after - before) * static_cast<float>(i - first + 1) / steps;
    }
  };
  for (const SymbolArea& area : collector.areas) {
    const SpanFrame frame = frameOf(area.span);
    const float endSlack = kFlatEndModules * area.module;
    const float sideSlack = kFlatSideModules * area.module;
    // The half above the span and the one below: each a parallelogram, each
    // meeting the line in one stretch; the two stretches meet where the
    // line crosses the span.
    const float reaches[2] = {area.above, area.below};
    const float slides[2] = {area.slideAbove, area.slideBelow};
    std::int32_t from[2] = {0, 0};
    std::int32_t to[2] = {-1, -1};
    for (int h = 0; h < 2; ++h) {
      const float far = h == 0 ? area.above + sideSlack : area.below - sideSlack;
      // The slide was measured at the reach, not at the margin beyond it.
      const float slide = reaches[h] != 0.0f ? slides[h] * far / reaches[h] : 0.0f;
      float t0 = 0.0f;
      float t1 = last;
      if (!crossHalf(frame, endSlack, 0.0f, far, slide, ox, oy, sx, sy, t0, t1)) continue;
      from[h] = static_cast<std::int32_t>(std::ceil(t0));
      to[h] = static_cast<std::int32_t>(std::floor(t1));
    }
    const bool both = from[0] <= to[0] && from[1] <= to[1];
    if (both && from[0] <= to[1] + 1 && from[1] <= to[0] + 1) {
      bridge(std::min(from[0], from[1]), std::max(to[0], to[1]));
      continue;
    }
    for (int h = 0; h < 2; ++h) {
      if (from[h] <= to[h]) bridge(from[h], to[h]);
    }
  }
}

SymbolArea measureSymbolArea(const LumaSource& source, const ScanSegment& span, SymbolCollector& scratch) {
  SymbolArea area;
  area.span = span;
  const SpanFrame frame = frameOf(span);
  area.module = std::max(frame.length / kSymbolModules, 0.01f);
  if (frame.length <= 0.0f) return area;
  const auto samples =
      static_cast<std::size_t>((kSymbolModules + 2.0f * kPadModules) * kSamplesPerModule) + 1;
  scratch.centreProfile.resize(samples);
  scratch.lastProfile.resize(samples);
  std::size_t inFrom = 0;
  std::size_t inTo = 0;
  sampleParallel(source, frame, area.module, 0.0f, 0.0f, scratch.centreProfile, inFrom, inTo);
  if (inFrom != 0 || inTo != samples) {
    // The span is too near the border for its padding: only the span itself.
    return area;
  }
  followBars(source, frame, area.module, 1.0f, kMaxHeightModules, scratch, area.above, area.slideAbove);
  followBars(source, frame, area.module, -1.0f, kMaxHeightModules - area.above / area.module, scratch, area.below,
             area.slideBelow);
  return area;
}

bool spanInsideArea(const SymbolArea& area, const ScanSegment& span) {
  const SpanFrame frame = frameOf(area.span);
  const float endSlack = kEndSlackModules * area.module;
  const float sideSlack = kSideSlackModules * area.module;
  const float ends[2][2] = {{span.x0, span.y0}, {span.x1, span.y1}};
  for (const auto& end : ends) {
    const float dx = end[0] - frame.x;
    const float dy = end[1] - frame.y;
    const float across = -dx * frame.uy + dy * frame.ux;
    if (across > area.above + sideSlack || across < area.below - sideSlack) return false;
    // The bars slide along the span in proportion to the distance across.
    float slide = 0.0f;
    if (across > 0.0f && area.above > 0.0f) slide = area.slideAbove * across / area.above;
    if (across < 0.0f && area.below < 0.0f) slide = area.slideBelow * across / area.below;
    const float along = dx * frame.ux + dy * frame.uy - slide;
    if (along < -endSlack || along > frame.length + endSlack) return false;
  }
  return true;
}

bool sameSymbol(const SymbolArea& earlier, const SymbolArea& later) {
  if (earlier.digits != later.digits) return false;
  const SpanFrame a = frameOf(earlier.span);
  const SpanFrame b = frameOf(later.span);
  const float cosine = a.ux * b.ux + a.uy * b.uy;
  if (std::fabs(cosine) < kParallelCosine) return false;
  const float midX = 0.5f * (later.span.x0 + later.span.x1) - a.x;
  const float midY = 0.5f * (later.span.y0 + later.span.y1) - a.y;
  const float across = -midX * a.uy + midY * a.ux;
  // The later area across the earlier one's span (its normal flipped when
  // it was read the other way).
  const float low = across + (cosine > 0.0f ? later.below : -later.above);
  const float high = across + (cosine > 0.0f ? later.above : -later.below);
  SymbolArea both = earlier;
  both.above = std::max(earlier.above, high);
  both.below = std::min(earlier.below, low);
  if (both.above - both.below > kMaxHeightModules * earlier.module) return false;
  both.slideAbove = earlier.above > 0.0f ? earlier.slideAbove * both.above / earlier.above : 0.0f;
  both.slideBelow = earlier.below < 0.0f ? earlier.slideBelow * both.below / earlier.below : 0.0f;
  return spanInsideArea(both, later.span);
}

bool spanSetAside(const SymbolCollector& collector, const ScanSegment& span) {
  for (const SymbolArea& area : collector.areas) {
    if (spanInsideArea(area, span)) return true;
  }
  return false;
}

bool collectSymbol(SymbolCollector& collector, Evidence& evidence, const Hypothesis& accepted,
                   std::int32_t linesRead) {
  const ScanSegment& span = accepted.symbolSpan;
  const float midX = 0.5f * (span.x0 + span.x1);
  const float midY = 0.5f * (span.y0 + span.y1);
  // A span that escaped the inside test (its edges found far off) but whose
  // middle lies in a symbol already read is that symbol again.
  bool known = spanSetAside(collector, ScanSegment{midX, midY, midX, midY});
  SymbolArea measured = measureSymbolArea(*collector.source, span, collector);
  measured.digits = accepted.digits;
  for (const SymbolArea& earlier : collector.areas) known = known || sameSymbol(earlier, measured);
  collector.areas.push_back(measured);
  const SymbolArea& area = collector.areas.back();
  int kept = 0;
  for (int i = 0; i < evidence.count; ++i) {
    const Hypothesis& h = evidence.hypotheses[static_cast<std::size_t>(i)];
    if (spanInsideArea(area, h.symbolSpan)) continue;
    evidence.hypotheses[static_cast<std::size_t>(kept++)] = h;
  }
  evidence.count = kept;
  evidence.next = 0;
  if (!known) collector.readings->push_back(readingOf(accepted, linesRead));
  return static_cast<int>(collector.readings->size()) < collector.maxSymbols;
}

int readSymbols(ThoroughContext& context, const LumaSource& source, const Budget& budget, int maxSymbols,
                std::vector<SymbolReading>& readings) {
  readings.clear();
  if (maxSymbols <= 0) return 0;
  try {
    SymbolCollector collector;
    collector.source = &source;
    collector.readings = &readings;
    collector.maxSymbols = maxSymbols;
    context.collector = &collector;
    Hypothesis accepted;
    searchImage(context, source, budget, accepted);
  } catch (...) {
  }
  context.collector = nullptr;
  return static_cast<int>(readings.size());
}

}  // namespace tarnwick::thorough
