// photo_conditions.cpp - see photo_conditions.h.
#include "photo_conditions.h"

#include "symbol_renderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

namespace tarnwick::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSymbolModules = 95.0;
constexpr double kSymbolMiddle = kSymbolModules / 2.0;
constexpr double kGuardExtension = 5.0;  // guard bars reach this far below the others
constexpr double kDigitsDepth = 9.5;     // human-readable digits end this far below the bars
constexpr int kTexelsPerModule = 8;
constexpr int kSamplesPerAxis = 4;  // per pixel: 4x4 samples of the light on it
constexpr double kToneGamma = 2.2;  // the camera's tone curve

double radians(double degrees) { return degrees * kPi / 180.0; }

// Seeded draws. mt19937's output is fixed by the standard, and the uniform
// draws are made here from it, so a seed gives the same scene on
// every machine and standard library.
class Random {
 public:
  explicit Random(std::uint32_t seed) : generator_(seed) {}
  std::uint32_t next() { return static_cast<std::uint32_t>(generator_()); }
  double uniform(double low, double high) { return low + (high - low) * ((next() + 0.5) / 4294967296.0); }
  int integer(int low, int high) {
    return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1));
  }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

 private:
  std::mt19937 generator_;
};

// The camera's tone curve from linear light (0..1) to grey levels (0..255),
// tabulated: a power per channel and pixel would cost more than the rest of
// the rendering.
struct ToneCurve {
  static constexpr int kSteps = 16384;
  std::vector<double> levels;
  ToneCurve() : levels(kSteps + 2) {
    for (int i = 0; i <= kSteps + 1; ++i)
      levels[i] = 255.0 * std::pow(std::min(1.0, i / double(kSteps)), 1.0 / kToneGamma);
  }
  double of(double light) const {
    const double at = std::clamp(light, 0.0, 1.0) * kSteps;
    const int i = static_cast<int>(at);
    return levels[i] + (at - i) * (levels[i + 1] - levels[i]);
  }
};

const ToneCurve& toneCurve() {
  static const ToneCurve curve;
  return curve;
}

// Standard normal deviates for the sensor noise: 4096 quantiles, one picked
// by 12 random bits; the tails are cut at about 3.5 sigma.
struct NormalTable {
  std::vector<double> quantiles;
  NormalTable() : quantiles(4096) {
    for (int i = 0; i < 4096; ++i) {
      const double p = (i + 0.5) / 4096.0;
      double low = -10.0, high = 10.0;  // solve Phi(z) = p by halving
      for (int step = 0; step < 60; ++step) {
        const double mid = (low + high) / 2.0;
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? low : high) = mid;
      }
      quantiles[i] = (low + high) / 2.0;
    }
  }
  double draw(Random& random) const { return quantiles[random.next() >> 20]; }
};

const NormalTable& normalTable() {
  static const NormalTable table;
  return table;
}

// ---------------------------------------------------------------------------
// Layout of the printed symbol, in label modules

struct SymbolLayout {
  bool upcA = false;
  double quietLeft = 11.0;
  double quietRight = 7.0;
  double barHeight = 60.0;
  // The symbol with its quiet zones and digits.
  double symbolLeft() const { return -quietLeft; }
  double symbolRight() const { return kSymbolModules + quietRight; }
  double symbolBottom() const { return barHeight + kDigitsDepth; }
};

SymbolLayout layoutOf(const PhotoScene& scene) {
  SymbolLayout layout;
  layout.upcA = scene.digits.size() == 12;
  layout.quietLeft = layout.upcA ? 9.0 : 11.0;
  layout.quietRight = layout.upcA ? 9.0 : 7.0;
  layout.barHeight = scene.barHeightModules;
  return layout;
}

// The paper of the label: the symbol plus the margin on every side.
QRectF labelRect(const PhotoScene& scene, const SymbolLayout& layout) {
  const double margin = scene.labelMarginModules;
  return QRectF(QPointF(layout.symbolLeft() - margin, -margin),
                QPointF(layout.symbolRight() + margin, layout.symbolBottom() + margin));
}

// ---------------------------------------------------------------------------
// Camera geometry

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Mat3 {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vec3 apply(Vec3 v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  Mat3 transposed() const {
    Mat3 t;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) t.m[r][c] = m[c][r];
    return t;
  }
};

Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 p;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      p.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
  return p;
}

// Rotation by `angle` about the unit vector `axis` (Rodrigues).
Mat3 rotationAbout(Vec3 axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
  Mat3 r;
  r.m[0][0] = c + axis.x * axis.x * k;
  r.m[0][1] = axis.x * axis.y * k - axis.z * s;
  r.m[0][2] = axis.x * axis.z * k + axis.y * s;
  r.m[1][0] = axis.y * axis.x * k + axis.z * s;
  r.m[1][1] = c + axis.y * axis.y * k;
  r.m[1][2] = axis.y * axis.z * k - axis.x * s;
  r.m[2][0] = axis.z * axis.x * k - axis.y * s;
  r.m[2][1] = axis.z * axis.y * k + axis.x * s;
  r.m[2][2] = c + axis.z * axis.z * k;
  return r;
}

