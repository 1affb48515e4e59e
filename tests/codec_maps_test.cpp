// What a decode maps: the raster loaders alone, in a process that links
// nothing else of the library, and libtarnwick through its public header.
// Decoding PNG or JPEG maps their libraries and none of GIF's, TIFF's or
// WebP's, nor those loaders' module, and a BMP (decoded without a library)
// none of those either; a GIF, TIFF or WebP loads that module when it comes;
// none maps a Qt library. An ICO or a vector image loads the Qt code's
// module, and Qt with it.
#include <tarnwick/tarnwick.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/gif_tiff_webp_code.h"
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

// The libraries of the GIF, TIFF and WebP loaders and their module: mapped
// only once such a file is read.
constexpr const char* kGifTiffWebP[] = {"libgif", "libtiff", "libwebp", "tarnwick-gif-tiff-webp.so"};

std::string fixture(const char* file) {
  // The fuzzing seeds: one small file of each format.
  return fileBytes(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/load_image/" + file);
}

// Each test runs in a process of its own (ctest), so that what it finds mapped
// is what its own decodes brought in.
TEST(CodecMaps, DecodingEachRasterFormatMapsItsCodecAndNoQtLibrary) {
  struct Case {
    const char* file;
    // The loader, looked up when the case comes: GIF's, TIFF's and WebP's load
    // their module then.
    RasterLoader (*loader)();
    const char* library;
    bool inModule;
  };
  const Case cases[] = {
      {"ean13.png", [] { return RasterLoader{loadPng}; }, "libpng", false},
      {"small.jpg", [] { return RasterLoader{loadJpeg}; }, "libjpeg", false},
      {"small.bmp", [] { return RasterLoader{loadBmp}; }, nullptr, false},
      {"small.gif", [] { return gifTiffWebPCode() ? gifTiffWebPCode()->loadGif : nullptr; }, "libgif", true},
      {"small.tiff", [] { return gifTiffWebPCode() ? gifTiffWebPCode()->loadTiff : nullptr; }, "libtiff", true},
      {"small.webp", [] { return gifTiffWebPCode() ? gifTiffWebPCode()->loadWebP : nullptr; }, "libwebp", true},
  };
  for (const Case& c : cases) {
    const std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const EncodedInput input{reinterpret_cast<const std::uint8_t*>(bytes.data()), -1, bytes.size()};
    EXPECT_NE(rasterFormatOf(input), RasterFormat::Unknown) << c.file;
    const RasterLoader load = c.loader();
    ASSERT_NE(load, nullptr) << c.file << ": no loader (module not found)";
    PixelBuffer pixels;
    EXPECT_TRUE(load(input, monotonicMs() + kLoadCapMs, pixels)) << c.file;
    EXPECT_GT(pixels.store.width, 0) << c.file;
    freePixels(pixels);
    const std::vector<std::string> objects = mappedObjects();
    if (c.library != nullptr) {
      EXPECT_TRUE(mapsAny(objects, c.library)) << c.file << " decoded without " << c.library << " mapped";
    }
    if (c.inModule) {
      EXPECT_TRUE(mapsAny(objects, "tarnwick-gif-tiff-webp.so")) << c.file << " decoded without the module";
    } else {
      for (const char* other : kGifTiffWebP) EXPECT_FALSE(mapsAny(objects, other)) << c.file << " mapped " << other;
    }
    EXPECT_FALSE(mapsAny(objects, "libQt")) << c.file << " decoded with a Qt library mapped";
  }
}

TEST(CodecMaps, LibraryDecodesMapQtOnlyForTheFormatsThatNeedIt) {
  tarnwick::Decoder decoder;
  struct Case {
    const char* file;
    bool inModule;
  };
  for (const Case& c : {Case{"ean13.png", false}, Case{"small.jpg", false}, Case{"small.bmp", false},
                        Case{"small.gif", true}, Case{"small.tiff", true}, Case{"small.webp", true}}) {
    const std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const std::string answer =
        decoder.decodeEncoded(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 2000);
    EXPECT_EQ(answerKind(answer), tarnwick::AnswerKind::Read) << c.file << ": " << answer;
    const std::vector<std::string> objects = mappedObjects();
    if (c.inModule) {
      EXPECT_TRUE(mapsAny(objects, "tarnwick-gif-tiff-webp.so")) << c.file << " decoded without the module";
    } else {
      for (const char* other : kGifTiffWebP) EXPECT_FALSE(mapsAny(objects, other)) << c.file << " mapped " << other;
    }
    EXPECT_FALSE(mapsAny(objects, "libQt")) << c.file << " decoded with a Qt library mapped";
  }
  EXPECT_FALSE(mapsAny(mappedObjects(), "tarnwick-qt-images.so"));
  // An icon, small enough that Qt's reader serves it, brings in the Qt code's
  // module and Qt.
  const std::string icon = fixture("small.ico");
  const std::string answer = decoder.decodeEncoded(reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size(), 2000);
  EXPECT_NE(answerKind(answer), tarnwick::AnswerKind::NotSupportedImageFormat) << answer;
  EXPECT_TRUE(mapsAny(mappedObjects(), "tarnwick-qt-images.so"));
  EXPECT_TRUE(mapsAny(mappedObjects(), "libQt6Gui"));
}

}  // namespace
}  // namespace tarnwick
