// The thorough engine's luminance rows and grey planes against the plain
// per-pixel rule, on odd sizes in both layouts of the lent pixels.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"
#include "grey_plane.h"
#include "luma_source.h"

namespace tarnwick::thorough {
namespace {

// An image of `width` x `height` pixels of every colour, as PNG bytes.
QByteArray pngOfColours(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  std::uint32_t state = 12345u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      image.setPixel(x, y, qRgb(static_cast<int>(state >> 24), static_cast<int>((state >> 16) & 255),
                                static_cast<int>((state >> 8) & 255)));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The mean luminance of the pixels of the block of `size` at (x, y) that
// lie in the image, rounded.
std::uint8_t blockMean(const LumaSource& source, int size, int x, int y) {
  float sum = 0.0f;
  int count = 0;
  for (int dy = 0; dy < size; ++dy) {
    for (int dx = 0; dx < size; ++dx) {
      if (x + dx >= source.width || y + dy >= source.height) continue;
      sum += lumaAt(source, x + dx, y + dy);
      ++count;
    }
  }
  return static_cast<std::uint8_t>(sum / static_cast<float>(count) + 0.5f);
}

TEST(GreyPlane, RowsAndPlanesFollowThePixelsInEitherLayout) {
  // Odd sides cut the tiles and the blocks of every plane at the right and
  // bottom edges.
  for (const auto [width, height] : {std::pair{47, 23}, std::pair{64, 30}, std::pair{5, 3}}) {
    const QByteArray png = pngOfColours(width, height);
    for (const PixelLayout layout : {PixelLayout::Rows, PixelLayout::Tiles}) {
      const std::string what = std::to_string(width) + "x" + std::to_string(height) +
                               (layout == PixelLayout::Rows ? " rows" : " tiles");
      ImageSource image;
      ASSERT_TRUE(loadEncodedImage(image, reinterpret_cast<const std::uint8_t*>(png.constData()),
                                   static_cast<std::size_t>(png.size())))
          << what;
      ASSERT_TRUE(lockImagePixels(image, layout)) << what;
      const LumaSource source = lumaSourceOf(image);
      std::vector<float> row(static_cast<std::size_t>(width));
      for (int y = 0; y < height; ++y) {
        lumaRow(source, y, row.data());
        for (int x = 0; x < width; ++x) ASSERT_EQ(row[static_cast<std::size_t>(x)], lumaAt(source, x, y)) << what;
      }
      std::vector<float> rows;
      GreyPlane whole;
      GreyPlane half;
      GreyPlane quarter;
      buildGreyPlane(source, 1, rows, whole);
      buildGreyPlane(source, 2, rows, half);
      halveGreyPlane(half, quarter);
      ASSERT_EQ(half.width, (width + 1) / 2) << what;
      ASSERT_EQ(quarter.height, (height + 3) / 4) << what;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_EQ(whole.pixels[static_cast<std::size_t>(y * whole.width + x)], blockMean(source, 1, x, y)) << what;
        }
      }
      for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
          ASSERT_EQ(half.pixels[static_cast<std::size_t>(y * half.width + x)], blockMean(source, 2, 2 * x, 2 * y))
              << what << " half (" << x << ", " << y << ")";
        }
      }
      // A quarter averages the half's pixels, the last ones repeated at an odd side.
      auto halfAt = [&half](int x, int y) {
        return static_cast<int>(half.pixels[static_cast<std::size_t>(std::min(y, half.height - 1) * half.width +
                                                                     std::min(x, half.width - 1))]);
      };
      for (int y = 0; y < quarter.height; ++y) {
        for (int x = 0; x < quarter.width; ++x) {
          const int sum = halfAt(2 * x, 2 * y) + halfAt(2 * x + 1, 2 * y) + halfAt(2 * x, 2 * y + 1) +
                          halfAt(2 * x + 1, 2 * y + 1);
          ASSERT_EQ(quarter.pixels[static_cast<std::size_t>(y * quarter.width + x)], (sum + 2) / 4)
              << what << " quarter (" << x << ", " << y << ")";
        }
      }
      releaseImage(image);
    }
  }
}

}  // namespace
}  // namespace tarnwick::thorough