// The camera looks along +z, x to the right and y down in the image. The
// label's own frame has x along u, y along v and z away from the camera; its
// origin is the symbol's centre on a flat label and, on a can, the point of
// the symbol's middle row on the line nearest the camera.
struct Camera {
  Mat3 pose;              // label frame -> camera frame
  Mat3 inversePose;       // camera frame -> label frame
  double distance = 1.0;  // of the label frame's origin, in modules
  double focal = 500.0;
  double principalX = 0.0;
  double principalY = 0.0;
  double radius = 0.0;  // of the can; 0: flat
  double turn = 0.0;    // radians round the can of the symbol's centre
  double barMiddle = 30.0;
};

// The point of the label frame at label coordinates (u, v).
Vec3 labelPoint(const Camera& camera, double u, double v) {
  const double along = u - kSymbolMiddle;
  const double down = v - camera.barMiddle;
  if (camera.radius <= 0.0) return {along, down, 0.0};
  const double angle = camera.turn + along / camera.radius;
  return {camera.radius * std::sin(angle), down, camera.radius * (1.0 - std::cos(angle))};
}

Camera cameraOf(const PhotoScene& scene) {
  Camera camera;
  camera.focal = scene.focalPixels;
  camera.distance = scene.focalPixels / scene.pixelsPerModule;
  camera.radius = scene.cylinderRadiusModules;
  camera.turn = radians(scene.cylinderTurnDegrees);
  camera.barMiddle = scene.barHeightModules / 2.0;
  // Counter-clockwise in an image whose y axis points down.
  const Mat3 roll = rotationAbout({0.0, 0.0, -1.0}, radians(scene.rotationDegrees));
  const double axisAngle = radians(scene.tiltAxisDegrees);
  const Mat3 tilt =
      rotationAbout({std::cos(axisAngle), std::sin(axisAngle), 0.0}, radians(scene.tiltDegrees));
  camera.pose = roll * tilt;
  camera.inversePose = camera.pose.transposed();
  // The principal point is placed so that the symbol's centre appears at
  // (centreX, centreY): a crop of a larger frame, as a phone's digital zoom.
  const Vec3 centre = camera.pose.apply(labelPoint(camera, kSymbolMiddle, camera.barMiddle)) +
                      Vec3{0.0, 0.0, camera.distance};
  camera.principalX = scene.centreX - camera.focal * centre.x / centre.z;
  camera.principalY = scene.centreY - camera.focal * centre.y / centre.z;
  return camera;
}

QPointF project(const Camera& camera, double u, double v) {
  const Vec3 p = camera.pose.apply(labelPoint(camera, u, v)) + Vec3{0.0, 0.0, camera.distance};
  return {camera.principalX + camera.focal * p.x / p.z, camera.principalY + camera.focal * p.y / p.z};
}

enum class Surface : std::uint8_t { Background, Label, Body };

struct Hit {
  Surface surface = Surface::Background;
  double u = 0.0;
  double v = 0.0;
  double shade = 1.0;  // the light the surface sends back towards the camera, by its slant
};

// What the ray through image point (x, y) meets first.
Hit castRay(const Camera& camera, const QRectF& label, double x, double y) {
  Hit hit;
  const Vec3 origin = camera.inversePose.apply({0.0, 0.0, -camera.distance});
  const Vec3 direction = camera.inversePose.apply(
      {(x - camera.principalX) / camera.focal, (y - camera.principalY) / camera.focal, 1.0});
  const double length = std::sqrt(dot(direction, direction));
  Vec3 point;
  double facing = 0.0;  // cosine between the surface normal and the ray
  if (camera.radius <= 0.0) {
    if (std::abs(direction.z) < 1e-12) return hit;
    const double t = -origin.z / direction.z;
    if (t <= 0.0) return hit;
    point = origin + t * direction;
    hit.u = point.x + kSymbolMiddle;
    facing = std::abs(direction.z) / length;
  } else {
    // The can's axis runs along y through (0, *, radius).
    const double r = camera.radius;
    const double a = direction.x * direction.x + direction.z * direction.z;
    const double b = 2.0 * (origin.x * direction.x + (origin.z - r) * direction.z);
    const double c = origin.x * origin.x + (origin.z - r) * (origin.z - r) - r * r;
    const double discriminant = b * b - 4.0 * a * c;
    if (a < 1e-12 || discriminant < 0.0) return hit;
    const double t = (-b - std::sqrt(discriminant)) / (2.0 * a);
    if (t <= 0.0) return hit;
    point = origin + t * direction;
    const double angle = std::atan2(point.x, r - point.z);
    hit.u = r * (angle - camera.turn) + kSymbolMiddle;
    // The surface normal there is (sin angle, 0, -cos angle).
    facing = std::abs(point.x * direction.x + (point.z - r) * direction.z) / (r * length);
  }
  hit.v = point.y + camera.barMiddle;
  // Diffuse light from about the camera's direction, with some ambient light.
  hit.shade = 0.3 + 0.7 * facing;
  const bool onLabel =
      hit.u >= label.left() && hit.u < label.right() && hit.v >= label.top() && hit.v < label.bottom();
  hit.surface = onLabel ? Surface::Label : camera.radius > 0.0 ? Surface::Body : Surface::Background;
  return hit;
}

