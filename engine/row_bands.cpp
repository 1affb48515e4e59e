// Row bands on threads of our own. Qt's threaded conversion is avoided because
// it waits without limit for workers that may never start; here a thread that
// cannot be created leaves its band to the calling thread.
#include "row_bands.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

constexpr int kMaxThreads = 8;
// Below this many pixels per thread, starting a thread costs more than it saves.
constexpr long long kLeastPixelsPerThread = 1LL << 19;

}  // namespace

int rowBandThreads(long long pixels) {
  const long long hardware = std::max(1u, std::thread::hardware_concurrency());
  const long long byWork = pixels / kLeastPixelsPerThread;
  return static_cast<int>(std::max(1LL, std::min({byWork, hardware, static_cast<long long>(kMaxThreads)})));
}

bool convertRowBands(int height, int threads, const std::function<bool(int top, int bottom)>& convertBand) {
  const int bands = std::max(1, std::min(threads, height));
  const int bandHeight = (height + bands - 1) / bands;
  // One flag per band (not std::vector<bool>: each thread writes its own).
  std::vector<char> succeeded(bands, 0);
  std::vector<std::thread> workers;
  std::vector<int> leftOver;  // bands whose thread could not be started
  // Reserved up front, so that recording a band cannot fail once threads run.
  workers.reserve(bands);
  leftOver.reserve(bands);
  for (int band = 1; band < bands; ++band) {
    const int top = band * bandHeight;
    const int bottom = std::min(height, top + bandHeight);
    try {
      workers.emplace_back([&convertBand, &succeeded, band, top, bottom] {
        succeeded[band] = convertBand(top, bottom) ? 1 : 0;
      });
    } catch (const std::system_error&) {
      leftOver.push_back(band);
    } catch (const std::bad_alloc&) {
      leftOver.push_back(band);
    }
  }
  succeeded[0] = convertBand(0, std::min(height, bandHeight)) ? 1 : 0;
  for (int band : leftOver) {
    const int top = band * bandHeight;
    succeeded[band] = convertBand(top, std::min(height, top + bandHeight)) ? 1 : 0;
  }
  for (std::thread& worker : workers) worker.join();
  return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

}  // namespace tarnwick
