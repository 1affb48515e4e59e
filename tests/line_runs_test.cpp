// Line sampling and run extraction: where the sample points fall, which of
// them count as in the search region, and the bar and space runs cut from the
// in-image samples against the line's own threshold.
#include "decoder.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using testing::attachImage;
using testing::imageFromClasses;
using testing::PixelImage;

struct RunShape {
  bool isBar;
  std::int32_t length;
  bool operator==(const RunShape& other) const { return isBar == other.isBar && length == other.length; }
};

std::ostream& operator<<(std::ostream& out, const RunShape& run) {
  return out << (run.isBar ? "bar" : "space") << "x" << run.length;
}

std::vector<RunShape> recordedRuns(const DecodeContext& context) {
  std::vector<RunShape> runs;
  for (std::int32_t k = 0; k < context.runs.count; ++k) {
    runs.push_back({context.runs.records[k].isBar != 0, context.runs.records[k].length});
  }
  return runs;
}

// Samples `line` on the context's image and extracts its runs.
int readLine(DecodeContext& context, ScanLine line) {
  context.currentLine = line;
  const int inRegion = sampleLine(context);
  extractRuns(context);
  return inRegion;
}

constexpr ScanLine kRow0{ScanFamily::Horizontal, 0.0f, 0.0f};

TEST(LineRuns, FinalRunIsNotRecordedButItsStartIs) {
  const PixelImage image = imageFromClasses({"WWWWWKKKWWWW"});
  DecodeContext context;
  attachImage(context, image);
  // Left over from an earlier line: only record 2's start may change.
  const RunRecord stale{1, 99, -5, -6, 123, 456};
  context.runs.records[2] = stale;
  context.runs.records[3] = stale;

  EXPECT_EQ(readLine(context, kRow0), 12);
  ASSERT_EQ(context.runs.count, 2);
  const RunRecord& space = context.runs.records[0];
  EXPECT_EQ(space.isBar, 0);
  EXPECT_EQ(space.length, 5);
  EXPECT_EQ(space.endX, 5);
  EXPECT_EQ(space.endY, 0);
  const RunRecord& bar = context.runs.records[1];
  EXPECT_EQ(bar.isBar, 1);
  EXPECT_EQ(bar.length, 3);
  EXPECT_EQ(bar.startX, 5);
  EXPECT_EQ(bar.startY, 0);
  EXPECT_EQ(bar.endX, 8);
  EXPECT_EQ(bar.endY, 0);
  const RunRecord& open = context.runs.records[2];
  EXPECT_EQ(open.startX, 8);
  EXPECT_EQ(open.startY, 0);
  EXPECT_EQ(open.isBar, stale.isBar);
  EXPECT_EQ(open.length, stale.length);
  EXPECT_EQ(open.endX, stale.endX);
  EXPECT_EQ(open.endY, stale.endY);
  const RunRecord& beyond = context.runs.records[3];
  EXPECT_EQ(beyond.startX, stale.startX);
  EXPECT_EQ(beyond.length, stale.length);
}

