// tarnwick._tarnwick: the compiled half of the Python package. It hands
// paths, encoded bytes and pixel buffers to libtarnwick's Decoder with the GIL
// released and answers with Readings, None, or the status of a failure;
// tarnwick/__init__.py sorts out the kinds of input and turns failures into
// exceptions.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <tarnwick/tarnwick.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The kinds of input the Python half hands over, each with its payload.
enum InputKind : int {
  kPath = 0,       // the file system's bytes of a path
  kEncoded = 1,    // a buffer of an image file's bytes
  kPixels = 2,     // a buffer of pixels, RGB(A) order
  kPixelsBgr = 3,  // a buffer of pixels, BGR(A) order
};

// The statuses of a failure, answered as Python ints.
enum Status : int { kFileNotFound = 2, kUnsupportedImage = 3 };

// One decoder per thread, for its reads and its share of a batch: its next
// call reuses its buffers, and no two threads ever share one.
tarnwick::Decoder& threadDecoder(bool thorough) {
  thread_local tarnwick::Decoder decoder;
  decoder.setEngine(thorough ? tarnwick::Engine::Thorough : tarnwick::Engine::Specified);
  return decoder;
}

// Threads kept between the calls of read_many. Each helps with one batch at a
// time, decoding with its own decoder (threadDecoder), then waits for the
// next: a batch of a few frames then costs no thread starts.
class HelperPool {
 public:
  // Work shared by the caller and up to `wanted` helpers; work() must not
  // throw.
  struct Batch {
    const std::function<void()>* work;
    int wanted;      // helpers that may still join
    int active = 0;  // helpers running work
  };
  // Lets up to batch.wanted threads of the pool run *batch.work at once,
  // starting threads where too few are idle.
  void start(Batch& batch);
  // Lets no more helpers join and waits until those that did are done.
  void finish(Batch& batch);

 private:
  void help();

  std::mutex mutex_;
  std::condition_variable wake_;  // a batch wants helpers
  std::condition_variable done_;  // a helper is done with its batch
  std::deque<Batch*> open_;       // batches that want more helpers
  int idle_ = 0;                  // threads waiting for a batch, or about to
};

void HelperPool::start(Batch& batch) {
  if (batch.wanted <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  open_.push_back(&batch);
  for (int missing = batch.wanted - idle_; missing > 0; --missing) {
    try {
      std::thread([this] { help(); }).detach();
    } catch (const std::system_error&) {
      break;  // fewer helpers: those there are share the work
    }
    ++idle_;
  }
  wake_.notify_all();
}

void HelperPool::finish(Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), &batch), open_.end());
  done_.wait(lock, [&batch] { return batch.active == 0; });
}

void HelperPool::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !open_.empty(); });
    Batch* batch = open_.front();
    if (--batch->wanted == 0) open_.pop_front();
    ++batch->active;
    --idle_;
    lock.unlock();
    (*batch->work)();
    lock.lock();
    ++idle_;
    if (--batch->active == 0) done_.notify_all();
  }
}

// The process's pool, made at its first use. Called with the GIL held. A
// child of fork() has none of its parent's threads and perhaps the pool's
// lock held: it makes a pool of its own and leaves the parent's alone.
HelperPool& helperPool() {
  static HelperPool* pool = nullptr;
  static pid_t owner = 0;
  if (pool == nullptr || owner != getpid()) {
    pool = new HelperPool;  // never destroyed: its threads outlive the interpreter
    owner = getpid();
  }
  return *pool;
}

// Python strings made once: every Reading shares them.
struct Names {
  PyObject* ean13;
  PyObject* upcA;
  PyObject* thorough;
  PyObject* specified;
};
Names names;

// The Reading class of the Python half (a tuple subclass), given by _init.
PyTypeObject* readingType = nullptr;

// The digits or modules of a Reading, whichever way they are kept.
std::string_view textOf(const std::string& text) { return text; }