// ---------------------------------------------------------------------------
// Drawing

// A seven-segment glyph in `box`: segments a..g are bits 0..6 of `segments`.
void drawGlyph(QPainter& painter, const QRectF& box, unsigned segments, const QColor& colour) {
  const double w = box.width(), h = box.height(), s = 0.2 * w;
  const double x0 = box.left(), y0 = box.top(), ym = box.top() + (h - s) / 2.0;
  const QRectF bars[7] = {
      {x0, y0, w, s},                          // a: top
      {x0 + w - s, y0, s, h / 2.0},            // b: upper right
      {x0 + w - s, y0 + h / 2.0, s, h / 2.0},  // c: lower right
      {x0, y0 + h - s, w, s},                  // d: bottom
      {x0, y0 + h / 2.0, s, h / 2.0},          // e: lower left
      {x0, y0, s, h / 2.0},                    // f: upper left
      {x0, ym, w, s},                          // g: middle
  };
  for (int i = 0; i < 7; ++i)
    if (segments & (1u << i)) painter.fillRect(bars[i], colour);
}

constexpr unsigned kDigitSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Rows of letter-like glyphs from (x, y), `height` tall, at most `width` long.
void drawTextLines(QPainter& painter, Random& random, double x, double y, double width, double height,
                   int lines, const QColor& colour) {
  const double advance = 0.75 * height;
  for (int line = 0; line < lines; ++line) {
    double cursor = x;
    const double end = x + width * random.uniform(0.5, 1.0);
    while (cursor + advance <= end) {
      const int word = random.integer(2, 8);
      for (int i = 0; i < word && cursor + advance <= end; ++i) {
        const unsigned segments = 1u + random.next() % 127u;
        drawGlyph(painter, QRectF(cursor, y, 0.6 * height, height), segments, colour);
        cursor += advance;
      }
      cursor += advance;
    }
    y += 1.5 * height;
  }
}

