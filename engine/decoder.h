// decoder.h - the tarnwick decoding engine: its entry points and shared types.
//
// One decode turns an image file into the 13 digits of an EAN-13 (or UPC-A)
// symbol and the 95 modules they encode, or into one of three fixed messages.
//
//   std::string answer = tarnwick::decodeImageFile("label.png", -1);
//
// The answer is either a ResultText (13 digits, "\n", 95 module characters,
// "\n": 110 characters in all) or exactly one of kFileNotFound,
// kNotSupportedImageFormat and kTimeout.
//
// All state of a decode lives in a DecodeContext, taken by reference by every
// step, so each step can be exercised on a context of its own. decodeImageFile
// uses the one process-wide context, so only one such decode may run at a time.
// No exception leaves the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

// ---------------------------------------------------------------------------
// Answers and constants

inline constexpr const char* kFileNotFound = "file not found";
inline constexpr const char* kNotSupportedImageFormat = "not supported image format";
inline constexpr const char* kTimeout = "timeout";

// Budget used when the caller passes -1.
inline constexpr std::uint32_t kDefaultTimeoutMs = 5000;

// Module characters of the module line.
inline constexpr char kBarModule = '*';
inline constexpr char kSpaceModule = '_';

// Length of a ResultText: 13 digits, line feed, 95 modules, line feed.
inline constexpr std::size_t kResultTextLength = 110;

// A digit's four element widths (space, bar, space, bar of its L code) packed
// as w1*1000 + w2*100 + w3*10 + w4.
using WidthCode = int;

// EAN-13's L-code widths, indexed by digit.
inline constexpr std::array<WidthCode, 10> kWidthCodes = {
    3211,  // 0
    2221,  // 1
    2122,  // 2
    1411,  // 3
    1132,  // 4
    1231,  // 5
    1114,  // 6
    1312,  // 7
    1213,  // 8
    3112,  // 9
};

// Leading digit -> parity of the six left-half digits: 1 odd (L), 0 even (G).
inline constexpr std::array<std::array<int, 6>, 10> kParityTable = {{
    {1, 1, 1, 1, 1, 1},  // 0  L L L L L L
    {1, 1, 0, 1, 0, 0},  // 1  L L G L G G
    {1, 1, 0, 0, 1, 0},  // 2  L L G G L G
    {1, 1, 0, 0, 0, 1},  // 3  L L G G G L
    {1, 0, 1, 1, 0, 0},  // 4  L G L L G G
    {1, 0, 0, 1, 1, 0},  // 5  L G G L L G
    {1, 0, 0, 0, 1, 1},  // 6  L G G G L L
    {1, 0, 1, 0, 1, 0},  // 7  L G L G L G
    {1, 0, 1, 0, 0, 1},  // 8  L G L G G L
    {1, 0, 0, 1, 0, 1},  // 9  L G G L G L
}};

// ---------------------------------------------------------------------------
// Image access (image_source.cpp)

struct BgrPixel {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
};

// The decoded image and its lent rows; defined by image_source.cpp, which alone
// knows the imaging library.
struct PlatformImage;
struct PlatformRows;

struct ImageSource {
  PlatformImage* image = nullptr;      // owned from loadImage until releaseImage
  std::int32_t width = 0;              // columns
  std::int32_t height = 0;             // rows
  PlatformRows* lockRecord = nullptr;  // the 24-bit pixels while lent
  std::int32_t stride = 0;             // rows: bytes from one row to the next, >= 3 * width
  const std::uint8_t* pixels = nullptr;  // first byte of row 0 (or of tile 0), blue-green-red
  std::int32_t tilesAcross = 0;        // 0: rows `stride` apart; otherwise tiles, see below
};

// Large images are lent in tiles instead of rows. A line across the rows then
// stays on one page for dozens of samples instead of reaching a new page (and
// a new address translation) at every sample, and walks the cache lines of a
// page in order, which the hardware prefetches. A tile is one 4096-byte page:
// kTileHeight rows of kTileWidth pixels, each row 63 bytes in a cache line of
// its own. Tiles follow one another along a band of kTileHeight image rows,
// `tilesAcross` to a band, and the bands follow one another down the image;
// the pixels of tiles beyond the right and bottom edges are never read.
inline constexpr std::int32_t kTileWidth = 21;
inline constexpr std::int32_t kTileHeight = 64;
inline constexpr std::int32_t kTileRowBytes = 64;
inline constexpr std::int32_t kTileBytes = kTileHeight * kTileRowBytes;

// Images whose rows would take at least this many bytes are lent in tiles
// (unless too flat for tiles to fill); smaller ones stay within the caches as
// rows.
inline constexpr std::int64_t kTiledLayoutMinBytes = std::int64_t{8} << 20;

