// libtarnwick: the engines behind the public interface of tarnwick.h. Each
// Decoder wraps a DecodeContext and a thorough context of its own;
// decodeImageFile itself is the specified engine's, exported as it stands.
#include "tarnwick/tarnwick.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <vector>

#include "decode_driver.h"
#include "all_symbols.h"
#include "decoder.h"
#include "thorough_context.h"
#include "thorough_engine.h"

namespace tarnwick {

namespace {

// Images of more pixels than this are refused, as loadImage refuses files.
constexpr std::int64_t kMaxViewPixels = std::int64_t{1} << 28;

// Any negative value other than -1 wraps through the unsigned cast: -2 becomes 4294967294 ms,
// close to fifty days, so it serves as "practically no limit".
std::uint32_t budgetMs(std::int32_t timeoutMs) {
  return timeoutMs == -1 ? kDefaultTimeoutMs : static_cast<std::uint32_t>(timeoutMs);
}

// Keeps fractions of a millisecond, since a search of a small frame can end in less than one. The
// steady clock does not jump when the system time is set.
double msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The ends within a width x height image of the specified engine's line.
void clipScanLine(const ScanLine& line, std::int32_t width, std::int32_t height, ImagePoint& start,
                  ImagePoint& end) {
  const double w = width;
  const double h = height;
  const double slope = line.slope;
  const double offset = line.offset;
  // Horizontal and vertical lines take offset as their fixed coordinate and span the whole image,
  // so slope is not used for them.
  switch (line.family) {
    case ScanFamily::Horizontal:
      start = {0.0, offset};
      end = {w, offset};
      return;
    case ScanFamily::Vertical:
      start = {offset, 0.0};
      end = {offset, h};
      return;
    case ScanFamily::SlopeOverX:
    case ScanFamily::SlopeOverY: {
      // Along the free coordinate t in [0, extent], the other is offset + slope * t.
      const bool overX = line.family == ScanFamily::SlopeOverX;
      // extent bounds the coordinate the line is a function of, across the one it yields: width
      // and height for SlopeOverX, swapped for SlopeOverY. The clipping below is then the same for
      // both families.
      const double extent = overX ? w : h;
      const double across = overX ? h : w;
      double t0 = 0.0;
      double t1 = extent;
      // A slope of zero would divide by zero. Such a line runs parallel to the free axis and never
      // meets the borders at 0 and across, so it keeps the full extent.
      if (slope != 0.0 && std::isfinite(slope)) {
        // a and b are the places where the line meets the borders 0 and across; a falling line
        // meets them in the other order, hence the min and max. With width 200, height 100, slope
        // 0.5 and offset -20 over x, a is 40 and b is 240, so t runs from 40 to 200 and the ends
        // are (40, 0) and (200, 80).
        const double a = (0.0 - offset) / slope;
        const double b = (across - offset) / slope;
        t0 = std::max(t0, std::min(a, b));
        t1 = std::min(t1, std::max(a, b));
      }
      // A line that misses the image leaves an empty interval; it is collapsed to one point so
      // that the end never comes before the start.
      if (t1 < t0) t1 = t0;
      const double u0 = offset + slope * t0;
      const double u1 = offset + slope * t1;
      // t is x for SlopeOverX but y for SlopeOverY, so the pair is swapped when the points are
      // built.
      start = overX ? ImagePoint{t0, u0} : ImagePoint{u0, t0};
      end = overX ? ImagePoint{t1, u1} : ImagePoint{u1, t1};
      return;
    }
  }
}

AnswerKind kindOfText(const std::string& answer) { return answerKind(answer); }

// Fills digits, symbology and modules of `reading` from a 110-character text.
void takeResultText(Reading& reading, const std::string& text) {
  // The digits take positions 0 to 12, a line feed 13, the modules 14 to 108 and the last line
  // feed 109. Callers must pass a complete result text: substr(14, 95) throws on a text shorter
  // than 14 characters.
  reading.status = AnswerKind::Read;
  reading.digits = text.substr(0, 13);
  reading.modules = text.substr(14, 95);
  reading.symbology = reading.digits[0] == '0' ? Symbology::UpcA : Symbology::Ean13;
}

// Turns the engine's reading into the public one. When nothing was found, only the status is
// written, so the digits, modules and line ends stay as the caller left them.
void takeThoroughReading(Reading& reading, const thorough::SymbolReading& symbol) {
  if (!symbol.found) {
    reading.status = AnswerKind::Timeout;
    return;
  }
  // The first of the 13 digits has a slot of its own and the other twelve follow it, so forward[0]
  // takes digits[1] and forward[11] takes digits[12]. Building the text and taking it apart again
  // gives both engines the same form of digits and modules.
  DigitSlots slots;
  slots.leadingDigit = symbol.digits[0];
  for (int i = 0; i < 12; ++i) slots.forward[i] = symbol.digits[i + 1];
  takeResultText(reading, buildResultText(slots));
  reading.lineStart = {symbol.startX, symbol.startY};
  reading.lineEnd = {symbol.endX, symbol.endY};
  reading.agreeingLines = symbol.agreeingLines;
}

// Puts readings in reading order: top to bottom by the centre of their line,
// centres less than half a symbol's width apart up or down in one row, each
// row left to right.
void orderReadings(std::vector<Reading>& readings) {
  // A small record to sort in place of the Reading with its strings; index leads back to the
  // reading it stands for.
  struct Placed {
    double x, y, halfWidth;
    std::size_t index;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    const double dx = r.lineEnd.x - r.lineStart.x;
    const double dy = r.lineEnd.y - r.lineStart.y;
    // The half width is measured along the scan line, so a tilted symbol counts with its full
    // length and not with its horizontal extent.
    placed.push_back({0.5 * (r.lineStart.x + r.lineEnd.x), 0.5 * (r.lineStart.y + r.lineEnd.y),
                      0.5 * std::sqrt(dx * dx + dy * dy), i});
  }
  // Sorts strictly by y first. The row tolerance cannot go into this comparison: centres at 0, 8
  // and 16 with a tolerance of 10 would make the first equal to the second and the second to the
  // third, yet the first less than the third, which std::sort does not allow.
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  // A row starts at its topmost symbol and takes those below it within
  // half the smaller one's width.
  for (std::size_t first = 0; first < placed.size();) {
    // A row holds at least its first symbol, so each pass moves on and the loop ends.
    std::size_t end = first + 1;
    // Distances are taken from the row's first symbol, not from the one before, so a slanting
    // series cannot stretch a row without end. With half widths of 50 and centres at 100, 130 and
    // 160, the second joins the first, 30 being less than 50, while the third is 60 away and
    // starts a new row.
    while (end < placed.size() &&
           placed[end].y - placed[first].y < std::min(placed[first].halfWidth, placed[end].halfWidth)) {
      ++end;
    }
    // Only this row's range is sorted by x, which leaves the order of the rows alone. Being
    // stable, the sort keeps symbols of equal x from top to bottom.
    std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(first),
                     placed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Placed& a, const Placed& b) { return a.x < b.x; });
    first = end;
  }
  std::vector<Reading> ordered;
  ordered.reserve(readings.size());
  // Each index occurs once in placed, so no reading is moved from twice. The emptied originals are
  // replaced just below.
  for (const Placed& p : placed) ordered.push_back(std::move(readings[p.index]));
  readings = std::move(ordered);
}