// A batch's decode as its calling thread answers it: a tarnwick::Reading
// with its digits and modules kept in place, so that the decoding thread
// frees the Reading's strings itself (freeing memory another thread
// allocated waits on that thread's allocator: a thousandth of a second for a
// batch's 12 000 Readings, the decoding threads idle).
struct DecodedReading {
  // Text of the length a read gives (13 digits, 95 modules); a longer one
  // would be cut to it.
  template <std::size_t kCapacity>
  struct Text {
    char chars[kCapacity];
    std::size_t size = 0;
    void keep(const std::string& text) {
      size = std::min(text.size(), kCapacity);
      std::copy_n(text.data(), size, chars);
    }
  };

  tarnwick::AnswerKind status = tarnwick::AnswerKind::Timeout;
  tarnwick::Engine engine = tarnwick::Engine::Specified;
  Text<13> digits;
  tarnwick::Symbology symbology = tarnwick::Symbology::Ean13;
  Text<95> modules;
  tarnwick::ImagePoint lineStart;
  tarnwick::ImagePoint lineEnd;
  double elapsedMs = 0.0;

  void keep(const tarnwick::Reading& reading) {
    status = reading.status;
    engine = reading.engine;
    digits.keep(reading.digits);
    symbology = reading.symbology;
    modules.keep(reading.modules);
    lineStart = reading.lineStart;
    lineEnd = reading.lineEnd;
    elapsedMs = reading.elapsedMs;
  }
};

template <std::size_t kCapacity>
std::string_view textOf(const DecodedReading::Text<kCapacity>& text) {
  return {text.chars, text.size};
}

py::object pyFloat(double value) { return py::reinterpret_steal<py::object>(PyFloat_FromDouble(value)); }

// The tuples of a Reading hold strings, floats and tuples of floats only, so
// they can be in no reference cycle: the garbage collector is told to leave
// them alone (as it would find for itself on its next pass), so that the
// thousands of Readings of a batch cost it nothing to go through, in the
// collections a batch sets off and in those after.
void untrack(PyObject* tuple) { PyObject_GC_UnTrack(tuple); }

py::object pyPoint(const tarnwick::ImagePoint& point) {
  PyObject* tuple = PyTuple_New(2);
  if (tuple == nullptr) throw py::error_already_set();
  PyTuple_SET_ITEM(tuple, 0, pyFloat(point.x).release().ptr());
  PyTuple_SET_ITEM(tuple, 1, pyFloat(point.y).release().ptr());
  untrack(tuple);
  return py::reinterpret_steal<py::object>(tuple);
}

py::object pyAscii(std::string_view text) {
  PyObject* object = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// The digits and modules strings of a batch's last Reading, shared by the
// next one when it reads the same (frames of a batch often show the same
// symbol): strings are immutable, and a frame then makes and frees two
// objects fewer.
struct LastText {
  py::object digits;
  py::object modules;
};

// `text` as an ASCII string: `last` when it reads the same, else a new one,
// kept in `last`.
py::object sharedAscii(std::string_view text, py::object& last) {
  PyObject* kept = last.ptr();
  if (kept != nullptr && PyUnicode_IS_ASCII(kept) &&
      PyUnicode_GET_LENGTH(kept) == static_cast<Py_ssize_t>(text.size()) &&
      std::equal(text.begin(), text.end(), static_cast<const char*>(PyUnicode_DATA(kept)))) {
    return last;
  }
  last = pyAscii(text);
  return last;
}

// A Reading of the Python half, built as tuple.__new__ builds a subclass:
// allocated with its six fields and filled in. `Read` is tarnwick::Reading,
// or a batch's DecodedReading, whose text is kept in place.
template <typename Read>
py::object readingOf(const Read& reading, LastText* last = nullptr) {
  if (readingType == nullptr) throw py::type_error("tarnwick._tarnwick._init was not called");
  py::object fields[6];
  fields[0] = last ? sharedAscii(textOf(reading.digits), last->digits) : pyAscii(textOf(reading.digits));
  fields[1] = py::reinterpret_borrow<py::object>(reading.symbology == tarnwick::Symbology::UpcA ? names.upcA
                                                                                               : names.ean13);
  fields[2] = last ? sharedAscii(textOf(reading.modules), last->modules) : pyAscii(textOf(reading.modules));
  PyObject* line = PyTuple_New(2);
  if (line == nullptr) throw py::error_already_set();
  fields[3] = py::reinterpret_steal<py::object>(line);
  PyTuple_SET_ITEM(line, 0, pyPoint(reading.lineStart).release().ptr());
  PyTuple_SET_ITEM(line, 1, pyPoint(reading.lineEnd).release().ptr());
  untrack(line);
  fields[4] = py::reinterpret_borrow<py::object>(reading.engine == tarnwick::Engine::Thorough ? names.thorough
                                                                                              : names.specified);
  fields[5] = pyFloat(reading.elapsedMs);
  PyObject* object = readingType->tp_alloc(readingType, 6);
  if (object == nullptr) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < 6; ++i) PyTuple_SET_ITEM(object, i, fields[i].release().ptr());
  if (readingType->tp_dictoffset == 0) untrack(object);  // no attributes of its own to make a cycle with
  return py::reinterpret_steal<py::object>(object);
}

