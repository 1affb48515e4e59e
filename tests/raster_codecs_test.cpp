// PNG, JPEG, GIF, TIFF and WebP decoded by their own libraries, and BMP by
// its own decoder, against what Qt's readers and Qt's conversion to 24 bits
// give for the same file: every variant of each format, in both pixel
// layouts, byte for byte.
#include <stdio.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "decoder.h"
#include "symbol_renderer.h"

namespace tarnwick {
namespace {

using testing::TempDir;

// Alpha painted over white, then converted to 24 bits, as the Qt path did.
QImage flattenedTo24Bits(QImage image) {
  // White goes down first and the image is blended over it, so a pixel of alpha 0 ends as pure
  // white and one of alpha 255 keeps its colour. An image without an alpha channel skips this and
  // is only converted.
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    // Painting is ended before flat is handed on, so the drawing is complete and no painter still
    // holds the image.
    painter.end();
    image = flat;
  }
  // Format_BGR888 stores blue, green, red in that byte order, which is the order in which
  // largestDifferenceFrom reads the expected bytes.
  return image.convertToFormat(QImage::Format_BGR888);
}

// The 24-bit pixels the Qt path gave: the file read by Qt's reader, alpha
// painted over white, then converted to 24 bits.
QImage qtPixels(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  // Orientation metadata is left unapplied, so rows and columns are compared as the reader
  // delivers them.
  reader.setAutoTransform(false);
  QImage image = reader.read();
  // A failed read gives a null image, which passes through the flattening still null;
  // largestDifferenceFrom then answers -1, so an unreadable file cannot pass as equal.
  return flattenedTo24Bits(image);
}

// The largest channel difference between the lent pixels of `path` in
// `layout` and `expected`, or -1 when they differ in size or the file was
// not read.
int largestDifferenceFrom(const QImage& expected, const std::string& path, PixelLayout layout) {
  ImageSource source;
  int largest = -1;
  // The order matters: pixels can be lent only after the load, and the sizes are compared before
  // the loop because it indexes both images by the source's width and height. Any failed step
  // leaves the result at -1, which an expectation of 0 rejects.
  if (!expected.isNull() && loadImage(source, path) && lockImagePixels(source, layout) &&
      source.width == expected.width() && source.height == expected.height()) {
    largest = 0;
    for (int y = 0; y < source.height; ++y) {
      // The row pointer is fetched anew for each y because QImage pads rows to 4 bytes: 83 pixels
      // take 249 bytes but the next row starts at 252. Within a row, want advances 3 bytes a
      // pixel.
      const uchar* want = expected.constScanLine(y);
      for (int x = 0; x < source.width; ++x, want += 3) {
        // Reading by coordinates through pixelAt lets this one loop serve both the row and the
        // tile layout.
        const BgrPixel got = pixelAt(source, x, y);
        largest = std::max({largest, std::abs(got.blue - want[0]), std::abs(got.green - want[1]),
                            std::abs(got.red - want[2])});
      }
    }
  }
  // Release is reached on every path, also after a failed load or lock, so callers have nothing to
  // clean up.
  releaseImage(source);
  return largest;
}

// The same against the Qt path's pixels.
int largestDifference(const std::string& path, PixelLayout layout) {
  // Both sides read the same file, so what a lossy format lost when it was written is absent from
  // both and 0 can be demanded even for JPEG.
  return largestDifferenceFrom(qtPixels(path), path, layout);
}

// Channel values that change along both axes, with every alpha value where
// the format has alpha; an odd width, so that rows are padded.
QImage gradient(int width, int height, QImage::Format format) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each channel follows its own formula, so swapped channels or shifted rows show up as
      // differences. Pixel (2, 1) gets red 15, green 249, blue 2 and alpha 13. Green wraps through
      // the mask: at x = 86, 255 - 258 = -3 becomes 253. At a width of 257, row 0 alone runs
      // through alpha 0 to 255.
      image.setPixel(x, y, qRgba((x * 7 + y) % 256, (255 - x * 3) & 255, (x * y) % 256, (y * 11 + x) % 256));
    }
  }
  if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
    // Going through RGB32 drops the alpha first, so the colour table is made from opaque colours.
    // The threshold mode maps each pixel on its own instead of spreading the error to its
    // neighbours.
    return image.convertToFormat(QImage::Format_RGB32).convertToFormat(format, Qt::ThresholdDither);
  }
  // For a format without alpha the conversion discards it; the colour values stay those set above.
  return image.convertToFormat(format);
}

// An indexed image whose table carries its own alpha for each entry: alpha is k * 37 mod 256, so
// entry 0 is fully transparent, entry 83 fully opaque (3071 mod 256 = 255), and the rest lie
// between.
QImage paletteWithAlpha() {
  QImage image(131, 40, QImage::Format_Indexed8);
  QVector<QRgb> table;
  for (int k = 0; k < 200; ++k) table.push_back(qRgba(k, 255 - k, (k * 13) % 256, (k * 37) % 256));
  // The table has to be in place before the pixels: on an indexed image setPixel takes an index
  // and turns down one beyond the table. The modulo 200 below keeps every index inside it.
  image.setColorTable(table);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<uint>((x * 3 + y * 7) % 200));
  }
  return image;
}

// A PNG written by libpng as given: colour type, depth, interlacing and a
// transparency chunk that Qt's writer never makes.
struct PngSpec {
  // One of libpng's PNG_COLOR_TYPE_ constants; pngRow derives the samples per pixel from it.
  int colourType;
  // Bits per sample, not per pixel; below 8, several samples share a byte.
  int depth;
  bool interlaced;
  std::vector<png_byte> transAlpha;  // palette: alpha of the first entries
  bool transColour;                  // grey or colour: one transparent value
  int paletteSize = 20;              // at most 2^depth entries are written
};

// Builds one row as PNG stores it, before filtering. The values depend only on the spec, the width
// and y, so writePng can call it again for row 0 and get the same bytes it wrote.
std::vector<std::uint8_t> pngRow(const PngSpec& spec, int width, int y) {
  const int channels = spec.colourType == PNG_COLOR_TYPE_GRAY || spec.colourType == PNG_COLOR_TYPE_PALETTE ? 1
                       : spec.colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                       ? 2
                       : spec.colourType == PNG_COLOR_TYPE_RGB                                              ? 3
                                                                                                            : 4;
  const int samples = width * channels;
  // Rounds up to whole bytes: 83 one-bit samples need (83 + 7) / 8 = 11. The bytes start at zero,
  // which the packing by OR below relies on.
  std::vector<std::uint8_t> row((samples * spec.depth + 7) / 8);
  const int top = (1 << spec.depth) - 1;
  for (int i = 0; i < samples; ++i) {
    // Unsigned multiplication wraps by definition, which scatters the values; the modulo keeps
    // them within the depth. For i = 0 and y = 0 the value is 0 at every depth.
    const int value = ((i * 2654435761u + y * 40503u) >> 7) % (top + 1);
    if (spec.depth == 16) {
      // PNG stores 16-bit samples high byte first, whatever the machine's own order.
      row[2 * i] = static_cast<std::uint8_t>(value >> 8);
      row[2 * i + 1] = static_cast<std::uint8_t>(value);
    } else if (spec.depth == 8) {
      // Palette indices stay below 20, the size of writePng's colour array. A spec with a smaller
      // paletteSize therefore has indices past its palette.
      row[i] = static_cast<std::uint8_t>(spec.colourType == PNG_COLOR_TYPE_PALETTE ? value % 20 : value);
    } else {
      // Samples fill a byte from its highest bits down. At depth 2, sample 5 starts at bit 10, so
      // it goes into byte 1 with a shift of 8 - 2 - 2 = 4.
      const int shift = 8 - spec.depth - (i * spec.depth) % 8;
      row[(i * spec.depth) / 8] |= static_cast<std::uint8_t>((value & top) << shift);
    }
  }
  return row;
}