// The readings of every symbol the thorough engine read, in reading order;
// a single one of status Timeout when it read none.
std::vector<Reading> thoroughReadings(const std::vector<thorough::SymbolReading>& symbols, double decodeMs) {
  // The result is never empty, which readAllImageFile relies on to tell a finished search from a
  // failure.
  std::vector<Reading> readings;
  for (const thorough::SymbolReading& symbol : symbols) {
    Reading reading;
    reading.engine = Engine::Thorough;
    takeThoroughReading(reading, symbol);
    reading.decodeMs = decodeMs;
    readings.push_back(std::move(reading));
  }
  orderReadings(readings);
  // The status needs no setting, because a new Reading starts as Timeout.
  if (readings.empty()) {
    Reading none;
    none.engine = Engine::Thorough;
    none.decodeMs = decodeMs;
    readings.push_back(none);
  }
  return readings;
}

// Called last, once the readings are built and ordered, so that the time covers that work too and
// is the same in each reading.
void setElapsed(std::vector<Reading>& readings, double elapsedMs) {
  for (Reading& reading : readings) reading.elapsedMs = elapsedMs;
}

// An image file: named by its path, or its bytes already in memory.
struct ImageFile {
  // A path that is not null decides the choice, and bytes and size are then not looked at. All the
  // pointers are borrowed and must stay valid for the whole call.
  const std::string* path = nullptr;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// The specified engine's answer for the file.
std::string decodeSpecified(DecodeContext& context, const ImageFile& file, std::int32_t timeoutMs) {
  if (file.path != nullptr) return decodeImageFileWith(context, *file.path, timeoutMs, DecodeOptions{});
  return decodeEncodedWith(context, file.bytes, file.size, timeoutMs, DecodeOptions{});
}

// Loads the file and lends its rows for the thorough engine: Read when it did
// (the caller releases the image), else the status of the file.
AnswerKind loadForThorough(ImageSource& image, const ImageFile& file) {
  // Asked before loading, because a failed load alone does not tell a missing file from an
  // unsupported one. Bytes in memory skip the question and so cannot answer FileNotFound.
  if (file.path != nullptr && !fileCanBeOpened(*file.path)) return AnswerKind::FileNotFound;
  const bool loaded = file.path != nullptr ? loadImage(image, *file.path) : loadEncodedImage(image, file.bytes, file.size);
  // Loading and locking fail alike: the image is released here, so the caller has one to release
  // only after Read.
  if (!loaded || !lockImageRows(image)) {
    releaseImage(image);
    return AnswerKind::NotSupportedImageFormat;
  }
  return AnswerKind::Read;
}

// startUs must come from the clock the Budget itself uses, as the deadline is compared with that.
// The product is widened to 64 bits first: the default 5000 ms gives 5000000 us, but 4294967295 ms
// times 1000 would not fit in 32 bits.
thorough::Budget budgetFrom(std::int64_t startUs, std::int32_t timeoutMs) {
  thorough::Budget budget;
  budget.deadlineUs = startUs + static_cast<std::int64_t>(budgetMs(timeoutMs)) * 1000;
  return budget;
}

// The luminance source of a caller's view; false for an unusable view.
bool lumaSourceOfView(const PixelView& view, thorough::LumaSource& source) {
  // The product is taken in 64 bits, as two large 32-bit sides would overflow before the limit
  // could refuse them. The strides are taken as given, so the caller answers for every pixel they
  // reach.
  if (view.data == nullptr || view.width <= 0 || view.height <= 0 ||
      static_cast<std::int64_t>(view.width) * view.height > kMaxViewPixels) {
    return false;
  }
  // Starts from the defaults, so that nothing of an earlier use shows through; the switch below
  // sets just what the format needs.
  source = thorough::LumaSource{};
  source.width = view.width;
  source.height = view.height;
  source.data = view.data;
  source.rowStride = view.rowStride;
  source.pixelStride = view.pixelStride;
  // Channel offsets are multiples of this stride. Interleaved pixels with a stride of 1 give 0, 1
  // and 2, while 640 x 480 planes stored one after another give 0, 307200 and 614400.
  const std::ptrdiff_t c = view.channelStride;
  switch (view.format) {
    case PixelFormat::Grey:
      source.grey = true;
      break;
    case PixelFormat::Bgr:
    case PixelFormat::Bgra:
      source.blueOffset = 0;
      source.greenOffset = c;
      source.redOffset = 2 * c;
      break;
    case PixelFormat::Rgb:
    case PixelFormat::Rgba:
      source.redOffset = 0;
      source.greenOffset = c;
      source.blueOffset = 2 * c;
      break;
  }
  if (view.format == PixelFormat::Bgra || view.format == PixelFormat::Rgba) source.alphaOffset = 3 * c;
  return true;
}

}  // namespace

