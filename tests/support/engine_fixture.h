// engine_fixture.h - test support: small 24-bit images spelled as strings and a
// DecodeContext set up on them, for exercising single steps of the engine.
//
//   tarnwick::testing::PixelImage image = tarnwick::testing::imageFromClasses({"WWKKWW"});
//   tarnwick::DecodeContext context;
//   tarnwick::testing::attachImage(context, image);  // also resets the decode state
#pragma once

#include "decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Blue-green-red rows with one padding byte at the end of each row, so that a
// reader that ignores the stride reads the wrong pixels.
struct PixelImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::vector<std::uint8_t> bytes;

  void set(std::int32_t x, std::int32_t y, BgrPixel pixel) {
    std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)];
    p[0] = pixel.blue;
    p[1] = pixel.green;
    p[2] = pixel.red;
  }
};

inline PixelImage blankImage(std::int32_t width, std::int32_t height, BgrPixel fill) {
  PixelImage image;
  image.width = width;
  image.height = height;
  image.stride = 3 * width + 1;
  image.bytes.assign(static_cast<std::size_t>(image.stride) * height, 0xA5);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) image.set(x, y, fill);
  }
  return image;
}

// The colour of one sample class character:
//   'W' white, 'K' black, 'r' pure red, 'g' pure green, 'b' pure blue,
//   'c' blue 255 + green 100 and 'o' red 255 + green 100 (dark and bright
//   against black and white, the other way round if blue and red swapped),
//   'm' grey 102 and 'M' grey 103 (either side of the threshold of a line of
//   black and white), '0'..'9' grey levels 0, 28, 56, ... 252 (digit * 28).
inline BgrPixel classColour(char c) {
  switch (c) {
    case 'W': return {255, 255, 255};
    case 'K': return {0, 0, 0};
    case 'r': return {0, 0, 255};
    case 'g': return {0, 255, 0};
    case 'b': return {255, 0, 0};
    case 'c': return {255, 100, 0};
    case 'o': return {0, 100, 255};
    case 'm': return {102, 102, 102};
    case 'M': return {103, 103, 103};
    default: {
      const auto level = static_cast<std::uint8_t>((c - '0') * 28);
      return {level, level, level};
    }
  }
}

// One string per row, all of the same length.
inline PixelImage imageFromClasses(const std::vector<std::string>& rows) {
  PixelImage image = blankImage(static_cast<std::int32_t>(rows.front().size()),
                                static_cast<std::int32_t>(rows.size()), {0, 0, 0});
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) image.set(x, y, classColour(rows[y][x]));
  }
  return image;
}

// Lends `image` to the context and gives the decode state its set-up values.
inline void attachImage(DecodeContext& context, const PixelImage& image) {
  context.image.width = image.width;
  context.image.height = image.height;
  context.image.stride = image.stride;
  context.image.pixels = image.bytes.data();
  resetDecodeState(context);
}

// A context for an image of the given size without pixels (generator tests).
inline void attachSize(DecodeContext& context, std::int32_t width, std::int32_t height) {
  context.image.width = width;
  context.image.height = height;
  context.image.stride = 0;
  context.image.pixels = nullptr;
  resetDecodeState(context);
}

}  // namespace tarnwick::testing