// The label sheet, kTexelsPerModule texels per module.
QImage drawLabel(const PhotoScene& scene, const SymbolLayout& layout, const QRectF& label,
                 const std::string& modules) {
  const int width = static_cast<int>(std::ceil(label.width() * kTexelsPerModule));
  const int height = static_cast<int>(std::ceil(label.height() * kTexelsPerModule));
  QImage texture(width, height, QImage::Format_RGB32);
  texture.fill(scene.paperColour);
  QPainter painter(&texture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(kTexelsPerModule, kTexelsPerModule);
  painter.translate(-label.left(), -label.top());

  // Bars: the guards, and for UPC-A also the first and last digit, reach
  // down between the human-readable digits.
  auto extended = [&](int module) {
    if (module < 3 || (module >= 45 && module < 50) || module >= 92) return true;
    return layout.upcA && (module < 10 || module >= 85);
  };
  const double spread = scene.inkSpreadModules;
  for (int start = 0; start < static_cast<int>(modules.size());) {
    if (modules[start] != '*') {
      ++start;
      continue;
    }
    int end = start;
    while (end < static_cast<int>(modules.size()) && modules[end] == '*') ++end;
    // A bar's extension follows its first module.
    const double bottom = layout.barHeight + (extended(start) ? kGuardExtension : 0.0);
    painter.fillRect(QRectF(start - spread / 2.0, 0.0, end - start + spread, bottom), scene.inkColour);
    start = end;
  }

  // Human-readable digits.
  const double top = layout.barHeight + 1.5;
  const double glyphHeight = kDigitsDepth - 2.0;
  auto digitAt = [&](double left, char digit, double scale) {
    const double h = glyphHeight * scale;
    drawGlyph(painter, QRectF(left, top + glyphHeight - h, 0.62 * h, h), kDigitSegments[digit - '0'],
              scene.inkColour);
  };
  const std::string& d = scene.digits;
  if (layout.upcA) {
    digitAt(-7.5, d[0], 0.75);
    for (int i = 1; i <= 5; ++i) digitAt(10 + 7 * (i - 1) + 1.5, d[i], 1.0);
    for (int i = 6; i <= 10; ++i) digitAt(50 + 7 * (i - 6) + 1.5, d[i], 1.0);
    digitAt(97.0, d[11], 0.75);
  } else {
    digitAt(-8.5, d[0], 1.0);
    for (int i = 1; i <= 6; ++i) digitAt(3 + 7 * (i - 1) + 1.5, d[i], 1.0);
    for (int i = 7; i <= 12; ++i) digitAt(50 + 7 * (i - 7) + 1.5, d[i], 1.0);
  }

  // Printed text around the symbol, clear of its quiet zones.
  if (scene.clutter && scene.labelMarginModules >= 4.0) {
    Random random(scene.seed + 1u);
    const double margin = scene.labelMarginModules;
    const double glyph = std::min(6.0, margin / 2.0);
    drawTextLines(painter, random, label.left() + 1.0, label.top() + 1.0, label.width() - 2.0, glyph,
                  std::max(1, static_cast<int>((margin - 2.0) / (1.5 * glyph))), scene.inkColour);
    drawTextLines(painter, random, label.left() + 1.0, 2.0, margin - 2.0, glyph * 0.7,
                  static_cast<int>(layout.barHeight / (1.05 * glyph)), scene.inkColour);
    drawTextLines(painter, random, layout.symbolRight() + 1.0, 2.0, margin - 2.0, glyph * 0.7,
                  static_cast<int>(layout.barHeight / (1.05 * glyph)), scene.inkColour);
  }

  // The covering band, across the whole label.
  if (scene.covered) {
    painter.save();
    painter.translate(kSymbolMiddle, scene.coverCentreModules);
    painter.rotate(scene.coverAngleDegrees);
    const double reach = 2.0 * label.width();
    painter.fillRect(QRectF(-reach, -scene.coverWidthModules / 2.0, 2.0 * reach, scene.coverWidthModules),
                     scene.coverColour);
    painter.restore();
  }
  painter.end();
  return texture;
}

// What is behind the label, in image pixels.
QImage drawBackground(const PhotoScene& scene) {
  QImage image(scene.imageWidth, scene.imageHeight, QImage::Format_RGB32);
  Random random(scene.seed + 2u);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double angle = random.uniform(0.0, 2.0 * kPi);
  const QPointF middle(scene.imageWidth / 2.0, scene.imageHeight / 2.0);
  const QPointF reach(std::cos(angle) * scene.imageWidth / 2.0, std::sin(angle) * scene.imageHeight / 2.0);
  QLinearGradient gradient(middle - reach, middle + reach);
  gradient.setColorAt(0.0, scene.backgroundColour);
  gradient.setColorAt(1.0, scene.backgroundColour.darker(130));
  painter.fillRect(image.rect(), gradient);
  if (scene.clutter) {
    const double w = scene.imageWidth, h = scene.imageHeight;
    auto markColour = [&]() {
      const int level = random.chance(0.7) ? random.integer(0, 90) : random.integer(160, 255);
      return QColor(std::clamp(level + random.integer(-20, 20), 0, 255),
                    std::clamp(level + random.integer(-20, 20), 0, 255),
                    std::clamp(level + random.integer(-20, 20), 0, 255));
    };
    // Blocks of text at any angle.
    const int blocks = random.integer(4, 9);
    for (int i = 0; i < blocks; ++i) {
      painter.save();
      painter.translate(random.uniform(0.0, w), random.uniform(0.0, h));
      painter.rotate(random.chance(0.5) ? random.uniform(-10.0, 10.0) : random.uniform(0.0, 360.0));
      const double glyph = random.uniform(5.0, 16.0);
      drawTextLines(painter, random, -random.uniform(0.0, 150.0), -random.uniform(0.0, 60.0),
                    random.uniform(80.0, 300.0), glyph, random.integer(1, 5), markColour());
      painter.restore();
    }
    // Straight lines and edges: shelves, box edges, table grain.
    const int lines = random.integer(6, 16);
    for (int i = 0; i < lines; ++i) {
      QPen pen(markColour());
      pen.setWidthF(random.uniform(1.0, 6.0));
      painter.setPen(pen);
      painter.drawLine(QPointF(random.uniform(-w / 4, 1.25 * w), random.uniform(-h / 4, 1.25 * h)),
                       QPointF(random.uniform(-w / 4, 1.25 * w), random.uniform(-h / 4, 1.25 * h)));
    }
    // A few groups of parallel lines, which a reader must not take for bars.
    const int groups = random.integer(1, 3);
    for (int i = 0; i < groups; ++i) {
      painter.save();
      painter.translate(random.uniform(0.0, w), random.uniform(0.0, h));
      painter.rotate(random.uniform(0.0, 180.0));
      const QColor colour = markColour();
      const double pitch = random.uniform(3.0, 12.0);
      const int count = random.integer(5, 25);
      for (int k = 0; k < count; ++k)
        painter.fillRect(QRectF(k * pitch, 0.0, pitch * random.uniform(0.2, 0.6), random.uniform(20.0, 80.0)),
                         colour);
      painter.restore();
    }
  }
  painter.end();
  return image;
}

// A gaussian blur of one float plane, rows then columns, edges repeated.
void blurPlane(std::vector<float>& plane, int width, int height, double sigma) {
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  for (float& k : kernel) k = static_cast<float>(k / sum);
  std::vector<float> line(std::max(width, height));
  auto pass = [&](int count, int lines, std::ptrdiff_t step, std::ptrdiff_t lineStep) {
    for (int l = 0; l < lines; ++l) {
      float* base = plane.data() + l * lineStep;
      for (int i = 0; i < count; ++i) {
        float value = 0.0f;
        for (int k = -radius; k <= radius; ++k)
          value += kernel[k + radius] * base[std::clamp(i + k, 0, count - 1) * step];
        line[i] = value;
      }
      for (int i = 0; i < count; ++i) base[i * step] = line[i];
    }
  };
  pass(width, height, 1, width);
  pass(height, width, width, 1);
}

QImage jpegRoundTrip(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) return image;
  buffer.close();
  QImage decoded;
  if (!decoded.loadFromData(bytes, "JPEG")) return image;
  return decoded.convertToFormat(QImage::Format_RGB888);
}