// Writes the file in one pass and returns false when it cannot be opened or libpng reports an
// error. libpng reports errors by jumping back to the setjmp below, so the clean-up after that
// block serves both outcomes.
bool writePng(const std::string& path, const PngSpec& spec, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<std::uint8_t>> rows;
  for (int y = 0; y < height; ++y) rows.push_back(pngRow(spec, width, y));
  std::vector<png_bytep> pointers;
  // libpng wants an array of row pointers. They point into rows, which must stay alive and
  // unchanged until png_write_image is done; both are built before setjmp and so outlive a jump
  // back.
  for (auto& row : rows) pointers.push_back(row.data());
  png_color palette[20];
  // The cast wraps the last channel: entry 19 gets 19 * 19 = 361, stored as 105.
  for (int i = 0; i < 20; ++i) palette[i] = png_color{static_cast<png_byte>(i * 13), static_cast<png_byte>(255 - i * 11),
                                                      static_cast<png_byte>(i * i)};
  // Set to true only after the last call that can jump, so an error leaves it false.
  bool written = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_check_for_invalid_index(png, 0);  // indices beyond the palette are written as asked
    png_set_IHDR(png, info, width, height, spec.depth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette may not have more entries than the depth can index: at depth 2, min(20, 4) = 4 are
    // written, at depth 8 all 20 unless the spec asks for fewer.
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, std::min(spec.paletteSize, 1 << spec.depth));
    if (!spec.transAlpha.empty()) {
      // Entries past the end of this list count as opaque under the PNG standard: {0, 100, 255} on
      // four colours leaves the fourth at full alpha.
      png_set_tRNS(png, info, spec.transAlpha.data(), static_cast<int>(spec.transAlpha.size()), nullptr);
    } else if (spec.transColour) {
      // A value that occurs in the rows: the first sample of the first row.
      const std::vector<std::uint8_t> first = pngRow(spec, width, 0);
      // tRNS takes the plain sample value, so it is unpacked again: 16 bits from two bytes, high
      // one first, and below 8 bits from the top of the first byte, such as a shift by 4 at depth
      // 4.
      const png_uint_16 value = spec.depth == 16 ? static_cast<png_uint_16>((first[0] << 8) | first[1])
                                : spec.depth == 8 ? first[0]
                                                  : static_cast<png_uint_16>(first[0] >> (8 - spec.depth));
      // The members are index, red, green, blue and grey. With the same value in all of the colour
      // members and in grey, one struct serves both grey and colour files.
      png_color_16 colour{0, value, value, value, value};
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    // Writes the chunks that precede the image data, so palette and transparency must have been
    // set by now.
    png_write_info(png, info);
    // Full rows are passed for interlaced files too: png_write_image goes over them once for each
    // Adam7 pass and libpng picks out that pass's pixels.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return written;
}

// A CMYK JPEG as Adobe's encoders write it (inverted, marked by an Adobe
// segment), which Qt's reader converts itself.
bool writeCmykJpeg(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager is installed before jpeg_create_compress, since that call may already need
  // to report through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  // The input colour space has to be set before jpeg_set_defaults, which chooses the file's colour
  // space from it; for CMYK it keeps four components and turns on the Adobe segment.
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  // Comes after the defaults, which would otherwise put their own quality tables back.
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(4 * static_cast<std::size_t>(width));
  // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own and ends
  // after the last row.
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      // The cast wraps modulo 256: x = 60 in row 0 gives 300, stored as 44. The fourth sample is
      // held to 128 to 255, which in inverted CMYK is the lighter half of black, so the other
      // three still show in the converted colours.
      row[4 * x] = static_cast<JSAMPLE>(x * 5 + y);
      row[4 * x + 1] = static_cast<JSAMPLE>(255 - x * 2);
      row[4 * x + 2] = static_cast<JSAMPLE>(y * 3);
      row[4 * x + 3] = static_cast<JSAMPLE>(128 + (x + y) % 128);
    }
    // libjpeg takes an array of row pointers; here it is an array of one, pointing at the reused
    // buffer.
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  // Finishing flushes the last coded data to the stream, so it must come before fclose.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  return true;
}

struct QtWritten {
  const char* name;
  QImage image;
  const char* format;  // "png" or "jpg"
  // A negative value leaves QImageWriter's default in place, as in the PNG cases.
  int quality;
  bool progressive;
};

// The image in each case is only the source for the file. What is compared is Qt's reading of that
// file against loadImage's, so neither JPEG loss nor a format change by the writer counts as a
// difference.
TEST(RasterCodecs, QtWrittenVariantsGiveTheQtPathsBytes) {
  const std::vector<QtWritten> cases = {
      {"colour PNG", gradient(257, 70, QImage::Format_RGB32), "png", -1, false},
      {"alpha PNG", gradient(257, 70, QImage::Format_ARGB32), "png", -1, false},
      {"palette PNG", gradient(131, 40, QImage::Format_Indexed8), "png", -1, false},
      {"palette PNG with alpha", paletteWithAlpha(), "png", -1, false},
      {"1-bit PNG", gradient(77, 9, QImage::Format_Mono), "png", -1, false},
      {"grey PNG", gradient(101, 30, QImage::Format_Grayscale8), "png", -1, false},
      {"16-bit grey PNG", gradient(101, 30, QImage::Format_Grayscale16), "png", -1, false},
      {"16-bit colour PNG", gradient(101, 30, QImage::Format_RGBX64), "png", -1, false},
      {"16-bit alpha PNG", gradient(257, 70, QImage::Format_RGBA64), "png", -1, false},
      {"colour JPEG", gradient(257, 70, QImage::Format_RGB32), "jpg", 90, false},
      {"grey JPEG", gradient(257, 70, QImage::Format_Grayscale8), "jpg", 75, false},
      {"progressive JPEG", gradient(257, 70, QImage::Format_RGB32), "jpg", 80, true},
      {"low-quality JPEG", gradient(99, 61, QImage::Format_RGB32), "jpg", 20, false},
  };
  TempDir dir;
  for (const QtWritten& c : cases) {
    // The same path is overwritten by each case of a format, so both layouts must be checked
    // before the next case is written.
    const std::string path = dir.filePath("variant." + std::string(c.format));
    QImageWriter writer(QString::fromStdString(path), c.format);
    if (c.quality >= 0) writer.setQuality(c.quality);
    writer.setProgressiveScanWrite(c.progressive);
    // Stops the test at once, since comparing after a failed write could read the file an earlier
    // case left behind.
    ASSERT_TRUE(writer.write(c.image)) << c.name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << c.name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << c.name;
  }
}

