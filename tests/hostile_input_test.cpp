// Hostile inputs through the command line: degenerate sizes, headers that
// claim huge images, damaged files of every format, SVG that reaches for
// other files, loads that would run for minutes, awkward paths and a file
// swapped while it is read. Whatever the input, the program must answer a
// read or one of its three messages with the matching exit status, within
// its budget plus the load cap, within an address-space limit, and write
// nothing but standard output, both in the usual environment and in a
// minimal one (PATH alone).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <thread>

#include "decoder.h"
#include "crafted_files.h"
#include "load_limits.h"
#include "symbol_renderer.h"

extern char** environ;

namespace tarnwick {
namespace {

using testing::TempDir;
using testing::littleEndian16;
using testing::littleEndian32;
using testing::pngClaiming;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers reserve terabytes of shadow memory and run several times slower.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The command line's whole address space: the largest image it accepts would
// not fit, so a hostile file that makes it allocate for one is caught.
constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;
// Every answer comes within the budget plus the load cap, and a second for
// the process to start and end (the cap counts from the start of the load).
constexpr double kLoadingAllowanceSeconds = kSanitized ? 60.0 : kLoadCapMs / 1000.0 + 1.0;
constexpr const char* kBudgetMs = "300";
const std::string kDigits = "4006381333931";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names, sizes and modification times of a directory's entries.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> entries;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      // The parent is the shared temporary directory, changing all the time.
      if (std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat info {};
      const std::string path = dir + "/" + entry->d_name;
      ::lstat(path.c_str(), &info);
      entries.insert(std::string(entry->d_name) + " " + std::to_string(info.st_size) + " " +
                     std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec));
    }
    ::closedir(d);
  }
  return entries;
}

double nowSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

struct LimitedRun {
  int exitStatus = -1;  // as testing::ProcessResult; -1 when killed for time
  std::string out;
  std::string err;
  double seconds = 0;
};

// The environments a case runs in: the test's own with HOME, the XDG
// directories and TMPDIR moved into watched directories (and no
// XDG_RUNTIME_DIR, as on a system without a session), or PATH alone.
enum class Environment { Usual, Minimal };

// Runs the tarnwick binary in `workDir` under the address-space limit. In the
// usual environment HOME and the XDG directories are `homeDir` and TMPDIR is
// `tmpDir`, so that anything it writes shows. Standard input is a pipe that
// stays open and empty, as a service's may.
LimitedRun runLimited(const std::vector<std::string>& args, const std::string& workDir,
                      const std::string& homeDir, double timeoutSeconds,
                      rlim_t addressSpace = kAddressSpaceLimit, Environment environment = Environment::Usual,
                      const std::string& tmpDir = std::string()) {
  std::vector<std::string> argStrings{TARNWICK_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  if (environment == Environment::Minimal) {
    envStrings.push_back("PATH=/usr/bin:/bin");
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) {
        envStrings.push_back(entry);
      }
    }
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      envStrings.push_back(std::string(name) + "=" + homeDir);
    }
    envStrings.push_back("TMPDIR=" + (tmpDir.empty() ? homeDir : tmpDir));
  }
  std::vector<char*> argv, envp;
  for (std::string& s : argStrings) argv.push_back(s.data());
  for (std::string& s : envStrings) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  LimitedRun run;
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
    return run;
  }
  const double start = nowSeconds();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    if (!kSanitized) {
      const rlimit limit{addressSpace, addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const double left = timeoutSeconds - (nowSeconds() - start);
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(inPipe[1]);
  run.seconds = nowSeconds() - start;
  if (killed) {
    run.exitStatus = -1;
  } else if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exitStatus = 128 + WTERMSIG(status);
  }
  return run;
}

// ---------------------------------------------------------------------------
// What may come back

enum Answer : unsigned {
  kRead = 1,
  kTimedOut = 2,
  kNotFound = 4,
  kNotSupported = 8,
  kAnyFileAnswer = kRead | kTimedOut | kNotSupported,  // for a file that exists
};

bool isResultText(const std::string& out) {
  if (out.size() != kResultTextLength || out[13] != '\n' || out.back() != '\n') return false;
  for (int i = 0; i < 13; ++i) {
    if (out[i] < '0' || out[i] > '9') return false;
  }
  for (std::size_t i = 14; i + 1 < out.size(); ++i) {
    if (out[i] != kBarModule && out[i] != kSpaceModule) return false;
  }
  return true;
}

// The answer class of a run, 0 when the output or the status is not one the
// program may give.
unsigned classify(const LimitedRun& run) {
  if (run.out == kTimeout) return run.exitStatus == 1 ? kTimedOut : 0;
  if (run.out == kFileNotFound) return run.exitStatus == 2 ? kNotFound : 0;
  if (run.out == kNotSupportedImageFormat) return run.exitStatus == 2 ? kNotSupported : 0;
  if (isResultText(run.out)) return run.exitStatus == 0 ? kRead : 0;
  return 0;
}

// A working directory, a home directory and a temporary directory for the
// program, all watched.
class Sandbox {
 public:
  std::string work() const { return work_.path(); }
  std::string workFile(const std::string& name) const { return work_.path() + "/" + name; }