// A decoder's state; Decoder::State is this, named apart so that the
// functions shared by several members can take it.
struct DecoderState {
  Engine engine = Engine::Specified;
  // After a read this still holds the line it was read on and the size of the image, from which
  // the line ends are worked out. They must be taken before the next decode.
  DecodeContext context;
  thorough::ThoroughContext thorough;
  ImageSource thoroughImage;  // a file read by the thorough engine
  std::vector<thorough::SymbolReading> symbols;  // of readAll*
  // Frames in any other layout are turned into blue-green-red rows here for
  // the specified engine; kept so a stream of frames of one size allocates once.
  std::vector<std::uint8_t> bgrRows;
};

// Decoder::State is private, so the free functions of this source could not name it; they take the
// base, to which *state_ converts by itself.
struct Decoder::State : DecoderState {};

namespace {
// Declared ahead because readFile and readEncoded call it before its definition further down.
Reading readImageFile(DecoderState& state, const ImageFile& file, std::int32_t timeoutMs);
}  // namespace

// The comparisons are exact and over the whole text, so a message with even a line feed added
// would count as a read.
AnswerKind answerKind(const std::string& answer) noexcept {
  if (answer == kFileNotFound) return AnswerKind::FileNotFound;
  if (answer == kNotSupportedImageFormat) return AnswerKind::NotSupportedImageFormat;
  if (answer == kTimeout) return AnswerKind::Timeout;
  return AnswerKind::Read;
}

