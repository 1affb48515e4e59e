// wmf_writer.h - test support: tiny Windows metafiles made of filled
// rectangles, enough to draw a barcode as WMF.
//
//   std::string wmf = tarnwick::testing::wmfBarcode(modules);
//   tarnwick::testing::writeBytes(dir.filePath("symbol.wmf"), wmf);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A rectangle in logical units, left and top included, right and bottom
// excluded, filled with `colour` (0xRRGGBB) and drawn without an outline.
struct WmfRectangle {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  std::uint32_t colour = 0x000000;
};

// A placeable WMF whose frame is `width` x `height` logical units at
// `unitsPerInch`, holding `rectangles` in order on a white background.
std::string wmfFromRectangles(int width, int height, int unitsPerInch,
                              const std::vector<WmfRectangle>& rectangles);

// A WMF of the module characters `modules` ('*' bar, '_' space): black bars
// of `moduleUnits` logical units per module and `barUnits` high, with
// `quietModules` of white on each side and `quietModules` above and below.
std::string wmfBarcode(const std::string& modules, int moduleUnits = 20, int barUnits = 1200,
                       int quietModules = 11);

// Writes `bytes` to `path`; false if that fails.
bool writeBytes(const std::string& path, const std::string& bytes);

}  // namespace tarnwick::testing
