// The image code that needs Qt: ICO through Qt's reader, WMF, EMF
// and SVG drawn (vector_image), each converted into the 24-bit rows or tiles
// the engines read. Built into a module that the loading path loads only when
// a file needs it, so that no other decode maps Qt.
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "decoder.h"
#include "image/qt_image_code.h"
#include "image/raster_loaders.h"
#include "load_limits.h"
#include "row_bands.h"
#include "vector_image.h"

namespace tarnwick {

namespace {

PixelStore rowStore(QImage& rows) { return PixelStore{rows.bits(), rows.bytesPerLine(), 0, rows.width()}; }

constexpr std::int64_t kMaxPixels = kMaxImagePixels;

bool sizeAcceptable(const QSize& size) { return imageSizeAcceptable(size.width(), size.height()); }

// Transparent pixels become white: a transparent background would otherwise
// read as black and hide the symbol.
QImage flattenOntoWhite(const QImage& image) {
  QImage flat(image.size(), QImage::Format_RGB32);
  if (flat.isNull()) return flat;
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.drawImage(0, 0, image);
  painter.end();
  return flat;
}

// Qt converts an image of more than 2^17 pixels on worker threads of its own
// and waits for them without a time limit; where no thread can be started
// (an address-space or process limit) that wait never ends. Bands below that
// size are converted on the calling thread.
constexpr std::int64_t kMaxBandPixels = (std::int64_t{1} << 17) - 1;

// Converts `image` into 24-bit pixels at `store` (same width), alpha
// composited onto white, band by band.
bool convertInBands(const QImage& image, const PixelStore& store) {
  const int width = image.width();
  const int bandHeight = static_cast<int>(std::max<std::int64_t>(1, kMaxBandPixels / width));
  for (int top = 0; top < image.height(); top += bandHeight) {
    const int height = std::min(bandHeight, image.height() - top);
    QImage band = image.copy(0, top, width, height);
    if (band.hasAlphaChannel()) band = flattenOntoWhite(band);
    band = band.convertToFormat(QImage::Format_BGR888);
    if (band.isNull() || band.width() != width || band.height() != height) return false;
    for (int y = 0; y < height; ++y) storeRow(store, top + y, band.constScanLine(y));
  }
  return true;
}

// The flattened colour of each index of an indexed or 1-bit image, found by
// converting one pixel of every index the way convertInBands converts them all.
bool paletteColours(const QImage& image, int indices, std::uint8_t (&colours)[256][3]) {
  QImage probe(indices, 1, image.format());
  if (probe.isNull()) return false;
  probe.setColorTable(image.colorTable());
  // The bytes are written directly: an index beyond the colour table is kept.
  uchar* bits = probe.scanLine(0);
  if (image.format() == QImage::Format_Indexed8) {
    for (int index = 0; index < indices; ++index) bits[index] = static_cast<uchar>(index);
  } else {
    bits[0] = image.format() == QImage::Format_Mono ? 0x40 : 0x02;  // pixel 0 index 0, pixel 1 index 1
  }
  QImage probeRows(indices, 1, QImage::Format_BGR888);
  if (probeRows.isNull() || !convertInBands(probe, rowStore(probeRows))) return false;
  for (int index = 0; index < indices; ++index) {
    std::memcpy(colours[index], probeRows.constScanLine(0) + 3 * index, 3);
  }
  return true;
}

inline std::uint32_t premultiplied(std::uint32_t channel, std::uint32_t alpha) {
  return premultipliedChannel(channel, alpha);
}

// Where convertRows reads and writes: plain pointers taken once, so that
// threads never call QImage's non-const accessors.
struct RowPass {
  const uchar* in;
  std::ptrdiff_t inStride;
  PixelStore out;
  QImage::Format format;
  const std::uint8_t (*palette)[3];
};

bool convertRows(const RowPass& pass, int top, int bottom);

// Converts the usual decoded formats into `rows`, with the same bytes as
// convertInBands: alpha over white is the premultiplied colour plus
// 255 - alpha in each channel, Qt's own rounding. Large images are converted
// in bands on a few threads. Returns false, having decided nothing, for any
// other format (and for premultiplied pixels whose colour exceeds their
// alpha), which convertInBands then handles.
bool convertDirectly(const QImage& image, const PixelStore& store) {
  // The loops read 32-bit pixels as bytes in little-endian order.
  if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) return false;
  const int width = image.width();
  const int height = image.height();
  const QImage::Format format = image.format();
  std::uint8_t palette[256][3];
  switch (format) {
    case QImage::Format_Indexed8:
      if (!paletteColours(image, 256, palette)) return false;
      break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      if (!paletteColours(image, 2, palette)) return false;
      break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_Grayscale8:
      break;
    default:
      return false;
  }
  const RowPass pass{image.constBits(), image.bytesPerLine(), store, format, palette};
  return convertRowBands(height, rowBandThreads(static_cast<long long>(width) * height),
                         [&pass](int top, int bottom) { return convertRows(pass, top, bottom); });
}

bool convertRows(const RowPass& pass, int top, int bottom) {
  const int width = pass.out.width;
  const auto palette = pass.palette;
  // Rows are converted in place; for tiles, into one row of scratch that is
  // then stored tile by tile.
  const bool tiled = pass.out.tilesAcross != 0;
  std::vector<std::uint8_t> scratch;
  try {
    scratch.resize(tiled ? 3 * static_cast<std::size_t>(width) : 0);
  } catch (const std::bad_alloc&) {
    return false;  // runs on a band thread: nothing may escape
  }
  for (int y = top; y < bottom; ++y) {
    const uchar* in = pass.in + y * pass.inStride;
    std::uint8_t* const rowStart = tiled ? scratch.data() : pass.out.base + y * pass.out.stride;
    std::uint8_t* out = rowStart;
    switch (pass.format) {
      case QImage::Format_RGB32: {
        // Little-endian 0xffRRGGBB: blue, green, red, then the unused byte.
        // Four pixels at a time become three 32-bit words.
        int x = 0;
        for (; x + 4 <= width; x += 4, in += 16, out += 12) {
          std::uint32_t p[4];
          std::memcpy(p, in, 16);
          const std::uint32_t words[3] = {(p[0] & 0xffffffu) | (p[1] << 24),
                                          ((p[1] >> 8) & 0xffffu) | (p[2] << 16),
                                          ((p[2] >> 16) & 0xffu) | (p[3] << 8)};
          std::memcpy(out, words, 12);
        }
        for (; x < width; ++x, in += 4, out += 3) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
        }
        break;
      }
      case QImage::Format_ARGB32:
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
          const std::uint32_t alpha = in[3];
          const std::uint32_t white = 255 - alpha;
          out[0] = static_cast<std::uint8_t>(premultiplied(in[0], alpha) + white);
          out[1] = static_cast<std::uint8_t>(premultiplied(in[1], alpha) + white);
          out[2] = static_cast<std::uint8_t>(premultiplied(in[2], alpha) + white);
        }
        break;
      case QImage::Format_ARGB32_Premultiplied:
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
          const std::uint32_t alpha = in[3];
          if (in[0] > alpha || in[1] > alpha || in[2] > alpha) return false;
          out[0] = static_cast<std::uint8_t>(in[0] + (255 - alpha));
          out[1] = static_cast<std::uint8_t>(in[1] + (255 - alpha));
          out[2] = static_cast<std::uint8_t>(in[2] + (255 - alpha));
        }
        break;
      case QImage::Format_RGB888:
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      case QImage::Format_BGR888:
        std::memcpy(out, in, 3 * static_cast<std::size_t>(width));
        break;
      case QImage::Format_Grayscale8:
        for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
        break;
      case QImage::Format_Indexed8:
        for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, palette[in[x]], 3);
        break;
      case QImage::Format_Mono:
        for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, palette[(in[x >> 3] >> (7 - (x & 7))) & 1], 3);
        break;
      case QImage::Format_MonoLSB:
        for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, palette[(in[x >> 3] >> (x & 7)) & 1], 3);
        break;
      default:
        return false;
    }
    if (tiled) storeRow(pass.out, y, rowStart);
  }
  return true;
}