  // Runs the program on `args` in the working directory, in the usual and in
  // the minimal environment, and checks what every hostile input must give:
  // one allowed answer, status to match, within the budget plus the load cap,
  // nothing on standard error, nothing written anywhere. Returns the slower run.
  LimitedRun expect(const std::vector<std::string>& args, unsigned allowed, const std::string& what,
                    const std::string& digits = std::string()) {
    LimitedRun slower;
    for (const Environment environment : {Environment::Usual, Environment::Minimal}) {
      const std::string where =
          what + (environment == Environment::Usual ? " (usual environment)" : " (minimal environment)");
      const std::set<std::string> before = listing(work_.path());
      const LimitedRun run =
          runLimited(args, work_.path(), home_.path(), std::stod(kBudgetMs) / 1000 + kLoadingAllowanceSeconds,
                     kAddressSpaceLimit, environment, tmp_.path());
      const unsigned answer = classify(run);
      EXPECT_NE(answer & allowed, 0u) << where << ": status " << run.exitStatus << ", output \""
                                      << run.out.substr(0, 40) << "\"";
      if (!digits.empty() && answer == kRead) EXPECT_EQ(run.out.substr(0, 13), digits) << where;
      EXPECT_EQ(run.err, "") << where;
      EXPECT_EQ(listing(work_.path()), before) << where << ": the working directory changed";
      EXPECT_EQ(listing(home_.path()).size(), 1u) << where << ": something was written under HOME";
      EXPECT_EQ(listing(tmp_.path()).size(), 1u) << where << ": something was left in TMPDIR";
      if (run.seconds >= slower.seconds) slower = run;
    }
    return slower;
  }

 private:
  TempDir work_;
  TempDir home_;
  TempDir tmp_;
};

// ---------------------------------------------------------------------------
// Images and crafted headers

QImage whiteImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// A symbol whose bars run across a one-pixel-high (or wide) image: one row
// or one column of modules, `module` pixels each, at `start`.
QImage symbolLine(int length, bool horizontal, int start, int module) {
  QImage image = horizontal ? whiteImage(length, 1) : whiteImage(1, length);
  const std::string modules = testing::eanModules(kDigits);
  for (std::size_t m = 0; m < modules.size(); ++m) {
    if (modules[m] != '1' && modules[m] != '*') continue;
    for (int p = 0; p < module; ++p) {
      const int at = start + static_cast<int>(m) * module + p;
      if (horizontal) {
        image.setPixel(at, 0, qRgb(0, 0, 0));
      } else {
        image.setPixel(0, at, qRgb(0, 0, 0));
      }
    }
  }
  return image;
}

// A GIF with a logical screen and one frame of the given sizes.
std::string gifClaiming(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
  std::string gif = "GIF89a" + littleEndian16(screenWidth) + littleEndian16(screenHeight);
  gif += std::string("\x80\x00\x00", 3);                       // two-colour global table
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);           // black, white
  gif += "," + littleEndian16(0) + littleEndian16(0) + littleEndian16(frameWidth) +
         littleEndian16(frameHeight) + std::string("\x00", 1);
  gif += std::string("\x02\x02\x44\x01\x00", 5);  // LZW: clear, a pixel, end
  gif += ";";
  return gif;
}

// A GIF of `frames` frames the size of the screen, each a pixel of data and
// a graphic control block: an animation that takes a reader that composes
// every frame a long time.
std::string gifOfFrames(int width, int height, int frames) {
  std::string gif = "GIF89a" + littleEndian16(width) + littleEndian16(height);
  gif += std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xff\xff\xff", 6);
  const std::string frame = std::string("\x21\xf9\x04\x00\x01\x00\x00\x00", 8) + "," + littleEndian16(0) +
                            littleEndian16(0) + littleEndian16(width) + littleEndian16(height) +
                            std::string("\x00\x02\x02\x44\x01\x00", 6);
  for (int i = 0; i < frames; ++i) gif += frame;
  return gif + ";";
}

// A 24-bit BMP header with the given size fields, `pixelBytes` of white after it.
std::string bmpClaiming(std::int32_t width, std::int32_t height, std::uint32_t pixelOffset,
                        std::size_t pixelBytes) {
  std::string info = littleEndian32(40) + littleEndian32(static_cast<std::uint32_t>(width)) +
                     littleEndian32(static_cast<std::uint32_t>(height)) + littleEndian16(1) +
                     littleEndian16(24) + littleEndian32(0) + littleEndian32(0) +
                     littleEndian32(2835) + littleEndian32(2835) + littleEndian32(0) + littleEndian32(0);
  const std::string pixels(pixelBytes, '\xff');
  return "BM" + littleEndian32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())) +
         littleEndian32(0) + littleEndian32(pixelOffset) + info + pixels;
}

// A BMP with a 40-byte header: `bits` a pixel, `compression` (1: 8-bit run
// lengths), `coloursUsed` as the header says and `paletteEntries` written,
// then `pixels`.
std::string bmpOf(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                  std::uint32_t coloursUsed, int paletteEntries, const std::string& pixels) {
  std::string info = littleEndian32(40) + littleEndian32(static_cast<std::uint32_t>(width)) +
                     littleEndian32(static_cast<std::uint32_t>(height)) + littleEndian16(1) +
                     littleEndian16(static_cast<std::uint16_t>(bits)) + littleEndian32(compression) +
                     littleEndian32(0) + littleEndian32(2835) + littleEndian32(2835) + littleEndian32(coloursUsed) +
                     littleEndian32(0);
  for (int i = 0; i < paletteEntries; ++i) info += std::string("\xff\xff\xff\0", 4);
  return "BM" + littleEndian32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())) + littleEndian32(0) +
         littleEndian32(static_cast<std::uint32_t>(14 + info.size())) + info + pixels;
}

