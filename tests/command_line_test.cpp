// The command line: arguments, the usage text, the messages and exit statuses,
// through the real binary where what reaches the user matters.
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include "command_line.h"
#include "crafted_files.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::runTarnwick;
using testing::TempDir;

// The program's output carries one newline more than kUsageText. UsageTextIsExact expects three at
// the end, so the constant itself must end in two.
const std::string kUsageOutput = std::string(kUsageText) + "\n";

// Leading white space is skipped, one sign is accepted, and digits are taken up to the first other
// character. With no digit right after the sign the value is 0, which is why "- 5" gives 0 while "
// 42" gives 42. Values beyond 32 bits stop at the nearest limit instead of wrapping.
TEST(ParseTimeout, ReadsLikeAtoiAndSaturates) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // The lowest value is written as a subtraction because a minus sign is not part of a literal and
  // 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {"-1", -1},          {"2500ms", 2500},   {"abc", 0},
      {"+7", 7},           {"  42", 42},       {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},       {"-2", -2},
      {"", 0},             {"\t\n 5x", 5},     {"- 5", 0},
      {"0012", 12},        {"2147483647", 2147483647},
      {"2147483648", 2147483647},              {"-2147483648", -2147483647 - 1},
      {"\xd9\xa3", 0},  // ARABIC-INDIC DIGIT THREE is no digit here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseTimeout(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST(ParseCommand, ChoosesActionPathAndTimeout) {
  struct Case {
    std::vector<std::string> arguments;
    CommandAction action;
    std::string path;
    std::int32_t timeout;
  };
  // The first element is the program's name, so one element means no arguments and an empty vector
  // lacks even the name. "/?" counts only as an exact first argument, whatever follows it. A
  // timeout is taken only when it is the last of exactly two arguments: "a.png 100" gives 100, but
  // "a.png 100 200" falls back to -1.
  const Case cases[] = {
      {{"tarnwick"}, CommandAction::OpenDialog, "", -1},
      {{}, CommandAction::PrintUsage, "", -1},
      {{"tarnwick", "/?"}, CommandAction::PrintUsage, "", -1},
      {{"tarnwick", "/?", "100"}, CommandAction::PrintUsage, "", -1},
      {{"tarnwick", "/?", "a", "b", "c"}, CommandAction::PrintUsage, "", -1},
      {{"tarnwick", "a.png"}, CommandAction::Decode, "a.png", -1},
      {{"tarnwick", "a.png", "100"}, CommandAction::Decode, "a.png", 100},
      {{"tarnwick", "a.png", "abc"}, CommandAction::Decode, "a.png", 0},
      {{"tarnwick", "a.png", "100", "200"}, CommandAction::Decode, "a.png", -1},
      {{"tarnwick", "-?"}, CommandAction::Decode, "-?", -1},
      {{"tarnwick", "/h"}, CommandAction::Decode, "/h", -1},
      {{"tarnwick", "--help"}, CommandAction::Decode, "--help", -1},
      {{"tarnwick", "/?x"}, CommandAction::Decode, "/?x", -1},
  };
  for (const Case& c : cases) {
    const Command command = parseCommand(c.arguments);
    EXPECT_EQ(command.action, c.action) << c.arguments.size();
    // Path and timeout are compared for Decode alone, so those columns are not checked in the
    // other rows.
    if (c.action == CommandAction::Decode) {
      EXPECT_EQ(command.path, c.path);
      EXPECT_EQ(command.timeoutMs, c.timeout) << c.path;
    }
  }
}

TEST(CommandLine, UsageTextIsExact) {
  // Usage that was asked for exits with kExitRead. The same text printed for want of arguments and
  // a display exits with kExitBadInput, as the last test expects.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/?"}, {"/?", "100"}, {"/?", "x", "y", "z"}}) {
    const testing::ProcessResult result = runTarnwick(arguments);
    EXPECT_EQ(result.out, kUsageOutput);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, kExitRead);
  }
  // On a shorter string size() - 3 would wrap round and substr would throw, so this has to stop
  // the test first.
  ASSERT_GE(kUsageOutput.size(), 3u);
  EXPECT_EQ(kUsageOutput.substr(kUsageOutput.size() - 3), "\n\n\n");
  // The runs above compare the output with the constant itself and would follow any edit to it.
  // This literal is what pins the wording.
  EXPECT_EQ(kUsageOutput,
            "Quelvane, v1.0a\n\nUSAGE: tarnwick.exe <IMAGE> [TIMEOUT]\n"
            "\tIMAGE    - path to input file(BMP/GIF/JPEG/PNG/TIFF/WMF/EMF are supported)\n"
            "\tTIMEOUT  - max time for image processing(ms), default 5000ms\n\n\n");
}

TEST(CommandLine, HelpLookalikesAreImagePaths) {
  for (const char* argument : {"-?", "/h", "--help"}) {
    const testing::ProcessResult result = runTarnwick({argument});
    // The message has no newline after it, unlike the usage text and a decoded result.
    EXPECT_EQ(result.out, "file not found") << argument;
    EXPECT_EQ(result.exitStatus, kExitBadInput) << argument;
  }
}

