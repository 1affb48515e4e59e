// evidence.h - when a number read along lines is accepted.
//
// The check digit alone lets one random number in ten through, so a number
// is accepted only when
//   - one line reads it by its edges and by templates alike, one of the two
//     clearly: every digit fits its code far better than any other code,
//     the runner-up number is far behind, the guards fit, and bright quiet
//     zones lie on both sides; or
//   - independent lines (different scan lines, not one line read twice)
//     read it with choices that were not close: by templates where the
//     edges agree, or by fitting the whole symbol.
#pragma once

#include <array>
#include <cstdint>

#include "line_profile.h"
#include "number_choice.h"

namespace tarnwick::thorough {

struct LineRead {
  NumberChoice byEdges;     // from the edge-to-similar-edge distances
  NumberChoice byTemplate;  // from the blurred template fit
  // A template fit at one blur finds the codes of byEdges the cheapest at
  // every position, by a margin: enough to confirm a clear edge reading.
  bool templateConfirmsEdges = false;
  bool placedByEdges = true;  // digits placed by their edges, not by the span's ends
  std::int32_t lineId = 0;
  float quietBefore = 0.0f;  // modules
  float quietAfter = 0.0f;
  float guardError = 0.0f;   // modules
  ScanSegment symbolSpan;    // the outer bar edges, in image pixels
};

struct Hypothesis {
  std::array<std::uint8_t, 13> digits{};
  std::int32_t lines = 0;        // distinct lines that read it
  std::int32_t lastLineId = -1;
  ScanSegment symbolSpan;
  bool confirmationTried = false;  // lines beside its first one were read
};

inline constexpr int kMaxHypotheses = 32;

struct Evidence {
  std::array<Hypothesis, kMaxHypotheses> hypotheses;
  int count = 0;
  int next = 0;  // the slot to reuse when all are taken
  int recorded = -1;  // the hypothesis the last Recorded verdict counted
};

enum class ReadVerdict {
  Rejected,   // too weak to count
  Recorded,   // counted, not yet enough
  Accepted,
};

// No read is accepted, alone or with others, unless every chosen code beats
// every other code at its position by at least this much (in cost units).
inline constexpr float kLeastAcceptedMargin = 0.2f;

// The largest gap to the runner-up number that any rule here asks of a
// reading by edges and of one by templates: a number choice need not know
// the runner-up exactly further behind.
inline constexpr float kEdgeRunnerUpAsked = 1.0f;
inline constexpr float kTemplateRunnerUpAsked = 2.0f;
// A reading by edges is asked its runner-up only where each of its codes
// beats every other by half of kEdgeRunnerUpAsked or more (edgesReadClearly),
// and any other valid number differs in two positions: it is that far behind
// already, and the number is chosen without the runner-up exact.
inline constexpr float kEdgeRunnerUpExactBelow = 0.0f;

void clearEvidence(Evidence& evidence);

// Whether a read's edges alone are clear and framed enough to be accepted
// once a template fit confirms them.
bool edgesReadClearly(const LineRead& read);

// Whether a read's guards fit and bright quiet zones lie on both sides of
// it: no read of digits placed by their edges is accepted on one line
// without.
bool readFramed(const LineRead& read);

// Weighs one read; on Accepted, `accepted` holds the number and its support.
ReadVerdict weighRead(Evidence& evidence, const LineRead& read, Hypothesis& accepted);

}  // namespace tarnwick::thorough
