// raster_loaders.h - PNG, JPEG, GIF, TIFF and WebP decoded by their own
// libraries, and BMP by our own decoder, straight into the 24-bit rows or
// tiles the engines read.
// Part of image access: only image_source calls these.
#pragma once

#include <cstdint>

#include "encoded_input.h"
#include "pixel_store.h"

namespace tarnwick {

using RasterLoader = bool (*)(const EncodedInput&, std::int64_t, PixelBuffer&);

// Each decodes the whole image into a buffer of its own in
// preferredLayout(width, height), with the bytes Qt's readers and conversion
// to 24 bits gave: transparent pixels over white. A header claiming more than
// kMaxImagePixels is refused before any pixel is decoded; a decode still
// running at `deadlineMs` (monotonicMs()) is abandoned. False, with `pixels`
// empty, on any failure.
bool loadPng(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels);
bool loadJpeg(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels);
// The first frame of a GIF on its logical screen.
bool loadGif(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels);
// The first page of a TIFF.
bool loadTiff(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels);
// The first frame of a WebP (an animation's on its canvas), always in rows:
// libwebp writes rows only.
bool loadWebP(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels);
// BMP, decoded here (no library), with the pixels and refusals of Qt's reader.
bool loadBmp(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels);

// c * a / 255 rounded as Qt premultiplies a channel.
inline std::uint32_t premultipliedChannel(std::uint32_t channel, std::uint32_t alpha) {
  const std::uint32_t t = channel * alpha;
  return (t + (t >> 8) + 0x80) >> 8;
}

// A channel of straight alpha painted over white, as QPainter paints it.
inline std::uint8_t overWhite(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(premultipliedChannel(channel, alpha) + (255 - alpha));
}

}  // namespace tarnwick