// A read's Reading, None for no symbol, or the status of a failure.
template <typename Read>
py::object answerOf(const Read& reading, LastText* last = nullptr) {
  switch (reading.status) {
    case tarnwick::AnswerKind::Read:
      return readingOf(reading, last);
    case tarnwick::AnswerKind::Timeout:
      return py::none();
    case tarnwick::AnswerKind::FileNotFound:
      return py::int_(static_cast<int>(kFileNotFound));
    case tarnwick::AnswerKind::NotSupportedImageFormat:
      break;
  }
  return py::int_(static_cast<int>(kUnsupportedImage));
}

// Every reading's Reading in reading order, [] for none, or the status of a
// failure.
py::object answersOf(const std::vector<tarnwick::Reading>& readings) {
  if (readings.empty()) return py::list();
  if (readings.front().status != tarnwick::AnswerKind::Read) {
    py::object answer = answerOf(readings.front());
    return answer.is_none() ? py::list() : answer;
  }
  py::list list(readings.size());
  for (std::size_t i = 0; i < readings.size(); ++i) list[i] = readingOf(readings[i]);
  return std::move(list);
}

// A Python buffer held (and with it its memory) until destroyed, which needs
// the GIL.
class HeldBuffer {
 public:
  HeldBuffer() = default;
  HeldBuffer(HeldBuffer&& other) noexcept : buffer_(other.buffer_), held_(other.held_) { other.held_ = false; }
  HeldBuffer& operator=(HeldBuffer&&) = delete;
  HeldBuffer(const HeldBuffer&) = delete;
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&buffer_);
  }
  // Throws the exporter's error (as error_already_set) when it refuses.
  void request(PyObject* object, int flags) {
    if (!tryRequest(object, flags)) throw py::error_already_set();
  }
  // False, the exporter's error set, when it refuses.
  bool tryRequest(PyObject* object, int flags) {
    held_ = PyObject_GetBuffer(object, &buffer_, flags) == 0;
    return held_;
  }
  const Py_buffer& buffer() const { return buffer_; }

 private:
  Py_buffer buffer_{};
  bool held_ = false;
};

bool isUint8Format(const char* format) {
  // "B", possibly after a byte order or alignment mark, which one byte ignores.
  if (format == nullptr) return true;
  const std::string text = format;
  if (text == "B") return true;
  return text.size() == 2 && text[1] == 'B' && std::string("@=<>!|").find(text[0]) != std::string::npos;
}

std::string shapeText(const Py_buffer& buffer) {
  std::string text = "(";
  for (int i = 0; i < buffer.ndim; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(buffer.shape[i]);
  }
  if (buffer.ndim == 1) text += ",";
  return text + ")";
}

// What is wrong with a buffer of pixels, if anything: the Python exception
// type and its message; a buffer too large for a view answers as an
// unsupported image instead.
struct PixelProblem {
  PyObject* type = nullptr;  // null: none
  std::string message;
};

