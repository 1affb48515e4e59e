// evaluate_multi: a seeded set of scenes of several symbols read with
// Decoder::readAllPixels, scored symbol by symbol: found, read twice, wrong.
// It also times every symbol read alone on the same background and the
// background alone, for the time target: reading all of an image's symbols
// should take at most twice the single reads of its symbols plus one
// exhausted search of it.
//
// usage: evaluate_multi [--count N] [--first K] [--seed S] [--budget MS] [--save DIR] [--list] [--no-timing]
//
// Each scene is a 1600x1200 canvas of 2 to 8 symbols (EAN-13 and UPC-A, 1.8
// to 4 pixels a module, bars 45 to 70 modules tall), half of them upright or
// nearly, the others at any angle; in a third of the scenes two or three
// symbols carry the same number. The background is clutter: lines, blocks of
// text-like marks, and groups of parallel strokes of random widths; then a
// little blur and sensor noise.
#include <tarnwick/tarnwick.h>

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pixel_view_of.h"
#include "symbol_renderer.h"

namespace {

using tarnwick::testing::viewOf;

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
// Light margin on each side of the bars, in modules; with the 95 modules of the symbol the panel
// is 117 modules wide.
constexpr int kQuietModules = 11;

// Centre and module width are in pixels, the bar height is in modules, and the angle turns
// counter-clockwise about the centre.
struct PlacedSymbol {
  std::string digits;  // 13
  double centreX = 0.0;
  double centreY = 0.0;
  double degrees = 0.0;
  double module = 3.0;
  double barModules = 60.0;
  // Half the diagonal of the light panel that drawSymbol paints, so a circle of this radius holds
  // the symbol at any angle. With module 3 and bars of 60 modules: 1.5 * hypot(117, 64), about 200
  // pixels.
  double radius() const { return 0.5 * module * std::hypot(95.0 + 2 * kQuietModules, barModules + 4.0); }
};

// The seed is kept with the symbols because renderScene draws the clutter and noise from it again
// on each call.
struct Scene {
  std::vector<PlacedSymbol> symbols;
  std::uint32_t seed = 0;
};

std::string randomNumber(std::mt19937& random) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string twelve;
  // A quarter UPC-A (a leading 0).
  twelve += std::uniform_int_distribution<int>(0, 3)(random) == 0 ? '0' : static_cast<char>('1' + digit(random) % 9);
  // Eleven more digits make twelve; eanWithCheckDigit completes the number.
  for (int i = 1; i < 12; ++i) twelve += static_cast<char>('0' + digit(random));
  return tarnwick::testing::eanWithCheckDigit(twelve);
}