TEST(RasterCodecs, LibpngWrittenVariantsGiveTheQtPathsBytes) {
  struct Case {
    const char* name;
    PngSpec spec;
  };
  // The spec members are, in order, colour type, depth, interlacing, alpha list, transparent value
  // and palette size; the last is mostly left at its default of 20. An alpha list and a
  // transparent value are not combined, as writePng uses the list when both are given.
  const std::vector<Case> cases = {
      {"1-bit grey", {PNG_COLOR_TYPE_GRAY, 1, false, {}, false}},
      {"1-bit grey, transparent level", {PNG_COLOR_TYPE_GRAY, 1, false, {}, true}},
      {"2-bit grey, transparent level", {PNG_COLOR_TYPE_GRAY, 2, false, {}, true}},
      {"4-bit grey", {PNG_COLOR_TYPE_GRAY, 4, false, {}, false}},
      {"8-bit grey, transparent level", {PNG_COLOR_TYPE_GRAY, 8, false, {}, true}},
      {"16-bit grey, transparent level", {PNG_COLOR_TYPE_GRAY, 16, false, {}, true}},
      {"grey and alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, false}},
      {"16-bit grey and alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {}, false}},
      {"colour, transparent colour", {PNG_COLOR_TYPE_RGB, 8, false, {}, true}},
      {"2-bit palette, some alpha", {PNG_COLOR_TYPE_PALETTE, 2, false, {0, 100, 255}, false}},
      // Indices up to 19 into 5 entries: those beyond read as entry 0.
      {"palette shorter than its indices", {PNG_COLOR_TYPE_PALETTE, 8, false, {90}, false, 5}},
      {"interlaced colour", {PNG_COLOR_TYPE_RGB, 8, true, {}, false}},
      {"interlaced alpha", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, {}, false}},
      {"interlaced 16-bit alpha", {PNG_COLOR_TYPE_RGB_ALPHA, 16, true, {}, false}},
      {"interlaced 4-bit palette", {PNG_COLOR_TYPE_PALETTE, 4, true, {7, 200}, false}},
      {"interlaced 1-bit grey", {PNG_COLOR_TYPE_GRAY, 1, true, {}, false}},
  };
  TempDir dir;
  // Odd sizes, so that the small passes of an interlaced image are partly
  // empty, and one image of a single pixel.
  for (const auto& size : {std::pair{83, 37}, std::pair{3, 2}, std::pair{1, 1}}) {
    for (const Case& c : cases) {
      const std::string path = dir.filePath("variant.png");
      ASSERT_TRUE(writePng(path, c.spec, size.first, size.second)) << c.name;
      // The name alone would not tell which of the sizes failed.
      const std::string what = std::string(c.name) + " " + std::to_string(size.first) + "x" + std::to_string(size.second);
      EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << what;
      EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << what;
    }
  }
}

// Qt's reader took the three samples a pixel of such a file for four; here
// the transparent colour reads as white and the others as they are.
TEST(RasterCodecs, SixteenBitColourWithATransparentColourReadsAsItIs) {
  TempDir dir;
  const std::string path = dir.filePath("rgb16-trns.png");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, 2, 1, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The second to fourth members are red, green and blue. They equal the first pixel below in all
  // 16 bits of each sample, which is what makes that pixel transparent.
  png_color_16 transparent{0, 0x1234, 0x5678, 0x9abc, 0};
  png_set_tRNS(png, info, nullptr, 0, &transparent);
  png_write_info(png, info);
  // Two pixels of three 16-bit samples, high byte first, so 12 bytes: the transparent colour, then
  // 0x8000, 0x4000, 0xffff.
  png_byte row[12] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x80, 0x00, 0x40, 0x00, 0xff, 0xff};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  ImageSource source;
  ASSERT_TRUE(loadImage(source, path));
  ASSERT_TRUE(lockImageRows(source));
  const BgrPixel white = pixelAt(source, 0, 0);
  const BgrPixel colour = pixelAt(source, 1, 0);
  // Copying the channels to int arrays compares the three at once and prints them as numbers when
  // they differ.
  EXPECT_EQ((std::array<int, 3>{white.red, white.green, white.blue}), (std::array<int, 3>{255, 255, 255}));
  // 16-bit samples to 8 bits, rounded: 0x8000 -> 128, 0x4000 -> 64.
  EXPECT_EQ((std::array<int, 3>{colour.red, colour.green, colour.blue}), (std::array<int, 3>{128, 64, 255}));
  releaseImage(source);
}

TEST(RasterCodecs, CmykJpegGivesTheQtPathsBytes) {
  TempDir dir;
  const std::string path = dir.filePath("cmyk.jpg");
  // Neither side is a multiple of 8 (123 = 15 * 8 + 3, 45 = 5 * 8 + 5), so the last JPEG blocks in
  // both directions are only partly image.
  ASSERT_TRUE(writeCmykJpeg(path, 123, 45));
  EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0);
  EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0);
}

// Images from kTiledLayoutMinBytes of rows on are decoded straight into
// tiles; lent as rows, they are copied out of them. Both give Qt's bytes.
TEST(RasterCodecs, LargeImagesDecodedIntoTilesGiveTheQtPathsBytes) {
  TempDir dir;
  // At 24 bits a pixel this makes 2100 * 3 * 1400 = 8,820,000 bytes of rows.
  const QImage large = gradient(2100, 1400, QImage::Format_ARGB32);
  for (const char* format : {"png", "jpg", "bmp"}) {
    const std::string path = dir.filePath(std::string("large.") + format);
    ASSERT_TRUE(large.save(QString::fromStdString(path), format));
    ImageSource source;
    ASSERT_TRUE(loadImage(source, path)) << format;
    ASSERT_TRUE(lockImageRows(source)) << format;
    // Rows were asked for, yet a non-zero tile count shows that the decoder filled tiles. Without
    // this check, a raised size limit would let the comparisons below pass without touching that
    // path.
    EXPECT_NE(source.tilesAcross, 0) << format;
    releaseImage(source);
    // Each call loads the file afresh, so neither layout is checked on pixels converted for the
    // other.
    EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << format;
    EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << format;
  }
}

// A GIF frame: where it lies on the screen, its own colour map (0: the
// global one), interlacing and the transparent index of a graphic control
// block before it (-1: none).
struct GifFrame {
  // Offsets and sizes are not held to the screen: a frame may lie inside it, leaving a border, or
  // run past its edges.
  int left, top, width, height;
  int localColours = 0;
  bool interlaced = false;
  int transparent = -1;
};

struct GifSpec {
  int width, height;
  int globalColours;  // 0: no global map
  // An index into the global map, not a colour.
  int background;
  std::vector<GifFrame> frames;
};

// The number of colours must be a power of two, or giflib makes no map. The seed shifts red and
// blue: entry 0 is (3, 255, 15) in the global map and (100, 255, 244) in the first frame's own, so
// colours taken from the wrong map do not match. The caller frees the result.
ColorMapObject* gifMap(int colours, int seed) {
  std::vector<GifColorType> entries(colours);
  for (int i = 0; i < colours; ++i) {
    entries[i] = GifColorType{static_cast<GifByteType>(i * 37 + seed), static_cast<GifByteType>(255 - i * 11),
                              static_cast<GifByteType>((i * i + seed * 5) % 256)};
  }
  // giflib copies the entries into the map, so the vector may go out of scope here.
  return GifMakeMapObject(colours, entries.data());
}

// Once a call fails, ok stops the remaining writing, while the maps are still freed and the file
// still closed.
bool writeGif(const std::string& path, const GifSpec& spec) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  // Graphic control blocks belong to GIF89a. The choice must precede the screen descriptor,
  // because that call writes the file's signature.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = spec.globalColours > 0 ? gifMap(spec.globalColours, 3) : nullptr;
  bool ok = EGifPutScreenDesc(gif, spec.width, spec.height, 8, spec.background, global) != GIF_ERROR;
  for (std::size_t f = 0; ok && f < spec.frames.size(); ++f) {
    const GifFrame& frame = spec.frames[f];
    // A graphic control block applies to the image that follows it, so it is written before that
    // frame's descriptor.
    if (frame.transparent >= 0) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_ERROR;
    }
    ColorMapObject* local = frame.localColours > 0 ? gifMap(frame.localColours, 100 + static_cast<int>(f)) : nullptr;
    // The map in force for this frame, its own if it has one. Pixel indices are taken modulo its
    // size below, so none points past it.
    const int colours = frame.localColours > 0 ? frame.localColours : spec.globalColours;
    ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local) !=
                   GIF_ERROR;
    std::vector<GifPixelType> line(frame.width);
    for (int y = 0; ok && y < frame.height; ++y) {
      // Lines in the order they are stored; the pattern does not care where
      // each one lands.
      for (int x = 0; x < frame.width; ++x) {
        line[x] = static_cast<GifPixelType>((x * 7 + y * 3 + static_cast<int>(f) * 5 + (x * y) / 9) % colours);
      }
      ok = EGifPutLine(gif, line.data(), frame.width) != GIF_ERROR;
    }
    // The descriptor call keeps its own copy of the map, so this one is freed for each frame, also
    // when writing failed; null is accepted.
    GifFreeMapObject(local);
  }
  GifFreeMapObject(global);
  // Closing stands first in the condition so that the file is closed even when ok is already
  // false.
  return EGifCloseFile(gif, &error) != GIF_ERROR && ok;
}

