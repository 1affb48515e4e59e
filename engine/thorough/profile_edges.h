// profile_edges.h - the edges of a line profile.
//
// Input: a profile. Output: its edges in order, alternately falling (bright
// to dark: a bar begins) and rising (a bar ends), each at the extremum of the
// smoothed derivative, located to a fraction of a sample by a parabola
// through the extremum and its neighbours; where blur has flattened a narrow
// element so that two edges of one kind follow each other, the edge between
// is put where the derivative turns. No global threshold: an extremum
// counts when it stands out against the strongest edges near it, so uneven
// light and glare do not hide the bars in a darker or brighter part.
#pragma once

#include <cstdint>
#include <vector>

#include "line_profile.h"

namespace tarnwick::thorough {

struct ProfileEdge {
  float position = 0.0f;  // in samples
  float strength = 0.0f;  // |derivative| at the extremum, luminance per sample
  bool falling = false;   // bright to dark
};

struct EdgeList {
  std::vector<ProfileEdge> edges;  // sized once per decode; `count` in use
  std::int32_t count = 0;
};

// Scratch of the edge finder, sized once per decode.
struct EdgeScratch {
  std::vector<float> smoothed;
  std::vector<float> derivative;
  std::vector<float> localPeak;  // the strongest edge near each block of the window's size
};

struct EdgeOptions {
  float smoothing = 0.0f;      // Gaussian sigma in samples; 0: the 1-2-1 kernel
  float relativeFloor = 0.12f; // of the strongest edge within `window` samples
  float absoluteFloor = 2.0f;  // luminance per sample
  int window = 24;
  // Two extrema of one sign at least this many samples apart are two edges
  // with a blurred element between; closer, one edge with a ripple.
  int hiddenElementSamples = 3;
};

void findEdges(const LineProfile& profile, const EdgeOptions& options, EdgeScratch& scratch, EdgeList& list);

// The same edges seen from the other end of the profile: positions mirrored,
// order reversed, falling and rising swapped.
void reverseEdges(const EdgeList& list, std::int32_t profileCount, EdgeList& reversed);

}  // namespace tarnwick::thorough
