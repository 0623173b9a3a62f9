/*
 * Keeps download records in three vectors of owning pointers: the list, new records not yet
 * listed, and retired ones. List moves a record from unlisted to the list, Take removes it from
 * either, and Retire may then keep it until Release frees it. Queries return TLDIList views of raw
 * pointers that are valid only while the record is owned here.
 */
#include "management/RecordList.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace velmora {

namespace {

// Matches by address, not by serial, so only the vector that owns that exact object finds it.
template <class Records> auto FindRecord(Records &records, const TLocalDownloadinfo *record) {
  return std::find_if(records.begin(), records.end(),
                      [record](const auto &owned) { return owned.get() == record; });
}

} // namespace

void TRecordList::Append(std::unique_ptr<TLocalDownloadinfo> record) {
  records_.push_back(std::move(record));
}

// The reference is taken before the move, since the unique_ptr is empty afterwards.
TLocalDownloadinfo &TRecordList::AddUnlisted(std::unique_ptr<TLocalDownloadinfo> record) {
  TLocalDownloadinfo &added = *record;
  unlisted_.push_back(std::move(record));
  return added;
}

// A record not among the unlisted, whether listed or unknown, is left as is.
void TRecordList::List(TLocalDownloadinfo &record) {
  const auto unlisted = FindRecord(unlisted_, &record);
  if (unlisted == unlisted_.end())
    return;
  records_.push_back(std::move(*unlisted));
  unlisted_.erase(unlisted);
}

bool TRecordList::Listed(const TLocalDownloadinfo &record) const {
  return FindRecord(records_, &record) != records_.end();
}

TLDIList TRecordList::All() const {
  TLDIList list;
  for (const auto &record : records_)
    list.Add(record.get());
  return list;
}

TLDIList TRecordList::Live() const {
  TLDIList live;
  for (const auto *records : {&records_, &unlisted_})
    for (const auto &record : *records)
      live.Add(record.get());
  return live;
}

TLDIList TRecordList::Retired() const {
  TLDIList retired;
  for (const auto &record : retired_)
    retired.Add(record.get());
  return retired;
}

// On a duplicate serial emplace keeps the first entry, so a listed record wins over an unlisted
// one; a serial asked for twice, as in {7, 7}, yields its record twice.
TLDIList TRecordList::Find(const std::vector<TRecordSerial> &serials) const {
  // One pass over the records, so clearing ten thousand rows stays linear.
  std::unordered_map<TRecordSerial, TLocalDownloadinfo *> bySerial;
  bySerial.reserve(records_.size() + unlisted_.size());
  for (const auto *records : {&records_, &unlisted_})
    for (const auto &record : *records)
      bySerial.emplace(record->Serial, record.get());
  TLDIList found;
  for (const TRecordSerial serial : serials)
    if (const auto at = bySerial.find(serial); at != bySerial.end())
      found.Add(at->second);
  return found;
}

TLDIList TRecordList::Others(const TLocalDownloadinfo &record) const {
  TLDIList others;
  for (const auto *records : {&records_, &unlisted_})
    for (const auto &other : *records)
      if (other.get() != &record)
        others.Add(other.get());
  return others;
}

// Only listed records are searched.
bool TRecordList::HasTempFileName(const std::string &tempFileName) const {
  return std::any_of(records_.begin(), records_.end(),
                     [&](const auto &record) { return record->TempFileName == tempFileName; });
}

std::unique_ptr<TLocalDownloadinfo> TRecordList::Take(TLocalDownloadinfo &record) {
  std::unique_ptr<TLocalDownloadinfo> owned;
  for (auto *records : {&records_, &unlisted_}) {
    const auto found = FindRecord(*records, &record);
    if (found != records->end()) {
      owned = std::move(*found);
      records->erase(found);
    }
  }
  return owned;
}

std::vector<std::unique_ptr<TLocalDownloadinfo>> TRecordList::Take(const TLDIList &records) {
  // A set of addresses makes each test constant time; records that are asked for but not held are
  // ignored.
  const std::unordered_set<const TLocalDownloadinfo *> taken(records.begin(), records.end());
  std::vector<std::unique_ptr<TLocalDownloadinfo>> owned;
  for (auto *list : {&records_, &unlisted_})
    std::erase_if(*list, [&](std::unique_ptr<TLocalDownloadinfo> &record) {
      if (!taken.contains(record.get()))
        return false;
      owned.push_back(std::move(record));
      return true;
    });
  return owned;
}

void TRecordList::Retire(std::unique_ptr<TLocalDownloadinfo> record) {
  retired_.push_back(std::move(record));
}

// A retired record for which referred returns false is freed; the others stay.
void TRecordList::Release(const TReferred &referred) {
  std::erase_if(retired_, [&](const auto &record) { return !referred(record.get()); });
}

void TRecordList::Clear() {
  retired_.clear();
  unlisted_.clear();
  records_.clear();
}

} // namespace velmora
