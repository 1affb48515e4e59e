// read_barcode IMAGE: reads the barcode in IMAGE with libtarnwick, then draws
// the bars it read into a frame in memory, as a camera would deliver one, and
// reads that frame with a Decoder of its own. Prints both answers; exits 0
// when both are reads of the same symbol.
#include <tarnwick/tarnwick.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A read ends in its own line feed; the three messages do not.
void printAnswer(const char* label, const std::string& answer) {
  std::printf("%s%s%s", label, answer.c_str(), answer.empty() || answer.back() != '\n' ? "\n" : "");
}

// A frame of blue-green-red pixels holding the 95 modules of `modules`
// (as '*' and '_'), 3 pixels each, with a white quiet zone around them.
std::vector<std::uint8_t> drawFrame(const std::string& modules, int& width, int& height,
                                    int& stride) {
  const int moduleWidth = 3;
  const int quietZone = 12 * moduleWidth;
  width = static_cast<int>(modules.size()) * moduleWidth + 2 * quietZone;
  height = 80;
  stride = 3 * width + 4;  // rows padded, as many capture APIs do
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * height, 0xFF);
  for (int y = 10; y < height - 10; ++y) {
    for (std::size_t m = 0; m < modules.size(); ++m) {
      if (modules[m] != '*') continue;
      for (int dx = 0; dx < moduleWidth; ++dx) {
        const int x = quietZone + static_cast<int>(m) * moduleWidth + dx;
        std::uint8_t* pixel = frame.data() + static_cast<std::size_t>(y) * stride + 3 * x;
        pixel[0] = pixel[1] = pixel[2] = 0x10;
      }
    }
  }
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_barcode IMAGE\n");
    return 2;
  }
  const std::string fromFile = tarnwick::decodeImageFile(argv[1], -1);
  printAnswer("file:  ", fromFile);
  if (tarnwick::answerKind(fromFile) != tarnwick::AnswerKind::Read) return 1;

  // The second line of a read is the module line.
  const std::string modules = fromFile.substr(14, 95);
  int width = 0, height = 0, stride = 0;
  const std::vector<std::uint8_t> frame = drawFrame(modules, width, height, stride);
  tarnwick::Decoder decoder;
  const std::string fromFrame =
      decoder.decodePixels(frame.data(), width, height, stride, tarnwick::PixelOrder::Bgr, 1000);
  printAnswer("frame: ", fromFrame);
  return fromFrame == fromFile ? 0 : 1;
}