// The reverse of takeResultText: 13 digits, a line feed, 95 modules and a line feed make the 110
// characters again.
std::string answerText(const Reading& reading) {
  switch (reading.status) {
    case AnswerKind::Read:
      return reading.digits + "\n" + reading.modules + "\n";
    case AnswerKind::FileNotFound:
      return kFileNotFound;
    case AnswerKind::NotSupportedImageFormat:
      return kNotSupportedImageFormat;
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enumeration.
    case AnswerKind::Timeout:
      break;
  }
  return kTimeout;
}

Decoder::Decoder() : state_(std::make_unique<State>()) {}
Decoder::~Decoder() {
  // state_ is null once the decoder has been moved from. Otherwise the image is released while the
  // state that holds it still exists.
  if (state_) releaseImage(state_->thoroughImage);
}
// Moving the pointer leaves other with a null state_, which is why each member below checks for
// one before it uses it.
Decoder::Decoder(Decoder&& other) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept {
  if (this != &other) {
    // The assignment below destroys the old state, so its image has to be released first. The test
    // for self-assignment keeps a decoder moved onto itself from losing its image.
    if (state_) releaseImage(state_->thoroughImage);
    state_ = std::move(other.state_);
  }
  return *this;
}

void Decoder::setEngine(Engine engine) noexcept {
  if (!state_) {
    // The function is noexcept, so it asks for memory without throwing. When there is none the
    // call has no effect, and engine() goes on answering Specified.
    state_.reset(new (std::nothrow) State);
    if (!state_) return;
  }
  state_->engine = engine;
}

Engine Decoder::engine() const noexcept { return state_ ? state_->engine : Engine::Specified; }

std::string Decoder::decodeFile(const std::string& path, std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  // The thorough engine yields a structured reading, which is turned into text; the specified
  // engine's own text is passed on unchanged below.
  if (state_->engine == Engine::Thorough) return answerText(readFile(path, timeoutMs));
  return decodeSpecified(state_->context, ImageFile{&path, nullptr, 0}, timeoutMs);
}

Reading Decoder::readFile(const std::string& path, std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  return readImageFile(*state_, ImageFile{&path, nullptr, 0}, timeoutMs);
}

Reading Decoder::readEncoded(const std::uint8_t* bytes, std::size_t size, std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  return readImageFile(*state_, ImageFile{nullptr, bytes, size}, timeoutMs);
}

std::string Decoder::decodeEncoded(const std::uint8_t* bytes, std::size_t size, std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  if (state_->engine == Engine::Thorough) return answerText(readEncoded(bytes, size, timeoutMs));
  return decodeSpecified(state_->context, ImageFile{nullptr, bytes, size}, timeoutMs);
}

