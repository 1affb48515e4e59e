// Vector images (WMF, EMF, SVG): rendering, size, failure on damaged files,
// and reads through the whole engine.
#include "vector_image.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// Vector files drawn on several threads while others read raster images: a
// child forked while another thread held one of Qt's locks would wait on it
// until the load cap and answer "not supported".
TEST(VectorThreads, DrawnWhileOtherThreadsReadRasterImages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtime's allocator takes a lock of its own that fork does
  // not take: a child forked while another thread allocates waits on it.
  GTEST_SKIP() << "the sanitizer's allocator cannot be used in a child forked among threads";
#endif
  TempDir dir;
  const std::string png =
      testing::writeSymbolFile(dir.path(), "symbol.png", "4006381333931", testing::SymbolStyle(), "png");
  ASSERT_FALSE(png.empty());
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        if ((t + round) % 2 == 0) {
          ImageSource source;
          if (!loadImage(source, png) || !lockImageRows(source)) ++failed;
          releaseImage(source);
        } else {
          QImage image;
          if (loadVectorImage(fixturePath(t % 4 == 1 ? "ean13.wmf" : "ean13.svg"), image) != VectorLoad::Loaded) {
            ++failed;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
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
// References outside the file

// An SVG document of 200 x 100 with `body` inside the root, after `prolog`.
std::string svgDocument(const std::string& body, const std::string& prolog = std::string()) {
  return prolog +
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "width=\"200\" height=\"100\">" +
         body + "</svg>";
}

std::string base64(const std::string& bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// A black 20 x 20 PNG, as a data: URI.
std::string blackPngUri() {
  TempDir dir;
  QImage black(20, 20, QImage::Format_RGB32);
  black.fill(Qt::black);
  const std::string path = dir.filePath("black.png");
  if (!black.save(QString::fromStdString(path), "PNG")) return std::string();
  return "data:image/png;base64," + base64(readBytes(path));
}

struct ReferenceCase {
  const char* name;
  std::string (*svg)();  // `other.png` and `other.svg` exist beside the file
  VectorLoad expected;
};

// A symbol image beside the SVG: a renderer that followed the reference would
// draw it, so a refusal here is the check and nothing else.
const ReferenceCase kReferenceCases[] = {
    {"ImageHrefRelative", [] { return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"other.png\"/>"); },
     VectorLoad::Failed},
    {"ImageHrefSvg2", [] { return svgDocument("<image width=\"200\" height=\"100\" href=\"other.png\"/>"); },
     VectorLoad::Failed},
    {"ImageHrefOtherPrefix",
     [] {
       return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:l=\"http://www.w3.org/1999/xlink\" "
                          "width=\"200\" height=\"100\"><image width=\"200\" height=\"100\" l:href=\"other.png\"/></svg>");
     },
     VectorLoad::Failed},
    {"ImageHrefAbsolute", [] { return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"/etc/hostname\"/>"); },
     VectorLoad::Failed},
    {"ImageHrefFileUrl",
     [] { return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"file:///etc/hostname\"/>"); },
     VectorLoad::Failed},
    {"ImageHrefHttp",
     [] { return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"http://localhost/a.png\"/>"); },
     VectorLoad::Failed},
    // Qt opens a fragment named by <image> as a file of that name.
    {"ImageHrefFragment", [] { return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"#other\"/>"); },
     VectorLoad::Failed},
    {"ImageHrefInEntity",
     [] {
       return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"&f;\"/>",
                          "<!DOCTYPE svg [ <!ENTITY f \"other.png\"> ]>");
     },
     VectorLoad::Failed},
    {"UseOfOtherFile", [] { return svgDocument("<use xlink:href=\"other.svg#bars\"/>"); }, VectorLoad::Failed},
    {"XIncludeHref",
     [] { return svgDocument("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"other.svg\"/>"); },
     VectorLoad::Failed},
    {"UrlInStyleAttribute", [] { return svgDocument("<rect width=\"9\" height=\"9\" style=\"fill:url(other.svg#g)\"/>"); },
     VectorLoad::Failed},
    {"UrlInPresentationAttribute",
     [] { return svgDocument("<rect width=\"9\" height=\"9\" fill=\"url( 'other.svg#g')\"/>"); }, VectorLoad::Failed},
    {"UrlInStyleElement",
     [] { return svgDocument("<style><![CDATA[ rect { fill: URL(other.svg#g) } ]]></style><rect width=\"9\" height=\"9\"/>"); },
     VectorLoad::Failed},
    {"ImportInStyleElement", [] { return svgDocument("<style>@import \"other.css\";</style>"); }, VectorLoad::Failed},
    {"ImportInCapitals", [] { return svgDocument("<style>/* */@IMPORT url(other.css);</style>"); }, VectorLoad::Failed},
    {"EscapedUrlInStyle", [] { return svgDocument("<rect width=\"9\" height=\"9\" style=\"fill:u\\72l(other.svg)\"/>"); },
     VectorLoad::Failed},
    {"XmlStylesheet",
     [] { return svgDocument("", "<?xml version=\"1.0\"?><?xml-stylesheet href=\"other.css\" type=\"text/css\"?>"); },
     VectorLoad::Failed},
    {"ExternalEntity",
     [] { return svgDocument("<text y=\"50\">&e;</text>", "<!DOCTYPE svg [ <!ENTITY e SYSTEM \"other.svg\"> ]>"); },
     VectorLoad::Failed},
    {"ExternalParameterEntity",
     [] { return svgDocument("", "<!DOCTYPE svg [ <!ENTITY % p SYSTEM \"other.dtd\"> ]>"); }, VectorLoad::Failed},
    {"ExternalDtd", [] { return svgDocument("", "<!DOCTYPE svg SYSTEM \"other.dtd\">"); }, VectorLoad::Failed},
    {"W3cPublicIdWithOtherSystemId",
     [] { return svgDocument("", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"other.dtd\">"); },
     VectorLoad::Failed},
    {"Notation", [] { return svgDocument("", "<!DOCTYPE svg [ <!NOTATION n SYSTEM \"other\"> ]>"); }, VectorLoad::Failed},
    {"UndeclaredEntity", [] { return svgDocument("<text y=\"50\">&nowhere;</text>"); }, VectorLoad::Failed},
    {"NestedSvgReachingOut",
     [] {
       const std::string inner = svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"other.png\"/>");
       return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"data:image/svg+xml;base64," +
                          base64(inner) + "\"/>");
     },
     VectorLoad::Failed},
    {"NestedSvgBehindLastBase64",
     [] {
       const std::string inner = svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"other.png\"/>");
       return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"data:text/plain,x;base64," +
                          base64(inner) + "\"/>");
     },
     VectorLoad::Failed},
    // What stays inside: fragments, the W3C's document types, inline images.
    {"FragmentUseAndGradient",
     [] {
       return svgDocument(
           "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#000\"/></linearGradient>"
           "<rect id=\"r\" width=\"50\" height=\"50\"/></defs><use xlink:href=\"#r\"/>"
           "<rect x=\"60\" width=\"50\" height=\"50\" style=\"fill:url(#g)\"/>");
     },
     VectorLoad::Loaded},
    {"W3cDoctypeAndInternalEntity",
     [] {
       return svgDocument("<rect width=\"9\" height=\"9\" fill=\"&ink;\"/>",
                          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [ <!ENTITY ink \"#000\"> ]>");
     },
     VectorLoad::Loaded},
    {"DataPngImage",
     [] { return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"" + blackPngUri() + "\"/>"); },
     VectorLoad::Loaded},
    {"NestedSvgStandingAlone",
     [] {
       const std::string inner = svgDocument("<rect width=\"200\" height=\"100\"/>");
       return svgDocument("<image width=\"200\" height=\"100\" xlink:href=\"data:image/svg+xml;base64," +
                          base64(inner) + "\"/>");
     },
     VectorLoad::Loaded},
};

