// template_reading.h - digits read by fitting blurred templates.
//
// Input: a line profile and the place of each digit on it (from the edges
// that bound it). Output: the cost of every code at every position, from how
// well the code's bars, blurred by a Gaussian, explain the profile across
// the digit and one module either side (whose modules every code shares:
// a left-half digit follows a bar and is followed by a space, a right-half
// digit the other way round). Brightness and contrast are fitted per digit,
// so uneven light costs nothing; the blur is fitted per symbol. Where bars
// are so narrow or blurred that edges shift (a few pixels per module), the
// fit still sees the right code, following the deformable-template readers
// of Gallo and Manduchi (2011) and Chen, Man and Jia (2014).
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

// Scores every code at every position. `reversed`: the symbol reads from
// the profile's end towards its start. Returns the blur chosen, in modules.
float scoreDigitsByTemplate(const LineProfile& profile, bool reversed, const DigitPlaces& places,
                            DigitCosts& costs);

}  // namespace tarnwick::thorough