// The PixelView of an H x W, H x W x 1, H x W x 3 or H x W x 4 uint8 buffer,
// strides as the buffer gives them.
PixelProblem viewOfBuffer(PyObject* owner, const Py_buffer& buffer, bool bgrOrder, tarnwick::PixelView& view,
                          bool& tooLarge) {
  tooLarge = false;
  if (!isUint8Format(buffer.format)) {
    std::string kind = std::string("buffer format '") + buffer.format + "'";
    py::handle handle(owner);
    if (py::hasattr(handle, "dtype")) kind = "dtype " + py::str(handle.attr("dtype")).cast<std::string>();
    return {PyExc_TypeError, "pixel arrays must hold uint8, not " + kind};
  }
  const Py_ssize_t channels = buffer.ndim == 3 ? buffer.shape[2] : 1;
  if ((buffer.ndim != 2 && buffer.ndim != 3) || (channels != 1 && channels != 3 && channels != 4)) {
    return {PyExc_ValueError,
            "pixel arrays must be H x W (grey), H x W x 3 or H x W x 4, not shape " + shapeText(buffer)};
  }
  if (buffer.shape[0] == 0 || buffer.shape[1] == 0) {
    return {PyExc_ValueError, "pixel array of shape " + shapeText(buffer) + " has no pixels"};
  }
  constexpr Py_ssize_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (buffer.shape[0] > kMaxSide || buffer.shape[1] > kMaxSide) {
    tooLarge = true;
    return {};
  }
  view.data = static_cast<const std::uint8_t*>(buffer.buf);
  view.height = static_cast<std::int32_t>(buffer.shape[0]);
  view.width = static_cast<std::int32_t>(buffer.shape[1]);
  view.rowStride = buffer.strides[0];
  view.pixelStride = buffer.strides[1];
  view.channelStride = buffer.ndim == 3 ? buffer.strides[2] : 1;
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
  return {};
}

// One input, ready to be decoded without the GIL: a path, encoded bytes or a
// view of pixels, their memory held; or the answer it has already.
struct Input {
  InputKind kind = kPath;
  std::string path;
  HeldBuffer buffer;
  tarnwick::PixelView view;
  py::object answer;  // set: no decode, this is the answer
  DecodedReading decoded;  // a batch's decode
};

// The view of the pixels of `payload`, whose buffer `input` holds. A wrong
// dtype or shape is thrown for a single read and becomes the answer for a
// batch.
void viewPixels(PyObject* payload, InputKind kind, Input& input, bool throwProblems) {
  input.kind = kind;
  bool tooLarge = false;
  const PixelProblem problem = viewOfBuffer(payload, input.buffer.buffer(), kind == kPixelsBgr, input.view, tooLarge);
  if (problem.type != nullptr) {
    if (throwProblems) {
      PyErr_SetString(problem.type, problem.message.c_str());
      throw py::error_already_set();
    }
    input.answer = py::handle(problem.type)(problem.message);
  } else if (tooLarge) {
    input.answer = py::int_(static_cast<int>(kUnsupportedImage));
  }
}

// Prepares `payload` of `kind` (see viewPixels for the errors of pixels).
void prepare(InputKind kind, PyObject* payload, Input& input, bool throwProblems) {
  input.kind = kind;
  switch (kind) {
    case kPath: {
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(payload, &data, &size) != 0) throw py::error_already_set();
      input.path.assign(data, static_cast<std::size_t>(size));
      return;
    }
    case kEncoded:
      input.buffer.request(payload, PyBUF_ANY_CONTIGUOUS);
      return;
    case kPixels:
    case kPixelsBgr:
      input.buffer.request(payload, PyBUF_RECORDS_RO);
      viewPixels(payload, kind, input, throwProblems);
      return;
  }
  throw py::value_error("unknown input kind " + std::to_string(static_cast<int>(kind)));
}

InputKind kindOf(int kind) {
  if (kind < kPath || kind > kPixelsBgr) throw py::value_error("unknown input kind " + std::to_string(kind));
  return static_cast<InputKind>(kind);
}

// Decodes a prepared input; touches no Python object.
tarnwick::Reading decodeInput(tarnwick::Decoder& decoder, const Input& input, std::int32_t budgetMs) {
  switch (input.kind) {
    case kPath:
      return decoder.readFile(input.path, budgetMs);
    case kEncoded:
      return decoder.readEncoded(static_cast<const std::uint8_t*>(input.buffer.buffer().buf),
                                 static_cast<std::size_t>(input.buffer.buffer().len), budgetMs);
    default:
      return decoder.readPixels(input.view, budgetMs);
  }
}

