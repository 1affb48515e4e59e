// Only BMP, ICO, GIF, JPEG, PNG, TIFF, WebP and the vector formats are read,
// decided from the content. Every other format Qt's readers know answers
// "not supported image format", even where Qt reads the file, and so do text
// files that Qt's XBM and PBM readers take for images.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::TempDir;

QImage smallPicture() {
  QImage image(8, 4, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, (x + y) % 2 != 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  }
  return image;
}

std::string qtWritten(const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(smallPicture())) return std::string();
  return bytes.toStdString();
}

// An uncompressed 24-bit TGA of 2 x 2 pixels (Qt writes none), with the
// footer of version 2 files that Qt's reader wants.
std::string tga() {
  std::string header(18, '\0');
  header[2] = 2;  // true colour, uncompressed
  header[12] = 2;
  header[14] = 2;
  header[16] = 24;
  return header + std::string(12, '\x80') + std::string(8, '\0') + std::string("TRUEVISION-XFILE.", 18);
}

// An ICO whose type field says cursor (Qt's "cur" writer writes an icon).
std::string cursorFromIcon() {
  std::string bytes = qtWritten("ico");
  if (bytes.size() > 2) bytes[2] = 2;
  return bytes;
}

struct RefusedCase {
  const char* name;
  std::function<std::string()> bytes;
  const char* qtReader = nullptr;  // the Qt reader to check the file with, if not decided by content
};

TEST(FormatAllowList, FormatsOutsideTheListAreRefusedThoughQtReadsThem) {
  const std::vector<RefusedCase> cases = {
      {"PPM", [] { return qtWritten("ppm"); }},
      {"PGM", [] { return qtWritten("pgm"); }},
      {"PBM", [] { return qtWritten("pbm"); }},
      {"XPM", [] { return qtWritten("xpm"); }},
      {"XBM", [] { return qtWritten("xbm"); }},
      {"WBMP", [] { return qtWritten("wbmp"); }},
      {"ICNS", [] { return qtWritten("icns"); }},
      {"CUR", cursorFromIcon},
      {"TGA", tga, "tga"},  // Qt's TGA reader claims no file by content
      {"plain PBM text", [] { return std::string("P1\n4 2\n0 1 0 1\n1 0 1 0\n"); }},
      {"text that parses as XBM",
       [] {
         return std::string(
             "/* notes */\n#define notes_width 8\n#define notes_height 2\n"
             "static char notes_bits[] = { 0x55, 0xaa };\n");
       }},
  };
  TempDir dir;
  for (const RefusedCase& c : cases) {
    const std::string bytes = c.bytes();
    ASSERT_FALSE(bytes.empty()) << c.name;
    const std::string path = dir.filePath("image");
    std::ofstream(path, std::ios::binary) << bytes;
    // The fixture is an image Qt's readers take.
    QImageReader reader(QString::fromStdString(path), c.qtReader);
    reader.setDecideFormatFromContent(c.qtReader == nullptr);
    EXPECT_FALSE(reader.read().isNull()) << c.name << ": not an image Qt reads";
    EXPECT_EQ(decodeImageFile(path, 200), kNotSupportedImageFormat) << c.name;
  }
}

// The formats on the list are still told by their content, whatever the
// file is called.
TEST(FormatAllowList, ListedFormatsAreReadByContentUnderAnyName) {
  TempDir dir;
  for (const char* format : {"png", "jpg", "bmp", "ico", "tiff", "webp"}) {
    const std::string bytes = qtWritten(format);
    ASSERT_FALSE(bytes.empty()) << format;
    const std::string path = dir.filePath("image.ppm");
    std::ofstream(path, std::ios::binary) << bytes;
    ImageSource source;
    EXPECT_TRUE(loadImage(source, path)) << format;
    EXPECT_EQ(source.width, 8) << format;
    EXPECT_EQ(source.height, 4) << format;
    releaseImage(source);
  }
}

}  // namespace
}  // namespace tarnwick