// The byte offset of pixel (x, y) of a tiled image; requires x, y >= 0.
inline std::ptrdiff_t tiledPixelOffset(std::int32_t tilesAcross, std::int32_t x, std::int32_t y) {
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(y);
  const std::uint32_t column = ux / kTileWidth;
  const std::ptrdiff_t tile = static_cast<std::ptrdiff_t>(uy / kTileHeight) * tilesAcross + column;
  return tile * kTileBytes + static_cast<std::ptrdiff_t>(uy % kTileHeight) * kTileRowBytes +
         3 * static_cast<std::ptrdiff_t>(ux - column * kTileWidth);
}

inline std::int32_t tilesAcrossFor(std::int32_t width) { return (width + kTileWidth - 1) / kTileWidth; }
inline std::int32_t tilesDownFor(std::int32_t height) { return (height + kTileHeight - 1) / kTileHeight; }
// The bytes of all the tiles of an image.
inline std::int64_t tiledImageBytes(std::int32_t width, std::int32_t height) {
  return static_cast<std::int64_t>(tilesAcrossFor(width)) * tilesDownFor(height) * kTileBytes;
}

// ---------------------------------------------------------------------------
// Scan lines (scan_lines.cpp)

enum class ScanFamily : std::int32_t {
  Horizontal = 0,  // the row y = offset
  Vertical = 1,    // the column x = offset
  SlopeOverX = 2,  // y = offset + slope * x
  SlopeOverY = 3,  // x = offset + slope * y
};

struct ScanLine {
  ScanFamily family = ScanFamily::Horizontal;
  float slope = 0.0f;
  float offset = 0.0f;
};

// The random source of the line generator: a linear congruential generator
// yielding 0..32767, state * 214013 + 2531011, result bits 16 to 30.
struct RandomSource {
  std::uint32_t state = 1;
};

// ---------------------------------------------------------------------------
// Line sampling and runs (line_runs.cpp)

struct SamplePoint {
  std::int32_t x;
  std::int32_t y;
};

// Points of the current line; sized once per decode to the longer image side.
struct SampleBuffer {
  std::vector<SamplePoint> points;
  std::int32_t count = 0;
  // Set by sampleLine: every in-image point lies among points firstInImage ..
  // endInImage - 1 (an empty span when none does).
  std::int32_t firstInImage = 0;
  std::int32_t endInImage = 0;
  // Filled by extractRuns' first pass and read by its second, so that each
  // sample's luminance is computed once: the luminance of every in-image
  // sample, in order, and the index of its point.
  std::vector<double> luminance;
  std::vector<std::int32_t> inImagePoint;
  // The pixel of each point of the in-image span, worked out once for the
  // prefetch ahead of it and the read.
  std::vector<const std::uint8_t*> pixelOfPoint;
  // The in-image samples at which the class changes, in order (pass 2).
  std::vector<std::int32_t> classChange;
};

struct RunRecord {
  std::uint8_t isBar = 0;  // 1 dark, 0 bright
  std::int32_t length = 0;  // in-image samples in the run
  std::int32_t startX = 0;  // the sample at which the run began
  std::int32_t startY = 0;
  std::int32_t endX = 0;  // the first sample after the run
  std::int32_t endY = 0;
};

// Runs of the current line. Sized once per decode so that a line of any length
// fits, with room for the start fields of the record after the last one.
// Records beyond `count` keep whatever earlier lines left.
struct RunTable {
  std::vector<RunRecord> records;
  std::int32_t count = 0;
};

// Tables that let the window screen (screening.cpp) work in constant time per
// window: running sums of the run lengths, and running counts of plausible
// runs for a few module widths, each built on first use within a line.
// Sized once per decode; nothing is allocated per line.
inline constexpr int kCachedModuleWidths = 8;
inline constexpr int kDirectRowWidths = 64;
struct ScreeningTables {
  std::vector<std::int64_t> lengthSums;  // [k]: sum of the lengths of runs 0 .. k-1
  std::vector<std::int32_t> runLengths;  // [k]: the length of run k, packed for the counts
  // Row r holds, for moduleWidths[r], the number of plausible runs among
  // rowStart[r] .. rowStart[r] + j - 1 at index j, up to the end of the line.
  std::vector<std::int32_t> plausibleSums;
  std::size_t rowLength = 0;  // entries per row
  int rowCount = 0;           // rows that fit in plausibleSums
  int rowsInUse = 0;
  std::array<int, kCachedModuleWidths> moduleWidths{};
  std::array<int, kCachedModuleWidths> rowStart{};
  // The row of each small module width, -1 for none yet: found without a
  // search, whose branches a noisy line would make unpredictable.
  std::array<std::int8_t, kDirectRowWidths> rowOfWidth = [] {
    std::array<std::int8_t, kDirectRowWidths> none{};
    none.fill(-1);
    return none;
  }();
};

