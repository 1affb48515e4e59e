// thorough_context.h - the state of one thorough decode, kept between decodes
// so that its buffers grow once to the largest image seen.
#pragma once

#include <vector>

#include "thorough_engine.h"

namespace tarnwick::thorough {

struct ThoroughContext {
  std::vector<float> profile;
};

}  // namespace tarnwick::thorough
