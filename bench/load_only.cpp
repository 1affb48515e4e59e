// load_only IMAGE: reads IMAGE the way tarnwick does (Qt's image reader on an
// opened file, format from the content) and converts it to 24-bit
// blue-green-red rows, then prints the size. The floor for a whole tarnwick run.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_only IMAGE\n");
    return 2;
  }
  QImageReader::setAllocationLimit(1024);
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  QFile file;
  if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return 1;
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  QImage decoded;
  if (!reader.read(&decoded)) return 1;
  QImage rows = decoded.convertToFormat(QImage::Format_BGR888);
  decoded = QImage();
  // One byte of the rows, so the conversion cannot be left out.
  std::printf("%dx%d %u\n", rows.width(), rows.height(), rows.constBits()[rows.sizeInBytes() / 2]);
  return 0;
}
