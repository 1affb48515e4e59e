// grey_plane.h - the luminance of the whole image at one scale, one byte a
// pixel, built once the first cheap lines have failed: every later line then
// reads one byte per sample instead of converting colour, and a large photo
// is searched at a fraction of its size first, so that it costs little more
// than a small one. The engine builds its planes row by row, as its lines
// ask for rows, so that a symbol read on the first lines costs the rows they
// cross.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "luma_source.h"

namespace tarnwick::thorough {

inline constexpr std::size_t kPlanePadding = 3;

struct GreyPlane {
  // width * height, row after row, then at least kPlanePadding bytes to
  // spare, so that a four-byte load at any pixel stays inside (more where
  // the plane held a larger image before).
  std::vector<std::uint8_t> pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t scale = 1;  // image pixels along each side of one plane pixel
  // A plane built row by row (startGreyPlane, startHalfPlane): whether each
  // row holds its pixels yet; empty once every row does.
  std::vector<std::uint8_t> rowBuilt;
  std::int32_t rowsBuilt = 0;
};

// Fills `plane` with the luminance of `source` averaged over blocks of
// scale x scale pixels (1 or 2), rounded; a partial block at the right or
// bottom edge averages the pixels it has. `row` is scratch of at least 2 * source.width values.
void buildGreyPlane(const LumaSource& source, std::int32_t scale, std::vector<float>& row, GreyPlane& plane);

// Sizes `plane` as buildGreyPlane(source, scale, ...) would, and `row` for
// buildLevelRows, and converts no row yet: each is converted when first
// asked for, to the same bytes. A symbol read on the plane's first lines,
// which are rows, then costs the rows they cross, not the whole image.
void startGreyPlane(const LumaSource& source, std::int32_t scale, std::vector<float>& row, GreyPlane& plane);

// Sizes `half` as halveGreyPlane(plane, half) would and makes no row yet
// (see buildLevelRows).
void startHalfPlane(const GreyPlane& plane, GreyPlane& half);

// Makes the rows first .. last (clamped) of levels[level] that are not
// there yet, levels[0] begun by startGreyPlane and each next one by
// startHalfPlane from the one before: the rows of the finer levels they are
// made of first. The same bytes as building the levels whole.
void buildLevelRows(const LumaSource& source, GreyPlane* levels, int level, std::int32_t first, std::int32_t last,
                    std::vector<float>& row);

// Fills `half` with `plane` at half its size, each pixel the rounded mean of
// a 2 x 2 block.
void halveGreyPlane(const GreyPlane& plane, GreyPlane& half);

}  // namespace tarnwick::thorough