TEST(RasterCodecs, GifVariantsGiveTheQtPathsBytes) {
  struct Case {
    const char* name;
    GifSpec spec;
  };
  const std::vector<Case> cases = {
      {"palette", {83, 37, 16, 0, {{0, 0, 83, 37}}}},
      {"two colours", {64, 9, 2, 0, {{0, 0, 64, 9}}}},
      {"local map", {83, 37, 4, 1, {{0, 0, 83, 37, 256}}}},
      {"interlaced", {83, 37, 256, 0, {{0, 0, 83, 37, 0, true}}}},
      {"interlaced, 3 lines", {20, 3, 8, 0, {{0, 0, 20, 3, 0, true}}}},
      {"interlaced, 2 lines", {20, 2, 8, 0, {{0, 0, 20, 2, 0, true}}}},
      {"interlaced, 1 line", {20, 1, 8, 0, {{0, 0, 20, 1, 0, true}}}},
      {"transparent index", {83, 37, 16, 0, {{0, 0, 83, 37, 0, false, 5}}}},
      {"interlaced, transparent index", {83, 37, 16, 0, {{0, 0, 83, 37, 0, true, 2}}}},
      {"animated, first frame read",
       {60, 40, 16, 0, {{0, 0, 60, 40}, {5, 5, 30, 20, 0, false, 1}, {0, 0, 60, 40, 32}}}},
      {"frame within the screen, background colour", {83, 37, 16, 9, {{10, 5, 40, 20}}}},
      {"frame within the screen, transparent index", {83, 37, 16, 9, {{10, 5, 40, 20, 0, false, 3}}}},
      {"frame past the screen's edges", {83, 37, 16, 2, {{50, 20, 60, 30}}}},
      {"interlaced frame past the screen's bottom", {83, 37, 16, 2, {{3, 10, 70, 40, 0, true}}}},
      {"screen of no size", {0, 0, 16, 0, {{2, 3, 30, 20}}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.filePath("variant.gif");
    ASSERT_TRUE(writeGif(path, c.spec)) << c.name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << c.name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << c.name;
  }
  // These come from the source tree instead of writeGif. A file that cannot be found gives -1 and
  // fails like a wrong pixel.
  for (const char* fixture : {"alpha.gif", "bilevel.gif"}) {
    const std::string path = std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/images/" + fixture;
    EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << fixture;
    EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << fixture;
  }
}

// An animated WebP of `frames` frames of `image` shifted along, lossy or
// lossless, as libwebp's animation encoder writes it.
bool writeAnimatedWebp(const std::string& path, const QImage& image, int frames, bool lossless) {
  // Every step is chained through ok, so a failure skips the later library calls while the
  // clean-up at the end still runs.
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return false;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(image.width(), image.height(), &options);
  WebPConfig config;
  bool ok = encoder != nullptr && WebPConfigInit(&config);
  config.lossless = lossless ? 1 : 0;
  config.quality = 70;
  // WebPPictureImportRGBA expects bytes in the order red, green, blue, alpha on every machine,
  // which is what this format guarantees.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  for (int f = 0; ok && f < frames; ++f) {
    WebPPicture picture;
    ok = WebPPictureInit(&picture);
    picture.width = rgba.width();
    picture.height = rgba.height();
    picture.use_argb = 1;
    const QImage shifted = f == 0 ? rgba : rgba.transformed(QTransform::fromTranslate(f * 3, 0));
    ok = ok && WebPPictureImportRGBA(&picture, shifted.convertToFormat(QImage::Format_RGBA8888).constBits(),
                                     static_cast<int>(rgba.bytesPerLine()));
    // The timestamp is the frame's start in milliseconds: 0, 100, 200 for three frames.
    ok = ok && WebPAnimEncoderAdd(encoder, &picture, f * 100, &config);
    // Frees the picture's own buffers on every turn, also when the import or the adding failed.
    WebPPictureFree(&picture);
  }
  WebPData data;
  WebPDataInit(&data);
  // A null frame ends the animation, and its timestamp gives the last frame its length: with three
  // frames it stands at 300, so the third lasts 100 ms. It has to come before assembling.
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr) && WebPAnimEncoderAssemble(encoder, &data);
  if (ok) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.bytes), data.size);
  // data was initialised before the assembling, so clearing it is valid whether or not anything
  // was put in it.
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return ok;
}

// For the animated cases qtPixels makes one read with a new reader, so the first frame is what
// both sides are compared on.
TEST(RasterCodecs, WebpVariantsGiveTheQtPathsBytes) {
  struct Case {
    const char* name;
    QImage image;
    int quality;  // 100: lossless
    int frames;   // 0: written by Qt's writer, a still image
  };
  // Quality has two uses: passed to Qt's writer for still images, and for animated ones only told
  // apart as 100 (lossless) or not, since writeAnimatedWebp sets its own lossy quality.
  const std::vector<Case> cases = {
      {"lossy", gradient(257, 70, QImage::Format_RGB32), 80, 0},
      {"lossy, low quality", gradient(99, 61, QImage::Format_RGB32), 10, 0},
      {"lossless", gradient(257, 70, QImage::Format_RGB32), 100, 0},
      {"lossy with alpha", gradient(257, 70, QImage::Format_ARGB32), 80, 0},
      {"lossless with alpha", gradient(131, 40, QImage::Format_ARGB32), 100, 0},
      {"one pixel", gradient(1, 1, QImage::Format_RGB32), 80, 0},
      {"animated, lossy", gradient(120, 50, QImage::Format_RGB32), 70, 3},
      {"animated, lossless with alpha", gradient(120, 50, QImage::Format_ARGB32), 100, 3},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.filePath("variant.webp");
    if (c.frames == 0) {
      QImageWriter writer(QString::fromStdString(path), "webp");
      writer.setQuality(c.quality);
      ASSERT_TRUE(writer.write(c.image)) << c.name;
    } else {
      ASSERT_TRUE(writeAnimatedWebp(path, c.image, c.frames, c.quality == 100)) << c.name;
    }
    EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << c.name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << c.name;
  }
}

// A TIFF written by libtiff as given. `extra` is the kind of a fourth (or
// second) sample, -1 for none; `tile` 0 for strips of `rowsPerStrip` rows.
struct TiffSpec {
  int photometric;
  int bits;
  int samples;
  int extra = -1;
  // Each channel lies in a plane of its own instead of the samples of a pixel side by side.
  bool separate = false;
  int tile = 0;
  // writeTiff replaces rowsPerStrip by 16 when this is JPEG.
  int compression = COMPRESSION_LZW;
  int pages = 1;
  int orientation = ORIENTATION_TOPLEFT;
  int rowsPerStrip = 7;
};

// Sample `i` of row `y` of page `page`, below 2^bits; with an associated
// alpha sample, colour samples never exceed their pixel's alpha.
std::uint32_t tiffSample(const TiffSpec& spec, int page, int y, int i) {
  const std::uint32_t top = spec.bits == 16 ? 0xffffu : (1u << spec.bits) - 1;
  const std::uint32_t value = ((i * 2654435761u + y * 40503u + page * 977u) >> 5) & top;
  if (spec.extra != EXTRASAMPLE_ASSOCALPHA) return value;
  // i counts samples in interleaved order even when planes are stored apart, so the remainder is
  // always the channel.
  const int channel = i % spec.samples;
  if (channel == spec.samples - 1) return value;
  // The alpha of the same pixel, computed with the index of its last sample so that it equals what
  // is written there. With 4 samples, i = 5 is channel 1 and its alpha is sample 5 - 1 + 3 = 7.
  const std::uint32_t alpha = (((i - channel + spec.samples - 1) * 2654435761u + y * 40503u + page * 977u) >> 5) & top;
  // Scaling by alpha / top keeps the colour at or below alpha. The product fits 32 bits even at
  // 16-bit depth: 65535 * 65535 = 4294836225.
  return value * alpha / top;
}