TEST(CommandLine, UnopenablePathsAreNotFound) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  // Nothing ever writes to this fifo, so a plain blocking open for reading would wait forever
  // instead of reporting an error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string plain = dir.path() + "/plain.png";
  // The temporary stream closes at the end of the statement. The file has to exist so that
  // "plain.png/child" fails because its parent is not a directory.
  std::ofstream(plain) << "x";
  std::vector<std::string> paths = {dir.path() + "/missing.png", dir.path(), fifo, "/dev/zero",
                                    "", plain + "/child"};
  if (::geteuid() != 0) {  // root reads any file whatever its mode
    const std::string unreadable = dir.path() + "/unreadable.png";
    std::ofstream(unreadable) << "x";
    ::chmod(unreadable.c_str(), 0);
    paths.push_back(unreadable);
  }
  for (const std::string& path : paths) {
    const testing::ProcessResult result = runTarnwick({path, "100"}, 10);
    EXPECT_EQ(result.out, "file not found") << path;
    EXPECT_EQ(result.err, "") << path;
    EXPECT_EQ(result.exitStatus, kExitBadInput) << path;
  }
}

// Encodes the image in memory. QBuffer writes through a pointer to data, so data is declared first
// and outlives it. The size is passed on explicitly because encoded images contain zero bytes.
std::string fileBytes(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

TEST(CommandLine, FilesWithoutAnImageAreNotSupported) {
  QImage photo(400, 300, QImage::Format_RGB32);
  photo.fill(Qt::gray);
  const std::string png = fileBytes(photo, "PNG");
  const std::string jpeg = fileBytes(photo, "JPEG");
  // The truncated files keep the signature at their start, so the format can still be recognised
  // and it is the missing rest that must be refused.
  const std::pair<const char*, std::string> files[] = {
      {"empty.png", ""},
      {"text.png", "hello, this is text\n"},
      {"truncated.png", png.substr(0, png.size() / 2)},
      {"truncated.jpg", jpeg.substr(0, 200)},
      {"huge.png", testing::pngClaiming(100000, 100000)},
      {"wide.png", testing::pngClaiming(70000, 4000)},
  };
  TempDir dir;
  for (const auto& [name, bytes] : files) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    const testing::ProcessResult result = runTarnwick({path, "100"}, 20);
    // These files can be opened, so the message differs from that of a missing path although the
    // exit status is the same.
    EXPECT_EQ(result.out, "not supported image format") << name;
    EXPECT_EQ(result.err, "") << name;
    EXPECT_EQ(result.exitStatus, kExitBadInput) << name;
  }
}

// The program alone, without the modules it loads for some formats: those
// formats are not supported, the others still read.
TEST(CommandLine, FormatsOfAMissingModuleAreNotSupported) {
  TempDir dir;
  const std::string program = dir.filePath("tarnwick");
  {
    // The inner block closes both streams before the copy is run. Until then bytes may still be
    // buffered, and Linux refuses to execute a file that is open for writing.
    std::ifstream in(TARNWICK_BINARY, std::ios::binary);
    std::ofstream out(program, std::ios::binary);
    out << in.rdbuf();
  }
  // A file created through ofstream has no execute permission.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string seeds = std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/load_image/";
  struct Case {
    const char* file;
    bool inModule;
  };
  for (const Case& c : {Case{"small.gif", true}, Case{"small.tiff", true}, Case{"small.webp", true},
                        Case{"small.ico", true}, Case{"ean13.png", false}, Case{"small.jpg", false},
                        Case{"small.bmp", false}}) {
    const testing::ProcessResult result = testing::runProgram(program, {seeds + c.file, "2000"});
    if (c.inModule) {
      EXPECT_EQ(result.out, "not supported image format") << c.file;
      EXPECT_EQ(result.exitStatus, kExitBadInput) << c.file;
    } else {
      // The text read differs from image to image, so only the status is checked and the output is
      // shown on failure.
      EXPECT_EQ(result.exitStatus, kExitRead) << c.file << ": " << result.out;
    }
    EXPECT_EQ(result.err, "") << c.file;
  }
}

TEST(CommandLine, BlankImageTimesOutWithStatus1) {
  TempDir dir;
  QImage blank(64, 48, QImage::Format_RGB32);
  blank.fill(Qt::white);
  const std::string path = dir.path() + "/blank.png";
  ASSERT_TRUE(blank.save(QString::fromStdString(path)));
  const testing::ProcessResult result = runTarnwick({path, "50"});
  EXPECT_EQ(result.out, "timeout");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, kExitTimeout);
}

TEST(CommandLine, ReadsASymbolAndPrintsTheResultText) {
  TempDir dir;
  testing::SymbolStyle style;
  const std::string path = testing::writeSymbolFile(dir.path(), "upright", "5901234123457", style, "PNG");
  // A path with spaces and non-ASCII bytes is passed on unchanged.
  const std::string odd = dir.path() + "/a b \"c\" \xc3\xa9\xff.png";
  // The file is written under a plain name and then renamed, because the byte 0xff never occurs in
  // UTF-8 and would not survive conversion to a QString and back.
  ASSERT_EQ(std::rename(path.c_str(), odd.c_str()), 0);
  const testing::ProcessResult result = runTarnwick({odd, "2000"});
  EXPECT_EQ(result.out, "5901234123457\n" + testing::eanModules("5901234123457") + "\n");
  EXPECT_EQ(result.exitStatus, kExitRead);
}

TEST(CommandLine, NoArgumentsWithoutDisplayPrintUsage) {
  // No arguments normally means the open dialog. Removing all three variables leaves Qt no display
  // to find, so the program has to fall back to the usage text. env replaces itself with the
  // program, so the status seen is the program's own.
  const testing::ProcessResult result = testing::runProgram(
      "/usr/bin/env",
      {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", TARNWICK_BINARY}, 10);
  EXPECT_EQ(result.out, kUsageOutput);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, kExitBadInput);
}

}  // namespace
}  // namespace tarnwick