namespace {

// readFile and readEncoded.
Reading readImageFile(DecoderState& state, const ImageFile& file, std::int32_t timeoutMs) {
  // Taken before loading, so that elapsedMs covers the whole call.
  const auto callStart = std::chrono::steady_clock::now();
  Reading reading;
  reading.engine = state.engine;
  if (state.engine == Engine::Specified) {
    DecodeContext& context = state.context;
    const std::string answer = decodeSpecified(context, file, timeoutMs);
    reading.status = kindOfText(answer);
    if (reading.status == AnswerKind::Read) {
      takeResultText(reading, answer);
      // Only a read leaves a line worth reporting, so for the messages both ends stay at (0, 0).
      clipScanLine(context.currentLine, context.image.width, context.image.height, reading.lineStart,
                   reading.lineEnd);
      reading.agreeingLines = 1;
    }
    reading.elapsedMs = msBetween(callStart, std::chrono::steady_clock::now());
    reading.decodeMs = reading.elapsedMs;
    return reading;
  }
  ImageSource& image = state.thoroughImage;
  // Whatever is thrown while loading or searching ends in an answer, and the image is released on
  // that path as well.
  try {
    const AnswerKind loaded = loadForThorough(image, file);
    if (loaded != AnswerKind::Read) {
      reading.status = loaded;
    } else {
      const auto decodeStart = std::chrono::steady_clock::now();
      // The budget is counted from here, after the load, so a slow file takes nothing from the
      // search.
      const thorough::SymbolReading symbol =
          thorough::readSymbol(state.thorough, thorough::lumaSourceOf(image),
                               budgetFrom(thorough::steadyMicroseconds(), timeoutMs));
      reading.decodeMs = msBetween(decodeStart, std::chrono::steady_clock::now());
      // The source made from the image is no longer needed once the search has returned, so the
      // pixels are given back before the text is built.
      releaseImage(image);
      takeThoroughReading(reading, symbol);
    }
  } catch (...) {
    releaseImage(image);
    // Starts over with an empty reading, as the exception may have come when some fields were
    // already filled.
    reading = Reading{};
    reading.engine = Engine::Thorough;
    reading.status = AnswerKind::NotSupportedImageFormat;
  }
  reading.elapsedMs = msBetween(callStart, std::chrono::steady_clock::now());
  return reading;
}

}  // namespace

