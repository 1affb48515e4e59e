// tarnwick-scan: its options, JSON strings, folder order and progress line as
// functions, and the built program as a pipeline sees it: records in input
// order under many workers, both output forms, exit statuses, folders and
// "-", the progress line only on a terminal, signals and a closed pipe.
//
// The thorough engine is still changing, so the plumbing is tested on the
// specified engine, whose answers are fixed; for thorough only that it runs
// and gives sound records.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "json_text.h"
#include "scan_options.h"
#include "scan_paths.h"
#include "scan_progress.h"
#include "scan_schedule.h"
#include "symbol_renderer.h"

namespace tarnwick::scan {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

// The module string that both the text and the JSON test expect for this number. It comes from the
// same helper library that draws the symbols, so the tests need no hand-written pattern.
const std::string kModules5901 = testing::eanModules("5901234123457");

// ---------------------------------------------------------------------------
// Fixtures

// A small upright symbol: read by the specified engine's first sweep, in
// milliseconds.
std::string writeSymbol(const TempDir& dir, const std::string& name, const std::string& digits) {
  testing::SymbolStyle style;
  style.moduleSize = 2.0;
  return testing::writeSymbolFile(dir.path(), name, digits, style, "png");
}

// Grey noise: no symbol, so the specified engine searches for all its budget.
std::string writeNoise(const TempDir& dir, const std::string& name, std::uint32_t seed = 7) {
  // EXPECT and not ASSERT below: a fatal assertion returns without a value, which a function that
  // returns the path cannot do. A failed write is reported and the test goes on.
  const std::string path = dir.filePath(name);
  EXPECT_TRUE(testing::writeImage(testing::renderGreyNoise(200, 150, seed), path, "png")) << path;
  return path;
}

// Writes the text byte for byte: the length comes from the string, so a zero byte does not end it,
// and "wb" asks for no newline translation. A failed open leaves this helper, not the test that
// called it.
void writeText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// A newline ends a line and does not begin another: "a\nb\n" gives two lines, "a\n\n" gives "a"
// and an empty one, and empty text gives none. Tests that count records rely on this.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));  // a half line: the tests check for these
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Tabs separate here, unlike the newlines in splitLines: a line with n tabs gives n + 1 fields,
// empty ones included, so an empty line gives one empty field.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// The line parsed by Qt's JSON parser; a failure when it is not one valid
// JSON object in valid UTF-8.
QJsonObject parseJsonLine(const std::string& line) {
  const QByteArray bytes = QByteArray::fromStdString(line);
  // QString puts U+FFFD in place of bytes that are no valid UTF-8, so broken input does not
  // survive the way there and back and the two sides differ.
  EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "not valid UTF-8: " << line;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << ": " << line;
  EXPECT_TRUE(document.isObject()) << line;
  // Empty when the line held no object. The failures above are not fatal, so the caller goes on
  // and finds its fields missing.
  return document.object();
}

// ---------------------------------------------------------------------------
// Running the program

struct ScanRun {
  // The arguments after the program's own name, which runScan puts in front.
  std::vector<std::string> args;
  std::string input;           // standard input, then end of file
  bool stderrTerminal = false;  // standard error on a pseudo-terminal (120 columns)
  // Called each time standard output grows, with what came so far and the
  // seconds since the start; false closes the reading end of standard output.
  std::function<bool(const std::string& out, pid_t pid, double seconds)> onOutput;
  // Counted from just before the fork. Once it has passed, runScan kills the program and reports
  // exit status -1.
  double timeoutSeconds = 60;
};

struct ScanResult {
  int exitStatus = -1;  // 128 + signal number when stopped by a signal; -1 timed out
  std::string out;
  std::string err;
  // From just before the fork until the program has been reaped, so its start-up counts too.
  double seconds = 0;
};

// Starts the program with its three standard streams redirected, gives it the whole input, then
// collects both outputs in one loop until both have ended, and last waits for its exit status.
// When the pipes or the terminal cannot be made, the result keeps its exit status of -1.
ScanResult runScan(const ScanRun& run) {
  ScanResult result;
  std::vector<std::string> words{TARNWICK_SCAN_BINARY};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // execv takes pointers to writable characters and a null at the end. The pointers reach into the
  // strings of words, so words must not change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  int err[2];
  // Close-on-exec keeps the child from holding the parent's ends, while the copies made by dup2
  // stay open. With its own copy of in[1] the child would never see the end of its input, and with
  // one of out[0] it would get no SIGPIPE after the parent stops reading.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  // From here on the code uses these two names, so that a pipe and a terminal are handled alike.
  int errChild = err[1];
  int errParent = err[0];
  if (run.stderrTerminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return result;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize size{};
    // Set before the fork, so the program finds this width from its first look at the terminal.
    size.ws_col = 120;
    size.ws_row = 40;
    ioctl(slave, TIOCSWINSZ, &size);
    // The terminal takes the place of this pipe, so neither of its ends is needed.
    close(err[0]);
    close(err[1]);
    errChild = slave;
    errParent = master;
  }
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves close-on-exec off on the new descriptor, so these three are what the program
    // starts with.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(errChild, STDERR_FILENO);
    // An ignored signal stays ignored across exec. Without the reset, a test process that ignores
    // SIGPIPE would pass that on, and the closed pipe could not end the program by signal.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit runs no exit handlers and flushes no stdio buffers, which
    // here are copies of the test process's own. 127 is the shell's status for a command that was
    // not found.
    _exit(127);
  }
  // The parent must give up the child's ends. As long as it held a writing end itself, reading
  // would not come to an end of file after the program has gone.
  close(in[0]);
  close(out[1]);
  close(errChild);
  // Small inputs only: they fit the pipe, so writing them cannot block.
  if (!run.input.empty()) EXPECT_EQ(write(in[1], run.input.data(), run.input.size()),
                                    static_cast<ssize_t>(run.input.size()));
  // Closed even when there was no input, so a program that reads standard input sees its end and
  // does not wait.
  close(in[1]);

