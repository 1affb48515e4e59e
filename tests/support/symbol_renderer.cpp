// symbol_renderer.cpp - see symbol_renderer.h.
#include "symbol_renderer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#ifndef TARNWICK_BINARY
#error "TARNWICK_BINARY must name the tarnwick executable"
#endif

namespace tarnwick::testing {
namespace {

// EAN-13's L code set as printed in the symbology's tables, 1 for a bar
// module. Kept as literal bit strings, not derived from the engine's width
// table, so the two can check each other.
constexpr std::array<const char*, 10> kLCodes = {
    "0001101", "0011001", "0010011", "0111101", "0100011",
    "0110001", "0101111", "0111011", "0110111", "0001011",
};

// Leading digit -> code sets of the six left-half digits.
constexpr std::array<const char*, 10> kLeftHalfSets = {
    "LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL",
};

// Empty text passes too, so callers check the length as well.
bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The seven modules of `digit` in code set 'L', 'G' or 'R'.
std::string digitModules(int digit, char codeSet) {
  // `digit` indexes the table and must be 0 to 9; a code set other than 'L' or 'G' comes out as R.
  // Digit 0 is 0001101 in L, 1110010 in R and 0100111 in G.
  std::string bits = kLCodes[digit];
  if (codeSet != 'L') {
    // R is L with every module inverted; G is R read backwards.
    for (char& bit : bits) bit = bit == '1' ? '0' : '1';
    if (codeSet == 'G') std::reverse(bits.begin(), bits.end());
  }
  std::string modules;
  for (char bit : bits) modules += bit == '1' ? '*' : '_';
  return modules;
}

// Infinity equals its own floor, so it has to be ruled out separately.
bool isWholeNumber(double value) { return std::isfinite(value) && value == std::floor(value); }

// Three passes of a box blur, close to a gaussian; on 32-bit pixels, each
// byte blurred on its own (premultiplied alpha blurs correctly that way).
void boxBlur(QImage& image, int radius) {
  // Each pass blurs rows, then columns, which together average a square of 2 * radius + 1 pixels a
  // side. Radius 1 has a variance of 2/3 per pass, so three passes come to 2, a sigma of about
  // 1.41 pixels.
  const int width = image.width();
  const int height = image.height();
  std::vector<std::uint32_t> line;
  std::vector<std::uint32_t> blurred;
  auto blurLine = [&](std::vector<std::uint32_t>& values) {
    const int count = static_cast<int>(values.size());
    blurred.resize(values.size());
    const int window = 2 * radius + 1;
    for (int shift = 0; shift < 32; shift += 8) {
      // Positions beyond either end repeat the end pixel, so the borders don't darken.
      auto at = [&](int i) {
        return static_cast<int>((values[std::clamp(i, 0, count - 1)] >> shift) & 0xFF);
      };
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += at(i);
      // The sum slides along: each step adds the pixel entering on the right and drops the one
      // leaving on the left, so the cost per pixel doesn't grow with the radius. Results go to
      // `blurred` because the window still needs the unblurred values behind it.
      for (int i = 0; i < count; ++i) {
        const std::uint32_t mean = static_cast<std::uint32_t>((sum + window / 2) / window);
        // The first byte overwrites whatever the previous line left in `blurred`; the later three
        // replace just their own byte.
        blurred[i] = (shift == 0 ? 0 : blurred[i] & ~(0xFFu << shift)) | (mean << shift);
        sum += at(i + radius + 1) - at(i - radius);
      }
    }
    values.swap(blurred);
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
      line.assign(row, row + width);
      blurLine(line);
      std::copy(line.begin(), line.end(), row);
    }
    // Columns are gathered into a contiguous line, blurred by the same code and written back. They
    // start from the blurred rows, not from the original pixels.
    for (int x = 0; x < width; ++x) {
      line.resize(height);
      for (int y = 0; y < height; ++y)
        line[y] = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
      blurLine(line);
      for (int y = 0; y < height; ++y) reinterpret_cast<std::uint32_t*>(image.scanLine(y))[x] = line[y];
    }
  }
}

// Adds the same uniform offset in [-amplitude, amplitude] to the red, green
// and blue of each pixel. mt19937's output is fixed by the standard, so a seed
// gives the same noise everywhere.
void addGreyNoise(QImage& image, int amplitude, std::uint32_t seed) {
  std::mt19937 generator(seed);
  // Amplitude 10 gives a span of 21: remainders 0 to 20, shifted to -10 to 10. The modulo is used
  // directly because the standard doesn't fix the algorithm of uniform_int_distribution, which
  // would let results differ between libraries.
  const std::uint32_t span = 2u * static_cast<std::uint32_t>(amplitude) + 1u;
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // One draw per pixel in row order, so the same seed lays out differently on an image of
      // another width.
      const int offset = static_cast<int>(generator() % span) - amplitude;
      const int alpha = qAlpha(row[x]);
      // A premultiplied channel must not exceed its alpha. A fully transparent pixel has a ceiling
      // of 0 and so stays transparent black whatever the offset.
      const int ceiling = premultiplied ? alpha : 255;
      auto shifted = [&](int value) { return std::clamp(value + offset, 0, ceiling); };
      row[x] = qRgba(shifted(qRed(row[x])), shifted(qGreen(row[x])), shifted(qBlue(row[x])),
                     premultiplied ? alpha : 255);
    }
  }
}

