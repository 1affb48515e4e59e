// WebP through libwebp: the first frame, as Qt's WebP reader took it, decoded
// by the same library with the same defaults. An opaque image is decoded
// straight into the 24-bit rows the engines read; one with alpha into 32-bit
// rows that are then narrowed in place, each pixel painted over white.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "load_limits.h"
#include "raster_loaders.h"

namespace tarnwick {

namespace {

struct Demuxed {
  WebPDemuxer* demuxer = nullptr;
  WebPIterator frame{};
  bool haveFrame = false;
  ~Demuxed() {
    if (haveFrame) WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demuxer);
  }
};

// Decodes `bytes` into `out` (rows `stride` apart) as blue, green, red, with
// alpha when `alpha` is set.
bool decodeInto(const WebPData& bytes, bool alpha, std::uint8_t* out, int stride, std::size_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size = size;
  const bool decoded = WebPDecode(bytes.bytes, bytes.size, &config) == VP8_STATUS_OK;
  WebPFreeDecBuffer(&config.output);
  return decoded;
}

// Narrows `height` rows of blue, green, red, alpha (`from` bytes apart) into
// 24-bit rows over white (`to` bytes apart, no more than `from`), in place.
void narrowOverWhite(std::uint8_t* base, int width, int height, std::ptrdiff_t from, std::ptrdiff_t to) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = base + y * from;
    std::uint8_t* out = base + y * to;
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
      const std::uint32_t alpha = in[3];
      const std::uint8_t b = overWhite(in[0], alpha);
      const std::uint8_t g = overWhite(in[1], alpha);
      const std::uint8_t r = overWhite(in[2], alpha);
      out[0] = b;
      out[1] = g;
      out[2] = r;
    }
  }
}

// A decode cannot be stopped midway; one that ended past the deadline is
// refused all the same.
bool keptInTime(PixelBuffer& pixels, std::int64_t deadlineMs) {
  if (monotonicMs() <= deadlineMs) return true;
  freePixels(pixels);
  return false;
}

}  // namespace

bool loadWebP(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  // The demuxer wants the whole file, as far as its RIFF header says it
  // reaches (anything after is no part of the image); bytes in memory are
  // read where they are.
  std::uint8_t header[8] = {};
  if (readEncoded(input, 0, header, sizeof header) != sizeof header) return false;
  const std::uint64_t riffSize = 8 + (std::uint64_t{header[4]} | std::uint64_t{header[5]} << 8 |
                                      std::uint64_t{header[6]} << 16 | std::uint64_t{header[7]} << 24);
  const auto size = static_cast<std::size_t>(std::min(input.size, riffSize));
  std::vector<std::uint8_t> file;
  const std::uint8_t* data = input.bytes;
  if (data == nullptr) {
    try {
      file.resize(size);
    } catch (...) {
      return false;
    }
    if (readEncoded(input, 0, file.data(), file.size()) != file.size()) return false;
    data = file.data();
  }
  // The file's features (Qt's reader refused files shorter than their
  // record, 40 bytes, though a lossless image of one colour takes 32).
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return false;
  Demuxed demuxed;
  const WebPData whole{data, size};
  demuxed.demuxer = WebPDemux(&whole);
  if (demuxed.demuxer == nullptr) return false;
  demuxed.haveFrame = WebPDemuxGetFrame(demuxed.demuxer, 1, &demuxed.frame) != 0;
  if (!demuxed.haveFrame) return false;
  const WebPIterator& frame = demuxed.frame;
  WebPBitstreamFeatures frameFeatures;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &frameFeatures) != VP8_STATUS_OK) return false;
  // An animation's first frame lies on its canvas, which is white elsewhere.
  const int width = features.has_animation ? features.width : frame.width;
  const int height = features.has_animation ? features.height : frame.height;
  if (!imageSizeAcceptable(width, height) || frame.width <= 0 || frame.height <= 0 ||
      frame.x_offset + frame.width > width || frame.y_offset + frame.height > height) {
    return false;
  }
  if (monotonicMs() > deadlineMs) return false;
  const bool alpha = features.has_alpha != 0;
  const bool wholeCanvas = frame.width == width && frame.height == height;

  if (!alpha) {
    if (!allocatePixels(pixels, width, height, PixelLayout::Rows)) return false;
    const PixelStore& store = pixels.store;
    if (!wholeCanvas) {
      for (int y = 0; y < height; ++y) std::memset(store.base + y * store.stride, 255, 3 * static_cast<std::size_t>(width));
    }
    std::uint8_t* at = store.base + frame.y_offset * store.stride + 3 * static_cast<std::ptrdiff_t>(frame.x_offset);
    const std::size_t bytes = static_cast<std::size_t>(store.stride) * (frame.height - 1) + 3 * static_cast<std::size_t>(frame.width);
    if (!decodeInto(frame.fragment, false, at, static_cast<int>(store.stride), bytes)) {
      freePixels(pixels);
      return false;
    }
    return keptInTime(pixels, deadlineMs);
  }

  // With alpha: 32-bit rows, narrowed where they lie. The rows are allocated
  // with the 32-bit stride and keep it as spare room once narrowed.
  const std::ptrdiff_t wideStride = 4 * static_cast<std::ptrdiff_t>(frame.width);
  const std::ptrdiff_t narrowStride = (3 * static_cast<std::ptrdiff_t>(width) + 3) & ~std::ptrdiff_t{3};
  if (wholeCanvas) {
    const std::size_t bytes = static_cast<std::size_t>(wideStride) * static_cast<std::size_t>(height);
    auto* base = static_cast<std::uint8_t*>(std::aligned_alloc(kTileBytes, (bytes + kTileBytes - 1) / kTileBytes * kTileBytes));
    if (base == nullptr) return false;
    preferLargePages(base, bytes);
    if (!decodeInto(frame.fragment, true, base, static_cast<int>(wideStride), bytes)) {
      std::free(base);
      return false;
    }
    narrowOverWhite(base, width, height, wideStride, narrowStride);
    pixels.store = PixelStore{base, narrowStride, 0, width};
    pixels.height = height;
    return keptInTime(pixels, deadlineMs);
  }
  // A frame smaller than its canvas: decoded apart, then painted in.
  std::vector<std::uint8_t> decoded;
  try {
    decoded.resize(static_cast<std::size_t>(wideStride) * static_cast<std::size_t>(frame.height));
  } catch (...) {
    return false;
  }
  if (!decodeInto(frame.fragment, true, decoded.data(), static_cast<int>(wideStride), decoded.size())) return false;
  narrowOverWhite(decoded.data(), frame.width, frame.height, wideStride, wideStride);
  if (!allocatePixels(pixels, width, height, PixelLayout::Rows)) return false;
  const PixelStore& store = pixels.store;
  for (int y = 0; y < height; ++y) std::memset(store.base + y * store.stride, 255, 3 * static_cast<std::size_t>(width));
  for (int y = 0; y < frame.height; ++y) {
    storeSpan(store, frame.x_offset, frame.y_offset + y, decoded.data() + y * wideStride, frame.width);
  }
  return keptInTime(pixels, deadlineMs);
}

}  // namespace tarnwick
