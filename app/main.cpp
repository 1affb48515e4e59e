// tarnwick IMAGE [TIMEOUT]: prints the EAN-13 number in IMAGE and its modules.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "decoder.h"
#include "extraction_dialog.h"

namespace {

int printUsage(int status) {
  std::fputs(tarnwick::kUsageText, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const tarnwick::Command command = tarnwick::parseCommand(arguments);
  switch (command.action) {
    case tarnwick::CommandAction::OpenDialog:
      // No dialog can be shown without a display.
      if (!tarnwick::displayConfigured()) return printUsage(tarnwick::kExitBadInput);
      tarnwick::runExtractionDialog(argc, argv, [] { return printUsage(tarnwick::kExitBadInput); });
      return tarnwick::kExitRead;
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