void PrintTo(const ReferenceCase& reference, std::ostream* out) { *out << reference.name; }

class SvgReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SvgReferenceTest, OnlyFilesThatStandAloneAreDrawn) {
  const ReferenceCase& reference = GetParam();
  TempDir dir;
  testing::SymbolStyle style;
  style.moduleSize = 2;
  ASSERT_FALSE(testing::writeSymbolFile(dir.path(), "other.png", "4006381333931", style, "png").empty());
  ASSERT_TRUE(testing::writeBytes(dir.filePath("other.svg"), readBytes(fixturePath("ean13.svg"))));
  const std::string path = dir.filePath("picture.svg");
  ASSERT_TRUE(testing::writeBytes(path, reference.svg()));
  QImage image;
  EXPECT_EQ(loadVectorImage(path, image), reference.expected);
  if (reference.expected == VectorLoad::Failed) EXPECT_EQ(decodeImageFile(path, 300), kNotSupportedImageFormat);
}

INSTANTIATE_TEST_SUITE_P(References, SvgReferenceTest, ::testing::ValuesIn(kReferenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// An inline image is drawn where it stands: a symbol embedded as a data: PNG
// reads as its digits.
TEST(SvgInlineImage, EmbeddedSymbolReads) {
  TempDir dir;
  testing::SymbolStyle style;
  style.moduleSize = 3;
  const std::string png = testing::writeSymbolFile(dir.path(), "symbol.png", "5901234123457", style, "png");
  ASSERT_FALSE(png.empty());
  const QImage symbol(QString::fromStdString(png));
  const std::string path = dir.filePath("inline.svg");
  ASSERT_TRUE(testing::writeBytes(
      path, "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                std::to_string(symbol.width()) + "\" height=\"" + std::to_string(symbol.height()) +
                "\"><image width=\"" + std::to_string(symbol.width()) + "\" height=\"" +
                std::to_string(symbol.height()) + "\" xlink:href=\"data:image/png;base64," +
                base64(readBytes(png)) + "\"/></svg>"));
  // Removed, so that only the inline copy can be drawn.
  ASSERT_EQ(std::remove(png.c_str()), 0);
  const std::string answer = decodeImageFile(path, 5000);
  ASSERT_EQ(answer.size(), kResultTextLength) << answer;
  EXPECT_EQ(answer.substr(0, 13), "5901234123457");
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