  const auto secondsSinceStart = [&start] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Both streams are watched together. Reading one to its end first could leave the program
  // blocked on the other, once that pipe is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errParent, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool timedOut = false;
  char buffer[65536];
  // A descriptor of -1 marks a stream that has ended. poll skips negative descriptors, so the loop
  // goes on with the other until both are done.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (secondsSinceStart() > run.timeoutSeconds) {
      timedOut = true;
      break;
    }
    // The 100 ms limit brings the loop back to the time check above even while the program writes
    // nothing.
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event and not just POLLIN: a hang-up may come alone, and it takes the read
      // below to find the end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {  // end of file; EIO on a terminal whose other side has gone
        if (n < 0 && errno == EINTR) continue;
        close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      // Appended before the callback runs, so onOutput sees everything up to now and not just the
      // latest piece. A piece can end in the middle of a record.
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
      if (i == 0 && run.onOutput && !run.onOutput(result.out, pid, secondsSinceStart())) {
        // The program's next write to standard output then meets a pipe without a reader. Standard
        // error is still collected to its end.
        close(fds[0].fd);
        fds[0].fd = -1;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // Must come before waitpid, which would otherwise wait for a program that may not end by itself.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = secondsSinceStart();
  // Asked first, because the kill above would otherwise show as 128 + 9 = 137 and look like a
  // signal from the test.
  if (timedOut) {
    result.exitStatus = -1;
  } else if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

// The short form for tests that need no terminal, callback or time limit of their own.
ScanResult runScan(const std::vector<std::string>& args, const std::string& input = {}) {
  ScanRun run;
  run.args = args;
  run.input = input;
  return runScan(run);
}

// ---------------------------------------------------------------------------
// Options

TEST(ScanOptions, ParsesValuesAndPathsInAnyOrder) {
  // Covers each way to give a value: as the next word, after "=", and joined to the short -j. A
  // lone "-" is a path, and after "--" even words that look like options are.
  const ScanOptions a = parseScanOptions({"--engine", "specified", "x.png", "--budget=250", "-j3",
                                          "--json", "-", "--modules", "--", "--help", "-j"});
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.engine, Engine::Specified);
  EXPECT_EQ(a.budgetMs, 250);
  EXPECT_EQ(a.jobs, 3);
  EXPECT_TRUE(a.json);
  EXPECT_TRUE(a.modules);
  EXPECT_FALSE(a.help);  // after "--" it is a path
  EXPECT_EQ(a.paths, (std::vector<std::string>{"x.png", "-", "--help", "-j"}));

  // The parser leaves -1 for a budget that was not given, which differs from a given 0, checked
  // below. Likewise 0 jobs can only mean not given, since "--jobs 0" is an error. The engine's own
  // default budget comes from defaultBudgetMs.
  const ScanOptions defaults = parseScanOptions({"dir"});
  ASSERT_EQ(defaults.error, "");
  EXPECT_EQ(defaults.engine, Engine::Thorough);
  EXPECT_EQ(defaults.budgetMs, -1);
  EXPECT_EQ(defaults.jobs, 0);
  EXPECT_EQ(defaultBudgetMs(Engine::Thorough), 1000);
  EXPECT_EQ(defaultBudgetMs(Engine::Specified), 5000);

  const ScanOptions jobs = parseScanOptions({"--jobs", "1024", "--budget", "0", "--jobs=7", "a"});
  EXPECT_EQ(jobs.error, "");
  EXPECT_EQ(jobs.jobs, 7);  // the last one counts
  EXPECT_EQ(jobs.budgetMs, 0);

  EXPECT_TRUE(parseScanOptions({"--help"}).help);
  // -h ends the parsing, so the unknown option after it does no harm.
  EXPECT_TRUE(parseScanOptions({"-h", "--bogus-after-help-is-not-reached"}).help);
  EXPECT_TRUE(parseScanOptions({"--version"}).version);
}

