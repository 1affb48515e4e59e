#include "vector_image.h"

#include <QImage>

namespace tarnwick {

VectorLoad loadVectorImage(const std::string&, QImage&) { return VectorLoad::NotVector; }

}  // namespace tarnwick