// Every choice comes from one generator in a fixed order, so a seed names a scene. Adding,
// removing or moving a draw changes the scenes of existing seeds and makes earlier scores
// incomparable.
Scene makeScene(std::uint32_t seed) {
  std::mt19937 random(seed);
  auto uniform = [&random](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  Scene scene;
  scene.seed = seed;
  const int count = std::uniform_int_distribution<int>(2, 8)(random);
  const bool repeats = std::uniform_int_distribution<int>(0, 2)(random) == 0;
  std::vector<std::string> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(randomNumber(random));
  if (repeats) {
    // `count` is at least 2, so a scene with repeats has at least one pair; the copies are the
    // first entries of `numbers`.
    const int copies = std::min(count, std::uniform_int_distribution<int>(2, 3)(random));
    for (int i = 1; i < copies; ++i) numbers[static_cast<std::size_t>(i)] = numbers[0];
  }
  for (const std::string& number : numbers) {
    // Each try draws a new size and angle as well as a new place, so a crowded scene can still
    // take a small symbol. After 200 failures the number is dropped, and the scene holds fewer
    // symbols than `count`.
    for (int attempt = 0; attempt < 200; ++attempt) {
      PlacedSymbol s;
      s.digits = number;
      s.module = uniform(1.8, 4.0);
      s.barModules = uniform(45.0, 70.0);
      s.degrees = uniform(0.0, 1.0) < 0.5 ? uniform(-8.0, 8.0) : uniform(0.0, 360.0);
      const double r = s.radius();
      // Keeps the ranges of the two centre draws below from turning inside out. The largest symbol
      // now possible (module 4, bars of 70) has a radius of about 277 and passes; wider size
      // ranges could reach this limit.
      if (2 * r + 20 > std::min(kWidth, kHeight)) continue;
      s.centreX = uniform(r + 10, kWidth - r - 10);
      s.centreY = uniform(r + 10, kHeight - r - 10);
      bool clear = true;
      for (const PlacedSymbol& o : scene.symbols) {
        // The enclosing circles stay more than 8 pixels apart, so symbols cannot overlap at any
        // angle. main relies on this too: a point lies inside the circle of one symbol at most.
        clear = clear && std::hypot(o.centreX - s.centreX, o.centreY - s.centreY) > r + o.radius() + 8;
      }
      if (!clear) continue;
      scene.symbols.push_back(s);
      break;
    }
  }
  return scene;
}

// Lines, text-like marks and bar-like strokes all over the canvas.
void drawClutter(QPainter& painter, std::mt19937& random) {
  auto uniform = [&random](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 40; ++i) {  // lines
    painter.setPen(QPen(QColor::fromHsv(static_cast<int>(uniform(0, 359)), 80, static_cast<int>(uniform(20, 160))),
                        uniform(1.0, 4.0)));
    painter.drawLine(QPointF(uniform(0, kWidth), uniform(0, kHeight)), QPointF(uniform(0, kWidth), uniform(0, kHeight)));
  }
  // Without this the last line's pen would outline the boxes and widen them.
  painter.setPen(Qt::NoPen);
  for (int block = 0; block < 25; ++block) {  // text-like marks: rows of small glyph boxes
    const double x0 = uniform(0, kWidth - 200);
    const double y0 = uniform(0, kHeight - 80);
    const double size = uniform(5.0, 12.0);
    painter.setBrush(QColor(30, 30, 30));
    for (int row = 0; row < 4; ++row) {
      double x = x0;
      for (int glyph = 0; glyph < 20; ++glyph) {
        const double w = uniform(0.3, 0.9) * size;
        // About one glyph in seven is left out, which breaks the row into word-like pieces.
        if (uniform(0, 1) < 0.15) {
          x += size;
          continue;
        }
        painter.drawRect(QRectF(x, y0 + row * 1.6 * size + uniform(0, 0.3 * size), w, size * uniform(0.6, 1.0)));
        x += w + 0.3 * size;
      }
    }
  }
  for (int group = 0; group < 12; ++group) {  // bar-like strokes
    // Saved and restored for each group, since translate and rotate would otherwise add up from
    // one group to the next.
    painter.save();
    painter.translate(uniform(0, kWidth), uniform(0, kHeight));
    painter.rotate(uniform(0, 180));
    painter.setBrush(QColor(20, 20, 20));
    double x = 0;
    const double unit = uniform(1.5, 4.0);
    const double height = uniform(30, 160);
    for (int stroke = 0; stroke < 40; ++stroke) {
      // Strokes and gaps are 1 to 4 units wide, the same range as the bars and spaces of an EAN
      // symbol, so they resemble bars without encoding a number.
      const double w = unit * std::uniform_int_distribution<int>(1, 4)(random);
      painter.drawRect(QRectF(x, 0, w, height));
      x += w + unit * std::uniform_int_distribution<int>(1, 4)(random);
    }
    painter.restore();
  }
}

// Works in coordinates centred on the symbol: first the light panel with its quiet margins, then
// the dark modules, marked '*' in the string from eanModules. It draws no random numbers, which
// renderScene depends on.
void drawSymbol(QPainter& painter, const PlacedSymbol& s) {
  const std::string modules = tarnwick::testing::eanModules(s.digits);
  painter.save();
  painter.translate(s.centreX, s.centreY);
  painter.rotate(-s.degrees);  // counter-clockwise as seen
  const double width = (95.0 + 2 * kQuietModules) * s.module;
  const double height = (s.barModules + 4.0) * s.module;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(245, 245, 240));
  painter.drawRect(QRectF(-width / 2, -height / 2, width, height));
  painter.setBrush(QColor(15, 15, 20));
  // Half of 95 modules, which centres the bars in the panel.
  const double left = -47.5 * s.module;
  for (std::size_t m = 0; m < modules.size(); ++m) {
    if (modules[m] != '*') continue;
    // Neighbouring dark modules become one rectangle, because separate antialiased ones could show
    // light seams where they meet at fractions of a pixel. For dark modules 5 to 7, `end` is 7 and
    // the rectangle is 3 modules wide; the loop then goes on at 8.
    std::size_t end = m;
    while (end + 1 < modules.size() && modules[end + 1] == '*') ++end;
    painter.drawRect(QRectF(left + static_cast<double>(m) * s.module, -s.barModules / 2 * s.module,
                            static_cast<double>(end - m + 1) * s.module, s.barModules * s.module));
    m = end;
  }
  painter.restore();
}

