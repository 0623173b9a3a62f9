#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// A shortcut file is small; anything larger is no shortcut and is never read whole.
inline constexpr uint64_t kMaxShortcutFile = uint64_t{64} * 1024;

// The address of an Internet shortcut: the first "URL=" line (any case) after the first
// "[InternetShortcut]" line and before the next section; empty when there is none.
std::string UrlFromInternetShortcut(std::string_view content);
// The address of a desktop entry of Type=Link in its "[Desktop Entry]" group; empty otherwise.
std::string UrlFromDesktopLink(std::string_view content);
// The address inside a dropped local file: read only when it is a regular file of at most
// kMaxShortcutFile bytes named *.url or *.desktop (any case); empty for every other file. A FIFO or
// a device is never opened for reading, so a drop cannot hang the program.
std::string UrlFromShortcutFile(const std::string &path);

// What a drop target does with the text of a drop.
enum class TDropVerdict {
  Download,    // a file this program downloads
  Unsupported, // no such address: the drop box warns, the main window ignores it
};
TDropVerdict JudgeDroppedText(std::string_view text);

} // namespace velmora
