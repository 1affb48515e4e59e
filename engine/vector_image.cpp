// Vector images: WMF through libwmf's SVG device, EMF through libemf2svg,
// both then drawn by Qt's SVG renderer like any SVG file.
//
// The metafile libraries are C code of mixed robustness on hostile input, and
// an SVG file can ask for any amount of drawing, so everything past sniffing
// the kind runs in a forked child under a memory limit, which hands back the
// drawn pixels through a pipe; a crash, a hang or a runaway output there
// costs the child, never the caller. SVG text that refers to anything
// outside itself is refused before it is drawn.
#include "vector_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "load_limits.h"
#include "svg_references.h"
#include "vector_sniff.h"

// Last: libwmf's headers define short macros that collide with Qt's headers.
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

namespace tarnwick {

namespace {

// Metafiles and SVG text beyond this are refused rather than rendered.
constexpr std::size_t kMaxVectorFileBytes = std::size_t{64} << 20;
// The address space a converter child may take beyond what it inherits:
// room for 64 MiB of SVG text, its document tree and a 4000 x 4000 canvas
// (no limit is set under the sanitizers: see limitChildMemory).
[[maybe_unused]] constexpr rlim_t kChildAddressSpaceHeadroom = rlim_t{1} << 30;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNWICK_SANITIZED 1
#endif
#endif

// ---------------------------------------------------------------------------
// Reading the file

// Reads the whole file, refusing anything but a regular file of sane size.
// Non-blocking open, so a FIFO put in the file's place cannot hang us.
bool readWholeFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > kMaxVectorFileBytes) {
    ::close(fd);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return true;
}



void writeU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// ---------------------------------------------------------------------------
// Output size

constexpr double kMinLongSide = 1000.0;
constexpr double kMaxLongSide = 4000.0;

// The picture's own frame scaled so its longer side lies in 1000..4000
// pixels; an invalid size for a frame that is empty or not finite.
QSize outputSize(double frameWidth, double frameHeight) {
  if (!std::isfinite(frameWidth) || !std::isfinite(frameHeight) || frameWidth <= 0.0 ||
      frameHeight <= 0.0) {
    return QSize();
  }
  const double longSide = std::max(frameWidth, frameHeight);
  const double scale = std::clamp(longSide, kMinLongSide, kMaxLongSide) / longSide;
  const auto side = [scale](double length) {
    return static_cast<int>(std::clamp(std::round(length * scale), 1.0, kMaxLongSide));
  };
  return QSize(side(frameWidth), side(frameHeight));
}

// ---------------------------------------------------------------------------
// Running the drawing in a child process

// What the child hands back: width and height (32 bits each, native order),
// then the RGB32 rows, width * 4 bytes each.
constexpr std::size_t kPictureHeaderBytes = 8;
constexpr std::size_t kMaxChildOutputBytes =
    kPictureHeaderBytes + 4 * static_cast<std::size_t>(kMaxLongSide) * static_cast<std::size_t>(kMaxLongSide);

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's address space: what it inherits plus the headroom, within the
// limit it inherits. Sanitizers reserve terabytes of shadow memory at will,
// so none is set under them.
void limitChildMemory() {
#ifndef TARNWICK_SANITIZED
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit limit{};
  if (pages == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                        kChildAddressSpaceHeadroom;
  if (limit.rlim_cur == RLIM_INFINITY || wanted < limit.rlim_cur) limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// Waits for the child to end, killing it at the deadline; true when it ended
// normally with success.
bool reapChild(pid_t pid, std::int64_t deadlineMs, bool kill) {
  int status = 0;
  for (;;) {
    if (kill || monotonicMs() >= deadlineMs) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
      }
      return false;
    }
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    ::usleep(1000);
  }
}

// Runs `draw` in a forked child and collects what it writes into `out`.
// True only when the child ended normally with success before the deadline,
// and its output stayed within bounds.
bool runInChild(const std::function<bool(std::string&)>& draw, std::int64_t deadlineMs, std::string& out) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  std::unique_lock<std::shared_mutex> noQtInUse(qtImageCodeLock());
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  if (pid == 0) {
    // The child: quiet (the libraries chatter on stdout and stderr, and stdout
    // is the command line's answer), and gone with _exit so no handler or
    // buffer of the parent runs twice.
    ::close(pipeFds[0]);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
    }
    ::signal(SIGPIPE, SIG_DFL);
    limitChildMemory();
    std::string result;
    const bool ok = draw(result) && result.size() <= kMaxChildOutputBytes &&
                    writeAll(pipeFds[1], result.data(), result.size());
    ::_exit(ok ? 0 : 1);
  }
  noQtInUse.unlock();
  ::close(pipeFds[1]);
  out.clear();
  bool withinBounds = true;
  char chunk[65536];
  for (;;) {
    const std::int64_t left = deadlineMs - monotonicMs();
    if (left <= 0) {
      withinBounds = false;
      break;
    }
    pollfd waitFor{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      withinBounds = false;
      break;
    }
    const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output (or a broken pipe)
    out.append(chunk, static_cast<std::size_t>(n));
    if (out.size() > kMaxChildOutputBytes) {
      withinBounds = false;
      break;
    }
  }
  ::close(pipeFds[0]);
  return reapChild(pid, deadlineMs, !withinBounds) && withinBounds;
}

