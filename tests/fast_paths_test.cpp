// The fast paths of a line against plain readings of the same rules: digit
// matching by run states, screening by running sums and counts, and run
// extraction without a branch on the class change. Each must give exactly
// what the straightforward computation gives, on every input tried.
#include "decoder.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tarnwick {
namespace {

using testing::attachImage;
using testing::blankImage;
using testing::PixelImage;

// ---------------------------------------------------------------------------
// Plain readings

// Truncated and rounded width of a run, by double-precision division.
void plainWidths(std::int32_t length, int moduleWidth, int& truncated, int& rounded) {
  const double ratio = static_cast<double>(length) / moduleWidth;
  const int whole = static_cast<int>(ratio);
  truncated = whole < 4 ? whole : 4;
  const int up = whole + 1 < 4 ? whole + 1 : 4;
  rounded = ratio - whole >= 0.5 ? up : truncated;
}

// The digit among the 16 width-code candidates, -1 for none or two digits.
int plainMatch(const int (&truncated)[4], const int (&rounded)[4], bool reversed) {
  int matched = -1;
  for (int combination = 0; combination < 16; ++combination) {
    int code = 0;
    for (int k = 0; k < 4; ++k) {
      const int run = reversed ? 3 - k : k;
      const int width = (combination >> (3 - k)) & 1 ? rounded[run] : truncated[run];
      code = code * 10 + width;
    }
    for (int digit = 0; digit < 10; ++digit) {
      if (kWidthCodes[digit] != code) continue;
      if (matched >= 0 && matched != digit) return -1;
      matched = digit;
    }
  }
  return matched;
}

struct PlainWindowRead {
  bool complete = true;
  int digitsDecoded = 0;
  int position = 0;
  std::array<int, 12> forward = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, 12> reverse = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, 6> forwardParity = {-1, -1, -1, -1, -1, -1};
  std::array<int, 6> reverseParity = {-1, -1, -1, -1, -1, -1};
};

PlainWindowRead plainDecodeWindow(const RunTable& runs, int windowStart, int moduleWidth) {
  PlainWindowRead read;
  read.position = windowStart + 3;
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 6; ++i) {
      int truncated[4];
      int rounded[4];
      for (int k = 0; k < 4; ++k) {
        plainWidths(runs.records[read.position + k].length, moduleWidth, truncated[k], rounded[k]);
      }
      read.position += 4;
      const int f = plainMatch(truncated, rounded, false);
      const int r = plainMatch(truncated, rounded, true);
      if (f < 0 && r < 0) {
        read.complete = false;
        return read;
      }
      if (half == 0) read.forwardParity[i] = f >= 0;
      if (half == 1) read.reverseParity[5 - i] = r >= 0;
      ++read.digitsDecoded;
      read.forward[6 * half + i] = f;
      read.reverse[11 - (6 * half + i)] = r;
    }
    read.position += 5;
  }
  return read;
}

RunTable tableOf(const std::vector<std::int32_t>& lengths) {
  RunTable table;
  table.records.resize(lengths.size() + 1);
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    table.records[k].isBar = static_cast<std::uint8_t>(k % 2 == 1);
    table.records[k].length = lengths[k];
  }
  table.count = static_cast<std::int32_t>(lengths.size());
  return table;
}

void expectSameRead(const DecodeContext& context, bool complete, const PlainWindowRead& plain) {
  EXPECT_EQ(complete, plain.complete);
  EXPECT_EQ(context.found, plain.complete);
  EXPECT_EQ(context.digitsDecoded, plain.digitsDecoded);
  EXPECT_EQ(context.scanRunIndex, plain.position);
  EXPECT_EQ(context.digits.forward, plain.forward);
  EXPECT_EQ(context.digits.reverse, plain.reverse);
  EXPECT_EQ(context.forwardParity, plain.forwardParity);
  EXPECT_EQ(context.reverseParity, plain.reverseParity);
}

// ---------------------------------------------------------------------------
// Digits

// With a module width of 2, lengths 0..8 give every pair of widths a run can
// have: (0,0), (0,1), (1,1), ... (4,4). All 9^4 first digits are tried.
TEST(FastDigitMatchTest, EveryCombinationOfRunWidthsMatchesAsPlainly) {
  std::vector<std::int32_t> lengths(61, 0);  // the second digit never matches
  for (int index = 0; index < 9 * 9 * 9 * 9; ++index) {
    for (int k = 0, rest = index; k < 4; ++k, rest /= 9) lengths[4 + k] = rest % 9;
    const RunTable runs = tableOf(lengths);
    DecodeContext context;
    context.runs = runs;
    resetDigitLineState(context);
    const bool complete = decodeWindow(context, 1, 2);
    const PlainWindowRead plain = plainDecodeWindow(runs, 1, 2);
    expectSameRead(context, complete, plain);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "lengths " << lengths[4] << " " << lengths[5] << " " << lengths[6] << " " << lengths[7];
      return;
    }
  }
}

