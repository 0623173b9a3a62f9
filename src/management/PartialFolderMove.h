#pragma once

#include "management/Downloads.h"
#include "platform/FileContents.h"
#include "shell/Constants.h"
#include "store/Registry.h"

#include <string>

namespace velmora {

// Moves the partial-downloads folder: every record's record file and part files (those of damaged
// records by name too) go to newFolder, each record's TempFileName follows and is saved, and the
// setting PartialDownloadsDirectory names the new folder. Files of no record stay where they are.
//
// Refused, with nothing changed, while a download is active, joining, queued, waiting for its Save
// As choice or held by another process; when newFolder is the old folder's own sub-folder, cannot
// be written, or lies on another file system without room for the files. A failure midway moves
// back what was moved and keeps the old setting. The error is in the translator's language.
platform::FileResult MovePartialDownloadsFolder(TDownloadSystem &system, TSettingsStore &settings,
                                                const std::string &oldFolder, const std::string &newFolder,
                                                const TTranslate &translate);

} // namespace velmora
