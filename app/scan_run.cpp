// scan_run.cpp - see scan_run.h.
#include "scan_run.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scan_paths.h"
#include "scan_progress.h"
#include "scan_records.h"
#include "scan_schedule.h"

namespace tarnwick::scan {

namespace {

using Clock = std::chrono::steady_clock;

// How often the progress line is redrawn.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// One input between being listed and being written.
struct Slot {
  std::string path;
  bool done = false;
  AnswerKind status = AnswerKind::Timeout;
  std::string record;
};

// The inputs in flight: a ring of slots in input order. At most slots.size()
// inputs are listed ahead of the last one written, which bounds the records
// held back behind a slow image and what the listing holds.
struct Flight {
  std::mutex mutex;
  std::condition_variable slotFree;   // the lister waits for room
  std::condition_variable workReady;  // workers wait for inputs
  std::condition_variable recordReady;  // the writer waits for the next record
  std::vector<Slot> slots;
  std::vector<WorkItem> work;  // beside slots: which inputs are still to be taken
  std::uint64_t listed = 0;
  std::uint64_t claimed = 0;   // every input before it has been taken
  std::uint64_t listedBytes = 0;  // the sizes of the files listed, summed
  std::uint64_t written = 0;
  bool listingDone = false;
  bool stopping = false;

