// read_images: reads image files with the public library, one after another
// on one thread and one Decoder, and prints a tab-separated row per file:
//
//   path  status  digits  decode-ms  agreeing-lines
//
// status is read, none (no symbol read: "timeout"), file-not-found or
// unsupported-format; digits is "-" unless read. decode-ms is the search
// alone, loading not counted; with --runs K it is the least of K reads (the
// other columns are those of the first). With --all every symbol is read
// (Decoder::readAllFile): digits lists every reading's, comma-separated, in
// reading order.
//
// With --from-memory, decode-ms is the least of K reads (Decoder::readPixels)
// of the file's pixels, loaded once by Qt's readers (as blue, green and red
// bytes) and read K times in a
// row: the way the other readers' in-process figures are measured, with the
// caches as the last read left them rather than as loading the file leaves
// them. The other columns are still those of readFile; a file whose pixels
// read differently is named on standard error. With --grey as well, the
// pixels are handed over as one grey channel (Qt's conversion to 8-bit
// grey), as the other readers are given them.
//
// usage: read_images [--engine thorough|specified] [--budget MS] [--runs K] [--all] [--from-memory [--grey]] FILE...
//        read_images [options] --list LISTFILE   (one path a line; - for standard input)
#include <tarnwick/tarnwick.h>

#include <QImage>

#include "engine_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* statusWord(tarnwick::AnswerKind kind) {
  switch (kind) {
    case tarnwick::AnswerKind::Read: return "read";
    case tarnwick::AnswerKind::Timeout: return "none";
    case tarnwick::AnswerKind::FileNotFound: return "file-not-found";
    case tarnwick::AnswerKind::NotSupportedImageFormat: return "unsupported-format";
  }
  return "?";
}

int usage() {
  std::fprintf(stderr,
               "usage: read_images [--engine thorough|specified] [--budget MS] [--runs K] [--all] [--from-memory [--grey]] FILE...\n"
               "       read_images [options] --list LISTFILE   (one path a line; - for standard input)\n");
  return 2;
}

bool readList(const std::string& name, std::vector<std::string>& paths) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (name != "-") {
    file.open(name);
    if (!file) return false;
    in = &file;
  }
  for (std::string line; std::getline(*in, line);)
    if (!line.empty()) paths.push_back(line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::Engine engine = tarnwick::Engine::Thorough;
  int budget = 1000;
  int runs = 1;
  bool all = false;
  bool fromMemory = false;
  bool grey = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--engine" && hasValue) {
      if (!tarnwick::bench::engineFromName(argv[++i], engine)) return usage();
    } else if (word == "--budget" && hasValue) {
      budget = std::atoi(argv[++i]);
    } else if (word == "--runs" && hasValue) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--all") {
      all = true;
    } else if (word == "--from-memory") {
      fromMemory = true;
    } else if (word == "--grey") {
      grey = true;
    } else if (word == "--list" && hasValue) {
      if (!readList(argv[++i], paths)) {
        std::fprintf(stderr, "cannot read the list %s\n", argv[i]);
        return 2;
      }
    } else if (word.rfind("--", 0) == 0) {
      return usage();
    } else {
      paths.push_back(word);
    }
  }
  if (paths.empty()) return usage();

  tarnwick::Decoder decoder;
  decoder.setEngine(engine);
  for (const std::string& path : paths) {
    auto readOnce = [&] {
      return all ? decoder.readAllFile(path, budget) : std::vector<tarnwick::Reading>{decoder.readFile(path, budget)};
    };
    const std::vector<tarnwick::Reading> readings = readOnce();
    const tarnwick::Reading& reading = readings.front();
    double fastest = reading.decodeMs;
    if (fromMemory) {
      const QImage image = QImage(QString::fromStdString(path))
                               .convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
      if (!image.isNull()) {
        const tarnwick::PixelView view{image.constBits(), image.width(),  image.height(), image.bytesPerLine(),
                                       grey ? 1 : 3, 1, grey ? tarnwick::PixelFormat::Grey : tarnwick::PixelFormat::Bgr};
        auto readView = [&] {
          return all ? decoder.readAllPixels(view, budget) : std::vector<tarnwick::Reading>{decoder.readPixels(view, budget)};
        };
        const std::vector<tarnwick::Reading> fromPixels = readView();
        fastest = fromPixels.front().decodeMs;
        for (int run = 1; run < runs; ++run) fastest = std::min(fastest, readView().front().decodeMs);
        if (fromPixels.size() != readings.size() || fromPixels.front().digits != reading.digits) {
          std::fprintf(stderr, "%s: its pixels in memory read otherwise than the file\n", path.c_str());
        }
      }
    } else {
      for (int run = 1; run < runs; ++run) fastest = std::min(fastest, readOnce().front().decodeMs);
    }
    const bool read = reading.status == tarnwick::AnswerKind::Read;
    std::string digits = read ? reading.digits : "-";
    for (std::size_t k = 1; k < readings.size(); ++k) digits += "," + readings[k].digits;
    std::printf("%s\t%s\t%s\t%.4f\t%d\n", path.c_str(), statusWord(reading.status), digits.c_str(), fastest,
                reading.agreeingLines);
    std::fflush(stdout);
  }
  return 0;
}
