// BMP decoded here, from the file's headers on, straight into the 24-bit
// pixels the engines read: palette (1, 4, 8 bits, also run-length coded),
// 16 and 32 bits through channel masks, and 24 bits. What it accepts, and the
// bytes each file gives, are those of Qt's BMP reader and its conversion to
// 24 bits, alpha over white; its odd cases are kept too (see readHeader and
// the run-length decode).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "load_limits.h"
#include "raster_loaders.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;

constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kOs2Header = 64;
constexpr std::uint32_t kFileHeader = 14;

// Rows of packed pixels read at once, at most this many bytes (at least one row).
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// One channel of a masked pixel: the bits under the mask, shifted down and
// scaled by 256 / (their largest value + 1), as Qt's reader scales them (so
// a mask of more than 8 bits gives 0).
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t scale = 0;
};

Channel channelOf(std::uint32_t mask) {
  Channel channel;
  if (mask == 0) return channel;
  while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
  channel.mask = mask;
  channel.scale = static_cast<std::uint32_t>(256 / (std::uint64_t{mask >> channel.shift} + 1));
  return channel;
}

inline std::uint32_t channelValue(const Channel& channel, std::uint32_t pixel) {
  return ((pixel & channel.mask) >> channel.shift) * channel.scale;
}

struct BmpHeader {
  int width = 0;
  int height = 0;
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = kRgb;
  Channel red, green, blue, alpha;
  bool hasAlpha = false;
  // Palette: entries read, their size in bytes (3 for the core header).
  int paletteCount = 0;
  int entryBytes = 4;
  std::uint64_t paletteOffset = 0;
  std::uint64_t pixelOffset = 0;
};

// Reads and checks the headers, the way Qt's reader decides what it reads.
bool readHeader(const EncodedInput& input, BmpHeader& header) {
  std::uint8_t head[kFileHeader + 124 + 12] = {};
  const std::size_t got = readEncoded(input, 0, head, sizeof head);
  if (got < kFileHeader + 4 || head[0] != 'B' || head[1] != 'M') return false;
  const std::uint32_t dataOffset = le32(head + 10);
  const std::uint8_t* info = head + kFileHeader;
  const std::uint32_t size = le32(info);
  // The Windows headers (40, and with masks 52, 56, 108, 124 bytes), the
  // OS/2 1.x one (12) and the OS/2 2.x one (64, read as the first 40).
  // Qt's reader refuses 52 and 56, the V2 and V3 headers some editors write;
  // they are read here as the V4 header they begin. Qt's reader reads a
  // header of any other size as an OS/2 1.x one; no writer makes such a
  // file, and it is refused here.
  if (size != kCoreHeader && size != kInfoHeader && size != 52 && size != 56 && size != kOs2Header &&
      size != 108 && size != 124) {
    return false;
  }
  if (got < kFileHeader + size) return false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t planes = 0;
  std::uint32_t colours = 0;
  if (size == kCoreHeader) {
    // Signed, as Qt's reader reads them: a negative height is top down.
    width = static_cast<std::int16_t>(le16(info + 4));
    height = static_cast<std::int16_t>(le16(info + 6));
    planes = le16(info + 8);
    header.bits = static_cast<int>(le16(info + 10));
  } else {
    width = static_cast<std::int32_t>(le32(info + 4));
    height = static_cast<std::int32_t>(le32(info + 8));
    planes = le16(info + 12);
    header.bits = static_cast<int>(le16(info + 14));
    header.compression = le32(info + 16);
    colours = le32(info + 32);
  }
  header.topDown = height < 0;
  if (height < 0) height = -height;
  if (planes != 1 || !imageSizeAcceptable(width, height)) return false;
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  const int bits = header.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  switch (header.compression) {
    case kRgb:
      break;
    case kRle8:
      if (bits != 8) return false;
      break;
    case kRle4:
      if (bits != 4) return false;
      break;
    case kBitFields:
      // (In an OS/2 2.x header, 3 means Huffman coding, which nothing writes.)
      if ((bits != 16 && bits != 32) || size == kOs2Header) return false;
      break;
    default:
      return false;
  }
  std::uint64_t at = kFileHeader + size;
  std::uint32_t masks[4] = {};
  std::uint64_t maskBytes = 0;
  if (header.compression == kBitFields) {
    if (size == kInfoHeader) {
      // The three masks follow the header.
      std::uint8_t extra[12];
      if (readEncoded(input, at, extra, sizeof extra) != sizeof extra) return false;
      for (int i = 0; i < 3; ++i) masks[i] = le32(extra + 4 * i);
      maskBytes = sizeof extra;
      at += maskBytes;
    } else {
      for (int i = 0; i < 3; ++i) masks[i] = le32(info + 40 + 4 * i);
    }
  } else if (bits == 16) {
    masks[0] = 0x7c00;
    masks[1] = 0x03e0;
    masks[2] = 0x001f;
  } else if (bits == 32) {
    masks[0] = 0xff0000;
    masks[1] = 0x00ff00;
    masks[2] = 0x0000ff;
  }
  // Alpha from the header's mask: with bit fields any, without them (32
  // bits) only the top byte; 16 bits without bit fields are 5-5-5 alone.
  if (size >= 56 && size != kOs2Header) {
    const std::uint32_t alpha = le32(info + 52);
    if (header.compression == kBitFields) masks[3] = alpha;
    if (header.compression == kRgb && bits == 32 && alpha == 0xff000000u) masks[3] = alpha;
  }
  header.red = channelOf(masks[0]);
  header.green = channelOf(masks[1]);
  header.blue = channelOf(masks[2]);
  header.hasAlpha = masks[3] != 0;
  header.alpha = channelOf(masks[3]);
  if (bits <= 8) {
    header.entryBytes = size == kCoreHeader ? 3 : 4;
    if (colours > 256) return false;
    header.paletteCount = colours != 0 ? static_cast<int>(colours) : 1 << bits;
    header.paletteOffset = at;
    at += static_cast<std::uint64_t>(header.paletteCount) * header.entryBytes;
    // A palette cut off by the end of the file is refused.
    if (at > input.size) return false;
  }
  // The pixels start where the file header says, unless that is within
  // what comes before them (or, read as signed, negative).
  const std::int32_t signedOffset = static_cast<std::int32_t>(dataOffset);
  header.pixelOffset = signedOffset > 0 ? std::max<std::uint64_t>(static_cast<std::uint64_t>(signedOffset), at) : at;
  // A file that ends right after its headers and palette is refused (the
  // masks after a 40-byte header not counted, nor, without a palette, the
  // last 24 bytes of an OS/2 2.x header: Qt's reader looks before reading
  // them); one whose pixels would start at or past its end gives a blank
  // image, as Qt's reader gives; one cut off later is read as far as it goes.
  const std::uint64_t looked = size == kOs2Header && bits > 8 ? kFileHeader + kInfoHeader : at - maskBytes;
  if (looked == input.size) return false;
  return true;
}

