#pragma once

#include "platform/FileContents.h"

#include <string>

namespace velmora::platform {

// The desktop entry that makes the session start the program at login (XDG autostart). Exec and
// TryExec hold the program's absolute path, so the entry works whatever PATH the session has and
// is skipped by the session once the program is gone.
std::string AutostartEntryText(const std::string &programFile);
// Writes (atomically, creating the folder) or removes the entry at entryFile. Removing an entry that
// is not there succeeds.
FileResult WriteAutostartEntry(const std::string &entryFile, const std::string &programFile);
FileResult RemoveAutostartEntry(const std::string &entryFile);

} // namespace velmora::platform