std::vector<tarnwick::Reading> decodeAllOfInput(tarnwick::Decoder& decoder, const Input& input,
                                                std::int32_t budgetMs, int maxSymbols) {
  switch (input.kind) {
    case kPath:
      return decoder.readAllFile(input.path, budgetMs, maxSymbols);
    case kEncoded:
      return decoder.readAllEncoded(static_cast<const std::uint8_t*>(input.buffer.buffer().buf),
                                    static_cast<std::size_t>(input.buffer.buffer().len), budgetMs, maxSymbols);
    default:
      return decoder.readAllPixels(input.view, budgetMs, maxSymbols);
  }
}

py::object readOne(int kind, py::handle payload, bool thorough, std::int32_t budgetMs) {
  Input input;
  prepare(kindOf(kind), payload.ptr(), input, true);
  if (input.answer) return input.answer;
  tarnwick::Reading reading;
  {
    py::gil_scoped_release released;
    reading = decodeInput(threadDecoder(thorough), input, budgetMs);
  }
  return answerOf(reading);
}

py::object readAll(int kind, py::handle payload, bool thorough, std::int32_t budgetMs, int maxSymbols) {
  Input input;
  prepare(kindOf(kind), payload.ptr(), input, true);
  if (input.answer) return input.answer;
  std::vector<tarnwick::Reading> readings;
  {
    py::gil_scoped_release released;
    readings = decodeAllOfInput(threadDecoder(thorough), input, budgetMs, maxSymbols);
  }
  return answersOf(readings);
}

// NumPy's ndarray type once NumPy is imported, else null.
PyObject* ndarrayType() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    py::object name = py::str("numpy");
    PyObject* numpy = PyImport_GetModule(name.ptr());
    if (numpy == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    type = PyObject_GetAttrString(numpy, "ndarray");  // kept: NumPy is never unloaded
    Py_DECREF(numpy);
    if (type == nullptr) PyErr_Clear();
  }
  return type;
}

// Prepares `image` for read_many: a NumPy array straight away (the hot
// path of a batch of frames), anything else through `inputOf`, the Python
// half's (kind, payload) of an image. False when an array refuses its
// buffer: the Python half then says why.
bool prepareArray(PyObject* image, bool bgr, Input& input) {
  PyObject* ndarray = ndarrayType();
  if (ndarray == nullptr || !PyObject_TypeCheck(image, reinterpret_cast<PyTypeObject*>(ndarray))) return false;
  if (!input.buffer.tryRequest(image, PyBUF_RECORDS_RO)) {
    PyErr_Clear();
    return false;
  }
  viewPixels(image, bgr ? kPixelsBgr : kPixels, input, false);
  return true;
}

// The inputs of a batch, in storage allocated once: each is made as it is
// prepared and ended as soon as it is answered, by the calling thread with
// the GIL held, so that making and ending thousands of them is done while
// the helpers decode instead of before and after.
class BatchInputs {
 public:
  explicit BatchInputs(std::size_t count) : slots_(new Slot[count]), count_(count) {}
  BatchInputs(const BatchInputs&) = delete;
  BatchInputs& operator=(const BatchInputs&) = delete;
  ~BatchInputs() {
    while (ended_ < made_) endNext();
  }
  std::size_t size() const { return count_; }
  Input& operator[](std::size_t i) { return *std::launder(reinterpret_cast<Input*>(slots_[i].bytes)); }
  // Makes the next input.
  Input& makeNext() {
    Input* input = new (slots_[made_].bytes) Input;
    ++made_;
    return *input;
  }
  // Ends the first input not ended yet, made and no longer used.
  void endNext() {
    (*this)[ended_].~Input();
    ++ended_;
  }

 private:
  struct Slot {
    alignas(Input) unsigned char bytes[sizeof(Input)];
  };
  std::unique_ptr<Slot[]> slots_;  // left uninitialised: made one by one
  std::size_t count_;
  std::size_t made_ = 0;
  std::size_t ended_ = 0;
};

