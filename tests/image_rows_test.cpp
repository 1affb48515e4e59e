// The 24-bit rows of each decoded pixel format against Qt's own result:
// alpha painted over white with QPainter, then Qt's conversion to 24 bits.
// The rows must match byte for byte, half-transparent pixels included.
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::TempDir;

QImage qtRows(const QImage& image) {
  QImage source = image;
  if (source.hasAlphaChannel()) {
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, source);
    painter.end();
    source = flat;
  }
  return source.convertToFormat(QImage::Format_BGR888);
}

// Every channel value under every alpha value (x: value, y: alpha), the three
// channels differing, and an odd width so that rows are padded.
QImage allAlphas() {
  QImage image(257, 256, QImage::Format_ARGB32);
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 257; ++c) image.setPixel(c, a, qRgba(c % 256, 255 - c % 256, (c * 7) % 256, a));
  }
  return image;
}

QImage opaqueColours() {
  QImage image = allAlphas();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, image.pixel(x, y) | 0xff000000u);
  }
  return image.convertToFormat(QImage::Format_RGB32);
}

QImage paletteImage(bool withAlpha) {
  QImage image(131, 40, QImage::Format_Indexed8);
  QVector<QRgb> table;
  for (int k = 0; k < 200; ++k) table.push_back(qRgba(k, 255 - k, (k * 13) % 256, withAlpha ? (k * 37) % 256 : 255));
  image.setColorTable(table);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<uint>((x * 3 + y * 7) % 200));
  }
  return image;
}

QImage bilevel() {
  QImage image(77, 9, QImage::Format_Mono);
  image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<uint>((x / (y + 1)) % 2));
  }
  return image;
}

struct FormatCase {
  const char* name;
  QImage image;
  const char* fileFormat;
  QImage::Format decodedAs;  // what Qt's reader makes of the file
};

TEST(ImageRows, EachDecodedFormatGivesQtsOwnBytes) {
  const std::vector<FormatCase> cases = {
      {"ARGB32 PNG", allAlphas(), "PNG", QImage::Format_ARGB32},
      {"RGB32 PNG", opaqueColours(), "PNG", QImage::Format_RGB32},
      {"grey PNG", opaqueColours().convertToFormat(QImage::Format_Grayscale8), "PNG", QImage::Format_Grayscale8},
      {"palette PNG", paletteImage(false), "PNG", QImage::Format_Indexed8},
      {"palette PNG with alpha", paletteImage(true), "PNG", QImage::Format_Indexed8},
      {"1-bit PNG", bilevel(), "PNG", QImage::Format_Mono},
      {"palette BMP", paletteImage(false), "BMP", QImage::Format_Indexed8},
      {"16-bit PNG", allAlphas().convertToFormat(QImage::Format_RGBA64), "PNG", QImage::Format_RGBA64},
  };
  TempDir dir;
  for (const FormatCase& c : cases) {
    const std::string path = dir.path() + "/image";
    QImageWriter writer(QString::fromStdString(path), c.fileFormat);
    ASSERT_TRUE(writer.write(c.image)) << c.name;
    QImage decoded;
    ASSERT_TRUE(QImageReader(QString::fromStdString(path)).read(&decoded)) << c.name;
    ASSERT_EQ(decoded.format(), c.decodedAs) << c.name << ": the case no longer covers its format";
    const QImage expected = qtRows(decoded);

    // Both layouts, the tiles cut at the right and bottom edges.
    for (PixelLayout layout : {PixelLayout::Rows, PixelLayout::Tiles}) {
      const std::string what = std::string(c.name) + (layout == PixelLayout::Rows ? " as rows" : " as tiles");
      ImageSource source;
      ASSERT_TRUE(loadImage(source, path)) << what;
      ASSERT_TRUE(lockImagePixels(source, layout)) << what;
      EXPECT_EQ(source.tilesAcross, layout == PixelLayout::Rows ? 0 : tilesAcrossFor(source.width)) << what;
      int mismatches = 0;
      for (int y = 0; y < expected.height(); ++y) {
        const uchar* want = expected.constScanLine(y);
        for (int x = 0; x < expected.width(); ++x) {
          const BgrPixel pixel = pixelAt(source, x, y);
          const std::uint8_t lent[3] = {pixel.blue, pixel.green, pixel.red};
          for (int k = 0; k < 3; ++k) {
            if (lent[k] != want[3 * x + k] && mismatches++ < 5) {
              ADD_FAILURE() << what << ": byte " << k << " of pixel (" << x << ", " << y << ") is "
                            << int{lent[k]} << ", Qt gives " << int{want[3 * x + k]};
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << what;
      releaseImage(source);
    }
  }
}

// Rows while they fit the caches, tiles from kTiledLayoutMinBytes of rows on;
// rows again for an image too flat to fill its tiles, which would otherwise
// take dozens of times the memory.
TEST(ImageRows, LargeImagesAreLentInTiles) {
  TempDir dir;
  struct SizeCase {
    int width;
    int height;
    bool tiled;
  };
  // 1448 x 1931 rows take 8388264 bytes, just short of 8 MiB; one row more reaches it.
  for (const SizeCase& c : {SizeCase{640, 480, false}, SizeCase{1448, 1931, false}, SizeCase{1448, 1932, true},
                            SizeCase{4000, 3000, true}, SizeCase{3000000, 1, false}, SizeCase{46000, 64, true},
                            SizeCase{46000, 65, false}}) {
    QImage image(c.width, c.height, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    image.setPixel(c.width - 1, c.height - 1, qRgb(1, 2, 3));
    const std::string path = dir.path() + "/plain.bmp";
    ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
    ImageSource source;
    ASSERT_TRUE(loadImage(source, path));
    ASSERT_TRUE(lockImageRows(source));
    EXPECT_EQ(source.tilesAcross != 0, c.tiled) << c.width << "x" << c.height;
    const BgrPixel last = pixelAt(source, c.width - 1, c.height - 1);
    EXPECT_EQ(last.blue, 3);
    EXPECT_EQ(last.green, 2);
    EXPECT_EQ(last.red, 1);
    EXPECT_EQ(pixelAt(source, 0, 0).red, 10);
    releaseImage(source);
    EXPECT_EQ(source.tilesAcross, 0);
  }
}

}  // namespace
}  // namespace tarnwick
