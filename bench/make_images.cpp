// bench_make_images DIR: writes the images of the whole-process comparison,
// clean symbols at 640x480 (PNG) and 4000x3000 (PNG, JPEG, GIF, TIFF and
// WebP), and for
// tarnwick-scan's peak memory grey noise at 4000x3000 in 24-bit colour (PNG and
// JPEG) and both at 4000x3000 as BMP.
#include <gif_lib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_images.h"
#include "symbol_renderer.h"

namespace {

// Qt has no GIF writer: the image in 256 colours, written by giflib.
bool writeGif(const QImage& image, const std::string& path) {
  const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  const QList<QRgb> table = indexed.colorTable();
  for (int i = 0; i < table.size() && i < 256; ++i) {
    colours[i] = GifColorType{static_cast<GifByteType>(qRed(table[i])), static_cast<GifByteType>(qGreen(table[i])),
                              static_cast<GifByteType>(qBlue(table[i]))};
  }
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  bool ok = EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) != GIF_ERROR;
  for (int y = 0; ok && y < indexed.height(); ++y) {
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(indexed.constScanLine(y)), indexed.width()) != GIF_ERROR;
  }
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &error) != GIF_ERROR && ok;
}

}  // namespace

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
      {"clean-4000x3000.gif", 4000, 3000, "gif", ImageKind::CleanSymbol},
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
    const std::string path = dir + "/" + file.name;
    const bool written = std::string(file.format) == "gif"
                             ? writeGif(image, path)
                             : tarnwick::testing::writeImage(image, path, file.format, quality);
    if (!written) {
      std::fprintf(stderr, "cannot write %s\n", file.name);
      return 1;
    }
  }
  return 0;
}
