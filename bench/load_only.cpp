// load_only IMAGE: reads IMAGE the way tarnwick does (the engines' image
// loading: each raster format by its own library or decoder, ICO by Qt's reader,
// vector formats drawn) and lends its 24-bit pixels in the layout the engines
// get, then prints the size. The floor for a whole tarnwick run.
#include <cstdio>

#include "decoder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_only IMAGE\n");
    return 2;
  }
  tarnwick::ImageSource source;
  if (!tarnwick::loadImage(source, argv[1]) || !tarnwick::lockImageRows(source)) return 1;
  // One pixel of the middle, so the decode cannot be left out.
  const tarnwick::BgrPixel middle = tarnwick::pixelAt(source, source.width / 2, source.height / 2);
  std::printf("%dx%d %u\n", source.width, source.height, static_cast<unsigned>(middle.green));
  tarnwick::releaseImage(source);
  return 0;
}
