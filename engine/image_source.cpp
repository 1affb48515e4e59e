// Image access: files decoded (PNG, JPEG, GIF, TIFF and WebP by their own
// libraries, GIF's, TIFF's and WebP's in a module loaded only for them; BMP
// by a decoder of our own; ICO by Qt's image reader and vector formats drawn,
// both by the Qt code, which is loaded only for them) and lent to the scan loop as
// 24-bit blue-green-red rows or tiles.
#include "decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "image/gif_tiff_webp_code.h"
#include "image/pixel_store.h"
#include "image/qt_image_code.h"
#include "image/raster_loaders.h"
#include "load_limits.h"
#include "vector_sniff.h"

namespace tarnwick {

// The pixels of a loaded image, in the layout they were decoded into.
struct PlatformImage {
  PixelBuffer pixels;
  ~PlatformImage() { freePixels(pixels); }
};

struct PlatformRows {
  PixelBuffer pixels;
  ~PlatformRows() { freePixels(pixels); }
};

namespace {

// The loader of each format decoded without Qt; GIF's, TIFF's and WebP's
// from their module, loaded on the first such file.
RasterLoader libraryLoaderFor(RasterFormat format) {
  switch (format) {
    case RasterFormat::Png:
      return loadPng;
    case RasterFormat::Jpeg:
      return loadJpeg;
    case RasterFormat::Bmp:
      return loadBmp;
    case RasterFormat::Gif:
    case RasterFormat::Tiff:
    case RasterFormat::WebP:
      break;
    default:
      return nullptr;
  }
  const GifTiffWebPCode* code = gifTiffWebPCode();
  if (code == nullptr) return nullptr;
  return format == RasterFormat::Gif ? code->loadGif : format == RasterFormat::Tiff ? code->loadTiff : code->loadWebP;
}

// Keeps decoded pixels as the source's.
bool takePixels(ImageSource& source, std::unique_ptr<PlatformImage> image) {
  if (image->pixels.store.base == nullptr) return false;
  source.width = image->pixels.store.width;
  source.height = image->pixels.height;
  source.image = image.release();
  return true;
}

// Decodes a raster image by its content: PNG, JPEG, GIF, TIFF and WebP by
// their libraries, BMP by its own decoder, ICO by the Qt code, straight into
// the pixels lent later.
bool loadRasterImage(ImageSource& source, const EncodedInput& input, std::int64_t deadlineMs) {
  const RasterFormat format = rasterFormatOf(input);
  auto image = std::make_unique<PlatformImage>();
  if (const RasterLoader load = libraryLoaderFor(format)) {
    if (!load(input, deadlineMs, image->pixels)) return false;
  } else if (format == RasterFormat::Ico) {
    const QtImageCode* qt = qtImageCode();
    if (qt == nullptr || !qt->loadRaster(input, format, deadlineMs, image->pixels)) return false;
  } else {
    return false;
  }
  return takePixels(source, std::move(image));
}

// Draws a vector image file through the Qt code.
bool loadDrawnImage(ImageSource& source, const std::string& path, std::int64_t deadlineMs) {
  const QtImageCode* qt = qtImageCode();
  auto image = std::make_unique<PlatformImage>();
  if (qt == nullptr || qt->loadVector(path.c_str(), deadlineMs, image->pixels) != VectorLoad::Loaded) return false;
  return takePixels(source, std::move(image));
}

}  // namespace

bool loadImage(ImageSource& source, const std::string& path) {
  releaseImage(source);
  // Every load ends by the cap, whatever the decode's budget.
  const std::int64_t deadlineMs = monotonicMs() + kLoadCapMs;
  if (vectorKindOfFile(path) != VectorKind::None) return loadDrawnImage(source, path, deadlineMs);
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
  const std::string head(reinterpret_cast<const char*>(bytes), std::min(size, kSniffBytes));
  if (vectorKindOf(head) == VectorKind::None) return false;
  // A vector image's drawing child reads a file: the bytes go into an
  // anonymous memory file, never onto a file system.
  const int fd = ::memfd_create("tarnwick-image", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < size;) {
    const ssize_t wrote = ::write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  const bool loaded = written && loadDrawnImage(source, "/proc/self/fd/" + std::to_string(fd), deadlineMs);
  ::close(fd);
  return loaded;
}

bool lockImageRows(ImageSource& source) {
  return lockImagePixels(source, preferredLayout(source.width, source.height));
}

bool lockImagePixels(ImageSource& source, PixelLayout layout) {
  unlockImageRows(source);
  if (source.image == nullptr) return false;
  auto lent = std::make_unique<PlatformRows>();
  PixelBuffer& decodedPixels = source.image->pixels;
  if (decodedPixels.store.base == nullptr) return false;
  // Decoded straight into their layout: lent as they are, or moved once into
  // the other layout when a caller asks for that one.
  const bool tiles = decodedPixels.store.tilesAcross != 0;
  if (tiles == (layout == PixelLayout::Tiles)) {
    lent->pixels = decodedPixels;
    decodedPixels = PixelBuffer{};
  } else {
    std::vector<std::uint8_t> scratch(3 * static_cast<std::size_t>(source.width));
    if (!allocatePixels(lent->pixels, source.width, source.height, layout)) return false;
    movePixels(decodedPixels, lent->pixels.store, scratch.data());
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