// 8-bit run-length codes that break every rule: runs and literal pixels far
// past their line, deltas past the image's corner, no end of bitmap.
std::string overrunningRunLengths() {
  std::string codes;
  for (int i = 0; i < 2000; ++i) {
    codes += std::string("\xff\x01", 2);                      // a run of 255
    codes += std::string("\0\xff", 2) + std::string(255, '\x02') + std::string(1, '\0');  // 255 literal pixels
    codes += std::string("\0\x02\xff\xff", 4);              // a delta of 255 both ways
  }
  return codes;
}

// A little-endian TIFF: one IFD at `ifdOffset` (placed at 8 when it is 8),
// an 8-bit grey strip image of width x height whose strip lies at
// `stripOffset`; `nextIfd` is written as the offset of the following IFD.
std::string tiffWith(std::uint32_t ifdOffset, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stripOffset, std::uint32_t stripBytes, std::uint32_t nextIfd) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const Entry entries[] = {
      {256, 4, width},  {257, 4, height},      {258, 3, 8},          {259, 3, 1},
      {262, 3, 1},      {273, 4, stripOffset}, {277, 3, 1},          {278, 4, height},
      {279, 4, stripBytes},
  };
  std::string ifd = littleEndian16(std::size(entries));
  for (const Entry& e : entries) {
    ifd += littleEndian16(e.tag) + littleEndian16(e.type) + littleEndian32(1) + littleEndian32(e.value);
  }
  ifd += littleEndian32(nextIfd);
  std::string tiff = "II" + littleEndian16(42) + littleEndian32(ifdOffset);
  if (ifdOffset == 8) tiff += ifd;
  tiff += std::string(256, '\x80');
  return tiff;
}

std::string jpegClaiming(int width, int height) {
  std::string sof = std::string("\xff\xd8\xff\xc0\x00\x0b\x08", 7) + std::string(1, char(height >> 8)) +
                    std::string(1, char(height)) + std::string(1, char(width >> 8)) +
                    std::string(1, char(width)) + std::string("\x01\x01\x11\x00", 4);
  return sof + std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10) + std::string(64, '\0') +
         "\xff\xd9";
}

std::string webpClaiming(std::uint32_t width, std::uint32_t height) {
  std::string vp8x = "VP8X" + littleEndian32(10) + std::string(4, '\0');
  for (std::uint32_t v : {width - 1, height - 1}) {
    vp8x += std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
  }
  const std::string body = "WEBP" + vp8x + "VP8L" + littleEndian32(8) + std::string(8, '\0');
  return "RIFF" + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

// A valid lossless WebP of width x height pixels, all one colour: every
// prefix code has a single symbol, so a pixel takes no bits and the whole
// file 32 bytes.
std::string losslessWebpOf(std::uint32_t width, std::uint32_t height) {
  std::string bits;
  std::uint64_t pending = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int length) {
    pending |= static_cast<std::uint64_t>(value) << count;
    count += length;
    while (count >= 8) {
      bits += static_cast<char>(pending & 0xff);
      pending >>= 8;
      count -= 8;
    }
  };
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // one prefix code group
  // Green, red, blue, alpha, and a distance code no pixel uses.
  for (const std::uint32_t symbol : {200u, 200u, 200u, 255u, 0u}) {
    put(1, 1);  // a simple code
    put(0, 1);  // of one symbol
    put(1, 1);  // of 8 bits
    put(symbol, 8);
  }
  if (count > 0) put(0, 8 - count);
  const std::string chunk = "VP8L" + littleEndian32(static_cast<std::uint32_t>(1 + bits.size())) + "\x2f" + bits +
                            std::string((1 + bits.size()) % 2, '\0');
  return "RIFF" + littleEndian32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

std::string fixtureBytes(const char* relative) {
  return readFile(std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/" + relative);
}

// An SVG of 200 x 100 whose one element is an image drawn from `href`.
std::string svgOfImage(const std::string& href) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "width=\"200\" height=\"100\"><image width=\"200\" height=\"100\" xlink:href=\"" +
         href + "\"/></svg>\n";
}

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A symbol image beside `path`, for an SVG that refers to it.
void writeSymbolBeside(const std::string& path, const char* name) {
  testing::SymbolStyle style;
  style.moduleSize = 2;
  ASSERT_FALSE(testing::writeSymbolFile(directoryOf(path), name, kDigits, style, "png").empty());
}

// Bits into bytes, most significant first, a zero byte stuffed after each
// 0xFF as in JPEG entropy-coded data; padded with ones.
struct EntropyWriter {
  std::string bytes;
  unsigned pending = 0;
  int count = 0;
  void put(unsigned value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) {
      pending = (pending << 1) | ((value >> bit) & 1u);
      if (++count == 8) {
        bytes += static_cast<char>(pending);
        if (pending == 0xFF) bytes += '\0';
        pending = 0;
        count = 0;
      }
    }
  }
  std::string finish() {
    while (count != 0) put(1, 1);
    return bytes;
  }
};