TEST(LineRuns, RunsOfOneRow) {
  struct Case {
    const char* row;
    std::vector<RunShape> runs;
  };
  const Case cases[] = {
      {"WWWWWWWW", {}},                   // one run, never closed
      {"KKKKKKKK", {}},                   // threshold 0: nothing is below it, all bright
      {"55555555", {}},
      {"WK", {{false, 1}}},
      {"KKWWWK", {{true, 2}, {false, 3}}},
      {"WKWKWKW", {{false, 1}, {true, 1}, {false, 1}, {true, 1}, {false, 1}, {true, 1}}},
      // Grey 168 is below 2/3 of white and reads dark; grey 196 is above and
      // the whole line reads bright.
      {"6W6W6", {{true, 1}, {false, 1}, {true, 1}, {false, 1}}},
      {"7W7W7", {}},
      // Against black and white the threshold is 0.4f * 255/256, a hair above
      // grey 102's luminance 0.3984375: grey 102 is dark, grey 103 bright.
      {"KWmmMM", {{true, 1}, {false, 1}, {true, 2}}},
      // Channel weights and order: against black and white, red (0.30) and
      // blue 255 + green 100 are dark, green (0.59) and red 255 + green 100
      // bright.
      {"WrrggK", {{false, 1}, {true, 2}, {false, 2}}},
      {"WccooK", {{false, 1}, {true, 2}, {false, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const PixelImage image = imageFromClasses({c.row});
    DecodeContext context;
    attachImage(context, image);
    readLine(context, kRow0);
    EXPECT_EQ(recordedRuns(context), c.runs);
  }
}

TEST(LineRuns, EachRunStartsWhereTheOneBeforeEnds) {
  const PixelImage image = imageFromClasses({"KKKKKKKKKK", "KKKKKKKKKK", "WWKWWWKKWK"});
  DecodeContext context;
  attachImage(context, image);
  readLine(context, {ScanFamily::Horizontal, 0.0f, 2.0f});
  ASSERT_EQ(context.runs.count, 5);
  const std::int32_t ends[] = {2, 3, 6, 8, 9};
  for (std::int32_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(context.runs.records[k].endX, ends[k]);
    EXPECT_EQ(context.runs.records[k].endY, 2);
    EXPECT_EQ(context.runs.records[k + 1].startX, ends[k]);
    EXPECT_EQ(context.runs.records[k + 1].startY, 2);
  }
}

TEST(LineRuns, PointsTruncateTowardZero) {
  // Row 0 reads space 2, bar 2; row 1 space 1, bar 1; row 2 space 3, bar 1.
  const PixelImage image = imageFromClasses({"WWKKWW", "WKWWWW", "WWWKKK"});
  struct Case {
    ScanLine line;
    std::int32_t fixedCoordinate;  // the row (or column) every point lands on
    std::vector<RunShape> runs;
  };
  const Case cases[] = {
      {{ScanFamily::Horizontal, 0.0f, -0.7f}, 0, {{false, 2}, {true, 2}}},
      {{ScanFamily::SlopeOverX, 0.0f, -0.7f}, 0, {{false, 2}, {true, 2}}},
      {{ScanFamily::Horizontal, 0.0f, 0.999f}, 0, {{false, 2}, {true, 2}}},
      {{ScanFamily::Horizontal, 0.0f, 1.0f}, 1, {{false, 1}, {true, 1}}},
      {{ScanFamily::SlopeOverX, 0.0f, 2.9f}, 2, {{false, 3}}},
      {{ScanFamily::Horizontal, 0.0f, -1.0f}, -1, {}},
      {{ScanFamily::SlopeOverX, 0.0f, -1.5f}, -1, {}},
      {{ScanFamily::Horizontal, 0.0f, 3.0f}, 3, {}},  // the row at y = height
      {{ScanFamily::Vertical, 0.0f, -0.7f}, 0, {}},
      {{ScanFamily::SlopeOverY, 0.0f, -0.7f}, 0, {}},
      {{ScanFamily::Vertical, 0.0f, -1.0f}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "family " << static_cast<int>(c.line.family) << " offset "
                                      << c.line.offset);
    DecodeContext context;
    attachImage(context, image);
    const bool alongX = c.line.family == ScanFamily::Horizontal || c.line.family == ScanFamily::SlopeOverX;
    const std::int32_t n = alongX ? image.width : image.height;
    // During the sweeps every point counts, inside the image or not.
    EXPECT_EQ(readLine(context, c.line), n);
    ASSERT_EQ(context.samples.count, n);
    for (std::int32_t i = 0; i < n; ++i) {
      const SamplePoint p = context.samples.points[i];
      EXPECT_EQ(alongX ? p.x : p.y, i);
      EXPECT_EQ(alongX ? p.y : p.x, c.fixedCoordinate);
    }
    EXPECT_EQ(recordedRuns(context), c.runs);
  }
}

TEST(LineRuns, SlopedLinesAreEvaluatedInDoublePrecision) {
  // 10 * 0.01f + 0.9f is 0.99999997 in double precision but rounds to 1.0 in
  // single precision: the point at i = 10 lies on row 0.
  const PixelImage image = imageFromClasses(std::vector<std::string>(3, std::string(20, 'W')));
  DecodeContext context;
  attachImage(context, image);
  readLine(context, {ScanFamily::SlopeOverX, 0.01f, 0.9f});
  EXPECT_EQ(context.samples.points[9].y, 0);
  EXPECT_EQ(context.samples.points[10].y, 0);
  EXPECT_EQ(context.samples.points[11].y, 1);
}

TEST(LineRuns, SamplesOutsideTheImageNeitherCountNorEndARun) {
  // The line y = x - 2 enters the 8 x 4 image at (2, 0) and leaves after (5, 3).
  const PixelImage image = imageFromClasses({"KKWKKKKK", "KKKKKKKK", "KKKKKKKK", "KKKKKWKK"});
  DecodeContext context;
  attachImage(context, image);
  EXPECT_EQ(readLine(context, {ScanFamily::SlopeOverX, 1.0f, -2.0f}), 8);
  EXPECT_EQ(context.samples.points[0].y, -2);
  EXPECT_EQ(context.samples.points[7].y, 5);
  ASSERT_EQ(context.runs.count, 2);
  EXPECT_EQ(recordedRuns(context), (std::vector<RunShape>{{false, 1}, {true, 2}}));
  EXPECT_EQ(context.runs.records[0].endX, 3);
  EXPECT_EQ(context.runs.records[0].endY, 1);
  EXPECT_EQ(context.runs.records[1].endX, 5);
  EXPECT_EQ(context.runs.records[1].endY, 3);
}

TEST(LineRuns, NonFiniteSlopesSampleTheFirstRowOrColumn) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float slope : {inf, -inf, std::nanf("")}) {
    for (const ScanFamily family : {ScanFamily::SlopeOverX, ScanFamily::SlopeOverY}) {
      SCOPED_TRACE(::testing::Message() << "slope " << slope << " family " << static_cast<int>(family));
      const PixelImage image = imageFromClasses({"WKKW", "KKKK", "WKKK", "WKKK", "KKKK"});
      DecodeContext context;
      attachImage(context, image);
      readLine(context, {family, slope, 3.0f});
      const std::int32_t n = family == ScanFamily::SlopeOverX ? 4 : 5;
      for (std::int32_t i = 0; i < n; ++i) {
        const SamplePoint p = context.samples.points[i];
        EXPECT_EQ(family == ScanFamily::SlopeOverX ? p.y : p.x, 0) << i;
      }
      // Row 0 is W K K W, column 0 is W K W W K.
      const std::vector<RunShape> expected = family == ScanFamily::SlopeOverX
                                            ? std::vector<RunShape>{{false, 1}, {true, 2}}
                                            : std::vector<RunShape>{{false, 1}, {true, 1}, {false, 2}};
      EXPECT_EQ(recordedRuns(context), expected);
    }
  }
}

TEST(LineRuns, RandomLinesCountOnlyPointsInTheSearchRegion) {
  const PixelImage image = imageFromClasses(std::vector<std::string>(10, std::string(10, 'W')));
  struct Case {
    ScanLine line;
    int inRegion;  // of 10 points, with the region cut to rows 0..3
  };
  const Case cases[] = {
      {{ScanFamily::Horizontal, 0.0f, 2.0f}, 10},
      {{ScanFamily::Horizontal, 0.0f, 5.0f}, 0},
      {{ScanFamily::Vertical, 0.0f, 3.0f}, 4},
      {{ScanFamily::SlopeOverX, 1.0f, 0.0f}, 4},
      {{ScanFamily::SlopeOverY, -1.0f, 3.0f}, 4},  // x = 3 - y: (3,0) ... (0,3), then x < 0
      {{ScanFamily::SlopeOverX, 1.0f, -2.0f}, 4},  // (2,0) ... (5,3); the points above the image do not count
      {{ScanFamily::Horizontal, 0.0f, 10.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "family " << static_cast<int>(c.line.family) << " offset "
                                      << c.line.offset);
    DecodeContext context;
    attachImage(context, image);
    context.searchRegion = subtract(context.searchRegion, rectangle(0, 4, 10, 10));
    context.currentLine = c.line;
    EXPECT_EQ(sampleLine(context), 10) << "sweep lines count every point";
    context.randomPhase = true;
    EXPECT_EQ(sampleLine(context), c.inRegion);
    context.searchRegion = subtract(context.searchRegion, rectangle(0, 0, 10, 10));
    EXPECT_EQ(sampleLine(context), 0) << "empty region";
  }
}

// A 1 x 300 image has step 1.5: its rows and slope +1 lines have one point
// and are refused, its one column and its slope -1 lines are read.
TEST(LineRuns, OneByThreeHundredImageRefusesItsShortLines) {
  const PixelImage image = imageFromClasses(std::vector<std::string>(300, "W"));
  DecodeContext context;
  attachImage(context, image);
  ASSERT_EQ(context.step, 1.5f);
  std::array<int, 4> accepted{};
  std::array<int, 4> lines{};
  for (;;) {
    const ScanLine line = nextScanLine(context);
    if (context.randomPhase) break;
    const int family = static_cast<int>(line.family);
    ++lines[family];
    if (static_cast<double>(sampleLine(context)) >= static_cast<double>(context.step)) ++accepted[family];
  }
  EXPECT_EQ(lines, (std::array<int, 4>{200, 1, 201, 201}));
  EXPECT_EQ(accepted, (std::array<int, 4>{0, 1, 0, 201}));
}

// Lines longer than 10001 points with more than 1000 runs are read in full:
// one run closes at every sample after the first.
TEST(LineRuns, LongLinesAreReadInFull) {
  constexpr std::int32_t kLength = 12000;
  std::string alternating;
  for (std::int32_t i = 0; i < kLength; ++i) alternating += (i % 2 == 0) ? 'W' : 'K';
  std::vector<std::string> columnRows;
  for (const char c : alternating) columnRows.push_back(std::string(1, c));
  for (const bool alongRow : {true, false}) {
    SCOPED_TRACE(alongRow ? "12000 x 1 row" : "1 x 12000 column");
    const PixelImage image = imageFromClasses(alongRow ? std::vector<std::string>{alternating} : columnRows);
    DecodeContext context;
    attachImage(context, image);
    const ScanLine line{alongRow ? ScanFamily::Horizontal : ScanFamily::Vertical, 0.0f, 0.0f};
    EXPECT_EQ(readLine(context, line), kLength);
    ASSERT_EQ(context.runs.count, kLength - 1);
    for (std::int32_t k = 0; k < kLength - 1; ++k) {
      const RunRecord& record = context.runs.records[k];
      ASSERT_EQ(record.isBar, k % 2) << k;
      ASSERT_EQ(record.length, 1) << k;
      ASSERT_EQ(alongRow ? record.endX : record.endY, k + 1) << k;
    }
    const RunRecord& open = context.runs.records[kLength - 1];
    EXPECT_EQ(alongRow ? open.startX : open.startY, kLength - 1);
    EXPECT_EQ(alongRow ? open.startY : open.startX, 0);
  }
}

}  // namespace
}  // namespace tarnwick
