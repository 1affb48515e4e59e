// The thorough engine's luminance rows, columns and grey planes against the plain
// per-pixel rule, on odd sizes in both layouts of the lent pixels.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"
#include "grey_plane.h"
#include "line_profile.h"
#include "luma_source.h"
#include "luma_source_of.h"
#include "processor_features.h"

namespace tarnwick::thorough {
namespace {

namespace support = tarnwick::testing;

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

// A plane's pixels, without the bytes to spare after them.
std::vector<std::uint8_t> pixelsOf(const GreyPlane& plane) {
  const auto count = static_cast<std::ptrdiff_t>(plane.width) * plane.height;
  return {plane.pixels.begin(), plane.pixels.begin() + count};
}

// The bilinear rule at (x, y) from lumaAt, in floats: along x within the two
// rows, then across them.
float bilinearLuma(const LumaSource& source, float x, float y) {
  const float cx = std::clamp(x - 0.5f, 0.0f, static_cast<float>(source.width - 1));
  const float cy = std::clamp(y - 0.5f, 0.0f, static_cast<float>(source.height - 1));
  const int ix = static_cast<int>(cx);
  const int iy = static_cast<int>(cy);
  const int ix1 = std::min(ix + 1, source.width - 1);
  const int iy1 = std::min(iy + 1, source.height - 1);
  const float fx = cx - static_cast<float>(ix);
  const float fy = cy - static_cast<float>(iy);
  auto along = [&](int row) {
    return fx == 0.0f ? lumaAt(source, ix, row)
                      : lumaAt(source, ix, row) + fx * (lumaAt(source, ix1, row) - lumaAt(source, ix, row));
  };
  const float top = along(iy);
  return fy == 0.0f ? top : top + fy * (along(iy1) - top);
}

// Rows and columns read from the pixels a run at a time: off the pixel
// centres, either way along, at a step under a pixel, across tiles and
// runs, and on the last row and column, which have no neighbour beyond.
TEST(LineProfile, RowAndColumnLinesFromThePixelsFollowTheBilinearRule) {
  const int width = 300;
  const int height = 140;
  const QByteArray png = pngOfColours(width, height);
  const ScanSegment lines[] = {
      {0.5f, 37.3f, 299.5f, 37.3f},  {299.5f, 70.75f, 0.5f, 70.75f}, {3.2f, 10.5f, 290.9f, 10.5f},
      {150.2f, 0.5f, 150.2f, 139.5f}, {20.5f, 139.5f, 20.5f, 0.5f},  {0.5f, 139.5f, 299.5f, 139.5f},
      {299.5f, 2.6f, 299.5f, 137.1f},
  };
  for (const PixelLayout layout : {PixelLayout::Rows, PixelLayout::Tiles}) {
    ImageSource image;
    ASSERT_TRUE(loadEncodedImage(image, reinterpret_cast<const std::uint8_t*>(png.constData()),
                                 static_cast<std::size_t>(png.size())));
    ASSERT_TRUE(lockImagePixels(image, layout));
    const LumaSource source = lumaSourceOf(image);
    LineProfile profile;
    profile.values.resize(profileCapacity(width, height));
    for (const ScanSegment& line : lines) {
      for (const float step : {1.0f, 0.5f}) {
        sampleProfile(source, line, step, 1, profile);
        ASSERT_GT(profile.count, 100);
        for (int i = 0; i < profile.count; ++i) {
          const float x = line.x0 + profile.stepX * static_cast<float>(i);
          const float y = line.y0 + profile.stepY * static_cast<float>(i);
          ASSERT_EQ(profile.values[static_cast<std::size_t>(i)], bilinearLuma(source, x, y))
              << (layout == PixelLayout::Rows ? "rows" : "tiles") << ", line from (" << line.x0 << ", " << line.y0
              << "), step " << step << ", sample " << i;
        }
      }
    }
    releaseImage(image);
  }
}

// Every row of `source`, converted eight pixels at a time, four, and one,
// gives what each of its pixels gives.
void expectRowsOfThePixels(const LumaSource& source, const std::string& what) {
  std::vector<float> row(static_cast<std::size_t>(source.width));
  const ProcessorFeatures own = processorFeatures();
  for (const ProcessorFeatures features : {own, ProcessorFeatures{own.ssse3, false}, ProcessorFeatures{}}) {
    processorFeatures() = features;
    for (int y = 0; y < source.height; ++y) {
      lumaRow(source, y, row.data());
      for (int x = 0; x < source.width; ++x) {
        EXPECT_EQ(row[static_cast<std::size_t>(x)], lumaAt(source, x, y))
            << what << " (" << x << ", " << y << "), AVX2 " << features.avx2;
      }
      // From within the first tile on: a part of a tile, then whole ones.
      const int from = std::min(5, source.width - 1);
      lumaRowRange(source, y, from, source.width - from, row.data());
      for (int x = from; x < source.width; ++x) {
        EXPECT_EQ(row[static_cast<std::size_t>(x - from)], lumaAt(source, x, y))
            << what << " (" << x << ", " << y << ") from " << from << ", AVX2 " << features.avx2;
      }
    }
  }
  processorFeatures() = own;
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
      expectRowsOfThePixels(source, what);
      std::vector<float> column(static_cast<std::size_t>(height));
      for (int x = 0; x < width; ++x) {
        lumaColumn(source, x, column.data());
        for (int y = 0; y < height; ++y) {
          ASSERT_EQ(column[static_cast<std::size_t>(y)], lumaAt(source, x, y)) << what << " column " << x;
        }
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
    // Packed blue, green and red bytes lent in memory (a BGR frame) give
    // the rows the pixels do, eight, four or one at a time.
    const QImage bgr = QImage::fromData(png).convertToFormat(QImage::Format_BGR888);
    expectRowsOfThePixels(support::lumaSourceOfImage(bgr), std::to_string(width) + "x" + std::to_string(height) + " frame");
  }
}

// Planes built row by row, as lines ask for rows, give every line the
// profile that the planes built whole give it: the rows a line reads are
// there before it reads them, on a plane of the image's size and on every
// level of a pyramid (whose rows ask for the finer rows they are made of).
// Rows not yet built hold 0 in one run and 255 in the other, so that a line
// reading one differs in at least one run.
TEST(GreyPlane, PlanesBuiltRowByRowGiveEveryLineTheWholePlanesProfile) {
  const int width = 47;
  const int height = 23;
  const QByteArray png = pngOfColours(width, height);
  ImageSource image;
  ASSERT_TRUE(loadEncodedImage(image, reinterpret_cast<const std::uint8_t*>(png.constData()),
                               static_cast<std::size_t>(png.size())));
  ASSERT_TRUE(lockImagePixels(image, PixelLayout::Rows));
  const LumaSource source = lumaSourceOf(image);
  std::vector<float> rows;
  // Whole: the image's size; a pyramid of a half, a quarter and an eighth.
  GreyPlane whole;
  buildGreyPlane(source, 1, rows, whole);
  std::array<GreyPlane, 3> pyramid;
  buildGreyPlane(source, 2, rows, pyramid[0]);
  halveGreyPlane(pyramid[0], pyramid[1]);
  halveGreyPlane(pyramid[1], pyramid[2]);
  LineProfile fromRows;
  LineProfile fromWhole;
  fromRows.values.resize(profileCapacity(width, height));
  fromWhole.values.resize(profileCapacity(width, height));
  // In fractions of the plane's sides: rows first, as the sweep reads them,
  // then lines that cross more rows: angled both ways, a column; one to
  // three lines across.
  const struct {
    ScanSegment through;
    float step;
    int across;
  } lines[] = {
      {{0.0f, 0.5f, 1.0f, 0.5f}, 1.0f, 3},   {{0.0f, 0.25f, 1.0f, 0.25f}, 1.0f, 1}, {{0.0f, 0.75f, 1.0f, 0.76f}, 0.7f, 3},
      {{0.06f, 0.1f, 0.85f, 0.87f}, 1.0f, 3}, {{0.87f, 0.05f, 0.13f, 0.95f}, 0.5f, 2}, {{0.46f, 0.0f, 0.46f, 1.0f}, 1.0f, 3},
  };
  // Reads every line on levels[level] of `count` levels built row by row
  // and on `built`, the same level built whole.
  auto readLines = [&](GreyPlane* levels, int level, const GreyPlane& built, std::uint8_t notBuilt) {
    const GreyPlane& plane = levels[level];
    for (const auto& line : lines) {
      ScanSegment segment{line.through.x0 * plane.width, line.through.y0 * plane.height,
                          line.through.x1 * plane.width, line.through.y1 * plane.height};
      if (!clipToImage(segment, plane.width, plane.height, 0.5f * static_cast<float>(line.across - 1))) continue;
      std::int32_t first = 0;
      std::int32_t last = 0;
      planeRowsRead(segment, line.across, plane.height, first, last);
      buildLevelRows(source, levels, level, first, last, rows);
      sampleProfile(plane, segment, line.step, line.across, fromRows);
      sampleProfile(built, segment, line.step, line.across, fromWhole);
      ASSERT_EQ(fromRows.count, fromWhole.count);
      for (int i = 0; i < fromRows.count; ++i) {
        ASSERT_EQ(fromRows.values[static_cast<std::size_t>(i)], fromWhole.values[static_cast<std::size_t>(i)])
            << "sample " << i << " of the line through (" << segment.x0 << ", " << segment.y0 << ") on level "
            << level << " at scale " << plane.scale << ", rows not built holding " << int{notBuilt};
      }
    }
  };
  for (const std::uint8_t notBuilt : {std::uint8_t{0}, std::uint8_t{255}}) {
    GreyPlane byRows;
    startGreyPlane(source, 1, rows, byRows);
    std::fill(byRows.pixels.begin(), byRows.pixels.end(), notBuilt);
    readLines(&byRows, 0, whole, notBuilt);
    EXPECT_TRUE(byRows.rowBuilt.empty()) << "the column has built every row";
    EXPECT_EQ(pixelsOf(byRows), pixelsOf(whole));
    // The coarsest level first, as the sweep reads it, then the finer ones.
    std::array<GreyPlane, 3> levels;
    startGreyPlane(source, 2, rows, levels[0]);
    startHalfPlane(levels[0], levels[1]);
    startHalfPlane(levels[1], levels[2]);
    for (auto& level : levels) std::fill(level.pixels.begin(), level.pixels.end(), notBuilt);
    for (int level = 2; level >= 0; --level) readLines(levels.data(), level, pyramid[static_cast<std::size_t>(level)], notBuilt);
    for (std::size_t level = 0; level < levels.size(); ++level) {
      EXPECT_TRUE(levels[level].rowBuilt.empty()) << "level " << level;
      EXPECT_EQ(pixelsOf(levels[level]), pixelsOf(pyramid[level])) << "level " << level;
    }
  }
  releaseImage(image);
}

// A profile along any line of a plane: every sample the mean of the
// bilinear interpolations on the parallel lines a pixel apart (the plane's
// pixel centres at half-integers).
TEST(GreyPlane, ProfilesInterpolateThePlaneAlongAnyLine) {
  GreyPlane plane;
  plane.width = 37;
  plane.height = 29;
  plane.pixels.resize(37 * 29);
  std::uint32_t state = 99u;
  for (auto& pixel : plane.pixels) {
    state = state * 1664525u + 1013904223u;
    pixel = static_cast<std::uint8_t>(state >> 24);
  }
  // The same plane with the bytes to spare that planes are made with, which
  // no sample may count (here bright, beside dark pixels at the end).
  GreyPlane padded = plane;
  std::fill(padded.pixels.end() - 4, padded.pixels.end(), std::uint8_t{0});
  std::fill(plane.pixels.end() - 4, plane.pixels.end(), std::uint8_t{0});
  padded.pixels.resize(plane.pixels.size() + kPlanePadding, std::uint8_t{255});
  auto at = [&plane](double x, double y) {
    const double cx = std::clamp(x - 0.5, 0.0, plane.width - 1.0);
    const double cy = std::clamp(y - 0.5, 0.0, plane.height - 1.0);
    const int ix = static_cast<int>(cx);
    const int iy = static_cast<int>(cy);
    const int ix1 = std::min(ix + 1, plane.width - 1);
    const int iy1 = std::min(iy + 1, plane.height - 1);
    auto p = [&plane](int px, int py) { return static_cast<double>(plane.pixels[static_cast<std::size_t>(py * plane.width + px)]); };
    const double fx = cx - ix;
    const double fy = cy - iy;
    return (1 - fy) * ((1 - fx) * p(ix, iy) + fx * p(ix1, iy)) + fy * ((1 - fx) * p(ix, iy1) + fx * p(ix1, iy1));
  };
  LineProfile profile;
  profile.values.resize(profileCapacity(plane.width, plane.height));
  // Rows, columns, steep and shallow angles, both directions, one to three
  // lines across, lengths that end on every lane of four.
  const struct {
    ScanSegment segment;
    float step;
    int across;
  } lines[] = {
      {{1.5f, 10.5f, 35.5f, 10.5f}, 1.0f, 3}, {{12.25f, 1.5f, 12.25f, 27.5f}, 1.0f, 3},
      {{2.0f, 3.0f, 33.0f, 25.0f}, 1.0f, 3},  {{33.7f, 2.2f, 4.1f, 26.9f}, 0.7f, 2},
      {{1.6f, 14.0f, 35.2f, 15.3f}, 1.3f, 1}, {{20.0f, 27.0f, 21.0f, 2.0f}, 1.0f, 3},
      // Along the last row and the last column, whose pixels have no
      // neighbour on one side.
      {{0.5f, 28.5f, 36.5f, 28.5f}, 1.0f, 3}, {{36.5f, 0.5f, 36.5f, 28.5f}, 1.0f, 1},
      {{36.5f, 28.5f, 0.5f, 0.5f}, 0.9f, 1},
  };
  LineProfile fromPadded;
  fromPadded.values.resize(profile.values.size());
  for (const auto& line : lines) {
    sampleProfile(plane, line.segment, line.step, line.across, profile);
    ASSERT_GT(profile.count, 8);
    // Eight samples at a time where the plane has bytes to spare, four
    // otherwise: the same values.
    sampleProfile(padded, line.segment, line.step, line.across, fromPadded);
    ASSERT_EQ(fromPadded.count, profile.count);
    for (int i = 0; i < profile.count; ++i) {
      ASSERT_EQ(fromPadded.values[static_cast<std::size_t>(i)], profile.values[static_cast<std::size_t>(i)])
          << "sample " << i << " of the line from (" << line.segment.x0 << ", " << line.segment.y0 << ")";
    }
    const double length = std::hypot(line.segment.x1 - line.segment.x0, line.segment.y1 - line.segment.y0);
    const double ux = (line.segment.x1 - line.segment.x0) / length;
    const double uy = (line.segment.y1 - line.segment.y0) / length;
    for (int i = 0; i < profile.count; ++i) {
      const double x = line.segment.x0 + ux * line.step * i;
      const double y = line.segment.y0 + uy * line.step * i;
      double sum = 0.0;
      for (int k = 0; k < line.across; ++k) {
        const double offset = -0.5 * (line.across - 1) + k;
        sum += at(x - uy * offset, y + ux * offset);
      }
      ASSERT_NEAR(profile.values[static_cast<std::size_t>(i)], sum / line.across, 1e-3)
          << "sample " << i << " of the line from (" << line.segment.x0 << ", " << line.segment.y0 << ")";
    }
  }
}

}  // namespace
}  // namespace tarnwick::thorough
