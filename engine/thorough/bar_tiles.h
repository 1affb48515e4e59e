// bar_tiles.h - which parts of a grey plane hold anything like bars, so that
// the sweep reads no line that crosses none.
//
// Input: a plane, cut into square tiles. Output, for each tile, whether its
// brightness changes, and changes mostly along one direction: the mark of
// bars and spaces seen anywhere from sharp to blurred, which flat paper,
// sky and sensor noise lack. Each tile is measured the first time a line
// asks for it, from its pixels' gradients (the structure tensor), and kept.
// A tile changes where some pixel's neighbours either side differ by more
// than one grey level: where none do, no line through it can slope by the
// two grey levels a sample that make an edge (profile_edges.h).
//
// Why: on an image without a symbol, or on the parts of a photo away from
// it, most lines of the sweep cross only flat or noisy pixels; sampling
// them and finding their edges is most of the time such an image takes.
// A line that crosses a single barred tile is read in full, so a symbol
// is lost only if none of the tiles a line crosses through it looks barred.
#pragma once

#include <cstdint>
#include <vector>

#include "grey_plane.h"
#include "line_profile.h"

namespace tarnwick::thorough {

inline constexpr std::int32_t kBarTileSide = 16;  // plane pixels

// The tiles of one plane, measured as lines ask for them.
struct BarTiles {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  // Per tile: 0 not yet measured, 1 no bars, 2 bars.
  std::vector<std::uint8_t> state;
};

// Sizes `tiles` for `plane`, none measured yet.
void startBarTiles(const GreyPlane& plane, BarTiles& tiles);

// The plane rows a measurement of the tiles along `segment` reads, as in
// planeRowsRead: those of every tile row the segment crosses and one more
// either side.
void barTileRowsRead(const ScanSegment& segment, std::int32_t height, std::int32_t& first, std::int32_t& last);

// Whether the tile at column tx, row ty holds anything like bars
// (measured now if it has not been). Its rows and one either side must be built.
bool tileHasBars(const GreyPlane& plane, BarTiles& tiles, std::int32_t tx, std::int32_t ty);

// Whether `segment` (clipped to the plane) crosses a tile with bars.
bool segmentCrossesBars(const GreyPlane& plane, BarTiles& tiles, const ScanSegment& segment);

}  // namespace tarnwick::thorough
