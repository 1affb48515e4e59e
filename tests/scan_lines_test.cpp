// Scan-line generator: the four sweeps, where each ends, and the random lines
// that follow (fresh and refined), checked against a random source written
// here independently of the engine's.
#include "decoder.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace tarnwick {
namespace {

using testing::attachSize;

// The linear congruential recurrence the random lines are drawn from.
constexpr std::uint32_t kMultiplier = 214013u;
constexpr std::uint32_t kIncrement = 2531011u;

struct ReferenceRandom {
  std::uint32_t state;
  int draw() {
    state = state * kMultiplier + kIncrement;
    return static_cast<int>((state >> 16) & 0x7fffu);
  }
};

std::uint32_t multiplierInverse() {
  std::uint32_t inverse = kMultiplier;  // Newton's iteration doubles the valid bits each time
  for (int i = 0; i < 5; ++i) inverse *= 2u - kMultiplier * inverse;
  return inverse;
}

// A seed whose next five draws satisfy `wanted`, with the first draw fixed to
// `firstDraw`: the state after that draw has bits 16..30 equal to it, so only
// 2^17 states need trying.
std::uint32_t seedWithFirstDraw(int firstDraw, const std::function<bool(const std::array<int, 5>&)>& wanted) {
  const std::uint32_t inverse = multiplierInverse();
  for (std::uint32_t free = 0; free < (1u << 17); ++free) {
    const std::uint32_t after = ((free >> 16) << 31) | (static_cast<std::uint32_t>(firstDraw) << 16) |
                                (free & 0xffffu);
    ReferenceRandom random{after};
    std::array<int, 5> draws{firstDraw, random.draw(), random.draw(), random.draw(), random.draw()};
    if (wanted(draws)) return (after - kIncrement) * inverse;
  }
  ADD_FAILURE() << "no seed found";
  return 0;
}

// A seed, searched from 0 upwards, whose next five draws satisfy `wanted`.
std::uint32_t seedWhere(const std::function<bool(const std::array<int, 5>&)>& wanted) {
  for (std::uint32_t seed = 0; seed < (1u << 24); ++seed) {
    ReferenceRandom random{seed};
    std::array<int, 5> draws{random.draw(), random.draw(), random.draw(), random.draw(), random.draw()};
    if (wanted(draws)) return seed;
  }
  ADD_FAILURE() << "no seed found";
  return 0;
}

// The fresh random line that five draws give, as the generator must form it.
ScanLine expectedFreshLine(const std::array<int, 5>& r, bool preferSlopeOverX, std::int32_t height) {
  ScanLine line;
  line.family = preferSlopeOverX ? ScanFamily::SlopeOverX : ScanFamily::SlopeOverY;
  const float quotient = static_cast<float>(static_cast<double>(r[1]) / static_cast<double>(r[0]));
  line.slope = (r[2] % 2 == 1) ? quotient : -quotient;
  const int v = (r[3] % 2 == 1) ? r[4] : -r[4];
  line.offset = static_cast<float>(v % height);
  return line;
}

// Floats compared bit for bit: signs of zero and NaN count.
std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void expectSameLine(const ScanLine& actual, const ScanLine& expected) {
  EXPECT_EQ(actual.family, expected.family);
  EXPECT_EQ(bitsOf(actual.slope), bitsOf(expected.slope)) << actual.slope << " vs " << expected.slope;
  EXPECT_EQ(bitsOf(actual.offset), bitsOf(expected.offset)) << actual.offset << " vs " << expected.offset;
}

// Calls the generator until it opens the random phase; returns the sweep lines
// (the call that opened the random phase is not among them).
std::vector<ScanLine> sweepLines(DecodeContext& context) {
  std::vector<ScanLine> lines;
  for (;;) {
    const ScanLine line = nextScanLine(context);
    if (context.randomPhase) return lines;
    lines.push_back(line);
    if (lines.size() > 2000000) {
      ADD_FAILURE() << "the sweeps do not end";
      return lines;
    }
  }
}

struct FamilySweep {
  ScanFamily family;
  float slope;
  float firstOffset;
  float lastOffset;
  std::size_t count;
};

std::vector<FamilySweep> summarise(const std::vector<ScanLine>& lines) {
  std::vector<FamilySweep> sweeps;
  for (const ScanLine& line : lines) {
    if (sweeps.empty() || sweeps.back().family != line.family) {
      sweeps.push_back({line.family, line.slope, line.offset, line.offset, 0});
    }
    FamilySweep& current = sweeps.back();
    EXPECT_EQ(line.slope, current.slope);
    current.lastOffset = line.offset;
    ++current.count;
  }
  return sweeps;
}

TEST(ScanLineSweep, FirstCallIsTheRowOneStepIn) {
  struct Case {
    std::int32_t width, height;
    float step;
  };
  const Case cases[] = {{200, 100, 1.0f}, {640, 480, 3.1999998f}, {1, 300, 1.5f}, {1, 1, 0.005f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    DecodeContext context;
    attachSize(context, c.width, c.height);
    EXPECT_EQ(context.step, c.step);
    expectSameLine(nextScanLine(context), {ScanFamily::Horizontal, 0.0f, c.step});
    EXPECT_FALSE(context.randomPhase);
  }
}

// 200 x 100 with step 1.0: every bound is reached exactly, and a line at its
// bound is still returned before the family changes.
TEST(ScanLineSweep, TwoHundredByHundredSweepsNineHundredThreeLines) {
  DecodeContext context;
  attachSize(context, 200, 100);
  seedRandom(context.random, 1);
  const std::vector<ScanLine> lines = sweepLines(context);
  ASSERT_EQ(lines.size(), 903u);
  const std::vector<FamilySweep> sweeps = summarise(lines);
  const FamilySweep expected[] = {
      {ScanFamily::Horizontal, 0.0f, 1.0f, 100.0f, 100},
      {ScanFamily::Vertical, 0.0f, 0.0f, 200.0f, 201},
      {ScanFamily::SlopeOverX, 1.0f, -200.0f, 100.0f, 301},
      {ScanFamily::SlopeOverY, -1.0f, 0.0f, 300.0f, 301},
  };
  ASSERT_EQ(sweeps.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(sweeps[k].family, expected[k].family);
    EXPECT_EQ(sweeps[k].slope, expected[k].slope);
    EXPECT_EQ(sweeps[k].firstOffset, expected[k].firstOffset);
    EXPECT_EQ(sweeps[k].lastOffset, expected[k].lastOffset);
    EXPECT_EQ(sweeps[k].count, expected[k].count);
  }
  // The 904th call is the first random line, drawn from the untouched seed.
  ReferenceRandom reference{1};
  const std::array<int, 5> draws{reference.draw(), reference.draw(), reference.draw(), reference.draw(),
                                 reference.draw()};
  expectSameLine(context.currentLine, expectedFreshLine(draws, context.preferSlopeOverX, 100));
  EXPECT_EQ(context.random.state, reference.state);
}

TEST(ScanLineSweep, FamilyChangesAtEachBoundInTheSameCall) {
  // Each row: the line before the change and the line the changing call returns.
  struct Case {
    ScanLine before;
    ScanLine after;
  };
  const Case cases[] = {
      {{ScanFamily::Horizontal, 0.0f, 100.0f}, {ScanFamily::Vertical, 0.0f, 0.0f}},
      {{ScanFamily::Horizontal, 0.0f, 99.5f}, {ScanFamily::Vertical, 0.0f, 0.0f}},
      {{ScanFamily::Horizontal, 0.0f, 99.0f}, {ScanFamily::Horizontal, 0.0f, 100.0f}},
      {{ScanFamily::Vertical, 0.0f, 200.0f}, {ScanFamily::SlopeOverX, 1.0f, -200.0f}},
      {{ScanFamily::Vertical, 0.0f, 199.0f}, {ScanFamily::Vertical, 0.0f, 200.0f}},
      {{ScanFamily::SlopeOverX, 1.0f, 100.0f}, {ScanFamily::SlopeOverY, -1.0f, 0.0f}},
      {{ScanFamily::SlopeOverX, 1.0f, 99.0f}, {ScanFamily::SlopeOverX, 1.0f, 100.0f}},
      {{ScanFamily::SlopeOverY, -1.0f, 299.0f}, {ScanFamily::SlopeOverY, -1.0f, 300.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.before.family) << " at " << c.before.offset);
    DecodeContext context;
    attachSize(context, 200, 100);
    context.currentLine = c.before;
    expectSameLine(nextScanLine(context), c.after);
    EXPECT_FALSE(context.randomPhase);
  }
  // Past width + height the sweeps end and the same call is a random line.
  DecodeContext context;
  attachSize(context, 200, 100);
  context.currentLine = {ScanFamily::SlopeOverY, -1.0f, 300.0f};
  const std::uint32_t seed = context.random.state;
  nextScanLine(context);
  EXPECT_TRUE(context.randomPhase);
  EXPECT_NE(context.random.state, seed);
}

TEST(ScanLineSweep, SixFortyByFourEightyRowsDriftInSinglePrecision) {
  DecodeContext context;
  attachSize(context, 640, 480);
  std::vector<float> rows;
  for (;;) {
    const ScanLine line = nextScanLine(context);
    if (line.family != ScanFamily::Horizontal) break;
    rows.push_back(line.offset);
  }
  ASSERT_EQ(rows.size(), 149u);
  // 149 * step would be 476.79997; the accumulated sum has drifted above it.
  EXPECT_NEAR(rows.back(), 476.80066, 5e-5);
  EXPECT_EQ(context.currentLine.family, ScanFamily::Vertical);
  EXPECT_EQ(context.currentLine.offset, 0.0f);
}

TEST(ScanLineSweep, ImagesSmallerThanOneStep) {
  {
    SCOPED_TRACE("300 x 1: lower than the step, no row at all");
    DecodeContext context;
    attachSize(context, 300, 1);
    expectSameLine(nextScanLine(context), {ScanFamily::Vertical, 0.0f, 0.0f});
  }
  {
    SCOPED_TRACE("1 x 300: narrower than the step, one column at 0");
    DecodeContext context;
    attachSize(context, 1, 300);
    const std::vector<FamilySweep> sweeps = summarise(sweepLines(context));
    ASSERT_EQ(sweeps.size(), 4u);
    EXPECT_EQ(sweeps[0].count, 200u);  // rows 1.5 ... 300
    EXPECT_EQ(sweeps[1].family, ScanFamily::Vertical);
    EXPECT_EQ(sweeps[1].count, 1u);
    EXPECT_EQ(sweeps[1].firstOffset, 0.0f);
    EXPECT_EQ(sweeps[2].firstOffset, -1.0f);
  }
}

// Fresh random lines from a fixed seed, both families: five draws each, in
// the order divisor, dividend, slope sign, offset sign, offset magnitude.
TEST(ScanLineRandom, KnownSeedGivesKnownLines) {
  for (const bool preferSlopeOverX : {false, true}) {
    SCOPED_TRACE(preferSlopeOverX ? "SlopeOverX" : "SlopeOverY");
    DecodeContext context;
    attachSize(context, 200, 100);
    context.preferSlopeOverX = preferSlopeOverX;
    context.randomPhase = true;
    seedRandom(context.random, 20240607u);
    ReferenceRandom reference{20240607u};
    for (int k = 0; k < 50; ++k) {
      const std::array<int, 5> draws{reference.draw(), reference.draw(), reference.draw(), reference.draw(),
                                     reference.draw()};
      const ScanLine line = nextScanLine(context);
      expectSameLine(line, expectedFreshLine(draws, preferSlopeOverX, 100));
      expectSameLine(context.currentLine, line);
      ASSERT_EQ(context.random.state, reference.state) << "line " << k;
      EXPECT_LT(std::fabs(line.offset), 100.0f);
    }
  }
}

TEST(ScanLineRandom, RefiningNudgesTheLineWithOneDraw) {
  DecodeContext context;
  attachSize(context, 200, 100);
  context.randomPhase = true;
  context.refining = true;
  context.currentLine = {ScanFamily::SlopeOverY, 0.0f, 3.0f};
  seedRandom(context.random, 77u);
  ReferenceRandom reference{77u};
  // The family follows preferSlopeOverX as it stands at each call. From slope
  // 0 the fifth step tells a double 0.01 (-0.0500000007) from a float one.
  const bool preferences[] = {true, true, false, true, false, false, true};
  float slope = 0.0f;
  float offset = 3.0f;
  for (const bool prefer : preferences) {
    context.preferSlopeOverX = prefer;
    reference.draw();
    slope = static_cast<float>(static_cast<double>(slope) - 0.01);
    offset += 2.0f;
    expectSameLine(nextScanLine(context),
                   {prefer ? ScanFamily::SlopeOverX : ScanFamily::SlopeOverY, slope, offset});
    EXPECT_EQ(context.random.state, reference.state);
  }
}

TEST(ScanLineRandom, FinalNarrowedEndsTheSweepAtThatCall) {
  struct Case {
    const char* name;
    ScanLine before;
    bool refining;
  };
  const Case cases[] = {
      {"row sweep, fresh line", {ScanFamily::Horizontal, 0.0f, 10.0f}, false},
      {"row sweep, refined", {ScanFamily::Horizontal, 0.0f, 10.0f}, true},
      {"column sweep, refined", {ScanFamily::Vertical, 0.0f, 40.0f}, true},
      {"slope +1 sweep, refined", {ScanFamily::SlopeOverX, 1.0f, -20.0f}, true},
      {"row sweep at its bound, refined", {ScanFamily::Horizontal, 0.0f, 100.0f}, true},
  };
  for (const Case& c : cases) {
    for (const bool prefer : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (prefer ? ", SlopeOverX" : ", SlopeOverY"));
      DecodeContext context;
      attachSize(context, 200, 100);
      context.currentLine = c.before;
      context.preferSlopeOverX = prefer;
      context.refining = c.refining;
      context.finalNarrowed = true;
      seedRandom(context.random, 5u);
      ReferenceRandom reference{5u};

      // What the sweep would have returned on this call.
      DecodeContext sweepOnly;
      attachSize(sweepOnly, 200, 100);
      sweepOnly.currentLine = c.before;
      const ScanLine swept = nextScanLine(sweepOnly);

      const ScanLine line = nextScanLine(context);
      EXPECT_TRUE(context.randomPhase);
      const ScanFamily family = prefer ? ScanFamily::SlopeOverX : ScanFamily::SlopeOverY;
      if (c.refining) {
        reference.draw();
        expectSameLine(line, {family, static_cast<float>(static_cast<double>(swept.slope) - 0.01),
                              swept.offset + 2.0f});
      } else {
        const std::array<int, 5> draws{reference.draw(), reference.draw(), reference.draw(),
                                       reference.draw(), reference.draw()};
        expectSameLine(line, expectedFreshLine(draws, prefer, 100));
      }
      EXPECT_EQ(context.random.state, reference.state);
    }
  }
}

TEST(ScanLineRandom, ZeroDivisorGivesNonFiniteSlopeSampledOnTheFirstRowOrColumn) {
  struct Case {
    const char* name;
    std::function<bool(const std::array<int, 5>&)> draws;
    float slope;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"+infinity", [](const std::array<int, 5>& r) { return r[1] != 0 && r[2] % 2 == 1; }, inf},
      {"-infinity", [](const std::array<int, 5>& r) { return r[1] != 0 && r[2] % 2 == 0; }, -inf},
      {"NaN", [](const std::array<int, 5>& r) { return r[1] == 0; }, std::nanf("")},
  };
  for (const Case& c : cases) {
    for (const bool prefer : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (prefer ? ", SlopeOverX" : ", SlopeOverY"));
      DecodeContext context;
      attachSize(context, 40, 30);
      context.randomPhase = true;
      context.preferSlopeOverX = prefer;
      seedRandom(context.random, seedWithFirstDraw(0, c.draws));
      const ScanLine line = nextScanLine(context);
      if (std::isnan(c.slope)) {
        EXPECT_TRUE(std::isnan(line.slope)) << line.slope;
      } else {
        EXPECT_EQ(line.slope, c.slope);
      }
      EXPECT_TRUE(std::isfinite(line.offset));

      const int inRegion = sampleLine(context);
      const std::int32_t n = prefer ? 40 : 30;
      EXPECT_EQ(inRegion, n);
      ASSERT_EQ(context.samples.count, n);
      for (std::int32_t i = 0; i < n; ++i) {
        const SamplePoint p = context.samples.points[i];
        EXPECT_EQ(p.x, prefer ? i : 0) << i;
        EXPECT_EQ(p.y, prefer ? 0 : i) << i;
      }

      // A refinement keeps it non-finite.
      context.refining = true;
      const ScanLine refined = nextScanLine(context);
      EXPECT_FALSE(std::isfinite(refined.slope));
    }
  }
}

TEST(ScanLineRandom, OffsetIsReducedModuloTheHeightForBothFamilies) {
  struct Case {
    bool offsetOdd;  // r4: odd keeps the magnitude positive
    int magnitude;   // r5
    std::int32_t width, height;
    bool preferSlopeOverX;
    float offset;
  };
  const Case cases[] = {
      {false, 7, 50, 5, false, -2.0f},  // v = -7: SlopeOverY offsets are columns, still modulo height
      {true, 7, 50, 5, false, 2.0f},
      {false, 7, 50, 5, true, -2.0f},
      {true, 12, 3, 100, false, 12.0f},  // modulo the width would give 0
      {false, 10, 50, 5, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.offsetOdd ? "+" : "-") << c.magnitude << " rem " << c.height);
    DecodeContext context;
    attachSize(context, c.width, c.height);
    context.randomPhase = true;
    context.preferSlopeOverX = c.preferSlopeOverX;
    seedRandom(context.random, seedWhere([&](const std::array<int, 5>& r) {
                 return r[0] != 0 && (r[3] % 2 == 1) == c.offsetOdd && r[4] == c.magnitude;
               }));
    EXPECT_EQ(nextScanLine(context).offset, c.offset);
  }
}

}  // namespace
}  // namespace tarnwick
