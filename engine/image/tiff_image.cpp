// TIFF through libtiff: the first page, strip by strip or tile by tile into
// the 24-bit pixels the engines read, as Qt's TIFF reader took each variant
// (by libtiff too): bilevel, grey, 8-bit palette and 16-bit images from their
// samples, the others through libtiff's conversion to 8-bit RGBA, read a
// strip or a row of tiles at a time.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "load_limits.h"
#include "raster_loaders.h"

namespace tarnwick {

namespace {

// The largest buffer libtiff may take at once: a strip of 256 MB holds an
// uncompressed 8-bit RGB strip of 16384 pixels by 5000 rows; a file that
// needs more in one piece is refused.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{256} << 20;

struct TiffRead {
  const EncodedInput* input;
  std::uint64_t offset = 0;
  std::int64_t deadlineMs = 0;
};

tmsize_t readProc(thandle_t handle, void* out, tmsize_t count) {
  auto* read = static_cast<TiffRead*>(handle);
  if (count < 0 || monotonicMs() > read->deadlineMs) return -1;
  const std::size_t got = readEncoded(*read->input, read->offset, out, static_cast<std::size_t>(count));
  read->offset += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* read = static_cast<TiffRead*>(handle);
  switch (whence) {
    case SEEK_SET:
      read->offset = offset;
      break;
    case SEEK_CUR:
      read->offset += offset;
      break;
    case SEEK_END:
      read->offset = read->input->size + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return read->offset;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<TiffRead*>(handle)->input->size; }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages are dropped: a damaged file answers like any other.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// How a row of samples becomes 24-bit pixels: the variants Qt's reader took
// from their samples, with its conversion to 24 bits, and 8-bit RGB, which
// it took through libtiff's RGBA conversion, whose bytes are the samples'.
enum class SampleKind {
  Bilevel,     // 1 bit a pixel, most significant first, through a table of 2
  Table,       // 8-bit grey or palette index, through a table of 256
  Grey16,      // native-endian 16-bit grey
  Rgb16,       // native-endian 16-bit red, green, blue
  Rgba16,      // native-endian 16-bit red, green, blue, straight alpha
  Rgba16Pre,   // native-endian 16-bit red, green, blue, premultiplied alpha
  Rgb8,        // red, green, blue (and samples after them, unused)
  Rgba8,       // red, green, blue, straight alpha (and samples after them)
  Rgba8Pre,    // red, green, blue, premultiplied alpha (and samples after them)
  Rgba8Unpre,  // red, green, blue, straight alpha, premultiplied as libtiff does
};

// Qt's 16-bit to 8-bit rounding (halves down) and its painting of 16-bit
// alpha over white.
inline std::uint32_t to8(std::uint32_t value) { return (value + 128) / 257; }
inline std::uint8_t overWhite16(std::uint32_t channel, std::uint32_t alpha) {
  const std::uint32_t t = channel * alpha;
  const std::uint32_t premultiplied = (t + (t >> 16) + 0x8000u) >> 16;
  return static_cast<std::uint8_t>(to8(premultiplied) + 255 - to8(alpha));
}
// A premultiplied channel over white; one that exceeds its alpha saturates.
inline std::uint8_t premultipliedOverWhite(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, channel + 255 - alpha));
}

struct SampleLayout {
  SampleKind kind;
  int samples;  // samples a pixel
  std::uint8_t table[256][3];
};

// Converts `count` pixels of samples starting at pixel `first` of `in` (a
// row or a tile row) into `out`.
void convertSamples(const SampleLayout& layout, const std::uint8_t* in, int first, int count, std::uint8_t* out) {
  const int n = layout.samples;
  switch (layout.kind) {
    case SampleKind::Bilevel:
      for (int x = first; x < first + count; ++x, out += 3) {
        std::memcpy(out, layout.table[(in[x >> 3] >> (7 - (x & 7))) & 1], 3);
      }
      break;
    case SampleKind::Table:
      for (int x = first; x < first + count; ++x, out += 3) std::memcpy(out, layout.table[in[x]], 3);
      break;
    case SampleKind::Grey16: {
      const auto* p = reinterpret_cast<const std::uint16_t*>(in) + first;
      for (int i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = static_cast<std::uint8_t>(to8(p[i]));
      break;
    }
    case SampleKind::Rgb16: {
      const auto* p = reinterpret_cast<const std::uint16_t*>(in) + 3 * static_cast<std::ptrdiff_t>(first);
      for (int i = 0; i < count; ++i, p += 3, out += 3) {
        out[0] = static_cast<std::uint8_t>(to8(p[2]));
        out[1] = static_cast<std::uint8_t>(to8(p[1]));
        out[2] = static_cast<std::uint8_t>(to8(p[0]));
      }
      break;
    }
    case SampleKind::Rgba16:
    case SampleKind::Rgba16Pre: {
      const bool pre = layout.kind == SampleKind::Rgba16Pre;
      const auto* p = reinterpret_cast<const std::uint16_t*>(in) + 4 * static_cast<std::ptrdiff_t>(first);
      for (int i = 0; i < count; ++i, p += 4, out += 3) {
        for (int c = 0; c < 3; ++c) {
          out[c] = pre ? premultipliedOverWhite(to8(p[2 - c]), to8(p[3])) : overWhite16(p[2 - c], p[3]);
        }
      }
      break;
    }
    case SampleKind::Rgb8: {
      const std::uint8_t* p = in + n * static_cast<std::ptrdiff_t>(first);
      for (int i = 0; i < count; ++i, p += n, out += 3) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      }
      break;
    }
    case SampleKind::Rgba8:
    case SampleKind::Rgba8Pre:
    case SampleKind::Rgba8Unpre: {
      const std::uint8_t* p = in + n * static_cast<std::ptrdiff_t>(first);
      for (int i = 0; i < count; ++i, p += n, out += 3) {
        const std::uint32_t alpha = p[3];
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t v = p[2 - c];
          if (layout.kind == SampleKind::Rgba8) {
            out[c] = overWhite(v, alpha);
          } else if (layout.kind == SampleKind::Rgba8Pre) {
            out[c] = premultipliedOverWhite(v, alpha);
          } else {
            out[c] = premultipliedOverWhite((v * alpha + 127) / 255, alpha);
          }
        }
      }
      break;
    }
  }
}