// The 24-bit colour of every palette index; indices past the palette read
// as Qt converts them.
bool readPalette(const EncodedInput& input, const BmpHeader& header, std::uint8_t (&table)[256][3]) {
  // Past the palette a 1-bit image reads white, as Qt converts it; an 8-bit one black.
  std::memset(table, 0, sizeof table);
  if (header.bits == 1) std::memset(table[1], 255, 3);
  std::uint8_t entries[256 * 4];
  const std::size_t bytes = static_cast<std::size_t>(header.paletteCount) * header.entryBytes;
  if (readEncoded(input, header.paletteOffset, entries, bytes) != bytes) return false;
  for (int i = 0; i < header.paletteCount; ++i) std::memcpy(table[i], entries + i * header.entryBytes, 3);
  return true;
}

// A row of `width` pixels as the file packs them, into 24 bits.
void convertRow(const BmpHeader& header, const std::uint8_t (*table)[3], const std::uint8_t* in, std::uint8_t* out) {
  const int width = header.width;
  switch (header.bits) {
    case 1:
      for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, table[(in[x >> 3] >> (7 - (x & 7))) & 1], 3);
      break;
    case 4:
      for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, table[(in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15], 3);
      break;
    case 8:
      for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, table[in[x]], 3);
      break;
    case 24:
      std::memcpy(out, in, 3 * static_cast<std::size_t>(width));
      break;
    case 16:
    case 32: {
      const int step = header.bits / 8;
      for (int x = 0; x < width; ++x, in += step, out += 3) {
        const std::uint32_t pixel = step == 2 ? le16(in) : le32(in);
        const std::uint32_t b = channelValue(header.blue, pixel);
        const std::uint32_t g = channelValue(header.green, pixel);
        const std::uint32_t r = channelValue(header.red, pixel);
        if (header.hasAlpha) {
          const std::uint32_t a = channelValue(header.alpha, pixel);
          out[0] = overWhite(b, a);
          out[1] = overWhite(g, a);
          out[2] = overWhite(r, a);
        } else {
          out[0] = static_cast<std::uint8_t>(b);
          out[1] = static_cast<std::uint8_t>(g);
          out[2] = static_cast<std::uint8_t>(r);
        }
      }
      break;
    }
  }
}

