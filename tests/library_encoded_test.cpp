// Decoder::decodeEncoded and readEncoded through the public header, on both
// engines.
#include <gtest/gtest.h>
#include <tarnwick/tarnwick.h>

#include <fstream>
#include <iterator>
#include <string>

#include "symbol_renderer.h"

namespace {

using tarnwick::AnswerKind;
using tarnwick::Decoder;
namespace support = tarnwick::testing;

TEST(LibraryEncoded, BytesInMemoryReadAsTheirFileOnBothEngines) {
  support::TempDir dir;
  const std::string path =
      support::writeSymbolFile(dir.path(), "symbol.jpg", "5901234123457", support::SymbolStyle(), "jpg");
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators copy the bytes raw, without skipping whitespace values. The extra
  // parentheses keep the line from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (const tarnwick::Engine engine : {tarnwick::Engine::Specified, tarnwick::Engine::Thorough}) {
    Decoder decoder;
    decoder.setEngine(engine);
    // Compares the complete answer strings, so the in-memory path must agree with the file path on
    // everything it reports, not just the digits.
    EXPECT_EQ(decoder.decodeEncoded(data, bytes.size()), decoder.decodeFile(path));
    const tarnwick::Reading reading = decoder.readEncoded(data, bytes.size());
    EXPECT_EQ(reading.status, AnswerKind::Read);
    EXPECT_EQ(reading.digits, "5901234123457");
    // Twenty bytes end within the JPEG's headers, before any picture data, so a cut-off file is
    // refused by its status.
    EXPECT_EQ(decoder.readEncoded(data, 20).status, AnswerKind::NotSupportedImageFormat);
    EXPECT_EQ(decoder.decodeEncoded(nullptr, 0), "not supported image format");
  }
}

}  // namespace
