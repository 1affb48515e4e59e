// Image access: files decoded (PNG, JPEG, GIF, TIFF and WebP by their own
// libraries, BMP and ICO by Qt's image readers, vector formats rendered) and lent
// to the scan loop as 24-bit blue-green-red rows or tiles.
#include "decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "image/encoded_input.h"
#include "image/pixel_store.h"
#include "image/raster_loaders.h"
#include "load_limits.h"
#include "row_bands.h"
#include "vector_image.h"

namespace tarnwick {

// Either the pixels a loader decoded straight into the layout they are lent
// in, or an image decoded by Qt's readers (or drawn from a vector file), to
// be converted when lent.
struct PlatformImage {
  QImage decoded;
  PixelBuffer pixels;
  ~PlatformImage() { freePixels(pixels); }
};

struct PlatformRows {
  PixelBuffer pixels;
  ~PlatformRows() { freePixels(pixels); }
};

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

// The loader of each format decoded by its own library.
RasterLoader libraryLoaderFor(RasterFormat format) {
  switch (format) {
    case RasterFormat::Png:
      return loadPng;
    case RasterFormat::Jpeg:
      return loadJpeg;
    case RasterFormat::Gif:
      return loadGif;
    case RasterFormat::Tiff:
      return loadTiff;
    case RasterFormat::WebP:
      return loadWebP;
    default:
      return nullptr;
  }
}

// Qt's reader for each of the formats read through Qt.
const char* qtFormatName(RasterFormat format) {
  switch (format) {
    case RasterFormat::Bmp:
      return "bmp";
    case RasterFormat::Ico:
      return "ico";
    default:
      return nullptr;
  }
}

// Decodes a BMP or ICO image through Qt's reader for that
// format alone, within the deadline.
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
// through Qt (PNG and JPEG never need it).
void prepareImageReaders() {
  static std::once_flag once;
  std::call_once(once, [] { (void)QImageReader::supportedImageFormats(); });
}

// Decodes a raster image by its content: PNG, JPEG, GIF, TIFF and WebP by
// their libraries straight into the pixels lent later, the other formats read
// through Qt.
bool loadRasterImage(ImageSource& source, const EncodedInput& input, std::int64_t deadlineMs) {
  const RasterFormat format = rasterFormatOf(input);
  auto image = std::make_unique<PlatformImage>();
  if (const RasterLoader load = libraryLoaderFor(format)) {
    if (!load(input, deadlineMs, image->pixels)) return false;
    source.width = image->pixels.store.width;
    source.height = image->pixels.height;
    source.image = image.release();
    return true;
  }
  const char* formatName = qtFormatName(format);
  if (formatName == nullptr) return false;
  {
    const std::shared_lock<std::shared_mutex> qtInUse(qtImageCodeLock());
    prepareImageReaders();
    if (!readQtRasterImage(input, formatName, deadlineMs, image->decoded)) return false;
  }
  if (image->decoded.isNull() || !sizeAcceptable(image->decoded.size())) return false;
  source.width = image->decoded.width();
  source.height = image->decoded.height();
  source.image = image.release();
  return true;
}

// Keeps a drawn vector image as the source's, to be converted when lent.
bool takeDrawnImage(ImageSource& source, QImage decoded) {
  if (decoded.isNull() || !sizeAcceptable(decoded.size())) return false;
  source.image = new PlatformImage{std::move(decoded), PixelBuffer{}};
  source.width = source.image->decoded.width();
  source.height = source.image->decoded.height();
  return true;
}

}  // namespace

bool loadImage(ImageSource& source, const std::string& path) {
  releaseImage(source);
  // Every load ends by the cap, whatever the decode's budget.
  const std::int64_t deadlineMs = monotonicMs() + kLoadCapMs;
  QImage decoded;
  switch (loadVectorImage(path, decoded, deadlineMs)) {
    case VectorLoad::Failed:
      return false;
    case VectorLoad::Loaded:
      return takeDrawnImage(source, std::move(decoded));
    case VectorLoad::NotVector:
      break;
  }
  // Opened here, not by name through a library, so the path's bytes are used
  // as they are; non-blocking, so a file swapped for a FIFO cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool loaded = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const EncodedInput input{nullptr, fd, static_cast<std::uint64_t>(info.st_size)};
    loaded = loadRasterImage(source, input, deadlineMs);
  }
  ::close(fd);
  return loaded;
}

bool loadEncodedImage(ImageSource& source, const std::uint8_t* bytes, std::size_t size) {
  releaseImage(source);
  if (bytes == nullptr || size == 0) return false;
  const std::int64_t deadlineMs = monotonicMs() + kLoadCapMs;
  const EncodedInput input{bytes, -1, size};
  if (rasterFormatOf(input) != RasterFormat::Unknown) return loadRasterImage(source, input, deadlineMs);
  // Anything else may be a vector image, whose drawing child reads a file:
  // the bytes go into an anonymous memory file, never onto a file system.
  const int fd = ::memfd_create("tarnwick-image", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < size;) {
    const ssize_t wrote = ::write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  QImage decoded;
  const VectorLoad vector =
      written ? loadVectorImage("/proc/self/fd/" + std::to_string(fd), decoded, deadlineMs) : VectorLoad::Failed;
  ::close(fd);
  return vector == VectorLoad::Loaded && takeDrawnImage(source, std::move(decoded));
}

bool lockImageRows(ImageSource& source) {
  return lockImagePixels(source, preferredLayout(source.width, source.height));
}

bool lockImagePixels(ImageSource& source, PixelLayout layout) {
  unlockImageRows(source);
  if (source.image == nullptr) return false;
  auto lent = std::make_unique<PlatformRows>();
  PixelBuffer& decodedPixels = source.image->pixels;
  if (decodedPixels.store.base != nullptr) {
    // Decoded straight into their layout: lent as they are, or copied once
    // into the other layout when a caller asks for that one.
    const bool tiles = decodedPixels.store.tilesAcross != 0;
    if (tiles == (layout == PixelLayout::Tiles)) {
      lent->pixels = decodedPixels;
      decodedPixels = PixelBuffer{};
    } else {
      std::vector<std::uint8_t> scratch(3 * static_cast<std::size_t>(source.width));
      if (!allocatePixels(lent->pixels, source.width, source.height, layout)) return false;
      movePixels(decodedPixels, lent->pixels.store, scratch.data());
    }
  } else {
    QImage& decoded = source.image->decoded;
    if (decoded.width() != source.width || decoded.height() != source.height) return false;
    if (!allocatePixels(lent->pixels, source.width, source.height, layout)) return false;
    bool converted = false;
    {
      const std::shared_lock<std::shared_mutex> qtInUse(qtImageCodeLock());
      converted = convertDirectly(decoded, lent->pixels.store) || convertInBands(decoded, lent->pixels.store);
    }
    // One copy of the pixels is enough once they are lent.
    decoded = QImage();
    if (!converted) return false;
  }
  const PixelStore store = lent->pixels.store;
  source.lockRecord = lent.release();
  source.stride = static_cast<std::int32_t>(store.stride);
  source.tilesAcross = store.tilesAcross;
  source.pixels = store.base;
  return true;
}

void unlockImageRows(ImageSource& source) {
  delete source.lockRecord;
  source.lockRecord = nullptr;
  source.pixels = nullptr;
  source.stride = 0;
  source.tilesAcross = 0;
}

void releaseImage(ImageSource& source) {
  unlockImageRows(source);
  delete source.image;
  source.image = nullptr;
}

}  // namespace tarnwick