Reading Decoder::readPixels(const PixelView& view, std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  const auto callStart = std::chrono::steady_clock::now();
  Reading reading;
  reading.engine = state_->engine;
  thorough::LumaSource source;
  // Checked ahead of both engines: the thorough one searches this source, and the conversion for
  // the specified one takes its channel offsets from it.
  if (!lumaSourceOfView(view, source)) {
    reading.status = AnswerKind::NotSupportedImageFormat;
    reading.elapsedMs = msBetween(callStart, std::chrono::steady_clock::now());
    return reading;
  }
  if (state_->engine == Engine::Thorough) {
    const thorough::SymbolReading symbol = thorough::readSymbol(
        state_->thorough, source, budgetFrom(thorough::steadyMicroseconds(), timeoutMs));
    // The search alone, as from a file: the text built below is not decoding.
    reading.decodeMs = msBetween(callStart, std::chrono::steady_clock::now());
    takeThoroughReading(reading, symbol);
    reading.elapsedMs = msBetween(callStart, std::chrono::steady_clock::now());
    return reading;
  }
  // The specified engine reads blue-green-red rows: in place when the view is
  // such rows, otherwise converted once.
  const std::int32_t width = view.width;
  const std::int32_t height = view.height;
  const std::uint8_t* rows = view.data;
  std::int64_t stride = view.rowStride;
  // Rows can be used in place only when they are packed as the engine expects and their stride
  // fits its 32-bit parameter. A negative stride fails the comparison with 3 * width, so a
  // bottom-up image is converted, which also turns its rows top down.
  const bool bgrRowsInPlace = view.format == PixelFormat::Bgr && view.pixelStride == 3 &&
                              view.channelStride == 1 && stride >= 3 * static_cast<std::int64_t>(width) &&
                              stride <= INT32_MAX;
  if (!bgrRowsInPlace) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    try {
      // A vector keeps its capacity when it shrinks, so a smaller frame after a larger one
      // allocates nothing. What earlier frames left needs no clearing, since the loops write every
      // byte.
      state_->bgrRows.resize(rowBytes * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
      reading.status = AnswerKind::NotSupportedImageFormat;
      return reading;
    }
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* out = state_->bgrRows.data() + static_cast<std::size_t>(y) * rowBytes;
      for (std::int32_t x = 0; x < width; ++x) {
        // The strides are ptrdiff_t, so the products are signed and as wide as a pointer; negative
        // strides step backwards from data.
        const std::uint8_t* pixel = view.data + y * view.rowStride + x * view.pixelStride;
        std::uint8_t blue = pixel[source.blueOffset];
        std::uint8_t green = pixel[source.greenOffset];
        std::uint8_t red = pixel[source.redOffset];
        if (source.grey) blue = green = red = pixel[0];
        if (source.alphaOffset >= 0) {
          // Over white, rounded: c * a / 255 + (255 - a).
          const int alpha = pixel[source.alphaOffset];
          // Adding 127 before the division rounds to the nearest value. A colour of 100 with alpha
          // 128 gives 12927 / 255 = 50, plus 127, which is 177. Alpha 0 gives 255, plain white,
          // and alpha 255 gives the colour itself, so the result always fits a byte.
          auto over = [alpha](int c) { return static_cast<std::uint8_t>((c * alpha + 127) / 255 + 255 - alpha); };
          blue = over(blue);
          green = over(green);
          red = over(red);
        }
        out[3 * x] = blue;
        out[3 * x + 1] = green;
        out[3 * x + 2] = red;
      }
    }
    rows = state_->bgrRows.data();
    // The converted rows have no padding. With at most 2^28 pixels a row takes at most 805306368
    // bytes, so the cast to 32 bits below loses nothing.
    stride = static_cast<std::int64_t>(rowBytes);
  }
  DecodeContext& context = state_->context;
  const std::string answer = decodeBgrRows(context, rows, width, height, static_cast<std::int32_t>(stride),
                                           timeoutMs, DecodeOptions{});
  reading.status = kindOfText(answer);
  if (reading.status == AnswerKind::Read) {
    takeResultText(reading, answer);
    clipScanLine(context.currentLine, width, height, reading.lineStart, reading.lineEnd);
    reading.agreeingLines = 1;
  }
  reading.elapsedMs = msBetween(callStart, std::chrono::steady_clock::now());
  reading.decodeMs = reading.elapsedMs;
  return reading;
}

std::string Decoder::decodePixels(const std::uint8_t* pixels, std::int32_t width,
                                  std::int32_t height, std::int32_t stride, PixelOrder order,
                                  std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  // Compared in 64 bits, because 3 * width overflows 32 bits from a width of 715827883 on.
  const bool wellFormed = pixels != nullptr && width > 0 && height > 0 &&
                          static_cast<std::int64_t>(stride) >= 3 * static_cast<std::int64_t>(width);
  if (state_->engine == Engine::Specified && (order == PixelOrder::Bgr || !wellFormed)) {
    // The engine reads blue-green-red rows in place and rejects malformed ones.
    return decodeBgrRows(state_->context, pixels, width, height, stride, timeoutMs, DecodeOptions{});
  }
  if (!wellFormed) return kNotSupportedImageFormat;
  // The default strides of a PixelView, 3 bytes a pixel and 1 a channel, already describe both
  // orders, so only the format tells them apart. From here the thorough engine reads either order
  // in place, and the specified one gets its red-green-blue rows converted by readPixels.
  PixelView view;
  view.data = pixels;
  view.width = width;
  view.height = height;
  view.rowStride = stride;
  view.format = order == PixelOrder::Bgr ? PixelFormat::Bgr : PixelFormat::Rgb;
  return answerText(readPixels(view, timeoutMs));
}

