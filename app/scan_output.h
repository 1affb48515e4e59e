// scan_output.h - where tarnwick-scan writes: records on standard output,
// whole lines only, and the progress line on a terminal's standard error.
#pragma once

#include <mutex>
#include <string>

namespace tarnwick::scan {

struct ScanOutput {
  int recordFd = 1;
  int progressFd = -1;  // -1: no progress line
  // Held while anything is written, so that a stop on a signal, which takes
  // it too, never cuts a record in half.
  std::timed_mutex lock;
  bool progressShown = false;
  bool progressOnRecordTerminal = false;  // records and progress share a screen
};

// Writes whole records (lines ending in "\n"); erases the progress line first
// when both go to one terminal. False on a write error, errno telling which.
// The caller holds `lock`.
bool writeRecords(ScanOutput& output, const std::string& records);

// Shows `line` as the progress line (drawn over the one before); the caller
// holds `lock`.
void showProgress(ScanOutput& output, const std::string& line);

// Erases the progress line, if one is shown; the caller holds `lock`.
void clearProgress(ScanOutput& output);

// Writes all of `bytes` to `fd`, going on after short writes; false on error.
bool writeAll(int fd, const char* bytes, std::size_t size);

}  // namespace tarnwick::scan
