// The module of the image code that needs Qt: its one exported symbol gives
// the loading path the table of that code.
#include "image/qt_image_code.h"

extern "C" __attribute__((visibility("default"))) const tarnwick::QtImageCode* tarnwickQtImageCode() {
  return &tarnwick::qtImageCodeTable();
}