// The colour of a pixel the file never gives (rows past its end, pixels a
// run-length code skips): Qt's reader leaves them as the zeroed image it
// was given, index 0 for a palette, black, or transparent (white) with alpha.
void blankColour(const BmpHeader& header, const std::uint8_t (*table)[3], std::uint8_t* out) {
  if (header.bits <= 8) {
    std::memcpy(out, table[0], 3);
  } else {
    std::memset(out, header.hasAlpha ? 255 : 0, 3);
  }
}

// Image row of the file's row `row`.
inline int imageRow(const BmpHeader& header, int row) { return header.topDown ? row : header.height - 1 - row; }

// The uncompressed rows, a band at a time; rows past the end of the file
// stay blank.
bool decodeRows(const EncodedInput& input, const BmpHeader& header, const std::uint8_t (*table)[3],
                std::int64_t deadlineMs, const PixelStore& store, std::vector<std::uint8_t>& converted) {
  const std::size_t rowBytes = ((static_cast<std::size_t>(header.width) * header.bits + 31) / 32) * 4;
  const int bandRows = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(kBandBytes / rowBytes, header.height)));
  // Left uninitialised: of a file far shorter than its rows claim, only the
  // pages it fills are ever touched.
  const std::unique_ptr<std::uint8_t[]> band(new (std::nothrow) std::uint8_t[rowBytes * bandRows]);
  if (band == nullptr) return false;
  try {
    converted.resize(3 * static_cast<std::size_t>(header.width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint64_t offset = header.pixelOffset;
  int row = 0;
  for (; row < header.height; row += bandRows) {
    if (monotonicMs() > deadlineMs) return false;
    const int rows = std::min(bandRows, header.height - row);
    const std::size_t got = readEncoded(input, offset, band.get(), rowBytes * rows);
    offset += got;
    int whole = static_cast<int>(got / rowBytes);
    // Qt's reader keeps the bytes of a row cut off by the end of the file
    // for 1 and 8 bits (the rest index 0), and drops the row otherwise.
    const std::size_t part = got - whole * rowBytes;
    if (whole < rows && part > 0 && (header.bits == 1 || header.bits == 8)) {
      std::memset(band.get() + got, 0, rowBytes - part);
      ++whole;
    }
    for (int i = 0; i < whole; ++i) {
      const int y = imageRow(header, row + i);
      std::uint8_t* direct = directRow(store, y);
      convertRow(header, table, band.get() + i * rowBytes, direct != nullptr ? direct : converted.data());
      if (direct == nullptr) storeRow(store, y, converted.data());
    }
    if (whole < rows) {
      row += whole;
      break;
    }
  }
  // Blank rows for what the file lacks.
  if (row < header.height) {
    blankColour(header, table, converted.data());
    for (int x = 1; x < header.width; ++x) std::memcpy(converted.data() + 3 * x, converted.data(), 3);
    for (; row < header.height; ++row) {
      if ((row & 63) == 0 && monotonicMs() > deadlineMs) return false;
      storeRow(store, imageRow(header, row), converted.data());
    }
  }
  return true;
}

// Bytes of the run-length data, read ahead in blocks.
struct ByteStream {
  const EncodedInput* input;
  std::uint64_t offset;
  std::vector<std::uint8_t>* block;
  std::size_t at = 0;
  std::size_t end = 0;

  // The next byte, or -1 at the end of the file.
  int next() {
    if (at == end) {
      end = readEncoded(*input, offset, block->data(), block->size());
      offset += end;
      at = 0;
      if (end == 0) return -1;
    }
    return (*block)[at++];
  }
};

// Run-length coded 8- or 4-bit indices, as Qt's reader lays them into an
// 8-bit image: each index goes to the image's memory at the current line's
// start plus x, lines `qtStride` bytes apart (rows padded to 4 bytes), the
// file's first line last in memory unless the image is stored top down. So a
// run or literal pixels past the end of a line go on into the padding and
// the lines after it in memory, and stop at the end of the last line in
// memory. A delta
// past the edge stops at the last column or line; an end of line past the
// last line ends the image. Pixels never written stay index 0.
bool decodeRunLengths(const EncodedInput& input, const BmpHeader& header, const std::uint8_t (*table)[3],
                      std::int64_t deadlineMs, const PixelStore& store, std::vector<std::uint8_t>& block,
                      std::vector<std::uint8_t>& converted) {
  const int width = header.width;
  const int height = header.height;
  try {
    block.resize(std::size_t{64} << 10);
    converted.resize(3 * static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int x = 0; x < width; ++x) std::memcpy(converted.data() + 3 * x, table[0], 3);
  for (int y = 0; y < height; ++y) {
    if ((y & 63) == 0 && monotonicMs() > deadlineMs) return false;
    storeRow(store, y, converted.data());
  }
  const std::int64_t qtStride = (static_cast<std::int64_t>(width) + 3) & ~std::int64_t{3};
  // The end of the last line's pixels in memory: nothing is written past it.
  const std::int64_t end = qtStride * (height - 1) + width;
  const bool four = header.compression == kRle4;
  ByteStream stream{&input, header.pixelOffset, &block};
  std::int64_t x = 0;
  int line = 0;  // the file's line
  std::int64_t lineStart = qtStride * imageRow(header, 0);
  const auto put = [&](int index) {
    const std::int64_t at = lineStart + x++;
    if (at >= end) return;
    const std::int64_t column = at % qtStride;
    if (column < width) fillSpan(store, static_cast<int>(column), static_cast<int>(at / qtStride), table[index], 1);
  };
  const auto toLine = [&](int next) {
    line = next;
    lineStart = qtStride * imageRow(header, line);
  };
  // The last byte read, and the last run's index or delta's line count: what
  // a code cut off by the end of the file repeats (4 and 8 bits alike, as
  // Qt's reader keeps them).
  int last = 0;
  int value = 0;
  const auto next = [&]() {
    const int byte = stream.next();
    if (byte >= 0) last = byte;
    return byte;
  };
  for (std::uint32_t codes = 1;; ++codes) {
    if ((codes & 0xffff) == 0 && monotonicMs() > deadlineMs) return false;
    const int count = next();
    if (count < 0) break;
    if (count > 0) {
      const int got = next();
      // Cut off here, an 8-bit run repeats the index (or delta) before, a
      // 4-bit one its count.
      value = got >= 0 ? got : four ? last : value;
      // Past the end of the image nothing more lands.
      const int n = static_cast<int>(std::min<std::int64_t>(count, std::max<std::int64_t>(0, end - lineStart - x)));
      for (int i = 0; i < n; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
      x += count - n;
      if (got < 0) break;
      continue;
    }
    const int code = next();
    if (code < 0 || code == 1) break;  // the end of the file or of the bitmap
    if (code == 0) {                   // end of line
      if (line + 1 >= height) break;
      toLine(line + 1);
      x = 0;
    } else if (code == 2) {  // delta: right, and on by lines
      const int dx = next();
      const int dy = next();
      if (dx < 0 || dy < 0) break;
      if (!four) value = dy;
      x = std::min<std::int64_t>(x + dx, width - 1);
      toLine(std::min(line + dy, height - 1));
    } else {  // literal pixels, padded to 16 bits
      // Only the pixels that fit before the end of the image are read (and
      // the padding after them): the rest of the code is read as codes.
      const int n = static_cast<int>(std::min<std::int64_t>(code, std::max<std::int64_t>(0, end - lineStart - x)));
      const int bytes = four ? (n + 1) / 2 : n;
      bool ended = false;
      for (int i = 0; i < bytes; ++i) {
        int byte = next();
        if (byte < 0) {
          // Cut off, 8-bit literal pixels refuse the file; 4-bit ones
          // repeat the last byte read.
          if (!four) return false;
          ended = true;
          byte = last;
        }
        if (!four) {
          put(byte);
        } else {
          put(byte >> 4);
          if (2 * i + 1 < n) put(byte & 15);
        }
      }
      if (ended) break;
      if (bytes & 1) next();
    }
  }
  return true;
}

bool decodeBmp(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  BmpHeader header;
  if (!readHeader(input, header)) return false;
  static thread_local std::uint8_t table[256][3];
  if (header.bits <= 8 && !readPalette(input, header, table)) return false;
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> converted;
  if (!allocatePixels(pixels, header.width, header.height, preferredLayout(header.width, header.height))) return false;
  if (header.compression == kRle8 || header.compression == kRle4) {
    return decodeRunLengths(input, header, table, deadlineMs, pixels.store, block, converted);
  }
  return decodeRows(input, header, table, deadlineMs, pixels.store, converted);
}

}  // namespace

bool loadBmp(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  const bool loaded = decodeBmp(input, deadlineMs, pixels);
  if (!loaded) freePixels(pixels);
  return loaded;
}

}  // namespace tarnwick
