// Tests of the test-support symbol renderer: its encoding, its pixels, its
// format variants and its process helper. The other tests trust it to draw
// exactly the symbol it is asked for.
#include "symbol_renderer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::testing {
namespace {

// Checks the drawing helpers against answers written out by hand, so that a fault in them does not
// pass for a fault in the reader. The module strings are settled first, then serve as the measure
// for pixels: a rendered row is turned back into characters or run lengths and compared with the
// widened modules. Format variants are judged after toBgrRows has reduced them to plain
// blue-green-red bytes, which makes different image formats comparable. File and process helpers
// are exercised against the real file system and shell. The tests share constants and small
// helpers but no changing state, so they can run in any order.
constexpr const char* kWorkedExample = "7351280469234";
// Written out as a literal rather than computed, so that it can catch an error in eanModules; the
// transparency test also counts its bars.
constexpr const char* kWorkedExampleModules =
    "*_*_****_*_***__*__**__*__**_**_**_***_*__***_*_*_*_***__*_*____***_*__**_**__*____*_*_***__*_*";

// ---------------------------------------------------------------------------
// Encoding

TEST(EanModules, WorkedExample) { EXPECT_EQ(eanModules(kWorkedExample), kWorkedExampleModules); }

TEST(EanModules, GuardsFrameTwelveDigitsOfSevenModules) {
  // The encoder takes the thirteenth digit as given: 9999999999999 has the wrong check digit (4
  // would be right) and must still encode. Tests elsewhere draw such invalid symbols on purpose.
  for (const char* digits : {"5901234123457", "0000000000000", "9999999999999", "4006381333931"}) {
    SCOPED_TRACE(digits);
    const std::string modules = eanModules(digits);
    ASSERT_EQ(modules.size(), 95u);
    EXPECT_EQ(modules.substr(0, 3), "*_*");
    // The left half ends at 3 + 6 * 7 = 45, the centre guard takes five modules, and the right
    // half runs from 50 to 92, where the end guard brings the total to 95.
    EXPECT_EQ(modules.substr(45, 5), "_*_*_");
    EXPECT_EQ(modules.substr(92, 3), "*_*");
    EXPECT_EQ(modules.find_first_not_of("*_"), std::string::npos);
    // Left digits start with a space, right digits with a bar.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(modules[3 + 7 * i], '_') << "left digit " << i;
      EXPECT_EQ(modules[50 + 7 * i], '*') << "right digit " << i;
    }
  }
}

// One digit's seven modules at one symbol position, chosen so that the
// leading digit selects the code set named.
struct DigitCase {
  const char* digits;
  int position;  // 0..11 after the leading digit
  // Shown in the failure message only; the code set really used follows from the leading digit of
  // `digits`.
  const char* codeSet;
  const char* modules;
};

// A leading 0 puts all six left digits in L, so G patterns need another leading digit. In
// 1006000000000, position 2 is the 6, and the leading 1 makes that position G.
TEST(EanModules, DigitPatternsOfEachCodeSet) {
  const DigitCase cases[] = {
      {"0000000000000", 0, "L", "___**_*"},
      {"1000000000000", 2, "G", "_*__***"},  // 1: L L G L G G
      {"0000000000000", 6, "R", "***__*_"},
      {"0600000000000", 0, "L", "_*_****"},
      {"1660000000000", 1, "L", "_*_****"},   // 1: L L G L G G
      {"1006000000000", 2, "G", "____*_*"},
      {"0000000600000", 6, "R", "*_*____"},
      {"0999999999999", 5, "L", "___*_**"},
      {"9099999999999", 1, "G", "__*_***"},   // 9: L G G L G L
      {"0000000000009", 11, "R", "***_*__"},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(std::string(c.digits) + " position " + std::to_string(c.position) + " " +
                 c.codeSet);
    // The right half skips the centre guard: position 2 starts at 3 + 14 = 17, position 11 at 50 +
    // 35 = 85.
    const int offset = c.position < 6 ? 3 + 7 * c.position : 50 + 7 * (c.position - 6);
    EXPECT_EQ(eanModules(c.digits).substr(offset, 7), c.modules);
  }
}

// The twelve digits must be encoded as they stand behind a zero, not taken for an EAN-13 that
// lacks its check digit.
TEST(EanModules, UpcAIsEan13WithLeadingZero) {
  for (const char* upc : {"036000291452", "012345678905", "123456789012", "999999999993"}) {
    SCOPED_TRACE(upc);
    const std::string modules = eanModules(upc);
    EXPECT_EQ(modules.size(), 95u);
    EXPECT_EQ(modules, eanModules(std::string("0") + upc));
  }
}

