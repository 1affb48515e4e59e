// scan_records.h - one output line of tarnwick-scan per image, as text or as
// a JSON object.
#pragma once

#include <string>

#include "tarnwick/tarnwick.h"

namespace tarnwick::scan {

// The status words of the output, in both forms: "read" (text: the digits),
// "none", "file-not-found", "unsupported-format".
const char* statusWord(AnswerKind status);

// "PATH\tRESULT\n": RESULT the 13 digits of a read, else the status word.
// With `withModules` a read has a third field, its 95 modules. The path's
// bytes are written as they are.
std::string textRecord(const std::string& path, const Reading& reading, bool withModules);

// One JSON object and "\n": path, status, for a read digits, symbology
// ("EAN-13" or "UPC-A"), modules and line [x0, y0, x1, y1], and always ms
// (the whole call, loading included). A path that is not valid UTF-8 is
// written with U+FFFD for its stray bytes, and its exact bytes follow in
// "path_base64".
//
// `index` >= 0 (tarnwick-scan --all) adds "index": the reading's place among
// the image's readings, from 0, after "status".
std::string jsonRecord(const std::string& path, const Reading& reading, int index = -1);

}  // namespace tarnwick::scan
