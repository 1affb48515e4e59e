// Line sampling and run extraction: the points of the current line, their
// luminance against a threshold from the line's own extremes, and the runs of
// bars and spaces that result.
#include "decoder.h"

#include <cmath>
#include <limits>

namespace tarnwick {

double sampleLuminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return ((0.59 * green + 0.30 * red) + 0.11 * blue) * (1.0 / 256.0);
}

std::int32_t truncateToInt(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

int sampleLine(DecodeContext& context) {
  const ScanLine& line = context.currentLine;
  const bool alongX = line.family == ScanFamily::Horizontal || line.family == ScanFamily::SlopeOverX;
  const std::int32_t n = alongX ? context.image.width : context.image.height;
  SamplePoint* points = context.samples.points.data();
  const double slope = line.slope;
  const double offset = line.offset;
  switch (line.family) {
    case ScanFamily::Horizontal: {
      const std::int32_t y = truncateToInt(offset);
      for (std::int32_t i = 0; i < n; ++i) points[i] = {i, y};
      break;
    }
    case ScanFamily::Vertical: {
      const std::int32_t x = truncateToInt(offset);
      for (std::int32_t i = 0; i < n; ++i) points[i] = {x, i};
      break;
    }
    case ScanFamily::SlopeOverX:
      for (std::int32_t i = 0; i < n; ++i) {
        const double product = static_cast<double>(i) * slope;
        points[i] = {i, truncateToInt(product + offset)};
      }
      break;
    case ScanFamily::SlopeOverY:
      for (std::int32_t i = 0; i < n; ++i) {
        const double product = static_cast<double>(i) * slope;
        points[i] = {truncateToInt(product + offset), i};
      }
      break;
  }
  context.samples.count = n;
  // During the sweeps every point counts as in the region.
  if (!context.randomPhase) return n;
  int inRegion = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (contains(context.searchRegion, points[i].x, points[i].y)) ++inRegion;
  }
  return inRegion;
}

void extractRuns(DecodeContext& context) {
  const ImageSource& image = context.image;
  const SamplePoint* points = context.samples.points.data();
  const std::int32_t n = context.samples.count;
  auto inImage = [&](const SamplePoint& p) {
    return p.x >= 0 && p.y >= 0 && p.x < image.width && p.y < image.height;
  };
  auto luminanceAt = [&](const SamplePoint& p) {
    const BgrPixel pixel = pixelAt(image, p.x, p.y);
    return sampleLuminance(pixel.blue, pixel.green, pixel.red);
  };

  // Pass 1: the line's darkest and brightest samples, stored as floats.
  float darkest = 10000.0f;
  float brightest = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    if (!inImage(points[i])) continue;
    const double luminance = luminanceAt(points[i]);
    if (luminance < darkest) darkest = static_cast<float>(luminance);
    if (luminance > brightest) brightest = static_cast<float>(luminance);
  }
  const double threshold =
      static_cast<double>(0.4f) * (static_cast<double>(darkest) + static_cast<double>(brightest));

  // Pass 2: runs of equal class. A luminance equal to the threshold is bright.
  // The run still open when the samples end is not recorded.
  RunRecord* records = context.runs.records.data();
  std::int32_t count = 0;
  int runClass = -1;  // -1 none yet, 1 dark, 0 bright
  std::int32_t runLength = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const SamplePoint& p = points[i];
    if (!inImage(p)) continue;
    const int sampleClass = luminanceAt(p) < threshold ? 1 : 0;
    if (runClass >= 0 && sampleClass != runClass) {
      RunRecord& closed = records[count];
      closed.isBar = static_cast<std::uint8_t>(runClass);
      closed.length = runLength;
      closed.endX = p.x;
      closed.endY = p.y;
      ++count;
      records[count].startX = p.x;
      records[count].startY = p.y;
      runLength = 0;
    }
    runClass = sampleClass;
    ++runLength;
  }
  context.runs.count = count;
}

}  // namespace tarnwick
