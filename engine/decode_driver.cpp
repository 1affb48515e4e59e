// The decode driver: set-up, the timed scan loop over one line at a time, the
// teardown and the answer.
#include "decoder.h"
#include "decode_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace tarnwick {

// Opening tests the permission to read as well as existence. Directories, pipes and devices are
// refused even when they open.
bool fileCanBeOpened(const std::string& path) {
  if (path.empty()) return false;
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting, since its type is only
  // checked afterwards.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

namespace {

// Only -1 selects the default. Other values are taken as unsigned, so 0 is a budget of no
// milliseconds, not an unlimited one.
std::uint32_t budgetFor(std::int32_t timeoutMs) {
  return timeoutMs == -1 ? kDefaultTimeoutMs : static_cast<std::uint32_t>(timeoutMs);
}

// Set-up from the decode state on, for an image already lent or about to be.
void beginDecode(DecodeContext& context, const DecodeOptions& options) {
  // Must run before the caller takes startTick, which is read through context.tickCount.
  context.tickCount = options.tickCount != nullptr ? options.tickCount : monotonicTickCount;
  resetDecodeState(context);
}

// Any end without a symbol gives kTimeout, including a stop at maxLines, and leaves resultText
// empty.
std::string finishDecode(DecodeContext& context) {
  context.running = false;
  context.resultText.clear();
  if (!context.found) return kTimeout;
  context.resultText = buildResultText(context.digits);
  return context.resultText;
}

}  // namespace

// The cut to 32 bits wraps about every 49.7 days, so only differences between two ticks mean
// anything.
std::uint32_t monotonicTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Created on the first call and kept until the process ends. Its state is shared by all who use
// it, so decodes through it must not overlap.
DecodeContext& processDecodeContext() {
  static DecodeContext context;
  return context;
}

// Reads the image's width and height, so these must be set first. The pixels are not needed yet.
void resetDecodeState(DecodeContext& context) {
  const std::int32_t width = context.image.width;
  const std::int32_t height = context.image.height;
  context.found = false;
  context.running = true;
  context.refining = false;
  context.linesSinceDigits = 0;
  resetSearchRegion(context, width, height);
  context.currentLine = ScanLine{ScanFamily::Horizontal, 0.0f, 0.0f};
  // The single-precision 0.005 times the side, evaluated in double precision.
  context.step = static_cast<float>(static_cast<double>(0.005f) * std::max(width, height));
  context.regionNarrowed = false;
  context.finalNarrowed = false;
  context.randomPhase = false;
  context.weakLineCount = 0;
  context.horizontalHitLines = 0;
  context.verticalHitLines = 0;
  context.digits.leadingDigit = -1;
  context.hasPendingCut = false;
  context.pendingCut.rects.clear();
  // Room for a line of every point of the longer side, and for the start of
  // the run after the last one recorded.
  const std::size_t longest = static_cast<std::size_t>(std::max(width, height));
  context.samples.points.resize(longest);
  context.samples.luminance.resize(longest);
  context.samples.inImagePoint.resize(longest);
  context.samples.pixelOfPoint.resize(longest);
  context.samples.classChange.resize(longest);
  context.samples.count = 0;
  // The records only grow, so a smaller image after a large one keeps the larger table. The
  // screening tables are sized from the actual record count, not from this image's side.
  if (context.runs.records.size() < longest + 1) context.runs.records.resize(longest + 1);
  sizeScreeningTables(context.screening, context.runs.records.size());
}

bool runScanLoop(DecodeContext& context, const DecodeOptions& options, DecodeStats* stats) {
  DecodeStats local;
  // The counters are not zeroed here, and maxLines is compared with them, so lines already counted
  // in the caller's stats use up that limit.
  DecodeStats& counts = stats != nullptr ? *stats : local;
  while (!context.found && context.running) {
    // Unsigned subtraction stays right across a wrap: from 4294967290 to 10 gives 16 ms.
    const std::uint32_t elapsed = context.tickCount() - context.startTick;
    // Checked only between lines, so a line under way is finished even if it runs past the budget.
    if (elapsed > context.timeoutMs) {
      context.running = false;
      break;
    }
    // A negative maxLines means no limit; 0 stops before the first line.
    if (options.maxLines >= 0 && counts.lines >= options.maxLines) {
      context.running = false;
      break;
    }
    ++counts.lines;
    nextScanLine(context);
    const int inRegion = sampleLine(context);
    // Skips lines with too few points in the region. At 640x480 the step is about 3.2, so 3 points
    // are skipped and 4 are processed.
    if (static_cast<double>(inRegion) < static_cast<double>(context.step)) {
      ++context.linesSinceDigits;
      // The count is already raised here, so from 0 the fifth short line in a row ends the
      // refining. Unlike the case below, the count is not reset.
      if (context.refining && context.linesSinceDigits > 4) context.refining = false;
      if (options.lineObserver != nullptr) options.lineObserver(context, false, options.observerData);
      continue;
    }
    ++counts.processedLines;
    extractRuns(context);
    scanWindows(context);
    finishLineRegion(context);
    // The loop tests found again only after this call, so the value verifyDigits leaves there
    // decides whether the scan goes on.
    if (context.found) verifyDigits(context);
    if (context.lineHasDigit) {
      if (context.refining) context.linesSinceDigits = 0;
    } else if (context.refining && context.linesSinceDigits > 10) {
      context.linesSinceDigits = 0;
      context.refining = false;
    } else {
      ++context.linesSinceDigits;
    }
    // Called after the counters and flags are updated, so the observer sees the state the next
    // line starts from.
    if (options.lineObserver != nullptr) options.lineObserver(context, true, options.observerData);
  }
  counts.readInRandomPhase = context.found && context.randomPhase;
  return context.found;
}

namespace {

enum class Loaded { Yes, FileNotFound, NotSupported };

// The decode of an image that `load` puts into context.image.
template <typename Load>
std::string decodeLoadedImage(DecodeContext& context, Load load, std::int32_t timeoutMs,
                              const DecodeOptions& options, DecodeStats* stats) {
  // Exceptions from loading or scanning end here: the image is released and the caller gets an
  // answer string instead.
  try {
    const TickSource ticks = options.tickCount != nullptr ? options.tickCount : monotonicTickCount;
    // Uses the local ticks because context.tickCount is not set until beginDecode. A fixed seed
    // makes the random sequence repeatable.
    seedRandom(context.random, options.useSeed ? options.seed : ticks());
    switch (load()) {
      // Nothing to release: the one loader that gives this answer returns it before it touches
      // context.image.
      case Loaded::FileNotFound:
        return kFileNotFound;
      case Loaded::NotSupported:
        releaseImage(context.image);
        return kNotSupportedImageFormat;
      case Loaded::Yes:
        break;
    }
    beginDecode(context, options);
    // Taken after the load, so loading the file does not use up the budget.
    context.startTick = context.tickCount();
    // The conversion to 24-bit rows counts against the budget.
    if (!lockImageRows(context.image)) {
      releaseImage(context.image);
      context.running = false;
      return kNotSupportedImageFormat;
    }
    context.timeoutMs = budgetFor(timeoutMs);
    runScanLoop(context, options, stats);
    // The rows are unlocked before the image is released. The answer needs only the digits, so the
    // image can go first.
    unlockImageRows(context.image);
    releaseImage(context.image);
    return finishDecode(context);
  } catch (const std::bad_alloc&) {
    releaseImage(context.image);
    context.running = false;
    return kNotSupportedImageFormat;
  } catch (...) {
    releaseImage(context.image);
    context.running = false;
    return kNotSupportedImageFormat;
  }
}

}  // namespace

std::string decodeImageFileWith(DecodeContext& context, const std::string& path,
                                std::int32_t timeoutMs, const DecodeOptions& options,
                                DecodeStats* stats) {
  const auto load = [&] {
    // Checked first so that a missing file is told apart from one whose content can't be loaded.
    if (!fileCanBeOpened(path)) return Loaded::FileNotFound;
    return loadImage(context.image, path) ? Loaded::Yes : Loaded::NotSupported;
  };
  return decodeLoadedImage(context, load, timeoutMs, options, stats);
}

std::string decodeEncodedWith(DecodeContext& context, const std::uint8_t* bytes, std::size_t size,
                              std::int32_t timeoutMs, const DecodeOptions& options, DecodeStats* stats) {
  const auto load = [&] { return loadEncodedImage(context.image, bytes, size) ? Loaded::Yes : Loaded::NotSupported; };
  return decodeLoadedImage(context, load, timeoutMs, options, stats);
}

// The pixels are borrowed for the length of the call and read in place, so they must stay valid
// and unchanged until it returns.
std::string decodeBgrRows(DecodeContext& context, const std::uint8_t* pixels, std::int32_t width,
                          std::int32_t height, std::int32_t stride, std::int32_t timeoutMs,
                          const DecodeOptions& options, DecodeStats* stats) {
  try {
    const TickSource ticks = options.tickCount != nullptr ? options.tickCount : monotonicTickCount;
    seedRandom(context.random, options.useSeed ? options.seed : ticks());
    releaseImage(context.image);
    // Compared in 64 bits because 3 * width overflows 32 bits above 715827882. A width of 640
    // needs a stride of at least 1920, and a negative stride is always refused.
    if (pixels == nullptr || width <= 0 || height <= 0 ||
        static_cast<std::int64_t>(stride) < 3 * static_cast<std::int64_t>(width)) {
      return kNotSupportedImageFormat;
    }
    context.image.width = width;
    context.image.height = height;
    beginDecode(context, options);
    context.startTick = context.tickCount();
    context.image.pixels = pixels;
    context.image.stride = stride;
    context.image.tilesAcross = 0;  // the caller's rows, read in place
    context.timeoutMs = budgetFor(timeoutMs);
    runScanLoop(context, options, stats);
    // Drops the caller's pointer so that the context, which outlives the call, doesn't keep it.
    context.image.pixels = nullptr;
    context.image.stride = 0;
    return finishDecode(context);
  } catch (...) {
    context.image.pixels = nullptr;
    context.running = false;
    return kNotSupportedImageFormat;
  }
}

std::string decodeImageFile(const std::string& path, std::int32_t timeoutMs) {
  return decodeImageFileWith(processDecodeContext(), path, timeoutMs, DecodeOptions{});
}

}  // namespace tarnwick