// ---------------------------------------------------------------------------
// Scenes

QColor jitter(Random& random, int red, int green, int blue, int amount) {
  return QColor(std::clamp(red + random.integer(-amount, amount), 0, 255),
                std::clamp(green + random.integer(-amount, amount), 0, 255),
                std::clamp(blue + random.integer(-amount, amount), 0, 255));
}

QRectF boundingBox(const std::vector<QPointF>& points) {
  QPolygonF polygon;
  for (const QPointF& point : points) polygon << point;
  return polygon.boundingRect();
}

// Shrinks the symbol until it fits, then places its centre at random where
// the whole symbol stays at least 4 pixels inside the image.
void placeSymbol(PhotoScene& scene, Random& random) {
  constexpr double kBorder = 4.0;
  for (int attempt = 0;; ++attempt) {
    scene.centreX = 0.0;
    scene.centreY = 0.0;
    const QRectF box = boundingBox(symbolOutline(scene));
    const double spareX = scene.imageWidth - 2.0 * kBorder - box.width();
    const double spareY = scene.imageHeight - 2.0 * kBorder - box.height();
    if ((spareX >= 0.0 && spareY >= 0.0) || attempt == 40) {
      scene.centreX = kBorder - box.left() + random.uniform(0.0, std::max(0.0, spareX));
      scene.centreY = kBorder - box.top() + random.uniform(0.0, std::max(0.0, spareY));
      return;
    }
    scene.pixelsPerModule *= 0.95;
  }
}

}  // namespace

const char* photoConditionName(PhotoCondition condition) {
  switch (condition) {
    case PhotoCondition::Clean: return "clean";
    case PhotoCondition::Rotation: return "rotation";
    case PhotoCondition::Perspective: return "perspective";
    case PhotoCondition::Curvature: return "curvature";
    case PhotoCondition::Blur1: return "blur-1";
    case PhotoCondition::Blur1_5: return "blur-1.5";
    case PhotoCondition::Blur2: return "blur-2";
    case PhotoCondition::Jpeg20: return "jpeg-20";
    case PhotoCondition::Noise: return "noise";
    case PhotoCondition::UnevenLight: return "uneven-light";
    case PhotoCondition::LowResolution: return "low-resolution";
    case PhotoCondition::PartlyCovered: return "partly-covered";
    case PhotoCondition::Clutter: return "clutter";
    case PhotoCondition::AllMixed: return "all-mixed";
  }
  return "?";
}

bool photoConditionFromName(const std::string& name, PhotoCondition& condition) {
  for (PhotoCondition candidate : kAllPhotoConditions) {
    if (name == photoConditionName(candidate)) {
      condition = candidate;
      return true;
    }
  }
  return false;
}

std::string randomSymbolDigits(std::uint32_t seed) {
  Random random(seed ^ 0x5EEDD161u);
  const bool upcA = random.integer(0, 2) == 0;
  std::string twelve = upcA ? "0" : std::string(1, static_cast<char>('1' + random.integer(0, 8)));
  while (twelve.size() < 12) twelve += static_cast<char>('0' + random.integer(0, 9));
  const std::string number = eanWithCheckDigit(twelve);
  return upcA ? number.substr(1) : number;
}

