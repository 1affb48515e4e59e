// libtarnwick through its public header only: the process-wide decodeImageFile,
// Decoder objects on files and on frames in memory, and decoders on threads.
#include "tarnwick/tarnwick.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "symbol_renderer.h"

namespace {

using tarnwick::AnswerKind;
using tarnwick::Decoder;
using tarnwick::PixelOrder;
namespace support = tarnwick::testing;

// The answer a read of `digits` must give, from the test's own encoder.
std::string expectedRead(const std::string& digits) {
  const std::string thirteen = digits.size() == 12 ? "0" + digits : digits;
  return thirteen + "\n" + support::eanModules(digits) + "\n";
}

// The rows of `rows` with red and blue swapped: the same picture, RGB order.
std::vector<std::uint8_t> swapRedBlue(const support::BgrRows& rows) {
  std::vector<std::uint8_t> swapped = rows.bytes;
  for (int y = 0; y < rows.height; ++y) {
    std::uint8_t* row = swapped.data() + static_cast<std::size_t>(y) * rows.stride;
    for (int x = 0; x < rows.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
  return swapped;
}

struct SymbolCase {
  const char* name;
  const char* digits;
  double moduleSize;
  double rotationDegrees;
  int stridePadding;  // bytes after each row of the frame
};

// Upright, quarter-turned and reversed symbols, read by the sweeps, so every
// entry answers the same whatever the random lines are seeded with.
constexpr std::array<SymbolCase, 4> kSymbols = {{
    {"ean13_upright", "5901234123457", 2.0, 0.0, 0},
    {"upca_padded_rows", "036000291452", 3.0, 0.0, 1},
    {"ean13_quarter_turn", "4006381333931", 2.0, 90.0, 3},
    {"ean13_upside_down", "9780201379624", 3.0, 180.0, 2},
}};

void PrintTo(const SymbolCase& symbol, std::ostream* out) { *out << symbol.name; }

class LibraryRead : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(LibraryRead, FileAndFrameGiveTheAnswerOfDecodeImageFile) {
  const SymbolCase& symbol = GetParam();
  support::SymbolStyle style;
  style.moduleSize = symbol.moduleSize;
  style.rotationDegrees = symbol.rotationDegrees;
  support::TempDir dir;
  const std::string path = support::writeSymbolFile(dir.path(), "symbol.png", symbol.digits, style, "png");
  ASSERT_FALSE(path.empty());
  const QImage image = support::renderSymbol(symbol.digits, style);
  const support::BgrRows rows = support::toBgrRows(image, symbol.stridePadding);
  const std::vector<std::uint8_t> rgb = swapRedBlue(rows);

  const std::string processWide = tarnwick::decodeImageFile(path, -1);
  EXPECT_EQ(processWide, expectedRead(symbol.digits));
  EXPECT_EQ(tarnwick::answerKind(processWide), AnswerKind::Read);

  Decoder decoder;
  EXPECT_EQ(decoder.decodeFile(path), processWide);
  EXPECT_EQ(decoder.decodePixels(rows.bytes.data(), rows.width, rows.height, rows.stride), processWide);
  EXPECT_EQ(decoder.decodePixels(rgb.data(), rows.width, rows.height, rows.stride, PixelOrder::Rgb),
            processWide);
}

INSTANTIATE_TEST_SUITE_P(Symbols, LibraryRead, ::testing::ValuesIn(kSymbols),
                         [](const ::testing::TestParamInfo<SymbolCase>& info) {
                           return std::string(info.param.name);
                         });

// Blue bars on red: dark on brighter only when the bytes are taken in the
// order they were written in, so a decoder that ignored the order (or
// swapped it twice) reads nothing.
TEST(LibraryFrame, PixelOrderDecidesWhichChannelIsWhich) {
  support::SymbolStyle style;
  style.moduleSize = 2.0;
  style.barColour = QColor(0, 0, 255);
  style.spaceColour = QColor(255, 0, 0);
  style.backgroundColour = QColor(255, 0, 0);
  const support::BgrRows bgr = support::toBgrRows(support::renderSymbol("5901234123457", style));
  const std::vector<std::uint8_t> rgb = swapRedBlue(bgr);

  Decoder decoder;
  EXPECT_EQ(decoder.decodePixels(bgr.bytes.data(), bgr.width, bgr.height, bgr.stride, PixelOrder::Bgr),
            expectedRead("5901234123457"));
  EXPECT_EQ(decoder.decodePixels(rgb.data(), bgr.width, bgr.height, bgr.stride, PixelOrder::Rgb),
            expectedRead("5901234123457"));
  // The same bytes in the other order are red bars on blue: light on dark.
  EXPECT_EQ(decoder.decodePixels(rgb.data(), bgr.width, bgr.height, bgr.stride, PixelOrder::Bgr, 300),
            "timeout");
}

// One decoder, frames growing and shrinking: its buffers are reused and must
// never leak one frame into the next.
TEST(LibraryFrame, OneDecoderReadsFramesOfChangingSizes) {
  constexpr std::array<std::pair<const char*, double>, 4> kFrames = {{
      {"7351280469234", 4.0}, {"5901234123457", 1.0}, {"4006381333931", 3.0}, {"036000291452", 2.0},
  }};
  Decoder decoder;
  for (const auto& [digits, moduleSize] : kFrames) {
    SCOPED_TRACE(digits);
    support::SymbolStyle style;
    style.moduleSize = moduleSize;
    const support::BgrRows rows = support::toBgrRows(support::renderSymbol(digits, style), 1);
    const std::vector<std::uint8_t> rgb = swapRedBlue(rows);
    EXPECT_EQ(decoder.decodePixels(rgb.data(), rows.width, rows.height, rows.stride, PixelOrder::Rgb),
              expectedRead(digits));
    EXPECT_EQ(decoder.decodePixels(rows.bytes.data(), rows.width, rows.height, rows.stride),
              expectedRead(digits));
  }
  Decoder moved = std::move(decoder);
  support::TempDir dir;
  const std::string path =
      support::writeSymbolFile(dir.path(), "after-move.bmp", "5901234123457", support::SymbolStyle(), "bmp");
  EXPECT_EQ(moved.decodeFile(path), expectedRead("5901234123457"));
  EXPECT_EQ(decoder.decodeFile(path), expectedRead("5901234123457"));  // NOLINT(bugprone-use-after-move)
}

// Two decoders decoding at the same time on two threads, each with symbols
// of its own of different sizes: state shared between them would mix runs,
// digits or search regions of one image into the other's reads.
TEST(LibraryThreads, TwoDecodersOnTwoThreadsReadTheirOwnSymbols) {
  struct Job {
    std::string digits;
    support::BgrRows rows;
    std::string path;
    std::vector<std::string> answers;
  };
  support::TempDir dir;
  std::array<Job, 2> jobs;
  jobs[0].digits = "5901234123457";
  jobs[1].digits = "036000291452";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    support::SymbolStyle style;
    style.moduleSize = i == 0 ? 2.0 : 5.0;
    style.rotationDegrees = i == 0 ? 0.0 : 90.0;
    jobs[i].rows = support::toBgrRows(support::renderSymbol(jobs[i].digits, style), static_cast<int>(i));
    jobs[i].path = support::writeSymbolFile(dir.path(), "job" + std::to_string(i) + ".png",
                                            jobs[i].digits, style, "png");
    ASSERT_FALSE(jobs[i].path.empty());
  }

  constexpr int kRounds = 25;
  auto work = [](Job& job) {
    Decoder decoder;
    for (int round = 0; round < kRounds; ++round) {
      job.answers.push_back(round % 5 == 4 ? decoder.decodeFile(job.path)
                                           : decoder.decodePixels(job.rows.bytes.data(), job.rows.width,
                                                                  job.rows.height, job.rows.stride));
    }
  };
  std::thread first(work, std::ref(jobs[0]));
  std::thread second(work, std::ref(jobs[1]));
  first.join();
  second.join();

  for (const Job& job : jobs) {
    SCOPED_TRACE(job.digits);
    ASSERT_EQ(job.answers.size(), static_cast<std::size_t>(kRounds));
    for (const std::string& answer : job.answers) EXPECT_EQ(answer, expectedRead(job.digits));
  }
}

struct MalformedFrame {
  const char* name;
  bool nullPixels;
  std::int32_t width;
  std::int32_t height;
  std::int32_t stride;
};

constexpr std::array<MalformedFrame, 6> kMalformedFrames = {{
    {"null_pixels", true, 10, 10, 30},
    {"zero_width", false, 0, 10, 30},
    {"zero_height", false, 10, 0, 30},
    {"negative_width", false, -10, 10, 30},
    {"stride_short_by_one", false, 10, 10, 29},
    {"negative_stride", false, 10, 10, -30},
}};

TEST(LibraryFrame, MalformedFramesAreNotSupportedInEitherOrder) {
  const std::vector<std::uint8_t> bytes(30 * 10, 0xFF);
  Decoder decoder;
  for (const MalformedFrame& frame : kMalformedFrames) {
    SCOPED_TRACE(frame.name);
    const std::uint8_t* pixels = frame.nullPixels ? nullptr : bytes.data();
    for (const PixelOrder order : {PixelOrder::Bgr, PixelOrder::Rgb}) {
      const std::string answer = decoder.decodePixels(pixels, frame.width, frame.height, frame.stride, order);
      EXPECT_EQ(answer, "not supported image format");
      EXPECT_EQ(tarnwick::answerKind(answer), AnswerKind::NotSupportedImageFormat);
    }
  }
}

TEST(LibraryAnswers, FileMessagesAndTheirKinds) {
  support::TempDir dir;
  const std::string notAnImage = dir.filePath("notes.png");
  {
    FILE* file = std::fopen(notAnImage.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not an image", file);
    std::fclose(file);
  }
  const std::string blank = dir.filePath("blank.png");
  QImage white(200, 100, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(support::writeImage(white, blank, "png"));

  struct FileCase {
    std::string path;
    std::int32_t timeoutMs;
    const char* answer;
    AnswerKind kind;
  };
  const std::array<FileCase, 4> cases = {{
      {dir.filePath("missing.png"), -1, "file not found", AnswerKind::FileNotFound},
      {dir.path(), -1, "file not found", AnswerKind::FileNotFound},
      {notAnImage, -1, "not supported image format", AnswerKind::NotSupportedImageFormat},
      {blank, 50, "timeout", AnswerKind::Timeout},
  }};
  Decoder decoder;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tarnwick::decodeImageFile(c.path, c.timeoutMs), c.answer);
    const std::string answer = decoder.decodeFile(c.path, c.timeoutMs);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(tarnwick::answerKind(answer), c.kind);
  }
}

}  // namespace
