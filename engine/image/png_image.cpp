// PNG through libpng, row by row (pass by pass for interlaced images) into
// the 24-bit pixels the engines read. The conversions give the bytes Qt's PNG
// reader and its conversion to 24 bits gave.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "load_limits.h"
#include "raster_loaders.h"

namespace tarnwick {

namespace {

// How a decoded row becomes 24-bit pixels.
enum class RowKind {
  Bgr8,    // libpng gives blue, green, red
  Table,   // one index (palette) or grey level a byte, looked up in a table
  Bgra8,   // blue, green, red, straight alpha
  Grey16,  // one 16-bit big-endian grey level
  Rgb16,   // red, green, blue, 16-bit big-endian
  Rgba16,  // red, green, blue, straight alpha, 16-bit big-endian
};

struct PngRead {
  const EncodedInput* input;
  std::uint64_t offset = 0;
  std::int64_t deadlineMs = 0;
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (monotonicMs() > read->deadlineMs) png_error(png, "load deadline passed");
  if (readEncoded(*read->input, read->offset, out, length) != length) png_error(png, "truncated file");
  read->offset += length;
}

void failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warned(png_structp, png_const_charp) {}

// 16-bit to 8-bit as Qt rounds it (halves down).
inline std::uint32_t to8(std::uint32_t value) { return (value + 128) / 257; }
inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// Qt paints 16-bit straight alpha over white by premultiplying in 16 bits,
// then rounding to 8 bits.
inline std::uint8_t overWhite16(std::uint32_t channel, std::uint32_t alpha) {
  const std::uint32_t t = channel * alpha;
  const std::uint32_t premultiplied = (t + (t >> 16) + 0x8000u) >> 16;
  return static_cast<std::uint8_t>(to8(premultiplied) + 255 - to8(alpha));
}

void convertRow(RowKind kind, const std::uint8_t* in, int count, const std::uint8_t (*table)[3], std::uint8_t* out) {
  switch (kind) {
    case RowKind::Bgr8:
      std::memcpy(out, in, 3 * static_cast<std::size_t>(count));
      break;
    case RowKind::Table:
      for (int x = 0; x < count; ++x, out += 3) std::memcpy(out, table[in[x]], 3);
      break;
    case RowKind::Bgra8:
      for (int x = 0; x < count; ++x, in += 4, out += 3) {
        out[0] = overWhite(in[0], in[3]);
        out[1] = overWhite(in[1], in[3]);
        out[2] = overWhite(in[2], in[3]);
      }
      break;
    case RowKind::Grey16:
      for (int x = 0; x < count; ++x, in += 2, out += 3) out[0] = out[1] = out[2] = static_cast<std::uint8_t>(to8(be16(in)));
      break;
    case RowKind::Rgb16:
      for (int x = 0; x < count; ++x, in += 6, out += 3) {
        out[0] = static_cast<std::uint8_t>(to8(be16(in + 4)));
        out[1] = static_cast<std::uint8_t>(to8(be16(in + 2)));
        out[2] = static_cast<std::uint8_t>(to8(be16(in)));
      }
      break;
    case RowKind::Rgba16:
      for (int x = 0; x < count; ++x, in += 8, out += 3) {
        const std::uint32_t alpha = be16(in + 6);
        out[0] = overWhite16(be16(in + 4), alpha);
        out[1] = overWhite16(be16(in + 2), alpha);
        out[2] = overWhite16(be16(in), alpha);
      }
      break;
  }
}

// Chooses the transformations for the file's colour type and fills `table`
// for the table kinds, as Qt's reader builds its colour table.
RowKind setUpTransforms(png_structp png, png_infop info, std::uint8_t (&table)[256][3]) {
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  png_bytep transAlpha = nullptr;
  int transCount = 0;
  png_color_16p transColour = nullptr;
  const bool hasTrns = png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0;
  png_colorp palette = nullptr;
  int paletteCount = 0;
  if (colourType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &paletteCount) != 0 &&
      paletteCount <= 256) {
    std::memset(table, 0, sizeof table);
    for (int i = 0; i < paletteCount; ++i) {
      const std::uint32_t alpha = hasTrns && transAlpha != nullptr && i < transCount ? transAlpha[i] : 255;
      table[i][0] = overWhite(palette[i].blue, alpha);
      table[i][1] = overWhite(palette[i].green, alpha);
      table[i][2] = overWhite(palette[i].red, alpha);
    }
    // An index beyond the palette reads as index 0, as Qt's reader reads it.
    for (int i = paletteCount; i < 256 && paletteCount > 0; ++i) std::memcpy(table[i], table[0], 3);
    if (depth < 8) png_set_packing(png);
    return RowKind::Table;
  }
  if (colourType == PNG_COLOR_TYPE_GRAY && depth <= 8) {
    const int levels = 1 << depth;
    std::memset(table, 0, sizeof table);
    for (int i = 0; i < levels; ++i) {
      const auto level = static_cast<std::uint8_t>(i * 255 / (levels - 1));
      table[i][0] = table[i][1] = table[i][2] = level;
    }
    // The transparent grey level reads as white.
    if (hasTrns && transColour != nullptr && transColour->gray < levels) {
      std::memset(table[transColour->gray], 255, 3);
    }
    if (depth < 8) png_set_packing(png);
    return RowKind::Table;
  }
  if (depth == 16) {
    if (colourType == PNG_COLOR_TYPE_GRAY && !hasTrns) return RowKind::Grey16;
    if (colourType == PNG_COLOR_TYPE_RGB && !hasTrns) return RowKind::Rgb16;
    // 16-bit colour with a transparent colour is read as such. (Qt's reader
    // took its three samples a pixel for four, giving a garbled picture.)
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    return RowKind::Rgba16;
  }
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasTrns) return RowKind::Bgr8;
  return RowKind::Bgra8;
}