// A valid progressive grey JPEG of width x height, all blocks flat grey: a DC
// scan, then `scans` - 1 AC scans over every block, each a handful of
// end-of-band runs. Every scan is a pass over the whole image for a decoder;
// each costs the file about 25 bytes. `appPayload` goes into an APP1 segment
// before the frame.
std::string progressiveJpeg(int width, int height, int scans, const std::string& appPayload = std::string()) {
  const auto be16 = [](std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  std::string jpeg("\xff\xd8", 2);
  if (!appPayload.empty()) jpeg += std::string("\xff\xe1", 2) + be16(appPayload.size() + 2) + appPayload;
  jpeg += std::string("\xff\xdb\x00\x43\x00", 5) + std::string(64, '\x01');
  jpeg += std::string("\xff\xc2\x00\x0b\x08", 5) + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4);
  // DC table: one code, '0', for difference category 0.
  jpeg += std::string("\xff\xc4\x00\x14\x00\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
  // AC table: fifteen 4-bit codes, code r for the end-of-band run class EOBr.
  jpeg += std::string("\xff\xc4\x00\x22\x10\x00\x00\x00\x0f", 9) + std::string(12, '\0');
  for (int r = 0; r < 15; ++r) jpeg += static_cast<char>(r << 4);
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  EntropyWriter dc;
  for (long b = 0; b < blocks; ++b) dc.put(0, 1);
  jpeg += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10) + dc.finish();
  EntropyWriter ac;
  for (long left = blocks; left > 0;) {
    const long run = std::min(left, 32767L);
    int r = 0;
    while ((2L << r) <= run) ++r;
    ac.put(static_cast<unsigned>(r), 4);
    ac.put(static_cast<unsigned>(run - (1L << r)), r);
    left -= run;
  }
  const std::string acScan = std::string("\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00", 10) + ac.finish();
  for (int scan = 1; scan < scans; ++scan) jpeg += acScan;
  return jpeg + "\xff\xd9";
}

// 16 MB of SVG: 200 000 large, half-transparent circles on a 4000 x 4000 frame.
std::string manyCirclesSvg() {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"4000\">\n";
  std::uint32_t state = 1;
  const auto next = [&state](std::uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  };
  for (int i = 0; i < 200000; ++i) {
    svg += "<circle cx=\"" + std::to_string(next(4000)) + "\" cy=\"" + std::to_string(next(4000)) + "\" r=\"" +
           std::to_string(5 + next(900)) + "\" fill=\"#" + std::to_string(100000 + next(800000)) +
           "\" stroke=\"#000\" stroke-width=\"3\" opacity=\"0.5\"/>\n";
  }
  return svg + "</svg>\n";
}

// ---------------------------------------------------------------------------
// Degenerate sizes and crafted headers

struct CraftedCase {
  const char* name;
  std::function<void(const std::string& path)> make;
  unsigned allowed;
};

void writeImageOrFail(const QImage& image, const std::string& path, const char* format) {
  ASSERT_TRUE(testing::writeImage(image, path, format)) << path;
}

