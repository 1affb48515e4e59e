/*
 * Turns the argument list into a Command, maps an answer text to an exit status and mutes library
 * output. parseCommand() chooses the action and leaves a third argument to parseTimeout().
 * silenceLibraryMessages() changes standard error for the whole process, so it has to run before
 * the decode whose messages it is to drop.
 */
#include "command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "decoder.h"
#include "image/qt_image_code.h"

namespace tarnwick {

std::int32_t parseTimeout(const std::string& text) {
  std::size_t i = 0;
  // The C locale's white space.
  while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) != nullptr && text[i] != '\0') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping to one past INT32_MAX after each digit keeps the 64-bit value from overflowing
    // however many digits follow, yet "-2147483648" still comes out exact.
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) value = static_cast<std::int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

int exitStatusForAnswer(const std::string& answer) {
  if (answer == kTimeout) return kExitTimeout;
  if (answer == kFileNotFound || answer == kNotSupportedImageFormat) return kExitBadInput;
  return kExitRead;
}

Command parseCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) return {CommandAction::OpenDialog, {}, -1};
  // The size test catches an empty list before arguments[1] is read.
  if (arguments.size() < 2 || arguments[1] == "/?") return {CommandAction::PrintUsage, {}, -1};
  const std::int32_t timeout = arguments.size() == 3 ? parseTimeout(arguments[2]) : -1;
  return {CommandAction::Decode, arguments[1], timeout};
}

void silenceLibraryMessages() {
  // Qt's, from its code when a file needs it.
  quietQtMessages();
  // Some decoders (libpng among them) write to standard error themselves.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
}

}  // namespace tarnwick