// The encoded image as Qt's image readers see it, refusing to give more
// bytes once the load's deadline has passed: every reader then stops, with an
// error or with what it has, and the load is refused. (The readers take the
// file in pieces as they decode, so this bounds how long any of them runs.)
// Unbuffered, so that each read is at the device's own position.
class DeadlineDevice : public QIODevice {
 public:
  DeadlineDevice(const EncodedInput& input, std::int64_t deadlineMs) : input_(input), deadlineMs_(deadlineMs) {}
  bool late() const { return late_; }
  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(input_.size); }
  bool seek(qint64 pos) override {
    if (pos < 0) return false;
    offset_ = static_cast<std::uint64_t>(pos);
    return QIODevice::seek(pos);
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (monotonicMs() > deadlineMs_) {
      late_ = true;
      return -1;
    }
    if (offset_ >= input_.size) return 0;
    const std::size_t got = readEncoded(input_, offset_, data, static_cast<std::size_t>(maxSize));
    offset_ += got;
    return static_cast<qint64>(got);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  EncodedInput input_;
  std::int64_t deadlineMs_;
  std::uint64_t offset_ = 0;
  bool late_ = false;
};

// A reader goes on after its last read, so it gets no more bytes from this
// long before the deadline on.
constexpr std::int64_t kReaderTailMs = 1000;

