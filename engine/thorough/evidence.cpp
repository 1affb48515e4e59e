// Accepting numbers on the evidence of lines.
#include "evidence.h"


namespace tarnwick::thorough {
namespace {

// One line alone, read from its edges: every chosen code within this cost
// (squared module error), every other code at least this much worse, the
// runner-up number at least this much worse ...
constexpr float kClearEdgeCost = 0.2f;
constexpr float kClearEdgeMargin = 0.5f;
constexpr float kClearEdgeRunnerUp = kEdgeRunnerUpAsked;
static_assert(2.0f * kClearEdgeMargin >= kClearEdgeRunnerUp, "a clear edge reading's margins bound its runner-up");
// ... or by template fit, margins in tenths of the variance explained ...
constexpr float kClearTemplateMargin = 1.5f;
constexpr float kClearTemplateRunnerUp = kTemplateRunnerUpAsked;
// ... with guards within this many modules and quiet zones of this many.
constexpr float kClearGuard = 0.45f;
constexpr float kClearQuiet = 5.0f;
// ... or by fitting the whole symbol: every digit's code, in the context of
// its neighbours, explains at least 80 % of the profile's variance there and
// beats every other code by a tenth of it, the runner-up number as far
// behind as asked, between the same quiet zones. (The fits' wrong numbers
// over the corpus and 3840 synthetic scenes leave at least 37 % unexplained
// somewhere, or choose some code that is not the cheapest at its position;
// 2238 of their right numbers are this clear.)
constexpr float kClearFitCost = 2.0f;
constexpr float kClearFitMargin = 1.0f;
constexpr float kClearFitRunnerUp = kTemplateRunnerUpAsked;

// A template read that counts towards agreement between lines: every
// digit's template explains at least half of the profile's variance there
// (clutter read as a symbol does not), and the choice was not close; more
// so for digits placed by a span's ends alone, whose codes each take their
// best place.
constexpr float kCountedWorstCost = 4.5f;
constexpr float kCountedMargin = kLeastAcceptedMargin;
constexpr float kCountedRunnerUp = 0.5f;
constexpr float kCountedSpanMargin = 0.5f;
constexpr float kCountedSpanRunnerUp = 1.0f;
constexpr int kAgreeingLines = 2;
static_assert(kCountedRunnerUp <= kTemplateRunnerUpAsked && kCountedSpanRunnerUp <= kTemplateRunnerUpAsked);

float runnerUpGap(const NumberChoice& choice) { return choice.runnerUpCost - choice.cost; }

void acceptAlone(const std::array<std::uint8_t, 13>& digits, const LineRead& read, Hypothesis& accepted) {
  accepted.digits = digits;
  accepted.lines = 1;
  accepted.lastLineId = read.lineId;
  accepted.symbolSpan = read.symbolSpan;
}

bool quiet(const LineRead& read) { return read.quietBefore >= kClearQuiet && read.quietAfter >= kClearQuiet; }

bool framed(const LineRead& read) { return read.guardError <= kClearGuard && quiet(read); }

}  // namespace

bool edgesReadClearly(const LineRead& read) {
  const NumberChoice& edges = read.byEdges;
  return framed(read) && edges.valid && edges.worstCost <= kClearEdgeCost && edges.worstMargin >= kClearEdgeMargin &&
         runnerUpGap(edges) >= kClearEdgeRunnerUp;
}

bool readFramed(const LineRead& read) { return framed(read); }

void clearEvidence(Evidence& evidence) {
  evidence.count = 0;
  evidence.next = 0;
  evidence.recorded = -1;
}

ReadVerdict weighRead(Evidence& evidence, const LineRead& read, Hypothesis& accepted) {
  if (read.templateConfirmsEdges && edgesReadClearly(read)) {
    acceptAlone(read.byEdges.digits, read, accepted);
    return ReadVerdict::Accepted;
  }
  const NumberChoice& fit = read.byTemplate;
  if (!fit.valid) return ReadVerdict::Rejected;
  // Edges and templates measure a digit differently: where both read the
  // same number on one line, one of them clearly, that line is enough. A
  // template at the edges' places alone, however clear, can be wrong the same
  // way on every line (blur and a camera's tone curve can make 2 look like 8
  // to every line).
  const bool edgesAgree = read.byEdges.valid && read.byEdges.digits == fit.digits;
  if (framed(read) && edgesAgree && fit.worstMargin >= kClearTemplateMargin &&
      runnerUpGap(fit) >= kClearTemplateRunnerUp) {
    acceptAlone(fit.digits, read, accepted);
    return ReadVerdict::Accepted;
  }
  // A whole fitted symbol models the blur, the ink spread and the light of
  // each quarter: read that clearly, one line is enough.
  if (!read.placedByEdges && quiet(read) && fit.worstCost <= kClearFitCost && fit.worstMargin >= kClearFitMargin &&
      runnerUpGap(fit) >= kClearFitRunnerUp) {
    acceptAlone(fit.digits, read, accepted);
    return ReadVerdict::Accepted;
  }
  // Digits placed by their edges: under blur, the edges of narrow and wide
  // bars shift differently, which can move a digit's window by a fraction
  // of a module the same way on every line, so such a reading counts only
  // when the edges themselves read the same number.
  if (read.placedByEdges && !edgesAgree) {
    return ReadVerdict::Rejected;
  }
  const float margin = read.placedByEdges ? kCountedMargin : kCountedSpanMargin;
  const float runnerUp = read.placedByEdges ? kCountedRunnerUp : kCountedSpanRunnerUp;
  if (fit.worstCost > kCountedWorstCost || fit.worstMargin < margin || runnerUpGap(fit) < runnerUp) {
    return ReadVerdict::Rejected;
  }
  const NumberChoice& choice = fit;
  for (int i = 0; i < evidence.count; ++i) {
    Hypothesis& h = evidence.hypotheses[i];
    if (h.digits != choice.digits) continue;
    if (h.lastLineId != read.lineId) {
      ++h.lines;
      h.lastLineId = read.lineId;
    }
    if (h.lines >= kAgreeingLines) {
      accepted = h;
      return ReadVerdict::Accepted;
    }
    evidence.recorded = i;
    return ReadVerdict::Recorded;
  }
  int slot = evidence.count;
  if (evidence.count < kMaxHypotheses) {
    ++evidence.count;
  } else {
    slot = evidence.next;
    evidence.next = (evidence.next + 1) % kMaxHypotheses;
  }
  Hypothesis& h = evidence.hypotheses[slot];
  h.digits = choice.digits;
  h.lines = 1;
  h.lastLineId = read.lineId;
  h.symbolSpan = read.symbolSpan;
  h.confirmationTried = false;
  evidence.recorded = slot;
  return ReadVerdict::Recorded;
}

}  // namespace tarnwick::thorough
