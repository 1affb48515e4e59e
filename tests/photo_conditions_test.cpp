// Tests of the photo-condition renderer of the test support: its photos are
// the same for a seed, keep the symbol inside the image where its outline
// says, have the scale and blur their scene states, and the clean ones read.
#include "decoder.h"
#include "photo_conditions.h"
#include "symbol_renderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineF>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tarnwick::testing {
namespace {

double luma(const QImage& image, int x, int y) {
  const std::uint8_t* p = image.constScanLine(y) + 3 * x;
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Distance from `point` to the polygon `outline`: 0 inside it.
double distanceOutside(const QPolygonF& outline, const QPointF& point) {
  if (outline.containsPoint(point, Qt::OddEvenFill)) return 0.0;
  double nearest = 1e300;
  for (int i = 0; i < outline.size(); ++i) {
    const QPointF a = outline[i], b = outline[(i + 1) % outline.size()];
    const QPointF ab = b - a;
    const double length = QPointF::dotProduct(ab, ab);
    const double t = length > 0 ? std::clamp(QPointF::dotProduct(point - a, ab) / length, 0.0, 1.0) : 0.0;
    nearest = std::min(nearest, QLineF(point, a + t * ab).length());
  }
  return nearest;
}

double polygonArea(const QPolygonF& polygon) {
  double twice = 0.0;
  for (int i = 0; i < polygon.size(); ++i) {
    const QPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    twice += a.x() * b.y() - b.x() * a.y();
  }
  return std::abs(twice) / 2.0;
}

TEST(PhotoConditions, SameSeedGivesTheSamePhotoAndAnotherSeedAnother) {
  for (PhotoCondition condition : kAllPhotoConditions) {
    SCOPED_TRACE(photoConditionName(condition));
    const QImage first = renderPhoto(photoScene(condition, 11));
    const QImage again = renderPhoto(photoScene(condition, 11));
    const QImage other = renderPhoto(photoScene(condition, 12));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.format(), QImage::Format_RGB888);
    EXPECT_TRUE(first == again);
    EXPECT_FALSE(first == other);
  }
}

TEST(PhotoConditions, ConditionNamesGoBothWays) {
  for (PhotoCondition condition : kAllPhotoConditions) {
    PhotoCondition parsed = PhotoCondition::Clean;
    ASSERT_TRUE(photoConditionFromName(photoConditionName(condition), parsed));
    EXPECT_EQ(parsed, condition);
  }
  PhotoCondition unchanged = PhotoCondition::Noise;
  EXPECT_FALSE(photoConditionFromName("blur", unchanged));
  EXPECT_EQ(unchanged, PhotoCondition::Noise);
}

TEST(PhotoConditions, RandomDigitsCarryTheirCheckDigit) {
  int upcA = 0;
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    const std::string digits = randomSymbolDigits(seed);
    ASSERT_TRUE(digits.size() == 12 || digits.size() == 13) << digits;
    const std::string number = digits.size() == 12 ? "0" + digits : digits;
    EXPECT_EQ(eanWithCheckDigit(number.substr(0, 12)), number);
    // A 13-digit number with a leading 0 would be a UPC-A symbol drawn as EAN-13.
    if (digits.size() == 13) EXPECT_NE(digits[0], '0') << digits;
    upcA += digits.size() == 12;
  }
  EXPECT_GT(upcA, 50);
  EXPECT_LT(upcA, 150);
}

// The symbol, its quiet zones and digits lie inside the image where
// symbolOutline says: every dark pixel of the photo (with nothing else dark in
// the scene) is within the outline, up to the blur, and the outline is filled
// with bars.
TEST(PhotoConditions, SymbolStaysInsideTheImageWhereItsOutlineIs) {
  for (PhotoCondition condition : kAllPhotoConditions) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(photoConditionName(condition)) + " seed " + std::to_string(seed));
      PhotoScene scene = photoScene(condition, seed);
      const std::vector<QPointF> points = symbolOutline(scene);
      QPolygonF outline;
      for (const QPointF& point : points) {
        outline << point;
        EXPECT_GE(point.x(), 4.0 - 1e-9);
        EXPECT_GE(point.y(), 4.0 - 1e-9);
        EXPECT_LE(point.x(), scene.imageWidth - 4.0 + 1e-9);
        EXPECT_LE(point.y(), scene.imageHeight - 4.0 + 1e-9);
      }
      // Only the symbol's ink is dark.
      scene.clutter = false;
      scene.covered = false;
      scene.glarePeak = 0.0;
      scene.shadeDepth = 0.0;
      scene.noiseSigma = 0.0;
      scene.backgroundColour = scene.paperColour;
      scene.bodyColour = scene.paperColour;
      const QImage photo = renderPhoto(scene);
      double darkest = 255.0, brightest = 0.0;
      for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
          darkest = std::min(darkest, luma(photo, x, y));
          brightest = std::max(brightest, luma(photo, x, y));
        }
      }
      // Ink is below a third of the paper's level; the edges of a can,
      // turned away from the light, stay above it.
      const double reach = 3.0 * scene.blurSigmaPixels + 2.0;
      int dark = 0, strays = 0;
      for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
          const double level = luma(photo, x, y);
          if (level < (darkest + brightest) / 2.0) ++dark;
          if (level < brightest / 3.0 && distanceOutside(outline, QPointF(x + 0.5, y + 0.5)) > reach)
            ++strays;
        }
      }
      EXPECT_EQ(strays, 0);
      EXPECT_GT(dark, 0.03 * polygonArea(outline));
    }
  }
}

