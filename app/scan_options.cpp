// scan_options.cpp - see scan_options.h.
#include "scan_options.h"

#include <sched.h>

#include <thread>

namespace tarnwick::scan {

// Turns the argument list into a ScanOptions in one pass from left to right and supplies the
// defaults a run falls back on. parseScanOptions splits each option into a name and a value,
// checks numbers with parseCount, and returns at the first error, --help or --version, so later
// arguments are not examined. An option given twice keeps its last value, while paths pile up in
// order. A budget or job count that was not given stays at -1 or 0, and runScan then asks
// defaultBudgetMs or availableCores for it.
const char* const kScanUsageText =
    "Usage: tarnwick-scan [OPTIONS] PATH...\n"
    "Reads the EAN-13 or UPC-A symbol of each image and prints one line per image,\n"
    "in the order of the input.\n"
    "\n"
    "  PATH           an image file; a folder, read recursively (regular files only,\n"
    "                 sorted by path, symlinks not followed); - reads one path per\n"
    "                 line from standard input\n"
    "  --engine E     thorough (the default) or specified\n"
    "  --budget MS    time budget per image in milliseconds (default 1000 for\n"
    "                 thorough, 5000 for specified)\n"
    "  -j, --jobs N   images decoded at once (default: the number of cores)\n"
    "  --json         one JSON object per line instead of text\n"
    "  --modules      add the 95-module line to the text output\n"
    "  --all          every symbol of each image: one line per symbol (JSON: with\n"
    "                 its \"index\" in the image), top to bottom, left to right\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Text output: PATH<TAB>RESULT[<TAB>MODULES], RESULT being the 13 digits, none,\n"
    "file-not-found or unsupported-format.\n"
    "Exit status: 0 every image was read; 1 some had no symbol; 2 some were missing\n"
    "or not a supported image, or a usage error.\n";

namespace {

// A decimal number of ASCII digits alone, at most `limit`; false otherwise.
bool parseCount(const std::string& text, std::int64_t limit, std::int64_t& value) {
  // Twelve digits stay below 10^12, so the sum below cannot overflow before it is compared with
  // `limit`. Leading zeros count towards the twelve.
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (const char c : text) {
    // A sign is refused too, so "-1" typed by the user cannot pass for the -1 that means "not
    // given" in budgetMs.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= limit;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

ScanOptions parseScanOptions(const std::vector<std::string>& arguments) {
  ScanOptions options;
  bool optionsEnded = false;
  // Returns a copy of everything parsed so far with `error` set, so callers must test `error`
  // before they use any other field.
  auto fail = [&options](const std::string& message) {
    options.error = message + "; see 'tarnwick-scan --help'";
    return options;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The empty argument is tested before argument[0] is read, and counts as a path. "-" is stored
    // like any path even after "--", and nextInput still takes it as standard input.
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      options.paths.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    if (argument.compare(0, 2, "--") == 0) {
      // Only the first '=' splits: "--budget=500" has it at index 8, giving the name "--budget"
      // and the value "500". With "--engine=" the value is empty but present, so it is refused
      // instead of the next argument being taken.
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        hasValue = true;
      }
    } else if (argument.compare(0, 2, "-j") == 0 && argument.size() > 2) {
      name = "-j";
      value = argument.substr(2);
      hasValue = true;
    }
    // Unknown names count as taking no value, so "--foo=1" is reported as taking none, while plain
    // "--foo" reaches the unknown option error at the end of the chain.
    const bool takesValue = name == "--engine" || name == "--budget" || name == "--jobs" || name == "-j";
    if (takesValue && !hasValue) {
      if (i + 1 == arguments.size()) return fail("option " + quoted(name) + " needs a value");
      // Moving `i` on keeps the value from being read again as a path or option. It is taken even
      // when it starts with '-', so "--budget --json" fails as a bad number.
      value = arguments[++i];
    } else if (!takesValue && hasValue) {
      return fail("option " + quoted(name) + " takes no value");
    }

    if (name == "--engine") {
      if (value == "thorough") {
        options.engine = Engine::Thorough;
      } else if (value == "specified") {
        options.engine = Engine::Specified;
      } else {
        return fail("unknown engine " + quoted(value) + " (thorough or specified)");
      }
    } else if (name == "--budget") {
      std::int64_t ms = 0;
      if (!parseCount(value, INT32_MAX, ms)) {
        return fail("budget " + quoted(value) + " is not a number of milliseconds");
      }
      options.budgetMs = static_cast<std::int32_t>(ms);
    } else if (name == "--jobs" || name == "-j") {
      std::int64_t jobs = 0;
      // parseCount lets 0 through, but 0 in `jobs` stands for one per core, so an explicit "-j 0"
      // has to be turned down here.
      if (!parseCount(value, kMaxJobs, jobs) || jobs < 1) {
        return fail("jobs " + quoted(value) + " is not a number from 1 to " + std::to_string(kMaxJobs));
      }
      options.jobs = static_cast<int>(jobs);
    } else if (name == "--all") {
      options.all = true;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--modules") {
      options.modules = true;
    } else if (name == "--help" || name == "-h") {
      options.help = true;  // what follows is not looked at, as with other tools
      // Returning here skips the check for missing paths. An error earlier on the line has already
      // returned, so "--foo --help" still fails.
      return options;
    } else if (name == "--version") {
      options.version = true;
      return options;
    } else {
      return fail("unknown option " + quoted(argument));
    }
  }
  if (!options.help && !options.version && options.paths.empty()) return fail("no PATH given");
  return options;
}

std::int32_t defaultBudgetMs(Engine engine) { return engine == Engine::Thorough ? 1000 : 5000; }

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because it honours limits set on this process. The fallback may
  // report 0 when the count is unknown, hence the final 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace tarnwick::scan