// The decodes of a batch, shared by the calling thread and the helpers. The
// caller prepares the inputs in order under the GIL and publishes each one
// as it is ready, so that the helpers decode the first while it prepares
// the rest; every thread claims the next ready input, decodes it and marks
// it decoded, and the caller answers them in order.
struct BatchDecodes {
  BatchDecodes(BatchInputs& inputs, bool thorough, std::int32_t budgetMs)
      : inputs(inputs),
        thorough(thorough),
        budgetMs(budgetMs),
        end(inputs.size()),
        decoded(new std::atomic<bool>[inputs.size()]()) {}

  BatchInputs& inputs;
  const bool thorough;
  const std::int32_t budgetMs;
  // Apart, so that the claims of the helpers do not slow the caller's
  // publishing, nor either the flags read beside them.
  alignas(64) std::atomic<std::size_t> next{0};  // the next input to claim
  alignas(64) std::atomic<std::size_t> ready{0};  // inputs prepared, in order
  std::atomic<std::size_t> end;                   // fewer than inputs once preparing stopped early
  std::atomic<bool> stopped{false};               // no more claims: a failure, or the batch is over
  std::atomic<int> sleepers{0};                   // threads waiting on `progress`
  alignas(64) std::unique_ptr<std::atomic<bool>[]> decoded;  // by index; set when prepared with its answer
  std::mutex mutex;
  std::condition_variable progress;  // an input ready or decoded, the end known, or stopped
  // The library throws nothing but std::bad_alloc; whatever a thread meets
  // ends the batch and is thrown again on the calling thread.
  std::exception_ptr failure;

  // Wakes one or all of the threads waiting on `progress`, after a change
  // one may wait for. The change and the count are both sequentially
  // consistent: either a waiter sees the change or it is counted here.
  void wake(bool all) {
    if (sleepers.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex); }
    if (all) {
      progress.notify_all();
    } else {
      progress.notify_one();
    }
  }

  // The first `count` inputs are prepared (any one thread may claim the next).
  void publish(std::size_t count) {
    ready.store(count);
    wake(false);
  }

  // No input is prepared after the first `count`: no helper waits any more.
  void endAt(std::size_t count) {
    end.store(count);
    wake(true);
  }

  void stop() {
    stopped.store(true);
    wake(true);
  }

  // Waits on `progress` until done(), which reads atomics only, or `until`.
  template <typename Done>
  void waitFor(Done done, const std::chrono::steady_clock::time_point* until) {
    std::unique_lock<std::mutex> lock(mutex);
    sleepers.fetch_add(1);
    if (until == nullptr) {
      progress.wait(lock, done);
    } else {
      progress.wait_until(lock, *until, done);
    }
    sleepers.fetch_sub(1);
  }

  // Claims the next input to decode, waiting while the caller prepares it;
  // false once none is left to claim.
  bool claim(std::size_t& index) {
    std::size_t k = next.load();
    for (;;) {
      if (stopped.load()) return false;
      if (k < ready.load()) {
        if (!next.compare_exchange_weak(k, k + 1)) continue;  // k is the next again
        if (!decoded[k].load(std::memory_order_relaxed)) {
          index = k;
          return true;
        }
        ++k;  // answered when prepared
        continue;
      }
      if (k >= end.load()) return false;
      waitFor([this, k] { return stopped.load() || ready.load() > k || end.load() <= k; }, nullptr);
      k = next.load();
    }
  }

  void decode(std::size_t k) {
    try {
      inputs[k].decoded.keep(decodeInput(threadDecoder(thorough), inputs[k], budgetMs));
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
      stop();
      return;
    }
    decoded[k].store(true);
    wake(true);  // the caller may wait for it
  }

  void decodeAll() {
    std::size_t k = 0;
    while (claim(k)) decode(k);
  }

  std::exception_ptr failureSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return failure;
  }
};

// Readings built at a time by the calling thread of a batch; it takes the
// GIL back at least this often all the same, to build those there are and
// to see a KeyboardInterrupt (or another signal's exception).
constexpr std::size_t kAnswerRun = 64;
constexpr std::chrono::milliseconds kAnswerInterval{50};