std::string describeScene(const PhotoScene& scene) {
  char text[256];
  std::snprintf(text, sizeof text,
                "ppm %.2f rotation %.0f tilt %.0f radius %.0f turn %.0f blur %.2f jpeg %d noise %.1f "
                "shade %.2f glare %.2f cover %.0f clutter %d",
                scene.pixelsPerModule, scene.rotationDegrees, scene.tiltDegrees, scene.cylinderRadiusModules,
                scene.cylinderTurnDegrees, scene.blurSigmaPixels, scene.jpegQuality, scene.noiseSigma,
                scene.shadeDepth, scene.glarePeak, scene.covered ? scene.coverWidthModules : 0.0,
                scene.clutter ? 1 : 0);
  return text;
}

std::string sceneAnswerDigits(const PhotoScene& scene) {
  return scene.digits.size() == 12 ? "0" + scene.digits : scene.digits;
}

PhotoScene photoScene(PhotoCondition condition, std::uint32_t seed) {
  Random random(seed);
  PhotoScene scene;
  scene.digits = randomSymbolDigits(seed);
  scene.seed = random.next();

  // What every photo has: a printed label of some size and colour on some
  // surface, a camera with a little softness and noise of its own.
  scene.pixelsPerModule = random.uniform(2.0, 4.0);
  scene.barHeightModules = random.uniform(40.0, 69.0);  // truncated to full height
  scene.labelMarginModules = random.uniform(3.0, 12.0);
  const int paper = random.integer(225, 250);
  scene.paperColour = jitter(random, paper, paper, paper - random.integer(0, 12), 6);
  const int ink = random.integer(10, 50);
  scene.inkColour = random.chance(0.2) ? jitter(random, 20, 30, 80, 10) : jitter(random, ink, ink, ink, 6);
  scene.backgroundColour =
      jitter(random, random.integer(40, 220), random.integer(40, 220), random.integer(40, 220), 0);
  scene.bodyColour =
      jitter(random, random.integer(30, 230), random.integer(30, 230), random.integer(30, 230), 0);
  scene.exposure = random.uniform(0.75, 1.0);
  const double cameraBlur = random.uniform(0.3, 0.6);
  scene.noiseSigma = random.uniform(0.5, 2.0);
  double blurModules = 0.0;  // the width, two sigmas, of the optics' blur

  const bool mixed = condition == PhotoCondition::AllMixed;
  auto wants = [&](PhotoCondition c, double mixedChance) {
    return mixed ? random.chance(mixedChance) : condition == c;
  };
  if (wants(PhotoCondition::Rotation, 0.5)) {
    scene.rotationDegrees = random.uniform(0.0, 360.0);
  } else if (mixed) {
    scene.rotationDegrees = random.uniform(-10.0, 10.0);
  }
  if (wants(PhotoCondition::Perspective, 0.5)) {
    scene.tiltDegrees = random.uniform(10.0, 30.0);
    scene.tiltAxisDegrees = random.uniform(0.0, 360.0);
  }
  if (wants(PhotoCondition::Curvature, 0.3)) {
    // Cans and bottles of 20 to 50 mm radius, at a module of 0.33 mm; the
    // symbol on the side facing the camera, its outer bars turned at most
    // 60 degrees away (their modules foreshortened to half at most).
    scene.cylinderTurnDegrees = random.uniform(-15.0, 15.0);
    const double widest = radians(60.0 - std::abs(scene.cylinderTurnDegrees));
    scene.cylinderRadiusModules = std::max(random.uniform(60.0, 150.0), kSymbolMiddle / widest);
  }
  if (mixed) {
    if (random.chance(0.5)) blurModules = random.uniform(0.0, 2.0);
  } else if (condition == PhotoCondition::Blur1) {
    blurModules = 1.0;
  } else if (condition == PhotoCondition::Blur1_5) {
    blurModules = 1.5;
  } else if (condition == PhotoCondition::Blur2) {
    blurModules = 2.0;
  }
  if (mixed ? random.chance(0.5) : condition == PhotoCondition::Jpeg20)
    scene.jpegQuality = mixed ? random.integer(20, 80) : 20;
  if (wants(PhotoCondition::Noise, 0.5)) scene.noiseSigma = random.uniform(10.0, 25.0);
  const bool unevenLight = wants(PhotoCondition::UnevenLight, 0.5);
  if (unevenLight) {
    scene.shadeDepth = random.uniform(0.4, 0.8);
    scene.shadeAngleDegrees = random.uniform(0.0, 360.0);
    scene.glarePeak = random.uniform(0.6, 2.0);
  }
  if (wants(PhotoCondition::LowResolution, 0.25)) scene.pixelsPerModule = random.uniform(1.2, 1.5);
  if (wants(PhotoCondition::PartlyCovered, 0.3)) {
    scene.covered = true;
    static const QColor kCovers[] = {QColor(225, 175, 145), QColor(250, 250, 248), QColor(40, 40, 60),
                                     QColor(240, 220, 60), QColor(200, 40, 40)};
    scene.coverColour = kCovers[random.integer(0, 4)];  // finger, tape, marker, sticker
    scene.coverAngleDegrees = random.uniform(-12.0, 12.0);
    // Some of the bars' height stays clear, above or below the band.
    const double h = scene.barHeightModules;
    const double slant = kSymbolModules * std::abs(std::tan(radians(scene.coverAngleDegrees)));
    scene.coverWidthModules = std::min(random.uniform(0.15, 0.35) * h,
                                       0.7 * (h - slant) * std::cos(radians(scene.coverAngleDegrees)));
    const double extent = scene.coverWidthModules / std::cos(radians(scene.coverAngleDegrees)) + slant;
    scene.coverCentreModules = random.uniform(extent / 2.0, h - extent / 2.0);
  }
  if (wants(PhotoCondition::Clutter, 0.5)) {
    scene.clutter = true;
    scene.labelMarginModules = random.uniform(12.0, 20.0);
  }
  if (mixed) scene.inkSpreadModules = random.uniform(-0.15, 0.2);

  placeSymbol(scene, random);
  // The blur scales with the symbol: its width in pixels is its width in
  // modules times the pixels per module.
  scene.blurSigmaPixels = std::hypot(cameraBlur, blurModules / 2.0 * scene.pixelsPerModule);
  if (unevenLight) {
    const QRectF box = boundingBox(symbolOutline(scene));
    scene.glareX = random.uniform(box.left(), box.right());
    scene.glareY = random.uniform(box.top(), box.bottom());
    scene.glareSigmaPixels = random.uniform(0.06, 0.15) * std::max(box.width(), box.height());
  }
  return scene;
}

