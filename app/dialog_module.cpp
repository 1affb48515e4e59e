// The extraction dialog as a module of its own (tarnwick-dialog.so), which the
// command line loads only when it is started without arguments; a decode from
// the command line never maps the widget toolkit.
#include "extraction_dialog.h"

// Runs the dialog and returns 0 once it is closed, or returns what
// `noDisplay` returns when no windowing system is named. The one symbol the
// module exports.
extern "C" __attribute__((visibility("default"))) int tarnwickRunDialog(int* argc, char** argv,
                                                                       int (*noDisplay)()) {
  if (!tarnwick::displayConfigured()) return noDisplay();
  tarnwick::runExtractionDialog(*argc, argv, noDisplay);
  return 0;
}
