// tarnwick-scan [OPTIONS] PATH...: reads the EAN-13/UPC-A symbol of many
// images, one record per image in the order of the input.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scan_options.h"
#include "scan_output.h"
#include "scan_run.h"
#include "tarnwick/tarnwick.h"

namespace {

using tarnwick::scan::ScanOutput;

void writeLine(int fd, const std::string& line) { tarnwick::scan::writeAll(fd, line.data(), line.size()); }

// Ends the process by `signal`'s own default action, so that a shell sees
// the program stopped by it (and a loop around it stops too).
[[noreturn]] void dieOf(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Ctrl-C, a hang-up or a kill: stop at once, but never in the middle of a
// record. The output lock is held while records are written, so taking it
// means the last record is whole; it is kept, so no record follows. A writer
// stuck on a full pipe does not hold the stop up for more than a second.
void stopOnSignals(sigset_t signals, ScanOutput* output) {
  int signal = 0;
  while (::sigwait(&signals, &signal) != 0) {
  }
  if (output->lock.try_lock_for(std::chrono::seconds(1))) tarnwick::scan::clearProgress(*output);
  dieOf(signal);
}

}  // namespace

int main(int argc, char** argv) {
  const tarnwick::scan::ScanOptions options =
      tarnwick::scan::parseScanOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    writeLine(STDERR_FILENO, "tarnwick-scan: " + options.error + "\n");
    return 2;
  }
  if (options.help) {
    writeLine(STDOUT_FILENO, tarnwick::scan::kScanUsageText);
    return 0;
  }
  if (options.version) {
    writeLine(STDOUT_FILENO, "tarnwick-scan " + std::to_string(TARNWICK_VERSION_MAJOR) + "." +
                                 std::to_string(TARNWICK_VERSION_MINOR) + "." +
                                 std::to_string(TARNWICK_VERSION_PATCH) + "\n");
    return 0;
  }

  // A reader that goes away (`| head`) shows as EPIPE on the next write.
  ::signal(SIGPIPE, SIG_IGN);

  // Standard error keeps only what this program writes to it: image
  // libraries print warnings about damaged files there themselves.
  const int errorFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }

  // Never freed: the signal thread may still use it while the process ends.
  static ScanOutput* output = new ScanOutput;
  output->recordFd = STDOUT_FILENO;
  if (errorFd >= 0 && ::isatty(errorFd)) {
    output->progressFd = errorFd;
    output->progressOnRecordTerminal = ::isatty(STDOUT_FILENO) != 0;
  }

  // Blocked before any other thread starts, so every thread inherits it and
  // only the signal thread takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    std::thread(stopOnSignals, stopSignals, output).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);  // stop by the default action then
  }

  const int status = tarnwick::scan::runScan(options, *output, stdin);
  if (status == tarnwick::scan::kExitWriteFailed) {
    const std::string reason = std::strerror(errno);
    if (output->lock.try_lock_for(std::chrono::seconds(1))) tarnwick::scan::clearProgress(*output);
    if (reason == std::strerror(EPIPE)) dieOf(SIGPIPE);  // quietly, as the tools around it do
    if (errorFd >= 0) writeLine(errorFd, "tarnwick-scan: cannot go on: " + reason + "\n");
    ::_exit(2);
  }
  return status;
}
