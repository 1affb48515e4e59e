// command_line.h - the tarnwick command line: arguments in, text and status out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

// Printed for "/?" and for arguments that do not fit, followed by one "\n".
inline constexpr const char* kUsageText =
    "Quelvane, v1.0a\n\nUSAGE: tarnwick.exe <IMAGE> [TIMEOUT]\n"
    "\tIMAGE    - path to input file(BMP/GIF/JPEG/PNG/TIFF/WMF/EMF are supported)\n"
    "\tTIMEOUT  - max time for image processing(ms), default 5000ms\n\n";

// Exit statuses: a read, the usage text or the dialog; nothing read within the
// budget; the file is missing, unreadable or holds no supported image (and the
// usage text given because no dialog can be shown).
inline constexpr int kExitRead = 0;
inline constexpr int kExitTimeout = 1;
inline constexpr int kExitBadInput = 2;

// TIMEOUT as a number: leading white space, an optional sign, then ASCII
// digits up to the first other character; no digits give 0. Values beyond the
// 32-bit range saturate.
std::int32_t parseTimeout(const std::string& text);

// The exit status that goes with an engine answer.
int exitStatusForAnswer(const std::string& answer);

// What the command line does with its arguments (argv[0] included).
enum class CommandAction { OpenDialog, PrintUsage, Decode };

struct Command {
  CommandAction action;
  std::string path;
  std::int32_t timeoutMs;
};

Command parseCommand(const std::vector<std::string>& arguments);

// Drops the warnings that image libraries print about damaged files, and
// points standard error at /dev/null: the command line writes nothing but its
// answer.
void silenceLibraryMessages();

}  // namespace tarnwick
