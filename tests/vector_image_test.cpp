// Vector images (WMF, EMF, SVG): rendering, size, failure on damaged files,
// and reads through the whole engine.
#include "vector_image.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decoder.h"
#include "symbol_renderer.h"
#include "wmf_writer.h"

namespace tarnwick {
namespace {

using testing::TempDir;

std::string fixturePath(const std::string& name) {
  return std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/vector/" + name;
}

std::string readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

bool isDark(QRgb pixel) { return qGray(pixel) < 128; }
bool isWhite(QRgb pixel) { return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255; }

// The 95 modules read off one row of `image`: the span from the first to the
// last dark pixel is the symbol (it begins and ends with a bar), each module
// sampled at its centre.
std::string modulesOnRow(const QImage& image, int y) {
  int first = -1, last = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (isDark(image.pixel(x, y))) {
      if (first < 0) first = x;
      last = x;
    }
  }
  if (first < 0) return std::string();
  const double module = (last + 1 - first) / 95.0;
  std::string modules;
  for (int i = 0; i < 95; ++i) {
    const int x = static_cast<int>(first + (i + 0.5) * module);
    modules += isDark(image.pixel(x, y)) ? '*' : '_';
  }
  return modules;
}

// Dark pixels on row `y` against the ink that `modules` puts between the
// first and the last dark pixel: 1.0 when every bar has its true width.
double inkRatioOnRow(const QImage& image, int y, const std::string& modules) {
  int first = -1, last = -1, dark = 0;
  for (int x = 0; x < image.width(); ++x) {
    if (isDark(image.pixel(x, y))) {
      if (first < 0) first = x;
      last = x;
      ++dark;
    }
  }
  if (first < 0) return 0.0;
  const double barModules = static_cast<double>(std::count(modules.begin(), modules.end(), '*'));
  return dark / ((last + 1 - first) * barModules / static_cast<double>(modules.size()));
}

struct SymbolFixture {
  const char* file;
  const char* digits;  // the 13 digits read, UPC-A with its leading 0
  int width;           // the rendered size: the file's frame, longer side 1000
  int height;
};

// zint's EMF and SVG of the same symbol share one frame; the WMFs are drawn by
// the test support's writer at 20 units per module.
const SymbolFixture kSymbolFixtures[] = {
    {"ean13.emf", "4006381333931", 1000, 518},
    {"ean13.svg", "4006381333931", 1000, 518},
    {"ean13.svgz", "4006381333931", 1000, 518},
    {"ean13.wmf", "4006381333931", 1000, 701},
    {"upca.emf", "0036000291452", 1000, 518},
    {"upca.svg", "0036000291452", 1000, 518},
    {"upca.wmf", "0036000291452", 1000, 701},
};

void PrintTo(const SymbolFixture& fixture, std::ostream* out) { *out << fixture.file; }

class VectorFixtureTest : public ::testing::TestWithParam<SymbolFixture> {};

// Rendered at the frame's proportions on white, with every bar its own width:
// an outline around each bar (as a null pen drawn as a thin pen gives) would
// shift the module boundaries and break the pattern.
TEST_P(VectorFixtureTest, RendersTheSymbolAtItsFrameOnWhite) {
  const SymbolFixture& fixture = GetParam();
  QImage image;
  ASSERT_EQ(loadVectorImage(fixturePath(fixture.file), image), VectorLoad::Loaded);
  EXPECT_EQ(image.width(), fixture.width);
  EXPECT_EQ(image.height(), fixture.height);
  EXPECT_TRUE(isWhite(image.pixel(0, 0)));
  EXPECT_TRUE(isWhite(image.pixel(image.width() - 1, 0)));
  EXPECT_TRUE(isWhite(image.pixel(0, image.height() / 2)));
  EXPECT_TRUE(isWhite(image.pixel(image.width() - 1, image.height() / 2)));
  const std::string expected = testing::eanModules(fixture.digits);
  for (const double at : {0.3, 0.5, 0.7}) {
    const int y = static_cast<int>(image.height() * at);
    EXPECT_EQ(modulesOnRow(image, y), expected) << "row at " << at;
    EXPECT_NEAR(inkRatioOnRow(image, y, expected), 1.0, 0.02) << "row at " << at;
  }
}

TEST_P(VectorFixtureTest, DecodesToItsDigits) {
  const SymbolFixture& fixture = GetParam();
  const std::string answer = decodeImageFile(fixturePath(fixture.file), 5000);
  ASSERT_EQ(answer.size(), kResultTextLength) << answer;
  EXPECT_EQ(answer.substr(0, 13), fixture.digits);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VectorFixtureTest, ::testing::ValuesIn(kSymbolFixtures),
                         [](const ::testing::TestParamInfo<SymbolFixture>& info) {
                           std::string name = info.param.file;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// Damaged metafiles

struct Damage {
  const char* name;
  const char* fixture;
  std::string (*apply)(std::string bytes);
};

std::string cutInHalf(std::string bytes) { return bytes.substr(0, bytes.size() / 2); }
std::string keepHeaderOnly(std::string bytes) { return bytes.substr(0, 60); }
std::string dropLastByte(std::string bytes) { return bytes.substr(0, bytes.size() - 1); }
std::string overwriteTail(std::string bytes) {
  for (std::size_t i = bytes.size() / 4; i < bytes.size(); ++i) bytes[i] = '\xFF';
  return bytes;
}
// The size field of the record after the EMF header claims the whole rest of
// the file and more.
std::string oversizeSecondEmfRecord(std::string bytes) {
  const std::size_t at = 108 + 4;
  for (int i = 0; i < 4; ++i) bytes[at + i] = '\x7F';
  return bytes;
}
// The first WMF record after the headers claims two billion words.
std::string oversizeFirstWmfRecord(std::string bytes) {
  const std::size_t at = 22 + 18;
  for (int i = 0; i < 4; ++i) bytes[at + i] = i == 3 ? '\x7F' : '\xFF';
  return bytes;
}

const Damage kDamages[] = {
    {"EmfCutInHalf", "ean13.emf", cutInHalf},
    {"EmfHeaderOnly", "ean13.emf", keepHeaderOnly},
    {"EmfWithoutLastByte", "ean13.emf", dropLastByte},
    {"EmfTailOverwritten", "ean13.emf", overwriteTail},
    {"EmfRecordTooLong", "ean13.emf", oversizeSecondEmfRecord},
    {"WmfCutInHalf", "ean13.wmf", cutInHalf},
    {"WmfHeaderOnly", "ean13.wmf", keepHeaderOnly},
    {"WmfTailOverwritten", "ean13.wmf", overwriteTail},
    {"WmfRecordTooLong", "ean13.wmf", oversizeFirstWmfRecord},
    {"SvgCutInHalf", "ean13.svg", cutInHalf},
    {"SvgTailOverwritten", "ean13.svg", overwriteTail},
    {"SvgzCutInHalf", "ean13.svgz", cutInHalf},
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedVectorTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedVectorTest, IsRefusedAsUnsupported) {
  const Damage& damage = GetParam();
  TempDir dir;
  const std::string path = dir.filePath(std::string("damaged-") + damage.fixture);
  ASSERT_TRUE(testing::writeBytes(path, damage.apply(readBytes(fixturePath(damage.fixture)))));
  QImage image;
  EXPECT_EQ(loadVectorImage(path, image), VectorLoad::Failed);
  EXPECT_EQ(decodeImageFile(path, 5000), kNotSupportedImageFormat);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedVectorTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// The command line stays clean and alive on a damaged metafile: the converter's
// complaints do not reach its output, and the process ends normally.
TEST(DamagedVectorCommandLine, AnswersOnlyTheMessage) {
  TempDir dir;
  for (const char* fixture : {"ean13.emf", "ean13.wmf"}) {
    const std::string path = dir.filePath(std::string("broken-") + fixture);
    ASSERT_TRUE(testing::writeBytes(path, overwriteTail(readBytes(fixturePath(fixture)))));
    const testing::ProcessResult result = testing::runTarnwick({path});
    EXPECT_EQ(result.out, kNotSupportedImageFormat) << fixture;
    EXPECT_EQ(result.err, "") << fixture;
    EXPECT_LT(result.exitStatus, 128) << fixture;
  }
}

// ---------------------------------------------------------------------------
// Telling vector files from others by content

struct Sniff {
  const char* name;
  const char* fileName;
  std::string content;
  VectorLoad expected;
};

const std::string kTinySvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
    "<rect x=\"10\" y=\"0\" width=\"20\" height=\"20\" fill=\"#000\"/></svg>";

const Sniff kSniffs[] = {
    {"BareSvg", "picture.svg", kTinySvg, VectorLoad::Loaded},
    {"SvgNamedPng", "picture.png", kTinySvg, VectorLoad::Loaded},
    {"SvgAfterPrologue", "picture.svg",
     "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n"
     "<!DOCTYPE svg [ <!ENTITY ink \"#000\"> ]>\n" + kTinySvg,
     VectorLoad::Loaded},
    {"PrefixedSvgRoot", "picture.svg",
     "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
     "<s:rect width=\"20\" height=\"20\"/></s:svg>",
     VectorLoad::Loaded},
    {"OtherXml", "picture.svg", "<?xml version=\"1.0\"?><html><svg/></html>", VectorLoad::NotVector},
    {"PlainText", "picture.emf", "just some text, no picture\n", VectorLoad::NotVector},
    {"EmptyFile", "picture.wmf", "", VectorLoad::NotVector},
    {"SvgWithoutSize", "picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\"/>",
     VectorLoad::Failed},
};

void PrintTo(const Sniff& sniff, std::ostream* out) { *out << sniff.name; }

class SniffTest : public ::testing::TestWithParam<Sniff> {};

TEST_P(SniffTest, DecidesByContent) {
  const Sniff& sniff = GetParam();
  TempDir dir;
  const std::string path = dir.filePath(sniff.fileName);
  ASSERT_TRUE(testing::writeBytes(path, sniff.content));
  QImage image;
  EXPECT_EQ(loadVectorImage(path, image), sniff.expected);
}

INSTANTIATE_TEST_SUITE_P(Contents, SniffTest, ::testing::ValuesIn(kSniffs),
                         [](const ::testing::TestParamInfo<Sniff>& info) { return std::string(info.param.name); });

TEST(VectorSniff, RasterImageIsNotVector) {
  TempDir dir;
  const std::string path = testing::writeSymbolFile(dir.path(), "symbol.emf", "4006381333931",
                                                    testing::SymbolStyle(), "png");
  ASSERT_FALSE(path.empty());
  QImage image;
  EXPECT_EQ(loadVectorImage(path, image), VectorLoad::NotVector);
}

// ---------------------------------------------------------------------------
// Output size

struct FrameCase {
  const char* name;
  const char* width;
  const char* height;
  int expectedWidth;
  int expectedHeight;
};

const FrameCase kFrames[] = {
    {"SmallScaledUp", "50", "10", 1000, 200},
    {"TallSmallScaledUp", "10", "40", 250, 1000},
    {"InRangeKept", "2000", "500", 2000, 500},
    {"LargeScaledDown", "10000", "20000", 2000, 4000},
    {"HugeThinKeepsOneRow", "1000000000", "1", 4000, 1},
};

void PrintTo(const FrameCase& frame, std::ostream* out) { *out << frame.name; }

class FrameSizeTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameSizeTest, LongerSideBetween1000And4000) {
  const FrameCase& frame = GetParam();
  TempDir dir;
  const std::string path = dir.filePath("frame.svg");
  ASSERT_TRUE(testing::writeBytes(path, std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") +
                                            frame.width + "\" height=\"" + frame.height + "\"/>"));
  QImage image;
  ASSERT_EQ(loadVectorImage(path, image), VectorLoad::Loaded);
  EXPECT_EQ(image.width(), frame.expectedWidth);
  EXPECT_EQ(image.height(), frame.expectedHeight);
  EXPECT_TRUE(isWhite(image.pixel(image.width() / 2, image.height() / 2)));
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameSizeTest, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// A WMF drawn at run time, with a frame far from square, keeps its
// proportions and its bars.
TEST(WmfFrame, WideSymbolKeepsItsProportions) {
  TempDir dir;
  const std::string path = dir.filePath("wide.wmf");
  const std::string modules = testing::eanModules("5901234123457");
  ASSERT_TRUE(testing::writeBytes(path, testing::wmfBarcode(modules, 40, 200, 11)));
  QImage image;
  ASSERT_EQ(loadVectorImage(path, image), VectorLoad::Loaded);
  // 117 modules of 40 units wide, 200 + 880 units high.
  EXPECT_EQ(image.width(), 1000);
  EXPECT_NEAR(image.height(), 1000.0 * 1080 / 4680, 1.0);
  EXPECT_EQ(modulesOnRow(image, image.height() / 2), modules);
}

}  // namespace
}  // namespace tarnwick
