#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// The viewer shows at most this much of a file: a finished download may be gigabytes.
inline constexpr uint64_t kViewerReadLimit = uint64_t{4} << 20;
// Longer lines are broken there for showing.
inline constexpr std::size_t kViewerLineLimit = 4096;

struct TViewerText {
  bool Loaded = false;
  std::string Text;  // the bytes as read, NUL bytes shown as U+FFFD, lines broken at kViewerLineLimit
  bool Cut = false;  // the file is longer than what was read
  std::string Error; // why it could not be read
};

// The start of the file, at most limit bytes, as plain text (also rich text files: no renderer).
TViewerText LoadViewerText(const std::string &path, uint64_t limit = kViewerReadLimit);
// Why the file cannot be shown (it cannot be opened, or it is not a regular file), found without
// reading it; empty when it can.
std::string ViewerFileProblem(const std::string &path);

} // namespace velmora
