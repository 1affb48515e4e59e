// run_patterns.h - test support: bar/space patterns for the line-level tests.
//
// Run lengths of symbols (drawn from eanModules, independently of the engine),
// digits made unreadable without changing the symbol's width, hand-built run
// tables, and a small in-memory image whose rows (or columns) all carry one
// pattern, so that whatever row (or column) the scan-line generator picks next
// sees exactly that pattern.
#pragma once

#include "decoder.h"
#include "symbol_renderer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Element lengths, in pixels, of a module line ('*' bar, '_' space).
inline std::vector<int> moduleRunLengths(const std::string& modules, int pixelsPerModule) {
  std::vector<int> lengths;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (i == 0 || modules[i] != modules[i - 1]) lengths.push_back(0);
    lengths.back() += pixelsPerModule;
  }
  return lengths;
}

// The 59 element lengths of a symbol, first guard bar first. `reversed` gives
// the symbol as seen from its right end.
inline std::vector<int> symbolRunLengths(const std::string& digits, int pixelsPerModule,
                                         bool reversed = false) {
  std::string modules = eanModules(digits);
  if (reversed) std::reverse(modules.begin(), modules.end());
  return moduleRunLengths(modules, pixelsPerModule);
}

// Index, among a symbol's 59 elements, of the first element of the digit at
// symbol position 0..11 (the 2nd to 13th printed digit), as seen from the left.
inline int digitElementIndex(int position) {
  return position < 6 ? 3 + 4 * position : 32 + 4 * (position - 6);
}

// Gives the four elements starting at `element` widths of 2.5, 2, 1.5 and 1
// modules: still seven modules, but in scan order they fit both 3211 and
// 2221, and reversed they fit no digit, so the digit is read neither way.
// Needs an even module size.
inline void makeUnreadable(std::vector<int>& lengths, int element, int pixelsPerModule) {
  const int half = pixelsPerModule / 2;
  lengths[element] = 5 * half;
  lengths[element + 1] = 4 * half;
  lengths[element + 2] = 3 * half;
  lengths[element + 3] = 2 * half;
}

// A run table of the given lengths, colours alternating from `firstIsBar`,
// laid along row `y` from x = `startX`. The start fields of the record after
// the last are set too, as run extraction leaves them.
inline RunTable runTableFromLengths(const std::vector<int>& lengths, bool firstIsBar, int y = 0,
                                    int startX = 0) {
  RunTable table;
  table.records.resize(lengths.size() + 1);
  table.count = static_cast<std::int32_t>(lengths.size());
  int x = startX;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    RunRecord& record = table.records[i];
    record.isBar = static_cast<std::uint8_t>((i % 2 == 0) == firstIsBar ? 1 : 0);
    record.length = lengths[i];
    record.startX = x;
    record.startY = y;
    x += lengths[i];
    record.endX = x;
    record.endY = y;
  }
  table.records[lengths.size()].startX = x;
  table.records[lengths.size()].startY = y;
  return table;
}

// A line of `length` pixels: bright up to `margin`, then elements of the
// given lengths alternating from a bar, then bright to the end. true is dark.
inline std::vector<bool> linePattern(int length, int margin, const std::vector<int>& elements) {
  std::vector<bool> dark(static_cast<std::size_t>(length), false);
  int x = margin;
  bool bar = true;
  for (int element : elements) {
    for (int i = 0; i < element && x < length; ++i, ++x) dark[static_cast<std::size_t>(x)] = bar;
    bar = !bar;
  }
  return dark;
}

// A blank 24-bit image whose rows or columns can be given one pattern each.
class PatternImage {
 public:
  PatternImage(int width, int height)
      : width_(width), height_(height), bytes_(static_cast<std::size_t>(3 * width * height), 0xFF) {}

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return 3 * width_; }
  const std::uint8_t* pixels() const { return bytes_.data(); }

  void clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0xFF}); }

  // Every row the same: horizontal lines see `alongX`, columns are uniform.
  void paintRows(const std::vector<bool>& alongX) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) set(x, y, alongX[static_cast<std::size_t>(x)]);
    }
  }

  // Every column the same: vertical lines see `alongY`, rows are uniform.
  void paintColumns(const std::vector<bool>& alongY) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) set(x, y, alongY[static_cast<std::size_t>(y)]);
    }
  }

  // Lends the pixels to `context` as an image of this size.
  void lendTo(DecodeContext& context) const {
    context.image.width = width_;
    context.image.height = height_;
    context.image.stride = stride();
    context.image.pixels = pixels();
  }

 private:
  void set(int x, int y, bool dark) {
    std::uint8_t* p = &bytes_[static_cast<std::size_t>(3 * (y * width_ + x))];
    const std::uint8_t value = dark ? 0x00 : 0xFF;
    p[0] = p[1] = p[2] = value;
  }

  int width_;
  int height_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarnwick::testing