// A runtime directory of the child's own for the toolkit, which otherwise
// makes one in the temporary directory when XDG_RUNTIME_DIR is unset, and
// leaves it there. Made by the caller, so it can remove it whatever becomes
// of the child.
std::string makeRuntimeDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnwick-runtime-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void removeTree(const std::string& dir) {
  if (!dir.empty()) ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// ---------------------------------------------------------------------------
// SVG drawing, in the child

// Qt lays out SVG text only under a QGuiApplication. A process without any
// application object (the command line, the tests) gets one on the offscreen
// platform, made once in the child, with `runtimeDir` as its runtime
// directory; an existing application (the dialog's) is used as it is.
void ensureGuiApplication(const std::string& runtimeDir) {
  static std::once_flag once;
  std::call_once(once, [&runtimeDir] {
    if (QCoreApplication::instance() != nullptr) return;
    // Without the offscreen platform plugin QGuiApplication would abort;
    // rendering then goes on without one.
    bool pluginFound = false;
    for (const QString& dir : QCoreApplication::libraryPaths()) {
      if (!QDir(dir + QStringLiteral("/platforms"))
               .entryList({QStringLiteral("*qoffscreen*")}, QDir::Files)
               .isEmpty()) {
        pluginFound = true;
        break;
      }
    }
    if (!pluginFound) return;
    if (!runtimeDir.empty()) ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    static int argc = 3;
    static char programName[] = "tarnwick";
    static char platformOption[] = "-platform";
    static char platformName[] = "offscreen";
    static char* argv[] = {programName, platformOption, platformName, nullptr};
    new QGuiApplication(argc, argv);  // never deleted: lives as long as the child
  });
}

// Draws SVG text that stands alone at its own frame, scaled to the output
// size, on white.
bool renderSvg(const std::string& text, const std::string& runtimeDir, QImage& canvas) {
  const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
  if (!svgIsSelfContained(bytes)) return false;
  ensureGuiApplication(runtimeDir);
  QSvgRenderer renderer;
  if (!renderer.load(bytes) || !renderer.isValid()) return false;
  QSizeF frame = renderer.defaultSize();
  if (frame.isEmpty()) frame = renderer.viewBoxF().size();
  const QSize size = outputSize(frame.width(), frame.height());
  if (!size.isValid()) return false;
  canvas = QImage(size, QImage::Format_RGB32);
  if (canvas.isNull()) return false;
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing, true);
  renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
  painter.end();
  return true;
}

// ---------------------------------------------------------------------------
// EMF

// What a walk over an EMF's records found.
struct EmfSurvey {
  bool complete = false;        // records tile the file up to an end-of-file record
  std::uint32_t maxHandle = 0;  // highest object-table index used
  bool usesNullPen = false;
};

constexpr std::uint32_t kEmrEof = 14;
constexpr std::uint32_t kEmrSelectObject = 37;
constexpr std::uint32_t kEmrCreatePen = 38;
constexpr std::uint32_t kEmrExtCreatePen = 95;
constexpr std::uint32_t kStockObjectFlag = 0x80000000;
constexpr std::uint32_t kStockNullPen = 0x80000008;
constexpr std::uint32_t kPenStyleMask = 0x0F;
constexpr std::uint32_t kPenStyleNull = 5;
constexpr std::size_t kEmfHeaderMinBytes = 88;
constexpr std::size_t kEmfHandleCountOffset = 56;

