// What a decode maps: the raster loaders alone, in a process that links
// nothing else of the library, and libtarnwick through its public header.
// Decoding PNG, JPEG, GIF, TIFF and WebP maps the codec libraries and no Qt
// library at all; a BMP or a vector image loads the Qt code's module, and Qt
// with it, when it comes.
#include <tarnwick/tarnwick.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/raster_loaders.h"
#include "load_limits.h"

namespace tarnwick {
namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The paths of the shared objects mapped into this process.
std::vector<std::string> mappedObjects() {
  std::vector<std::string> objects;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
      objects.push_back(line.substr(slash));
    }
  }
  return objects;
}

bool mapsAny(const std::vector<std::string>& objects, const std::string& part) {
  for (const std::string& object : objects) {
    if (object.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(CodecMaps, DecodingEachRasterFormatMapsItsCodecAndNoQtLibrary) {
  struct Case {
    const char* file;
    RasterLoader load;
    const char* library;
  };
  const Case cases[] = {
      {"ean13.png", loadPng, "libpng"},   {"small.jpg", loadJpeg, "libjpeg"}, {"small.gif", loadGif, "libgif"},
      {"small.tiff", loadTiff, "libtiff"}, {"small.webp", loadWebP, "libwebp"},
  };
  for (const Case& c : cases) {
    // The fuzzing seeds: one small file of each format.
    const std::string bytes = fileBytes(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/load_image/" + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const EncodedInput input{reinterpret_cast<const std::uint8_t*>(bytes.data()), -1, bytes.size()};
    EXPECT_NE(rasterFormatOf(input), RasterFormat::Unknown) << c.file;
    PixelBuffer pixels;
    EXPECT_TRUE(c.load(input, monotonicMs() + kLoadCapMs, pixels)) << c.file;
    EXPECT_GT(pixels.store.width, 0) << c.file;
    freePixels(pixels);
    const std::vector<std::string> objects = mappedObjects();
    EXPECT_TRUE(mapsAny(objects, c.library)) << c.file << " decoded without " << c.library << " mapped";
    EXPECT_FALSE(mapsAny(objects, "libQt")) << c.file << " decoded with a Qt library mapped";
  }
}

TEST(CodecMaps, LibraryDecodesMapQtOnlyForTheFormatsThatNeedIt) {
  tarnwick::Decoder decoder;
  for (const char* file : {"ean13.png", "small.jpg", "small.gif", "small.tiff", "small.webp"}) {
    const std::string bytes = fileBytes(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/load_image/" + file);
    ASSERT_FALSE(bytes.empty()) << file;
    const std::string answer =
        decoder.decodeEncoded(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 2000);
    EXPECT_EQ(answerKind(answer), tarnwick::AnswerKind::Read) << file << ": " << answer;
    EXPECT_FALSE(mapsAny(mappedObjects(), "libQt")) << file << " decoded with a Qt library mapped";
  }
  const std::string bmp = fileBytes(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/load_image/small.bmp");
  const std::string answer = decoder.decodeEncoded(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size(), 2000);
  EXPECT_EQ(answerKind(answer), tarnwick::AnswerKind::Read) << answer;
  EXPECT_TRUE(mapsAny(mappedObjects(), "tarnwick-qt-images.so"));
  EXPECT_TRUE(mapsAny(mappedObjects(), "libQt6Gui"));
}

}  // namespace
}  // namespace tarnwick