// Whole windows of runs near whole and half modules for module widths 1..40,
// so that many of them read several digits, some all twelve.
TEST(FastDigitMatchTest, WindowsNearModuleMultiplesReadAsPlainly) {
  std::mt19937 random(7);
  int complete = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int moduleWidth = 1 + static_cast<int>(random() % 40);
    std::vector<std::int32_t> lengths(61);
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      const int digit = static_cast<int>(random() % 10);
      const int code = kWidthCodes[digit];
      const int width = code / std::array<int, 4>{1000, 100, 10, 1}[k % 4] % 10;
      const int jitter = static_cast<int>(random() % 5) - 2;  // around whole and half modules
      const int half = moduleWidth / 2;
      const std::int32_t length = width * moduleWidth + (random() % 3 == 0 ? half : 0) + jitter;
      lengths[k] = length < 0 ? 0 : length;
    }
    const RunTable runs = tableOf(lengths);
    DecodeContext context;
    context.runs = runs;
    resetDigitLineState(context);
    const bool read = decodeWindow(context, 1, moduleWidth);
    complete += read;
    expectSameRead(context, read, plainDecodeWindow(runs, 1, moduleWidth));
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "trial " << trial << ", module width " << moduleWidth;
      return;
    }
  }
  EXPECT_GT(complete, 0);
}

// ---------------------------------------------------------------------------
// Screening

struct PlainScan {
  int windowStart = 1;
  int scanRunIndex = 0;
  int lastPlausibleCount = 0;
  int bestPlausibleCount = 0;
  bool found = false;
};

// The scan of a line, window by window with screenWindow.
PlainScan plainScanWindows(DecodeContext& context) {
  PlainScan scan;
  resetDigitLineState(context);
  context.found = false;
  const RunTable& runs = context.runs;
  for (int start = 1; runs.count >= 60 && start + 58 <= runs.count - 1; ++start) {
    scan.windowStart = start;
    scan.scanRunIndex = start;
    if (!runs.records[start].isBar) continue;
    const WindowScreen screen = screenWindow(runs, start);
    scan.lastPlausibleCount = screen.plausibleCount;
    if (screen.plausibleCount > scan.bestPlausibleCount) scan.bestPlausibleCount = screen.plausibleCount;
    if (screen.plausibleCount < 30) continue;
    context.scanRunIndex = 0;
    if (decodeWindow(context, start, screen.moduleWidth)) {
      scan.found = true;
      scan.scanRunIndex = context.scanRunIndex;
      return scan;
    }
    scan.scanRunIndex = context.digitsDecoded >= 6 ? start : context.scanRunIndex;
  }
  return scan;
}

// Lines with noise of short runs, symbols of several module widths, and runs
// of many different lengths (more module widths than the screen keeps tables
// for), scanned twice: the second scan must not reuse the first one's tables.
TEST(FastScreeningTest, LinesScanAsWindowByWindow) {
  std::mt19937 random(11);
  const PixelImage image = blankImage(400, 400, {255, 255, 255});
  for (int trial = 0; trial < 600; ++trial) {
    const int kind = trial % 3;
    const int count = 40 + static_cast<int>(random() % 700);
    std::vector<std::int32_t> lengths(count);
    for (auto& length : lengths) {
      switch (kind) {
        case 0: length = 1 + static_cast<std::int32_t>(random() % 4); break;
        case 1: length = 1 + static_cast<std::int32_t>(random() % 200); break;
        default: {
          const int moduleWidth = 1 + static_cast<int>((&length - lengths.data()) / 97 % 6);
          const int code = kWidthCodes[random() % 10];
          length = moduleWidth * (code / std::array<int, 4>{1000, 100, 10, 1}[random() % 4] % 10) +
                   static_cast<std::int32_t>(random() % 2);
          if (length < 1) length = 1;
        }
      }
    }
    DecodeContext fast;
    attachImage(fast, image);
    fast.runs = tableOf(lengths);
    DecodeContext plain;
    attachImage(plain, image);
    plain.runs = fast.runs;
    for (int pass = 0; pass < 2; ++pass) {
      scanWindows(fast);
      const PlainScan expected = plainScanWindows(plain);
      EXPECT_EQ(fast.windowStart, expected.windowStart);
      EXPECT_EQ(fast.scanRunIndex, expected.scanRunIndex);
      EXPECT_EQ(fast.lastPlausibleCount, expected.lastPlausibleCount);
      EXPECT_EQ(fast.bestPlausibleCount, expected.bestPlausibleCount);
      EXPECT_EQ(fast.found, expected.found);
      EXPECT_EQ(fast.digits.forward, plain.digits.forward);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "trial " << trial << ", pass " << pass << ", " << count << " runs";
        return;
      }
      std::reverse(fast.runs.records.begin(), fast.runs.records.begin() + count);
      for (int k = 0; k < count; ++k) fast.runs.records[k].isBar = static_cast<std::uint8_t>(k % 2 == 1);
      plain.runs = fast.runs;
    }
  }
}