// The scene with the symbols of `which` only (all when empty, none when it
// holds -1), grey, blurred a little, with noise.
QImage renderScene(const Scene& scene, const std::vector<int>& which) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(QColor(200, 190, 170));
  // Seeded from the scene alone, not from `which`. As the clutter is drawn first and the symbols
  // use no random numbers, every rendering of a scene has the same clutter and noise, so the
  // single reads can be compared with the full one.
  std::mt19937 random(scene.seed * 7919u + 1u);
  {
    // The inner block ends the painter before the image is copied and its rows are read.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawClutter(painter, random);
    for (std::size_t i = 0; i < scene.symbols.size(); ++i) {
      const bool wanted = which.empty() || std::find(which.begin(), which.end(), static_cast<int>(i)) != which.end();
      if (wanted) drawSymbol(painter, scene.symbols[i]);
    }
  }
  // A light box blur (camera softness) and noise.
  QImage out = image;
  std::normal_distribution<double> noise(0.0, 2.0);
  // The blur reads all four neighbours, so the outermost pixels are left out and keep their
  // unblurred, noiseless colour.
  for (int y = 1; y + 1 < kHeight; ++y) {
    const auto* above = reinterpret_cast<const QRgb*>(image.constScanLine(y - 1));
    const auto* here = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const auto* below = reinterpret_cast<const QRgb*>(image.constScanLine(y + 1));
    // scanLine detaches `out` from `image`, so the blur keeps reading unblurred neighbours.
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 1; x + 1 < kWidth; ++x) {
      auto mix = [&](int (*channel)(QRgb)) {
        // The weights add up to 1, so flat areas keep their level: 200 all round gives 100 + 4 *
        // 25 = 200.
        const double v = 0.5 * channel(here[x]) +
                         0.125 * (channel(here[x - 1]) + channel(here[x + 1]) + channel(above[x]) + channel(below[x]));
        // Noise can push a value past either end, and qRgb keeps just the low 8 bits, so an
        // unclamped 256 would turn into 0.
        return std::clamp(static_cast<int>(std::lround(v + noise(random))), 0, 255);
      };
      row[x] = qRgb(mix(qRed), mix(qGreen), mix(qBlue));
    }
  }
  return out;
}