// `image` composited onto white, for the layouts that hold no alpha.
QImage onWhite(const QImage& image) {
  // Nothing to composite, so the image is returned in its own format, not necessarily RGB32.
  if (!image.hasAlphaChannel()) return image;
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  painter.end();
  return flat;
}

QImage toOutputFormat(const QImage& canvas, QImage::Format format) {
  // Indexed8 and the mono formats go through their own helpers, which ask for thresholding; the
  // plain conversion in the default case would use Qt's default dithering. toMono yields
  // Format_Mono, so the extra conversion matters for MonoLSB, where it reverses the bit order.
  if (canvas.format() == format) return canvas;
  switch (format) {
    case QImage::Format_Indexed8:
      return toIndexed8(canvas);
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return toMono(canvas).convertToFormat(format);
    default:
      return canvas.convertToFormat(format);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding

std::string eanModules(const std::string& digits) {
  // The result is 95 modules: 3 + 42 + 5 + 42 + 3. The check digit is not verified, so a number
  // with a wrong one is still encoded; an empty string reports bad characters or a length other
  // than 12 or 13.
  if (!allDigits(digits)) return {};
  std::string number;
  if (digits.size() == 12) {
    // A UPC-A number is drawn as the EAN-13 number with a leading 0, whose left half is all L
    // codes.
    number = "0" + digits;
  } else if (digits.size() == 13) {
    number = digits;
  } else {
    return {};
  }
  // The leading digit has no modules of its own; it shows only in the choice of sets. A leading 4
  // selects LGLLGG for the next six digits.
  const char* leftSets = kLeftHalfSets[number[0] - '0'];
  std::string modules = "*_*";
  for (int i = 0; i < 6; ++i) modules += digitModules(number[1 + i] - '0', leftSets[i]);
  modules += "_*_*_";
  for (int i = 6; i < 12; ++i) modules += digitModules(number[1 + i] - '0', 'R');
  modules += "*_*";
  return modules;
}

std::string eanWithCheckDigit(const std::string& twelve) {
  if (twelve.size() != 12 || !allDigits(twelve)) return {};
  // Weights 1, 3, 1, 3, ... from the leading digit.
  int sum = 0;
  // For 123456789012 the sum is 92, so the check digit is 10 - 2 = 8. The outer modulo in the
  // return turns 10 into 0 when the sum is a multiple of ten.
  for (std::size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return twelve + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// ---------------------------------------------------------------------------
// Rendering

SymbolStyle greySymbolStyle(double moduleSize, double rotationDegrees, int blurRadius, int noiseAmplitude,
                            int barGrey, int spaceGrey) {
  SymbolStyle style;
  style.moduleSize = moduleSize;
  style.rotationDegrees = rotationDegrees;
  style.blurRadius = blurRadius;
  style.noiseAmplitude = noiseAmplitude;
  style.barColour = QColor(barGrey, barGrey, barGrey);
  // The quiet zone and the surround share one grey, so the symbol's rectangle has no visible edge
  // against the background.
  style.spaceColour = style.backgroundColour = QColor(spaceGrey, spaceGrey, spaceGrey);
  return style;
}

QImage renderSymbol(const std::string& digits, const SymbolStyle& style) {
  const std::string modules = eanModules(digits);
  // Writing the test as !(x > 0) also rejects a NaN module size, which x <= 0 would let through.
  if (modules.empty() || !(style.moduleSize > 0) || style.barHeight <= 0 ||
      style.quietZoneModules < 0 || style.marginPixels < 0)
    return {};

  // Quiet zones are counted in modules but the bar height in pixels. With 2-pixel modules and
  // quiet zones of 10, the width is (95 + 20) * 2 = 230 pixels.
  const double symbolWidth =
      (static_cast<double>(modules.size()) + 2.0 * style.quietZoneModules) * style.moduleSize;
  const double symbolHeight = style.barHeight;

  // fmod keeps the sign, so -90 stays -90 and becomes 270 here; the exact comparisons below rely
  // on the range 0 to 360.
  double turn = std::fmod(style.rotationDegrees, 360.0);
  if (turn < 0) turn += 360.0;
  const bool quarterTurn = turn == 0.0 || turn == 90.0 || turn == 180.0 || turn == 270.0;
  double cosine = std::cos(turn * M_PI / 180.0);
  double sine = std::sin(turn * M_PI / 180.0);
  // cos(90 degrees) comes out as about 6e-17 rather than 0; rounding keeps the box size exact for
  // quarter turns.
  if (quarterTurn) {
    cosine = std::round(cosine);
    sine = std::round(sine);
  }
  const double boxWidth = std::abs(symbolWidth * cosine) + std::abs(symbolHeight * sine);
  const double boxHeight = std::abs(symbolWidth * sine) + std::abs(symbolHeight * cosine);

  // A given image size wins over the computed one and may cut the symbol off. Otherwise the tiny
  // subtraction keeps a rounding error such as 230.0000000001 from adding a pixel.
  const int width = style.imageWidth > 0
                        ? style.imageWidth
                        : static_cast<int>(std::ceil(boxWidth - 1e-9)) + 2 * style.marginPixels;
  const int height = style.imageHeight > 0
                         ? style.imageHeight
                         : static_cast<int>(std::ceil(boxHeight - 1e-9)) + 2 * style.marginPixels;

  // Put the bounding box's top-left corner on a whole pixel, so that upright
  // and quarter-turned symbols with whole-pixel modules cover whole pixels.
  double centreX = style.centreX.value_or(width / 2.0);
  double centreY = style.centreY.value_or(height / 2.0);
  // A box 95 wide centred at 50 would start at 2.5; it is moved to start at 3, which puts the
  // centre at 50.5. A centre given by the style is shifted in the same way, by at most half a
  // pixel.
  centreX = std::floor(centreX - boxWidth / 2.0 + 0.5) + boxWidth / 2.0;
  centreY = std::floor(centreY - boxHeight / 2.0 + 0.5) + boxHeight / 2.0;

  // A one-pixel image is made just to ask Qt whether the output format carries alpha. The canvas
  // is premultiplied in that case because boxBlur averages each byte on its own.
  const bool needsAlpha = style.barColour.alpha() < 255 || style.spaceColour.alpha() < 255 ||
                          style.backgroundColour.alpha() < 255 ||
                          QImage(1, 1, style.format).hasAlphaChannel();
  QImage canvas(width, height,
                needsAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (canvas.isNull()) return {};
  canvas.fill(style.backgroundColour);

  // Here the bar edges fall on pixel boundaries, so antialiasing is switched off and no in-between
  // shades appear, even if the style asks for it.
  const bool pixelExact = quarterTurn && isWholeNumber(style.moduleSize);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing, style.antialias && !pixelExact);
  painter.translate(centreX, centreY);
  // QPainter turns clockwise on screen for a positive angle.
  painter.rotate(-turn);
  // Painter transforms act on a point in reverse order: the symbol's middle is moved to the
  // origin, turned there, then carried to the centre. From here on, drawing uses unrotated symbol
  // coordinates with the quiet zone's corner at (0, 0).
  painter.translate(-symbolWidth / 2.0, -symbolHeight / 2.0);

  // Source mode replaces the background, alpha included, so a transparent space colour leaves
  // transparent pixels instead of letting the background show through. The bars are then blended
  // over the space colour.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(QRectF(0, 0, symbolWidth, symbolHeight), style.spaceColour);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const double firstModuleX = style.quietZoneModules * style.moduleSize;
  for (std::size_t start = 0; start < modules.size();) {
    std::size_t end = start;
    while (end < modules.size() && modules[end] == modules[start]) ++end;
    // Equal neighbouring modules are painted as one rectangle; separate ones would leave faint
    // seams where their antialiased edges meet.
    if (modules[start] == '*') {
      painter.fillRect(QRectF(firstModuleX + start * style.moduleSize, 0,
                              (end - start) * style.moduleSize, symbolHeight),
                       style.barColour);
    }
    start = end;
  }
  // Painting has to finish before the steps below access the pixels directly.
  painter.end();

  // Noise comes after the blur so that it stays sharp from pixel to pixel, and the format
  // conversion comes last so that thresholding to mono sees both effects.
  if (style.blurRadius > 0) boxBlur(canvas, style.blurRadius);
  if (style.noiseAmplitude > 0) addGreyNoise(canvas, style.noiseAmplitude, style.noiseSeed);
  return toOutputFormat(canvas, style.format);
}

// The style is a private copy; its space colour, background and format are overridden, while the
// bar colour and geometry stay the caller's.
QImage renderTransparentSymbol(const std::string& digits, SymbolStyle style) {
  style.spaceColour = Qt::transparent;
  style.backgroundColour = Qt::transparent;
  style.format = QImage::Format_ARGB32;
  return renderSymbol(digits, style);
}

// ---------------------------------------------------------------------------
// Pixel-format variants

const char* pixelLayoutName(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Rgb32: return "Rgb32";
    case PixelLayout::Indexed8: return "Indexed8";
    case PixelLayout::Mono: return "Mono";
    case PixelLayout::Grayscale8: return "Grayscale8";
    case PixelLayout::Grayscale16: return "Grayscale16";
    case PixelLayout::Rgba64: return "Rgba64";
    case PixelLayout::TransparentArgb32: return "TransparentArgb32";
  }
  // Reached for a value the switch doesn't list; convertPixels answers such a value with a null
  // image.
  return "?";
}

QImage convertPixels(const QImage& image, PixelLayout layout) {
  // toIndexed8 and toRgba64 receive the image with its alpha as it is; the other layouts are
  // composited onto white first.
  switch (layout) {
    case PixelLayout::Rgb32: return onWhite(image).convertToFormat(QImage::Format_RGB32);
    case PixelLayout::Indexed8: return toIndexed8(image);
    case PixelLayout::Mono: return toMono(image);
    case PixelLayout::Grayscale8: return toGrayscale8(image);
    case PixelLayout::Grayscale16: return toGrayscale16(image);
    case PixelLayout::Rgba64: return toRgba64(image);
    case PixelLayout::TransparentArgb32: return toTransparentArgb32(image);
  }
  return {};
}

QImage toIndexed8(const QImage& image) {
  // Thresholding keeps the conversion from scattering dither dots, which would break up the edges
  // of bars.
  return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage toMono(const QImage& image) {
  // Flattening comes first: transparent pixels are often stored as black and would otherwise turn
  // into ink.
  return onWhite(image).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

QImage toGrayscale8(const QImage& image) {
  return onWhite(image).convertToFormat(QImage::Format_Grayscale8);
}

QImage toGrayscale16(const QImage& image) {
  return onWhite(image).convertToFormat(QImage::Format_Grayscale16);
}

QImage toRgba64(const QImage& image) { return image.convertToFormat(QImage::Format_RGBA64); }

QImage toTransparentArgb32(const QImage& image) {
  // The result must be plain ARGB32, not premultiplied, since an ink channel can exceed its alpha:
  // (255, 250, 250) becomes alpha 5 with red 255.
  QImage result = onWhite(image).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const int red = qRed(row[x]);
      const int green = qGreen(row[x]);
      const int blue = qBlue(row[x]);
      // The least alpha that can reach this pixel from white, and the ink
      // colour that then does.
      const int alpha = 255 - std::min({red, green, blue});
      // White needs no ink, and an alpha of 0 would make the division below fail.
      if (alpha == 0) {
        row[x] = qRgba(0, 0, 0, 0);
        continue;
      }
      auto ink = [alpha](int value) {
        return 255 - static_cast<int>(std::lround((255.0 - value) * 255.0 / alpha));
      };
      row[x] = qRgba(ink(red), ink(green), ink(blue), alpha);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// 24-bit rows

BgrRows toBgrRows(const QImage& image, int extraStridePadding) {
  BgrRows rows;
  if (image.isNull()) return rows;
  // Straight alpha is needed because the blend below multiplies each channel by alpha itself.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  rows.width = source.width();
  rows.height = source.height();
  rows.stride = 3 * rows.width + std::max(0, extraStridePadding);
  // The pixel bytes are all overwritten below, so the filler remains only in the padding at each
  // row's end. Five pixels with a padding of 1 give a stride of 16; negative padding counts as
  // none.
  rows.bytes.assign(static_cast<std::size_t>(rows.stride) * rows.height, 0xCD);
  for (int y = 0; y < rows.height; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    std::uint8_t* out = rows.bytes.data() + static_cast<std::size_t>(y) * rows.stride;
    for (int x = 0; x < rows.width; ++x) {
      const int alpha = qAlpha(in[x]);
      auto onWhiteChannel = [alpha](int value) {
        // Adding 127 rounds to nearest. Alpha 255 returns the value unchanged, alpha 0 gives 255,
        // and black at alpha 128 gives 127.
        return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
      };
      out[3 * x + 0] = onWhiteChannel(qBlue(in[x]));
      out[3 * x + 1] = onWhiteChannel(qGreen(in[x]));
      out[3 * x + 2] = onWhiteChannel(qRed(in[x]));
    }
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Files

bool writeImage(const QImage& image, const std::string& path, const char* format, int quality) {
  // Without a format name, Qt chooses the format from the file's suffix.
  QImageWriter writer(QFile::decodeName(QByteArray::fromStdString(path)),
                      format ? QByteArray(format) : QByteArray());
  // A negative quality leaves the writer's default in place.
  if (quality >= 0) writer.setQuality(quality);
  return writer.write(image);
}

std::string writeSymbolFile(const std::string& dir, const std::string& name,
                            const std::string& digits, const SymbolStyle& style,
                            const char* format) {
  const std::string path = dir + "/" + name;
  const QImage image = renderSymbol(digits, style);
  // ADD_FAILURE marks the running test as failed but doesn't stop it, so callers still get control
  // back, with an empty path.
  if (image.isNull()) {
    ADD_FAILURE() << "cannot render symbol " << digits;
    return {};
  }
  if (!writeImage(image, path, format)) {
    ADD_FAILURE() << "cannot write " << path << " as " << (format ? format : "(by suffix)");
    return {};
  }
  return path;
}

TempDir::TempDir() {
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "tarnwick-test-XXXXXX").string();
  if (error) pattern = "/tmp/tarnwick-test-XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer. On failure path_ stays empty, which the
  // destructor takes as nothing to remove.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  // The error_code overload reports a failed removal without throwing a filesystem error out of
  // the destructor.
  std::filesystem::remove_all(path_, error);
}

// ---------------------------------------------------------------------------
// Processes

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         double timeoutSeconds) {
  ProcessResult result;
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so it is filled only once that vector has stopped
  // growing. All of it is built before the fork because the child must not allocate memory.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec removes the original pipe ends from the new program, while the copies dup2 makes
  // don't inherit the flag and stay open as its stdout and stderr.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // execv doesn't search PATH, so `program` has to be a path. It returns only on failure; _exit
    // then skips the exit handlers and stdio buffers copied from the parent, and 127 is the
    // shell's status for a command not found.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write ends, or reading would never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
  auto millisecondsLeft = [&deadline]() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };

  bool timedOut = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openPipes = 2;
  char buffer[65536];
  // Both pipes are drained together; reading one to its end first could block the child on a full
  // other pipe.
  while (openPipes > 0) {
    const auto left = millisecondsLeft();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    // After a timeout slice or an interrupted poll, no descriptor is ready and `revents` is not
    // looked at.
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // A hang-up also sets `revents`, so output left in the pipe is read before the zero-length
      // read closes it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll skips negative descriptors
        --openPipes;
      }
    }
  }
  for (pollfd& entry : fds)
    if (entry.fd >= 0) close(entry.fd);

  // The pipes may close before the program ends; keep to the deadline.
  int status = 0;
  pid_t waited = 0;
  while (!timedOut) {
    // WNOHANG returns 0 while the program still runs, so the deadline can be checked between the 5
    // ms sleeps.
    waited = waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    if (waited != 0) break;
    if (millisecondsLeft() <= 0) {
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) {
    // The child hasn't been reaped on this path, so the pid still belongs to it. The blocking wait
    // afterwards collects it and leaves no zombie; output read so far stays in the result.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.exitStatus = -1;
    return result;
  }
  if (waited < 0) return result;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // This follows the shell's convention: a segmentation fault, signal 11, gives 139.
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

ProcessResult runTarnwick(const std::vector<std::string>& args, double timeoutSeconds) {
  return runProgram(TARNWICK_BINARY, args, timeoutSeconds);
}

QImage renderGreyNoise(int width, int height, std::uint32_t seed) {
  QImage image(width, height, QImage::Format_RGB32);
  std::uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // A linear congruential generator that wraps at 32 bits. The level comes from the top byte
      // because the low bits of such a generator repeat after short periods; seed 0 gives a first
      // level of 60. The state runs on from row to row, so the width affects the pattern.
      state = state * 1664525u + 1013904223u;
      const int level = static_cast<int>(state >> 24);
      row[x] = qRgb(level, level, level);
    }
  }
  return image;
}

}  // namespace tarnwick::testing
