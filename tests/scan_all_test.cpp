// tarnwick-scan --all: a record per symbol in both output forms, the one
// record of an image without a symbol or with a fault, and the exit status
// counting images, not symbols.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_records.h"
#include "symbol_renderer.h"
#include "symbol_scene.h"

namespace tarnwick::scan {
namespace {

using testing::TempDir;

// A final newline ends the last line and adds no empty one: "a\nb\n" and "a\nb" both give two
// lines. Empty lines in between are kept, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// A parse error is reported but does not stop the test; the object returned is then empty, and
// lookups in it give default values.
QJsonObject parseJsonLine(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  return document.object();
}

// Runs the built program as a separate process, so the tests see its real exit status and output
// streams.
testing::ProcessResult runScan(const std::vector<std::string>& args) {
  return testing::runProgram(TARNWICK_SCAN_BINARY, args, 60);
}

// Three symbols in two rows, the same number twice; a second image of one;
// noise; a missing file.
struct Inputs {
  TempDir dir;
  std::string three;
  std::string one;
  std::string noise;
  std::string missing;
  // The writes use EXPECT because gtest's ASSERT macros return from the function and cannot be
  // used in a constructor. A failed write is therefore reported while the test carries on.
  Inputs() {
    // The first two symbols are placed at heights 160 and 170 and the third at 480. The small
    // offset means reading order has to treat the first two as one row, left to right.
    three = dir.filePath("three.png");
    EXPECT_TRUE(testing::writeImage(testing::renderScene(900, 650,
                                                         {{"5901234123457", 220, 160},
                                                          {"4006381333931", 680, 170},
                                                          {"5901234123457", 450, 480}}),
                                    three, "png"));
    one = dir.filePath("one.png");
    EXPECT_TRUE(testing::writeImage(testing::renderScene(450, 300, {{"0036000291452", 225, 150}}), one, "png"));
    noise = dir.filePath("noise.png");
    EXPECT_TRUE(testing::writeImage(testing::renderGreyNoise(200, 150, 7), noise, "png"));
    // Only the path is formed; nothing is written there, which is what makes it the faulty input.
    missing = dir.filePath("missing.png");
  }
};

// Records follow the order of the arguments, and within an image the order of its symbols. The
// noise image sits in the middle to show that its "none" record keeps its place and does not stop
// the images after it.
TEST(ScanAll, TextRecordPerSymbolInReadingOrder) {
  Inputs in;
  const testing::ProcessResult result = runScan({"--all", in.three, in.noise, in.one});
  EXPECT_EQ(result.exitStatus, 1);  // one image of three had no symbol
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(splitLines(result.out),
            (std::vector<std::string>{in.three + "\t5901234123457", in.three + "\t4006381333931",
                                      in.three + "\t5901234123457", in.noise + "\tnone",
                                      in.one + "\t0036000291452"}));
  // --modules adds each symbol's modules.
  const std::vector<std::string> withModules = splitLines(runScan({"--all", "--modules", in.three}).out);
  // Checked before withModules[1] is read, which would be out of range if symbols were lost.
  ASSERT_EQ(withModules.size(), 3u);
  EXPECT_EQ(withModules[1], in.three + "\t4006381333931\t" + testing::eanModules("4006381333931"));
  // Without --all the image still gives one record.
  EXPECT_EQ(splitLines(runScan({in.three}).out).size(), 1u);
}

TEST(ScanAll, JsonObjectPerSymbolWithItsIndex) {
  Inputs in;
  const testing::ProcessResult result = runScan({"--all", "--json", in.three, in.missing});
  EXPECT_EQ(result.exitStatus, 2);
  const std::vector<std::string> lines = splitLines(result.out);
  // Three symbols and one failure make four records; the assertion also guards the indexing of
  // lines[0] to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  const char* digits[] = {"5901234123457", "4006381333931", "5901234123457"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    const QJsonObject record = parseJsonLine(lines[i]);
    EXPECT_EQ(record.value("path").toString().toStdString(), in.three);
    EXPECT_EQ(record.value("status").toString(), "read");
    // The default of -1 makes a missing index fail for the first record too, where a default of 0
    // would match i = 0.
    EXPECT_EQ(record.value("index").toInt(-1), i);
    EXPECT_EQ(record.value("digits").toString().toStdString(), digits[i]);
    EXPECT_EQ(record.value("line").toArray().size(), 4);
    // The exact key count catches a field added or dropped without notice, so a change to the
    // record's fields must change this number as well.
    EXPECT_EQ(record.keys().size(), 8);
  }
  // The same number twice: two places.
  EXPECT_NE(parseJsonLine(lines[0]).value("line").toArray()[1].toDouble(),
            parseJsonLine(lines[2]).value("line").toArray()[1].toDouble());
  // A failure keeps its one record, without an index.
  const QJsonObject missing = parseJsonLine(lines[3]);
  EXPECT_EQ(missing.value("status").toString(), "file-not-found");
  EXPECT_FALSE(missing.contains("index"));
  // Field order is checked on the raw text because QJsonObject keeps its keys sorted and loses the
  // order in which they were written.
  EXPECT_EQ(lines[0].find("{\"path\": "), 0u);
  EXPECT_LT(lines[0].find("\"status\""), lines[0].find("\"index\""));
  EXPECT_LT(lines[0].find("\"index\""), lines[0].find("\"digits\""));
}

// A missing file gives 2 even when a readable image follows it, so a later success does not lower
// the status. The four symbols in the first case still give 0, because each image counts once
// however many symbols it holds.
TEST(ScanAll, ExitStatusCountsImagesNotSymbols) {
  Inputs in;
  struct Case {
    std::vector<std::string> paths;
    int status;
  };
  for (const Case& c : std::vector<Case>{{{in.three, in.one}, 0}, {{in.three, in.noise}, 1}, {{in.missing, in.three}, 2}}) {
    std::vector<std::string> args = {"--all"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(runScan(args).exitStatus, c.status) << c.paths[0];
  }
}

// Calls jsonRecord directly, without the program. Index 0 has to be printed like any other, so 0
// cannot stand for "no index given"; leaving the argument out must drop the field altogether.
TEST(ScanAll, JsonRecordIndexOnlyWhenGiven) {
  Reading reading;
  reading.status = AnswerKind::Read;
  reading.digits = "5901234123457";
  reading.modules = testing::eanModules("5901234123457");
  EXPECT_EQ(jsonRecord("a.png", reading).find("index"), std::string::npos);
  EXPECT_NE(jsonRecord("a.png", reading, 0).find("\"status\": \"read\", \"index\": 0, \"digits\""), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::scan
