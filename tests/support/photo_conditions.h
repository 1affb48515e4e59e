// photo_conditions.h - test support: a symbol as a phone or webcam photographs
// it, rendered from a seed under one named condition (rotation, perspective,
// a curved label, blur, JPEG, noise, uneven light and glare, low resolution,
// a covering band, clutter, or all of them mixed).
//
//   using namespace tarnwick::testing;
//   PhotoScene scene = photoScene(PhotoCondition::Perspective, 17);
//   QImage photo = renderPhoto(scene);           // 640x480, Format_RGB888
//   std::string expected = sceneAnswerDigits(scene);  // 13 digits
//
// The scene is physical: the label is a printed sheet (or a label wrapped
// round a can) in front of a pinhole camera; every pixel integrates the light
// over its area (4x4 samples); the optics blur it with a gaussian whose width
// in pixels is the width in modules times the pixels per module; light and
// glare act in linear light, before the camera's tone curve, noise and JPEG.
// The same seed gives the same scene and the same pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

enum class PhotoCondition {
  Clean,          // upright, sharp, 2 to 4 pixels per module
  Rotation,       // any angle in the image plane
  Perspective,    // the label tilted 10 to 30 degrees about any axis in its plane
  Curvature,      // wrapped round a can or bottle (radius 60 to 150 modules), the bars along its axis
  Blur1,          // gaussian blur 1 module wide (sigma 0.5 module)
  Blur1_5,        // 1.5 modules (sigma 0.75 module)
  Blur2,          // 2 modules (sigma 1 module)
  Jpeg20,         // JPEG at quality 20
  Noise,          // sensor noise, sigma 10 to 25 grey levels
  UnevenLight,    // light falling off across the symbol, and a glare spot on it
  LowResolution,  // 1.2 to 1.5 pixels per module
  PartlyCovered,  // a band of tape, a finger or a marker stroke across the bars
  Clutter,        // text-like marks and lines on the background and the label
  AllMixed,       // each of the above (one blur, one resolution) at random
};

inline constexpr PhotoCondition kAllPhotoConditions[] = {
    PhotoCondition::Clean,       PhotoCondition::Rotation,      PhotoCondition::Perspective,
    PhotoCondition::Curvature,   PhotoCondition::Blur1,         PhotoCondition::Blur1_5,
    PhotoCondition::Blur2,       PhotoCondition::Jpeg20,        PhotoCondition::Noise,
    PhotoCondition::UnevenLight, PhotoCondition::LowResolution, PhotoCondition::PartlyCovered,
    PhotoCondition::Clutter,     PhotoCondition::AllMixed,
};

// "clean", "rotation", "perspective", "curvature", "blur-1", "blur-1.5",
// "blur-2", "jpeg-20", "noise", "uneven-light", "low-resolution",
// "partly-covered", "clutter", "all-mixed".
const char* photoConditionName(PhotoCondition condition);
// The condition of that name; false for any other text.
bool photoConditionFromName(const std::string& name, PhotoCondition& condition);

// Everything a photo is rendered from. Label coordinates are in modules: u
// along the symbol from the left edge of its first bar, v along the bars from
// their top. Colours are the printed or scene colours under full light.
struct PhotoScene {
  std::string digits;  // 13 digits: EAN-13; 12: UPC-A (its own human-readable layout)
  int imageWidth = 640;
  int imageHeight = 480;

  // Geometry
  double pixelsPerModule = 3.0;  // at the symbol's centre, for a label facing the camera
  double focalPixels = 500.0;    // pinhole focal length: about 65 degrees across 640 pixels
  double rotationDegrees = 0.0;  // about the line of sight, counter-clockwise in the image
  double tiltDegrees = 0.0;      // the label turned away from facing the camera...
  double tiltAxisDegrees = 0.0;  // ...about this direction in its plane (0: along u)
  // 0: a flat label. Otherwise the label is wrapped round a cylinder of this
  // radius whose axis runs along the bars, the symbol's centre turned
  // `cylinderTurnDegrees` round it from the line nearest the camera.
  double cylinderRadiusModules = 0.0;
  double cylinderTurnDegrees = 0.0;
  double centreX = 320.0;  // where the symbol's centre appears, in image pixels
  double centreY = 240.0;

  // Print
  double barHeightModules = 60.0;
  double inkSpreadModules = 0.0;    // every bar this much wider (negative: narrower)
  double labelMarginModules = 6.0;  // paper beyond the quiet zones and digits
  QColor paperColour = QColor(240, 240, 236);
  QColor inkColour = QColor(20, 20, 24);
  QColor backgroundColour = QColor(120, 110, 100);  // the scene behind the label
  QColor bodyColour = QColor(180, 40, 40);          // a can's surface beyond its label

  // A band across the bars, printed over the label
  bool covered = false;
  QColor coverColour = QColor(225, 175, 145);
  double coverAngleDegrees = 0.0;    // against the u axis
  double coverCentreModules = 30.0;  // v of its centre line at the symbol's middle
  double coverWidthModules = 15.0;

  bool clutter = false;  // text-like marks and lines on the background and the label margin

  // Light, in linear light; 1 is the full light on the paper
  double exposure = 0.9;
  double shadeDepth = 0.0;         // 0..1: the light falls off by this share across the symbol...
  double shadeAngleDegrees = 0.0;  // ...in this direction of the image
  double glarePeak = 0.0;          // light added at the glare spot's centre
  double glareX = 320.0;
  double glareY = 240.0;
  double glareSigmaPixels = 20.0;

  // Camera
  double blurSigmaPixels = 0.4;  // optics and sensor together
  double noiseSigma = 1.0;       // grey levels, after the tone curve
  int jpegQuality = 0;           // 0: not compressed

  std::uint32_t seed = 1;  // the noise and the clutter
};

// A random number with its check digit, from `seed`: a third UPC-A (12
// digits), the rest EAN-13 with a leading digit of 1 to 9.
std::string randomSymbolDigits(std::uint32_t seed);

// A scene of `condition` drawn from `seed`: the symbol, with its quiet zones
// and human-readable digits, lies wholly inside the image, at least 4 pixels
// from its border.
PhotoScene photoScene(PhotoCondition condition, std::uint32_t seed);

// The photo of `scene`, Format_RGB888. A null image for digits that
// eanModules rejects or an image size below 1.
QImage renderPhoto(const PhotoScene& scene);

// The scene's main parameters in one line, for listings: pixels per module,
// rotation, tilt, can radius (modules), blur sigma (pixels), JPEG quality,
// noise, shade, glare, cover, clutter.
std::string describeScene(const PhotoScene& scene);

// The 13 digits a reader answers for the scene (a UPC-A number with a
// leading 0).
std::string sceneAnswerDigits(const PhotoScene& scene);

// Where label point (u, v) appears in the image, in pixels; for a point on
// the far side of a can, where it would appear if the can were glass.
QPointF projectLabelPoint(const PhotoScene& scene, double u, double v);

// The outline of the symbol with its quiet zones and human-readable digits,
// in image pixels, going round it (a curved label has curved sides).
std::vector<QPointF> symbolOutline(const PhotoScene& scene);

}  // namespace tarnwick::testing