const CraftedCase kCraftedCases[] = {
    {"OnePixelPng", [](auto& p) { writeImageOrFail(whiteImage(1, 1), p, "png"); }, kTimedOut},
    {"OnePixelBmp", [](auto& p) { writeImageOrFail(whiteImage(1, 1), p, "bmp"); }, kTimedOut},
    {"OnePixelJpeg", [](auto& p) { writeImageOrFail(whiteImage(1, 1), p, "jpg"); }, kTimedOut},
    {"OnePixelTiff", [](auto& p) { writeImageOrFail(whiteImage(1, 1), p, "tiff"); }, kTimedOut},
    {"OnePixelWebp", [](auto& p) { writeImageOrFail(whiteImage(1, 1), p, "webp"); }, kTimedOut},
    {"OnePixelIco", [](auto& p) { writeImageOrFail(whiteImage(1, 1), p, "ico"); }, kTimedOut},
    {"OnePixelGif", [](auto& p) { writeFile(p, gifClaiming(1, 1, 1, 1)); }, kTimedOut},
    {"OneByThreeHundredBlank", [](auto& p) { writeImageOrFail(whiteImage(1, 300), p, "png"); }, kTimedOut},
    {"ThreeHundredByOneBlank", [](auto& p) { writeImageOrFail(whiteImage(300, 1), p, "png"); }, kTimedOut},
    {"SymbolColumnOnePixelWide",
     [](auto& p) { writeImageOrFail(symbolLine(400, false, 40, 3), p, "png"); }, kRead | kTimedOut},
    {"SymbolRowOnePixelHigh",
     [](auto& p) { writeImageOrFail(symbolLine(400, true, 40, 3), p, "png"); }, kRead | kTimedOut},
    {"SymbolRow65535By1",
     [](auto& p) { writeImageOrFail(symbolLine(65535, true, 30000, 3), p, "png"); }, kRead | kTimedOut},
    {"Png100000By100000", [](auto& p) { writeFile(p, pngClaiming(100000, 100000)); }, kNotSupported},
    {"PngJustAboveTheLimit", [](auto& p) { writeFile(p, pngClaiming(16385, 16385)); }, kNotSupported},
    {"PngWidthBeyondInt", [](auto& p) { writeFile(p, pngClaiming(0x80000000u, 1)); }, kNotSupported},
    {"PngZeroSize", [](auto& p) { writeFile(p, pngClaiming(0, 0)); }, kNotSupported},
    {"Gif65535By65535", [](auto& p) { writeFile(p, gifClaiming(65535, 65535, 65535, 65535)); },
     kNotSupported},
    {"GifHugeScreenTinyFrame", [](auto& p) { writeFile(p, gifClaiming(65535, 65535, 1, 1)); },
     kNotSupported | kTimedOut},
    {"GifTinyScreenHugeFrame", [](auto& p) { writeFile(p, gifClaiming(4, 4, 65535, 65535)); },
     kAnyFileAnswer},
    {"Gif10000Frames", [](auto& p) { writeFile(p, gifOfFrames(2000, 2000, 10000)); },
     kNotSupported | kTimedOut},
    {"BmpTopDown", [](auto& p) { writeFile(p, bmpClaiming(10, -10, 54, 10 * 32)); }, kTimedOut},
    {"BmpMostNegativeHeight",
     [](auto& p) { writeFile(p, bmpClaiming(10, INT32_MIN, 54, 64)); }, kNotSupported},
    {"BmpEnormousHeight", [](auto& p) { writeFile(p, bmpClaiming(10, INT32_MAX, 54, 64)); },
     kNotSupported},
    {"BmpEnormousWidth", [](auto& p) { writeFile(p, bmpClaiming(INT32_MAX, 1, 54, 64)); },
     kNotSupported},
    {"BmpNegativeWidth", [](auto& p) { writeFile(p, bmpClaiming(-10, 10, 54, 64)); }, kNotSupported},
    {"BmpPixelsBeyondTheFile",
     [](auto& p) { writeFile(p, bmpClaiming(10, 10, 0xFFFFFF00u, 64)); }, kAnyFileAnswer},
    {"BmpJustAboveTheLimit", [](auto& p) { writeFile(p, bmpOf(16385, 16385, 1, 0, 2, 2, std::string(64, '\0'))); },
     kNotSupported},
    {"BmpPaletteBeyondTheFile", [](auto& p) { writeFile(p, bmpOf(10, 10, 8, 0, 256, 10, std::string(8, '\0'))); },
     kNotSupported},
    {"BmpMorePaletteEntriesThanAnIndexReaches",
     [](auto& p) { writeFile(p, bmpOf(10, 10, 8, 0, 0x40000000u, 4, std::string(100, '\0'))); }, kNotSupported},
    {"BmpRunLengthsOverrunningTheirLines",
     [](auto& p) { writeFile(p, bmpOf(300, 200, 8, 1, 4, 4, overrunningRunLengths())); }, kTimedOut},
    {"BmpRunLengthsCutOffInARun",
     [](auto& p) { writeFile(p, bmpOf(300, 200, 8, 1, 4, 4, std::string("\x10\x01\0\0\x20", 5))); }, kTimedOut},
    {"BmpCutOffInARow", [](auto& p) { writeFile(p, bmpClaiming(1000, 1000, 54, 3000 * 10 + 17)); }, kTimedOut},
    {"TiffIfdBeyondTheFile",
     [](auto& p) { writeFile(p, tiffWith(0xFFFFFFF0u, 16, 16, 8, 256, 0)); }, kNotSupported},
    {"TiffStripBeyondTheFile",
     [](auto& p) { writeFile(p, tiffWith(8, 16, 16, 0x7FFFFFF0u, 256, 0)); }, kAnyFileAnswer},
    {"TiffStripLongerThanTheFile",
     [](auto& p) { writeFile(p, tiffWith(8, 16, 16, 130, 0xFFFFFFF0u, 0)); }, kAnyFileAnswer},
    {"TiffIfdLoopingOntoItself", [](auto& p) { writeFile(p, tiffWith(8, 16, 16, 130, 256, 8)); },
     kAnyFileAnswer},
    // The largest page accepted, its one strip claiming 4 GB of a file of
    // 400 bytes.
    {"TiffLargestPageWithAHugeStrip",
     [](auto& p) { writeFile(p, tiffWith(8, 16384, 16384, 130, 0xFFFFFFF0u, 0)); }, kNotSupported},
    {"TiffHugeSize",
     [](auto& p) { writeFile(p, tiffWith(8, 0xFFFFFFF0u, 0xFFFFFFF0u, 130, 256, 0)); }, kNotSupported},
    {"Jpeg65535By65535", [](auto& p) { writeFile(p, jpegClaiming(65535, 65535)); }, kNotSupported},
    {"Webp16MBy16M", [](auto& p) { writeFile(p, webpClaiming(1u << 24, 1u << 24)); }, kNotSupported},
    // Lossless WebP keeps a 32-bit copy of the whole image while decoding:
    // the largest one does not fit under the limit beside its rows.
    {"Webp16383By16383Lossless", [](auto& p) { writeFile(p, losslessWebpOf(16383, 16383)); },
     kNotSupported | kTimedOut},
    {"Webp300By200Lossless", [](auto& p) { writeFile(p, losslessWebpOf(300, 200)); }, kTimedOut},
    // SVG reaching outside itself: the renderer used to open the file itself
    // again until it ran out of descriptors (killed by SIGTRAP), block on a
    // FIFO or on standard input, and draw any other file it named.
    {"SvgImageOfItself", [](auto& p) { writeFile(p, svgOfImage("input")); }, kNotSupported},
    {"SvgImagesOfEachOther",
     [](auto& p) {
       writeFile(p, svgOfImage("other.svg"));
       writeFile(directoryOf(p) + "/other.svg", svgOfImage("input"));
     },
     kNotSupported},
    {"SvgImageOfFifo",
     [](auto& p) {
       ASSERT_EQ(::mkfifo((directoryOf(p) + "/fifo").c_str(), 0644), 0);
       writeFile(p, svgOfImage("fifo"));
     },
     kNotSupported},
    {"SvgImageOfStandardInput", [](auto& p) { writeFile(p, svgOfImage("/dev/stdin")); }, kNotSupported},
    {"SvgImageOfSymbolBeside",
     [](auto& p) {
       writeSymbolBeside(p, "symbol.png");
       writeFile(p, svgOfImage("symbol.png"));
     },
     kNotSupported},
    {"SvgImageOfSymbolByAbsolutePath",
     [](auto& p) {
       writeSymbolBeside(p, "symbol.png");
       writeFile(p, svgOfImage(directoryOf(p) + "/symbol.png"));
     },
     kNotSupported},
    {"SvgImageOfSvgzBeside",
     [](auto& p) {
       writeFile(directoryOf(p) + "/other.svgz", fixtureBytes("vector/ean13.svgz"));
       writeFile(p, svgOfImage("other.svgz"));
     },
     kNotSupported},
    // Loads that ran far past any budget: progressive JPEGs of thousands of
    // cheap scans (18 s and 100 s), and SVG that takes half a minute to draw.
    {"Jpeg4000By4000With10000Scans", [](auto& p) { writeFile(p, progressiveJpeg(4000, 4000, 10000)); },
     kNotSupported},
    {"Jpeg8000By8000With10000Scans", [](auto& p) { writeFile(p, progressiveJpeg(8000, 8000, 10000)); },
     kNotSupported},
    // Within the scan limit, but 500 passes over the largest image accepted
    // take longer than the cap here: the reader is cut off at the cap.
    {"Jpeg16384By16384With500Scans", [](auto& p) { writeFile(p, progressiveJpeg(16384, 16384, 500)); },
     kNotSupported | kTimedOut},
    {"JpegOf500Scans", [](auto& p) { writeFile(p, progressiveJpeg(64, 64, 500)); }, kTimedOut},
    {"JpegOf501Scans", [](auto& p) { writeFile(p, progressiveJpeg(64, 64, 501)); }, kNotSupported},
    {"JpegScanMarkersInsideAnAppSegment",
     [](auto& p) {
       std::string markers;
       for (int i = 0; i < 1000; ++i) markers += std::string("\xff\xda\x00\x02", 4);
       writeFile(p, progressiveJpeg(64, 64, 10, markers));
     },
     kTimedOut},
    {"Svg200000Circles", [](auto& p) { writeFile(p, manyCirclesSvg()); }, kNotSupported | kTimedOut},
};

class CraftedInputTest : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedInputTest, AnswersAsDocumented) {
  Sandbox sandbox;
  const std::string path = sandbox.workFile("input");
  GetParam().make(path);
  const LimitedRun run = sandbox.expect({path, kBudgetMs}, GetParam().allowed, GetParam().name, kDigits);
  EXPECT_LT(run.seconds, std::stod(kBudgetMs) / 1000 + kLoadingAllowanceSeconds);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CraftedInputTest, ::testing::ValuesIn(kCraftedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Truncated and bit-flipped files of every format

struct FormatCase {
  const char* name;
  std::function<std::string()> bytes;  // an intact file holding a symbol
};

std::string symbolFileBytes(const char* format) {
  TempDir dir;
  testing::SymbolStyle style;
  style.moduleSize = 2;
  const std::string path = testing::writeSymbolFile(dir.path(), "symbol", kDigits, style, format);
  return path.empty() ? std::string() : readFile(path);
}

const FormatCase kFormats[] = {
    {"Bmp", [] { return symbolFileBytes("bmp"); }},
    {"Ico", [] { return symbolFileBytes("ico"); }},
    {"Gif", [] { return fixtureBytes("images/bilevel.gif"); }},
    {"Jpeg", [] { return symbolFileBytes("jpg"); }},
    {"Png", [] { return symbolFileBytes("png"); }},
    {"Tiff", [] { return symbolFileBytes("tiff"); }},
    {"Webp", [] { return symbolFileBytes("webp"); }},
    {"Wmf", [] { return fixtureBytes("vector/ean13.wmf"); }},
    {"Emf", [] { return fixtureBytes("vector/ean13.emf"); }},
    {"Svg", [] { return fixtureBytes("vector/ean13.svg"); }},
    {"Svgz", [] { return fixtureBytes("vector/ean13.svgz"); }},
};

class DamagedFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DamagedFormatTest, TruncatedAndBitFlippedFilesAnswerAsDocumented) {
  const std::string intact = GetParam().bytes();
  ASSERT_GT(intact.size(), 16u) << GetParam().name;
  Sandbox sandbox;
  const std::string path = sandbox.workFile("damaged");

  std::vector<std::pair<std::string, std::string>> damaged;
  for (std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{16}, intact.size() / 4,
                             intact.size() / 2, intact.size() - 1}) {
    damaged.emplace_back("truncated to " + std::to_string(length), intact.substr(0, length));
  }
  // Single bit flips: half in the header, where sizes and offsets live.
  std::uint32_t state = 12345;
  for (int flip = 0; flip < 12; ++flip) {
    state = state * 214013u + 2531011u;
    const std::size_t span = flip % 2 == 0 ? std::min<std::size_t>(64, intact.size()) : intact.size();
    const std::size_t at = (state >> 8) % span;
    const int bit = static_cast<int>(state >> 28) % 8;
    std::string bytes = intact;
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
    damaged.emplace_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped",
                         bytes);
  }
  // Every 61st byte inverted.
  std::string heavy = intact;
  for (std::size_t at = 3; at < heavy.size(); at += 61) heavy[at] = static_cast<char>(~heavy[at]);
  damaged.emplace_back("every 61st byte inverted", heavy);

  for (const auto& [what, bytes] : damaged) {
    writeFile(path, bytes);
    sandbox.expect({path, kBudgetMs}, kAnyFileAnswer, std::string(GetParam().name) + ", " + what, kDigits);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Paths

TEST(HostilePath, SymlinkLoopsAndDanglingLinksAreNotFound) {
  Sandbox sandbox;
  ASSERT_EQ(::symlink("loop-b", sandbox.workFile("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", sandbox.workFile("loop-b").c_str()), 0);
  ASSERT_EQ(::symlink("self", sandbox.workFile("self").c_str()), 0);
  ASSERT_EQ(::symlink("missing", sandbox.workFile("dangling").c_str()), 0);
  for (const char* name : {"loop-a", "self", "dangling"}) {
    sandbox.expect({sandbox.workFile(name), kBudgetMs}, kNotFound, name);
    sandbox.expect({name, kBudgetMs}, kNotFound, name);
  }
}

TEST(HostilePath, AwkwardNamesAreReadByteForByte) {
  Sandbox sandbox;
  testing::SymbolStyle style;
  style.moduleSize = 2;
  const std::string symbol =
      testing::writeSymbolFile(sandbox.work(), "symbol.png", kDigits, style, "png");
  ASSERT_FALSE(symbol.empty());
  const std::string bytes = readFile(symbol);
  const std::string names[] = {
      "with  spaces .png",
      "quote\"double'single`back.png",
      "-leading-dash.png",
      "--",
      "-",
      "/?x",  // not the usage switch: a directory and a file
      "\xc3\xbcn\xc3\xaf\x63\xc3\xb6\x64\xc3\xa9 \xe6\x9d\xa1\xe7\xa0\x81.png",  // UTF-8
      "latin1-\xe9\xe8.png",                                                  // not UTF-8
      "new\nline.png",
      "glob*?[ab].png",
      "$HOME;rm -rf .png",
      std::string(250, 'n') + ".png",
  };
  for (const std::string& name : names) {
    std::string path = name;
    if (name == "/?x") {
      ::mkdir(sandbox.workFile("?").c_str(), 0755);
      path = "?/x";
    }
    writeFile(sandbox.workFile(path), bytes);
    sandbox.expect({path, kBudgetMs}, kRead, "relative \"" + name + "\"", kDigits);
    sandbox.expect({sandbox.workFile(path), kBudgetMs}, kRead, "absolute \"" + name + "\"", kDigits);
  }
  // Longer than any path the system opens.
  std::string tooLong = sandbox.work();
  while (tooLong.size() < 5000) tooLong += "/deeper";
  sandbox.expect({tooLong, kBudgetMs}, kNotFound, "a path beyond PATH_MAX");
}

// ---------------------------------------------------------------------------
// What a load touches, seen by strace

// The paths that calls in an strace log tried to create (mkdir, creat, link,
// symlink, rename targets and opens with O_CREAT), whether they succeeded or
// not: a call that found its path already there still meant to make it.
std::set<std::string> pathsMeantToBeCreated(const std::string& log) {
  std::set<std::string> paths;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const bool creates = line.find("mkdir") != std::string::npos || line.find("creat(") != std::string::npos ||
                         line.find("O_CREAT") != std::string::npos || line.find("link") != std::string::npos ||
                         line.find("rename") != std::string::npos || line.find("mknod") != std::string::npos;
    if (!creates || line.find("unlink") != std::string::npos) continue;
    // The last quoted path of the call: the target of link, symlink and rename.
    const std::size_t close = line.rfind("\", ") != std::string::npos ? line.rfind('"', line.rfind("\", ")) : std::string::npos;
    const std::size_t open = close == std::string::npos ? std::string::npos : line.rfind('"', close - 1);
    if (open != std::string::npos && close > open) paths.insert(line.substr(open + 1, close - open - 1));
  }
  return paths;
}

// In a minimal environment (no XDG_RUNTIME_DIR, no TMPDIR, no HOME), as
// strace sees every process of the run: a load opens no file that the image
// names, and whatever it creates is gone when it ends.
TEST(HostileEnvironment, LoadsOpenOnlyTheirFileAndLeaveNothingBehind) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes open files of their own";
  if (::access("/usr/bin/strace", X_OK) != 0 ||
      testing::runProgram("/usr/bin/strace", {"-f", "-o", "/dev/null", "/bin/true"}, 30).exitStatus != 0) {
    GTEST_SKIP() << "strace is not available here";
  }
  TempDir dir;
  writeSymbolBeside(dir.filePath("input"), "beside.png");
  writeFile(dir.filePath("refers.svg"), svgOfImage("beside.png"));
  writeFile(dir.filePath("refers-absolute.svg"), svgOfImage(dir.filePath("beside.png")));
  const std::string vector = std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/vector/";
  const std::pair<std::string, unsigned> inputs[] = {
      {vector + "ean13.svg", kRead},        {vector + "ean13.svgz", kRead},
      {vector + "ean13.wmf", kRead},        {vector + "ean13.emf", kRead},
      {dir.filePath("beside.png"), kRead},  {dir.filePath("refers.svg"), kNotSupported},
      {dir.filePath("refers-absolute.svg"), kNotSupported},
  };
  for (const auto& [input, allowed] : inputs) {
    const std::string log = dir.filePath("strace.log");
    const testing::ProcessResult result = testing::runProgram(
        "/usr/bin/env",
        {"-i", "PATH=/usr/bin:/bin", "/usr/bin/strace", "-f", "-qq", "-o", log, "-e",
         "trace=open,openat,creat,mkdir,mkdirat,link,linkat,symlink,symlinkat,rename,renameat,renameat2,mknod,"
         "mknodat",
         TARNWICK_BINARY, input, kBudgetMs},
        60);
    LimitedRun run;
    run.exitStatus = result.exitStatus;
    run.out = result.out;
    EXPECT_NE(classify(run) & allowed, 0u) << input << ": status " << result.exitStatus << ", output \""
                                           << result.out.substr(0, 40) << "\"";
    const std::string calls = readFile(log);
    ASSERT_FALSE(calls.empty()) << input;
    if (input != dir.filePath("beside.png")) {
      EXPECT_EQ(calls.find("beside.png"), std::string::npos) << input << " made the run open the file it names";
    }
    for (const std::string& path : pathsMeantToBeCreated(calls)) {
      if (path == log) continue;
      struct stat info {};
      EXPECT_NE(::lstat(path.c_str(), &info), 0) << input << ": " << path << " was made and left behind";
    }
    ::unlink(log.c_str());
  }
}

