// The grey planes of an image.
#include "grey_plane.h"

#include <algorithm>

namespace tarnwick::thorough {
namespace {

// Row y of `source` at scale 1, rounded, into `out`; `luma` holds a row.
void convertRow(const LumaSource& source, std::int32_t y, float* luma, std::uint8_t* out) {
  lumaRow(source, y, luma);
  for (std::int32_t x = 0; x < source.width; ++x) out[x] = static_cast<std::uint8_t>(luma[x] + 0.5f);
}

}  // namespace

void buildGreyPlane(const LumaSource& source, std::int32_t scale, std::vector<float>& row, GreyPlane& plane) {
  plane.scale = scale;
  plane.width = (source.width + scale - 1) / scale;
  plane.height = (source.height + scale - 1) / scale;
  plane.pixels.resize(static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height));
  plane.rowBuilt.clear();
  plane.rowsBuilt = plane.height;
  row.resize(2 * static_cast<std::size_t>(source.width));
  float* first = row.data();
  float* second = row.data() + source.width;
  std::uint8_t* out = plane.pixels.data();
  if (scale == 1) {
    for (std::int32_t y = 0; y < source.height; ++y, out += source.width) convertRow(source, y, first, out);
    return;
  }
  // Blocks of 2 x 2; the last column or row of an odd side averages what it has.
  for (std::int32_t py = 0; py < plane.height; ++py) {
    lumaRow(source, 2 * py, first);
    const bool pair = 2 * py + 1 < source.height;
    if (pair) lumaRow(source, 2 * py + 1, second);
    // Whole blocks, then the odd column's or row's part blocks.
    const std::int32_t whole = pair ? source.width / 2 : 0;
    for (std::int32_t px = 0; px < whole; ++px) {
      const std::int32_t x = 2 * px;
      const float sum = (first[x] + first[x + 1]) + (second[x] + second[x + 1]);
      *out++ = static_cast<std::uint8_t>(sum * 0.25f + 0.5f);
    }
    for (std::int32_t px = whole; px < plane.width; ++px) {
      const std::int32_t x = 2 * px;
      const bool across = x + 1 < source.width;
      float sum = first[x] + (across ? first[x + 1] : 0.0f);
      if (pair) sum += second[x] + (across ? second[x + 1] : 0.0f);
      const float count = static_cast<float>((across ? 2 : 1) * (pair ? 2 : 1));
      *out++ = static_cast<std::uint8_t>(sum / count + 0.5f);
    }
  }
}

void startGreyPlane(const LumaSource& source, std::vector<float>& row, GreyPlane& plane) {
  if (row.size() < static_cast<std::size_t>(source.width)) row.resize(static_cast<std::size_t>(source.width));
  plane.scale = 1;
  plane.width = source.width;
  plane.height = source.height;
  plane.pixels.resize(static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height));
  plane.rowBuilt.assign(static_cast<std::size_t>(plane.height), 0);
  plane.rowsBuilt = 0;
}

void buildGreyRows(const LumaSource& source, std::int32_t first, std::int32_t last, std::vector<float>& row,
                   GreyPlane& plane) {
  if (plane.rowBuilt.empty()) return;
  first = std::max(first, 0);
  last = std::min(last, plane.height - 1);
  for (std::int32_t y = first; y <= last; ++y) {
    if (plane.rowBuilt[static_cast<std::size_t>(y)] != 0) continue;
    convertRow(source, y, row.data(),
               plane.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width));
    plane.rowBuilt[static_cast<std::size_t>(y)] = 1;
    ++plane.rowsBuilt;
  }
  if (plane.rowsBuilt == plane.height) plane.rowBuilt.clear();
}

void halveGreyPlane(const GreyPlane& plane, GreyPlane& half) {
  half.scale = plane.scale * 2;
  half.width = (plane.width + 1) / 2;
  half.height = (plane.height + 1) / 2;
  half.pixels.resize(static_cast<std::size_t>(half.width) * static_cast<std::size_t>(half.height));
  half.rowBuilt.clear();
  half.rowsBuilt = half.height;
  const auto at = [&plane](std::int32_t x, std::int32_t y) {
    x = std::min(x, plane.width - 1);
    y = std::min(y, plane.height - 1);
    return static_cast<int>(plane.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width) +
                                         static_cast<std::size_t>(x)]);
  };
  std::uint8_t* out = half.pixels.data();
  for (std::int32_t y = 0; y < half.height; ++y) {
    // Whole blocks straight from their two rows; the odd column's and row's
    // blocks repeat their last pixels.
    const std::int32_t whole = 2 * y + 1 < plane.height ? plane.width / 2 : 0;
    const std::uint8_t* top = plane.pixels.data() + static_cast<std::size_t>(2 * y) * static_cast<std::size_t>(plane.width);
    const std::uint8_t* bottom = top + plane.width;
    for (std::int32_t x = 0; x < whole; ++x) {
      const int sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
      *out++ = static_cast<std::uint8_t>((sum + 2) / 4);
    }
    for (std::int32_t x = whole; x < half.width; ++x) {
      const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
      *out++ = static_cast<std::uint8_t>((sum + 2) / 4);
    }
  }
}

}  // namespace tarnwick::thorough
