// evaluate_synthetic: renders a seeded set of photo-like symbols (test
// support's photo_conditions), N per condition, reads each in memory with the
// chosen engine (Decoder::readPixels, on one thread) and prints per
// condition how many were read right and wrong, and the median decode time
// over all of them, unread ones included.
//
// usage: evaluate_synthetic [--engine thorough|specified] [--count N] [--seed S]
//                           [--budget MS] [--condition NAME]... [--save DIR]
//                           [--list] [--jobs J] [--all]
//
// The images of a seed are the same on every run. --save writes each image
// as DIR/<condition>-<index>-<digits>.png; --list prints each image's outcome.
// The rendering runs on J threads (default: half the cores); the reading on
// one.
#include <tarnwick/tarnwick.h>

#include "engine_names.h"
#include "photo_conditions.h"
#include "symbol_renderer.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarnwick::testing::PhotoCondition;

// Returns 2 so that main can end with its result as the exit code for a bad command line. The
// condition names come from the table that a run without --condition uses.
int usage() {
  std::fprintf(stderr,
               "usage: evaluate_synthetic [--engine thorough|specified] [--count N] [--seed S]\n"
               "                          [--budget MS] [--condition NAME]... [--save DIR]\n"
               "                          [--list] [--jobs J] [--all]\n"
               "conditions:");
  for (PhotoCondition condition : tarnwick::testing::kAllPhotoConditions)
    std::fprintf(stderr, " %s", tarnwick::testing::photoConditionName(condition));
  std::fprintf(stderr, "\n");
  return 2;
}

