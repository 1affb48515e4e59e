// symbol_scene.h - test support: several symbols drawn into one image.
//
//   QImage scene = tarnwick::testing::renderScene(900, 300,
//       {{"5901234123457", 220, 150}, {"4006381333931", 680, 150, 30.0}});
#pragma once

#include <QImage>

#include <string>
#include <vector>

namespace tarnwick::testing {

struct ScenePlacement {
  std::string digits;  // as renderSymbol takes them
  double centreX = 0.0;
  double centreY = 0.0;
  double rotationDegrees = 0.0;
  double moduleSize = 3.0;  // the bars 60 modules tall
};

// The symbols on white, each drawn by renderSymbol on a canvas of the
// scene's size, laid over each other with the darker pixel winning;
// Format_RGB32.
QImage renderScene(int width, int height, const std::vector<ScenePlacement>& placements);

}  // namespace tarnwick::testing