// Packs count samples into bytes, starting at sample first and stepping by step. Interleaved data
// uses step 1; a separate plane starts at its channel number and steps by the samples per pixel.
// This way both arrangements hold the same picture.
void packSamples(const TiffSpec& spec, int page, int y, int first, int step, int count, std::vector<std::uint8_t>& out) {
  // Refilled with zeros on each call because the caller reuses the buffer and the sub-byte branch
  // only sets bits.
  out.assign((static_cast<std::size_t>(count) * spec.bits + 7) / 8, 0);
  for (int k = 0; k < count; ++k) {
    const std::uint32_t v = tiffSample(spec, page, y, first + k * step);
    if (spec.bits == 16) {
      // libtiff takes 16-bit samples in the machine's own byte order, so the word is copied as it
      // is and not split high byte first as in pngRow.
      const std::uint16_t word = static_cast<std::uint16_t>(v);
      std::memcpy(&out[2 * k], &word, 2);
    } else if (spec.bits == 8) {
      out[k] = static_cast<std::uint8_t>(v);
    } else {
      const int bit = k * spec.bits;
      // The first sample takes the highest bits: with 4 bits, k = 3 starts at bit 12, so byte 1
      // with a shift of 0.
      out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - spec.bits - bit % 8));
    }
  }
}

bool writeTiff(const std::string& path, const TiffSpec& spec, int width, int height) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  bool ok = true;
  // Separate planes are written one after another with one sample a pixel; interleaved data counts
  // as a single plane with all samples in each pixel.
  const int planes = spec.separate ? spec.samples : 1;
  const int perPixel = spec.separate ? 1 : spec.samples;
  for (int page = 0; ok && page < spec.pages; ++page) {
    // All tags are set again for every page, since TIFFWriteDirectory starts the next one empty.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, spec.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
    // These two tags belong to the JPEG codec and exist only once the compression has been set.
    // The colour mode lets libtiff take RGB rows and convert them to YCbCr itself, so packSamples
    // needs no special case.
    if (spec.compression == COMPRESSION_JPEG) {
      TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 80);
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (spec.extra >= 0) {
      const std::uint16_t kind = static_cast<std::uint16_t>(spec.extra);
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    std::vector<std::uint16_t> red, green, blue;
    if (spec.photometric == PHOTOMETRIC_PALETTE) {
      // A TIFF colour map has one entry for each possible index, 2^bits of them, with 16 bits a
      // channel. The casts and the mask wrap larger products: at i = 16 red is 65584, stored as
      // 48.
      for (int i = 0; i < (1 << spec.bits); ++i) {
        red.push_back(static_cast<std::uint16_t>(i * 4099 + page * 300));
        green.push_back(static_cast<std::uint16_t>(65535 - i * 2311));
        blue.push_back(static_cast<std::uint16_t>((i * i * 97) & 0xffff));
      }
      TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    std::vector<std::uint8_t> packed;
    if (spec.tile == 0) {
      // JPEG strips must hold whole coding blocks, which are 16 rows high with the usual halved
      // YCbCr chroma; the 7 rows of the default would be refused.
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.compression == COMPRESSION_JPEG ? 16 : spec.rowsPerStrip);
      for (int plane = 0; ok && plane < planes; ++plane) {
        for (int y = 0; ok && y < height; ++y) {
          // For interleaved data plane is 0 and the step 1, so the row starts at its first sample;
          // for separate planes it picks out one channel.
          packSamples(spec, page, y, plane, spec.separate ? spec.samples : 1, width * perPixel, packed);
          ok = TIFFWriteScanline(tiff, packed.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
        }
      }
    } else {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, spec.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, spec.tile);
      // libtiff works out both sizes from the tags, so depth, samples, planes and tile size must
      // all be set before this.
      const tmsize_t rowBytes = TIFFTileRowSize(tiff);
      std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
      for (int plane = 0; ok && plane < planes; ++plane) {
        for (int top = 0; ok && top < height; top += spec.tile) {
          for (int left = 0; ok && left < width; left += spec.tile) {
            // Tiles at the right and bottom edges are only partly covered. Clearing keeps the
            // previous tile's samples out of that padding.
            std::fill(tile.begin(), tile.end(), 0);
            for (int i = 0; i < spec.tile && top + i < height; ++i) {
              // At the right edge only the remaining pixels are packed: with width 83 and tiles of
              // 16 the last tile starts at 80 and gets 3.
              const int count = std::min(spec.tile, width - left) * perPixel;
              const int step = spec.separate ? spec.samples : 1;
              // The first sample in interleaved counting: for left = 16, 3 samples and plane 1
              // this is 49, the green of pixel 16.
              packSamples(spec, page, top + i, left * spec.samples + plane, step, count, packed);
              // Rows lie rowBytes apart, the length of a full tile row, even when packed is
              // shorter.
              std::memcpy(tile.data() + i * rowBytes, packed.data(), packed.size());
            }
            ok = TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<std::uint16_t>(plane)) >= 0;
          }
        }
      }
    }
    // Completes the page; a multi-page file repeats this once for each page.
    ok = ok && TIFFWriteDirectory(tiff);
  }
  // Reached after a failure too, so the handle is always closed.
  TIFFClose(tiff);
  return ok;
}

TEST(RasterCodecs, LibtiffWrittenVariantsGiveTheQtPathsBytes) {
  struct Case {
    const char* name;
    TiffSpec spec;
  };
  const int rgb = PHOTOMETRIC_RGB;
  const int black = PHOTOMETRIC_MINISBLACK;
  const int white = PHOTOMETRIC_MINISWHITE;
  const int palette = PHOTOMETRIC_PALETTE;
  // Members left out at the end keep TiffSpec's defaults, so the first case is LZW-coded in strips
  // of 7 rows, with one page stored top down.
  const std::vector<Case> cases = {
      {"striped colour", {rgb, 8, 3}},
      {"uncompressed colour", {rgb, 8, 3, -1, false, 0, COMPRESSION_NONE}},
      {"tiled colour", {rgb, 8, 3, -1, false, 16}},
      {"colour in separate planes", {rgb, 8, 3, -1, true}},
      {"tiled colour in separate planes", {rgb, 8, 3, -1, true, 32}},
      {"colour, unassociated alpha", {rgb, 8, 4, EXTRASAMPLE_UNASSALPHA}},
      {"colour, associated alpha", {rgb, 8, 4, EXTRASAMPLE_ASSOCALPHA}},
      {"colour, unspecified fourth sample", {rgb, 8, 4, EXTRASAMPLE_UNSPECIFIED}},
      {"tiled colour, unassociated alpha", {rgb, 8, 4, EXTRASAMPLE_UNASSALPHA, false, 16}},
      {"colour stored bottom up", {rgb, 8, 3, -1, false, 0, COMPRESSION_LZW, 1, ORIENTATION_BOTLEFT}},
      {"multi-page, first page read", {rgb, 8, 3, -1, false, 0, COMPRESSION_LZW, 3}},
      {"16-bit colour", {rgb, 16, 3}},
      {"16-bit colour, unassociated alpha", {rgb, 16, 4, EXTRASAMPLE_UNASSALPHA}},
      {"16-bit colour, associated alpha", {rgb, 16, 4, EXTRASAMPLE_ASSOCALPHA}},
      {"tiled 16-bit colour", {rgb, 16, 3, -1, false, 16}},
      {"grey", {black, 8, 1}},
      {"grey, white is zero", {white, 8, 1}},
      {"tiled grey", {black, 8, 1, -1, false, 32}},
      {"4-bit grey", {black, 4, 1}},
      {"16-bit grey", {black, 16, 1}},
      {"16-bit grey, white is zero", {white, 16, 1}},
      {"grey and alpha", {black, 8, 2, EXTRASAMPLE_UNASSALPHA}},
      {"bilevel", {black, 1, 1}},
      {"bilevel, white is zero, fax coded", {white, 1, 1, -1, false, 0, COMPRESSION_CCITTFAX4}},
      {"tiled bilevel", {white, 1, 1, -1, false, 16}},
      {"palette", {palette, 8, 1}},
      {"4-bit palette", {palette, 4, 1}},
      {"CMYK", {PHOTOMETRIC_SEPARATED, 8, 4}},
      {"JPEG-coded colour", {PHOTOMETRIC_YCBCR, 8, 3, -1, false, 0, COMPRESSION_JPEG}},
  };
  TempDir dir;
  for (const auto& size : {std::pair{83, 37}, std::pair{1, 1}}) {
    for (const Case& c : cases) {
      const std::string path = dir.filePath("variant.tiff");
      const std::string what = std::string(c.name) + " " + std::to_string(size.first) + "x" + std::to_string(size.second);
      ASSERT_TRUE(writeTiff(path, c.spec, size.first, size.second)) << what;
      // The tiles are 16 or 32 wide, so this holds only for the 1x1 image. There, only the loading
      // is checked, as Qt gives no pixels to compare with.
      if (c.spec.tile > size.first) {
        // Qt's reader refused a tile larger than the whole image; it is read.
        ImageSource source;
        EXPECT_TRUE(loadImage(source, path)) << what;
        releaseImage(source);
        continue;
      }
      EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << what;
      EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << what;
    }
  }
}