// Records whose first field is an index into the object table.
constexpr std::uint32_t kEmrObjectRecords[] = {
    37,   // SELECTOBJECT
    38,   // CREATEPEN
    39,   // CREATEBRUSHINDIRECT
    40,   // DELETEOBJECT
    48,   // SELECTPALETTE
    49,   // CREATEPALETTE
    82,   // EXTCREATEFONTINDIRECTW
    93,   // CREATEMONOBRUSH
    94,   // CREATEDIBPATTERNBRUSHPT
    95,   // EXTCREATEPEN
    99,   // CREATECOLORSPACE
    100,  // SETCOLORSPACE
    101,  // DELETECOLORSPACE
    122,  // CREATECOLORSPACEW
};

EmfSurvey surveyEmf(const std::string& bytes) {
  EmfSurvey survey;
  if (bytes.size() < kEmfHeaderMinBytes || !looksLikeEmf(bytes)) return survey;
  std::size_t at = 0;
  bool first = true;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t type = readU32(bytes, at);
    const std::uint32_t size = readU32(bytes, at + 4);
    if (size < 8 || size % 4 != 0 || size > bytes.size() - at) return survey;
    if (first && (type != kEmrHeader || size < kEmfHeaderMinBytes)) return survey;
    first = false;
    if (type == kEmrEof) {
      survey.complete = true;
      return survey;
    }
    if (size >= 12 && std::find(std::begin(kEmrObjectRecords), std::end(kEmrObjectRecords), type) !=
                          std::end(kEmrObjectRecords)) {
      const std::uint32_t index = readU32(bytes, at + 8);
      if ((index & kStockObjectFlag) == 0) survey.maxHandle = std::max(survey.maxHandle, index);
      if (type == kEmrSelectObject && index == kStockNullPen) survey.usesNullPen = true;
    }
    if (type == kEmrCreatePen && size >= 16 && (readU32(bytes, at + 12) & kPenStyleMask) == kPenStyleNull) {
      survey.usesNullPen = true;
    }
    if (type == kEmrExtCreatePen && size >= 32 &&
        (readU32(bytes, at + 28) & kPenStyleMask) == kPenStyleNull) {
      survey.usesNullPen = true;
    }
    at += size;
  }
  return survey;
}

// In SVG text from libemf2svg, removes the outline of every shape whose
// stroke repeats its fill colour at the width of one unit: that is how the
// converter draws a shape under a null pen, and the outline would widen each
// bar by one unit.
std::string dropNullPenOutlines(const std::string& svg) {
  std::string out;
  out.reserve(svg.size());
  std::size_t at = 0;
  while (at < svg.size()) {
    const std::size_t open = svg.find('<', at);
    if (open == std::string::npos) break;
    const std::size_t close = svg.find('>', open);
    if (close == std::string::npos) break;
    out.append(svg, at, open - at);
    std::string tag = svg.substr(open, close + 1 - open);
    const auto attribute = [&tag](const char* name, std::size_t& valueStart) -> std::string {
      const std::string key = std::string(" ") + name + "=\"";
      const std::size_t found = tag.find(key);
      if (found == std::string::npos) return std::string();
      valueStart = found + key.size();
      const std::size_t end = tag.find('"', valueStart);
      if (end == std::string::npos) return std::string();
      return tag.substr(valueStart, end - valueStart);
    };
    std::size_t fillStart = 0, strokeStart = 0, widthStart = 0;
    const std::string fill = attribute("fill", fillStart);
    const std::string stroke = attribute("stroke", strokeStart);
    const std::string width = attribute("stroke-width", widthStart);
    if (!fill.empty() && fill != "none" && stroke == fill && (width.empty() || width == "1px" || width == "1")) {
      tag.replace(strokeStart, stroke.size(), "none");
    }
    out += tag;
    at = close + 1;
  }
  out.append(svg, at, std::string::npos);
  return out;
}

// The metafile libraries are loaded only in the converter child, by name,
// so that a process that reads raster images never maps them.
class MetafileLibrary {
 public:
  explicit MetafileLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
  MetafileLibrary(const MetafileLibrary&) = delete;
  MetafileLibrary& operator=(const MetafileLibrary&) = delete;
  // The child ends after its conversion; the library stays mapped until then.
  ~MetafileLibrary() = default;
  template <typename Function>
  bool resolve(const char* name, Function& function) const {
    function = handle_ != nullptr ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
    return function != nullptr;
  }