// Qt's reader for each of the formats read through Qt.
const char* qtFormatName(RasterFormat format) { return format == RasterFormat::Ico ? "ico" : nullptr; }

// Decodes an ICO image through Qt's reader for that format alone, within
// the deadline.
bool readQtRasterImage(const EncodedInput& input, const char* formatName, std::int64_t deadlineMs, QImage& decoded) {
  QImageReader::setAllocationLimit(static_cast<int>((kMaxPixels * 4) >> 20));
  DeadlineDevice device(input, deadlineMs - kReaderTailMs);
  if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  QImageReader reader(&device, formatName);
  // Only the named format's reader is tried: Qt's other readers take
  // formats (and text files) that are not read here.
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(false);
  const QSize announced = reader.size();
  if (announced.isValid() && !sizeAcceptable(announced)) return false;
  // A reader that stops early (a truncated file) leaves the rest of its image
  // as it found the memory, which may hold what an earlier load left there.
  // The readers draw into the image they are given when it has their size and
  // format, so they get one of zeros: a truncated file always gives the same
  // pixels, and a whole one the same as ever.
  const QImage::Format announcedFormat = reader.imageFormat();
  if (announced.isValid() && announcedFormat != QImage::Format_Invalid) {
    const std::int64_t bytes = static_cast<std::int64_t>(announced.width()) * announced.height() *
                               QImage::toPixelFormat(announcedFormat).bitsPerPixel() / 8;
    if (bytes <= kMaxPixels * 4) {
      decoded = QImage(announced, announcedFormat);
      if (!decoded.isNull()) decoded.fill(0);
    }
  }
  return reader.read(&decoded) && !device.late() && monotonicMs() <= deadlineMs;
}

// Qt finds its image format plugins on the first read, through a plugin
// factory of its own that several threads building at once, with no
// application object, can leave corrupting the heap (decoders on worker
// threads, as tarnwick-scan runs them). It is built once, before any read
// through Qt.
void prepareImageReaders() {
  static std::once_flag once;
  std::call_once(once, [] { (void)QImageReader::supportedImageFormats(); });
}


// Converts a decoded image into pixels of its own, in the layout its size
// suits, alpha over white.
bool pixelsOf(QImage& decoded, PixelBuffer& pixels) {
  if (decoded.isNull() || !sizeAcceptable(decoded.size())) return false;
  const int width = decoded.width();
  const int height = decoded.height();
  if (!allocatePixels(pixels, width, height, preferredLayout(width, height))) return false;
  bool converted = false;
  {
    const std::shared_lock<std::shared_mutex> qtInUse(qtImageCodeLock());
    converted = convertDirectly(decoded, pixels.store) || convertInBands(decoded, pixels.store);
  }
  // One copy of the pixels is enough.
  decoded = QImage();
  if (!converted) freePixels(pixels);
  return converted;
}

bool loadRaster(const EncodedInput& input, RasterFormat format, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  const char* formatName = qtFormatName(format);
  if (formatName == nullptr) return false;
  QImage decoded;
  {
    const std::shared_lock<std::shared_mutex> qtInUse(qtImageCodeLock());
    prepareImageReaders();
    if (!readQtRasterImage(input, formatName, deadlineMs, decoded)) return false;
  }
  return pixelsOf(decoded, pixels);
}

VectorLoad loadVector(const char* path, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  QImage decoded;
  const VectorLoad load = loadVectorImage(path, decoded, deadlineMs);
  if (load != VectorLoad::Loaded) return load;
  return pixelsOf(decoded, pixels) ? VectorLoad::Loaded : VectorLoad::Failed;
}

// The command line's output is its answer alone.
void quietMessages() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

}  // namespace

const QtImageCode& qtImageCodeTable() {
  static const QtImageCode table{loadRaster, loadVector, quietMessages};
  return table;
}

}  // namespace tarnwick