// An upright flat clean scene, for measuring.
PhotoScene uprightScene(std::uint32_t seed) {
  PhotoScene scene = photoScene(PhotoCondition::Clean, seed);
  scene.noiseSigma = 0.0;
  scene.labelMarginModules = 12.0;
  scene.pixelsPerModule = 3.0;
  scene.centreX = 320.0;
  scene.centreY = 240.0;
  return scene;
}

TEST(PhotoConditions, SymbolIsNinetyFiveModulesWideAtItsScale) {
  for (double ppm : {1.3, 2.0, 3.7}) {
    SCOPED_TRACE(ppm);
    PhotoScene scene = uprightScene(3);
    scene.pixelsPerModule = ppm;
    scene.blurSigmaPixels = 0.3;
    scene.backgroundColour = scene.paperColour;
    const QImage photo = renderPhoto(scene);
    const int y = static_cast<int>(scene.centreY);
    // The first and last dark pixel on the row through the symbol's middle.
    double darkest = 255.0, brightest = 0.0;
    for (int x = 0; x < photo.width(); ++x) {
      darkest = std::min(darkest, luma(photo, x, y));
      brightest = std::max(brightest, luma(photo, x, y));
    }
    const double threshold = (darkest + brightest) / 2.0;
    auto crossing = [&](int x) {  // where the level crosses between x and x + 1
      const double a = luma(photo, x, y), b = luma(photo, x + 1, y);
      return x + 0.5 + (a - threshold) / (a - b);
    };
    int first = 0, last = photo.width() - 1;
    while (luma(photo, first + 1, y) >= threshold) ++first;
    while (luma(photo, last - 1, y) >= threshold) --last;
    const double width = crossing(last - 1) - crossing(first);
    EXPECT_NEAR(width, 95.0 * ppm, 1.0);
  }
}

// The blur acts in linear light, with the stated sigma, across and along the
// bars alike. At a step from a black background to the paper the light's
// differences between neighbouring pixels are the blur's gaussian convolved
// with the sharp photo's differences, so their variances add up.
TEST(PhotoConditions, BlurIsAGaussianOfTheStatedWidthInLinearLight) {
  PhotoScene scene = uprightScene(5);
  scene.backgroundColour = Qt::black;
  const int cx = static_cast<int>(scene.centreX), cy = static_cast<int>(scene.centreY);
  // Round the label's edge, between the image border and paper well clear of
  // the bars: the variance of the differences in light, in pixels squared.
  auto edgeVariance = [&](const QImage& photo, bool across) {
    auto at = [&](int i) { return std::pow(luma(photo, across ? i : cx, across ? cy : i) / 255.0, 2.2); };
    const int end = across ? static_cast<int>(projectLabelPoint(scene, -15.0, 0.0).x())
                           : static_cast<int>(projectLabelPoint(scene, 47.5, -4.0).y());
    int edge = 0;
    while (at(edge + 1) < at(end) / 2.0) ++edge;
    const int reach = std::min(edge, end - edge - 1);
    double weight = 0.0, first = 0.0, second = 0.0;
    for (int i = edge - reach; i < edge + reach; ++i) {
      const double step = at(i + 1) - at(i);
      weight += step;
      first += step * i;
      second += step * i * i;
    }
    const double mean = first / weight;
    return second / weight - mean * mean;
  };
  scene.blurSigmaPixels = 0.0;
  const QImage sharp = renderPhoto(scene);
  for (double sigma : {1.0, 2.5}) {
    SCOPED_TRACE(sigma);
    scene.blurSigmaPixels = sigma;
    const QImage blurred = renderPhoto(scene);
    for (bool across : {true, false}) {
      SCOPED_TRACE(across ? "across the bars" : "along the bars");
      const double measured = std::sqrt(edgeVariance(blurred, across) - edgeVariance(sharp, across));
      EXPECT_NEAR(measured, sigma, 0.05 * sigma);
    }
  }
}

std::uint32_t gTicks = 0;
std::uint32_t countingClock() { return gTicks++; }

TEST(PhotoConditions, CleanPhotosReadWithTheSpecifiedEngine) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const PhotoScene scene = photoScene(PhotoCondition::Clean, seed);
    const BgrRows rows = toBgrRows(renderPhoto(scene));
    DecodeContext context;
    DecodeOptions options;
    options.useSeed = true;
    options.seed = 20240601;
    // The budget counts clock readings, about one a line: a symbol away from
    // the engine's sweeps takes up to about 100 000 random lines.
    options.tickCount = countingClock;
    gTicks = 0;
    const std::string answer =
        decodeBgrRows(context, rows.bytes.data(), rows.width, rows.height, rows.stride, 1000000, options);
    EXPECT_EQ(answer.substr(0, 13), sceneAnswerDigits(scene));
  }
}

}  // namespace
}  // namespace tarnwick::testing