enum class Route { Refused, Samples, Rgba };

// How Qt's reader read the page, and so how it is read here. For the RGBA
// route, whether Qt kept alpha (`rgbaAlpha`) and whether it took the pixels
// as premultiplied (`rgbaPremultiplied`).
Route chooseRoute(TIFF* tiff, SampleLayout& layout, bool& rgbaAlpha, bool& rgbaPremultiplied) {
  std::uint16_t photometric = 0;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return Route::Refused;
  std::uint16_t bits = 1;
  if (!TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits)) bits = 1;
  std::uint16_t samples = 1;
  if (!TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples)) samples = 1;
  std::uint16_t sampleFormat = SAMPLEFORMAT_VOID;
  if (!TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat)) sampleFormat = SAMPLEFORMAT_VOID;
  // Floating-point samples are not read.
  if (sampleFormat == SAMPLEFORMAT_IEEEFP) return Route::Refused;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  const bool haveExtra = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0;
  const int firstExtra = haveExtra ? extra[0] : -1;
  layout.samples = samples;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool blackIsZero = photometric == PHOTOMETRIC_MINISBLACK;
  if (grey && bits == 1 && samples == 1) {
    layout.kind = SampleKind::Bilevel;
    std::memset(layout.table[0], blackIsZero ? 0 : 255, 3);
    std::memset(layout.table[1], blackIsZero ? 255 : 0, 3);
    return Route::Samples;
  }
  if (grey && bits == 8 && samples == 1) {
    layout.kind = SampleKind::Table;
    for (int i = 0; i < 256; ++i) std::memset(layout.table[i], blackIsZero ? i : 255 - i, 3);
    return Route::Samples;
  }
  if (blackIsZero && bits == 16 && samples == 1) {
    layout.kind = SampleKind::Grey16;
    return Route::Samples;
  }
  if (photometric == PHOTOMETRIC_PALETTE && bits == 8 && samples == 1) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr || green == nullptr ||
        blue == nullptr) {
      return Route::Refused;
    }
    // Qt kept the high byte of each 16-bit entry.
    layout.kind = SampleKind::Table;
    for (int i = 0; i < 256; ++i) {
      layout.table[i][0] = static_cast<std::uint8_t>(blue[i] >> 8);
      layout.table[i][1] = static_cast<std::uint8_t>(green[i] >> 8);
      layout.table[i][2] = static_cast<std::uint8_t>(red[i] >> 8);
    }
    return Route::Samples;
  }
  if (bits == 16 && photometric == PHOTOMETRIC_RGB) {
    // Qt read these from their samples, interleaved, three or four of them.
    if (planar != PLANARCONFIG_CONTIG || samples < 3 || samples > 4) return Route::Refused;
    if (samples == 3) {
      layout.kind = SampleKind::Rgb16;
    } else {
      layout.kind = firstExtra == EXTRASAMPLE_ASSOCALPHA ? SampleKind::Rgba16Pre : SampleKind::Rgba16;
    }
    return Route::Samples;
  }
  if (bits == 16 && samples < 4 && samples != 2 && blackIsZero) return Route::Refused;
  if (bits == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG && samples >= 3) {
    if (samples == 3 || !haveExtra) {
      layout.kind = SampleKind::Rgb8;
    } else if (firstExtra == EXTRASAMPLE_UNASSALPHA) {
      layout.kind = SampleKind::Rgba8Unpre;
    } else if (firstExtra == EXTRASAMPLE_ASSOCALPHA) {
      layout.kind = SampleKind::Rgba8Pre;
    } else {
      layout.kind = SampleKind::Rgba8;  // unspecified: libtiff passes it on, Qt took it as straight
    }
    return Route::Samples;
  }
  // Everything else through libtiff's RGBA conversion: Qt kept alpha from
  // four samples on, premultiplied when the extra sample says what it is.
  rgbaAlpha = samples >= 4;
  rgbaPremultiplied = haveExtra && firstExtra != EXTRASAMPLE_UNSPECIFIED;
  return Route::Rgba;
}

