// Whole decodes of fixed images with fixed seeds, compared with what the engine
// did when these values were recorded: how many lines it drew, how many it
// processed, whether the read came from a random line, the answer, and a
// fingerprint of every line's runs and screening. Any change to what a decode
// computes (as opposed to how fast) shows up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::SymbolStyle;

// FNV-1a over everything a line left behind that later steps or the answer
// depend on.
struct LineFingerprint {
  std::uint64_t hash = 1469598103934665603ull;

  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= bytes[i];
      hash *= 1099511628211ull;
    }
  }
  template <typename T>
  void add(const T& value) {
    add(&value, sizeof value);
  }
};

void fingerprintLine(const DecodeContext& context, bool processed, void* data) {
  LineFingerprint& print = *static_cast<LineFingerprint*>(data);
  const ScanLine& line = context.currentLine;
  print.add(processed);
  print.add(line.family);
  print.add(line.slope);
  print.add(line.offset);
  print.add(context.samples.count);
  for (const RegionRect& r : context.searchRegion.rects) print.add(r);
  if (!processed) return;
  print.add(context.runs.count);
  for (std::int32_t i = 0; i < context.runs.count; ++i) {
    const RunRecord& run = context.runs.records[i];
    print.add(run.isBar);
    print.add(run.length);
    if (i > 0) {
      print.add(run.startX);
      print.add(run.startY);
    }
    print.add(run.endX);
    print.add(run.endY);
  }
  print.add(context.bestPlausibleCount);
  print.add(context.lastPlausibleCount);
  print.add(context.scanRunIndex);
  print.add(context.digitsDecoded);
  print.add(context.found);
}

struct RegressionCase {
  const char* name;
  QImage (*image)();
  std::uint32_t seed;
  std::int64_t maxLines;
  // Recorded:
  std::int64_t lines;
  std::int64_t processedLines;
  bool readInRandomPhase;
  const char* firstLine;  // digits, or "timeout"
  std::uint64_t fingerprint;
};

SymbolStyle sized(int width, int height) {
  SymbolStyle style;
  style.imageWidth = width;
  style.imageHeight = height;
  return style;
}

SymbolStyle rotated(double degrees) {
  SymbolStyle style = sized(640, 480);
  style.rotationDegrees = degrees;
  return style;
}

SymbolStyle blurredNoisy(double degrees, int blur, int noise) {
  SymbolStyle style = rotated(degrees);
  style.blurRadius = blur;
  style.noiseAmplitude = noise;
  style.noiseSeed = 5;
  style.moduleSize = 5.0;
  return style;
}

// Symbols read on the sweeps and on random lines, some never read, and images
// without a symbol, each ended by its line limit at the latest.
const RegressionCase kCases[] = {
    {"Upright", [] { return testing::renderSymbol("5901234123457", sized(640, 480)); }, 7, 20000,
     66, 66, false, "5901234123457", 0xfc0bd903794a1d1bull},
    {"Rotated20", [] { return testing::renderSymbol("4006381333931", rotated(20)); }, 11, 20000,
     20000, 13968, false, "timeout", 0xb2c777eed9ffadfbull},
    {"Rotated45", [] { return testing::renderSymbol("9780201379624", rotated(45)); }, 13, 20000,
     862, 862, false, "9780201379624", 0x65598e0b446e0c1full},
    {"Rotated65", [] { return testing::renderSymbol("4006381333931", rotated(65)); }, 11, 20000,
     13852, 9768, true, "4006381333931", 0x918436cf9a18b941ull},
    {"Rotated70", [] { return testing::renderSymbol("4006381333931", rotated(70)); }, 11, 20000,
     1714, 1518, true, "4006381333931", 0x6c0711e4ac44c869ull},
    {"Rotated90", [] { return testing::renderSymbol("0036000291452", rotated(90)); }, 17, 20000,
     241, 241, false, "0036000291452", 0xc3f7b39ffa4db249ull},
    {"Rotated180", [] { return testing::renderSymbol("8711253001202", rotated(180)); }, 19, 20000,
     66, 66, false, "8711253001202", 0x0010ea951a079d99ull},
    {"Rotated33Small",
     [] {
       SymbolStyle style = sized(1600, 1200);
       style.moduleSize = 2.0;
       style.rotationDegrees = 33;
       style.centreX = 1100;
       style.centreY = 300;
       return testing::renderSymbol("7350053850019", style);
     },
     23, 20000, 20000, 14026, false, "timeout", 0xbddee71344974773ull},
    {"BlurredNoisy", [] { return testing::renderSymbol("5012345678900", blurredNoisy(0, 1, 16)); },
     29, 20000, 68, 68, false, "5012345678900", 0x364d643073d7ccb8ull},
    {"BlurredNoisyRotated",
     [] { return testing::renderSymbol("5012345678900", blurredNoisy(70, 1, 16)); }, 29, 20000,
     1247, 1180, true, "5012345678900", 0x01af2feefcff9382ull},
    {"BlankWhite",
     [] {
       QImage image(640, 480, QImage::Format_RGB32);
       image.fill(Qt::white);
       return image;
     },
     31, 3000, 3000, 2359, false, "timeout", 0xf01de7fd85b6c1f8ull},
    {"GreyNoise", [] { return testing::renderGreyNoise(400, 300, 99); }, 37, 2000,
     2000, 1693, false, "timeout", 0xc3f7e522b8139787ull},
};

void PrintTo(const RegressionCase& c, std::ostream* out) { *out << c.name; }

