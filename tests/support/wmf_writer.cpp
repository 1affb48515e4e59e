/*
 * Builds a placeable metafile in memory as a string of little-endian 16-bit words, and writes such
 * strings to disk. Module characters become bar rectangles, and each rectangle becomes a short
 * group of drawing records. The records are collected before the headers are written, because the
 * metafile header states their total and largest size.
 */
#include "wmf_writer.h"

#include <fstream>

namespace tarnwick::testing {

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint16_t kMetaSetWindowOrg = 0x020B;
constexpr std::uint16_t kMetaSetWindowExt = 0x020C;
constexpr std::uint16_t kMetaSetMapMode = 0x0103;
constexpr std::uint16_t kMetaCreatePenIndirect = 0x02FA;
constexpr std::uint16_t kMetaCreateBrushIndirect = 0x02FC;
constexpr std::uint16_t kMetaSelectObject = 0x012D;
constexpr std::uint16_t kMetaDeleteObject = 0x01F0;
constexpr std::uint16_t kMetaRectangle = 0x041B;
constexpr std::uint16_t kMetaEof = 0x0000;
constexpr std::uint16_t kMapModeAnisotropic = 8;
constexpr std::uint16_t kPenStyleNull = 5;
constexpr std::uint16_t kBrushStyleSolid = 0;

void putWord(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

// The low word goes first, so 0x9AC6CDD7 is stored as the bytes D7 CD C6 9A.
void putDword(std::string& out, std::uint32_t value) {
  putWord(out, static_cast<std::uint16_t>(value & 0xFFFF));
  putWord(out, static_cast<std::uint16_t>(value >> 16));
}

// COLORREF: red in the low byte.
std::uint32_t colourRef(std::uint32_t rgb) {
  // Swaps red and blue and keeps green: 0x112233 becomes 0x332211.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

class RecordWriter {
 public:
  void record(std::uint16_t function, const std::vector<std::uint16_t>& params) {
    // A record's size is in words and counts itself: two for the size, one for the function, then
    // the parameters. A rectangle with four parameters gives 7.
    putDword(body_, static_cast<std::uint32_t>(3 + params.size()));
    putWord(body_, function);
    for (std::uint16_t p : params) putWord(body_, p);
    if (3 + params.size() > largest_) largest_ = 3 + params.size();
  }
  const std::string& body() const { return body_; }
  std::size_t largest() const { return largest_; }

 private:
  std::string body_;
  std::size_t largest_ = 0;
};

std::vector<std::uint16_t> brushParams(std::uint32_t rgb) {
  const std::uint32_t ref = colourRef(rgb);
  // The colour takes two parameters, low word first; the final 0 is the hatch, which a solid brush
  // does not use.
  return {kBrushStyleSolid, static_cast<std::uint16_t>(ref & 0xFFFF), static_cast<std::uint16_t>(ref >> 16), 0};
}

}  // namespace

std::string wmfFromRectangles(int width, int height, int unitsPerInch,
                              const std::vector<WmfRectangle>& rectangles) {
  RecordWriter records;
  // The mode comes before the window extent, since fixed-scale modes ignore extents.
  records.record(kMetaSetMapMode, {kMapModeAnisotropic});
  records.record(kMetaSetWindowOrg, {0, 0});  // y, x
  // Height precedes width. Coordinates are cut to 16 bits here and in the rectangles, so callers
  // must keep them within that range.
  records.record(kMetaSetWindowExt, {static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(width)});
  // Object 0: the null pen, selected throughout; object 1: the brush in use.
  records.record(kMetaCreatePenIndirect, {kPenStyleNull, 0, 0, 0, 0});
  records.record(kMetaSelectObject, {0});
  const auto fill = [&records](const WmfRectangle& r) {
    records.record(kMetaCreateBrushIndirect, brushParams(r.colour));
    records.record(kMetaSelectObject, {1});
    // A null-pen rectangle fills up to, not including, its right and bottom
    // edges; the parameters come bottom, right, top, left.
    records.record(kMetaRectangle, {static_cast<std::uint16_t>(r.bottom), static_cast<std::uint16_t>(r.right),
                                    static_cast<std::uint16_t>(r.top), static_cast<std::uint16_t>(r.left)});
    // Deleting frees slot 1, so the next brush created takes index 1 again and two objects are
    // enough for any number of rectangles.
    records.record(kMetaDeleteObject, {1});
  };
  // The background comes first because later rectangles paint over earlier ones.
  fill(WmfRectangle{0, 0, width, height, 0xFFFFFF});
  for (const WmfRectangle& r : rectangles) fill(r);
  records.record(kMetaEof, {});

  std::string out;
  // Placeable header: key, handle, frame, units per inch, reserved, checksum.
  std::string placeable;
  putDword(placeable, kPlaceableKey);
  putWord(placeable, 0);
  putWord(placeable, 0);
  putWord(placeable, 0);
  putWord(placeable, static_cast<std::uint16_t>(width));
  putWord(placeable, static_cast<std::uint16_t>(height));
  putWord(placeable, static_cast<std::uint16_t>(unitsPerInch));
  putDword(placeable, 0);
  std::uint16_t checksum = 0;
  // XORs the ten header words before the checksum. The unsigned casts keep bytes of 0x80 and above
  // from sign-extending into the other half of the word.
  for (std::size_t i = 0; i + 1 < placeable.size(); i += 2) {
    checksum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(placeable[i]) |
                                           (static_cast<unsigned char>(placeable[i + 1]) << 8));
  }
  putWord(placeable, checksum);
  out += placeable;
  // Metafile header: disk file, 9 words, version 3, size in words, objects,
  // largest record in words, no parameters.
  const std::size_t headerWords = 9;
  putWord(out, 1);
  putWord(out, headerWords);
  putWord(out, 0x0300);
  // Counts this header and the records, the end record included, but not the placeable header in
  // front. Each record is whole words, so halving the byte count is exact.
  putDword(out, static_cast<std::uint32_t>(headerWords + records.body().size() / 2));
  putWord(out, 2);
  putDword(out, static_cast<std::uint32_t>(records.largest()));
  putWord(out, 0);
  out += records.body();
  return out;
}

std::string wmfBarcode(const std::string& modules, int moduleUnits, int barUnits, int quietModules) {
  const int quiet = quietModules * moduleUnits;
  std::vector<WmfRectangle> bars;
  // Joins each run of bar modules into one rectangle, so neighbouring modules have no seam. With
  // the defaults, "**_*" gives bars from 220 to 260 and from 280 to 300.
  for (std::size_t i = 0; i < modules.size();) {
    if (modules[i] != '*') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < modules.size() && modules[end] == '*') ++end;
    bars.push_back(WmfRectangle{quiet + static_cast<int>(i) * moduleUnits, quiet,
                                quiet + static_cast<int>(end) * moduleUnits, quiet + barUnits, 0x000000});
    i = end;
  }
  const int width = 2 * quiet + static_cast<int>(modules.size()) * moduleUnits;
  const int height = 2 * quiet + barUnits;
  // At 1440 units per inch the default 20-unit module is 1/72 inch; 95 modules plus quiet zones
  // make 2340 units, or 1.625 inches.
  return wmfFromRectangles(width, height, 1440, bars);
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps 0x0A bytes in the metafile from being expanded where text mode translates
  // line ends.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace tarnwick::testing