// A strip of more than 64 MB of 32-bit pixels, through libtiff's RGBA
// conversion, is read in parts, each decoding the strip again from its start.
TEST(RasterCodecs, TiffStripLargerThanABandGivesTheQtPathsBytes) {
  TempDir dir;
  const std::string path = dir.filePath("one-strip.tiff");
  TiffSpec spec{PHOTOMETRIC_PALETTE, 4, 1};
  // As many rows as the image has, so the file holds a single strip. As 32-bit pixels it takes
  // 4100 * 4100 * 4 = 67,240,000 bytes, just over 64 MB (67,108,864).
  spec.rowsPerStrip = 4100;
  ASSERT_TRUE(writeTiff(path, spec, 4100, 4100));
  EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0);
}

TEST(RasterCodecs, QtWrittenTiffVariantsGiveTheQtPathsBytes) {
  const std::vector<std::pair<const char*, QImage>> cases = {
      {"colour", gradient(257, 70, QImage::Format_RGB32)},
      {"alpha", gradient(257, 70, QImage::Format_ARGB32)},
      {"palette", gradient(131, 40, QImage::Format_Indexed8)},
      {"1-bit", gradient(77, 9, QImage::Format_Mono)},
      {"grey", gradient(101, 30, QImage::Format_Grayscale8)},
      {"16-bit grey", gradient(101, 30, QImage::Format_Grayscale16)},
      {"16-bit colour", gradient(101, 30, QImage::Format_RGBX64)},
      {"16-bit alpha", gradient(257, 70, QImage::Format_RGBA64)},
      {"16-bit premultiplied alpha", gradient(257, 70, QImage::Format_RGBA64_Premultiplied)},
  };
  TempDir dir;
  for (const auto& [name, image] : cases) {
    const std::string path = dir.filePath("variant.tiff");
    // Qt's writer picks the tags and the sample layout here, so these cases cover arrangements
    // chosen by Qt besides those of writeTiff.
    ASSERT_TRUE(image.save(QString::fromStdString(path), "tiff")) << name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Rows), 0) << name;
    EXPECT_EQ(largestDifference(path, PixelLayout::Tiles), 0) << name;
  }
}

// A BMP as given: header size (12: OS/2 1.x, 64: OS/2 2.x, 40 and the
// Windows versions after it), the fields Qt's writer never varies, the
// masks (after a 40-byte header with bit fields, else in the header: red,
// green, blue, alpha), `paletteSize` entries written whatever `coloursUsed`
// says, the pixel bytes, and where the file header says they start (-1:
// right after the palette).
struct BmpSpec {
  std::uint32_t headerSize;
  int width, height;  // height < 0: stored top down
  int bits;
  std::uint32_t compression = 0;  // 1: 8-bit run lengths, 2: 4-bit, 3: bit fields
  std::vector<std::uint32_t> masks = {};
  int paletteSize = 0;
  std::uint32_t coloursUsed = 0;
  std::string pixels = {};  // empty: seeded bytes, every row whole
  long offset = -1;
  int planes = 1;
  long cutTo = -1;  // the file cut to this many bytes
};

// Appends the low bytes of value, lowest first. Negative sizes arrive as their two's complement: a
// height of -37 in 2 bytes becomes db ff.
void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string bmpBytes(const BmpSpec& spec) {
  // Collects everything between the 14-byte file header and the pixels: info header, masks and
  // palette. Its length gives the default pixel offset.
  std::string info;
  putLe(info, spec.headerSize, 4);
  // The 12-byte header has 16-bit sizes and ends after the bit count, so it has no room for
  // compression, colours used or masks.
  if (spec.headerSize == 12) {
    putLe(info, static_cast<std::uint32_t>(spec.width), 2);
    putLe(info, static_cast<std::uint32_t>(spec.height), 2);
    putLe(info, spec.planes, 2);
    putLe(info, spec.bits, 2);
  } else {
    putLe(info, static_cast<std::uint32_t>(spec.width), 4);
    putLe(info, static_cast<std::uint32_t>(spec.height), 4);
    putLe(info, spec.planes, 2);
    putLe(info, spec.bits, 2);
    putLe(info, spec.compression, 4);
    putLe(info, 0, 4);
    putLe(info, 2835, 4);
    putLe(info, 2835, 4);
    putLe(info, spec.coloursUsed, 4);
    putLe(info, 0, 4);
    // A 40-byte header is complete at this point, so its masks follow it as extra bytes and
    // lengthen info beyond headerSize.
    if (spec.headerSize == 40) {
      for (std::uint32_t mask : spec.masks) putLe(info, mask, 4);
    } else {
      // In longer headers the four masks are part of the header, in bytes 40 to 55, with 0 for
      // those not given.
      for (std::size_t i = 0; i < 4; ++i) putLe(info, i < spec.masks.size() ? spec.masks[i] : 0, 4);
      // Brings the header to its stated size in either direction: 108 bytes are filled up with
      // zeros, while 52 cuts off the last mask, the alpha one.
      info.resize(spec.headerSize, '\0');
    }
  }
  // Entries are blue, green, red, followed by an unused byte except after the 12-byte header,
  // whose entries have 3 bytes.
  for (int i = 0; i < spec.paletteSize; ++i) {
    info += static_cast<char>(i * 37 + 11);
    info += static_cast<char>(255 - i * 13);
    info += static_cast<char>(i * i + 5);
    if (spec.headerSize != 12) info += '\0';
  }
  std::string pixels = spec.pixels;
  if (pixels.empty()) {
    // Rows are padded to 4 bytes: 83 pixels of 24 bits are 1992 bits, which gives (1992 + 31) / 32
    // * 4 = 252 bytes. The width is taken as unsigned here, so a spec with a negative width has to
    // bring its own pixels.
    const std::size_t rowBytes = (static_cast<std::size_t>(spec.width) * spec.bits + 31) / 32 * 4;
    // A negative height only means that the rows are stored top down; the amount of data is the
    // same.
    pixels.resize(rowBytes * static_cast<std::size_t>(std::abs(spec.height)));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const std::uint32_t offset = spec.offset < 0 ? static_cast<std::uint32_t>(14 + info.size())
                                               : static_cast<std::uint32_t>(spec.offset);
  std::string file = "BM";
  putLe(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()), 4);
  putLe(file, 0, 4);
  putLe(file, offset, 4);
  file += info;
  // Only an offset less than 64 bytes past the headers is filled up to. One far beyond, such as 1
  // << 20, is merely stated in the header, and the pixels still follow directly.
  if (offset > file.size() && offset < file.size() + 64) file.resize(offset, '\x5a');  // a gap before the pixels
  file += pixels;
  // Cutting comes last, so the header still announces the full size. 54 = 14 + 40 and 78 = 14 + 64
  // leave the headers and no pixel byte.
  if (spec.cutTo >= 0) file.resize(static_cast<std::size_t>(spec.cutTo));
  return file;
}