TEST(ScanOptions, UsageErrorsSayWhatIsWrongOnOneLine) {
  // Most cases sit next to an accepted one: 1025 jobs is one above the accepted 1024, and
  // 2147483648 is one more than a 32-bit int can hold. The first two have no path at all;
  // "--engine" alone and the final "--jobs" lack their value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--json"},
      {"--engine", "fast", "a"},
      {"--engine"},
      {"--budget", "-5", "a"},
      {"--budget", "12ms", "a"},
      {"--budget", "2147483648", "a"},
      {"--budget=", "a"},
      {"--jobs", "0", "a"},
      {"--jobs", "1025", "a"},
      {"-j", "x", "a"},
      {"--json=yes", "a"},
      {"--jsn", "a"},
      {"-x", "a"},
      {"a", "--jobs"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string shown;
    for (const std::string& argument : arguments) shown += argument + " ";
    const ScanOptions options = parseScanOptions(arguments);
    EXPECT_NE(options.error, "") << shown;
    // The program's message must be exactly one line, as UsageErrorsHelpAndVersion checks, so the
    // text itself may not hold a newline.
    EXPECT_EQ(options.error.find('\n'), std::string::npos) << shown;
  }
}

// ---------------------------------------------------------------------------
// JSON strings

TEST(JsonText, EscapesWhatJsonNeedsAndReplacesBytesThatAreNoUtf8) {
  struct Case {
    std::string bytes;
    std::string literal;
    bool validUtf8;
  };
  // Each byte that fits no valid sequence becomes its own U+FFFD (ef bf bd): the two bytes c0 af
  // give two of them, the three of the surrogate give three. The string with the zero byte needs
  // its length, 12, and its literal is split because "\x07de" would be read as one longer hex
  // escape.
  const std::vector<Case> cases = {
      {"plain/path.png", "\"plain/path.png\"", true},
      {"quote\" back\\slash", "\"quote\\\" back\\\\slash\"", true},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\"", true},
      {std::string("nul\0bel\x07" "del\x7f", 12), "\"nul\\u0000bel\\u0007del\\u007f\"", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6\"", true},
      {"caf\xe9.png", "\"caf\xef\xbf\xbd.png\"", false},             // Latin-1
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false},          // overlong '/'
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},  // a surrogate
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},  // > U+10FFFF
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\"", false},    // a sequence cut short
      {"\x80x", "\"\xef\xbf\xbdx\"", false},                        // a stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonString(c.bytes), c.literal) << c.bytes;
    EXPECT_EQ(isValidUtf8(c.bytes), c.validUtf8) << c.bytes;
    // Qt's parser takes every literal and reads valid UTF-8 back unchanged.
    const QByteArray document = QByteArray::fromStdString("[" + jsonString(c.bytes) + "]");
    // The literal stands inside brackets because a QJsonDocument holds an array or an object, not
    // a bare string.
    QJsonParseError error{};
    const QJsonArray parsed = QJsonDocument::fromJson(document, &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << c.bytes;
    // Replaced bytes cannot be had back from the literal, so the way back is checked for valid
    // input alone.
    if (c.validUtf8) EXPECT_EQ(parsed.at(0).toString().toStdString(), c.bytes);
  }
}

TEST(JsonText, Base64KeepsEveryByte) {
  // The lengths cover all three remainders of division by 3, and so two, one and no "=" of
  // padding. The bytes ff 00 fe split into the six-bit values 63, 48, 3 and 62, which are "/wD+":
  // this pins the standard alphabet with "/" and "+", and a zero byte in the middle.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"caf\xe9", "Y2Fm6Q=="},
      {std::string("\xff\x00\xfe", 3), "/wD+"},
  };
  for (const auto& [bytes, encoded] : cases) {
    EXPECT_EQ(base64(bytes), encoded);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(encoded)).toStdString(), bytes);
  }
}

// ---------------------------------------------------------------------------
// Folders

// The walk's paths, in order.
std::vector<std::string> walkPaths(const std::vector<std::string>& paths) {
  // The walk keeps its place between calls of nextInput, which fills the same item again until it
  // returns false. A folder that cannot be read shows up with "!" in front, so it cannot pass for
  // a plain path in a comparison.
  InputWalk walk;
  walk.paths = paths;
  std::vector<std::string> found;
  InputItem item;
  while (nextInput(walk, item)) found.push_back((item.unreadableFolder ? "!" : "") + item.path);
  return found;
}

