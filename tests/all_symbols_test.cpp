// Every symbol of an image through the public library: scenes of several
// symbols (side by side, the same number twice, one tilted across another's
// rows), the reading order, and what the single read still answers.
#include "tarnwick/tarnwick.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "pixel_view_of.h"
#include "symbol_renderer.h"
#include "symbol_scene.h"

namespace {

using tarnwick::AnswerKind;
using tarnwick::Decoder;
using tarnwick::Engine;
using tarnwick::PixelFormat;
using tarnwick::PixelView;
using tarnwick::Reading;
namespace support = tarnwick::testing;

// Milliseconds allowed to a thorough read. The test of the Specified engine passes 2000 instead.
constexpr std::int32_t kBudgetMs = 10000;

using Placement = support::ScenePlacement;

using support::viewOf;

// Builds a fresh Decoder for each call, so no state passes from one scene to the next. The default
// cap of 64 is far above the six symbols of the fullest scene, so it cannot hide a surplus reading
// from the size check.
std::vector<Reading> readAll(const QImage& scene, int maxSymbols = 64) {
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  return decoder.readAllPixels(viewOf(scene), kBudgetMs, maxSymbols);
}

// Midpoint of the two line ends, so it comes out the same whichever end is the start: ends at x
// 100 and 340 give 220 either way. That matters for symbols turned by 170 degrees.
double centreX(const Reading& r) { return 0.5 * (r.lineStart.x + r.lineEnd.x); }
double centreY(const Reading& r) { return 0.5 * (r.lineStart.y + r.lineEnd.y); }

// Each placement read once, right, its line's centre near the symbol's
// centre, in the order given.
void expectReadInOrder(const std::vector<Reading>& readings, const std::vector<Placement>& expected) {
  // Must be fatal, since the loop indexes readings by the positions of expected. A fatal failure
  // returns from this helper only, not from the calling test; both callers have nothing left to do
  // after it.
  ASSERT_EQ(readings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Reading& r = readings[i];
    ASSERT_EQ(r.status, AnswerKind::Read);
    EXPECT_EQ(r.engine, Engine::Thorough);
    EXPECT_EQ(r.digits, expected[i].digits);
    EXPECT_EQ(r.modules, support::eanModules(expected[i].digits));
    // The line may cross the bars anywhere along their height.
    const double reach = 40.0 * expected[i].moduleSize;
    // The tolerance grows with the symbol: 2.5 pixels a module allows 100 pixels, well under the
    // 500 between columns in two_rows_of_three. Where a scene holds the same number twice, only
    // these position checks tie a reading to its placement.
    EXPECT_NEAR(centreX(r), expected[i].centreX, reach);
    EXPECT_NEAR(centreY(r), expected[i].centreY, reach);
  }
}

// One parameterised case. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct Scene {
  const char* name;
  int width;
  int height;
  std::vector<Placement> placements;  // in reading order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Scene's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Scene& s, std::ostream* out) { *out << s.name; }

class AllSymbolsScene : public ::testing::TestWithParam<Scene> {};

TEST_P(AllSymbolsScene, EverySymbolReadOnceInReadingOrder) {
  const Scene& s = GetParam();
  // The same list is drawn and then expected, so the order in which a scene lists its placements
  // is itself the claim under test.
  expectReadInOrder(readAll(support::renderScene(s.width, s.height, s.placements)), s.placements);
}

// A placement gives digits, centre x, centre y, then optionally the angle in degrees and the
// module size. In two_rows_of_three the top centres lie at y 190, 160 and 210; sorting by y alone
// would put the middle symbol first, so the expected order needs them grouped into a row before x
// decides.
INSTANTIATE_TEST_SUITE_P(
    Scenes, AllSymbolsScene,
    ::testing::Values(
        Scene{"side_by_side", 900, 300, {{"5901234123457", 220, 150}, {"4006381333931", 680, 150}}},
        Scene{"same_number_twice_side_by_side", 900, 300, {{"5901234123457", 220, 150}, {"5901234123457", 680, 150}}},
        Scene{"same_number_twice_stacked", 400, 700, {{"9780201379624", 200, 170}, {"9780201379624", 200, 520}}},
        // The rows through the upright symbol cross the tilted one too.
        Scene{"tilted_across_the_others_rows", 1000, 450,
              {{"7351280469234", 260, 225}, {"0036000291452", 720, 225, 35.0, 2.5}}},
        Scene{"quarter_turned_beside_upright", 800, 500, {{"4006381333931", 250, 250}, {"8711253001202", 620, 250, 90.0}}},
        // Centres a little off a row still read left to right; rows top to bottom.
        Scene{"two_rows_of_three", 1500, 750,
              {{"5901234123457", 250, 190, 0.0, 2.5},
               {"4006381333931", 750, 160, 0.0, 2.5},
               {"9501101530003", 1250, 210, 0.0, 2.5},
               {"3800065711135", 250, 560, 0.0, 2.5},
               {"6291041500213", 750, 540, 0.0, 2.5},
               {"0036000291452", 1250, 575, 0.0, 2.5}}},
        Scene{"sizes_and_angles", 1200, 900,
              {{"5449000000996", 300, 200, 10.0, 2.0},
               {"4012345123456", 850, 260, -20.0, 3.5},
               {"9780201379624", 600, 680, 170.0, 3.0}}}),
    [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

TEST(AllSymbols, OneSymbolCrossedByManyLinesIsOneReading) {
  // Large, so that many rows, columns and diagonals of the sweep cross it.
  const std::vector<Placement> one = {{"5012345678900", 400, 300, 15.0, 5.0}};
  // The helper's size check is what catches duplicates: a second reading of this symbol from
  // another scan line would make the count 2.
  expectReadInOrder(readAll(support::renderScene(800, 600, one)), one);
}

TEST(AllSymbols, NoSymbolAnswersOneReadingOfTimeout) {
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  const QImage noise = support::renderGreyNoise(320, 240, 7).convertToFormat(QImage::Format_RGB32);
  const std::vector<Reading> none = decoder.readAllPixels(viewOf(noise), kBudgetMs);
  // Finding nothing is reported as one reading with a status, not as an empty vector. The check is
  // fatal because the lines below index the first element.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].status, AnswerKind::Timeout);
  EXPECT_EQ(none[0].engine, Engine::Thorough);
  EXPECT_TRUE(none[0].digits.empty());
}

TEST(AllSymbols, MaxSymbolsEndsTheSearch) {
  const QImage scene = support::renderScene(900, 300, {{"5901234123457", 220, 150}, {"4006381333931", 680, 150}});
  const std::vector<Reading> first = readAll(scene, 1);
  ASSERT_EQ(first.size(), 1u);
  // Only the status is checked, so which of the two symbols a capped search returns is left open.
  EXPECT_EQ(first[0].status, AnswerKind::Read);
}

TEST(AllSymbols, SingleReadStillAnswersOneSymbol) {
  const QImage scene = support::renderScene(900, 300, {{"5901234123457", 220, 150}, {"4006381333931", 680, 150}});
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  const Reading single = decoder.readPixels(viewOf(scene), kBudgetMs);
  ASSERT_EQ(single.status, AnswerKind::Read);
  const std::vector<Reading> all = decoder.readAllPixels(viewOf(scene), kBudgetMs);
  ASSERT_EQ(all.size(), 2u);
  // The same decoder reads single again after reading all, and alike.
  const Reading again = decoder.readPixels(viewOf(scene), kBudgetMs);
  // Compared without tolerance: the read of all symbols in between must leave nothing in the
  // decoder that shifts the line or picks the other symbol.
  EXPECT_EQ(again.digits, single.digits);
  EXPECT_EQ(again.lineStart.x, single.lineStart.x);
  EXPECT_EQ(again.lineStart.y, single.lineStart.y);
}

TEST(AllSymbols, FilesAndFailuresAnswerAsTheSingleRead) {
  support::TempDir dir;
  const QImage scene = support::renderScene(900, 300, {{"5901234123457", 220, 150}, {"4006381333931", 680, 150}});
  const std::string path = dir.filePath("two.png");
  ASSERT_TRUE(support::writeImage(scene, path, "png"));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(dir.filePath("notes.txt")) << "not an image";
  Decoder decoder;
  decoder.setEngine(Engine::Thorough);
  const std::vector<Reading> two = decoder.readAllFile(path, kBudgetMs);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].digits, "5901234123457");
  EXPECT_EQ(two[1].digits, "4006381333931");
  // Both readings come from one call and carry that call's elapsed time, which also covers the
  // decoding.
  EXPECT_EQ(two[0].elapsedMs, two[1].elapsedMs);
  EXPECT_GE(two[0].elapsedMs, two[0].decodeMs);

  // The same file's bytes in memory read as the file, symbol for symbol.
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::vector<Reading> fromBytes = decoder.readAllEncoded(data, bytes.size(), kBudgetMs);
  ASSERT_EQ(fromBytes.size(), two.size());
  for (std::size_t i = 0; i < two.size(); ++i) {
    EXPECT_EQ(fromBytes[i].digits, two[i].digits);
    EXPECT_EQ(fromBytes[i].lineStart.x, two[i].lineStart.x);
    EXPECT_EQ(fromBytes[i].lineEnd.y, two[i].lineEnd.y);
  }
  // A PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the image's size but
  // only 7 bytes of what follows, and no pixels.
  const std::vector<Reading> truncated = decoder.readAllEncoded(data, 40, kBudgetMs);
  ASSERT_EQ(truncated.size(), 1u);
  EXPECT_EQ(truncated[0].status, AnswerKind::NotSupportedImageFormat);

  struct Failure {
    std::string path;
    AnswerKind status;
  };
  // A directory counts as FileNotFound, while a file that exists but holds text is an unsupported
  // format.
  for (const Failure& f : {Failure{dir.filePath("missing.png"), AnswerKind::FileNotFound},
                           Failure{dir.path(), AnswerKind::FileNotFound},
                           Failure{dir.filePath("notes.txt"), AnswerKind::NotSupportedImageFormat}}) {
    SCOPED_TRACE(f.path);
    const std::vector<Reading> answer = decoder.readAllFile(f.path, kBudgetMs);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].status, f.status);
    // Ties the two calls together, so a change to the failure status of one must be made in the
    // other.
    EXPECT_EQ(answer[0].status, decoder.readFile(f.path, kBudgetMs).status);
  }
  // A default-constructed view, with no image set, must give a status rather than an empty vector.
  PixelView empty;
  const std::vector<Reading> bad = decoder.readAllPixels(empty, kBudgetMs);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].status, AnswerKind::NotSupportedImageFormat);
}

TEST(AllSymbols, SpecifiedEngineAnswersItsSingleReading) {
  const QImage scene = support::renderScene(900, 300, {{"5901234123457", 220, 150}, {"4006381333931", 680, 150}});
  Decoder decoder;
  // No engine is set here, so this also fixes Specified as the default. Two symbols are in the
  // scene, yet one reading is expected, and its status is only required to match the single
  // read's.
  const std::vector<Reading> all = decoder.readAllPixels(viewOf(scene), 2000);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].engine, Engine::Specified);
  EXPECT_EQ(all[0].status, decoder.readPixels(viewOf(scene), 2000).status);
}

}  // namespace
