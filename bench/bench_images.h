// bench_images.h - the images the benchmarks run on: white, grey noise and a
// photo-like symbol (blurred, noisy), at any size, the same on every run.
#pragma once

#include <QImage>

#include <string>

#include "decoder.h"

namespace tarnwick::bench {

enum class ImageKind { White, GreyNoise, PhotoLike, CleanSymbol };

const char* imageKindName(ImageKind kind);

// A symbol scaled to the image, so that its share of the image is the same at
// every size; PhotoLike adds blur and noise over the whole image.
QImage benchImage(ImageKind kind, int width, int height);

struct Size {
  int width;
  int height;
};

// "640x480".
std::string sizeName(Size size);

// The image of `kind` and `size` lent the way tarnwick lends a file: written
// out, loaded and locked (rows, or tiles for a large image), once per image
// for the whole run. Ends the program when it cannot be lent.
const ImageSource& lentImage(ImageKind kind, Size size);

// The digits of the symbol drawn into PhotoLike and CleanSymbol images.
inline constexpr const char* kBenchDigits = "5901234123457";

}  // namespace tarnwick::bench