// Answers the first `count` inputs of the batch in order as they are
// decoded, each one's buffer let go once answered: the Readings are built
// (under the GIL) while the helpers go on decoding, and the calling thread
// decodes as well whenever too few are ready. Called with the GIL held, once
// the inputs are prepared; released whenever the calling thread decodes or
// waits.
py::list answerInOrder(BatchDecodes& batch, std::size_t count) {
  py::list answers(count);
  LastText last;
  std::size_t answered = 0;
  while (answered < count) {
    while (answered < count && batch.decoded[answered].load(std::memory_order_acquire)) {
      Input& input = batch.inputs[answered];
      PyObject* answer = (input.answer ? input.answer : answerOf(input.decoded, &last)).release().ptr();
      PyList_SET_ITEM(answers.ptr(), static_cast<Py_ssize_t>(answered), answer);
      batch.inputs.endNext();  // its buffer let go
      ++answered;
    }
    if (answered == count) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // the batch's end stops the helpers
    {
      // Decodes until a run of Readings is ready to be built, or waits for
      // the next once all are claimed; the GIL is taken back once a run, or
      // once an interval.
      py::gil_scoped_release released;
      const auto until = std::chrono::steady_clock::now() + kAnswerInterval;
      std::size_t ready = answered;
      while (!batch.stopped) {
        while (ready < count && batch.decoded[ready].load(std::memory_order_acquire)) ++ready;
        if (ready == count || ready - answered >= kAnswerRun || std::chrono::steady_clock::now() >= until) break;
        std::size_t k = 0;
        if (batch.claim(k)) {
          batch.decode(k);
          continue;
        }
        batch.waitFor([&] { return batch.stopped.load() || batch.decoded[ready].load(); }, &until);
        break;
      }
    }
    if (std::exception_ptr failure = batch.failureSeen()) std::rethrow_exception(failure);
  }
  return answers;
}

// Every image's answer, as read_one's, with the exception an image raised
// (its kind, an array's dtype or shape) in its place. Without
// returnExceptions the first such exception ends the list: the images after
// it are not decoded. Answers (answers, index of the first answer that is
// neither a Reading nor None, or -1).
//
// Up to `threads` threads decode, the calling one among them: the helpers
// start on the first images while the calling thread prepares the rest.
py::tuple readMany(const py::list& images, bool bgr, bool thorough, std::int32_t budgetMs, int threads,
                   bool returnExceptions, const py::object& inputOf) {
  const std::size_t count = images.size();
  BatchInputs inputs(count);
  BatchDecodes batch(inputs, thorough, budgetMs);
  const std::function<void()> work = [&batch] { batch.decodeAll(); };
  const std::size_t threadCount = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
  HelperPool& pool = helperPool();
  HelperPool::Batch helpers{&work, threadCount > 1 ? static_cast<int>(threadCount - 1) : 0};
  pool.start(helpers);
  // However this ends, no helper may outlive the batch on this stack.
  struct Finish {
    HelperPool& pool;
    HelperPool::Batch& helpers;
    BatchDecodes& batch;
    ~Finish() {
      batch.stop();
      py::gil_scoped_release released;
      pool.finish(helpers);
    }
  } finish{pool, helpers, batch};

  std::size_t prepared = 0;
  py::object stoppedBy;
  for (; prepared < count; ++prepared) {
    PyObject* image = PyList_GET_ITEM(images.ptr(), static_cast<Py_ssize_t>(prepared));
    Input& input = inputs.makeNext();
    try {
      if (!prepareArray(image, bgr, input)) {
        const py::tuple item = inputOf(py::handle(image), bgr);
        prepare(kindOf(item[0].cast<int>()), item[1].ptr(), input, false);
      }
    } catch (py::error_already_set& error) {
      if (!returnExceptions) {
        stoppedBy = error.value();
        break;
      }
      input.answer = error.value();
    }
    if (input.answer) batch.decoded[prepared].store(true, std::memory_order_relaxed);  // published next
    batch.publish(prepared + 1);
  }
  batch.endAt(prepared);  // wakes every helper still waiting for an input
  py::list answers = answerInOrder(batch, prepared);
  Py_ssize_t firstFailure = -1;
  for (std::size_t i = 0; i < prepared && firstFailure < 0; ++i) {
    PyObject* answer = PyList_GET_ITEM(answers.ptr(), static_cast<Py_ssize_t>(i));
    if (answer != Py_None && Py_TYPE(answer) != readingType) firstFailure = static_cast<Py_ssize_t>(i);
  }
  if (stoppedBy) {
    if (firstFailure < 0) firstFailure = static_cast<Py_ssize_t>(prepared);
    answers.append(std::move(stoppedBy));
  }
  return py::make_tuple(std::move(answers), firstFailure);
}

