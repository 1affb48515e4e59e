// Image access: files decoded by Qt's image readers (or rendered, for vector
// formats) and lent to the scan loop as 24-bit blue-green-red rows.
#include "decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "jpeg_scans.h"
#include "load_limits.h"
#include "row_bands.h"
#include "vector_image.h"

namespace tarnwick {

struct PlatformImage {
  QImage decoded;
};

struct PlatformRows {
  QImage rows;                    // rows layout: Format_BGR888, blue, green, red bytes per pixel
  std::uint8_t* tiles = nullptr;  // tiled layout: tilesAcross x tilesDown tiles, from std::aligned_alloc
  ~PlatformRows() { std::free(tiles); }
};

namespace {

// Where converted pixels go: rows `stride` apart, or tiles (tilesAcross != 0).
struct PixelStore {
  std::uint8_t* base;
  std::ptrdiff_t stride;
  std::int32_t tilesAcross;
  int width;
};

PixelStore rowStore(QImage& rows) { return PixelStore{rows.bits(), rows.bytesPerLine(), 0, rows.width()}; }

// Stores one converted row of 3 * width bytes as image row y.
void storeRow(const PixelStore& store, int y, const std::uint8_t* row) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(store.width);
  if (store.tilesAcross == 0) {
    std::memcpy(store.base + y * store.stride, row, rowBytes);
    return;
  }
  constexpr std::size_t kPiece = 3 * kTileWidth;
  std::uint8_t* out = store.base + tiledPixelOffset(store.tilesAcross, 0, y);
  for (std::size_t at = 0; at < rowBytes; at += kPiece, out += kTileBytes) {
    std::memcpy(out, row + at, std::min(kPiece, rowBytes - at));
  }
}

// Images up to 1 GiB of 32-bit pixels are accepted.
constexpr std::int64_t kMaxPixels = (std::int64_t{1} << 30) / 4;

bool sizeAcceptable(const QSize& size) {
  if (size.width() <= 0 || size.height() <= 0) return false;
  return static_cast<std::int64_t>(size.width()) * size.height() <= kMaxPixels;
}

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

// c * a / 255 rounded as Qt premultiplies a channel.
inline std::uint32_t premultiplied(std::uint32_t channel, std::uint32_t alpha) {
  const std::uint32_t t = channel * alpha;
  return (t + (t >> 8) + 0x80) >> 8;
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

// The file as Qt's image readers see it, refusing to give more bytes once
// the load's deadline has passed: every reader then stops, with an error or
// with what it has, and the load is refused. (The readers take the file in
// pieces as they decode, so this bounds how long any of them runs.)
class DeadlineFile : public QFile {
 public:
  explicit DeadlineFile(std::int64_t deadlineMs) : deadlineMs_(deadlineMs) {}
  bool late() const { return late_; }
  // At most this many bytes a read, for a reader that takes short reads.
  void setMaxRead(qint64 bytes) { maxRead_ = bytes; }
  // Two bytes handed out in place of the file once it is late, for a reader
  // that would otherwise take the end of the file for the end of the image
  // and finish it.
  void setLateBytes(const char (&bytes)[3]) { lateBytes_ = bytes; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (monotonicMs() > deadlineMs_) {
      late_ = true;
      if (lateBytes_ == nullptr || maxSize < 2) return -1;
      std::memcpy(data, lateBytes_, 2);
      return 2;
    }
    return QFile::readData(data, std::min(maxSize, maxRead_));
  }

 private:
  std::int64_t deadlineMs_;
  qint64 maxRead_ = std::numeric_limits<qint64>::max();
  const char* lateBytes_ = nullptr;
  bool late_ = false;
};

// A reader goes on after its last read (a JPEG's output pass, for one: half
// a second at the largest size), so it gets no more bytes from this long
// before the deadline on.
constexpr std::int64_t kReaderTailMs = 1000;

// The JPEG reader takes whatever a read gives. Its scans can be a few dozen
// bytes each with a pass over the whole image behind every one, so it gets
// the file in small reads, and once late a second frame header, which
// libjpeg refuses at once (at the end of the file it would still draw the
// whole image from the scans it has).
constexpr qint64 kJpegMaxRead = 1024;
constexpr char kJpegSecondFrame[3] = "\xFF\xC0";

// Decodes a raster image file through Qt's readers, by content, within the
// deadline.
bool readRasterImage(const std::string& path, std::int64_t deadlineMs, QImage& decoded) {
  QImageReader::setAllocationLimit(static_cast<int>((kMaxPixels * 4) >> 20));
  // Opened here, not by name through Qt, so the path's bytes are used as
  // they are; non-blocking, so a file swapped for a FIFO cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  DeadlineFile file(deadlineMs - kReaderTailMs);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  unsigned char head[3];
  if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && looksLikeJpeg(head, sizeof head)) {
    if (countJpegScans(fd, kMaxJpegScans, deadlineMs) > kMaxJpegScans) return false;
    file.setMaxRead(kJpegMaxRead);
    file.setLateBytes(kJpegSecondFrame);
  }
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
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
  return reader.read(&decoded) && !file.late() && monotonicMs() <= deadlineMs;
}

// Lines across the rows read a new row at nearly every sample; large pages
// spare most of the address translations that costs. Asked for before the
// rows are first written.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

void preferLargePages(std::uint8_t* bytes, std::size_t size) {
  constexpr std::uintptr_t kLargePage = kLargePageBytes;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
  const auto end = begin + size;
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = end & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Qt finds its image format plugins on the first read, through a plugin
// factory of its own that several threads building at once, with no
// application object, can leave corrupting the heap (decoders on worker
// threads, as tarnwick-scan runs them). It is built once, before any read.
void prepareImageReaders() {
  static std::once_flag once;
  std::call_once(once, [] { (void)QImageReader::supportedImageFormats(); });
}

}  // namespace

bool loadImage(ImageSource& source, const std::string& path) {
  prepareImageReaders();
  releaseImage(source);
  // Every load ends by the cap, whatever the decode's budget.
  const std::int64_t deadlineMs = monotonicMs() + kLoadCapMs;
  QImage decoded;
  switch (loadVectorImage(path, decoded, deadlineMs)) {
    case VectorLoad::Failed:
      return false;
    case VectorLoad::Loaded:
      break;
    case VectorLoad::NotVector: {
      const std::shared_lock<std::shared_mutex> qtInUse(qtImageCodeLock());
      if (!readRasterImage(path, deadlineMs, decoded)) return false;
      break;
    }
  }
  if (decoded.isNull() || !sizeAcceptable(decoded.size())) return false;
  source.image = new PlatformImage{std::move(decoded)};
  source.width = source.image->decoded.width();
  source.height = source.image->decoded.height();
  return true;
}

bool lockImageRows(ImageSource& source) {
  const std::int64_t rowBytes = 3 * static_cast<std::int64_t>(source.width) * source.height;
  // Tiles cover whole bands of kTileHeight rows, so a flat image would leave
  // most of each tile empty: tiles only where they take at most an eighth
  // more than rows.
  const std::int64_t tileBytes = tiledImageBytes(source.width, source.height);
  const bool tiled = rowBytes >= kTiledLayoutMinBytes && tileBytes <= rowBytes + rowBytes / 8;
  return lockImagePixels(source, tiled ? PixelLayout::Tiles : PixelLayout::Rows);
}

bool lockImagePixels(ImageSource& source, PixelLayout layout) {
  unlockImageRows(source);
  if (source.image == nullptr) return false;
  QImage& decoded = source.image->decoded;
  if (decoded.width() != source.width || decoded.height() != source.height) return false;
  auto lent = std::make_unique<PlatformRows>();
  PixelStore store{};
  if (layout == PixelLayout::Rows) {
    lent->rows = QImage(decoded.size(), QImage::Format_BGR888);
    if (lent->rows.isNull()) return false;
    preferLargePages(lent->rows.bits(), static_cast<std::size_t>(lent->rows.sizeInBytes()));
    store = rowStore(lent->rows);
  } else {
    const std::int32_t tilesAcross = tilesAcrossFor(source.width);
    const auto bytes = static_cast<std::size_t>(tiledImageBytes(source.width, source.height));
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t alignment = bytes >= kLargePageBytes ? kLargePageBytes : kTileBytes;
    lent->tiles = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment));
    if (lent->tiles == nullptr) return false;
    preferLargePages(lent->tiles, bytes);
    store = PixelStore{lent->tiles, 0, tilesAcross, source.width};
  }
  bool converted = false;
  {
    const std::shared_lock<std::shared_mutex> qtInUse(qtImageCodeLock());
    converted = convertDirectly(decoded, store) || convertInBands(decoded, store);
  }
  // One copy of the pixels is enough once they are lent.
  decoded = QImage();
  if (!converted) return false;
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