QPointF projectLabelPoint(const PhotoScene& scene, double u, double v) {
  return project(cameraOf(scene), u, v);
}

std::vector<QPointF> symbolOutline(const PhotoScene& scene) {
  const SymbolLayout layout = layoutOf(scene);
  const Camera camera = cameraOf(scene);
  constexpr int kSteps = 24;
  const double left = layout.symbolLeft(), right = layout.symbolRight();
  const double top = 0.0, bottom = layout.symbolBottom();
  std::vector<QPointF> outline;
  for (int i = 0; i < kSteps; ++i)
    outline.push_back(project(camera, left + (right - left) * i / kSteps, top));
  for (int i = 0; i < kSteps; ++i)
    outline.push_back(project(camera, right, top + (bottom - top) * i / kSteps));
  for (int i = 0; i < kSteps; ++i)
    outline.push_back(project(camera, right - (right - left) * i / kSteps, bottom));
  for (int i = 0; i < kSteps; ++i)
    outline.push_back(project(camera, left, bottom - (bottom - top) * i / kSteps));
  return outline;
}

QImage renderPhoto(const PhotoScene& scene) {
  const std::string modules = eanModules(scene.digits);
  if (modules.empty() || scene.imageWidth < 1 || scene.imageHeight < 1 || !(scene.pixelsPerModule > 0.0))
    return {};
  const int width = scene.imageWidth;
  const int height = scene.imageHeight;
  const SymbolLayout layout = layoutOf(scene);
  const QRectF label = labelRect(scene, layout);
  const Camera camera = cameraOf(scene);
  const QImage texture = drawLabel(scene, layout, label, modules);
  const QImage background = drawBackground(scene);

  std::array<float, 256> linear;
  for (int i = 0; i < 256; ++i) linear[i] = static_cast<float>(std::pow(i / 255.0, kToneGamma));
  struct Light {
    float r, g, b;
  };
  auto lightOf = [&](QRgb c, double scale) {
    return Light{static_cast<float>(linear[qRed(c)] * scale), static_cast<float>(linear[qGreen(c)] * scale),
                 static_cast<float>(linear[qBlue(c)] * scale)};
  };
  const QRgb body = scene.bodyColour.rgb();
  auto sample = [&](const Hit& hit, QRgb behind) {
    switch (hit.surface) {
      case Surface::Label: {
        const int tx =
            std::clamp(static_cast<int>((hit.u - label.left()) * kTexelsPerModule), 0, texture.width() - 1);
        const int ty =
            std::clamp(static_cast<int>((hit.v - label.top()) * kTexelsPerModule), 0, texture.height() - 1);
        return lightOf(reinterpret_cast<const QRgb*>(texture.constScanLine(ty))[tx], hit.shade);
      }
      case Surface::Body: return lightOf(body, hit.shade);
      case Surface::Background: break;
    }
    return lightOf(behind, 1.0);
  };

  // What each pixel corner sees. A pixel whose four corners see the
  // background, or the can's bare surface, is that surface's light.
  // One whose corners all see the label has 4x4 samples of it, their label
  // coordinates interpolated between the corners' (the mapping is smooth
  // over a pixel); any other pixel, on an edge of the label or the can, 4x4
  // rays of its own.
  std::vector<Hit> corners(static_cast<std::size_t>(width + 1) * (height + 1));
  for (int y = 0; y <= height; ++y)
    for (int x = 0; x <= width; ++x)
      corners[static_cast<std::size_t>(y) * (width + 1) + x] = castRay(camera, label, x, y);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<float> red(pixels), green(pixels), blue(pixels);
  constexpr float kShare = 1.0f / (kSamplesPerAxis * kSamplesPerAxis);
  for (int y = 0; y < height; ++y) {
    const QRgb* behindRow = reinterpret_cast<const QRgb*>(background.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const Hit* top = &corners[static_cast<std::size_t>(y) * (width + 1) + x];
      const Hit* below = top + (width + 1);
      const Surface first = top[0].surface;
      const bool same = top[1].surface == first && below[0].surface == first && below[1].surface == first;
      Light light{0.0f, 0.0f, 0.0f};
      auto add = [&light](const Light& part) {
        light.r += part.r * kShare;
        light.g += part.g * kShare;
        light.b += part.b * kShare;
      };
      if (same && first == Surface::Background) {
        light = lightOf(behindRow[x], 1.0);
      } else if (same && first == Surface::Body) {
        light = lightOf(body, (top[0].shade + top[1].shade + below[0].shade + below[1].shade) / 4.0);
      } else if (same) {
        for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
          const double fy = (sy + 0.5) / kSamplesPerAxis;
          for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
            const double fx = (sx + 0.5) / kSamplesPerAxis;
            auto blend = [&](double Hit::*field) {
              return (1 - fy) * ((1 - fx) * top[0].*field + fx * top[1].*field) +
                     fy * ((1 - fx) * below[0].*field + fx * below[1].*field);
            };
            Hit hit;
            hit.surface = Surface::Label;
            hit.u = blend(&Hit::u);
            hit.v = blend(&Hit::v);
            hit.shade = blend(&Hit::shade);
            add(sample(hit, behindRow[x]));
          }
        }
      } else {
        for (int sy = 0; sy < kSamplesPerAxis; ++sy)
          for (int sx = 0; sx < kSamplesPerAxis; ++sx)
            add(sample(
                castRay(camera, label, x + (sx + 0.5) / kSamplesPerAxis, y + (sy + 0.5) / kSamplesPerAxis),
                behindRow[x]));
      }
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      red[i] = light.r;
      green[i] = light.g;
      blue[i] = light.b;
    }
  }

  // The light on the scene: falling off across the symbol, plus the glare
  // of a glossy surface, which the optics then blur like everything else.
  const QRectF box = boundingBox(symbolOutline(scene));
  const double span = std::max(1.0, std::hypot(box.width(), box.height()));
  const double shadeX = std::cos(radians(scene.shadeAngleDegrees)) / span;
  const double shadeY = std::sin(radians(scene.shadeAngleDegrees)) / span;
  const double glareScale = -0.5 / std::max(1e-6, scene.glareSigmaPixels * scene.glareSigmaPixels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double across =
          std::clamp(0.5 + (x + 0.5 - scene.centreX) * shadeX + (y + 0.5 - scene.centreY) * shadeY, 0.0, 1.0);
      const double light = scene.exposure * (1.0 - scene.shadeDepth * across);
      double glare = 0.0;
      if (scene.glarePeak > 0.0) {
        const double dx = x + 0.5 - scene.glareX, dy = y + 0.5 - scene.glareY;
        glare = scene.glarePeak * std::exp((dx * dx + dy * dy) * glareScale);
      }
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      red[i] = static_cast<float>(red[i] * light + glare);
      green[i] = static_cast<float>(green[i] * light + glare);
      blue[i] = static_cast<float>(blue[i] * light + glare);
    }
  }
  if (scene.blurSigmaPixels >= 0.05) {
    blurPlane(red, width, height, scene.blurSigmaPixels);
    blurPlane(green, width, height, scene.blurSigmaPixels);
    blurPlane(blue, width, height, scene.blurSigmaPixels);
  }

  // The sensor saturates, the tone curve is applied, then the noise: mostly
  // the same in the three channels, a third of it in each of its own.
  QImage photo(width, height, QImage::Format_RGB888);
  const ToneCurve& tone = toneCurve();
  const NormalTable& normal = normalTable();
  Random noise(scene.seed + 3u);
  const bool noisy = scene.noiseSigma > 0.0;
  const double ownSigma = scene.noiseSigma / 3.0;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = photo.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      const double common = noisy ? normal.draw(noise) * scene.noiseSigma : 0.0;
      const float channels[3] = {red[i], green[i], blue[i]};
      for (int c = 0; c < 3; ++c) {
        const double own = noisy ? normal.draw(noise) * ownSigma : 0.0;
        row[3 * x + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(tone.of(channels[c]) + common + own), 0L, 255L));
      }
    }
  }
  if (scene.jpegQuality > 0) photo = jpegRoundTrip(photo, scene.jpegQuality);
  return photo;
}

}  // namespace tarnwick::testing
