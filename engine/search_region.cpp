// The search region: the pixels a random line must cross to be read.
//
// Regions are kept as disjoint rectangles. Every cut removes pieces that reach
// across the whole image, so the search region of a decode stays one rectangle
// (or none) and `contains` is four comparisons.
#include "decoder.h"

#include <algorithm>

namespace tarnwick {
namespace {

bool isEmpty(const RegionRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Appends a \ b to `out` as up to four disjoint rectangles.
void appendDifference(const RegionRect& a, const RegionRect& b, std::vector<RegionRect>& out) {
  const std::int32_t left = std::max(a.left, b.left);
  const std::int32_t right = std::min(a.right, b.right);
  const std::int32_t top = std::max(a.top, b.top);
  const std::int32_t bottom = std::min(a.bottom, b.bottom);
  if (left >= right || top >= bottom) {
    out.push_back(a);
    return;
  }
  const RegionRect pieces[4] = {
      {a.left, a.top, a.right, top},        // above the overlap
      {a.left, bottom, a.right, a.bottom},  // below it
      {a.left, top, left, bottom},          // left of it
      {right, top, a.right, bottom},        // right of it
  };
  for (const RegionRect& piece : pieces) {
    if (!isEmpty(piece)) out.push_back(piece);
  }
}

}  // namespace

SearchRegion rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  SearchRegion region;
  const RegionRect r{left, top, right, bottom};
  if (!isEmpty(r)) region.rects.push_back(r);
  return region;
}

SearchRegion subtract(const SearchRegion& a, const SearchRegion& b) {
  std::vector<RegionRect> current = a.rects;
  std::vector<RegionRect> next;
  for (const RegionRect& cut : b.rects) {
    next.clear();
    for (const RegionRect& piece : current) appendDifference(piece, cut, next);
    current.swap(next);
  }
  return SearchRegion{current};
}

SearchRegion unite(const SearchRegion& a, const SearchRegion& b) {
  // a, plus what of b lies outside a: the rectangles stay disjoint.
  SearchRegion result = subtract(b, a);
  result.rects.insert(result.rects.begin(), a.rects.begin(), a.rects.end());
  return result;
}

bool contains(const SearchRegion& region, std::int32_t x, std::int32_t y) {
  for (const RegionRect& r : region.rects) {
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

void resetSearchRegion(DecodeContext& context, std::int32_t width, std::int32_t height) {
  context.searchRegion = rectangle(0, 0, width, height);
}

}  // namespace tarnwick
