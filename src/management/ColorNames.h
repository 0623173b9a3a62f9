/*
 * Holds the colours the pickers offer by name. Each entry pairs an English name with a TColor,
 * which is either a literal value or kSystemColor plus an offset. The 45 entries come in a fixed
 * order: sixteen standard colours, four extended ones, then twenty-five system colours numbered 0
 * to 24, so a picker's row index is also the entry's index in kNamedColors.
 */
#pragma once

#include "shell/Constants.h"

#include <array>

namespace velmora {

// In kNamedColors every Name points to a string literal, so the pointer stays valid for the whole
// run; it is the English key handed to the translator, not the shown text.
struct TNamedColor {
  const char *Name;
  TColor Value; // 0x00BBGGRR, or kSystemColor + n
};

// The colours the pickers offer by name: the standard sixteen, four extended ones and the system
// colours, which follow the desktop's palette.
// Names shown through the translator (field 1).
inline constexpr std::array<TNamedColor, 45> kNamedColors{{
    {"Black", 0x000000},
    {"Maroon", 0x000080},
    {"Green", 0x008000},
    {"Olive", 0x008080},
    {"Navy", 0x800000},
    {"Purple", 0x800080},
    {"Teal", 0x808000},
    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},
    {"Lime", 0x00FF00},
    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},
    {"Fuchsia", 0xFF00FF},
    {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF},
    {"Money Green", 0xC0DCC0},
    {"Sky Blue", 0xF0CAA6},
    {"Cream", 0xF0FBFF},
    {"Medium Gray", 0xA4A0A0},
    {"Scroll Bar", kSystemColor + 0},
    {"Background", kSystemColor + 1},
    {"Active Caption", kSystemColor + 2},
    {"Inactive Caption", kSystemColor + 3},
    {"Menu", kSystemColor + 4},
    {"Window", kSystemColor + 5},
    {"Window Frame", kSystemColor + 6},
    {"Menu Text", kSystemColor + 7},
    {"Window Text", kSystemColor + 8},
    {"Caption Text", kSystemColor + 9},
    {"Active Border", kSystemColor + 10},
    {"Inactive Border", kSystemColor + 11},
    {"Application Workspace", kSystemColor + 12},
    {"Highlight", kSystemColor + 13},
    {"Highlight Text", kSystemColor + 14},
    {"Button Face", kSystemColor + 15},
    {"Button Shadow", kSystemColor + 16},
    {"Gray Text", kSystemColor + 17},
    {"Button Text", kSystemColor + 18},
    {"Inactive Caption Text", kSystemColor + 19},
    {"Button Highlight", kSystemColor + 20},
    {"3D Dark Shadow", kSystemColor + 21},
    {"3D Light", kSystemColor + 22},
    {"Info Text", kSystemColor + 23},
    {"Info Background", kSystemColor + 24},
}};

} // namespace velmora