// ---------------------------------------------------------------------------
// Runs

// The runs of the in-image samples, as the two passes describe them.
void plainExtractRuns(const DecodeContext& context, RunTable& runs) {
  const SampleBuffer& samples = context.samples;
  const ImageSource& image = context.image;
  auto inImage = [&](const SamplePoint& p) {
    return p.x >= 0 && p.y >= 0 && p.x < image.width && p.y < image.height;
  };
  auto luminance = [&](const SamplePoint& p) {
    const BgrPixel pixel = pixelAt(image, p.x, p.y);
    return sampleLuminance(pixel.blue, pixel.green, pixel.red);
  };
  float darkest = 10000.0f;
  float brightest = 0.0f;
  for (std::int32_t i = 0; i < samples.count; ++i) {
    if (!inImage(samples.points[i])) continue;
    const double value = luminance(samples.points[i]);
    if (value < darkest) darkest = static_cast<float>(value);
    if (value > brightest) brightest = static_cast<float>(value);
  }
  const double threshold = static_cast<double>(0.4f) * (static_cast<double>(darkest) + brightest);
  runs.count = 0;
  int runClass = -1;
  std::int32_t length = 0;
  for (std::int32_t i = 0; i < samples.count; ++i) {
    const SamplePoint p = samples.points[i];
    if (!inImage(p)) continue;
    const int sampleClass = luminance(p) < threshold ? 1 : 0;
    if (runClass >= 0 && sampleClass != runClass) {
      RunRecord& closed = runs.records[runs.count];
      closed.isBar = static_cast<std::uint8_t>(runClass);
      closed.length = length;
      closed.endX = p.x;
      closed.endY = p.y;
      ++runs.count;
      runs.records[runs.count].startX = p.x;
      runs.records[runs.count].startY = p.y;
      length = 0;
    }
    runClass = sampleClass;
    ++length;
  }
}

bool sameRecord(const RunRecord& a, const RunRecord& b) {
  return a.isBar == b.isBar && a.length == b.length && a.startX == b.startX && a.startY == b.startY &&
         a.endX == b.endX && a.endY == b.endY;
}

// Lines of all families over images of two, three and many grey levels, some
// leaving the image; records beyond the line's own keep what was there.
TEST(FastRunExtractionTest, RunsAndUntouchedRecordsAsPlainly) {
  std::mt19937 random(5);
  for (int levels : {1, 2, 3, 256}) {
    // Odd sides, so that slanted lines end on a point of their own.
    PixelImage image = blankImage(121, 91, {255, 255, 255});
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const auto grey = static_cast<std::uint8_t>(levels == 1 ? 128 : random() % levels * (255 / (levels - 1)));
        image.set(x, y, {grey, static_cast<std::uint8_t>(255 - grey), grey});
      }
    }
    DecodeContext context;
    attachImage(context, image);
    // Lines of every family with moderate slopes, then the random phase's
    // own lines: slopes up to 32767 either way, infinite and NaN ones among
    // them, most leaving the image early or entering it late.
    context.randomPhase = true;
    seedRandom(context.random, static_cast<std::uint32_t>(levels));
    for (int trial = 0; trial < 1200; ++trial) {
      if (trial < 200) {
        const auto family = static_cast<ScanFamily>(trial % 4);
        const float slope = static_cast<float>(static_cast<int>(random() % 400) - 200) / 100.0f;
        const float offset = static_cast<float>(static_cast<int>(random() % 300) - 100);
        context.currentLine = ScanLine{family, slope, offset};
      } else {
        context.preferSlopeOverX = trial % 2 == 0;
        context.refining = trial % 7 == 0;
        if (trial % 97 == 0) {
          context.currentLine.slope = trial % 2 ? std::numeric_limits<float>::infinity()
                                                : std::numeric_limits<float>::quiet_NaN();
        } else {
          nextScanLine(context);
        }
      }
      sampleLine(context);
      RunRecord sentinel;
      sentinel.isBar = 7;
      sentinel.length = sentinel.startX = sentinel.startY = sentinel.endX = sentinel.endY = -77;
      std::fill(context.runs.records.begin(), context.runs.records.end(), sentinel);
      RunTable expected = context.runs;
      plainExtractRuns(context, expected);
      extractRuns(context);
      ASSERT_EQ(context.runs.count, expected.count) << "levels " << levels << ", trial " << trial;
      for (std::size_t k = 0; k < expected.records.size(); ++k) {
        ASSERT_TRUE(sameRecord(context.runs.records[k], expected.records[k]))
            << "levels " << levels << ", trial " << trial << ", record " << k << " of " << expected.count;
      }
    }
  }
}