// The seed of one image: every condition and index gets its own stream.
std::uint32_t imageSeed(std::uint32_t seed, int condition, int index) {
  // The + 1 keeps condition 0 and index 0 from contributing a zero term. The products wrap modulo
  // 2^32 and are then xored. Because the index multiplier is odd, two indexes of one condition
  // can't collide here.
  std::uint32_t h = seed * 0x9E3779B1u ^ static_cast<std::uint32_t>(condition + 1) * 0x85EBCA77u ^
                    static_cast<std::uint32_t>(index + 1) * 0xC2B2AE3Du;
  // Xor-shifts and odd multiplications can each be undone, so they spread the bits without merging
  // two values: distinct inputs still give distinct seeds.
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// The flags are independent. Neither is set when nothing was read, and with --all both can be set
// for one image.
struct Outcome {
  bool read = false;
  bool wrong = false;
  double decodeMs = 0.0;
};

// Takes its own copy because sorting reorders it. An even count gives the mean of the middle two:
// 1, 2, 4, 10 gives 3. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// An image with both flags set counts in both columns, so read and wrong can add up to more than
// the number of images.
void printRow(const char* name, const std::vector<Outcome>& outcomes) {
  int read = 0, wrong = 0;
  std::vector<double> times;
  for (const Outcome& o : outcomes) {
    read += o.read;
    wrong += o.wrong;
    times.push_back(o.decodeMs);
  }
  // 100.0 comes first so that the whole expression is floating point: 30 read of 40 gives 75.0,
  // not an integer division's 0.
  const double share = outcomes.empty() ? 0.0 : 100.0 * read / outcomes.size();
  std::printf("%-16s %6zu %6d %6d %7.1f%% %14.3f\n", name, outcomes.size(), read, wrong, share,
              median(times));
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::Engine engine = tarnwick::Engine::Thorough;
  int count = 40;
  std::uint32_t seed = 1;
  int budget = 1000;
  bool list = false;
  bool everySymbol = false;
  std::string saveDir;
  // hardware_concurrency may return 0 when the number is unknown, and a single core halves to 0,
  // hence the floor of 1.
  int jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
  std::vector<PhotoCondition> conditions;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // An option that needs a value but stands last matches no branch with hasValue and falls
    // through to usage.
    const bool hasValue = i + 1 < argc;
    if (word == "--engine" && hasValue) {
      if (!tarnwick::bench::engineFromName(argv[++i], engine)) return usage();
    } else if (word == "--count" && hasValue) {
      // atoi gives 0 for text that is no number, so such a count becomes 1 and the vectors sized
      // by it are never empty.
      count = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--seed" && hasValue) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (word == "--budget" && hasValue) {
      budget = std::atoi(argv[++i]);
    } else if (word == "--jobs" && hasValue) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--save" && hasValue) {
      saveDir = argv[++i];
    } else if (word == "--condition" && hasValue) {
      PhotoCondition condition;
      if (!tarnwick::testing::photoConditionFromName(argv[++i], condition)) return usage();
      // Order and repeats are kept: a condition named twice is run twice, gets two rows and counts
      // twice in the total.
      conditions.push_back(condition);
    } else if (word == "--list") {
      list = true;
    } else if (word == "--all") {
      // Every symbol (readAllPixels): one image's readings count as wrong
      // when any is another number or the symbol is read twice.
      everySymbol = true;
    } else {
      return usage();
    }
  }
  if (conditions.empty())
    conditions.assign(std::begin(tarnwick::testing::kAllPhotoConditions),
                      std::end(tarnwick::testing::kAllPhotoConditions));
  if (!saveDir.empty()) {
    // With an error_code the call reports failure instead of throwing, and a directory that
    // already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(saveDir, error);
    if (error) {
      std::fprintf(stderr, "cannot create %s\n", saveDir.c_str());
      return 2;
    }
  }

  std::printf("engine %s, budget %d ms, %d images per condition, seed %u\n",
              tarnwick::bench::engineName(engine), budget, count, seed);
  if (list)
    std::printf("# condition\tindex\tseed\texpected\tstatus\tdigits\tdecode-ms\tagreeing-lines\tscene\n");

  tarnwick::Decoder decoder;
  decoder.setEngine(engine);
  std::vector<std::vector<Outcome>> results;
  for (PhotoCondition condition : conditions) {
    // The seed uses the enumerator's value, not the position in conditions, so a condition gets
    // the same images whether it runs alone or among others.
    const int conditionIndex = static_cast<int>(condition);
    const char* name = tarnwick::testing::photoConditionName(condition);
    // Render the condition's images on worker threads, then read them here.
    std::vector<tarnwick::testing::PhotoScene> scenes(count);
    // Both vectors have their full size before the threads start, so each worker writes only to
    // its own elements and nothing is reallocated. All images of a condition are in memory at
    // once.
    std::vector<QImage> images(count);
    std::atomic<int> next{0};
    auto render = [&]() {
      // The atomic increment hands each index to exactly one worker. Each worker stops at its
      // first index past the end, so with 3 images and 2 workers next finishes at 5.
      for (int i; (i = next++) < count;) {
        scenes[i] = tarnwick::testing::photoScene(condition, imageSeed(seed, conditionIndex, i));
        // The byte order has to match the PixelFormat::Bgr given to the view below.
        images[i] = tarnwick::testing::renderPhoto(scenes[i]).convertToFormat(QImage::Format_BGR888);
        if (!saveDir.empty()) {
          const std::string path = saveDir + "/" + name + "-" + std::to_string(i) + "-" +
                                   tarnwick::testing::sceneAnswerDigits(scenes[i]) + ".png";
          if (!tarnwick::testing::writeImage(images[i], path, "png"))
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
        }
      }
    };
    std::vector<std::thread> workers;
    // Each thread gets a copy of the closure, but that copy refers to this iteration's vectors and
    // counter, so the threads must be joined before those go out of scope.
    for (int j = 0; j < std::min(jobs, count); ++j) workers.emplace_back(render);
    // Joining first also keeps the rendering from competing with the timed reads for the cores.
    for (std::thread& worker : workers) worker.join();

    std::vector<Outcome> outcomes;
    for (int i = 0; i < count; ++i) {
      const QImage& image = images[i];
      // The view only points into the image, which stays alive in images during the read. The
      // stride comes from Qt because its rows are padded to 4 bytes: 10 pixels take 30 bytes in a
      // row of 32.
      tarnwick::PixelView view;
      view.data = image.constBits();
      view.width = image.width();
      view.height = image.height();
      view.rowStride = image.bytesPerLine();
      view.format = tarnwick::PixelFormat::Bgr;
      // The single reading is wrapped in a vector so that the code below handles both modes alike.
      const std::vector<tarnwick::Reading> readings =
          everySymbol ? decoder.readAllPixels(view, budget) : std::vector<tarnwick::Reading>{decoder.readPixels(view, budget)};
      tarnwick::Reading reading = readings.front();
      const std::string expected = tarnwick::testing::sceneAnswerDigits(scenes[i]);
      Outcome outcome;
      for (const tarnwick::Reading& r : readings) {
        if (r.status != tarnwick::AnswerKind::Read) continue;
        outcome.read = outcome.read || r.digits == expected;
        outcome.wrong = outcome.wrong || r.digits != expected;
      }
      // A second reading makes the image wrong even if both have the expected digits. The joined
      // digits serve only the --list line.
      if (readings.size() > 1) {
        outcome.wrong = true;
        for (std::size_t k = 1; k < readings.size(); ++k) reading.digits += "," + readings[k].digits;
      }
      outcome.decodeMs = reading.decodeMs;
      outcomes.push_back(outcome);
      // Read is tested before wrong, so an image with both flags is listed as read although the
      // table also counts it as wrong.
      if (list) {
        std::printf("%s\t%d\t%u\t%s\t%s\t%s\t%.4f\t%d\t%s\n", name, i, imageSeed(seed, conditionIndex, i),
                    expected.c_str(),
                    outcome.read    ? "read"
                    : outcome.wrong ? "WRONG"
                                    : "none",
                    reading.status == tarnwick::AnswerKind::Read ? reading.digits.c_str() : "-",
                    reading.decodeMs, reading.agreeingLines,
                    tarnwick::testing::describeScene(scenes[i]).c_str());
      }
    }
    results.push_back(outcomes);
  }

  std::printf("%-16s %6s %6s %6s %8s %14s\n", "condition", "images", "read", "wrong", "read %", "median ms");
  // The total's median is taken over every image's time, not over the medians of the conditions.
  std::vector<Outcome> all;
  for (std::size_t c = 0; c < conditions.size(); ++c) {
    printRow(tarnwick::testing::photoConditionName(conditions[c]), results[c]);
    all.insert(all.end(), results[c].begin(), results[c].end());
  }
  if (conditions.size() > 1) printRow("total", all);
  return 0;
}