// ---------------------------------------------------------------------------
// Memory

// Where no thread can start (here: the address space is nearly full), the
// conversion to 24-bit rows must still finish on the decoding thread.
TEST(HostileLimit, TightAddressSpaceStillReads) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under sanitizers";
  TempDir dir;
  testing::SymbolStyle style;
  style.moduleSize = 4;
  style.imageWidth = 1200;
  style.imageHeight = 900;
  const std::string png = testing::writeSymbolFile(dir.path(), "large.png", kDigits, style, "png");
  const std::string svg = std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/vector/ean13.svg";
  for (const std::string& path : {png, svg}) {
    const LimitedRun run = runLimited({path, kBudgetMs}, dir.path(), dir.path(), 30, rlim_t{200} << 20);
    EXPECT_EQ(classify(run), kRead) << path << ": status " << run.exitStatus;
    EXPECT_EQ(run.out.substr(0, 13), kDigits) << path;
  }
}

// ---------------------------------------------------------------------------
// A file replaced while it is read

TEST(HostileFile, ReplacedWhileReadAnswersAsDocumented) {
  Sandbox sandbox;
  TempDir masters;
  const std::string path = sandbox.workFile("moving");
  testing::SymbolStyle style;
  style.moduleSize = 2;
  const std::string symbol = testing::writeSymbolFile(masters.path(), "symbol.png", kDigits, style, "png");
  ASSERT_FALSE(symbol.empty());
  // Large enough that reading it takes a while.
  const std::string big = masters.filePath("big.bmp");
  ASSERT_TRUE(testing::writeImage(whiteImage(3000, 2000), big, "bmp"));
  const std::string bigBytes = readFile(big);
  const std::string svg = std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/vector/ean13.svg";
  const std::string svgBytes = readFile(svg);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string next = masters.filePath("next");
    int round = 0;
    while (!stop.load()) {
      ::unlink(next.c_str());
      switch (round++ % 7) {
        case 0: ::link(big.c_str(), next.c_str()); break;
        case 1: ::mkfifo(next.c_str(), 0644); break;
        case 2: ::link(symbol.c_str(), next.c_str()); break;
        case 3: writeFile(next, bigBytes.substr(0, bigBytes.size() / 3)); break;
        case 4: ::link(svg.c_str(), next.c_str()); break;
        case 5: writeFile(next, svgBytes.substr(0, svgBytes.size() / 2)); break;
        case 6: {
          // Shrunk in place while it may be open.
          writeFile(next, bigBytes);
          ::rename(next.c_str(), path.c_str());
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ::truncate(path.c_str(), 100);
          continue;
        }
      }
      ::rename(next.c_str(), path.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int run = 0; run < 24; ++run) {
    // The moving file lives in the working directory, so only standard error
    // and HOME are watched here; the directory's listing changes by design.
    const LimitedRun result = runLimited({path, kBudgetMs}, masters.path(), masters.path(),
                                         std::stod(kBudgetMs) / 1000 + kLoadingAllowanceSeconds);
    const unsigned answer = classify(result);
    EXPECT_NE(answer & (kAnyFileAnswer | kNotFound), 0u)
        << "run " << run << ": status " << result.exitStatus << ", output \"" << result.out.substr(0, 40)
        << "\"";
    if (answer == kRead) EXPECT_EQ(result.out.substr(0, 13), kDigits);
    EXPECT_EQ(result.err, "") << "run " << run;
  }
  stop = true;
  swapper.join();
}

}  // namespace
}  // namespace tarnwick