// Run-length codes that stay within each line of a `width`-pixel image:
// runs, literal pixels of odd and even counts (padded), deltas right and
// down, ends of line, and the end of the bitmap unless `ended` is false.
std::string runLengthCodes(int width, int height, bool four, bool ended) {
  std::string codes;
  // A fixed start makes the codes the same in every run.
  std::uint32_t state = 12345;
  const auto next = [&](int range) {
    // Gives 0 to range - 1 and needs a range of at least 1. The low 8 bits are dropped because
    // they repeat quickly in a generator of this kind.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
  };
  for (int line = 0, x = 0; line < height;) {
    const int left = width - x;
    const int kind = next(5);
    // A full line has to be ended before anything else; otherwise one draw in five ends it early
    // and leaves its remaining pixels unset.
    if (left <= 0 || kind == 0) {
      codes += std::string("\0\0", 2);
      ++line;
      // Runs also stand in when fewer than 3 pixels are left, because a literal block cannot hold
      // 1 or 2: after a zero byte those values mean end of bitmap and delta.
      x = 0;
    } else if (kind == 1 || left < 3) {
      const int count = 1 + next(left);
      codes += static_cast<char>(count);
      codes += static_cast<char>(next(256));
      x += count;
    } else if (kind == 2) {
      // Between 3 and left pixels: with 10 left, 3 + next(8) is at most 10.
      const int count = 3 + next(left - 2);
      // In 4-bit codes a byte holds two pixels, so 5 pixels take 3 bytes. Literal data is padded
      // to an even length, which adds a fourth.
      const int bytes = four ? (count + 1) / 2 : count;
      codes += '\0';
      codes += static_cast<char>(count);
      for (int i = 0; i < bytes; ++i) codes += static_cast<char>(next(256));
      if (bytes & 1) codes += '\0';
      x += count;
    } else {
      // dx stays below the pixels left, so a delta never leaves the line on the right. dy of 1 on
      // the last line takes line to height and ends the loop.
      const int dx = next(left);
      const int dy = next(2);
      // The length is given because the code begins with a zero byte, at which a plain C string
      // would end.
      codes += std::string("\0\2", 2);
      codes += static_cast<char>(dx);
      codes += static_cast<char>(dy);
      x += dx;
      line += dy;
    }
  }
  if (ended) codes += std::string("\0\1", 2);
  return codes;
}

// The Qt path's pixels of a BMP: read into an image of zeros of the size
// it announces, as the Qt path read it, so that what a file leaves out is
// the same on every read; a null image when Qt's reader refuses the file.
QImage qtBmpPixels(const std::string& path) {
  QImageReader reader(QString::fromStdString(path), "bmp");
  QImage image;
  if (reader.size().isValid() && reader.imageFormat() != QImage::Format_Invalid) {
    // The memory of a new QImage is uninitialised. Without the fill, pixels that a delta skips or
    // a cut-off file lacks could differ from one read to the next.
    image = QImage(reader.size(), reader.imageFormat());
    image.fill(0);
  }
  if (!reader.read(&image)) return QImage();
  return flattenedTo24Bits(image);
}

