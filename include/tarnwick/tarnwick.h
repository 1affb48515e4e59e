// tarnwick.h - reads EAN-13 and UPC-A barcodes in still images.
//
// The public interface of libtarnwick. Link with the CMake package:
//
//   find_package(tarnwick 1.0 REQUIRED)
//   target_link_libraries(myprogram PRIVATE tarnwick::tarnwick)
//
// and read a file, or a 24-bit frame already in memory:
//
//   #include <tarnwick/tarnwick.h>
//
//   std::string answer = tarnwick::decodeImageFile("label.png", -1);
//
//   tarnwick::Decoder decoder;  // one per thread
//   answer = decoder.decodePixels(frame, width, height, stride, tarnwick::PixelOrder::Bgr);
//   if (tarnwick::answerKind(answer) == tarnwick::AnswerKind::Read) {
//     std::string digits = answer.substr(0, 13);
//   }
//
// ANSWERS
//
// Every decode answers with a std::string that is either
//
//   - a read: the 13 digits of the symbol, "\n", its 95 modules written as
//     '*' (bar) and '_' (space), "\n"; 110 characters in all. A UPC-A symbol
//     reads as 13 digits with a leading 0. A read is returned only when the
//     EAN check digit agrees; or
//   - exactly one of the messages "file not found", "not supported image
//     format" and "timeout" (no line feed).
//
// answerKind() tells which. Failures are answers: nothing here throws, except
// std::bad_alloc when there is no memory left for a Decoder or an answer.
//
// TIMEOUTS
//
// `timeoutMs` is the scan's budget in milliseconds, read as an unsigned 32-bit
// number; -1 selects the default of 5000 ms, other negative values count as
// 2^32 plus the value, 0 leaves the scan only the millisecond it starts in.
// Loading a file does not count against it.
// The scan is randomised once its systematic sweeps are done, so a symbol
// that only a random line crosses may be read in one run and not another.
//
// THREADS
//
// decodeImageFile uses one decoder shared by the whole process: only one call
// of it may run at a time. Each Decoder owns all the state of its decodes, so
// separate Decoder objects may decode at the same time on different threads;
// one Decoder must not be used by two threads at once.
//
// FORMATS
//
// Files: BMP, ICO, GIF, JPEG, PNG, TIFF and WebP, and the vector formats WMF,
// EMF and SVG (also gzip-compressed), decided from the file's content.
// Frames in memory: 8-bit blue-green-red or red-green-blue pixels, 3 bytes
// each, rows `stride` bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define TARNWICK_VERSION_MAJOR 1
#define TARNWICK_VERSION_MINOR 2
#define TARNWICK_VERSION_PATCH 0

namespace tarnwick {

// What an answer says.
enum class AnswerKind {
  Read,                     // 13 digits and 95 modules
  FileNotFound,             // "file not found"
  NotSupportedImageFormat,  // "not supported image format"
  Timeout,                  // "timeout"
};

// Classifies an answer of decodeImageFile or of a Decoder. Any text that is
// not one of the three messages counts as a read.
AnswerKind answerKind(const std::string& answer) noexcept;

// Decodes the image file at `path` (passed to the file system unchanged)
// within `timeoutMs` (see TIMEOUTS). A missing, unreadable or non-regular file
// answers "file not found"; a file that is no supported image, or too large
// (more than 2^28 pixels), "not supported image format". Uses the process-wide
// decoder (see THREADS).
std::string decodeImageFile(const std::string& path, std::int32_t timeoutMs);

// Byte order of a pixel in memory.
enum class PixelOrder {
  Bgr,  // blue, green, red: what most camera and video APIs call BGR24
  Rgb,  // red, green, blue
};

// ENGINES
//
// A Decoder reads with one of two engines:
//
//   - Engine::Specified (the default): the engine of decodeImageFile and of
//     the tarnwick program, answer for answer;
//   - Engine::Thorough: reads far more photos (blur, glare, perspective,
//     curvature, low resolution), deterministically: the same pixels give the
//     same reading on every run. It ends its search at its first accepted
//     read, when it has searched everywhere it can (then "timeout" or
//     Reading::status == AnswerKind::Timeout, well before the budget), or when
//     the budget runs out. It accepts a number only on independent evidence
//     (several agreeing lines, or one line with clear margins and both quiet
//     zones), not on the check digit alone.
//
// EVERY SYMBOL
//
// Decoder::readAllFile and Decoder::readAllPixels read every symbol of an
// image with the thorough engine: after each accepted read it sets that
// symbol's area aside (lines crossing it are not read for it again) and
// searches on, until it has searched everywhere it can, the budget is spent
// or `maxSymbols` are read. The same number printed at two places is two
// readings; one symbol crossed by many lines is one. The readings come top to
// bottom, then left to right, by the centre of each symbol's line: symbols
// whose centres lie within half a symbol's width of each other up or down
// form one row, read from the left. With Engine::Specified they answer the
// single reading of readFile / readPixels.
enum class Engine {
  Specified,
  Thorough,
};

enum class Symbology {
  Ean13,
  UpcA,  // an EAN-13 number with a leading 0
};

// A point in image pixels: x to the right, y down, (0, 0) the top-left
// corner of the top-left pixel.
struct ImagePoint {
  double x = 0.0;
  double y = 0.0;
};

// The structured result of a decode.
struct Reading {
  AnswerKind status = AnswerKind::Timeout;  // Timeout: no symbol was read
  Engine engine = Engine::Specified;
  // The rest is set for a read only.
  std::string digits;   // 13 digits; a UPC-A number with its leading 0
  Symbology symbology = Symbology::Ean13;
  std::string modules;  // 95 characters, '*' bar and '_' space
  // The scan line through the symbol along which it was read: for the
  // thorough engine the symbol's outer bar edges on that line, for the
  // specified engine the line's ends within the image.
  ImagePoint lineStart;
  ImagePoint lineEnd;
  int agreeingLines = 0;  // independent scan lines that read this number
  // For every status:
  double decodeMs = 0.0;   // the search alone, loading not counted
  double elapsedMs = 0.0;  // the whole call
};

// The text answer of a Reading: a read's 110 characters, or its message.
std::string answerText(const Reading& reading);

// How the pixels of a PixelView are laid out in memory.
enum class PixelFormat {
  Grey,  // one channel
  Bgr,   // blue, green, red
  Rgb,   // red, green, blue
  Bgra,  // as Bgr, then alpha (straight, not premultiplied); over white
  Rgba,  // as Rgb, then alpha; over white
};

// 8-bit pixels anywhere in memory: pixel (x, y) channel c is the byte at
// data + y * rowStride + x * pixelStride + c * channelStride. Any strides
// (also negative, or a view into a larger image, or planar channels) are
// read in place; nothing is copied by the thorough engine.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t pixelStride = 3;
  std::ptrdiff_t channelStride = 1;
  PixelFormat format = PixelFormat::Bgr;
};

