// tarnwick._tarnwick: the compiled half of the Python package. It hands
// paths and pixel buffers to libtarnwick's Decoder with the GIL released and
// answers with plain tuples; tarnwick/__init__.py sorts out the kinds of
// input and turns the answers into Readings and exceptions.
#include <pybind11/pybind11.h>
#include <tarnwick/tarnwick.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The status codes of an answer; the Python half names them.
enum Status : int { kRead = 0, kNoSymbol = 1, kFileNotFound = 2, kUnsupportedImage = 3 };

// One decoder per thread: a thread's next call reuses its buffers, and no two
// threads ever share one, so calls on a thread pool decode in parallel.
tarnwick::Decoder& threadDecoder(bool thorough) {
  thread_local tarnwick::Decoder decoder;
  decoder.setEngine(thorough ? tarnwick::Engine::Thorough : tarnwick::Engine::Specified);
  return decoder;
}

const char* symbologyName(tarnwick::Symbology symbology) {
  return symbology == tarnwick::Symbology::UpcA ? "UPC-A" : "EAN-13";
}

const char* engineName(tarnwick::Engine engine) {
  return engine == tarnwick::Engine::Thorough ? "thorough" : "specified";
}

// (status, fields): fields are the Reading's, in its order, for a read, and
// None otherwise.
py::tuple answerOf(const tarnwick::Reading& reading) {
  switch (reading.status) {
    case tarnwick::AnswerKind::Read: {
      py::tuple line = py::make_tuple(py::make_tuple(reading.lineStart.x, reading.lineStart.y),
                                      py::make_tuple(reading.lineEnd.x, reading.lineEnd.y));
      return py::make_tuple(
          static_cast<int>(kRead),
          py::make_tuple(reading.digits, symbologyName(reading.symbology), reading.modules,
                         std::move(line), engineName(reading.engine), reading.elapsedMs));
    }
    case tarnwick::AnswerKind::Timeout:
      return py::make_tuple(static_cast<int>(kNoSymbol), py::none());
    case tarnwick::AnswerKind::FileNotFound:
      return py::make_tuple(static_cast<int>(kFileNotFound), py::none());
    case tarnwick::AnswerKind::NotSupportedImageFormat:
      break;
  }
  return py::make_tuple(static_cast<int>(kUnsupportedImage), py::none());
}

// (status, [fields, ...]): every reading's fields, in reading order, for a
// read; None otherwise.
py::tuple answersOf(const std::vector<tarnwick::Reading>& readings) {
  if (readings.empty() || readings.front().status != tarnwick::AnswerKind::Read) {
    return answerOf(readings.empty() ? tarnwick::Reading{} : readings.front());
  }
  py::list fields;
  for (const tarnwick::Reading& reading : readings) fields.append(answerOf(reading)[1]);
  return py::make_tuple(static_cast<int>(kRead), std::move(fields));
}

py::tuple readFile(const py::bytes& path, bool thorough, std::int32_t budgetMs) {
  const std::string bytes = path;  // the file system's own bytes, as os.fsencode gives them
  tarnwick::Reading reading;
  {
    py::gil_scoped_release released;
    reading = threadDecoder(thorough).readFile(bytes, budgetMs);
  }
  return answerOf(reading);
}

py::tuple readAllFile(const py::bytes& path, bool thorough, std::int32_t budgetMs, int maxSymbols) {
  const std::string bytes = path;
  std::vector<tarnwick::Reading> readings;
  {
    py::gil_scoped_release released;
    readings = threadDecoder(thorough).readAllFile(bytes, budgetMs, maxSymbols);
  }
  return answersOf(readings);
}

bool isUint8Format(const std::string& format) {
  // "B", possibly after a byte order or alignment mark, which one byte ignores.
  if (format == "B") return true;
  return format.size() == 2 && format[1] == 'B' && std::string("@=<>!|").find(format[0]) != std::string::npos;
}

std::string shapeText(const py::buffer_info& info) {
  std::string text = "(";
  for (std::size_t i = 0; i < info.shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(info.shape[i]);
  }
  if (info.shape.size() == 1) text += ",";
  return text + ")";
}

