// bench_images.h - the images the benchmarks run on: white, grey noise and a
// photo-like symbol (blurred, noisy), at any size, the same on every run.
#pragma once

#include <QImage>

#include <string>

namespace tarnwick::bench {

enum class ImageKind { White, GreyNoise, PhotoLike, CleanSymbol };

const char* imageKindName(ImageKind kind);

// A symbol scaled to the image, so that its share of the image is the same at
// every size; PhotoLike adds blur and noise over the whole image.
QImage benchImage(ImageKind kind, int width, int height);

// The digits of the symbol drawn into PhotoLike and CleanSymbol images.
inline constexpr const char* kBenchDigits = "5901234123457";

}  // namespace tarnwick::bench