// The count of points in the search region and the span of in-image points,
// found by halving along each coordinate, against a count of every point:
// lines of every family (the random phase's own among them, with huge,
// infinite and NaN slopes) against rectangles inside, across and beyond the
// image, empty ones too.
TEST(FastSamplingTest, RegionCountAndInImageSpanAsPlainly) {
  std::mt19937 random(17);
  DecodeContext context;
  testing::attachSize(context, 97, 61);
  context.randomPhase = true;
  seedRandom(context.random, 3);
  auto coordinate = [&](int extent) { return static_cast<std::int32_t>(random() % (extent + 40)) - 20; };
  for (int trial = 0; trial < 4000; ++trial) {
    if (trial % 3 == 0) {
      const auto family = static_cast<ScanFamily>(random() % 4);
      const float slope = static_cast<float>(static_cast<int>(random() % 2000) - 1000) / 97.0f;
      const float offset = static_cast<float>(static_cast<int>(random() % 400) - 200);
      context.currentLine = ScanLine{family, slope, offset};
    } else if (trial % 101 == 0) {
      context.currentLine.slope = trial % 2 ? -std::numeric_limits<float>::infinity()
                                            : std::numeric_limits<float>::quiet_NaN();
    } else {
      context.preferSlopeOverX = trial % 2 == 0;
      nextScanLine(context);
    }
    const RegionRect r{coordinate(97), coordinate(61), coordinate(97), coordinate(61)};
    context.searchRegion.rects = {r};
    const int inRegion = sampleLine(context);
    const SampleBuffer& samples = context.samples;
    int plainInRegion = 0;
    for (std::int32_t i = 0; i < samples.count; ++i) {
      const SamplePoint p = samples.points[i];
      plainInRegion += p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
      const bool inImage = p.x >= 0 && p.y >= 0 && p.x < 97 && p.y < 61;
      const bool inSpan = i >= samples.firstInImage && i < samples.endInImage;
      ASSERT_EQ(inImage, inSpan) << "trial " << trial << ", point " << i;
    }
    ASSERT_EQ(inRegion, plainInRegion) << "trial " << trial;
  }
}

// Points that leave the image and come back within the span sampleLine gave
// (no line of ours does that) are read one by one, as plainly.
TEST(FastRunExtractionTest, SpanWithPointsOutsideIsReadPointByPoint) {
  std::mt19937 random(11);
  PixelImage image = blankImage(40, 30, {255, 255, 255});
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto grey = static_cast<std::uint8_t>(random() % 2 * 255);
      image.set(x, y, {grey, grey, grey});
    }
  }
  DecodeContext context;
  attachImage(context, image);
  for (int trial = 0; trial < 50; ++trial) {
    const std::int32_t n = 30;
    for (std::int32_t i = 0; i < n; ++i) {
      const bool outside = random() % 4 == 0;
      context.samples.points[i] = {outside ? static_cast<std::int32_t>(40 + random() % 3) - (i % 2 ? 0 : 43)
                                           : static_cast<std::int32_t>(random() % 40),
                                   static_cast<std::int32_t>(random() % 30)};
    }
    context.samples.count = n;
    context.samples.firstInImage = 0;
    context.samples.endInImage = n;
    RunTable expected = context.runs;
    plainExtractRuns(context, expected);
    extractRuns(context);
    ASSERT_EQ(context.runs.count, expected.count) << "trial " << trial;
    for (std::int32_t k = 0; k <= expected.count; ++k) {
      ASSERT_TRUE(sameRecord(context.runs.records[k], expected.records[k])) << "trial " << trial << ", record " << k;
    }
  }
}

}  // namespace
}  // namespace tarnwick
