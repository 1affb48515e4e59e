// Image access: files decoded by Qt's image readers (or rendered, for vector
// formats) and lent to the scan loop as 24-bit blue-green-red rows.
#include "decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "vector_image.h"

namespace tarnwick {

struct PlatformImage {
  QImage decoded;
};

struct PlatformRows {
  QImage rows;  // Format_BGR888: blue, green, red bytes per pixel
};

namespace {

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

// Converts `image` into the 24-bit rows of `rows` (same size), alpha
// composited onto white, band by band.
bool convertInBands(const QImage& image, QImage& rows) {
  const int width = image.width();
  const int bandHeight = static_cast<int>(std::max<std::int64_t>(1, kMaxBandPixels / width));
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  for (int top = 0; top < image.height(); top += bandHeight) {
    const int height = std::min(bandHeight, image.height() - top);
    QImage band = image.copy(0, top, width, height);
    if (band.hasAlphaChannel()) band = flattenOntoWhite(band);
    band = band.convertToFormat(QImage::Format_BGR888);
    if (band.isNull() || band.width() != width || band.height() != height) return false;
    for (int y = 0; y < height; ++y) {
      std::memcpy(rows.scanLine(top + y), band.constScanLine(y), rowBytes);
    }
  }
  return true;
}

}  // namespace

bool loadImage(ImageSource& source, const std::string& path) {
  releaseImage(source);
  QImage decoded;
  switch (loadVectorImage(path, decoded)) {
    case VectorLoad::Failed:
      return false;
    case VectorLoad::Loaded:
      break;
    case VectorLoad::NotVector: {
      QImageReader::setAllocationLimit(static_cast<int>((kMaxPixels * 4) >> 20));
      // Opened here, not by name through Qt, so the path's bytes are used as
      // they are; non-blocking, so a file swapped for a FIFO cannot hang us.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      struct stat info {};
      QFile file;
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
          !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
      }
      QImageReader reader(&file);
      reader.setDecideFormatFromContent(true);
      reader.setAutoTransform(false);
      const QSize announced = reader.size();
      if (announced.isValid() && !sizeAcceptable(announced)) return false;
      if (!reader.read(&decoded)) return false;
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
  unlockImageRows(source);
  if (source.image == nullptr) return false;
  QImage& decoded = source.image->decoded;
  QImage rows(decoded.size(), QImage::Format_BGR888);
  const bool converted = !rows.isNull() && convertInBands(decoded, rows);
  // One copy of the pixels is enough once the rows exist.
  decoded = QImage();
  if (!converted || rows.width() != source.width || rows.height() != source.height) return false;
  source.lockRecord = new PlatformRows{std::move(rows)};
  const QImage& lent = source.lockRecord->rows;
  source.stride = static_cast<std::int32_t>(lent.bytesPerLine());
  source.pixels = lent.constBits();
  return true;
}

void unlockImageRows(ImageSource& source) {
  delete source.lockRecord;
  source.lockRecord = nullptr;
  source.pixels = nullptr;
  source.stride = 0;
}

void releaseImage(ImageSource& source) {
  unlockImageRows(source);
  delete source.image;
  source.image = nullptr;
}

}  // namespace tarnwick
