// Vector images told apart by their first bytes, without Qt: the loading
// path asks here first, and draws (through Qt) only what is a vector image.
#include "vector_sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {

std::uint16_t readU16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::uint32_t readU32(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(readU16(bytes, offset)) |
         (static_cast<std::uint32_t>(readU16(bytes, offset + 2)) << 16);
}

// The first bytes of the file, enough to tell its kind.
bool looksLikeEmf(const std::string& head) {
  return head.size() >= 44 && readU32(head, 0) == kEmrHeader && readU32(head, 40) == kEmfSignature;
}

std::string readHead(const std::string& path, std::size_t limit) {
  std::string head;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return head;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    head.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
      const ssize_t n = ::read(fd, &head[got], limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
  }
  ::close(fd);
  return head;
}

namespace {

constexpr std::uint32_t kPlaceableWmfKey = 0x9AC6CDD7;

bool looksLikeWmf(const std::string& head) {
  if (head.size() >= 22 && readU32(head, 0) == kPlaceableWmfKey) return true;
  // A bare metafile header: memory (1) or disk (2) type, 9 words, version 1 or 3.
  if (head.size() < 18) return false;
  const std::uint16_t type = readU16(head, 0);
  const std::uint16_t headerWords = readU16(head, 2);
  const std::uint16_t version = readU16(head, 4);
  return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

bool startsWith(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// True when the first element of the XML text is <svg> (with or without a
// namespace prefix). Declarations, comments, processing instructions and a
// DOCTYPE (internal subset included) may come before it.
bool rootElementIsSvg(const std::string& text) {
  std::size_t at = 0;
  if (startsWith(text, 0, "\xEF\xBB\xBF")) at = 3;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    if (c != '<') return false;
    if (startsWith(text, at, "<?")) {
      const std::size_t end = text.find("?>", at);
      if (end == std::string::npos) return false;
      at = end + 2;
    } else if (startsWith(text, at, "<!--")) {
      const std::size_t end = text.find("-->", at + 4);
      if (end == std::string::npos) return false;
      at = end + 3;
    } else if (startsWith(text, at, "<!DOCTYPE")) {
      const std::size_t bracket = text.find('[', at);
      const std::size_t close = text.find('>', at);
      if (close == std::string::npos) return false;
      if (bracket != std::string::npos && bracket < close) {
        const std::size_t end = text.find("]>", bracket);
        if (end == std::string::npos) return false;
        at = end + 2;
      } else {
        at = close + 1;
      }
    } else {
      std::size_t nameEnd = at + 1;
      while (nameEnd < text.size() && std::strchr(" \t\r\n/>", text[nameEnd]) == nullptr) ++nameEnd;
      std::string name = text.substr(at + 1, nameEnd - at - 1);
      const std::size_t colon = name.rfind(':');
      if (colon != std::string::npos) name.erase(0, colon + 1);
      return name == "svg" && nameEnd < text.size();
    }
  }
  return false;
}

}  // namespace

// Inflates gzip data, giving up beyond `limit` bytes of output. With
// `partial`, stops quietly at the limit (enough to sniff the start).
bool gunzip(const std::string& packed, std::size_t limit, bool partial, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  out.clear();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (out.size() > limit) {
      inflateEnd(&stream);
      if (!partial) return false;
      out.resize(limit);
      return true;
    }
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END || (partial && !out.empty());
}

VectorKind vectorKindOf(const std::string& head) {
  if (looksLikeEmf(head)) return VectorKind::Emf;
  if (looksLikeWmf(head)) return VectorKind::Wmf;
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1F &&
      static_cast<unsigned char>(head[1]) == 0x8B) {
    std::string start;
    if (gunzip(head, kSniffBytes, true, start) && rootElementIsSvg(start)) return VectorKind::GzipSvg;
    return VectorKind::None;
  }
  if (rootElementIsSvg(head)) return VectorKind::Svg;
  return VectorKind::None;
}

VectorKind vectorKindOfFile(const std::string& path) { return vectorKindOf(readHead(path, kSniffBytes)); }

}  // namespace tarnwick