void init(py::handle reading) {
  if (!PyType_Check(reading.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(reading.ptr()), &PyTuple_Type)) {
    throw py::type_error("_init takes the Reading class, a tuple subclass");
  }
  Py_XDECREF(reinterpret_cast<PyObject*>(readingType));
  readingType = reinterpret_cast<PyTypeObject*>(reading.inc_ref().ptr());
}

// Seconds taken by `repeats` decodes of the same pixels straight through the
// library, for the benchmarks of the Python call.
double timeDecodes(py::handle pixels, bool bgrOrder, bool thorough, std::int32_t budgetMs, int repeats) {
  Input input;
  prepare(bgrOrder ? kPixelsBgr : kPixels, pixels.ptr(), input, true);
  if (input.answer) throw py::value_error("pixel array too large");
  py::gil_scoped_release released;
  tarnwick::Decoder& decoder = threadDecoder(thorough);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) decoder.readPixels(input.view, budgetMs);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PyObject* internedName(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) throw py::error_already_set();
  return name;  // kept for the life of the process
}

}  // namespace

PYBIND11_MODULE(_tarnwick, m) {
  m.doc() = "The compiled half of tarnwick: libtarnwick's Decoder, one per thread. Use tarnwick.read.";
  names = Names{internedName("EAN-13"), internedName("UPC-A"), internedName("thorough"), internedName("specified")};
  m.attr("PATH") = static_cast<int>(kPath);
  m.attr("ENCODED") = static_cast<int>(kEncoded);
  m.attr("PIXELS") = static_cast<int>(kPixels);
  m.attr("PIXELS_BGR") = static_cast<int>(kPixelsBgr);
  m.attr("FILE_NOT_FOUND") = static_cast<int>(kFileNotFound);
  m.attr("UNSUPPORTED_IMAGE") = static_cast<int>(kUnsupportedImage);
  m.attr("DEFAULT_BUDGET_MS") = 5000;
  m.attr("MAX_BUDGET_MS") = std::numeric_limits<std::int32_t>::max();
  m.def("_init", &init, py::arg("reading"), "Names the Reading class (a tuple subclass) that reads answer.");
  m.def("read_one", &readOne, py::arg("kind"), py::arg("payload"), py::arg("thorough"), py::arg("budget_ms"),
        "Decodes one input: PATH (file system bytes), ENCODED (a buffer of a file's bytes), PIXELS or\n"
        "PIXELS_BGR (an H x W, H x W x 1, H x W x 3 or H x W x 4 uint8 buffer, any strides); budget_ms -1 is\n"
        "the default. Answers a Reading, None for no symbol, or FILE_NOT_FOUND or UNSUPPORTED_IMAGE.");
  m.def("read_all", &readAll, py::arg("kind"), py::arg("payload"), py::arg("thorough"), py::arg("budget_ms"),
        py::arg("max_symbols"),
        "As read_one, every symbol: a list of Readings in reading order ([] for none), or a status.");
  m.def("read_many", &readMany, py::arg("images"), py::arg("bgr"), py::arg("thorough"), py::arg("budget_ms"),
        py::arg("threads"), py::arg("return_exceptions"), py::arg("input_of"),
        "Decodes a list of images as read_one, on up to `threads` threads with the GIL released:\n"
        "NumPy arrays as they are, anything else as input_of(image, bgr) gives its (kind, payload).\n"
        "An image's exception takes its place; without return_exceptions the first one ends the list.\n"
        "Answers (answers, index of the first that is neither a Reading nor None, or -1).");
  m.def("_time_decodes", &timeDecodes, py::arg("pixels"), py::arg("bgr"), py::arg("thorough"),
        py::arg("budget_ms"), py::arg("repeats"),
        "Seconds taken by `repeats` library decodes of `pixels` (for the benchmarks).");
}