TEST(ScanPaths, FoldersComeInByteOrderOfTheirFullPathsWithoutSymlinksOrSpecialFiles) {
  TempDir dir;
  const std::string root = dir.path();
  // mkdir makes one level at a time, so a parent has to stand before its children.
  for (const char* folder : {"/a", "/a/deep", "/a-b", "/Z", "/empty"}) {
    ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0);
  }
  // The names sit around the slash in byte order. Sorted by bare name, the folder "a" would come
  // before "a-b" and "a.png"; by full path, "a-b/c.png" and "a.png" come before "a/b.png". The é
  // begins with byte c3, which is last only when bytes compare as unsigned.
  for (const char* file : {"/a.png", "/a/deep/x.png", "/a/b.png", "/a-b/c.png", "/Z/z.png", "/B.png",
                           "/\xc3\xa9.png", "/a0.png", "/b.png"}) {
    writeText(root + file, "not an image");
  }
  ASSERT_EQ(symlink((root + "/a").c_str(), (root + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((root + "/b.png").c_str(), (root + "/link-to-file.png").c_str()), 0);
  ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/dangling.png").c_str()), 0);
  // A link back up to the root: a walk that followed it would go round and round.
  ASSERT_EQ(symlink(root.c_str(), (root + "/a/deep/loop").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/fifo.png").c_str(), 0644), 0);

  // The order of `LC_ALL=C sort` over the full paths: '-' < '.' < '/' < '0'.
  const std::vector<std::string> expected = {
      root + "/B.png",       root + "/Z/z.png", root + "/a-b/c.png", root + "/a.png",
      root + "/a/b.png",     root + "/a/deep/x.png", root + "/a0.png", root + "/b.png",
      root + "/\xc3\xa9.png",
  };
  // Checks the hand-written list itself, so a slip in it is not taken for a fault of the walk.
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted, expected);
  EXPECT_EQ(walkPaths({root}), expected);
  // A trailing slash is not doubled; a named file, a symlink to a folder
  // named on the command line and a missing path are taken as given.
  std::vector<std::string> withSlash = walkPaths({root + "/a/"});
  EXPECT_EQ(withSlash, (std::vector<std::string>{root + "/a/b.png", root + "/a/deep/x.png"}));
  // The arguments keep the order they were given in; sorting happens within each folder. The empty
  // folder adds nothing, and the loop below the named link is still left out.
  EXPECT_EQ(walkPaths({root + "/link-to-folder", root + "/fifo.png", root + "/missing", root + "/empty"}),
            (std::vector<std::string>{root + "/link-to-folder/b.png", root + "/link-to-folder/deep/x.png",
                                      root + "/fifo.png", root + "/missing"}));
}

// ---------------------------------------------------------------------------
// Progress line

TEST(ScanProgress, ShowsCountRateAndTimeLeftWithinTheTerminal) {
  // With 0 columns the line comes out whole.
  struct Case {
    ProgressCounts counts;
    int columns;
    std::string line;
  };
  // In the first case 120 images in 10 s make 12.0/s, and the 4380 left take 365 s, or 6:05. In
  // the third, 99999 images at 0.5/s take 199998 s, or 55:33:18. While the total may still grow it
  // carries a "+" and no time is given, nor is one when the rate is zero. For 20 columns 19
  // characters remain, so the line does not fill the last column.
  const std::vector<Case> cases = {
      {{120, 4500, true, 10.0}, 0, "tarnwick-scan: 120/4500 images, 12.0/s, 6:05 left"},
      {{120, 4500, false, 10.0}, 0, "tarnwick-scan: 120/4500+ images, 12.0/s"},
      {{1, 100000, true, 2.0}, 0, "tarnwick-scan: 1/100000 images, 0.5/s, 55:33:18 left"},
      {{0, 10, true, 0.0}, 0, "tarnwick-scan: 0/10 images, 0.0/s"},
      {{5, 10, true, 1.0}, 20, "tarnwick-scan: 5/10"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressLine(c.counts, c.columns), c.line);
}

// ---------------------------------------------------------------------------
// Which image a free worker takes

TEST(ScanSchedule, FollowsTheFirstRecordElseTakesTheLargestOfTheLargeFilesAhead) {
  // The three values are the size in bytes, whether the item waits for a worker, and whether one
  // is at work on it. A finished item is neither waiting nor busy, and the size no longer matters
  // once it is taken.
  constexpr WorkItem kDone{0, false, false};
  constexpr WorkItem kBusy{0, false, true};
  const auto waiting = [](std::uint64_t bytes) { return WorkItem{bytes, true, false}; };
  struct Case {
    const char* what;
    // An item with sequence number n lies in slot n modulo the size of the ring.
    std::vector<WorkItem> ring;
    // The range from oldest up to first holds the items whose records are still to come before
    // first. If one of them is busy, a large file further on may be taken; if none is, first
    // itself is chosen.
    std::uint64_t oldest;
    std::uint64_t first;
    // One past the last item that may be chosen.
    std::uint64_t end;
    std::uint64_t chosen;
  };
  // Files above 100 bytes are large.
  const std::vector<Case> cases = {
      {"nothing before it: the first", {waiting(10), waiting(300)}, 0, 0, 2, 0},
      {"all before it done: the first", {kDone, kDone, waiting(10), waiting(300)}, 0, 2, 4, 2},
      {"one before it busy: the largest", {kDone, kBusy, waiting(10), waiting(300), waiting(200)}, 0, 2, 5, 3},
      {"the first itself large", {kBusy, waiting(300), waiting(200)}, 0, 1, 3, 1},
      {"none large: in order", {kBusy, waiting(10), waiting(90), waiting(100)}, 0, 1, 4, 1},
      {"earliest of equals", {kBusy, waiting(10), waiting(300), waiting(300)}, 0, 1, 4, 2},
      {"taken ones skipped", {kBusy, waiting(10), kBusy, waiting(200)}, 0, 1, 4, 3},
      {"nothing from end on", {kBusy, waiting(10), waiting(200), waiting(300)}, 0, 1, 3, 2},
      {"busy ones already written left out", {kBusy, kDone, waiting(10), waiting(300)}, 1, 2, 4, 2},
      // Sequence numbers run on past the ring: 4 is ring[1], 5 ring[2], 6 ring[0].
      {"around the ring", {waiting(900), kBusy, waiting(50)}, 4, 5, 7, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseWork(c.ring, c.oldest, c.first, c.end, 100), c.chosen) << c.what;
}

// ---------------------------------------------------------------------------
// The program

// Records in the order of the input whatever order the workers finish in:
// images that take their whole budget first, quick ones behind them.
TEST(ScanProgram, RecordsFollowTheInputOrderUnderManyJobs) {
  TempDir dir;
  // Eight workers against three slow images at the front leave some free for the quick ones, whose
  // records must then be held back until the slow ones are written.
  std::vector<std::string> args = {"--engine", "specified", "--budget", "700", "--jobs", "8"};
  std::vector<std::string> expected;
  const std::vector<std::string> digits = {"5901234123457", "4006381333931", "036000291452",
                                           "9780201379624", "7351280469234"};
  for (int i = 0; i < 3; ++i) {
    args.push_back(writeNoise(dir, "slow" + std::to_string(i) + ".png", i + 1));
    // The path just added, so the expected lines grow in step with the arguments.
    expected.push_back(args.back() + "\tnone");
  }
  for (int i = 0; i < 30; ++i) {
    const std::string& number = digits[i % digits.size()];
    args.push_back(writeSymbol(dir, "fast" + std::to_string(i) + ".png", number));
    // A 12-digit UPC-A number is reported as 13 digits with a zero in front.
    expected.push_back(args.back() + "\t" + (number.size() == 12 ? "0" + number : number));
  }
  args.push_back(writeNoise(dir, "slow-last.png"));
  expected.push_back(args.back() + "\tnone");
  const ScanResult result = runScan(args);
  // Status 1: nothing failed, but at least one image gave no symbol.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(splitLines(result.out), expected);
  EXPECT_EQ(result.err, "");
}

// Each record is written as soon as it and all before it are done, not at
// the end: the quick records come out while a slow image behind them still runs.
TEST(ScanProgram, RecordsStreamBeforeTheSlowImagesBehindThem) {
  TempDir dir;
  ScanRun run;
  // With two workers, one can be held by the noise while the other finishes the quick symbols.
  run.args = {"--engine", "specified", "--budget", "3000", "--jobs", "2"};
  for (int i = 0; i < 4; ++i) run.args.push_back(writeSymbol(dir, "fast" + std::to_string(i) + ".png", "5901234123457"));
  run.args.push_back(writeNoise(dir, "slow.png"));
  double fourLinesAt = -1;
  run.onOutput = [&fourLinesAt](const std::string& out, pid_t, double seconds) {
    // Keeps the time of the first call that has four whole lines; later calls leave it alone.
    if (fourLinesAt < 0 && std::count(out.begin(), out.end(), '\n') >= 4) fourLinesAt = seconds;
    return true;
  };
  const ScanResult result = runScan(run);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(splitLines(result.out).size(), 5u);
  // Has to be fatal: the starting value of -1 would pass the comparison with the total time below.
  ASSERT_GE(fourLinesAt, 0);
  // The noise uses up its 3 s, less a small allowance. Records held back to the end would arrive
  // close to the total time, so a lead of 1.5 s shows that they were streamed.
  EXPECT_GE(result.seconds, 2.9);
  EXPECT_LT(fourLinesAt, result.seconds - 1.5);
}

TEST(ScanProgram, TextAndJsonFormsOfEveryStatus) {
  TempDir dir;
  const std::string ean = writeSymbol(dir, "ean.png", "5901234123457");
  const std::string upc = writeSymbol(dir, "upc.png", "036000291452");
  const std::string noise = writeNoise(dir, "noise.png");
  const std::string damaged = dir.filePath("damaged.png");
  // A correct PNG signature with no image behind it, so the name and the first bytes say PNG but
  // nothing can be decoded.
  writeText(damaged, std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
  const std::string missing = dir.filePath("missing.png");
  const std::string fifo = dir.filePath("fifo.png");  // no writer: opening it must not block
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The order matters: the expected lines, the statuses and the test for the first two below all
  // go by position.
  const std::vector<std::string> inputs = {ean, upc, noise, damaged, missing, "/dev/null", fifo};
  std::vector<std::string> common = {"--engine", "specified", "--budget", "200"};
  common.insert(common.end(), inputs.begin(), inputs.end());

  const ScanResult text = runScan(common);
  // The failed inputs outweigh both the reads and the image without a symbol. /dev/null and the
  // pipe exist, but as special files they are reported like a missing one.
  EXPECT_EQ(text.exitStatus, 2);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(splitLines(text.out),
            (std::vector<std::string>{ean + "\t5901234123457", upc + "\t0036000291452", noise + "\tnone",
                                      damaged + "\tunsupported-format", missing + "\tfile-not-found",
                                      "/dev/null\tfile-not-found", fifo + "\tfile-not-found"}));

  std::vector<std::string> withModules = common;
  withModules.insert(withModules.begin(), "--modules");
  const std::vector<std::string> moduleLines = splitLines(runScan(withModules).out);
  // Fatal, because the lines below are reached by index.
  ASSERT_EQ(moduleLines.size(), inputs.size());
  EXPECT_EQ(splitFields(moduleLines[0]), (std::vector<std::string>{ean, "5901234123457", kModules5901}));
  EXPECT_EQ(splitFields(moduleLines[1]),
            (std::vector<std::string>{upc, "0036000291452", testing::eanModules("036000291452")}));
  // Exactly two fields: a record without a symbol gets no empty modules field.
  EXPECT_EQ(splitFields(moduleLines[2]), (std::vector<std::string>{noise, "none"}));

  std::vector<std::string> jsonArgs = common;
  jsonArgs.insert(jsonArgs.begin(), "--json");
  const ScanResult json = runScan(jsonArgs);
  EXPECT_EQ(json.exitStatus, 2);
  const std::vector<std::string> lines = splitLines(json.out);
  ASSERT_EQ(lines.size(), inputs.size());
  const char* statuses[] = {"read", "read", "none", "unsupported-format", "file-not-found", "file-not-found",
                            "file-not-found"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const QJsonObject record = parseJsonLine(lines[i]);
    EXPECT_EQ(record.value("path").toString().toStdString(), inputs[i]);
    EXPECT_EQ(record.value("status").toString().toStdString(), statuses[i]);
    EXPECT_TRUE(record.value("ms").isDouble());
    EXPECT_GE(record.value("ms").toDouble(), 0.0);
    const bool read = i < 2;
    const QStringList keys = record.keys();
    // A read has path, status, digits, symbology, modules, line and ms; any other record has path,
    // status and ms. The exact count also shows that a path in valid UTF-8 brings no path_base64.
    EXPECT_EQ(keys.size(), read ? 7 : 3);
    if (!read) continue;
    EXPECT_EQ(record.value("digits").toString().toStdString(), i == 0 ? "5901234123457" : "0036000291452");
    // The symbology tells the two apart, although the digits of both are 13 long.
    EXPECT_EQ(record.value("symbology").toString().toStdString(), i == 0 ? "EAN-13" : "UPC-A");
    EXPECT_EQ(record.value("modules").toString().toStdString(),
              i == 0 ? kModules5901 : testing::eanModules("036000291452"));
    const QJsonArray line = record.value("line").toArray();
    ASSERT_EQ(line.size(), 4);
    for (const QJsonValue& value : line) EXPECT_TRUE(value.isDouble());
  }
  // The fields in the documented order.
  EXPECT_EQ(lines[0].find("{\"path\": "), 0u);
  // Looked up in the raw line, because a QJsonObject keeps its keys sorted and has lost the
  // written order.
  EXPECT_LT(lines[0].find("\"status\""), lines[0].find("\"digits\""));
  EXPECT_LT(lines[0].find("\"line\""), lines[0].find("\"ms\""));
}

TEST(ScanProgram, ExitStatusTellsTheWorstOutcome) {
  TempDir dir;
  const std::string read = writeSymbol(dir, "read.png", "5901234123457");
  const std::string none = writeNoise(dir, "none.png");
  const std::string unsupported = dir.filePath("text.png");
  writeText(unsupported, "hello");
  const std::string missing = dir.filePath("missing.png");
  ASSERT_EQ(mkdir(dir.filePath("empty").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> paths;
    int status;
  };
  // The status is the highest that any one input calls for, wherever it stands: 0 for reads alone,
  // 1 once an image gives no symbol, 2 once an input fails.
  const std::vector<Case> cases = {
      {{read}, 0},
      {{read, read}, 0},
      {{dir.filePath("empty")}, 0},  // nothing to read, nothing failed
      {{read, none}, 1},
      {{none, read, unsupported}, 2},
      {{missing, read}, 2},
      {{none, missing}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--engine", "specified", "--budget", "100"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const ScanResult result = runScan(args);
    EXPECT_EQ(result.exitStatus, c.status) << result.out;
    // The comparison counts as 1 for the empty folder, which makes 1 - 1 = 0 lines; every other
    // case has one line for each path.
    EXPECT_EQ(splitLines(result.out).size(), c.paths.size() - (c.paths[0] == dir.filePath("empty")));
    EXPECT_EQ(result.err, "");
  }
}

TEST(ScanProgram, UsageErrorsHelpAndVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--jobs", "0", "a.png"}, {"--engine", "x", "a.png"}, {"--nope", "a.png"}, {"--json"}}) {
    const ScanResult result = runScan(args);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    // Fatal, because back() below needs at least one character.
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find("tarnwick-scan: "), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
  }
  const ScanResult help = runScan({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  // Help that was asked for goes to standard output with status 0, while a usage error goes to
  // standard error with status 2.
  EXPECT_EQ(help.out, kScanUsageText);
  EXPECT_EQ(help.err, "");
  const ScanResult version = runScan({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "tarnwick-scan 1.2.0\n");
}

// A folder recursively in path order, its symlinks and special files left
// out; "-" reads paths (and folders) from standard input, where it stands.
TEST(ScanProgram, FoldersAndPathsFromStandardInput) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.filePath("photos").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.filePath("photos/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.filePath("other").c_str(), 0755), 0);
  const std::string a = writeSymbol(dir, "photos/a.png", "5901234123457");
  const std::string b1 = writeSymbol(dir, "photos/b/1.png", "4006381333931");
  const std::string c = writeSymbol(dir, "photos/c.png", "9780201379624");
  const std::string other = writeSymbol(dir, "other/o.png", "7351280469234");
  ASSERT_EQ(symlink(dir.filePath("other").c_str(), dir.filePath("photos/b/link").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), dir.filePath("photos/link.png").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.filePath("photos/fifo").c_str(), 0644), 0);

  const ScanResult folder = runScan({"--engine", "specified", "--jobs", "3", dir.filePath("photos")});
  EXPECT_EQ(folder.exitStatus, 0);
  EXPECT_EQ(splitLines(folder.out), (std::vector<std::string>{a + "\t5901234123457", b1 + "\t4006381333931",
                                                              c + "\t9780201379624"}));

  // The empty line gives no record, the folder is walked like one on the command line, and the
  // last path counts even without a newline after it.
  const std::string list = other + "\n\n" + dir.filePath("photos/b") + "\n" + dir.filePath("nothing.png");
  // The "-" stands between two paths, so the records of the list must come out between theirs.
  const ScanResult piped = runScan({"--engine", "specified", c, "-", a}, list);
  EXPECT_EQ(piped.exitStatus, 2);
  EXPECT_EQ(splitLines(piped.out),
            (std::vector<std::string>{c + "\t9780201379624", other + "\t7351280469234", b1 + "\t4006381333931",
                                      dir.filePath("nothing.png") + "\tfile-not-found", a + "\t5901234123457"}));
}

// A path that is no UTF-8: the text form keeps its bytes, the JSON form
// stays valid JSON and holds the exact bytes in path_base64.
TEST(ScanProgram, PathThatIsNotUtf8) {
  TempDir dir;
  const std::string written = writeSymbol(dir, "plain.png", "5901234123457");
  // Apart from the Latin-1 byte, the name holds a quote, a tab and a control character, which JSON
  // has to escape and the text form passes through.
  const std::string latin1 = dir.filePath("caf\xe9 \"\t\x01.png");
  ASSERT_EQ(rename(written.c_str(), latin1.c_str()), 0);

  const ScanResult text = runScan({"--engine", "specified", latin1});
  // Compared as a whole, since splitFields would also cut at the tab inside the path.
  EXPECT_EQ(text.out, latin1 + "\t5901234123457\n");

  // Given the folder and not the file, so the walk too has to carry the name through byte for
  // byte.
  const ScanResult json = runScan({"--engine", "specified", "--json", dir.path()});
  EXPECT_EQ(json.exitStatus, 0);
  const std::vector<std::string> lines = splitLines(json.out);
  ASSERT_EQ(lines.size(), 1u);
  const QJsonObject record = parseJsonLine(lines[0]);
  EXPECT_EQ(record.value("status").toString().toStdString(), "read");
  EXPECT_EQ(QByteArray::fromBase64(record.value("path_base64").toString().toLatin1()).toStdString(), latin1);
  EXPECT_EQ(record.value("path").toString().toStdString(),
            dir.path() + "/caf\xef\xbf\xbd \"\t\x01.png");
}

// Progress goes to standard error only when that is a terminal, and the
// last one is erased; a pipe gets nothing at all.
TEST(ScanProgram, ProgressLineOnlyOnATerminal) {
  TempDir dir;
  // Six images of 400 ms on two workers keep the program busy for about 1.2 s, which leaves time
  // for a progress line to appear.
  std::vector<std::string> args = {"--engine", "specified", "--budget", "400", "--jobs", "2"};
  for (int i = 0; i < 6; ++i) args.push_back(writeNoise(dir, "n" + std::to_string(i) + ".png", i + 1));

  const ScanResult piped = runScan(args);
  EXPECT_EQ(piped.exitStatus, 1);
  EXPECT_EQ(piped.err, "");

  ScanRun onTerminal;
  onTerminal.args = args;
  onTerminal.stderrTerminal = true;
  const ScanResult shown = runScan(onTerminal);
  EXPECT_EQ(shown.exitStatus, 1);
  EXPECT_EQ(splitLines(shown.out).size(), 6u);
  EXPECT_NE(shown.err.find("tarnwick-scan: "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("/6 images, "), std::string::npos) << shown.err;
  // The line is redrawn in place, so no newline may turn up.
  EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;
  // A carriage return, then the terminal sequence that erases from the cursor to the end of the
  // line.
  const std::string erase = "\r\x1b[K";
  // Fatal, because the unsigned subtraction below would wrap round on a shorter text.
  ASSERT_GE(shown.err.size(), erase.size());
  EXPECT_EQ(shown.err.substr(shown.err.size() - erase.size()), erase);

  // One image: no progress, even on a terminal.
  onTerminal.args.resize(7);
  // Seven words are the six of the options and one path.
  const ScanResult single = runScan(onTerminal);
  EXPECT_EQ(single.exitStatus, 1);
  EXPECT_EQ(single.err, "");
}

// Ctrl-C stops at once, by SIGINT, with whole records only.
TEST(ScanProgram, InterruptStopsAtOnceWithWholeRecords) {
  TempDir dir;
  for (const int signal : {SIGINT, SIGTERM}) {
    ScanRun run;
    // Six option words, so the path of symbol i is args[6 + i], which the check of the records
    // uses. Eight noise images of 3 s on two workers would run for about 12 s.
    run.args = {"--engine", "specified", "--budget", "3000", "--jobs", "2"};
    for (int i = 0; i < 3; ++i) run.args.push_back(writeSymbol(dir, "f" + std::to_string(i) + ".png", "5901234123457"));
    for (int i = 0; i < 8; ++i) run.args.push_back(writeNoise(dir, "s" + std::to_string(i) + ".png", i + 1));
    double signalledAt = -1;
    run.onOutput = [&signalledAt, signal](const std::string& out, pid_t pid, double seconds) {
      // Sends the signal once, as soon as all three symbols are out; by then just noise is left.
      if (signalledAt < 0 && std::count(out.begin(), out.end(), '\n') >= 3) {
        kill(pid, signal);
        signalledAt = seconds;
      }
      return true;
    };
    const ScanResult result = runScan(run);
    // 130 for SIGINT and 143 for SIGTERM, as runScan counts them.
    EXPECT_EQ(result.exitStatus, 128 + signal);
    ASSERT_GE(signalledAt, 0);
    // Less than the budget of a single noise image, so the program may not wait for the ones it
    // has begun.
    EXPECT_LT(result.seconds - signalledAt, 1.5);
    const std::vector<std::string> lines = splitLines(result.out);
    // No record for the images that were cut off, not even "none".
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(result.out.back(), '\n');
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], run.args[6 + i] + "\t5901234123457");
    EXPECT_EQ(result.err, "");
  }
}

// A reader that goes away (`| head -1`) ends the scan quietly, the way the
// tools around it end: by SIGPIPE, nothing on standard error.
TEST(ScanProgram, ClosedPipeEndsTheScanQuietly) {
  TempDir dir;
  ScanRun run;
  run.args = {"--engine", "specified", "--budget", "800", "--jobs", "2"};
  run.args.push_back(writeSymbol(dir, "first.png", "5901234123457"));
  run.args.push_back(writeNoise(dir, "slow.png"));
  for (int i = 0; i < 10; ++i) run.args.push_back(writeNoise(dir, "n" + std::to_string(i) + ".png", i + 2));
  // Turns false with the first whole line, upon which runScan closes the reading end. The program
  // notices at a later write.
  run.onOutput = [](const std::string& out, pid_t, double) { return out.find('\n') == std::string::npos; };
  const ScanResult result = runScan(run);
  EXPECT_EQ(result.exitStatus, 128 + SIGPIPE);
  EXPECT_LT(result.seconds, 4.0);  // not the 8 s of the images left
  EXPECT_EQ(result.err, "");
}

// The thorough engine (still changing): it runs through the same plumbing
// and gives well-formed records of a read or of none.
TEST(ScanProgram, ThoroughEngineGivesWellFormedRecords) {
  TempDir dir;
  const std::string symbol = writeSymbol(dir, "symbol.png", "5901234123457");
  const std::string noise = writeNoise(dir, "noise.png");
  // No --engine here, so this also runs the default engine through the program.
  const ScanResult result = runScan({"--json", "--budget", "500", symbol, noise, dir.filePath("missing")});
  EXPECT_EQ(result.exitStatus, 2);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u);
  const QJsonObject first = parseJsonLine(lines[0]);
  const std::string status = first.value("status").toString().toStdString();
  EXPECT_TRUE(status == "read" || status == "none") << status;
  // A missed symbol is allowed, but a read with wrong digits is not.
  if (status == "read") EXPECT_EQ(first.value("digits").toString().toStdString(), "5901234123457");
  EXPECT_EQ(parseJsonLine(lines[1]).value("status").toString().toStdString(), "none");
  EXPECT_EQ(parseJsonLine(lines[2]).value("status").toString().toStdString(), "file-not-found");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace tarnwick::scan