// The case's seed and line limit, every line fingerprinted into `print`.
DecodeOptions recordingOptions(const RegressionCase& c, LineFingerprint& print) {
  DecodeOptions options;
  options.useSeed = true;
  options.seed = c.seed;
  options.maxLines = c.maxLines;
  options.lineObserver = fingerprintLine;
  options.observerData = &print;
  return options;
}

class DecodeRegression : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(DecodeRegression, DoesWhatWasRecorded) {
  const RegressionCase& c = GetParam();
  const testing::BgrRows rows = testing::toBgrRows(c.image(), 3);
  ASSERT_GT(rows.width, 0);
  LineFingerprint print;
  const DecodeOptions options = recordingOptions(c, print);
  DecodeContext context;
  DecodeStats stats;
  const std::string answer = decodeBgrRows(context, rows.bytes.data(), rows.width, rows.height,
                                           rows.stride, -2, options, &stats);
  EXPECT_EQ(answer.substr(0, answer.find('\n')), c.firstLine);
  EXPECT_EQ(stats.lines, c.lines);
  EXPECT_EQ(stats.processedLines, c.processedLines);
  EXPECT_EQ(stats.readInRandomPhase, c.readInRandomPhase);
  EXPECT_EQ(print.hash, c.fingerprint);
  if (::testing::Test::HasFailure()) {
    // The row as it would be recorded now, for a deliberate change of behaviour.
    std::printf("now: %s %lld, %lld, %s, \"%s\", 0x%016llxull\n", c.name,
                static_cast<long long>(stats.lines), static_cast<long long>(stats.processedLines),
                stats.readInRandomPhase ? "true" : "false", answer.substr(0, answer.find('\n')).c_str(),
                static_cast<unsigned long long>(print.hash));
  }
}

INSTANTIATE_TEST_SUITE_P(FixedImages, DecodeRegression, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same decode through a file and the image reader gives the same lines as
// through rows in memory.
TEST(DecodeRegressionFile, PngDecodeMatchesRecording) {
  testing::TempDir dir;
  const std::string path =
      testing::writeSymbolFile(dir.path(), "rotated.png", "4006381333931", rotated(70), "png");
  ASSERT_FALSE(path.empty());
  const RegressionCase& recorded = kCases[4];
  ASSERT_STREQ(recorded.name, "Rotated70");
  LineFingerprint print;
  const DecodeOptions options = recordingOptions(recorded, print);
  DecodeContext context;
  DecodeStats stats;
  const std::string answer = decodeImageFileWith(context, path, -2, options, &stats);
  EXPECT_EQ(answer.substr(0, answer.find('\n')), recorded.firstLine);
  EXPECT_EQ(stats.lines, recorded.lines);
  EXPECT_EQ(stats.processedLines, recorded.processedLines);
  EXPECT_EQ(stats.readInRandomPhase, recorded.readInRandomPhase);
  EXPECT_EQ(print.hash, recorded.fingerprint);
}

// Large images are lent in tiles. Decoding one from a file must do, line for
// line, what the decode of the same pixels lent as rows does: a noise image
// that keeps every line busy, and a tilted symbol read by a random line.
struct LayoutPrint {
  LineFingerprint print;
  bool sawTiles = false;
};

void fingerprintLayout(const DecodeContext& context, bool processed, void* data) {
  auto& layout = *static_cast<LayoutPrint*>(data);
  layout.sawTiles = layout.sawTiles || context.image.tilesAcross != 0;
  fingerprintLine(context, processed, &layout.print);
}

TEST(DecodeRegressionFile, TiledImagesDecodeAsRows) {
  SymbolStyle tilted = sized(2400, 1800);
  tilted.rotationDegrees = 35;
  tilted.barHeight = 300;
  tilted.moduleSize = 4.0;
  struct LayoutCase {
    const char* name;
    QImage image;
    std::uint32_t seed;
    std::int64_t maxLines;
    const char* firstLine;  // digits, or "timeout"
  };
  const LayoutCase cases[] = {
      {"noise", testing::renderGreyNoise(1900, 1500, 7), 7, 1400, "timeout"},
      {"tilted symbol", testing::renderSymbol("4006381333931", tilted), 3, 20000, "4006381333931"},
  };
  testing::TempDir dir;
  for (const LayoutCase& c : cases) {
    const std::string path = dir.path() + "/large.png";
    ASSERT_TRUE(testing::writeImage(c.image, path, "png")) << c.name;
    DecodeOptions options;
    options.useSeed = true;
    options.seed = c.seed;
    options.maxLines = c.maxLines;
    options.lineObserver = fingerprintLayout;

    LayoutPrint fromFile;
    options.observerData = &fromFile;
    DecodeContext fileContext;
    DecodeStats fileStats;
    const std::string fileAnswer = decodeImageFileWith(fileContext, path, -2, options, &fileStats);

    LayoutPrint fromRows;
    options.observerData = &fromRows;
    const testing::BgrRows rows = testing::toBgrRows(c.image, 3);
    DecodeContext rowContext;
    DecodeStats rowStats;
    const std::string rowAnswer = decodeBgrRows(rowContext, rows.bytes.data(), rows.width, rows.height,
                                                rows.stride, -2, options, &rowStats);

    EXPECT_TRUE(fromFile.sawTiles) << c.name;
    EXPECT_FALSE(fromRows.sawTiles) << c.name;
    EXPECT_EQ(fileAnswer.substr(0, fileAnswer.find('\n')), c.firstLine) << c.name;
    EXPECT_EQ(fileAnswer, rowAnswer) << c.name;
    EXPECT_EQ(fileStats.lines, rowStats.lines) << c.name;
    EXPECT_EQ(fileStats.processedLines, rowStats.processedLines) << c.name;
    EXPECT_EQ(fromFile.print.hash, fromRows.print.hash) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick
