// The JPEG marker walk behind the scan limit. A file with thousands of
// progressive scans, each a few bytes of end-of-band runs over a large image,
// keeps the decoder busy for minutes, and the decoder meets the scans only
// as it pays for them, so they are counted here, before the file reaches it.
#include "jpeg_scans.h"

#include <cstddef>
#include <cstring>

#include "load_limits.h"

namespace tarnwick {

namespace {

// Reads the file in chunks of its own, one byte at a time to the walk.
struct ByteStream {
  ByteStream(const EncodedInput& file, std::int64_t deadline) : input(file), deadlineMs(deadline) {}
  const EncodedInput& input;
  std::int64_t deadlineMs;
  std::uint64_t offset = 0;
  unsigned char chunk[65536];
  std::size_t have = 0;
  std::size_t at = 0;
  bool late = false;

  // The next byte, or -1 at the end of the file, on a read error or past the deadline.
  int next() {
    if (at == have) {
      if (monotonicMs() > deadlineMs) {
        late = true;
        return -1;
      }
      const std::size_t n = readEncoded(input, offset, chunk, sizeof chunk);
      if (n == 0) return -1;
      offset += n;
      have = n;
      at = 0;
    }
    return chunk[at++];
  }

  // Moves past the next 0xFF byte; false at the end of the file.
  bool passNextFF() {
    for (;;) {
      if (at < have) {
        const void* found = std::memchr(chunk + at, 0xFF, have - at);
        if (found != nullptr) {
          at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - chunk) + 1;
          return true;
        }
        at = have;
      }
      const int byte = next();
      if (byte < 0) return false;
      if (byte == 0xFF) return true;
    }
  }

  // Skips `count` bytes; false at the end of the file.
  bool skip(long count) {
    while (count > 0) {
      const std::size_t inChunk = have - at;
      if (static_cast<std::size_t>(count) <= inChunk) {
        at += static_cast<std::size_t>(count);
        return true;
      }
      count -= static_cast<long>(inChunk);
      at = have;
      if (next() < 0) return false;
      --count;
    }
    return true;
  }
};

constexpr int kSoi = 0xD8;
constexpr int kEoi = 0xD9;
constexpr int kSos = 0xDA;
constexpr int kTem = 0x01;

bool isRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

}  // namespace

bool looksLikeJpeg(const unsigned char* head, long size) {
  return size >= 3 && head[0] == 0xFF && head[1] == kSoi && head[2] == 0xFF;
}

int countJpegScans(const EncodedInput& input, int limit, std::int64_t deadlineMs) {
  ByteStream in(input, deadlineMs);
  if (in.next() != 0xFF || in.next() != kSoi) return 0;
  int scans = 0;
  for (;;) {
    // Past entropy-coded data after a scan header, or garbage a decoder skips too.
    if (!in.passNextFF()) break;
    int byte;
    // Fill bytes may precede a marker.
    do {
      byte = in.next();
    } while (byte == 0xFF);
    if (byte < 0) break;
    if (byte == 0x00 || isRestart(byte) || byte == kTem || byte == kSoi) continue;  // stuffing, standalone
    if (byte == kEoi) break;
    const int high = in.next();
    const int low = in.next();
    if (high < 0 || low < 0) break;
    const long length = (high << 8) | low;
    if (length < 2) break;
    if (byte == kSos && ++scans > limit) return scans;
    if (!in.skip(length - 2)) break;
  }
  return in.late ? limit + 1 : scans;
}

}  // namespace tarnwick