// Ancillary chunks that change none of the pixels read here: skipped unread,
// so that no compressed text or profile is ever inflated.
const png_byte kIgnoredChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int kIgnoredChunkCount = 17;

// The decode proper; no object with a destructor may live here, as libpng
// leaves it by longjmp.
bool decodePng(png_structp png, png_infop info, std::int64_t deadlineMs, PixelBuffer& pixels,
               std::vector<std::uint8_t>& decodedRow, std::vector<std::uint8_t>& convertedRow) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!imageSizeAcceptable(width, height)) return false;
  static thread_local std::uint8_t table[256][3];
  const RowKind kind = setUpTransforms(png, info, table);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  try {
    decodedRow.resize(rowBytes);
    convertedRow.resize(3 * static_cast<std::size_t>(w));
  } catch (...) {
    return false;
  }
  if (!allocatePixels(pixels, w, h, preferredLayout(w, h))) return false;
  const PixelStore& store = pixels.store;
  if (!interlaced) {
    for (int y = 0; y < h; ++y) {
      if ((y & 63) == 0 && monotonicMs() > deadlineMs) return false;
      std::uint8_t* direct = directRow(store, y);
      if (kind == RowKind::Bgr8 && direct != nullptr) {
        png_read_row(png, direct, nullptr);
        continue;
      }
      png_read_row(png, decodedRow.data(), nullptr);
      convertRow(kind, decodedRow.data(), w, table, direct != nullptr ? direct : convertedRow.data());
      if (direct == nullptr) storeRow(store, y, convertedRow.data());
    }
  } else {
    // Without libpng's interlace handling each pass comes as its own small
    // image; its pixels are converted and put in place.
    for (int pass = 0; pass < 7; ++pass) {
      const int columns = static_cast<int>(PNG_PASS_COLS(width, pass));
      const int rows = static_cast<int>(PNG_PASS_ROWS(height, pass));
      if (columns == 0 || rows == 0) continue;
      const int x0 = PNG_PASS_START_COL(pass);
      const int dx = 1 << PNG_PASS_COL_SHIFT(pass);
      for (int row = 0; row < rows; ++row) {
        if ((row & 63) == 0 && monotonicMs() > deadlineMs) return false;
        const int y = PNG_PASS_START_ROW(pass) + (row << PNG_PASS_ROW_SHIFT(pass));
        png_read_row(png, decodedRow.data(), nullptr);
        convertRow(kind, decodedRow.data(), columns, table, convertedRow.data());
        for (int i = 0; i < columns; ++i) {
          const int x = x0 + i * dx;
          std::uint8_t* out = store.tilesAcross != 0 ? store.base + tiledPixelOffset(store.tilesAcross, x, y)
                                                     : store.base + y * store.stride + 3 * x;
          std::memcpy(out, convertedRow.data() + 3 * i, 3);
        }
      }
    }
  }
  // The chunks after the image are read as Qt's reader reads them: a file
  // cut off after its last image data is refused alike.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool loadPng(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failed, warned);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // libpng refuses larger sizes itself before anything is allocated.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // As Qt's reader: files whose compressed data reaches back further than
  // their stream header says are still read.
  png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  PngRead read{&input, 0, deadlineMs};
  png_set_read_fn(png, &read, readBytes);
  std::vector<std::uint8_t> decodedRow;
  std::vector<std::uint8_t> convertedRow;
  const bool loaded = decodePng(png, info, deadlineMs, pixels, decodedRow, convertedRow);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!loaded) freePixels(pixels);
  return loaded;
}

}  // namespace tarnwick
