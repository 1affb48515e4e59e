// luma_source.h - the thorough engine's access to pixels: the luminance of a
// pixel of an image lent by image_source (rows or tiles) or of a caller's
// pixels in memory (any strides, grey or colour, with or without alpha).
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder.h"

namespace tarnwick::thorough {

// Luminance as the specified engine weighs it (Rec. 601), in 0..255.
inline constexpr float kRedWeight = 0.299f;
inline constexpr float kGreenWeight = 0.587f;
inline constexpr float kBlueWeight = 0.114f;

struct LumaSource {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Either an image lent by image_source ...
  const ImageSource* image = nullptr;
  // ... or bytes in memory: channel c of pixel (x, y) at
  // data + y * rowStride + x * pixelStride + channelOffset[c].
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t pixelStride = 0;
  std::ptrdiff_t redOffset = 0;
  std::ptrdiff_t greenOffset = 0;
  std::ptrdiff_t blueOffset = 0;
  std::ptrdiff_t alphaOffset = -1;  // -1: opaque; otherwise composited over white
  bool grey = false;                // one channel at redOffset
};

// A source over an image whose pixels are lent (rows or tiles).
LumaSource lumaSourceOf(const ImageSource& image);

// The luminance of pixel (x, y); requires 0 <= x < width, 0 <= y < height.
float lumaAt(const LumaSource& source, std::int32_t x, std::int32_t y);

// The luminance of pixels x0 .. x0 + count - 1 of row y, into `out`: the
// same values as lumaAt, with the layout decided once for the run. The run
// must lie inside the row.
void lumaRowRange(const LumaSource& source, std::int32_t y, std::int32_t x0, std::int32_t count, float* out);

// The luminance of pixels y0 .. y0 + count - 1 of column x, into `out`: the
// same values as lumaAt.
void lumaColumnRange(const LumaSource& source, std::int32_t x, std::int32_t y0, std::int32_t count, float* out);

// The whole of row y (width values) and of column x (height values).
void lumaRow(const LumaSource& source, std::int32_t y, float* out);
void lumaColumn(const LumaSource& source, std::int32_t x, float* out);

}  // namespace tarnwick::thorough