// The page from its samples, a row or a row of tiles at a time.
bool readSamples(TIFF* tiff, const SampleLayout& layout, std::int64_t deadlineMs, PixelBuffer& pixels,
                 std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& converted) {
  const PixelStore& store = pixels.store;
  const int width = store.width;
  const int height = pixels.height;
  if (!TIFFIsTiled(tiff)) {
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    if (lineBytes <= 0) return false;
    try {
      buffer.resize(static_cast<std::size_t>(lineBytes));
    } catch (...) {
      return false;
    }
    for (int y = 0; y < height; ++y) {
      if ((y & 63) == 0 && monotonicMs() > deadlineMs) return false;
      if (TIFFReadScanline(tiff, buffer.data(), static_cast<std::uint32_t>(y), 0) < 0) return false;
      std::uint8_t* direct = directRow(store, y);
      convertSamples(layout, buffer.data(), 0, width, direct != nullptr ? direct : converted.data());
      if (direct == nullptr) storeRow(store, y, converted.data());
    }
    return true;
  }
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) ||
      tileWidth == 0 || tileHeight == 0) {
    return false;
  }
  // As Qt's reader: tiles of whole 16-pixel blocks only, for these variants.
  if (layout.kind != SampleKind::Rgb8 && layout.kind != SampleKind::Rgba8 && layout.kind != SampleKind::Rgba8Pre &&
      layout.kind != SampleKind::Rgba8Unpre && (tileWidth % 16 != 0 || tileHeight % 16 != 0)) {
    return false;
  }
  const tmsize_t tileBytes = TIFFTileSize(tiff);
  const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
  if (tileBytes <= 0 || tileRowBytes <= 0 || tileBytes / tileRowBytes < static_cast<tmsize_t>(tileHeight)) return false;
  try {
    buffer.resize(static_cast<std::size_t>(tileBytes));
  } catch (...) {
    return false;
  }
  for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(height); top += tileHeight) {
    if (monotonicMs() > deadlineMs) return false;
    const int rows = static_cast<int>(std::min<std::uint32_t>(tileHeight, height - top));
    for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(width); left += tileWidth) {
      if (TIFFReadTile(tiff, buffer.data(), left, top, 0, 0) < 0) return false;
      const int columns = static_cast<int>(std::min<std::uint32_t>(tileWidth, width - left));
      for (int i = 0; i < rows; ++i) {
        convertSamples(layout, buffer.data() + i * tileRowBytes, 0, columns, converted.data());
        storeSpan(store, static_cast<int>(left), static_cast<int>(top) + i, converted.data(), columns);
      }
    }
  }
  return true;
}

