// symbol_fit.h - a whole symbol fitted to a line profile.
//
// Input: a profile, the direction of reading and a first guess of where the
// symbol's outer bars lie on it. Output: the place of every module, and the
// cost of every code at every digit position in the context of the codes
// around it.
//
// The model: the 95 modules of the symbol with the current best code at
// every position, blurred by a Gaussian, seen through a brightness and a
// contrast of their own in each quarter of the symbol (uneven light and
// glare). Module u lies at start + length * (v + warp * v * (1 - v)),
// v = u / 95: the warp takes up the changing module width of a symbol seen
// in perspective; every bar is widened by an ink spread (negative where a
// camera's tone curve thins dark bars). Alternately the geometry and blur are fitted to the
// whole symbol (Levenberg-Marquardt steps on the model's slopes, each
// quarter's brightness and contrast projected out), and every digit is
// rescored with its neighbours' modules in its window, so that heavy blur,
// which spreads a digit into its neighbours, is modelled rather than suffered.
#pragma once

#include <array>
#include <vector>

#include "digit_costs.h"
#include "line_profile.h"
#include "template_reading.h"

namespace tarnwick::thorough {

struct SymbolGeometry {
  float start = 0.0f;   // module 0, in samples of the direction read
  float length = 0.0f;  // samples from module 0 to module 95
  float warp = 0.0f;
  float blur = 0.5f;    // Gaussian sigma, in modules
  float spread = 0.0f;  // modules by which every bar is wider than nominal
};

struct SymbolFitScratch {
  std::array<float, kMaxTemplateSamples * 2> values{};
  std::array<float, kMaxTemplateSamples * 2> positions{};
  std::array<float, kMaxTemplateSamples * 2> model{};
  std::array<float, kMaxTemplateSamples * 2> contextModel{};  // the bars around a digit
  // The model's slopes at each sample: along the symbol (per module), by
  // the blur and by the spread.
  std::array<float, kMaxTemplateSamples * 2> slopeAlong{};
  std::array<float, kMaxTemplateSamples * 2> slopeBlur{};
  std::array<float, kMaxTemplateSamples * 2> slopeSpread{};
  // A digit's module boundaries 0..7 blurred as the start of a bar, and as
  // one less the end of a bar.
  std::array<std::array<float, kMaxTemplateSamples * 2>, 8> barStarts{};
  std::array<std::array<float, kMaxTemplateSamples * 2>, 8> barEnds{};
  std::array<std::int8_t, 12> codes{};
  std::vector<float> linear;  // the profile in linear light; grown to the longest profile
};

// The warp that puts the middle of the centre guard's bars (module 47.5) at
// sample `centre` of a symbol from `start`, `length` samples long, within
// the warps the fit allows: perspective, as a symbol's edges show it, for
// the fit to start from.
float warpPlacingCentre(float start, float length, float centre);

// Refines `geometry` and `costs`: on entry `costs` holds a first reading
// (the cheapest code of each position starts the fit), on return the costs
// in context. False, leaving both alone, when the profile cannot hold the
// symbol or its guards do not fit there.
// `roughGuess`: the guess may be off by a module or two at either end (a
// span found without all its edges), so the guards, which every symbol
// shares, are aligned on a grid first.
bool fitSymbol(const LineProfile& profile, bool reversed, bool roughGuess, SymbolGeometry& geometry,
               SymbolFitScratch& scratch, DigitCosts& costs);

}  // namespace tarnwick::thorough
