// The thorough engine through the public library: rendered symbols under the
// conditions it reads, photos, what it must never read, determinism, pixel
// layouts and the structured result.
#include "tarnwick/tarnwick.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "photo_conditions.h"
#include "pixel_view_of.h"
#include "symbol_renderer.h"

namespace {

using tarnwick::AnswerKind;
using tarnwick::Decoder;
using tarnwick::Engine;
using tarnwick::PixelFormat;
using tarnwick::PixelView;
using tarnwick::Reading;
namespace support = tarnwick::testing;

constexpr std::int32_t kBudgetMs = 5000;

std::string thirteen(const std::string& digits) { return digits.size() == 12 ? "0" + digits : digits; }

using support::viewOf;

Reading readThorough(const QImage& image, std::int32_t budgetMs = kBudgetMs) {
  const QImage rgb32 = image.convertToFormat(QImage::Format_RGB32);
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  return decoder.readPixels(viewOf(rgb32), budgetMs);
}

struct Condition {
  const char* name;
  const char* digits;
  double moduleSize;
  double rotationDegrees;
  int blurRadius;
  int noiseAmplitude;
  int barGrey;    // bars' grey level (0 black)
  int spaceGrey;  // spaces' and background's grey level
  int imageWidth;  // 0: fitted
  int imageHeight;
};

void PrintTo(const Condition& c, std::ostream* out) { *out << c.name; }

constexpr Condition kReadable[] = {
    {"upright", "5901234123457", 3.0, 0.0, 0, 0, 0, 255, 0, 0},
    {"upca", "036000291452", 3.0, 0.0, 0, 0, 0, 255, 0, 0},
    {"upside_down", "9780201379624", 2.5, 180.0, 0, 0, 0, 255, 0, 0},
    {"quarter_turn", "4006381333931", 3.0, 90.0, 0, 0, 0, 255, 0, 0},
    {"turned_30", "7351280469234", 3.0, 30.0, 0, 0, 0, 255, 0, 0},
    {"turned_137", "8711253001202", 3.0, 137.0, 0, 0, 0, 255, 0, 0},
    {"blurred", "5012345678900", 4.0, 0.0, 3, 0, 0, 255, 0, 0},
    {"blurred_small", "4012345123456", 2.0, 0.0, 1, 0, 0, 255, 0, 0},
    {"noisy", "9501101530003", 3.0, 10.0, 0, 40, 0, 255, 0, 0},
    {"low_contrast", "3800065711135", 3.0, 0.0, 1, 6, 90, 170, 0, 0},
    {"one_and_a_half_pixels_a_module", "6291041500213", 1.5, 0.0, 0, 0, 0, 255, 0, 0},
    {"small_in_large_image", "5449000000996", 2.0, 0.0, 0, 0, 0, 255, 2400, 1800},
    // Blur that merges narrow bars into grey, at two pixels a module.
    {"blurred_noisy_small", "7622210449283", 2.0, 0.0, 1, 20, 0, 255, 0, 0},
    {"blurred_noisy_small_turned", "7622210449283", 2.0, 23.0, 1, 20, 0, 255, 0, 0},
};

class ThoroughReads : public ::testing::TestWithParam<Condition> {};

TEST_P(ThoroughReads, RenderedSymbol) {
  const Condition& c = GetParam();
  support::SymbolStyle style =
      support::greySymbolStyle(c.moduleSize, c.rotationDegrees, c.blurRadius, c.noiseAmplitude, c.barGrey, c.spaceGrey);
  style.imageWidth = c.imageWidth;
  style.imageHeight = c.imageHeight;
  style.marginPixels = 20;
  const Reading reading = readThorough(support::renderSymbol(c.digits, style));
  ASSERT_EQ(reading.status, AnswerKind::Read);
  EXPECT_EQ(reading.digits, thirteen(c.digits));
  EXPECT_EQ(reading.modules, support::eanModules(c.digits));
  EXPECT_EQ(reading.symbology, std::string(c.digits).size() == 12 ? tarnwick::Symbology::UpcA
                                                                  : tarnwick::Symbology::Ean13);
  EXPECT_EQ(reading.engine, Engine::Thorough);
  EXPECT_GE(reading.agreeingLines, 1);
  // The line through the symbol spans its 95 modules, in the image.
  const double length = std::hypot(reading.lineEnd.x - reading.lineStart.x, reading.lineEnd.y - reading.lineStart.y);
  EXPECT_NEAR(length, 95.0 * c.moduleSize, 6.0 * c.moduleSize);
}

INSTANTIATE_TEST_SUITE_P(Conditions, ThoroughReads, ::testing::ValuesIn(kReadable),
                         [](const ::testing::TestParamInfo<Condition>& info) { return std::string(info.param.name); });

// Each rendered scene of `condition` drawn from `seeds` reads its number,
// agreed by `lines` lines (0: any).
void expectScenesRead(support::PhotoCondition condition, std::initializer_list<std::uint32_t> seeds, int lines = 0) {
  for (const std::uint32_t seed : seeds) {
    const support::PhotoScene scene = support::photoScene(condition, seed);
    SCOPED_TRACE(support::describeScene(scene));
    const Reading reading = readThorough(support::renderPhoto(scene));
    ASSERT_EQ(reading.status, AnswerKind::Read);
    EXPECT_EQ(reading.digits, support::sceneAnswerDigits(scene));
    if (lines > 0) EXPECT_EQ(reading.agreeingLines, lines);
  }
}

TEST(ThoroughReading, ReadsSymbolsWrappedRoundACanAndSeenOffCentre) {
  // Round a can of 70 to 90 modules' radius, turned 10 to 12 degrees from
  // the camera either way, the modules shrink along the symbol to under half
  // at its far end: each guard must be measured against the digits beside
  // it, not against the average of its half.
  expectScenesRead(support::PhotoCondition::Curvature, {281838026u, 867395057u});
}

TEST(ThoroughReading, ReadsALabelWhoseFarGuardBlursIntoOneBar) {
  // Labels turned so far round a can that the thin bars of the guard at
  // their far end (about a pixel a module) blur into one. A guard not seen
  // never lets one line accept a number: two lines agree.
  expectScenesRead(support::PhotoCondition::Curvature, {2842565368u, 2441359281u}, 2);
}

TEST(ThoroughReading, FitsASymbolSeenInStrongPerspectiveFromTheWarpItsEdgesShow) {
  // Tilted 29 degrees and blurred half a module, beside printed clutter:
  // its edges read no number clearly, and its modules at the far end are
  // six tenths of those at the near end, so that the centre guard lies six
  // modules off the middle, where a fit started without that warp finds no
  // guard and is not made.
  expectScenesRead(support::PhotoCondition::AllMixed, {467047564u});
}

TEST(ThoroughReading, ConfirmsAFittedReadOnTheLinesBesideIt) {
  // Blurred by a module: one line's whole-symbol fit reads the number, but
  // not clearly enough alone; the lines beside it are fitted and confirm it
  // long before the sweep crosses the symbol again.
  expectScenesRead(support::PhotoCondition::Blur2, {2u, 954541011u}, 2);
}

TEST(ThoroughReading, FitsTheUnclearSpansAfterTheSweep) {
  // Blurred by two modules, and with every condition at once: no line's
  // first reading of the symbol is clear (its digits' templates leave more
  // than 30 % of the profile unexplained), so it is fitted only after the
  // sweep, with the spans kept for later: the first of them there (with
  // every condition), or after six of them have failed (blurred; their
  // spans on the first lines, read from the image's pixels, and on the
  // grey plane).
  expectScenesRead(support::PhotoCondition::Blur2, {2705582418u});
  expectScenesRead(support::PhotoCondition::AllMixed, {155436668u});
}

TEST(ThoroughReading, LineEndsLieOnTheOuterBars) {
  support::SymbolStyle style;
  style.moduleSize = 3.0;
  style.marginPixels = 10;
  const QImage image = support::renderSymbol("5901234123457", style);
  const Reading reading = readThorough(image);
  ASSERT_EQ(reading.status, AnswerKind::Read);
  // Upright: from the first bar's left edge to the last bar's right edge.
  const double left = style.marginPixels + style.quietZoneModules * style.moduleSize;
  const double right = left + 95 * style.moduleSize;
  const double start = std::min(reading.lineStart.x, reading.lineEnd.x);
  const double end = std::max(reading.lineStart.x, reading.lineEnd.x);
  EXPECT_NEAR(start, left, 1.5);
  EXPECT_NEAR(end, right, 1.5);
  EXPECT_NEAR(reading.lineStart.y, reading.lineEnd.y, 1.0);
}

// A wrong number is worse than none: symbols that are no valid EAN-13 and
// images without a symbol give no reading at all.
TEST(ThoroughReading, ReadsNothingWhereThereIsNoValidSymbol) {
  support::SymbolStyle style;
  style.moduleSize = 3.0;
  // The check digit of 5901234123457 is 7: the same bars with 8 are no symbol.
  EXPECT_EQ(readThorough(support::renderSymbol("5901234123458", style)).status, AnswerKind::Timeout);
  // Blurred, small, noisy or turned, where whole-symbol fits read the valid
  // number (the smallest on one fit alone), the wrong one is read by none
  // of the dozen or more fits its search makes.
  const support::SymbolStyle fitted[] = {
      support::greySymbolStyle(3.25, 0.0, 2, 15, 0, 255),
      support::greySymbolStyle(2.4, -7.0, 1, 25, 30, 230),
      support::greySymbolStyle(1.4, -1.0, 0, 14, 0, 255),
  };
  for (support::SymbolStyle blurred : fitted) {
    blurred.imageWidth = 640;
    blurred.imageHeight = 480;
    SCOPED_TRACE(::testing::Message() << blurred.moduleSize << " pixels a module, blur " << blurred.blurRadius);
    EXPECT_EQ(readThorough(support::renderSymbol("5901234123457", blurred)).status, AnswerKind::Read);
    EXPECT_EQ(readThorough(support::renderSymbol("5901234123458", blurred)).status, AnswerKind::Timeout);
  }
  EXPECT_EQ(readThorough(support::renderGreyNoise(320, 240, 7)).status, AnswerKind::Timeout);
  QImage blank(640, 480, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_EQ(readThorough(blank).status, AnswerKind::Timeout);
  // Half of a symbol: its right half covered.
  QImage half = support::renderSymbol("4006381333931", style);
  for (int y = 0; y < half.height(); ++y) {
    for (int x = half.width() / 2; x < half.width(); ++x) half.setPixel(x, y, qRgb(255, 255, 255));
  }
  EXPECT_EQ(readThorough(half).status, AnswerKind::Timeout);
}

TEST(ThoroughReading, SearchesEverythingLongBeforeTheBudgetOnAnEmptyImage) {
  // No symbol, a budget of a minute: the search ends when it has looked
  // everywhere, not when the budget does.
  const Reading reading = readThorough(support::renderGreyNoise(640, 480, 3), 60000);
  EXPECT_EQ(reading.status, AnswerKind::Timeout);
  EXPECT_LT(reading.decodeMs, 30000.0);
}

TEST(ThoroughReading, SamePixelsGiveTheSameReading) {
  support::SymbolStyle style;
  style.moduleSize = 2.0;
  style.rotationDegrees = 23.0;
  style.blurRadius = 1;
  style.noiseAmplitude = 20;
  const QImage image = support::renderSymbol("7622210449283", style);
  const Reading first = readThorough(image);
  ASSERT_EQ(first.status, AnswerKind::Read);
  for (int run = 0; run < 3; ++run) {
    const Reading again = readThorough(image);
    EXPECT_EQ(again.digits, first.digits);
    EXPECT_EQ(again.lineStart.x, first.lineStart.x);
    EXPECT_EQ(again.lineStart.y, first.lineStart.y);
    EXPECT_EQ(again.agreeingLines, first.agreeingLines);
  }
}

// Every layout a caller may hand over holds the same picture: the same reading.
TEST(ThoroughReading, EveryPixelLayoutReadsTheSame) {
  support::SymbolStyle style;
  style.moduleSize = 2.0;
  style.rotationDegrees = 8.0;
  const QImage image = support::renderSymbol("5901234123457", style).convertToFormat(QImage::Format_RGB32);
  const int w = image.width();
  const int h = image.height();
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  std::vector<std::uint8_t> planar(static_cast<std::size_t>(w) * h * 3);  // channel, then column, then row
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb p = image.pixel(x, y);
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      grey[i] = static_cast<std::uint8_t>(qGray(p));
      rgba[4 * i] = static_cast<std::uint8_t>(qRed(p));
      rgba[4 * i + 1] = static_cast<std::uint8_t>(qGreen(p));
      rgba[4 * i + 2] = static_cast<std::uint8_t>(qBlue(p));
      rgba[4 * i + 3] = 255;
      const std::size_t column = static_cast<std::size_t>(x) * h + y;  // column-major
      planar[column] = static_cast<std::uint8_t>(qRed(p));
      planar[column + static_cast<std::size_t>(w) * h] = static_cast<std::uint8_t>(qGreen(p));
      planar[column + 2 * static_cast<std::size_t>(w) * h] = static_cast<std::uint8_t>(qBlue(p));
    }
  }
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  const Reading reference = decoder.readPixels(viewOf(image), kBudgetMs);
  ASSERT_EQ(reference.status, AnswerKind::Read);