// ---------------------------------------------------------------------------
// Search region (search_region.cpp)

struct RegionRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;   // excluded
  std::int32_t bottom;  // excluded
};

// A set of pixels kept as disjoint rectangles. The search region of a decode is
// always one rectangle or empty; a pending cut may be several.
struct SearchRegion {
  std::vector<RegionRect> rects;
};

SearchRegion rectangle(std::int32_t left, std::int32_t top, std::int32_t right,
                       std::int32_t bottom);
SearchRegion unite(const SearchRegion& a, const SearchRegion& b);
SearchRegion subtract(const SearchRegion& a, const SearchRegion& b);
bool contains(const SearchRegion& region, std::int32_t x, std::int32_t y);

// ---------------------------------------------------------------------------
// Digits (digits.cpp)

struct DigitSlots {
  std::int32_t leadingDigit = -1;
  std::array<std::int32_t, 12> forward = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<std::int32_t, 12> reverse = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// Truncated and rounded width of each of a digit's four runs, in run order.
using WidthCandidates = std::array<int, 8>;

// ---------------------------------------------------------------------------
// The state of one decode

// Milliseconds of a monotonic clock, truncated to 32 bits.
using TickSource = std::uint32_t (*)();
std::uint32_t monotonicTickCount();

struct DecodeContext {
  // Decode state, set by every decode's set-up.
  bool found = false;
  bool running = false;
  std::uint32_t timeoutMs = kDefaultTimeoutMs;
  std::uint32_t startTick = 0;
  float step = 0.0f;
  ScanLine currentLine;
  bool randomPhase = false;
  bool refining = false;
  std::int32_t linesSinceDigits = 0;
  SearchRegion searchRegion;
  bool regionNarrowed = false;
  bool finalNarrowed = false;
  bool preferSlopeOverX = false;  // carried from one decode to the next
  std::int32_t weakLineCount = 0;
  std::int32_t horizontalHitLines = 0;
  std::int32_t verticalHitLines = 0;

  // Line state, reset by scanWindows at the start of every processed line.
  std::int32_t windowStart = 1;
  std::int32_t scanRunIndex = 0;
  std::int32_t lastPlausibleCount = 0;
  std::int32_t bestPlausibleCount = 0;
  std::array<std::int32_t, 6> forwardParity = {-1, -1, -1, -1, -1, -1};
  std::array<std::int32_t, 6> reverseParity = {-1, -1, -1, -1, -1, -1};
  std::int32_t digitsDecoded = 0;
  bool lineHasDigit = false;
  bool narrowedThisLine = false;
  bool hitCountedThisLine = false;
  bool hasPendingCut = false;
  SearchRegion pendingCut;

