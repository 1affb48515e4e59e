// dialog_template.h - dialog template 101, the extraction dialog: caption,
// size, font and its eight controls in template order, which is also the tab
// order. Positions and sizes are dialog units: a quarter of the font's average
// character width horizontally, an eighth of its height vertically.
#pragma once

#include <array>

namespace tarnwick {

inline constexpr int kIdExtractionDialog = 101;

// Control ids; the static texts have none.
inline constexpr int kIdNone = -1;
inline constexpr int kIdPathEdit = 1001;
inline constexpr int kIdBrowse = 1002;
inline constexpr int kIdExtract = 1003;
inline constexpr int kIdResultEdit = 1004;
inline constexpr int kIdBarsView = 1005;

enum class ControlKind {
  StaticText,  // left-aligned label; starts a group
  Edit,        // bordered, read-only, scrolls horizontally
  PushButton,  // never the default button
  BarsView,    // painted by the dialog from the module line
};

enum class TextAlignment { Left, Centre };

struct DialogUnitRect {
  int x;
  int y;
  int width;
  int height;
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  DialogUnitRect rect;
  bool tabStop;
  TextAlignment alignment;
};

struct DialogTemplate {
  int id;
  const char* caption;
  DialogUnitRect rect;  // the client area
  int fontPointSize;
  bool fontItalic;
  int fontWeight;  // 400: normal
  std::array<ControlTemplate, 8> controls;
};

inline constexpr DialogTemplate kExtractionDialogTemplate = {
    kIdExtractionDialog,
    "Ostrabel",
    {0, 0, 287, 71},
    8,
    false,
    400,
    {{
        {kIdNone, ControlKind::StaticText, "Select barcode image: ", {7, 16, 74, 8}, false,
         TextAlignment::Left},
        {kIdPathEdit, ControlKind::Edit, "", {89, 13, 146, 14}, false, TextAlignment::Left},
        {kIdBrowse, ControlKind::PushButton, "Browse", {238, 13, 42, 13}, true,
         TextAlignment::Left},
        {kIdExtract, ControlKind::PushButton, "Extract", {238, 34, 42, 13}, true,
         TextAlignment::Left},
        {kIdNone, ControlKind::StaticText, "Extracted barcode:", {7, 37, 79, 8}, false,
         TextAlignment::Left},
        {kIdResultEdit, ControlKind::Edit, "", {89, 34, 146, 14}, true, TextAlignment::Centre},
        {kIdBarsView, ControlKind::BarsView, "", {97, 51, 125, 13}, false, TextAlignment::Left},
        {kIdNone, ControlKind::StaticText, "(jpeg, gif, tiff, etc)", {16, 24, 63, 8}, false,
         TextAlignment::Left},
    }},
};

}  // namespace tarnwick