 private:
  void* handle_;
};

bool convertEmfToSvg(std::string& bytes, std::string& out) {
  const EmfSurvey survey = surveyEmf(bytes);
  if (!survey.complete || survey.maxHandle >= 0xFFFF) return false;
  // Some writers declare fewer object handles than they use, and libemf2svg
  // then draws nothing; declare enough in the header of our copy.
  const std::uint16_t declared = readU16(bytes, kEmfHandleCountOffset);
  if (declared <= survey.maxHandle) {
    writeU16(bytes, kEmfHandleCountOffset, static_cast<std::uint16_t>(survey.maxHandle + 1));
  }
  generatorOptions options{};
  char noNamespace[] = "";
  options.nameSpace = noNamespace;
  options.verbose = false;
  options.emfplus = false;  // dual EMF+ files carry plain EMF records as well
  options.svgDelimiter = true;
  char* text = nullptr;
  std::size_t length = 0;
  MetafileLibrary library(TARNWICK_EMF2SVG_SONAME);
  decltype(&::emf2svg) convert = nullptr;
  if (!library.resolve("emf2svg", convert)) return false;
  if (convert(bytes.data(), bytes.size(), &text, &length, &options) == 0 || text == nullptr || length == 0) {
    return false;
  }
  out.assign(text, length);
  if (survey.usesNullPen) out = dropNullPenOutlines(out);
  return true;
}

// ---------------------------------------------------------------------------
// WMF

// libwmf's SVG device gives exact geometry (its raster device fills each
// rectangle one pixel wider); the frame goes into the SVG as its size.
// libwmf's entry points, looked up in the library loaded by the child.
struct WmfFunctions {
  decltype(&::wmf_api_create) apiCreate = nullptr;
  decltype(&::wmf_mem_open) memOpen = nullptr;
  decltype(&::wmf_scan) scan = nullptr;
  decltype(&::wmf_size) size = nullptr;
  decltype(&::wmf_display_size) displaySize = nullptr;
  decltype(&::wmf_stream_create) streamCreate = nullptr;
  decltype(&::wmf_play) play = nullptr;
  decltype(&::wmf_stream_destroy) streamDestroy = nullptr;
  decltype(&::wmf_svg_function) svgDevice = nullptr;

  bool resolve(const MetafileLibrary& library) {
    return library.resolve("wmf_api_create", apiCreate) && library.resolve("wmf_mem_open", memOpen) &&
           library.resolve("wmf_scan", scan) && library.resolve("wmf_size", size) &&
           library.resolve("wmf_display_size", displaySize) &&
           library.resolve("wmf_stream_create", streamCreate) && library.resolve("wmf_play", play) &&
           library.resolve("wmf_stream_destroy", streamDestroy) &&
           library.resolve("wmf_svg_function", svgDevice);
  }
};

bool convertWmfToSvg(std::string& bytes, std::string& out) {
  MetafileLibrary library(TARNWICK_LIBWMF_SONAME);
  WmfFunctions wmf;
  if (!wmf.resolve(library)) return false;
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf.svgDevice;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL;
  if (wmf.apiCreate(&api, flags, &options) != wmf_E_None || api == nullptr) return false;
  // The child ends right after this, so nothing below is torn down on failure.
  if (wmf.memOpen(api, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size())) !=
      wmf_E_None) {
    return false;
  }
  wmfD_Rect bbox{};
  if (wmf.scan(api, 0, &bbox) != wmf_E_None) return false;
  // The frame's proportions from its logical size, its magnitude from the
  // size it would show at 96 dots per inch (whole pixels, too coarse for the
  // proportions of a small frame).
  float unitsWide = 0, unitsHigh = 0;
  unsigned int pixelsWide = 0, pixelsHigh = 0;
  if (wmf.size(api, &unitsWide, &unitsHigh) != wmf_E_None ||
      wmf.displaySize(api, &pixelsWide, &pixelsHigh, 96, 96) != wmf_E_None) {
    return false;
  }
  const double unitsLong = std::max(unitsWide, unitsHigh);
  const double pixelsPerUnit = std::max(pixelsWide, pixelsHigh) / unitsLong;
  const QSize size = outputSize(unitsWide * pixelsPerUnit, unitsHigh * pixelsPerUnit);
  if (!size.isValid()) return false;
  auto* device = static_cast<wmf_svg_t*>(api->device_data);
  device->bbox = bbox;
  device->width = static_cast<unsigned int>(size.width());
  device->height = static_cast<unsigned int>(size.height());
  device->out = wmf.streamCreate(api, nullptr);  // in memory
  if (device->out == nullptr) return false;
  if (wmf.play(api, 0, &bbox) != wmf_E_None) return false;
  char* text = nullptr;
  unsigned long length = 0;
  wmf.streamDestroy(api, device->out, &text, &length);
  if (text == nullptr || length == 0) return false;
  out.assign(text, length);
  return true;
}