// Takes a copy, as it sorts. An even count gives the upper of the two middle values: 1, 2, 3, 4
// gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// Renders, reads and scores one scene at a time, then prints the totals. The exit status is 0
// whatever the scores are, and 2 for a word it does not know.
int main(int argc, char** argv) {
  int count = 50;
  int first = 0;
  std::uint32_t seed = 1;
  int budget = 5000;
  bool list = false;
  bool timing = true;
  std::string saveDir;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // An option that needs a value but comes last matches no branch and ends in the usage message.
    const bool hasValue = i + 1 < argc;
    if (word == "--count" && hasValue) {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--first" && hasValue) {
      first = std::max(0, std::atoi(argv[++i]));
    } else if (word == "--seed" && hasValue) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (word == "--budget" && hasValue) {
      budget = std::atoi(argv[++i]);
    } else if (word == "--save" && hasValue) {
      saveDir = argv[++i];
    } else if (word == "--list") {
      list = true;
    } else if (word == "--no-timing") {
      timing = false;
    } else {
      std::fprintf(stderr, "usage: evaluate_multi [--count N] [--first K] [--seed S] [--budget MS] [--save DIR] [--list] [--no-timing]\n");
      return 2;
    }
  }
  tarnwick::Decoder decoder;
  decoder.setEngine(tarnwick::Engine::Thorough);
  int symbols = 0, found = 0, twice = 0, wrong = 0, withinTime = 0, missedAlone = 0;
  std::vector<double> allMs, ratios;
  double allTotal = 0.0, boundTotal = 0.0;
  for (int n = first; n < first + count; ++n) {
    // The seed depends on the scene's own number, not on where the run began, so --first 37
    // --count 1 repeats scene 37 of a longer run. The unsigned product may wrap, which is well
    // defined.
    const Scene scene = makeScene(seed * 1000003u + static_cast<std::uint32_t>(n));
    const QImage image = renderScene(scene, {});
    if (!saveDir.empty()) tarnwick::testing::writeImage(image, saveDir + "/multi-" + std::to_string(n) + ".png", "png");
    const std::vector<tarnwick::Reading> readings = decoder.readAllPixels(viewOf(image), budget);
    std::vector<int> hits(scene.symbols.size(), 0);
    int imageWrong = 0;
    for (const tarnwick::Reading& r : readings) {
      if (r.status != tarnwick::AnswerKind::Read) continue;
      // The middle of the reading's line stands for its place, to be compared with the symbol
      // centres.
      const double x = 0.5 * (r.lineStart.x + r.lineEnd.x);
      const double y = 0.5 * (r.lineStart.y + r.lineEnd.y);
      bool matched = false;
      for (std::size_t i = 0; i < scene.symbols.size(); ++i) {
        const PlacedSymbol& s = scene.symbols[i];
        // Number and place must both agree, so copies of one number are credited separately. A
        // second reading of the same symbol raises its count again, while a right number in the
        // wrong place counts as wrong.
        if (s.digits == r.digits && std::hypot(s.centreX - x, s.centreY - y) < s.radius()) {
          ++hits[i];
          matched = true;
          break;
        }
      }
      if (!matched) ++imageWrong;
    }
    int imageFound = 0, imageTwice = 0;
    for (int h : hits) {
      // The comparisons add 0 or 1: hits of 1, 0 and 2 give two found and one read twice.
      imageFound += h > 0;
      imageTwice += h > 1;
    }
    symbols += static_cast<int>(scene.symbols.size());
    found += imageFound;
    twice += imageTwice;
    wrong += imageWrong;
    // The first reading's time is taken for the whole call; front() needs the list to hold at
    // least one reading, even when no symbol was found.
    const double ms = readings.front().decodeMs;
    allMs.push_back(ms);
    double bound = 0.0, singles = 0.0, empty = 0.0;
    std::vector<bool> readAlone(scene.symbols.size(), false);
    if (timing) {
      // Each symbol alone on the same background, then the background alone.
      for (std::size_t i = 0; i < scene.symbols.size(); ++i) {
        // The rendered image is a temporary that lives to the end of this statement, so its pixels
        // outlast the call that reads them.
        const tarnwick::Reading alone = decoder.readPixels(viewOf(renderScene(scene, {static_cast<int>(i)})), budget);
        singles += alone.decodeMs;
        readAlone[i] = alone.status == tarnwick::AnswerKind::Read && alone.digits == scene.symbols[i].digits;
        // Counts symbols missed in the full scene and also when alone, which separates hard
        // symbols from those lost among others.
        missedAlone += !hits[i] && !readAlone[i];
      }
      empty = decoder.readPixels(viewOf(renderScene(scene, {-1})), budget).decodeMs;
      // With single reads of 30 ms in all and 40 ms for the background, the bound is 100 ms; a
      // scene read in 80 ms is within it, at ratio 0.8.
      bound = 2.0 * singles + empty;
      allTotal += ms;
      boundTotal += bound;
      ratios.push_back(ms / bound);
      withinTime += ms <= bound;
    }
    if (list) {
      std::printf("%d\tsymbols %zu\tfound %d\ttwice %d\twrong %d\tms %.1f\tbound %.1f\tsingles %.1f\tempty %.1f\t", n,
                  scene.symbols.size(), imageFound, imageTwice, imageWrong, ms, bound, singles, empty);
      for (std::size_t i = 0; i < scene.symbols.size(); ++i) {
        const PlacedSymbol& s = scene.symbols[i];
        std::printf("%s%s@%.0f,%.0f/%.0fdeg/%.1fpx%s", i ? " " : "", s.digits.c_str(), s.centreX, s.centreY, s.degrees,
                    s.module, hits[i] ? "" : !timing ? "(missed)" : readAlone[i] ? "(missed, read alone)" : "(missed, alone too)");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  // `symbols` cannot be 0: at least one scene runs, and the first number of a scene has nothing to
  // collide with, so it is always placed.
  std::printf("scenes %d, symbols %d: found %d (%.1f%%), read twice %d, wrong %d\n", count, symbols, found,
              100.0 * found / symbols, twice, wrong);
  std::printf("decode ms per scene: median %.1f, total %.1f\n", median(allMs), [&] {
    double t = 0;
    for (double v : allMs) t += v;
    return t;
  }());
  if (timing) {
    std::printf("of the symbols missed, %d are not read alone on the same background either\n", missedAlone);
    // `ratios` has one entry per scene when timing is on, so max_element has something to point
    // at; without timing it would be empty.
    std::printf("time bound (2 x single reads + exhausted search): %d of %d scenes within; all %.1f ms against %.1f ms "
                "(ratio median %.2f, worst %.2f)\n",
                withinTime, count, allTotal, boundTotal, median(ratios), *std::max_element(ratios.begin(), ratios.end()));
  }
  return 0;
}
