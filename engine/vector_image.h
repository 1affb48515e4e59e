// vector_image.h - turns vector image files (WMF, EMF, SVG) into pixels.
// Part of image access: only the image loading code calls it.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

class QImage;

namespace tarnwick {

enum class VectorLoad {
  NotVector,  // the file's content is no vector format we know
  Loaded,     // `image` holds the rendered picture on white
  Failed,     // a vector file that could not be rendered, refers to other
              // files, or took past the deadline
};

// Decides from the file's content whether it is a vector image and, if so,
// renders it into `image` (Format_RGB32). Conversion and drawing run in a
// child process under a memory limit, killed at `deadlineMs` (monotonicMs()
// of load_limits.h); the calling process never parses the file beyond its
// first bytes.
VectorLoad loadVectorImage(const std::string& path, QImage& image, std::int64_t deadlineMs);

// Held shared by every use of Qt's image code in the loading path, and
// exclusively around the fork of the drawing child: a child forked while
// another thread held one of Qt's locks (the plugin loader's, say) would wait
// on it for ever, as only the forking thread lives on in the child.
std::shared_mutex& qtImageCodeLock();

// The same, with the deadline kLoadCapMs from now.
VectorLoad loadVectorImage(const std::string& path, QImage& image);

}  // namespace tarnwick
