// Arbitrary bytes as an image file: the existence check, content sniffing,
// the JPEG scan count, the raster readers (with the allocation limit on), the
// vector renderers, the conversion to 24-bit rows (and to tiles, which must
// hold the same pixels) and a few scan lines over the result. The vector
// renderers run in a child process, whose coverage the fuzzer does not see,
// so the check that SVG text stands alone is also run on the bytes here.
//
// The bytes go to a file because the loading path takes a path; the file
// lives in a directory of this process's own, so parallel jobs do not meet.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <QByteArray>

#include "answer_check.h"
#include "decoder.h"
#include "svg_references.h"

namespace {

std::string inputDir;
std::string inputPath;

void removeInputDir() {
  ::unlink(inputPath.c_str());
  ::rmdir(inputDir.c_str());
}

std::uint32_t frozenClock() { return 0; }

bool writeInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(inputPath.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// The image lent in tiles holds, pixel for pixel, what it holds lent as rows
// (small inputs are decoded from rows, so this is where tiles meet odd sizes
// and every pixel format). Only for an image that the decode loaded, of up to
// a million pixels: loading and comparing a larger one twice more would take
// longer than a run may.
void requireSamePixelsInBothLayouts(const tarnwick::ImageSource& decoded) {
  using tarnwick::PixelLayout;
  const std::int64_t pixels = static_cast<std::int64_t>(decoded.width) * decoded.height;
  if (pixels <= 0 || pixels > (std::int64_t{1} << 20)) return;
  tarnwick::ImageSource rows;
  tarnwick::ImageSource tiles;
  if (tarnwick::loadImage(rows, inputPath) && tarnwick::lockImagePixels(rows, PixelLayout::Rows) &&
      tarnwick::loadImage(tiles, inputPath) && tarnwick::lockImagePixels(tiles, PixelLayout::Tiles)) {
    if (tiles.width != rows.width || tiles.height != rows.height) {
      std::fprintf(stderr, "the layouts disagree on the size\n");
      std::abort();
    }
    for (std::int32_t y = 0; y < rows.height; ++y) {
      for (std::int32_t x = 0; x < rows.width; ++x) {
        const tarnwick::BgrPixel a = tarnwick::pixelAt(rows, x, y);
        const tarnwick::BgrPixel b = tarnwick::pixelAt(tiles, x, y);
        if (a.blue != b.blue || a.green != b.green || a.red != b.red) {
          std::fprintf(stderr, "pixel (%d, %d) differs between rows and tiles\n", x, y);
          std::abort();
        }
      }
    }
  }
  tarnwick::releaseImage(rows);
  tarnwick::releaseImage(tiles);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/tarnwick-load-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  inputDir = dir;
  inputPath = inputDir + "/input";
  std::atexit(removeInputDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::svgIsSelfContained(
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!writeInput(data, size)) std::abort();
  tarnwick::DecodeContext context;
  tarnwick::DecodeOptions options;
  options.useSeed = true;
  options.seed = 1;
  options.maxLines = 24;  // enough to sample rows, columns and both diagonals
  options.tickCount = frozenClock;
  const std::string answer = tarnwick::decodeImageFileWith(context, inputPath, -2, options);
  if (answer == tarnwick::kFileNotFound) {
    std::fprintf(stderr, "a regular file was not found\n");
    std::abort();
  }
  tarnwick::fuzzing::requireValidAnswer(answer, true);
  if (context.image.image != nullptr || context.image.lockRecord != nullptr) {
    std::fprintf(stderr, "the image was not released\n");
    std::abort();
  }
  if (answer != tarnwick::kNotSupportedImageFormat) requireSamePixelsInBothLayouts(context.image);
  return 0;
}