// The PixelView of an H x W, H x W x 1, H x W x 3 or H x W x 4 uint8 buffer,
// strides as the buffer gives them. Throws TypeError or ValueError for any
// other buffer; one too large for a view answers as an unsupported image.
bool viewOfBuffer(const py::buffer& owner, const py::buffer_info& info, bool bgrOrder,
                  tarnwick::PixelView& view) {
  if (!isUint8Format(info.format)) {
    std::string kind = "buffer format '" + info.format + "'";
    if (py::hasattr(owner, "dtype")) kind = "dtype " + py::str(owner.attr("dtype")).cast<std::string>();
    throw py::type_error("pixel arrays must hold uint8, not " + kind);
  }
  const py::ssize_t channels = info.ndim == 3 ? info.shape[2] : 1;
  if ((info.ndim != 2 && info.ndim != 3) || (channels != 1 && channels != 3 && channels != 4)) {
    throw py::value_error("pixel arrays must be H x W (grey), H x W x 3 or H x W x 4, not shape " +
                          shapeText(info));
  }
  if (info.shape[0] == 0 || info.shape[1] == 0) {
    throw py::value_error("pixel array of shape " + shapeText(info) + " has no pixels");
  }
  constexpr py::ssize_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (info.shape[0] > kMaxSide || info.shape[1] > kMaxSide) return false;
  view.data = static_cast<const std::uint8_t*>(info.ptr);
  view.height = static_cast<std::int32_t>(info.shape[0]);
  view.width = static_cast<std::int32_t>(info.shape[1]);
  view.rowStride = info.strides[0];
  view.pixelStride = info.strides[1];
  view.channelStride = info.ndim == 3 ? info.strides[2] : 1;
  switch (channels) {
    case 1:
      view.format = tarnwick::PixelFormat::Grey;
      break;
    case 3:
      view.format = bgrOrder ? tarnwick::PixelFormat::Bgr : tarnwick::PixelFormat::Rgb;
      break;
    default:
      view.format = bgrOrder ? tarnwick::PixelFormat::Bgra : tarnwick::PixelFormat::Rgba;
      break;
  }
  return true;
}

py::tuple readPixels(const py::buffer& pixels, bool bgrOrder, bool thorough, std::int32_t budgetMs) {
  // The request holds the exporter's buffer (and so its memory) until we return.
  const py::buffer_info info = pixels.request();
  tarnwick::PixelView view;
  if (!viewOfBuffer(pixels, info, bgrOrder, view)) return py::make_tuple(static_cast<int>(kUnsupportedImage), py::none());
  tarnwick::Reading reading;
  {
    py::gil_scoped_release released;
    reading = threadDecoder(thorough).readPixels(view, budgetMs);
  }
  return answerOf(reading);
}

py::tuple readAllPixels(const py::buffer& pixels, bool bgrOrder, bool thorough, std::int32_t budgetMs,
                        int maxSymbols) {
  const py::buffer_info info = pixels.request();
  tarnwick::PixelView view;
  if (!viewOfBuffer(pixels, info, bgrOrder, view)) return py::make_tuple(static_cast<int>(kUnsupportedImage), py::none());
  std::vector<tarnwick::Reading> readings;
  {
    py::gil_scoped_release released;
    readings = threadDecoder(thorough).readAllPixels(view, budgetMs, maxSymbols);
  }
  return answersOf(readings);
}

// Seconds taken by `repeats` decodes of the same pixels straight through the
// library, for the benchmark of the Python call's overhead.
double timeDecodes(const py::buffer& pixels, bool bgrOrder, bool thorough, std::int32_t budgetMs,
                   int repeats) {
  const py::buffer_info info = pixels.request();
  tarnwick::PixelView view;
  if (!viewOfBuffer(pixels, info, bgrOrder, view)) throw py::value_error("pixel array too large");
  py::gil_scoped_release released;
  tarnwick::Decoder& decoder = threadDecoder(thorough);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) decoder.readPixels(view, budgetMs);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PYBIND11_MODULE(_tarnwick, m) {
  m.doc() = "The compiled half of tarnwick: libtarnwick's Decoder, one per thread. Use tarnwick.read.";
  m.attr("READ") = static_cast<int>(kRead);
  m.attr("NO_SYMBOL") = static_cast<int>(kNoSymbol);
  m.attr("FILE_NOT_FOUND") = static_cast<int>(kFileNotFound);
  m.attr("UNSUPPORTED_IMAGE") = static_cast<int>(kUnsupportedImage);
  m.attr("DEFAULT_BUDGET_MS") = 5000;
  m.attr("MAX_BUDGET_MS") = std::numeric_limits<std::int32_t>::max();
  m.def("read_file", &readFile, py::arg("path"), py::arg("thorough"), py::arg("budget_ms"),
        "Loads and decodes the file at `path` (file system bytes); budget_ms -1 is the default.\n"
        "Answers (status, fields): a Reading's fields for READ, None otherwise.");
  m.def("read_pixels", &readPixels, py::arg("pixels"), py::arg("bgr"), py::arg("thorough"),
        py::arg("budget_ms"),
        "Decodes an H x W, H x W x 1, H x W x 3 or H x W x 4 uint8 buffer in place, any strides.");
  m.def("read_all_file", &readAllFile, py::arg("path"), py::arg("thorough"), py::arg("budget_ms"),
        py::arg("max_symbols"),
        "As read_file, every symbol: (status, [fields, ...]) in reading order for READ.");
  m.def("read_all_pixels", &readAllPixels, py::arg("pixels"), py::arg("bgr"), py::arg("thorough"),
        py::arg("budget_ms"), py::arg("max_symbols"), "As read_pixels, every symbol (see read_all_file).");
  m.def("_time_decodes", &timeDecodes, py::arg("pixels"), py::arg("bgr"), py::arg("thorough"),
        py::arg("budget_ms"), py::arg("repeats"),
        "Seconds taken by `repeats` library decodes of `pixels` (for the overhead benchmark).");
}