  Slot& slot(std::uint64_t sequence) { return slots[sequence % slots.size()]; }
  WorkItem& workItem(std::uint64_t sequence) { return work[sequence % work.size()]; }
};

std::string recordOf(const ScanOptions& options, const std::string& path, const Reading& reading) {
  return options.json ? jsonRecord(path, reading) : textRecord(path, reading, options.modules);
}

// The records of every symbol of an image, in reading order; the one record
// of its status when none was read.
std::string recordsOf(const ScanOptions& options, const std::string& path, const std::vector<Reading>& readings) {
  if (readings.size() == 1 && readings[0].status != AnswerKind::Read) return recordOf(options, path, readings[0]);
  std::string records;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    records += options.json ? jsonRecord(path, readings[i], static_cast<int>(i))
                            : textRecord(path, readings[i], options.modules);
  }
  return records;
}

void listInputs(const ScanOptions& options, std::FILE* pathList, Flight& flight) {
  InputWalk walk;
  walk.paths = options.paths;
  walk.listInput = pathList;
  InputItem item;
  while (nextInput(walk, item)) {
    struct stat info {};
    const std::uint64_t bytes =
        !item.unreadableFolder && ::stat(item.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
    std::unique_lock<std::mutex> lock(flight.mutex);
    flight.slotFree.wait(lock, [&flight] {
      return flight.stopping || flight.listed - flight.written < flight.slots.size();
    });
    if (flight.stopping) break;
    Slot& slot = flight.slot(flight.listed);
    slot.path = std::move(item.path);
    slot.done = item.unreadableFolder;
    slot.record.clear();
    flight.workItem(flight.listed) = WorkItem{bytes, !item.unreadableFolder};
    flight.listedBytes += bytes;
    if (item.unreadableFolder) {
      Reading missing;
      missing.status = AnswerKind::FileNotFound;
      slot.status = missing.status;
      slot.record = recordOf(options, slot.path, missing);
    }
    ++flight.listed;
    lock.unlock();
    if (item.unreadableFolder) {
      flight.recordReady.notify_one();
    } else {
      flight.workReady.notify_one();
    }
  }
  std::lock_guard<std::mutex> lock(flight.mutex);
  flight.listingDone = true;
  flight.workReady.notify_all();
  flight.recordReady.notify_all();
}

void decodeInputs(const ScanOptions& options, std::int32_t budgetMs, Flight& flight) {
  Decoder decoder;
  decoder.setEngine(options.engine);
  std::string path;
  for (;;) {
    std::uint64_t sequence = 0;
    {
      std::unique_lock<std::mutex> lock(flight.mutex);
      for (;;) {
        while (flight.claimed < flight.listed && !flight.workItem(flight.claimed).waiting) ++flight.claimed;
        if (flight.stopping) return;
        if (flight.claimed < flight.listed) break;
        if (flight.listingDone) return;
        flight.workReady.wait(lock);
      }
      sequence = chooseWork(flight.work, flight.written, flight.claimed, flight.listed,
                            largeFileBytes(flight.listedBytes, flight.listed));
      flight.workItem(sequence) = WorkItem{0, false, true};
      path = flight.slot(sequence).path;
    }
    Reading reading;
    std::string record;
    try {
      if (options.all) {
        const std::vector<Reading> readings = decoder.readAllFile(path, budgetMs);
        reading = readings.front();
        record = recordsOf(options, path, readings);
      } else {
        reading = decoder.readFile(path, budgetMs);
        record = recordOf(options, path, reading);
      }
    } catch (...) {  // no memory for the image or the answer
      reading = Reading{};
      reading.status = AnswerKind::NotSupportedImageFormat;
      record = recordOf(options, path, reading);
    }
    bool next = false;
    {
      std::lock_guard<std::mutex> lock(flight.mutex);
      Slot& slot = flight.slot(sequence);
      slot.status = reading.status;
      slot.record = std::move(record);
      slot.done = true;
      flight.workItem(sequence).busy = false;
      next = sequence == flight.written;
    }
    if (next) flight.recordReady.notify_one();
  }
}

// Counts the inputs ahead of the scan for the progress line's total; paths
// from standard input cannot be counted without keeping them.
struct InputCount {
  std::atomic<std::uint64_t> counted{0};
  std::atomic<bool> done{false};
  std::atomic<bool> exact{false};
  std::atomic<bool> cancel{false};
};

void countInputs(const ScanOptions& options, InputCount& count) {
  InputWalk walk;
  walk.paths = options.paths;
  InputItem item;
  while (!count.cancel.load(std::memory_order_relaxed) && nextInput(walk, item)) {
    count.counted.fetch_add(1, std::memory_order_relaxed);
  }
  count.exact = !walk.sawStandardInput && !count.cancel;
  count.done = true;
}

int terminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void stopFlight(Flight& flight) {
  {
    std::lock_guard<std::mutex> lock(flight.mutex);
    flight.stopping = true;
  }
  flight.slotFree.notify_all();
  flight.workReady.notify_all();
  flight.recordReady.notify_all();
}

}  // namespace

int runScan(const ScanOptions& options, ScanOutput& output, std::FILE* pathList) {
  const int jobs = options.jobs > 0 ? options.jobs : availableCores();
  const std::int32_t budgetMs = options.budgetMs >= 0 ? options.budgetMs : defaultBudgetMs(options.engine);
  const Clock::time_point start = Clock::now();

  // On the heap, and left there when the records cannot be written: the
  // process then ends without waiting for the workers, which still use them.
  auto flightOwner = std::make_unique<Flight>();
  auto countOwner = std::make_unique<InputCount>();
  Flight& flight = *flightOwner;
  InputCount& count = *countOwner;
  flight.slots.resize(std::max<std::size_t>(64, 16 * static_cast<std::size_t>(jobs)));
  flight.work.resize(flight.slots.size());

  std::thread counter;
  std::thread lister;
  std::vector<std::thread> workers;
  try {
    if (output.progressFd >= 0) counter = std::thread(countInputs, std::cref(options), std::ref(count));
    lister = std::thread(listInputs, std::cref(options), pathList, std::ref(flight));
    for (int i = 0; i < jobs; ++i) {
      workers.emplace_back(decodeInputs, std::cref(options), budgetMs, std::ref(flight));
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for: go on with those that started.
  }
  if (!lister.joinable() || workers.empty()) {
    // Without threads of its own the scan cannot run; stop what did start.
    stopFlight(flight);
    count.cancel = true;
    for (std::thread& worker : workers) worker.join();
    if (lister.joinable()) lister.join();
    if (counter.joinable()) counter.join();
    errno = EAGAIN;
    return kExitWriteFailed;
  }

  std::uint64_t noneCount = 0;
  std::uint64_t failedCount = 0;
  Clock::time_point lastProgress = start;
  bool writeFailed = false;
  int writeErrno = 0;
  std::string records;
  for (;;) {
    bool finished = false;
    records.clear();
    {
      std::unique_lock<std::mutex> lock(flight.mutex);
      const auto ready = [&flight] {
        return (flight.written < flight.listed && flight.slot(flight.written).done) ||
               (flight.listingDone && flight.written == flight.listed);
      };
      if (output.progressFd >= 0) {
        flight.recordReady.wait_until(lock, lastProgress + kProgressInterval, ready);
      } else {
        flight.recordReady.wait(lock, ready);
      }
      while (flight.written < flight.listed && flight.slot(flight.written).done) {
        Slot& slot = flight.slot(flight.written);
        records += slot.record;
        switch (slot.status) {
          case AnswerKind::Read:
            break;
          case AnswerKind::Timeout:
            ++noneCount;
            break;
          case AnswerKind::FileNotFound:
          case AnswerKind::NotSupportedImageFormat:
            ++failedCount;
            break;
        }
        std::string().swap(slot.record);
        ++flight.written;
      }
      finished = flight.listingDone && flight.written == flight.listed;
    }
    flight.slotFree.notify_one();

    std::lock_guard<std::timed_mutex> outputLock(output.lock);
    if (!records.empty() && !writeRecords(output, records)) {
      writeErrno = errno;
      writeFailed = true;
      break;
    }
    if (finished) break;
    const Clock::time_point now = Clock::now();
    if (output.progressFd >= 0 && (now - lastProgress >= kProgressInterval || !output.progressShown)) {
      ProgressCounts counts;
      {
        std::lock_guard<std::mutex> lock(flight.mutex);
        counts.done = flight.written;
        counts.total = flight.listed;
        counts.totalKnown = flight.listingDone;
      }
      if (!counts.totalKnown && count.done && count.exact) {
        counts.total = std::max<std::uint64_t>(counts.total, count.counted);
        counts.totalKnown = true;
      } else if (!counts.totalKnown) {
        counts.total = std::max<std::uint64_t>(counts.total, count.counted);
      }
      counts.seconds = std::chrono::duration<double>(now - start).count();
      // A single image has no progress to show.
      if (counts.total > 1 && now - start >= kProgressInterval) {
        showProgress(output, progressLine(counts, terminalColumns(output.progressFd)));
      }
      lastProgress = now;
    }
  }

  if (writeFailed) {
    // The workers may be deep in a decode; the caller ends the process
    // without waiting for them.
    count.cancel = true;
    stopFlight(flight);
    for (std::thread& worker : workers) worker.detach();
    lister.detach();
    if (counter.joinable()) counter.detach();
    flightOwner.release();
    countOwner.release();
    errno = writeErrno;
    return kExitWriteFailed;
  }
  {
    std::lock_guard<std::timed_mutex> outputLock(output.lock);
    clearProgress(output);
  }
  count.cancel = true;
  for (std::thread& worker : workers) worker.join();
  lister.join();
  if (counter.joinable()) counter.join();
  if (failedCount > 0) return 2;
  if (noneCount > 0) return 1;
  return 0;
}

}  // namespace tarnwick::scan