// Failure is an empty string. The cases cover lengths 0, 11 and 14, and also the accepted lengths
// 12 and 13 with one character that is no digit, so that a length test alone does not pass.
TEST(EanModules, RejectsWrongLengthOrNonDigits) {
  for (const char* bad : {"", "73512804692", "73512804692345", "735128046923x", "7351280 69234",
                          "-35128046923"}) {
    EXPECT_EQ(eanModules(bad), "") << '"' << bad << '"';
  }
}

// Weights alternate 1, 3 from the leading digit, and the check digit fills the sum up to a
// multiple of ten. For 735128046923 the sum is 106, so the digit is 4.
TEST(EanCheckDigit, KnownNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"735128046923", "7351280469234"},
      {"590123412345", "5901234123457"},
      {"400638133393", "4006381333931"},
      {"003600029145", "0036000291452"},  // UPC-A 036000291452
      {"000000000000", "0000000000000"},
      {"000000000001", "0000000000017"},  // weight 3 on the last of the twelve
      {"100000000000", "1000000000009"},  // weight 1 on the leading digit
  };
  for (const auto& [twelve, thirteen] : cases) EXPECT_EQ(eanWithCheckDigit(twelve), thirteen);
  // Just twelve digits are accepted: eleven, a number already complete, and twelve characters with
  // a letter all give an empty string.
  EXPECT_EQ(eanWithCheckDigit("73512804692"), "");
  EXPECT_EQ(eanWithCheckDigit("7351280469234"), "");
  EXPECT_EQ(eanWithCheckDigit("73512804692a"), "");
}

// ---------------------------------------------------------------------------
// Pixels

// Colours that differ from each other and from the background, so that the
// quiet zone can be told from the margin.
const QRgb kBar = qRgb(20, 30, 120);
const QRgb kSpace = qRgb(250, 240, 200);
const QRgb kBackground = qRgb(255, 255, 255);

// Changes the colours alone. The pixel test counts on the defaults left here: three pixels a
// module and eleven quiet modules on each side.
SymbolStyle colouredStyle() {
  SymbolStyle style;
  style.barColour = QColor::fromRgb(kBar);
  style.spaceColour = QColor::fromRgb(kSpace);
  style.backgroundColour = QColor::fromRgb(kBackground);
  return style;
}

// The pixels of row `y` from `x` on, `count` of them, as one character each:
// '*' bar colour, '_' space colour, '.' background, '?' anything else.
std::string rowText(const QImage& image, int y, int x, int count) {
  std::string text;
  for (int i = x; i < x + count; ++i) {
    // Forces the alpha byte to opaque, as it is in the qRgb constants, so that the colour alone
    // decides the match.
    const QRgb pixel = image.pixel(i, y) | 0xFF000000u;
    text += pixel == kBar ? '*' : pixel == kSpace ? '_' : pixel == kBackground ? '.' : '?';
  }
  return text;
}

// Repeats each module in place: "*_" with factor 3 becomes "***___".
std::string widened(const std::string& modules, int factor) {
  std::string pixels;
  for (char module : modules) pixels.append(factor, module);
  return pixels;
}

TEST(RenderSymbol, UprightRowsHoldQuietZonesAndModulesPixelExact) {
  for (const char* digits : {kWorkedExample, "036000291452"}) {
    SCOPED_TRACE(digits);
    const SymbolStyle style = colouredStyle();
    const QImage image = renderSymbol(digits, style);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB32);

    // 95 modules and two quiet zones of 11 make 117, at three pixels each 351. The expected text
    // adds one background pixel at either end, so a symbol drawn a pixel too wide fails.
    const int symbolPixels = (95 + 2 * 11) * 3;
    const std::string expected =
        "." + widened(std::string(11, '_') + eanModules(digits) + std::string(11, '_'), 3) + ".";
    // Find the symbol's left edge on the middle row.
    const int middle = image.height() / 2;
    const std::string wholeRow = rowText(image, middle, 0, image.width());
    // The first space-coloured pixel is the quiet zone's edge, which can be found only because the
    // background has a colour of its own.
    const std::size_t left = wholeRow.find('_');
    ASSERT_NE(left, std::string::npos);
    // `left` is unsigned and 1 is subtracted below: without a margin pixel before the symbol the
    // subtraction would wrap round.
    ASSERT_GE(left, 1u);
    ASSERT_LE(left + symbolPixels + 1, static_cast<std::size_t>(image.width()));
    EXPECT_EQ(wholeRow.substr(left - 1, symbolPixels + 2), expected);

    // Every row of the symbol is the same; the rows just outside are margin.
    int symbolRows = 0;
    for (int y = 0; y < image.height(); ++y) {
      const std::string row = rowText(image, y, left - 1, symbolPixels + 2);
      if (row == expected) {
        ++symbolRows;
      } else {
        EXPECT_EQ(row, std::string(symbolPixels + 2, '.')) << "row " << y;
      }
    }
    // A count, because the loop above would also pass if every row were margin.
    EXPECT_EQ(symbolRows, style.barHeight);
  }
}

