// scan_output.cpp - see scan_output.h.
#include "scan_output.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwick::scan {

namespace {

// Back to the start of the line, and erase it (ECMA-48 EL).
constexpr char kEraseLine[] = "\r\x1b[K";

}  // namespace

bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool writeRecords(ScanOutput& output, const std::string& records) {
  if (output.progressOnRecordTerminal) clearProgress(output);
  return writeAll(output.recordFd, records.data(), records.size());
}

void showProgress(ScanOutput& output, const std::string& line) {
  if (output.progressFd < 0) return;
  const std::string text = kEraseLine + line;
  // A progress line that cannot be written is no reason to stop the scan.
  output.progressShown = writeAll(output.progressFd, text.data(), text.size());
}

void clearProgress(ScanOutput& output) {
  if (!output.progressShown) return;
  writeAll(output.progressFd, kEraseLine, sizeof kEraseLine - 1);
  output.progressShown = false;
}

}  // namespace tarnwick::scan
