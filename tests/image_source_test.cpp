// Image access: every raster format and pixel layout ends as 24-bit
// blue-green-red rows read through pixelAt.
#include <QImage>
#include <QImageWriter>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::TempDir;

// A 7 x 3 picture (odd width, so 24-bit rows are padded) of known colours.
QImage colourPicture() {
  // The 7 x 3 size gives 21 bytes of pixels per row, which 4-byte row alignment pads to 24.
  QImage image(7, 3, QImage::Format_RGB32);
  const QRgb colours[] = {qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 255, 0),
                          qRgb(0, 0, 255),   qRgb(10, 120, 240),  qRgb(200, 100, 50)};
  for (int y = 0; y < 3; ++y) {
    // Each row is the row above shifted by one colour: row 0 starts black, row 1 white, row 2 red.
    // A reader that mixes up rows or columns therefore meets a different colour.
    for (int x = 0; x < 7; ++x) image.setPixel(x, y, colours[(x + y) % 7]);
  }
  return image;
}

// Ties the release to scope, so a failed ASSERT that returns early from a test still gives the
// image back. The destructor also runs when loading or locking failed.
struct LentImage {
  ImageSource source;
  bool loaded = false;
  bool locked = false;
  ~LentImage() { releaseImage(source); }
};

// Locking is tried only after a successful load, so `locked` implies `loaded` and a test may check
// `locked` alone.
void loadAndLock(const std::string& path, LentImage& lent) {
  lent.loaded = loadImage(lent.source, path);
  if (lent.loaded) lent.locked = lockImageRows(lent.source);
}

// Compares the lent pixels with `expected`; with `scale` > 1 the file holds
// each expected pixel as a scale x scale block, compared at its centre.
void expectPixelsNear(const ImageSource& source, const QImage& expected, int tolerance,
                      const std::string& what, int scale = 1) {
  // The sizes are checked first because the loops below index the source by the expected picture's
  // size. A failed ASSERT leaves only this function; the calling test carries on.
  ASSERT_EQ(source.width, expected.width() * scale) << what;
  ASSERT_EQ(source.height, expected.height() * scale) << what;
  // Only a lower bound, since rows may carry padding after their 3 * width bytes.
  EXPECT_GE(source.stride, 3 * source.width) << what;
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      // With scale 16, x = 2 samples column 2 * 16 + 8 = 40, the middle of the block covering 32
      // to 47. With scale 1 the offset 1 / 2 is 0 and the pixel itself is read.
      const BgrPixel pixel = pixelAt(source, x * scale + scale / 2, y * scale + scale / 2);
      const QRgb want = expected.pixel(x, y);
      EXPECT_NEAR(pixel.red, qRed(want), tolerance) << what << " at " << x << "," << y;
      EXPECT_NEAR(pixel.green, qGreen(want), tolerance) << what << " at " << x << "," << y;
      EXPECT_NEAR(pixel.blue, qBlue(want), tolerance) << what << " at " << x << "," << y;
    }
  }
}

TEST(ImageSource, EveryRasterFormatLendsTheSamePixels) {
  struct Case {
    const char* format;
    const char* extension;
    int quality;
    int tolerance;
    int scale;  // JPEG needs blocks of one colour to keep it
  };
  // Quality -1 keeps the writer's default. WEBP at 100 is written without loss, so it can demand
  // exact pixels; JPEG gets a tolerance of 12 per channel.
  const Case cases[] = {
      {"PNG", "png", -1, 0, 1},    {"BMP", "bmp", -1, 0, 1}, {"TIFF", "tif", -1, 0, 1},
      {"WEBP", "webp", 100, 0, 1}, {"ICO", "ico", -1, 0, 1}, {"JPEG", "jpg", 95, 12, 16},
  };
  const QImage picture = colourPicture();
  TempDir dir;
  for (const Case& c : cases) {
    // Deliberately misleading names: the content decides the format.
    const std::string path = dir.path() + "/picture." + c.extension + ".dat";
    QImageWriter writer(QString::fromStdString(path), c.format);
    if (c.quality >= 0) writer.setQuality(c.quality);
    // scaled() uses nearest-pixel scaling by default, so at 16 the 7 x 3 picture becomes 112 x 48
    // blocks of solid colour with no blended edges.
    ASSERT_TRUE(writer.write(picture.scaled(picture.size() * c.scale))) << c.format << ": " << writer.errorString().toStdString();
    LentImage lent;
    loadAndLock(path, lent);
    ASSERT_TRUE(lent.loaded) << c.format;
    ASSERT_TRUE(lent.locked) << c.format;
    expectPixelsNear(lent.source, picture, c.tolerance, c.format, c.scale);
  }
}

