#pragma once

#include "platform/FileContents.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmora::platform {

// Replaces the file at path with contents so that a crash at any moment leaves either the old file
// or the new one, never a mix: a temporary file beside it is written, flushed to disk, renamed over
// the old one, and the folder is flushed. An existing file keeps its permission bits; a new one gets
// 0666 less the umask; a given mode is set instead of either (0600 for a file that holds secrets,
// which is never readable by others at any moment). On failure the old file is untouched and the
// temporary file is removed.
FileResult WriteFileAtomically(const std::string &path, std::string_view contents,
                               std::optional<mode_t> mode = std::nullopt);

} // namespace velmora::platform