namespace {

// readAllFile and readAllEncoded, with the thorough engine.
std::vector<Reading> readAllImageFile(DecoderState& state, const ImageFile& file, std::int32_t timeoutMs,
                                      int maxSymbols) {
  const auto callStart = std::chrono::steady_clock::now();
  std::vector<Reading> readings;
  ImageSource& image = state.thoroughImage;
  // Prepared before the try block so that a failed load and an exception can both fill in its
  // status; it is returned only when there are no readings.
  Reading failure;
  failure.engine = Engine::Thorough;
  try {
    const AnswerKind loaded = loadForThorough(image, file);
    if (loaded != AnswerKind::Read) {
      failure.status = loaded;
    } else {
      const auto decodeStart = std::chrono::steady_clock::now();
      // A wish for zero or fewer symbols is raised to one. The list in the state is passed in for
      // the results, so its memory can serve the next call.
      thorough::readSymbols(state.thorough, thorough::lumaSourceOf(image),
                            budgetFrom(thorough::steadyMicroseconds(), timeoutMs), std::max(maxSymbols, 1),
                            state.symbols);
      const double decodeMs = msBetween(decodeStart, std::chrono::steady_clock::now());
      releaseImage(image);
      readings = thoroughReadings(state.symbols, decodeMs);
    }
  } catch (...) {
    releaseImage(image);
    readings.clear();
    failure.status = AnswerKind::NotSupportedImageFormat;
  }
  // A search that found nothing has already produced its Timeout reading, so an empty list here
  // means that loading failed or something was thrown.
  if (readings.empty()) readings.push_back(failure);
  setElapsed(readings, msBetween(callStart, std::chrono::steady_clock::now()));
  return readings;
}

}  // namespace

std::vector<Reading> Decoder::readAllFile(const std::string& path, std::int32_t timeoutMs, int maxSymbols) {
  if (!state_) state_ = std::make_unique<State>();
  // This engine reads one symbol at most, so maxSymbols plays no part; the single reading also
  // carries any failure status.
  if (state_->engine == Engine::Specified) return {readFile(path, timeoutMs)};
  return readAllImageFile(*state_, ImageFile{&path, nullptr, 0}, timeoutMs, maxSymbols);
}

std::vector<Reading> Decoder::readAllEncoded(const std::uint8_t* bytes, std::size_t size, std::int32_t timeoutMs,
                                             int maxSymbols) {
  if (!state_) state_ = std::make_unique<State>();
  if (state_->engine == Engine::Specified) return {readEncoded(bytes, size, timeoutMs)};
  return readAllImageFile(*state_, ImageFile{nullptr, bytes, size}, timeoutMs, maxSymbols);
}

std::vector<Reading> Decoder::readAllPixels(const PixelView& view, std::int32_t timeoutMs, int maxSymbols) {
  if (!state_) state_ = std::make_unique<State>();
  if (state_->engine == Engine::Specified) return {readPixels(view, timeoutMs)};
  // There is nothing to load, so this one start serves for both the search time and the time of
  // the whole call.
  const auto callStart = std::chrono::steady_clock::now();
  thorough::LumaSource source;
  std::vector<Reading> readings;
  if (!lumaSourceOfView(view, source)) {
    Reading failure;
    failure.engine = Engine::Thorough;
    failure.status = AnswerKind::NotSupportedImageFormat;
    readings.push_back(failure);
  } else {
    thorough::readSymbols(state_->thorough, source, budgetFrom(thorough::steadyMicroseconds(), timeoutMs),
                          std::max(maxSymbols, 1), state_->symbols);
    // The time is taken while the arguments are evaluated, before thoroughReadings starts, so
    // decodeMs leaves out building the texts and ordering the readings. The elapsed time set below
    // includes them.
    readings = thoroughReadings(state_->symbols, msBetween(callStart, std::chrono::steady_clock::now()));
  }
  setElapsed(readings, msBetween(callStart, std::chrono::steady_clock::now()));
  return readings;
}

}  // namespace tarnwick