// Run lengths of dark (luminance below half) and bright samples.
std::vector<int> runLengths(const std::vector<int>& grey) {
  // Samples 255, 255, 0, 0, 0, 255 give 2, 3, 1. The result does not say whether the first run is
  // dark or bright; the caller must know.
  std::vector<int> runs;
  bool dark = false;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const bool isDark = grey[i] < 128;
    // The first sample opens a run whatever its shade; otherwise back() would be called on an
    // empty vector.
    if (i == 0 || isDark != dark) runs.push_back(0);
    ++runs.back();
    dark = isDark;
  }
  return runs;
}

// The same form as runLengths, from modules: "*_**" with factor 3 gives 3, 3, 6.
std::vector<int> moduleRuns(const std::string& modules, int factor) {
  std::vector<int> runs;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (i == 0 || modules[i] != modules[i - 1]) runs.push_back(0);
    runs.back() += factor;
  }
  return runs;
}

TEST(RenderSymbol, RotationIsCounterClockwise) {
  // Asymmetric, so reading direction shows.
  const std::string modules = eanModules(kWorkedExample);
  std::vector<int> expected = moduleRuns(modules, 3);
  expected.insert(expected.begin(), 1000);  // a bright run before the start guard
  // The two 1000s stand for the bright margins. They keep the indices and the count in step with
  // the measured runs (59 in the symbol, 61 with both) and are never compared.
  expected.push_back(1000);

  struct Turn {
    double degrees;
    bool vertical;    // read along the middle column instead of the middle row
    bool backwards;   // read from the right, or from the bottom
  };
  // After a quarter turn counter-clockwise the symbol's start lies at the bottom, so 90 is read
  // upwards. 270 and -90 are the same turn and share their expectation.
  for (const Turn& turn : {Turn{0, false, false}, Turn{90, true, true}, Turn{180, false, true},
                           Turn{270, true, false}, Turn{-90, true, false}}) {
    SCOPED_TRACE(turn.degrees);
    SymbolStyle style;
    style.rotationDegrees = turn.degrees;
    const QImage image = renderSymbol(kWorkedExample, style).convertToFormat(QImage::Format_Grayscale8);
    std::vector<int> grey;
    const int length = turn.vertical ? image.height() : image.width();
    for (int i = 0; i < length; ++i) {
      const int along = turn.backwards ? length - 1 - i : i;
      grey.push_back(turn.vertical ? qGray(image.pixel(image.width() / 2, along))
                                   : qGray(image.pixel(along, image.height() / 2)));
    }
    std::vector<int> runs = runLengths(grey);
    ASSERT_EQ(runs.size(), expected.size());
    // The first and last runs are left out, since their length depends on the size of the margin.
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], expected[i]) << "run " << i;
  }
}

TEST(RenderSymbol, FractionalModulesAndAnglesStayInsideTheFittedImage) {
  for (double degrees : {17.0, 45.0, 133.0, -30.0}) {
    SCOPED_TRACE(degrees);
    SymbolStyle style;
    style.moduleSize = 1.7;
    style.rotationDegrees = degrees;
    style.backgroundColour = Qt::red;  // the margin
    const QImage image = renderSymbol(kWorkedExample, style);
    ASSERT_FALSE(image.isNull());
    // The outermost pixels are margin: the symbol fits.
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_EQ(image.pixel(x, 0), qRgb(255, 0, 0)) << x;
      ASSERT_EQ(image.pixel(x, image.height() - 1), qRgb(255, 0, 0)) << x;
    }
    for (int y = 0; y < image.height(); ++y) {
      ASSERT_EQ(image.pixel(0, y), qRgb(255, 0, 0)) << y;
      ASSERT_EQ(image.pixel(image.width() - 1, y), qRgb(255, 0, 0)) << y;
    }
    // The centre pixel lies inside the symbol: black or white.
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    // Red margin would give 255 against 0; black, white and any grey blended from them have equal
    // channels.
    EXPECT_EQ(qRed(centre), qBlue(centre));
  }
}

TEST(RenderSymbol, NoiseIsReproducibleFromItsSeed) {
  SymbolStyle style;
  style.noiseAmplitude = 40;
  style.blurRadius = 1;
  const QImage first = renderSymbol(kWorkedExample, style);
  EXPECT_EQ(first, renderSymbol(kWorkedExample, style));
  // The style is otherwise unchanged, so the seed alone must make the difference; this relies on
  // the default seed not being 2.
  style.noiseSeed = 2;
  EXPECT_NE(first, renderSymbol(kWorkedExample, style));
  style.noiseAmplitude = 0;
  style.blurRadius = 0;
  EXPECT_NE(first, renderSymbol(kWorkedExample, style));
}

TEST(RenderSymbol, RejectsWhatItCannotEncode) {
  EXPECT_TRUE(renderSymbol("12345").isNull());
  SymbolStyle style;
  style.moduleSize = 0;
  EXPECT_TRUE(renderSymbol(kWorkedExample, style).isNull());
}

// ---------------------------------------------------------------------------
// 24-bit rows and format variants

TEST(BgrRows, StridePaddingAndTransparencyOnWhite) {
  // Black at alpha 128 over white leaves 255 - 128 = 127 in each channel, and the fully
  // transparent green must come out white, its hidden colour ignored.
  QImage image(3, 2, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(255, 0, 0, 255));   // opaque red
  image.setPixel(1, 0, qRgba(10, 200, 30, 0));   // fully transparent green
  image.setPixel(2, 0, qRgba(0, 0, 0, 128));     // half-transparent black
  image.setPixel(0, 1, qRgba(0, 0, 255, 255));   // opaque blue
  image.setPixel(1, 1, qRgba(0, 0, 0, 255));     // opaque black
  image.setPixel(2, 1, qRgba(1, 2, 3, 255));     // byte order

  const BgrRows rows = toBgrRows(image, 5);
  EXPECT_EQ(rows.width, 3);
  EXPECT_EQ(rows.height, 2);
  EXPECT_EQ(rows.stride, 3 * 3 + 5);
  // The last row carries its padding too: 2 * 14 = 28 bytes. What the padding holds is not
  // checked.
  ASSERT_EQ(rows.bytes.size(), 2u * rows.stride);
  const std::vector<std::uint8_t> row0(rows.bytes.begin(), rows.bytes.begin() + 9);
  const std::vector<std::uint8_t> row1(rows.bytes.begin() + rows.stride,
                                       rows.bytes.begin() + rows.stride + 9);
  EXPECT_EQ(row0, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 255, 127, 127, 127}));
  EXPECT_EQ(row1, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0, 3, 2, 1}));

  const BgrRows unpadded = toBgrRows(image);
  // QImage aligns its own scan lines to four bytes, which would make 12 here; unpadded rows must
  // be packed to 9.
  EXPECT_EQ(unpadded.stride, 9);
  EXPECT_EQ(unpadded.bytes.size(), 18u);
}

TEST(PixelLayouts, EveryLayoutGivesTheSameRowsForABlackAndWhiteSymbol) {
  // Black and white only, because a one-bit layout could not keep other colours.
  const QImage plain = renderSymbol(kWorkedExample);
  const BgrRows reference = toBgrRows(plain);
  for (PixelLayout layout : kAllPixelLayouts) {
    SCOPED_TRACE(pixelLayoutName(layout));
    const QImage variant = convertPixels(plain, layout);
    ASSERT_FALSE(variant.isNull());
    EXPECT_EQ(toBgrRows(variant).bytes, reference.bytes);
  }
  // Equal bytes alone would also be given by a conversion that returned its input, so the formats
  // themselves are checked.
  EXPECT_EQ(convertPixels(plain, PixelLayout::Indexed8).format(), QImage::Format_Indexed8);
  EXPECT_EQ(convertPixels(plain, PixelLayout::Mono).format(), QImage::Format_Mono);
  EXPECT_EQ(convertPixels(plain, PixelLayout::Grayscale16).format(), QImage::Format_Grayscale16);
  EXPECT_EQ(convertPixels(plain, PixelLayout::Rgba64).format(), QImage::Format_RGBA64);
}

TEST(PixelLayouts, TransparentVariantsHaveClearBackgroundAndOpaqueBars) {
  const QImage plain = renderSymbol(kWorkedExample);
  for (const QImage& transparent :
       {renderTransparentSymbol(kWorkedExample), toTransparentArgb32(plain)}) {
    ASSERT_EQ(transparent.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(transparent.pixel(0, 0)), 0);
    int opaque = 0;
    int clear = 0;
    for (int x = 0; x < transparent.width(); ++x) {
      const int alpha = qAlpha(transparent.pixel(x, transparent.height() / 2));
      opaque += alpha == 255;
      clear += alpha == 0;
    }
    // No pixel may be partly transparent. The row holds 51 bar modules, hence 153 opaque pixels.
    EXPECT_EQ(opaque + clear, transparent.width());
    EXPECT_EQ(opaque, 3 * static_cast<int>(std::count(kWorkedExampleModules,
                                                      kWorkedExampleModules + 95, '*')));
    EXPECT_EQ(toBgrRows(transparent).bytes, toBgrRows(plain).bytes);
  }
}

// Splitting a colour into alpha and colour rounds to eight bits, so compositing it on white again
// may be one level off.
TEST(PixelLayouts, TransparentArgbRecompositesGreysAndColours) {
  QImage image(4, 1, QImage::Format_RGB32);
  image.setPixel(0, 0, qRgb(128, 128, 128));
  image.setPixel(1, 0, qRgb(250, 240, 200));
  image.setPixel(2, 0, qRgb(20, 30, 120));
  image.setPixel(3, 0, qRgb(255, 255, 255));
  const BgrRows expected = toBgrRows(image);
  const BgrRows actual = toBgrRows(toTransparentArgb32(image));
  ASSERT_EQ(actual.bytes.size(), expected.bytes.size());
  for (std::size_t i = 0; i < expected.bytes.size(); ++i)
    EXPECT_NEAR(actual.bytes[i], expected.bytes[i], 1) << "byte " << i;
}

// ---------------------------------------------------------------------------
// Files

TEST(SymbolFiles, WrittenFilesReadBackAsRendered) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const SymbolStyle style;
  const QImage rendered = renderSymbol(kWorkedExample, style);
  for (const char* format : {"png", "bmp", "tiff"}) {
    SCOPED_TRACE(format);
    const std::string path =
        writeSymbolFile(dir.path(), std::string("symbol.") + format, kWorkedExample, style, format);
    ASSERT_FALSE(path.empty());
    QImage loaded(QString::fromStdString(path));
    ASSERT_FALSE(loaded.isNull());
    // Compared as rows because a loader may choose another pixel format; the three file formats
    // are written without loss, so the bytes must match exactly.
    EXPECT_EQ(toBgrRows(loaded).bytes, toBgrRows(rendered).bytes);
  }
  // The folder does not exist, and writeImage must report failure rather than create it.
  EXPECT_FALSE(writeImage(rendered, dir.filePath("missing/symbol.png"), "png"));
}

TEST(SymbolFiles, TempDirIsRemovedWithItsContent) {
  std::string path;
  {
    // The inner scope runs the destructors before the last check, and the file written here makes
    // the folder non-empty, so removal has to take the content as well.
    TempDir dir;
    path = dir.path();
    ASSERT_FALSE(path.empty());
    TempDir other;
    EXPECT_NE(other.path(), path);
    ASSERT_TRUE(writeImage(renderSymbol(kWorkedExample), dir.filePath("a.png"), "png"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.filePath("a.png"))));
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

// ---------------------------------------------------------------------------
// Processes

TEST(RunProgram, SeparatesOutputStreamsAndKeepsTheExitCode) {
  // After the script, "sh" becomes $0 and "a b" becomes $1. The space shows that an argument
  // arrives whole, not split into words.
  const ProcessResult result =
      runProgram("/bin/sh", {"-c", "printf 'out %s' \"$1\"; printf err >&2; exit 3", "sh", "a b"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "out a b");
  EXPECT_EQ(result.err, "err");
}

TEST(RunProgram, KillsAProgramThatOutlivesItsTimeout) {
  // exec puts sleep in the shell's own process, so the kill reaches it; as a child it could live
  // on and hold the output open. What was printed before the kill must still be returned.
  const ProcessResult result = runProgram("/bin/sh", {"-c", "printf started; exec sleep 20"}, 0.3);
  EXPECT_EQ(result.exitStatus, -1);
  EXPECT_EQ(result.out, "started");
}

TEST(RunProgram, AProgramThatCannotBeExecutedExitsWith127) {
  // The number a shell gives for a command not found, distinct from the -1 of a program killed at
  // its timeout.
  EXPECT_EQ(runProgram("/nonexistent/program", {}).exitStatus, 127);
}

}  // namespace
}  // namespace tarnwick::testing
