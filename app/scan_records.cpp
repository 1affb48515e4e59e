// scan_records.cpp - see scan_records.h.
#include "scan_records.h"

#include <cmath>
#include <cstdio>

#include "json_text.h"

namespace tarnwick::scan {

namespace {

// A JSON number with one decimal; null for what JSON cannot hold.
std::string jsonNumber(double value) {
  // printf would write "nan" or "inf" here, which are not JSON and would spoil the whole line for
  // a parser.
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

const char* statusWord(AnswerKind status) {
  switch (status) {
    case AnswerKind::Read:
      return "read";
    case AnswerKind::FileNotFound:
      return "file-not-found";
    case AnswerKind::NotSupportedImageFormat:
      return "unsupported-format";
    // Timeout shares the word "none" with the fallthrough below, so the output does not tell a
    // spent budget from an image without a symbol.
    case AnswerKind::Timeout:
      break;
  }
  return "none";
}

std::string textRecord(const std::string& path, const Reading& reading, bool withModules) {
  std::string line = path;
  line += '\t';
  if (reading.status == AnswerKind::Read) {
    line += reading.digits;
    // Other statuses get no third field even when modules were asked for, so readers of the text
    // must accept two fields.
    if (withModules) {
      line += '\t';
      line += reading.modules;
    }
  } else {
    line += statusWord(reading.status);
  }
  line += '\n';
  return line;
}

std::string jsonRecord(const std::string& path, const Reading& reading, int index) {
  std::string line = "{\"path\": " + jsonString(path);
  // jsonString supplies its own quotes, while the base64 text needs them added here.
  if (!isValidUtf8(path)) line += ", \"path_base64\": \"" + base64(path) + "\"";
  line += ", \"status\": \"";
  line += statusWord(reading.status);
  line += '"';
  // The default of -1 leaves the field out; recordsOf passes 0 and up, one for each reading.
  if (index >= 0) line += ", \"index\": " + std::to_string(index);
  if (reading.status == AnswerKind::Read) {
    line += ", \"digits\": " + jsonString(reading.digits);
    line += ", \"symbology\": ";
    // Anything but UpcA is labelled EAN-13, so a new Symbology value would need its own case here.
    line += reading.symbology == Symbology::UpcA ? "\"UPC-A\"" : "\"EAN-13\"";
    line += ", \"modules\": " + jsonString(reading.modules);
    line += ", \"line\": [" + jsonNumber(reading.lineStart.x) + ", " + jsonNumber(reading.lineStart.y) +
            ", " + jsonNumber(reading.lineEnd.x) + ", " + jsonNumber(reading.lineEnd.y) + "]";
  }
  line += ", \"ms\": " + jsonNumber(reading.elapsedMs) + "}\n";
  return line;
}

}  // namespace tarnwick::scan