  struct Layout {
    const char* name;
    PixelView view;
  };
  PixelView greyView{grey.data(), w, h, w, 1, 0, PixelFormat::Grey};
  PixelView rgbaView{rgba.data(), w, h, 4 * w, 4, 1, PixelFormat::Rgba};
  PixelView planarView{planar.data(), w, h, 1, h, static_cast<std::ptrdiff_t>(w) * h, PixelFormat::Rgb};
  // Bottom-up rows: the last row first, a negative row stride.
  PixelView bottomUp{grey.data() + static_cast<std::size_t>(h - 1) * w, w, h, -w, 1, 0, PixelFormat::Grey};
  for (const Layout& layout : {Layout{"grey", greyView}, Layout{"rgba", rgbaView}, Layout{"planar", planarView}}) {
    const Reading reading = decoder.readPixels(layout.view, kBudgetMs);
    EXPECT_EQ(reading.digits, reference.digits) << layout.name;
  }
  const Reading flipped = decoder.readPixels(bottomUp, kBudgetMs);
  EXPECT_EQ(flipped.digits, reference.digits);
  // Unusable views are refused, not read.
  PixelView empty = greyView;
  empty.width = 0;
  EXPECT_EQ(decoder.readPixels(empty, kBudgetMs).status, AnswerKind::NotSupportedImageFormat);
  PixelView none = greyView;
  none.data = nullptr;
  EXPECT_EQ(decoder.readPixels(none, kBudgetMs).status, AnswerKind::NotSupportedImageFormat);
}