  // Buffers and records of the decode.
  ImageSource image;
  SampleBuffer samples;
  RunTable runs;
  ScreeningTables screening;
  DigitSlots digits;
  RandomSource random;
  std::string resultText;
  TickSource tickCount = monotonicTickCount;
};

// ---------------------------------------------------------------------------
// Decode driver (decode_driver.cpp)

// Decodes the image file at `path` (bytes passed on unchanged) with a budget
// of `timeoutMs` milliseconds read as unsigned; -1 selects kDefaultTimeoutMs.
// Seeds the random lines from the tick count. Uses the process-wide context.
std::string decodeImageFile(const std::string& path, std::int32_t timeoutMs);

// Called after every line of the scan loop with whether the line was processed
// (its runs extracted and screened); lets tests fingerprint what each line did.
using LineObserver = void (*)(const DecodeContext& context, bool processed, void* data);

// Knobs for reproducible decodes (tests, benchmarks, fuzzing).
struct DecodeOptions {
  bool useSeed = false;       // seed the random lines with `seed` instead of the tick count
  std::uint32_t seed = 0;
  std::int64_t maxLines = -1;  // stop with kTimeout after this many lines; -1: no limit
  TickSource tickCount = monotonicTickCount;
  LineObserver lineObserver = nullptr;
  void* observerData = nullptr;
};

// What one decode did, for tests and benchmarks.
struct DecodeStats {
  std::int64_t lines = 0;           // iterations of the scan loop
  std::int64_t processedLines = 0;  // lines whose runs were extracted
  bool readInRandomPhase = false;   // the verified line was a random line
};

// The decode of decodeImageFile on a context of the caller's.
std::string decodeImageFileWith(DecodeContext& context, const std::string& path,
                                std::int32_t timeoutMs, const DecodeOptions& options,
                                DecodeStats* stats = nullptr);

// The decode of decodeImageFileWith for an image file's bytes already in
// memory (`size` of them at `bytes`, read only during the call): the same
// formats and answers, never kFileNotFound.
std::string decodeEncodedWith(DecodeContext& context, const std::uint8_t* bytes, std::size_t size,
                              std::int32_t timeoutMs, const DecodeOptions& options,
                              DecodeStats* stats = nullptr);

// Decodes 24-bit blue-green-red rows already in memory (rows `stride` bytes
// apart, each at least 3 * width). The rows are read in place and must stay
// valid for the call. Answers like decodeImageFile; kNotSupportedImageFormat
// for an empty or malformed image.
std::string decodeBgrRows(DecodeContext& context, const std::uint8_t* pixels,
                          std::int32_t width, std::int32_t height, std::int32_t stride,
                          std::int32_t timeoutMs, const DecodeOptions& options,
                          DecodeStats* stats = nullptr);

// The process-wide context used by decodeImageFile.
DecodeContext& processDecodeContext();

// The scan loop itself, on a context whose image is lent and whose decode
// state is set up; returns whether a line verified.
bool runScanLoop(DecodeContext& context, const DecodeOptions& options, DecodeStats* stats);

// Gives the decode state its set-up values for an image of the context's size
// and sizes the line buffers. Keeps preferSlopeOverX.
void resetDecodeState(DecodeContext& context);

// ---------------------------------------------------------------------------
// The steps of a decode, in the order the scan loop calls them.

// image_source.cpp
bool loadImage(ImageSource& source, const std::string& path);
// As loadImage, for an image file's `size` bytes at `bytes` (read only
// during the call).
bool loadEncodedImage(ImageSource& source, const std::uint8_t* bytes, std::size_t size);
// Lends the pixels in the layout that suits the image's size (tiles from
// kTiledLayoutMinBytes of rows on, where the tiles take at most an eighth more
// than the rows); false when they could not be lent.
bool lockImageRows(ImageSource& source);
enum class PixelLayout { Rows, Tiles };
bool lockImagePixels(ImageSource& source, PixelLayout layout);  // one layout, chosen by the caller
void unlockImageRows(ImageSource& source);
void releaseImage(ImageSource& source);

// Requires 0 <= x < width and 0 <= y < height; checks nothing.
inline BgrPixel pixelAt(const ImageSource& source, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p =
      source.tilesAcross != 0
          ? source.pixels + tiledPixelOffset(source.tilesAcross, x, y)
          : source.pixels + static_cast<std::ptrdiff_t>(y) * source.stride + 3 * static_cast<std::ptrdiff_t>(x);
  return BgrPixel{p[0], p[1], p[2]};
}

// scan_lines.cpp
void seedRandom(RandomSource& random, std::uint32_t seed);
int nextRandom(RandomSource& random);  // 0..32767
ScanLine nextScanLine(DecodeContext& context);

// line_runs.cpp
double sampleLuminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
std::int32_t truncateToInt(double value);  // toward zero; NaN/inf -> 0; saturates
int sampleLine(DecodeContext& context);    // returns inRegionCount
void extractRuns(DecodeContext& context);

// screening.cpp
struct WindowScreen {
  int moduleWidth;
  int plausibleCount;
};
WindowScreen screenWindow(const RunTable& runs, int windowStart);
// Sizes the screening tables for lines of up to `runCapacity` runs.
void sizeScreeningTables(ScreeningTables& tables, std::size_t runCapacity);
void scanWindows(DecodeContext& context);

// digits.cpp
int matchDigitWidths(const WidthCandidates& candidates);
int leadingDigitFromParity(const std::array<std::int32_t, 6>& flags);
void quantiseRun(std::int32_t length, int moduleWidth, int& truncated, int& rounded);
void resetDigitLineState(DecodeContext& context);
bool decodeWindow(DecodeContext& context, int windowStart, int moduleWidth);
void verifyDigits(DecodeContext& context);

// search_region.cpp: makes the search region the whole image.
void resetSearchRegion(DecodeContext& context, std::int32_t width, std::int32_t height);

// region_control.cpp
void narrowSearchRegion(DecodeContext& context, int windowStart);
void finishLineRegion(DecodeContext& context);

// result_text.cpp
// The 7 module characters of `digit` at symbol position 0..11 under the parity
// row of `leadingDigit`; empty for digit -1.
std::string digitModulePattern(int leadingDigit, int position, int digit);
// The ResultText of the context's DigitSlots (leading digit, forward slots).
std::string buildResultText(const DigitSlots& digits);

}  // namespace tarnwick
