// The image code that needs Qt, linked into a program that links Qt anyway
// (the tests, the fuzz targets, the dialog): registered before main, so that
// no module is looked for. (In the module itself it registers with the
// module's own copy of the loading path, which nothing asks.)
#include "image/qt_image_code.h"

namespace {
const bool kRegistered = (tarnwick::registerQtImageCode(&tarnwick::qtImageCodeTable()), true);
}  // namespace