// The page through libtiff's RGBA conversion, a strip or a row of tiles at
// a time, in the order the rows are stored (Qt asked for the page's own
// orientation, so nothing is turned).
bool readRgba(TIFF* tiff, bool alpha, bool premultiplied, std::int64_t deadlineMs, PixelBuffer& pixels,
              std::vector<std::uint8_t>& converted) {
  char message[1024];
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) return false;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  image.req_orientation = orientation;
  const PixelStore& store = pixels.store;
  const int width = store.width;
  const int height = pixels.height;
  std::uint32_t band = 0;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  // A strip or a row of tiles at a time, but at most 64 MB of 32-bit pixels:
  // a larger band is read in parts, libtiff decoding its strip or tiles
  // again for each part.
  const std::uint32_t mostRows = std::max<std::uint32_t>(1, (std::uint32_t{64} << 20) / (4 * static_cast<std::uint32_t>(width)));
  band = std::clamp<std::uint32_t>(band, 1, std::min(mostRows, static_cast<std::uint32_t>(height)));
  std::vector<std::uint32_t> raster;
  bool read = true;
  try {
    raster.resize(static_cast<std::size_t>(width) * band);
  } catch (...) {
    read = false;
  }
  for (int top = 0; read && top < height; top += static_cast<int>(band)) {
    const int rows = std::min(static_cast<int>(band), height - top);
    image.row_offset = top;
    image.col_offset = 0;
    if (monotonicMs() > deadlineMs || !TIFFRGBAImageGet(&image, raster.data(), width, rows)) {
      read = false;
      break;
    }
    for (int i = 0; i < rows; ++i) {
      const std::uint32_t* in = raster.data() + static_cast<std::size_t>(i) * width;
      std::uint8_t* direct = directRow(store, top + i);
      std::uint8_t* out = direct != nullptr ? direct : converted.data();
      for (int x = 0; x < width; ++x, out += 3) {
        const std::uint32_t pixel = in[x];
        const std::uint32_t a = TIFFGetA(pixel);
        const std::uint32_t channels[3] = {TIFFGetB(pixel), TIFFGetG(pixel), TIFFGetR(pixel)};
        for (int c = 0; c < 3; ++c) {
          out[c] = !alpha         ? static_cast<std::uint8_t>(channels[c])
                   : premultiplied ? premultipliedOverWhite(channels[c], a)
                                   : overWhite(channels[c], a);
        }
      }
      if (direct == nullptr) storeRow(store, top + i, converted.data());
    }
  }
  TIFFRGBAImageEnd(&image);
  return read;
}

bool decodeTiff(TIFF* tiff, std::int64_t deadlineMs, PixelBuffer& pixels) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) return false;
  if (!imageSizeAcceptable(width, height)) return false;
  SampleLayout layout{};
  bool rgbaAlpha = false;
  bool rgbaPremultiplied = false;
  const Route route = chooseRoute(tiff, layout, rgbaAlpha, rgbaPremultiplied);
  if (route == Route::Refused) return false;
  // A tile far larger than the whole page is a damaged file. (Qt's reader
  // refused any tile larger than the page's pixels, so a small page in
  // standard tiles of 16 x 16 or more.)
  if (TIFFIsTiled(tiff) && TIFFTileSize64(tiff) > 8 * std::uint64_t{width} * height + (std::uint64_t{16} << 20)) {
    return false;
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> converted;
  try {
    converted.resize(3 * static_cast<std::size_t>(w));
  } catch (...) {
    return false;
  }
  if (!allocatePixels(pixels, w, h, preferredLayout(w, h))) return false;
  return route == Route::Samples ? readSamples(tiff, layout, deadlineMs, pixels, buffer, converted)
                                 : readRgba(tiff, rgbaAlpha, rgbaPremultiplied, deadlineMs, pixels, converted);
}

}  // namespace

bool loadTiff(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  TiffRead read{&input, 0, deadlineMs};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  // libtiff sizes some buffers from counts in the file (a strip's bytes, a
  // tag's values) before it reads them: a few hundred bytes can ask for
  // tens of gigabytes. No single buffer of its own may pass this.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
  // "m": no memory mapping (the reads go through readProc).
  TIFF* tiff = TIFFClientOpenExt("tiff", "rm", &read, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                 unmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return false;
  const bool loaded = decodeTiff(tiff, deadlineMs, pixels);
  TIFFClose(tiff);
  if (!loaded) freePixels(pixels);
  return loaded;
}

}  // namespace tarnwick
