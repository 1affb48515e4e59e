// bench_make_images DIR: writes the images of the whole-process comparison,
// clean symbols at 640x480 (PNG) and 4000x3000 (PNG and JPEG), and for
// tarnwick-scan's peak memory grey noise at 4000x3000 in 24-bit colour (PNG and
// JPEG) and both at 4000x3000 as BMP, a format read through Qt.
#include <cstdio>
#include <string>

#include "bench_images.h"
#include "symbol_renderer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_make_images DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  using tarnwick::bench::ImageKind;
  struct File {
    const char* name;
    int width;
    int height;
    const char* format;
    ImageKind kind;
  };
  const File files[] = {
      {"clean-640x480.png", 640, 480, "png", ImageKind::CleanSymbol},
      {"clean-4000x3000.png", 4000, 3000, "png", ImageKind::CleanSymbol},
      {"clean-4000x3000.jpg", 4000, 3000, "jpeg", ImageKind::CleanSymbol},
      {"clean-4000x3000.tiff", 4000, 3000, "tiff", ImageKind::CleanSymbol},
      {"clean-4000x3000.webp", 4000, 3000, "webp", ImageKind::CleanSymbol},
      {"noise-4000x3000.png", 4000, 3000, "png", ImageKind::GreyNoise},
      {"noise-4000x3000.jpg", 4000, 3000, "jpeg", ImageKind::GreyNoise},
      {"clean-4000x3000.bmp", 4000, 3000, "bmp", ImageKind::CleanSymbol},
      {"noise-4000x3000.bmp", 4000, 3000, "bmp", ImageKind::GreyNoise},
  };
  for (const File& file : files) {
    QImage image = tarnwick::bench::benchImage(file.kind, file.width, file.height);
    // In colour, so that the noise decodes to 3 bytes a pixel as the symbols do.
    if (file.kind == ImageKind::GreyNoise) image = image.convertToFormat(QImage::Format_RGB888);
    const int quality = std::string(file.format) == "jpeg" || std::string(file.format) == "webp" ? 90 : -1;
    if (!tarnwick::testing::writeImage(image, dir + "/" + file.name, file.format, quality)) {
      std::fprintf(stderr, "cannot write %s\n", file.name);
      return 1;
    }
  }
  return 0;
}
