// The areas every-symbol reads set aside: how far an accepted symbol's bars
// are followed from the line it was read on, which later spans count as
// inside it, and which samples of a later line are flattened there.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "all_symbols.h"
#include "luma_source_of.h"
#include "symbol_scene.h"

namespace tarnwick::thorough {
namespace {

namespace support = tarnwick::testing;

constexpr double kPi = 3.14159265358979323846;
constexpr float kModule = 3.0f;
constexpr double kCentreX = 300.0;
constexpr double kCentreY = 250.0;


QImage sceneTurned(double degrees) {
  return support::renderScene(600, 500, {{"5901234123457", kCentreX, kCentreY, degrees, kModule}});
}

// The span between the outer bars of a symbol turned `degrees` (counter-
// clockwise as seen) along its own axis, `across` modules off its middle.
ScanSegment axisSpan(double degrees, double across) {
  const double ux = std::cos(degrees * kPi / 180.0);
  const double uy = -std::sin(degrees * kPi / 180.0);
  const double half = 47.5 * kModule;
  const double x = kCentreX - across * kModule * uy;
  const double y = kCentreY + across * kModule * ux;
  return ScanSegment{static_cast<float>(x - half * ux), static_cast<float>(y - half * uy),
                     static_cast<float>(x + half * ux), static_cast<float>(y + half * uy)};
}

struct Turn {
  double degrees;
  double across;  // modules off the middle of the bars
};

class FollowedBars : public ::testing::TestWithParam<Turn> {};

TEST_P(FollowedBars, ReachTheirEndsOnBothSides) {
  const Turn t = GetParam();
  const QImage scene = sceneTurned(t.degrees);
  SymbolCollector scratch;
  const SymbolArea area =
      measureSymbolArea(support::lumaSourceOfImage(scene), axisSpan(t.degrees, t.across), scratch);
  // The bars are 60 modules tall; they are followed in steps of two.
  EXPECT_NEAR(area.above / kModule, 30.0 - t.across, 3.0);
  EXPECT_NEAR(area.below / kModule, -30.0 - t.across, 3.0);
  EXPECT_NEAR(area.slideAbove / kModule, 0.0, 1.0);
  EXPECT_NEAR(area.slideBelow / kModule, 0.0, 1.0);
  EXPECT_TRUE(spanInsideArea(area, axisSpan(t.degrees, t.across > 0 ? -20.0 : 20.0)));
  EXPECT_FALSE(spanInsideArea(area, axisSpan(t.degrees, 45.0)));
  EXPECT_FALSE(spanInsideArea(area, axisSpan(t.degrees, -45.0)));
}

INSTANTIATE_TEST_SUITE_P(Turns, FollowedBars,
                         ::testing::Values(Turn{0.0, 0.0}, Turn{0.0, 12.0}, Turn{30.0, -8.0}, Turn{90.0, 5.0},
                                           Turn{200.0, 0.0}));

TEST(FollowedBars, SlideAlongALineThatCrossesThemAskew) {
  // A row through the middle of a symbol turned 25 degrees meets its bars
  // askew: a row further down meets them further right.
  const double turn = 25.0;
  const double skew = std::tan(turn * kPi / 180.0);
  const float half = static_cast<float>(47.5 * kModule / std::cos(turn * kPi / 180.0));
  const auto row = [&](double down, double shift) {
    const auto x = static_cast<float>(kCentreX + shift);
    const auto y = static_cast<float>(kCentreY + down);
    return ScanSegment{x - half, y, x + half, y};
  };
  const QImage scene = sceneTurned(turn);
  SymbolCollector scratch;
  const SymbolArea area = measureSymbolArea(support::lumaSourceOfImage(scene), row(0.0, 0.0), scratch);
  ASSERT_GT(area.above, 15.0f * kModule);
  ASSERT_LT(area.below, -15.0f * kModule);
  EXPECT_NEAR(area.slideAbove / area.above, skew, 0.1);
  EXPECT_NEAR(area.slideBelow / area.below, skew, 0.1);
  const double down = 15.0 * kModule;
  EXPECT_TRUE(spanInsideArea(area, row(down, down * skew)));
  EXPECT_TRUE(spanInsideArea(area, row(-down, -down * skew)));
  // The same row without the slide ends seven modules off the bars.
  EXPECT_FALSE(spanInsideArea(area, row(down, 0.0)));
}

// An area set aside by hand: a symbol of 100 one-pixel modules between x =
// 100 and x = 200 on the row y = 100, its bars 30 pixels either way.
SymbolArea handArea(float slide) {
  SymbolArea area;
  area.span = ScanSegment{100.0f, 100.0f, 200.0f, 100.0f};
  area.above = 30.0f;
  area.below = -30.0f;
  area.slideAbove = slide;
  area.slideBelow = -slide;
  area.module = 1.0f;
  return area;
}

// Bars and spaces of three samples each.
LineProfile barsProfile(float x, float y, float stepX, float stepY, int count) {
  LineProfile profile;
  profile.count = count;
  profile.values.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) profile.values[static_cast<std::size_t>(i)] = (i / 3) % 2 == 0 ? 40.0f : 210.0f;
  profile.originX = x;
  profile.originY = y;
  profile.stepX = stepX;
  profile.stepY = stepY;
  return profile;
}

struct FlatCase {
  const char* name;
  float slide;
  float scale;  // image pixels a profile pixel
  float x, y, stepX, stepY;
  int count;
  int first, last;  // the samples flattened; first > last: none
};

void PrintTo(const FlatCase& c, std::ostream* out) { *out << c.name; }

class Flattened : public ::testing::TestWithParam<FlatCase> {};

TEST_P(Flattened, SamplesOnTheAreaAndNoOthers) {
  const FlatCase c = GetParam();
  SymbolCollector collector;
  collector.areas.push_back(handArea(c.slide));
  LineProfile profile = barsProfile(c.x, c.y, c.stepX, c.stepY, c.count);
  const std::vector<float> before = profile.values;
  flattenSetAside(collector, c.scale, profile);
  const auto& v = profile.values;
  for (int i = 0; i < c.count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (i < c.first - 1 || i > c.last + 1 || c.first > c.last) {
      EXPECT_EQ(v[k], before[k]) << "sample " << i;
    }
  }
  if (c.first > c.last) return;
  // Within one sample of the stretch expected the bars are gone: the values
  // run straight from the sample before the stretch to the one after it.
  const int from = c.first + 1;
  const int to = c.last - 1;
  const float rise = v[static_cast<std::size_t>(from + 1)] - v[static_cast<std::size_t>(from)];
  for (int i = from; i < to; ++i) {
    EXPECT_NEAR(v[static_cast<std::size_t>(i + 1)] - v[static_cast<std::size_t>(i)], rise, 1e-3f) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Flattened,
    ::testing::Values(
        // Along the row, across its bars: the symbol and a module beyond each end.
        FlatCase{"row_across_the_bars", 0.0f, 1.0f, 0.0f, 110.0f, 1.0f, 0.0f, 300, 99, 201},
        FlatCase{"row_below_its_bars", 0.0f, 1.0f, 0.0f, 140.0f, 1.0f, 0.0f, 300, 1, 0},
        // Along the bars: their height and a step across beyond each end.
        FlatCase{"column_along_the_bars", 0.0f, 1.0f, 150.0f, 0.0f, 0.0f, 1.0f, 300, 68, 132},
        FlatCase{"column_beside_the_symbol", 0.0f, 1.0f, 210.0f, 0.0f, 0.0f, 1.0f, 300, 1, 0},
        // Bars slanting 45 degrees: 20 pixels down they lie 20 pixels right.
        FlatCase{"row_across_slanted_bars", 30.0f, 1.0f, 0.0f, 120.0f, 1.0f, 0.0f, 300, 119, 221},
        // A row of a half-size plane: its samples two image pixels apart.
        FlatCase{"row_of_a_coarser_plane", 0.0f, 2.0f, 0.0f, 55.0f, 1.0f, 0.0f, 150, 50, 100},
        // A line that ends inside the area holds the value it had before.
        FlatCase{"row_ending_on_the_bars", 0.0f, 1.0f, 0.0f, 110.0f, 1.0f, 0.0f, 150, 99, 149}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::thorough