TEST(ThoroughReading, ReadsPhotos) {
  const std::string folder = std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/photos/";
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  for (const char* name : {"ean13-3-15", "ean13-3-19", "upca-5-02", "upca-5-09"}) {
    std::ifstream expected(folder + name + ".txt");
    std::string digits;
    expected >> digits;
    const Reading reading = decoder.readFile(folder + name + ".png", kBudgetMs);
    EXPECT_EQ(reading.status, AnswerKind::Read) << name;
    EXPECT_EQ(reading.digits, thirteen(digits)) << name;
  }
}

TEST(ThoroughReading, FileAnswersAsTheSpecifiedEngineDoesForMissingAndUnsupportedFiles) {
  support::TempDir dir;
  const std::string text = dir.filePath("notes.txt");
  std::ofstream(text) << "no image here\n";
  Decoder thorough;
  thorough.setEngine(Engine::Thorough);
  Decoder specified;
  for (const std::string& path : {dir.filePath("missing.png"), text, dir.path()}) {
    const Reading reading = thorough.readFile(path, 1000);
    EXPECT_EQ(tarnwick::answerText(reading), specified.decodeFile(path, 1000)) << path;
    EXPECT_EQ(thorough.decodeFile(path, 1000), specified.decodeFile(path, 1000)) << path;
  }
}

TEST(ThoroughReading, TheSpecifiedEngineStaysTheDefault) {
  Decoder decoder;
  EXPECT_EQ(decoder.engine(), Engine::Specified);
  support::SymbolStyle style;
  style.moduleSize = 2.0;
  const QImage image = support::renderSymbol("5901234123457", style).convertToFormat(QImage::Format_RGB32);
  const Reading reading = decoder.readPixels(viewOf(image), kBudgetMs);
  EXPECT_EQ(reading.engine, Engine::Specified);
  ASSERT_EQ(reading.status, AnswerKind::Read);
  EXPECT_EQ(tarnwick::answerText(reading),
            decoder.decodePixels(support::toBgrRows(image).bytes.data(), image.width(), image.height(),
                                 3 * image.width()));
}

}  // namespace
