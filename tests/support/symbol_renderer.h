// symbol_renderer.h - test support: EAN-13 / UPC-A symbols drawn into images,
// pixel-format variants of them, and helpers to run the tarnwick binary.
//
// The encoding here is written independently of the engine's result_text, so
// that tests comparing the two catch a fault in either.
//
//   tarnwick::testing::SymbolStyle style;
//   style.rotationDegrees = 30;
//   QImage image = tarnwick::testing::renderSymbol("7351280469234", style);
#pragma once

#include <QColor>
#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// ---------------------------------------------------------------------------
// Encoding

// The 95 module characters ('*' bar, '_' space) of a symbol: 13 digits are an
// EAN-13 number, 12 digits a UPC-A number, encoded as EAN-13 with a leading 0.
// The check digit is encoded as given, not tested, so symbols with a wrong
// check digit can be drawn on purpose. Empty for any other input.
std::string eanModules(const std::string& digits);

// The 13-digit number made of `twelve` digits and their EAN check digit;
// empty unless `twelve` is exactly twelve decimal digits.
std::string eanWithCheckDigit(const std::string& twelve);

// ---------------------------------------------------------------------------
// Rendering

struct SymbolStyle {
  double moduleSize = 3.0;    // pixels per module
  int quietZoneModules = 11;  // space-coloured modules on each side
  int barHeight = 60;         // pixels
  // Counter-clockwise as seen in the image (x right, y down): at 90 the start
  // guard ends up at the bottom and the symbol reads upwards.
  double rotationDegrees = 0.0;
  int imageWidth = 0;   // 0: fit the rotated symbol plus `marginPixels` on each side
  int imageHeight = 0;  // 0: likewise
  int marginPixels = 8;  // background around the quiet zones when the size is fitted
  std::optional<double> centreX;  // centre of the symbol; default: image centre
  std::optional<double> centreY;
  QColor barColour = Qt::black;
  QColor spaceColour = Qt::white;  // the quiet zones and the spaces
  QColor backgroundColour = Qt::white;
  // Antialiased edges where the bars do not fall on whole pixels. An upright
  // (or quarter-turned) symbol with a whole-pixel module size is always drawn
  // pixel-exact, without antialiasing.
  bool antialias = true;
  int blurRadius = 0;       // box blur radius in pixels, three passes; 0: none
  int noiseAmplitude = 0;   // additive grey noise, uniform in [-a, a]; 0: none
  std::uint32_t noiseSeed = 1;
  QImage::Format format = QImage::Format_RGB32;
};

// The symbol of `digits` (see eanModules) drawn in `style`: background, the
// symbol rectangle with its quiet zones in the space colour, the bars as filled
// rectangles, rotated about the symbol's centre; then blur, then noise. The
// symbol's bounding box is placed with its top-left corner on a whole pixel.
// A null image for digits eanModules rejects.
QImage renderSymbol(const std::string& digits, const SymbolStyle& style = SymbolStyle());

// A style of `barGrey` bars on `spaceGrey` spaces and background,
// `moduleSize` pixels a module, turned, blurred and noisy as given.
SymbolStyle greySymbolStyle(double moduleSize, double rotationDegrees, int blurRadius, int noiseAmplitude,
                            int barGrey, int spaceGrey);

// renderSymbol with a transparent background and transparent spaces (opaque
// bars), in Format_ARGB32.
QImage renderTransparentSymbol(const std::string& digits, SymbolStyle style = SymbolStyle());

// Grey noise with no symbol, the same for the same seed: one independent grey
// level per pixel, so a line through it has thousands of runs.
QImage renderGreyNoise(int width, int height, std::uint32_t seed);

// ---------------------------------------------------------------------------
// Pixel-format variants, for tests of image loading

enum class PixelLayout {
  Rgb32,
  Indexed8,           // palette
  Mono,               // 1 bit, thresholded at mid grey
  Grayscale8,
  Grayscale16,
  Rgba64,             // 16 bits per channel
  TransparentArgb32,  // ink with alpha: white becomes fully transparent
};

inline constexpr PixelLayout kAllPixelLayouts[] = {
    PixelLayout::Rgb32,       PixelLayout::Indexed8, PixelLayout::Mono,
    PixelLayout::Grayscale8,  PixelLayout::Grayscale16, PixelLayout::Rgba64,
    PixelLayout::TransparentArgb32,
};

const char* pixelLayoutName(PixelLayout layout);
QImage convertPixels(const QImage& image, PixelLayout layout);

QImage toIndexed8(const QImage& image);   // exact palette when 256 colours or fewer
QImage toMono(const QImage& image);       // threshold, no dithering
QImage toGrayscale8(const QImage& image);
QImage toGrayscale16(const QImage& image);
QImage toRgba64(const QImage& image);
// Each pixel becomes the colour and alpha which, composited onto white, give
// the original pixel back: white is alpha 0, black stays opaque black.
QImage toTransparentArgb32(const QImage& image);

// ---------------------------------------------------------------------------
// 24-bit rows as decodeBgrRows takes them

struct BgrRows {
  std::vector<std::uint8_t> bytes;  // height * stride bytes
  int width = 0;
  int height = 0;
  int stride = 0;  // 3 * width + padding
};

// Blue-green-red rows of `image`, alpha composited onto white. Each row is
// followed by `extraStridePadding` bytes of 0xCD, which a reader must ignore.
BgrRows toBgrRows(const QImage& image, int extraStridePadding = 0);

// ---------------------------------------------------------------------------
// Files

// Writes through QImageWriter; `format` as QImageWriter names it ("png",
// "bmp", ...), nullptr to take it from the file suffix. `quality` -1 keeps the
// writer's default.
bool writeImage(const QImage& image, const std::string& path, const char* format,
                int quality = -1);

// Renders `digits` and writes it to dir/name; returns the path, or an empty
// string (and a test failure) when rendering or writing failed.
std::string writeSymbolFile(const std::string& dir, const std::string& name,
                            const std::string& digits, const SymbolStyle& style,
                            const char* format);

// A unique directory under the system's temporary directory, removed with all
// its content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // empty if creation failed
  std::string filePath(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ---------------------------------------------------------------------------
// Processes

struct ProcessResult {
  // The exit code; 128 + signal number if the program died of a signal;
  // 127 if it could not be executed; -1 if it ran out of time and was
  // killed, or could not be started at all.
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell), stdin from /dev/null, collecting its
// standard output and standard error; kills it after `timeoutSeconds`.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         double timeoutSeconds = 30);

// runProgram on the tarnwick binary of this build.
ProcessResult runTarnwick(const std::vector<std::string>& args, double timeoutSeconds = 30);

}  // namespace tarnwick::testing
