#pragma once

#include "store/LocalDownloadInfo.h"

namespace velmora {

class TCategory;
class TDownloadSystem;

// Rows dropped on a view tree node: every record gets the category (none clears it) and its record
// file is saved. A record another process works on is left as it is, since its file is not ours to
// rewrite. Returns how many records changed.
std::size_t AssignCategory(const TLDIList &records, TCategory *category, const TDownloadSystem &system);

} // namespace velmora
