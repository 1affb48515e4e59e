// template_reading.h - digits read by fitting blurred templates.
//
// Input: a line profile and the place of each digit on it. Output: the cost
// of every code at every position, from how well the code's bars, blurred
// by a Gaussian, explain the profile across the digit and one module either
// side (whose modules every code shares: a left-half digit follows a bar and
// is followed by a space, a right-half digit the other way round).
// Brightness and contrast are fitted per digit, so uneven light costs
// nothing; the blur is fitted per symbol (on four of its digits), and
// where the places are only estimates each digit may shift a little. Where bars are so narrow or
// blurred that their edges move (a few pixels per module, out of focus), the
// fit still sees the right code; after the deformable-template readers of
// Gallo and Manduchi (2011) and Chen, Man and Jia (2014).
#pragma once

#include <array>
#include <cstdint>

#include "digit_costs.h"
#include "line_profile.h"

namespace tarnwick::thorough {

// Where each of the 12 digits lies on the profile, in samples of the
// direction read: digit p spans bounds[p][0] .. bounds[p][1] (7 modules).
struct DigitPlaces {
  std::array<std::array<float, 2>, 12> bounds{};
};

inline constexpr int kTemplateWindowModules = 9;
inline constexpr int kMaxTemplateSamples = 512;

// A digit's window: its samples' linear-light values less their mean, their
// places on the profile, and the values' sum of squares.
struct DigitWindow {
  std::array<float, kMaxTemplateSamples> values{};
  std::array<float, kMaxTemplateSamples> positions{};
  int count = 0;
  float variance = 0.0f;
};

struct TemplateScratch {
  DigitWindow window;
  // The blur is chosen on four probe digits at their nominal places, each
  // scored at every blur tried: their windows are gathered once a call.
  std::array<DigitWindow, 4> probeWindows{};
  // Each window boundary's blurred step at every sample, a row of
  // kMaxTemplateSamples a boundary.
  std::array<float, (kTemplateWindowModules + 1) * kMaxTemplateSamples> stepRows{};
  // The first three steps of the left-half codes, which are four sums of
  // step rows (see costCodes), a row of kMaxTemplateSamples each.
  std::array<float, 4 * kMaxTemplateSamples> leftCodeHeads{};
  DigitCosts trial;  // of the positions that choose the blur
  DigitCosts mirroredTrial;  // the same, read from the other end (chooseBlursBothWays)
};

struct TemplateFit {
  float blur = 0.0f;       // Gaussian sigma, in modules
  float totalCost = 0.0f;  // sum over positions of the cheapest code's cost
};

inline constexpr float kNoCostLimit = 1e30f;

// Scores every code at every position. `reversed`: the symbol reads from
// the profile's end towards its start. `shiftModules` > 0 lets each digit
// move by up to that many modules (in quarter modules), each code taking
// its best place. `blur` > 0 fits that blur (in modules) only; otherwise
// the blur is chosen on four probe positions, each at its nominal place
// (the blur is the image's, not the digits' places). Where the probes alone
// cost more than `giveUpAbove` at every blur, or the positions scored so
// far more than it, scoring stops there: the costs are left incomplete and
// totalCost is kNoCostLimit. A blur is chosen among those of at most
// `blurAtMost` (the least is always tried). `stopIfReadFromFarEnd`: scoring
// stops the same way after the left half when allLeftCodesEven holds there,
// for a caller that drops such a reading; `probesAtMost`: after the probes,
// when they cost more than that at the blur chosen. `probesScoredAtBlur`
// (with `blur` > 0): the probe positions' rows in `costs` hold their costs
// at their nominal places and that blur already, as chooseBlursBothWays
// leaves them, and only their shifts are scored.
TemplateFit scoreDigitsByTemplate(const LineProfile& profile, bool reversed, const DigitPlaces& places,
                                  float shiftModules, TemplateScratch& scratch, DigitCosts& costs,
                                  float blur = 0.0f, float giveUpAbove = kNoCostLimit,
                                  float blurAtMost = kNoCostLimit, bool stopIfReadFromFarEnd = false,
                                  float probesAtMost = kNoCostLimit, bool probesScoredAtBlur = false);

// A blur chosen on the probe positions, and what they cost there
// (kNoCostLimit: more than the limit at every blur).
struct ProbeBlur {
  float blur = 0.0f;
  float probesCost = kNoCostLimit;
};

struct ProbeBlurs {
  ProbeBlur forward;   // for the digits at `places`
  ProbeBlur reversed;  // for the span read from its other end
};

// The blur that scoreDigitsByTemplate would choose for a span read in each
// direction, both from the same windows: read from its other end, the span
// is the same samples in mirror image, and every code's template mirrored
// is a code of the other half (see the code tables), so each probe window
// is scored once for both. `places` are the digits' places read forward;
// the other direction's are those of the same span from the profile's end.
// Every blur is tried; a direction whose probes cost more than
// `probesAtMost` at every blur gets kNoCostLimit. The probes' rows at the
// blur chosen go into `forwardCosts` and `reversedCosts` (positions as each
// direction numbers them), for scoreDigitsByTemplate(..., blur, ...,
// probesScoredAtBlur = true). The reversed costs are those of the mirrored
// templates on the forward samples: the same fit, to rounding.
ProbeBlurs chooseBlursBothWays(const LineProfile& profile, const DigitPlaces& places, float probesAtMost,
                               TemplateScratch& scratch, DigitCosts& forwardCosts, DigitCosts& reversedCosts);

// Both directions' readings of a span whose probes chose the same `blur`
// both ways (chooseBlursBothWays, whose probe rows `forwardCosts` and
// `reversedCosts` hold), from the same windows: what
// scoreDigitsByTemplate(profile, reversed, places of that direction,
// shiftModules, ..., blur, giveUpAbove, kNoCostLimit, true, kNoCostLimit,
// true) returns for each, forward exactly and from the other end to
// rounding. A direction whose positions cost more than `giveUpAbove`, or
// that is read from its far end, gets kNoCostLimit; the other is read on
// alone.
std::array<TemplateFit, 2> scoreDigitsBothWays(const LineProfile& profile, const DigitPlaces& places, float blur,
                                               float shiftModules, float giveUpAbove, TemplateScratch& scratch,
                                               DigitCosts& forwardCosts, DigitCosts& reversedCosts);

// Whether templates of `blur` (in modules) at `places` confirm `codes` (as
// numbered in DigitCosts): at every position the code given costs at least
// `margin` less than every other. Positions are scored in turn, each at its
// place, and the first that does not confirm ends the reading, since a
// single position that does not confirm decides; `costs` then holds the
// positions scored.
bool templatesConfirm(const LineProfile& profile, bool reversed, const DigitPlaces& places, float blur,
                      const std::array<std::int8_t, 12>& codes, float margin, TemplateScratch& scratch,
                      DigitCosts& costs);

}  // namespace tarnwick::thorough