TEST(RasterCodecs, BmpVariantsGiveTheQtPathsBytes) {
  struct Case {
    const char* name;
    BmpSpec spec;
  };
  // Compression values for plain pixels and for bit fields; the run-length cases give 1 and 2
  // directly.
  const std::uint32_t rgb = 0;
  const std::uint32_t fields = 3;
  // The members follow BmpSpec's order: header size, width, height, bits, compression, masks,
  // palette size, colours used, pixels, offset, planes, cut. Code strings carry their length since
  // they contain zero bytes. The cut-off cases count in padded rows: the 8-bit one has 84 * 10 +
  // 50 = 890 bytes, ten whole rows and 50 bytes of the next.
  const std::vector<Case> cases = {
      {"1-bit", {40, 83, 37, 1, rgb, {}, 2}},
      {"4-bit", {40, 83, 37, 4, rgb, {}, 16}},
      {"8-bit", {40, 83, 37, 8, rgb, {}, 256}},
      {"8-bit, 20 colours used, indices past them", {40, 83, 37, 8, rgb, {}, 20, 20}},
      {"4-bit, 17 colours used", {40, 83, 37, 4, rgb, {}, 17, 17}},
      {"1-bit, one colour, index 1 past it", {40, 83, 37, 1, rgb, {}, 1, 1}},
      {"OS/2 1.x header, 8-bit", {12, 83, 37, 8, rgb, {}, 256}},
      {"OS/2 1.x header, 24-bit", {12, 83, 37, 24}},
      {"OS/2 2.x header, 4-bit", {64, 83, 37, 4, rgb, {}, 16}},
      {"16-bit, 5-5-5", {40, 83, 37, 16}},
      {"16-bit bit fields, 5-6-5", {40, 83, 37, 16, fields, {0xf800, 0x07e0, 0x001f}}},
      {"16-bit bit fields, 4-4-4-4 with alpha (V4)", {108, 83, 37, 16, fields, {0x0f00, 0x00f0, 0x000f, 0xf000}}},
      {"16-bit without bit fields, alpha mask ignored (V4)", {108, 83, 37, 16, rgb, {0x0f00, 0x00f0, 0x000f, 0xf000}}},
      {"24-bit", {40, 83, 37, 24}},
      {"24-bit, V5 header", {124, 83, 37, 24}},
      {"24-bit, stored top down", {40, 83, -37, 24}},
      {"OS/2 1.x header, 24-bit, stored top down", {12, 83, -37, 24}},
      {"32-bit, fourth byte unused", {40, 83, 37, 32}},
      {"32-bit bit fields, no alpha", {40, 83, 37, 32, fields, {0xff0000, 0xff00, 0xff}}},
      {"32-bit, alpha in the top byte (V5)", {124, 83, 37, 32, rgb, {0xff0000, 0xff00, 0xff, 0xff000000}}},
      {"32-bit, other alpha mask without bit fields: none (V4)", {108, 83, 37, 32, rgb, {0xff, 0xff00, 0xff0000, 0x0f000000}}},
      {"32-bit bit fields, alpha in the low byte (V4)", {108, 83, 37, 32, fields, {0xff000000, 0xff0000, 0xff00, 0xff}}},
      {"32-bit bit fields, 10-bit and gapped masks", {40, 83, 37, 32, fields, {0x3ff00000, 0xa500, 0x24}}},
      {"32-bit bit fields, 1-bit alpha, top down (V4)", {108, 83, -37, 32, fields, {0xff0000, 0xff00, 0xfc, 0x1}}},
      {"8-bit run lengths", {40, 83, 37, 8, 1, {}, 256, 0, runLengthCodes(83, 37, false, true)}},
      {"4-bit run lengths", {40, 83, 37, 4, 2, {}, 16, 0, runLengthCodes(83, 37, true, true)}},
      {"8-bit run lengths, no end of bitmap", {40, 83, 37, 8, 1, {}, 20, 20, runLengthCodes(83, 37, false, false)}},
      {"8-bit run lengths, cut off", {40, 83, 37, 8, 1, {}, 256, 0, runLengthCodes(83, 37, false, true).substr(0, 301)}},
      // A run and literal pixels past the line's end go on into the lines
      // below it; a delta past the image's corner stops there.
      {"8-bit run lengths past a line's end", {40, 5, 4, 8, 1, {}, 4, 4,
                                               std::string("\0\3\1\2\3\0\x09\2\0\0\0\7\3\1\2\3\1\2\3\0\0\2\x40\x40\1\1\0\1", 28)}},
      {"4-bit run lengths, a delta and an end of line", {40, 6, 3, 4, 2, {}, 16, 0,
                                               std::string("\4\x12\0\2\1\1\3\x45\0\0\0\3\x67\x80\0\1", 16)}},
      // Of literal pixels past the end of the image only those before it
      // are read; the rest are read as codes.
      {"8-bit literal pixels past the image's end", {40, 4, 3, 8, 1, {}, 16, 16,
                                               std::string("\0\6\1\2\3\4\0\0\0\0\3\x09\0\1", 14)}},
      // The end is that of the last line's pixels, its padding not counted.
      {"8-bit literal pixels into the last line's padding", {40, 5, 2, 8, 1, {}, 16, 16,
                                               std::string("\3\5\0\4\1\2\0\0\0\0\2\x09\0\1", 14)}},
      // A run cut off by the end of the file repeats, in 8 bits, the index
      // (or the delta's line count) read before; in 4 bits, its own count.
      {"8-bit run cut off after a delta", {40, 6, 3, 8, 1, {}, 16, 16, std::string("\2\5\0\2\1\1\4", 7)}},
      {"4-bit run cut off", {40, 6, 3, 4, 2, {}, 16, 0, std::string("\2\x45\0\0\3", 5)}},
      {"24-bit, cut off in a row", {40, 83, 37, 24, rgb, {}, 0, 0, std::string(83 * 3 * 10 + 50, '\x33')}},
      {"8-bit, cut off in a row (its bytes kept)", {40, 83, 37, 8, rgb, {}, 256, 0, std::string(84 * 10 + 50, '\x07')}},
      {"1-bit, cut off in a row (its bytes kept)", {40, 83, 37, 1, rgb, {}, 2, 0, std::string(12 * 10 + 5, '\x35')}},
      {"4-bit, cut off in a row", {40, 83, 37, 4, rgb, {}, 16, 0, std::string(44 * 10 + 30, '\x35')}},
      {"32-bit with alpha, cut off", {124, 83, 37, 32, fields, {0xff0000, 0xff00, 0xff, 0xff000000}, 0, 0, std::string(83 * 4 * 5, '\x80')}},
      {"pixels after a gap", {40, 83, 37, 24, rgb, {}, 0, 0, {}, 54 + 40}},
      {"pixels said to start inside the headers", {40, 83, 37, 24, rgb, {}, 0, 0, {}, 20}},
      {"pixels said to start inside the palette", {40, 83, 37, 8, rgb, {}, 256, 0, {}, 200}},
      {"pixels said to start past the end", {40, 83, 37, 24, rgb, {}, 0, 0, {}, 1 << 20}},
      {"one pixel", {40, 1, 1, 24}},
      {"OS/2 2.x header, no pixel bytes (blank)", {64, 4, 3, 24, rgb, {}, 0, 0, {}, -1, 1, 78}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.filePath("variant.bmp");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before either reader opens it.
    std::ofstream(path, std::ios::binary) << bmpBytes(c.spec);
    const QImage expected = qtBmpPixels(path);
    // Tells a case that Qt does not read apart from a decoding difference; without it both would
    // show only as a result that is not 0.
    ASSERT_FALSE(expected.isNull()) << c.name << ": Qt's reader refused it";
    EXPECT_EQ(largestDifferenceFrom(expected, path, PixelLayout::Rows), 0) << c.name;
    EXPECT_EQ(largestDifferenceFrom(expected, path, PixelLayout::Tiles), 0) << c.name;
  }
}

TEST(RasterCodecs, BmpFilesQtsReaderRefusesAreRefused) {
  const std::uint32_t rgb = 0;
  // Most differ from a readable file in one respect. The cut-off palette leaves coloursUsed at 0,
  // which for 8 bits means 256 entries, but only 10 * 4 + 1 = 41 bytes follow the header.
  const std::vector<std::pair<const char*, BmpSpec>> cases = {
      {"2-bit", {40, 8, 4, 2, rgb, {}, 4}},
      {"15 bits a pixel", {40, 8, 4, 15}},
      {"8-bit run lengths on 4 bits", {40, 8, 4, 4, 1, {}, 16, 0, std::string("\4\1\0\1", 4)}},
      {"4-bit run lengths on 8 bits", {40, 8, 4, 8, 2, {}, 256, 0, std::string("\4\1\0\1", 4)}},
      {"bit fields on 24 bits", {40, 8, 4, 24, 3, {0xff0000, 0xff00, 0xff}}},
      {"JPEG inside", {40, 8, 4, 24, 4}},
      {"alpha bit fields (compression 6)", {40, 8, 4, 32, 6, {0xff0000, 0xff00, 0xff, 0xff000000}}},
      {"two planes", {40, 8, 4, 24, rgb, {}, 0, 0, {}, -1, 2}},
      {"zero width", {40, 0, 4, 24}},
      {"zero height", {40, 8, 0, 24}},
      {"negative width", {40, -8, 4, 24, rgb, {}, 0, 0, std::string(96, '\x40')}},
      {"300 colours", {40, 8, 4, 8, rgb, {}, 300, 300}},
      {"palette cut off by the file's end", {40, 8, 4, 8, rgb, {}, 10, 0, std::string(1, '\0')}},
      {"no pixel bytes at all", {40, 8, 4, 24, rgb, {}, 0, 0, {}, -1, 1, 54}},
      {"8-bit literal pixels cut off", {40, 8, 2, 8, 1, {}, 16, 16, std::string("\2\3\0\6\7\x09", 6)}},
      {"OS/2 1.x header, negative width", {12, -8, 4, 24, rgb, {}, 0, 0, std::string(96, '\x40')}},
      {"a header of 48 bytes", {48, 8, 4, 24}},
  };
  TempDir dir;
  for (const auto& [name, spec] : cases) {
    const std::string path = dir.filePath("refused.bmp");
    std::ofstream(path, std::ios::binary) << bmpBytes(spec);
    // Checks the premise first: should Qt's reader accept such a file, the case would no longer
    // belong in this list.
    EXPECT_TRUE(qtBmpPixels(path).isNull()) << name << ": Qt's reader took it";
    ImageSource source;
    EXPECT_FALSE(loadImage(source, path)) << name;
    releaseImage(source);
  }
}

// Qt's reader refuses the V2 and V3 headers (52 and 56 bytes), which some
// editors write; they are read as the V4 header they begin, masks and all.
TEST(RasterCodecs, BmpV2AndV3HeadersReadAsV4) {
  TempDir dir;
  // Writes the spec to a file, loads it and appends its pixels row by row to out. It returns
  // false, with out untouched, when the file could not be loaded or lent.
  const auto pixelsOf = [&](const BmpSpec& spec, std::vector<BgrPixel>& out) {
    const std::string path = dir.filePath("header.bmp");
    std::ofstream(path, std::ios::binary) << bmpBytes(spec);
    ImageSource source;
    const bool loaded = loadImage(source, path) && lockImageRows(source);
    for (int y = 0; loaded && y < source.height; ++y) {
      for (int x = 0; x < source.width; ++x) out.push_back(pixelAt(source, x, y));
    }
    releaseImage(source);
    return loaded;
  };
  // Five bits each for red, green and blue and the top bit for alpha, so pixels with that bit
  // clear are transparent and the handling of the alpha mask shows in the result.
  const std::vector<std::uint32_t> masks = {0x7c00, 0x03e0, 0x001f, 0x8000};
  std::vector<BgrPixel> v4;
  ASSERT_TRUE(pixelsOf({108, 31, 7, 16, 3, masks}, v4));
  for (const std::uint32_t size : {52u, 56u}) {
    // V2 has no alpha mask: the V4 file without one.
    std::vector<std::uint32_t> own = masks;
    // The three masks that fit a 52-byte header. The V4 file made from the same list gets 0 as its
    // alpha mask from bmpBytes, so both describe opaque pixels.
    if (size == 52) own.pop_back();
    std::vector<BgrPixel> expected;
    if (size == 52) {
      ASSERT_TRUE(pixelsOf({108, 31, 7, 16, 3, own}, expected));
    } else {
      expected = v4;
    }
    std::vector<BgrPixel> got;
    BmpSpec spec{size, 31, 7, 16, 3, own};
    EXPECT_TRUE(pixelsOf(spec, got)) << size;
    // The sizes are compared first, because std::equal takes its length from got alone and would
    // run past a shorter expected.
    EXPECT_TRUE(got.size() == expected.size() &&
                std::equal(got.begin(), got.end(), expected.begin(), [](const BgrPixel& a, const BgrPixel& b) {
                  return a.blue == b.blue && a.green == b.green && a.red == b.red;
                }))
        << size;
  }
}

}  // namespace
}  // namespace tarnwick
