// vector_image.h - turns vector image files (WMF, EMF, SVG) into pixels.
// Part of image access: only the image loading code calls it.
#pragma once

#include <string>

class QImage;

namespace tarnwick {

enum class VectorLoad {
  NotVector,  // the file's content is no vector format we know
  Loaded,     // `image` holds the rendered picture on white
  Failed,     // a vector file that could not be rendered
};

// Decides from the file's content whether it is a vector image and, if so,
// renders it into `image`.
VectorLoad loadVectorImage(const std::string& path, QImage& image);

}  // namespace tarnwick
