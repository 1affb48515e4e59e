// End to end: rendered symbols decoded from 24-bit rows in memory, with a
// fixed seed and a clock that advances one millisecond per reading, so that a
// budget is a number of lines and every run is the same.
#include "decoder.h"
#include "symbol_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

using testing::BgrRows;
using testing::eanModules;
using testing::renderSymbol;
using testing::SymbolStyle;
using testing::toBgrRows;

std::uint32_t gTicks = 0;
std::uint32_t countingClock() { return gTicks++; }

// Lines allowed per decode: far more than any of these symbols needs.
constexpr std::int32_t kLineBudget = 50000;

// The ResultText for the printed digits (12 digits: UPC-A, read with a leading 0).
std::string expectedAnswer(const std::string& printed) {
  const std::string digits = printed.size() == 12 ? "0" + printed : printed;
  return digits + "\n" + eanModules(printed) + "\n";
}

struct Decoded {
  std::string answer;
  DecodeStats stats;
  bool regionNarrowed = false;
  bool preferSlopeOverX = false;
};

Decoded decodeRendered(const std::string& printed, const SymbolStyle& style,
                       std::uint32_t seed = 20240601) {
  const BgrRows rows = toBgrRows(renderSymbol(printed, style), 5);
  DecodeContext context;
  DecodeOptions options;
  options.useSeed = true;
  options.seed = seed;
  options.tickCount = countingClock;
  gTicks = 0;
  Decoded decoded;
  decoded.answer = decodeBgrRows(context, rows.bytes.data(), rows.width, rows.height, rows.stride,
                                 kLineBudget, options, &decoded.stats);
  decoded.regionNarrowed = context.regionNarrowed;
  decoded.preferSlopeOverX = context.preferSlopeOverX;
  return decoded;
}

struct Case {
  const char* name;
  const char* printed;
  SymbolStyle style;
};

SymbolStyle style(double moduleSize, double rotationDegrees = 0, int barHeight = 60) {
  SymbolStyle s;
  s.moduleSize = moduleSize;
  s.rotationDegrees = rotationDegrees;
  s.barHeight = barHeight;
  return s;
}

SymbolStyle inLargeImage(SymbolStyle s, int width, int height, double centreX, double centreY) {
  s.imageWidth = width;
  s.imageHeight = height;
  s.centreX = centreX;
  s.centreY = centreY;
  return s;
}

TEST(EndToEndTest, RenderedSymbolsReadTheirDigitsAndModules) {
  const Case cases[] = {
      {"upright", "5901234123457", style(3)},
      {"90 degrees", "5901234123457", style(3, 90)},
      {"45 degrees", "4006381333931", style(3, 45)},
      {"180 degrees", "9780201379624", style(3, 180)},
      // Rows must cross all bars of a symbol this far off the horizontal.
      {"20 degrees", "7351280469234", style(2, 20, 140)},
      {"UPC-A", "036000291452", style(3)},
      {"UPC-A upside down", "036000291452", style(3, 180)},
      {"2 px per module", "5901234123457", style(2)},
      {"3 px per module", "0012345678905", style(3)},
      {"4 px per module", "4006381333931", style(4)},
      {"5 px per module", "9780201379624", style(5)},
      {"6 px per module", "7351280469234", style(6)},
      {"7 px per module", "5012345678900", style(7)},
      {"8 px per module", "8711253001202", style(8)},
      {"small symbol in 4000 x 3000", "5901234123457",
       inLargeImage(style(2), 4000, 3000, 2900.5, 710.5)},
      {"12000 x 200", "4006381333931", inLargeImage(style(3), 12000, 200, 9000.5, 100.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decodeRendered(c.printed, c.style);
    EXPECT_EQ(decoded.answer, expectedAnswer(c.printed)) << decoded.stats.lines << " lines";
  }
}

TEST(EndToEndTest, SymbolSeenOnlyPartlyByTheRowsIsReadByLinesInItsBand) {
  // Tilted by 10 degrees, with 2.5 px modules, the rows through this symbol
  // read six or more digits and then give up, never all twelve. Two such rows
  // make the first cut around it, the final cut follows, and random lines in
  // the band (along x, after a row cut) read it.
  const Decoded decoded = decodeRendered("5901234123457", style(2.5, 10, 175));
  EXPECT_EQ(decoded.answer, expectedAnswer("5901234123457"));
  EXPECT_TRUE(decoded.regionNarrowed);
  EXPECT_TRUE(decoded.preferSlopeOverX);
  EXPECT_TRUE(decoded.stats.readInRandomPhase);
}

TEST(EndToEndTest, WrongCheckDigitIsNeverReported) {
  const Decoded decoded = decodeRendered("5901234123458", style(3));
  EXPECT_EQ(decoded.answer, kTimeout);
  EXPECT_EQ(decoded.stats.lines, kLineBudget);
}

}  // namespace
}  // namespace tarnwick