TEST(ImageSource, PixelLayoutsConvertTo24Bit) {
  // Pure black and white survive the reduction to one bit, a palette or grey unchanged, which
  // allows tolerance 0 below. Nine pixels need one bit more than a byte, so the 1-bit rows also
  // cover a partly used byte.
  QImage bilevel(9, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) bilevel.setPixel(x, y, (x + y) % 3 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  }
  struct Case {
    const char* name;
    QImage image;
    const char* format;
  };
  const Case cases[] = {
      {"1-bit PNG", bilevel.convertToFormat(QImage::Format_Mono), "PNG"},
      {"1-bit BMP", bilevel.convertToFormat(QImage::Format_Mono), "BMP"},
      {"palette PNG", bilevel.convertToFormat(QImage::Format_Indexed8), "PNG"},
      {"grey PNG", bilevel.convertToFormat(QImage::Format_Grayscale8), "PNG"},
      {"16-bit grey PNG", bilevel.convertToFormat(QImage::Format_Grayscale16), "PNG"},
      {"16-bit colour PNG", colourPicture().convertToFormat(QImage::Format_RGBX64), "PNG"},
      {"16-bit TIFF", colourPicture().convertToFormat(QImage::Format_RGBX64), "TIFF"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/layout";
    ASSERT_TRUE(c.image.save(QString::fromStdString(path), c.format)) << c.name;
    // Declared inside the loop so that each image is released before the next case overwrites the
    // same path.
    LentImage lent;
    loadAndLock(path, lent);
    ASSERT_TRUE(lent.locked) << c.name;
    // The expectation comes from the image handed to the writer, not from reading the file back.
    // 8-bit channels widened to 16 bits return exactly: 120 becomes 120 * 257 = 30840 and then 120
    // again.
    expectPixelsNear(lent.source, c.image.convertToFormat(QImage::Format_RGB32), 0, c.name);
  }
  // Qt writes no GIF: a palette GIF of the same picture, made with ImageMagick.
  LentImage gif;
  // The fixture must show the same picture as `bilevel`; changing the pattern above means remaking
  // the file.
  loadAndLock(TARNWICK_SOURCE_DIR "/tests/fixtures/images/bilevel.gif", gif);
  ASSERT_TRUE(gif.locked);
  expectPixelsNear(gif.source, bilevel, 0, "palette GIF");
}

TEST(ImageSource, TransparentPixelsReadAsWhite) {
  QImage image(6, 2, QImage::Format_ARGB32);
  // The hidden colour is black, so a reader that merely dropped the alpha channel would give black
  // where white is expected.
  image.fill(qRgba(0, 0, 0, 0));  // transparent black
  image.setPixel(1, 0, qRgba(0, 0, 0, 255));
  image.setPixel(2, 1, qRgba(255, 0, 0, 255));
  image.setPixel(3, 1, qRgba(0, 0, 0, 128));  // half-covered: grey
  QImage expected(6, 2, QImage::Format_RGB32);
  expected.fill(Qt::white);
  expected.setPixel(1, 0, qRgb(0, 0, 0));
  expected.setPixel(2, 1, qRgb(255, 0, 0));
  // Black at alpha 128 over white leaves 255 - 128 = 127 in each channel. The tolerance of 1 in
  // the loop allows for rounding in the blend.
  expected.setPixel(3, 1, qRgb(127, 127, 127));
  TempDir dir;
  for (const char* format : {"PNG", "WEBP", "TIFF"}) {
    const std::string path = dir.path() + "/alpha";
    QImageWriter writer(QString::fromStdString(path), format);
    writer.setQuality(100);
    ASSERT_TRUE(writer.write(image)) << format;
    LentImage lent;
    loadAndLock(path, lent);
    ASSERT_TRUE(lent.locked) << format;
    expectPixelsNear(lent.source, expected, 1, format);
  }
  // GIF transparency is all or nothing: the same picture without the grey pixel.
  expected.setPixel(3, 1, qRgb(255, 255, 255));
  LentImage gif;
  loadAndLock(TARNWICK_SOURCE_DIR "/tests/fixtures/images/alpha.gif", gif);
  ASSERT_TRUE(gif.locked);
  expectPixelsNear(gif.source, expected, 0, "GIF");
}

TEST(ImageSource, PaddedRowsAreAddressedByStride) {
  TempDir dir;
  const std::string path = dir.path() + "/picture.png";
  ASSERT_TRUE(colourPicture().save(QString::fromStdString(path)));
  LentImage lent;
  loadAndLock(path, lent);
  ASSERT_TRUE(lent.locked);
  const ImageSource& source = lent.source;
  // A precondition for the rest: without padding, stepping by 3 * width would reach the same bytes
  // and the checks below would prove nothing.
  ASSERT_GT(source.stride, 3 * source.width);  // 21 bytes padded to 24
  const BgrPixel second = pixelAt(source, 0, 1);
  EXPECT_EQ(second.blue, source.pixels[source.stride]);
  EXPECT_EQ(second.green, source.pixels[source.stride + 1]);
  EXPECT_EQ(second.red, source.pixels[source.stride + 2]);
  const BgrPixel last = pixelAt(source, source.width - 1, source.height - 1);
  // With a stride of 24 the last pixel starts at 2 * 24 + 3 * 6 = 66; ignoring the padding would
  // give 60.
  const std::uint8_t* lastBytes = source.pixels + (source.height - 1) * source.stride + 3 * (source.width - 1);
  EXPECT_EQ(last.blue, lastBytes[0]);
  EXPECT_EQ(last.red, lastBytes[2]);
}

TEST(ImageSource, RefusedFilesLeaveNothingOpen) {
  TempDir dir;
  const std::string text = dir.path() + "/notes.png";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and
  // closed before loadImage opens the file.
  std::ofstream(text) << "not an image at all\n";
  ImageSource source;
  EXPECT_FALSE(loadImage(source, text));
  EXPECT_EQ(source.image, nullptr);
  // Locking after a refused load must fail too and leave `pixels` null.
  EXPECT_FALSE(lockImageRows(source));
  EXPECT_EQ(source.pixels, nullptr);
}

}  // namespace
}  // namespace tarnwick
