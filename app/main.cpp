// tarnwick IMAGE [TIMEOUT]: prints the EAN-13 number in IMAGE and its modules.
#include <cstdio>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "command_line.h"
#include "decoder.h"

namespace {

int printUsage(int status) {
  std::fputs(tarnwick::kUsageText, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return status;
}

// The directory of this executable, from /proc/self/exe; empty if unknown.
std::string executableDirectory() {
  std::vector<char> path(4096);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  std::string directory(path.data(), static_cast<std::size_t>(length));
  return directory.substr(0, directory.rfind('/') + 1);
}

using RunDialog = int (*)(int*, char**, int (*)());

// The dialog module: beside the executable (the build tree), else where the
// install puts it relative to the executable's directory.
RunDialog loadDialog() {
  const std::string directory = executableDirectory();
  if (directory.empty()) return nullptr;
  for (const std::string& candidate : {directory + TARNWICK_DIALOG_MODULE,
                                       directory + TARNWICK_DIALOG_FROM_BIN "/" TARNWICK_DIALOG_MODULE}) {
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* entry = ::dlsym(module, "tarnwickRunDialog")) return reinterpret_cast<RunDialog>(entry);
      ::dlclose(module);
    }
  }
  return nullptr;
}

int usageWithoutDialog() { return printUsage(tarnwick::kExitBadInput); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const tarnwick::Command command = tarnwick::parseCommand(arguments);
  switch (command.action) {
    case tarnwick::CommandAction::OpenDialog: {
      // No dialog can be shown without a display, nor without its module.
      const RunDialog runDialog = loadDialog();
      if (runDialog == nullptr) return usageWithoutDialog();
      return runDialog(&argc, argv, usageWithoutDialog);
    }
    case tarnwick::CommandAction::PrintUsage:
      return printUsage(tarnwick::kExitRead);
    case tarnwick::CommandAction::Decode: {
      tarnwick::silenceLibraryMessages();
      const std::string answer = tarnwick::decodeImageFile(command.path, command.timeoutMs);
      std::fputs(answer.c_str(), stdout);
      std::fflush(stdout);
      return tarnwick::exitStatusForAnswer(answer);
    }
  }
  return tarnwick::kExitRead;
}