// A decoder with state of its own. Cheap to keep, reused across decodes: its
// buffers grow to the largest image seen and are kept. Movable, not copyable;
// a moved-from Decoder starts afresh when it is used again.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(Decoder&& other) noexcept;
  Decoder& operator=(Decoder&& other) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The engine of this decoder's decodes (see ENGINES); Specified at first.
  void setEngine(Engine engine) noexcept;
  Engine engine() const noexcept;

  // As decodeImageFile, on this decoder's own state and engine.
  std::string decodeFile(const std::string& path, std::int32_t timeoutMs = -1);

  // The structured form of decodeFile.
  Reading readFile(const std::string& path, std::int32_t timeoutMs = -1);

  // As decodeFile, for an image file's `size` bytes already in memory (from
  // a socket, a database, an archive): the same formats and answers, never
  // "file not found"; no temporary file is written. The bytes need stay
  // valid only for the call.
  std::string decodeEncoded(const std::uint8_t* bytes, std::size_t size, std::int32_t timeoutMs = -1);

  // The structured form of decodeEncoded.
  Reading readEncoded(const std::uint8_t* bytes, std::size_t size, std::int32_t timeoutMs = -1);

  // Reads the pixels of `view` (see PixelView). "not supported image format"
  // for a null pointer, a width or height below 1 or more than 2^28 pixels.
  // The pixels need stay valid only for the call.
  Reading readPixels(const PixelView& view, std::int32_t timeoutMs = -1);

  // Every symbol in the file (see EVERY SYMBOL): one Reading per symbol, of
  // status Read, in reading order; when none is read, a single Reading whose
  // status says why (Timeout, FileNotFound, NotSupportedImageFormat). Each
  // Reading's decodeMs and elapsedMs are those of the whole call. At most
  // `maxSymbols` (at least 1) are read.
  std::vector<Reading> readAllFile(const std::string& path, std::int32_t timeoutMs = -1, int maxSymbols = 64);

  // As readAllFile, for an image file's `size` bytes already in memory (see
  // decodeEncoded); never FileNotFound.
  std::vector<Reading> readAllEncoded(const std::uint8_t* bytes, std::size_t size, std::int32_t timeoutMs = -1,
                                      int maxSymbols = 64);

  // As readAllFile, for the pixels of `view` (see readPixels).
  std::vector<Reading> readAllPixels(const PixelView& view, std::int32_t timeoutMs = -1, int maxSymbols = 64);

  // Decodes a 24-bit image in memory: `height` rows of `width` pixels, the
  // first byte of row y at pixels + y * stride. The rows are read in place
  // for Bgr (and copied once for Rgb) and need stay valid only for the call.
  // Answers as decodeImageFile does for the same pixels loaded from a file;
  // "not supported image format" for a null pointer, a width or height below
  // 1, or a stride below 3 * width.
  std::string decodePixels(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::int32_t stride, PixelOrder order = PixelOrder::Bgr,
                           std::int32_t timeoutMs = -1);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick
