// Image files already in memory: every format answers as the same file read
// from disk, with nothing written anywhere.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::TempDir;

// The last digit is the EAN-13 check digit: the first twelve, weighted 1 and 3 in turn, sum to 17
// + 66 = 83, and 7 brings that to 90.
constexpr const char* kDigits = "5901234123457";

// istreambuf_iterator copies raw bytes, whereas istream_iterator would skip white space. A file
// that cannot be opened gives an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With a fixed seed the file decode and the memory decode draw the same random lines, so their
// answers can be compared.
DecodeOptions seeded() {
  DecodeOptions options;
  options.useSeed = true;
  options.seed = 7;
  return options;
}

// The budget of 500 matches the one given to decodeImageFileWith below; the two have to change
// together.
std::string decodeBytes(DecodeContext& context, const std::string& bytes) {
  return decodeEncodedWith(context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 500, seeded());
}

TEST(DecodeEncoded, EveryFormatAnswersAsTheFileDoes) {
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* format : {"png", "jpg", "bmp", "ico", "tiff", "webp"}) {
    paths.push_back(testing::writeSymbolFile(dir.path(), std::string("symbol.") + format, kDigits,
                                             testing::SymbolStyle(), format));
  }
  const std::string fixtures = std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/";
  for (const char* name : {"images/bilevel.gif", "images/alpha.gif", "vector/ean13.svg", "vector/ean13.svgz",
                           "vector/ean13.wmf", "vector/ean13.emf"}) {
    paths.push_back(fixtures + name);
  }
  // One context serves every decode, so an answer must not depend on what the previous image left
  // in it.
  DecodeContext context;
  for (const std::string& path : paths) {
    // Equal answers alone would also pass if both decodes failed, so the length check further down
    // shows that a symbol was really read.
    const std::string fromFile = decodeImageFileWith(context, path, 500, seeded());
    EXPECT_EQ(decodeBytes(context, fileBytes(path)), fromFile) << path;
    // The symbols and the vector files are read; the GIFs hold no symbol.
    if (path.find(".gif") == std::string::npos) EXPECT_EQ(fromFile.size(), kResultTextLength) << path;
  }
}

TEST(DecodeEncoded, UnreadableBytesAreNotSupported) {
  DecodeContext context;
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"nothing", std::string()},
      {"a PNG signature alone", png},
      {"a JPEG cut short", std::string("\xff\xd8\xff\xe0", 4)},
      {"a PBM text", "P1\n2 2\n0 1\n1 0\n"},
      {"an SVG that refers outside", "<svg xmlns='http://www.w3.org/2000/svg'><image href='/etc/passwd'/></svg>"},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(decodeBytes(context, bytes), kNotSupportedImageFormat) << name;
  // The size claims ten bytes behind a null pointer, so the answer has to come without reading
  // them.
  EXPECT_EQ(decodeEncodedWith(context, nullptr, 10, 100, seeded()), kNotSupportedImageFormat);
}

}  // namespace
}  // namespace tarnwick
