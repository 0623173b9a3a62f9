/*
 * Sets a category on dropped download records and saves each record's file, skipping records that
 * another process is using.
 */
#include "management/CategoryAssignment.h"

#include "management/Downloads.h"
#include "shell/ReportError.h"

namespace velmora {

std::size_t AssignCategory(const TLDIList &records, TCategory *category, const TDownloadSystem &system) {
  std::size_t changed = 0;
  for (TLocalDownloadinfo *record : records) {
    if (system.InUseByAnotherProcess(*record))
      continue;
    record->Category = category;
    if (const platform::FileResult saved = record->SaveDatFile(); !saved)
      ReportError("AssignCategory", saved.error);
    ++changed;
  }
  return changed;
}

} // namespace velmora
