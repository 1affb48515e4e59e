// Arbitrary bytes as an image file: the existence check, content sniffing,
// the raster readers (with the allocation limit on), the vector renderers,
// the conversion to 24-bit rows and a few scan lines over the result.
//
// The bytes go to a file because the loading path takes a path; the file
// lives in a directory of this process's own, so parallel jobs do not meet.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "answer_check.h"
#include "decoder.h"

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
  return 0;
}