// ---------------------------------------------------------------------------
// The whole drawing, in the child

// Turns the file's bytes into SVG text, draws it, and puts the picture in
// `out` as kPictureHeaderBytes of size and then its rows.
bool drawVectorFile(VectorKind kind, std::string& bytes, const std::string& runtimeDir, std::string& out) {
  std::string svg;
  switch (kind) {
    case VectorKind::Wmf:
      if (!convertWmfToSvg(bytes, svg)) return false;
      break;
    case VectorKind::Emf:
      if (!convertEmfToSvg(bytes, svg)) return false;
      break;
    case VectorKind::Svg:
      svg.swap(bytes);
      break;
    case VectorKind::GzipSvg:
      if (!gunzip(bytes, kMaxVectorFileBytes, false, svg)) return false;
      break;
    case VectorKind::None:
      return false;
  }
  QImage canvas;
  if (!renderSvg(svg, runtimeDir, canvas)) return false;
  const std::uint32_t size[2] = {static_cast<std::uint32_t>(canvas.width()),
                                 static_cast<std::uint32_t>(canvas.height())};
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(canvas.width());
  out.reserve(kPictureHeaderBytes + rowBytes * static_cast<std::size_t>(canvas.height()));
  out.assign(reinterpret_cast<const char*>(size), sizeof size);
  for (int y = 0; y < canvas.height(); ++y) out.append(reinterpret_cast<const char*>(canvas.constScanLine(y)), rowBytes);
  return true;
}

// The picture the child handed back, checked against the sizes it may have.
bool pictureFromChild(const std::string& out, QImage& image) {
  if (out.size() < kPictureHeaderBytes) return false;
  std::uint32_t size[2];
  std::memcpy(size, out.data(), sizeof size);
  if (size[0] == 0 || size[1] == 0 || size[0] > kMaxLongSide || size[1] > kMaxLongSide) return false;
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(size[0]);
  if (out.size() != kPictureHeaderBytes + rowBytes * size[1]) return false;
  QImage picture(static_cast<int>(size[0]), static_cast<int>(size[1]), QImage::Format_RGB32);
  if (picture.isNull()) return false;
  for (int y = 0; y < picture.height(); ++y) {
    std::memcpy(picture.scanLine(y), out.data() + kPictureHeaderBytes + rowBytes * static_cast<std::size_t>(y), rowBytes);
  }
  image = std::move(picture);
  return true;
}

}  // namespace

std::shared_mutex& qtImageCodeLock() {
  static std::shared_mutex lock;
  return lock;
}

VectorLoad loadVectorImage(const std::string& path, QImage& image, std::int64_t deadlineMs) {
  const VectorKind kind = vectorKindOfFile(path);
  if (kind == VectorKind::None) return VectorLoad::NotVector;
  std::string bytes;
  if (!readWholeFile(path, bytes)) return VectorLoad::Failed;
  // The child makes the toolkit's application only where this process has none.
  const std::string runtimeDir = QCoreApplication::instance() == nullptr ? makeRuntimeDir() : std::string();
  std::string out;
  const bool drawn = runInChild(
      [&](std::string& picture) { return drawVectorFile(kind, bytes, runtimeDir, picture); }, deadlineMs, out);
  removeTree(runtimeDir);
  return drawn && pictureFromChild(out, image) ? VectorLoad::Loaded : VectorLoad::Failed;
}

VectorLoad loadVectorImage(const std::string& path, QImage& image) {
  return loadVectorImage(path, image, monotonicMs() + kLoadCapMs);
}

}  // namespace tarnwick
