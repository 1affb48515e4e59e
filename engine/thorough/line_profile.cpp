// Sampling the profile of a scan line.
#include "line_profile.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::thorough {
namespace {

struct PlaneReader {
  const GreyPlane& plane;
  float at(std::int32_t x, std::int32_t y) const {
    return plane.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width) +
                        static_cast<std::size_t>(x)];
  }
};

struct SourceReader {
  const LumaSource& source;
  float at(std::int32_t x, std::int32_t y) const { return lumaAt(source, x, y); }
};

// Bilinear interpolation at (x, y) in pixel coordinates, the pixel centres at
// half-integers; (x, y) must lie within the centres of the border pixels.
template <typename Reader>
float interpolate(const Reader& reader, std::int32_t width, std::int32_t height, float x, float y) {
  const float cx = std::clamp(x - 0.5f, 0.0f, static_cast<float>(width - 1));
  const float cy = std::clamp(y - 0.5f, 0.0f, static_cast<float>(height - 1));
  const auto ix = static_cast<std::int32_t>(cx);
  const auto iy = static_cast<std::int32_t>(cy);
  const float fx = cx - static_cast<float>(ix);
  const float fy = cy - static_cast<float>(iy);
  const std::int32_t ix1 = std::min(ix + 1, width - 1);
  const std::int32_t iy1 = std::min(iy + 1, height - 1);
  const float top = fx == 0.0f ? reader.at(ix, iy) : reader.at(ix, iy) + fx * (reader.at(ix1, iy) - reader.at(ix, iy));
  if (fy == 0.0f) return top;
  const float bottom =
      fx == 0.0f ? reader.at(ix, iy1) : reader.at(ix, iy1) + fx * (reader.at(ix1, iy1) - reader.at(ix, iy1));
  return top + fy * (bottom - top);
}

template <typename Reader>
void sampleWith(const Reader& reader, std::int32_t width, std::int32_t height, const ScanSegment& segment,
                float step, int across, LineProfile& profile) {
  const float dx = segment.x1 - segment.x0;
  const float dy = segment.y1 - segment.y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  const std::int32_t capacity = static_cast<std::int32_t>(profile.values.size());
  std::int32_t count = length > 0.0f ? static_cast<std::int32_t>(length / step) + 1 : 1;
  count = std::min(count, capacity);
  const float ux = length > 0.0f ? dx / length : 1.0f;
  const float uy = length > 0.0f ? dy / length : 0.0f;
  profile.count = count;
  profile.originX = segment.x0;
  profile.originY = segment.y0;
  profile.stepX = ux * step;
  profile.stepY = uy * step;
  // Parallel lines one pixel apart, centred on the segment; the normal is (-uy, ux).
  const float firstAcross = -0.5f * static_cast<float>(across - 1);
  const float scale = 1.0f / static_cast<float>(across);
  for (std::int32_t i = 0; i < count; ++i) {
    const float x = segment.x0 + profile.stepX * static_cast<float>(i);
    const float y = segment.y0 + profile.stepY * static_cast<float>(i);
    float sum = 0.0f;
    for (int k = 0; k < across; ++k) {
      const float offset = firstAcross + static_cast<float>(k);
      sum += interpolate(reader, width, height, x - uy * offset, y + ux * offset);
    }
    profile.values[static_cast<std::size_t>(i)] = sum * scale;
  }
}

}  // namespace

bool clipToImage(ScanSegment& segment, std::int32_t width, std::int32_t height, float margin) {
  // Liang-Barsky against the box of pixel centres shrunk by the margin.
  const float left = 0.5f + margin;
  const float top = 0.5f + margin;
  const float right = static_cast<float>(width) - 0.5f - margin;
  const float bottom = static_cast<float>(height) - 0.5f - margin;
  if (right < left || bottom < top) return false;
  const float dx = segment.x1 - segment.x0;
  const float dy = segment.y1 - segment.y0;
  float t0 = -1e30f;
  float t1 = 1e30f;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {segment.x0 - left, right - segment.x0, segment.y0 - top, bottom - segment.y0};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0.0f) {
      if (q[k] < 0.0f) return false;
      continue;
    }
    const float t = q[k] / p[k];
    if (p[k] < 0.0f) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  if (t1 < t0 || !std::isfinite(t0) || !std::isfinite(t1)) return false;
  const ScanSegment original = segment;
  segment.x0 = original.x0 + t0 * dx;
  segment.y0 = original.y0 + t0 * dy;
  segment.x1 = original.x0 + t1 * dx;
  segment.y1 = original.y0 + t1 * dy;
  return true;
}

void sampleProfile(const GreyPlane& plane, const ScanSegment& segment, float step, int across,
                   LineProfile& profile) {
  sampleWith(PlaneReader{plane}, plane.width, plane.height, segment, step, across, profile);
}

void sampleProfile(const LumaSource& source, const ScanSegment& segment, float step, int across,
                   LineProfile& profile) {
  // A whole row through the pixel centres, a sample a pixel: the row's
  // luminance itself, converted in one go.
  const bool wholeRow = across == 1 && step == 1.0f && segment.y0 == segment.y1 && segment.x0 == 0.5f &&
                        segment.x1 == static_cast<float>(source.width) - 0.5f &&
                        segment.y0 - std::floor(segment.y0) == 0.5f &&
                        profile.values.size() >= static_cast<std::size_t>(source.width);
  if (wholeRow) {
    profile.count = source.width;
    profile.originX = segment.x0;
    profile.originY = segment.y0;
    profile.stepX = 1.0f;
    profile.stepY = 0.0f;
    lumaRow(source, static_cast<std::int32_t>(segment.y0), profile.values.data());
    return;
  }
  sampleWith(SourceReader{source}, source.width, source.height, segment, step, across, profile);
}

std::size_t profileCapacity(std::int32_t width, std::int32_t height) {
  const double diagonal = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
  return static_cast<std::size_t>(2.0 * diagonal) + 4;
}

}  // namespace tarnwick::thorough
