/*
 * Keeps the records of downloads. Each TLocalDownloadinfo reads its record file TempFileName.dat
 * in its constructor, tracks status text and state through SetStatus, and writes itself back with
 * SaveDatFile, which stores transient states as plain English words. Part files share the record's
 * base name followed by a dot; DeletePartFiles and DeleteRecordFiles remove them but leave lock
 * files. TLDIList holds record pointers without owning them, and its filters return new lists.
 * GetTempFileName draws random base names that no file in the folder begins with.
 */
#include "store/LocalDownloadInfo.h"

#include "platform/IniFile.h"
#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "store/Categories.h"
#include "store/TextChecks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace velmora {

namespace {

constexpr std::string_view kSection = "Options";
constexpr int kTempNameLength = 8;
constexpr int kMaxTempNameTries = 10000;

// Decimal with an optional sign, or hexadecimal after "0x" (or "$"); anything else, and a value
// out of range, gives the fallback.
int64_t ReadInt64(std::string_view text, int64_t fallback) {
  // Only blanks are trimmed, from both ends: "  42 " reads as 42, and a text made only of blanks
  // gives the fallback.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return fallback;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  int base = 10;
  // "0x1F" and "$1f" both read as 31 in base 16.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.starts_with('$')) {
    text.remove_prefix(1);
    base = 16;
  } else if (text.starts_with('+')) {
    // A plus sign is removed because from_chars does not accept one. A minus sign stays and is
    // parsed in base 10, so "-5" gives -5.
    text.remove_prefix(1);
  }
  // A leading minus is refused for base 16, so "0x-1f" gives the fallback rather than -31.
  if (text.empty() || (base == 16 && text.starts_with('-')))
    return fallback;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing text or overflow gives the fallback: "12ab" stops at "a", and a value beyond the
  // int64_t range reports result_out_of_range.
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

platform::FileResult RemoveFile(const std::string &path) {
  // A file that is already gone counts as removed, so deleting it twice succeeds. errno is read
  // only when unlink failed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT)
    return platform::FileResult::Success();
  return platform::FileResult::Failure("Cannot delete " + path + ": " + std::strerror(errno));
}

std::mt19937 &RandomGenerator() {
  // Seeded once per thread, so names drawn in quick succession differ.
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

TRecordSerial NextRecordSerial() {
  // The counter is atomic so records built on different threads still get distinct serials. The
  // first serial is 1.
  static std::atomic<TRecordSerial> last{0};
  return ++last;
}

} // namespace

TLocalDownloadinfo::TLocalDownloadinfo(TUrl url, std::string tempFileName, const TRecordContext &context)
    : Url(std::move(url)), TempFileName(std::move(tempFileName)), Serial(NextRecordSerial()),
      context_(context) {
  GuardedVoid("constructor TLocalDownloadinfo.Create(Url : TUrl; TempFileName : string)", [&] {
    // An empty name is replaced before Load runs. A freshly drawn base name matches no file in the
    // folder, so such a record loads as new.
    if (TempFileName.empty())
      TempFileName =
          GetTempFileName(context_.PartialDownloadsFolder ? context_.PartialDownloadsFolder() : "");
    Load();
  });
}

void TLocalDownloadinfo::Load() {
  const std::string path = DatFileName();
  std::error_code error;
  // A missing file, an empty name or a failed existence check all count as a new record, which
  // sets no LoadError.
  const bool exists = !TempFileName.empty() && std::filesystem::exists(path, error);
  platform::IniFile file;
  if (exists) {
    const platform::FileResult loaded = file.load(path);
    // A failed load sets LoadError, which makes the record Damaged, so SaveDatFile will not
    // overwrite the file.
    if (!loaded)
      LoadError = loaded.error;
  }
  const auto read = [&](std::string_view key, std::string_view fallback) {
    return file.readString(kSection, key, fallback);
  };

  const std::string urlText = read("URL", "");
  // An empty stored URL keeps the address passed to the constructor.
  if (!urlText.empty())
    Url = TUrl(urlText, context_.Words.Unknown);
  // Only a file that exists and loaded is checked further. A missing URL, or one whose protocol
  // cannot be downloaded, also marks the record Damaged.
  if (exists && LoadError.empty()) {
    if (urlText.empty())
      LoadError = "The record file " + path + " holds no URL.";
    else if (!IsDownloadableProtocol(Url.Protocol))
      LoadError = "The record file " + path + " holds no address that can be downloaded: " + urlText;
  }
  LocalFileName = read("LocalFileName", "");
  const std::string storedStatus = read("Status", "");
  // Record files hold English status words. Translate turns them into shown text before SetStatus
  // derives StatusState from that text.
  SetStatus(context_.Translate ? context_.Translate(storedStatus) : storedStatus);
  StatusImage = context_.Words.StatusImageOfStatus(Status);
  // Unreadable numbers fall back to 0 for the size and -1 for the parts, which the header gives as
  // the marks for unknown and not yet asked.
  FileSize = ReadInt64(read("FileSize", ""), 0);
  NumOfParts = ReadInt64(read("NumOfParts", ""), -1);
  const std::string categoryName = read("Category", "");
  // With no category list, or an empty stored name, the record gets no category; otherwise the
  // list's lookup decides.
  Category = context_.Categories != nullptr && !categoryName.empty()
                 ? context_.Categories->GetByName(categoryName)
                 : nullptr;
  const auto readMoment = [&](std::string_view key) {
    // A missing or unparsable moment becomes the current time. Older files' layouts are read using
    // context_.DateOrder.
    return ParseRecordDateTime(read(key, ""), context_.DateOrder).value_or(context_.Now());
  };
  LastActivity = readMoment("LastActivity");
  Created = readMoment("Created");
  Description = read("Description", "");
  Extras = ReadDownloadExtras(file, kSection);
  // Retry timers are never stored, so a loaded record waits on none.
  RetryTimer = nullptr;
}

void TLocalDownloadinfo::SetStatus(std::string_view value) {
  GuardedVoid("procedure TLocalDownloadinfo.SetStatus(Value : string)", [&] {
    // Changing the text while in an active state stamps LastActivity. Going from "Downloading" to
    // another text stamps it; setting "Downloading" again does not, and neither does leaving Idle.
    const bool wasActive = StatusState == TStatusState::Downloading ||
                           StatusState == TStatusState::ContactingHost ||
                           StatusState == TStatusState::GettingFileInfo;
    if (wasActive && value != Status)
      LastActivity = context_.Now();
    Status = value;
    // The state is derived from the same text through the vocabulary, so the two are set together.
    StatusState = context_.Words.StateOf(value);
  });
}

void TLocalDownloadinfo::SetStatus(TStatusState state) {
  // OtherError has no word of its own, so asking for it leaves both text and state unchanged.
  if (state != TStatusState::OtherError)
    SetStatus(context_.Words.Word(state));
}

std::string TLocalDownloadinfo::StoredStatus() const {
  // Chooses an English word for the file, whatever the display language. Host contact and
  // file-info stages are stored as Downloading, the network and server errors listed are stored as
  // Paused, and other states store their own English word.
  switch (StatusState) {
  case TStatusState::ContactingHost:
  case TStatusState::GettingFileInfo:
    return std::string(english::Downloading);
  case TStatusState::Timeout:
  case TStatusState::FileNotFound:
  case TStatusState::FilesizeMismatch:
  case TStatusState::CouldntConnectToHost:
  case TStatusState::LostConnectionToServer:
  case TStatusState::CouldntLogin:
  case TStatusState::CertificateNotTrusted:
  case TStatusState::ProxyRefused:
    return std::string(english::Paused);
  case TStatusState::OtherError:
    // A server's own phrase or a join's message: the text the download showed.
    return Status;
  case TStatusState::Idle:
    // A record that never had a status stores none.
    return Status.empty() ? std::string() : std::string(english::Idle);
  default:
    return std::string(EnglishStatusWord(StatusState));
  }
}

platform::FileResult TLocalDownloadinfo::SaveDatFile() const {
  return Guarded(
      "procedure TLocalDownloadinfo.SaveDatFile",
      [&] {
        const std::string path = DatFileName();
        // Both refusals happen before the file is read or written, so the file on disk stays as it
        // was.
        if (TempFileName.empty())
          return platform::FileResult::Failure("The download has no record file name.");
        if (Damaged())
          return platform::FileResult::Failure("The record file " + path +
                                               " could not be read, so it is kept as it is: " + LoadError);
        const std::string categoryName = Category != nullptr ? Category->Name : std::string();
        // Each pair holds a label and a text, so one loop can check every field and name it in the
        // message.
        const std::pair<std::string_view, const std::string *> texts[] = {{"URL", &Url.Url},
                                                                          {"local file name", &LocalFileName},
                                                                          {"category", &categoryName},
                                                                          {"description", &Description}};
        for (const auto &[what, text] : texts)
          if (HoldsLineBreak(*text))
            return platform::FileResult::Failure("The " + std::string(what) +
                                                 " of the download holds a line break, which " + path +
                                                 " cannot keep.");
        if (Extras.FirstWithLineBreak() != nullptr)
          return platform::FileResult::Failure(
              "A header, cookie or checksum of the download holds a line break, which " + path +
              " cannot keep.");

        platform::IniFile file;
        // Loading the old file first keeps any keys that this code does not write.
        if (!file.load(path))
          file = platform::IniFile(); // an unreadable old file is replaced whole
        file.writeString(kSection, "URL", Url.Url);
        file.writeString(kSection, "LocalFileName", LocalFileName);
        file.writeString(kSection, "Status", StoredStatus());
        file.writeString(kSection, "FileSize", std::to_string(FileSize));
        file.writeString(kSection, "NumOfParts", std::to_string(NumOfParts));
        file.writeString(kSection, "Category", categoryName);
        file.writeString(kSection, "LastActivity", FormatRecordDateTime(LastActivity));
        file.writeString(kSection, "Created", FormatRecordDateTime(Created));
        file.writeString(kSection, "Description", Description);
        WriteDownloadExtras(file, kSection, Extras);
        // Headers or cookies restrict the file to mode 0600, read and write for the owner only;
        // otherwise no mode is passed.
        return file.save(path, Extras.HoldsSecrets() ? std::optional<mode_t>(0600) : std::nullopt);
      },
      platform::FileResult::Failure("The record file " + DatFileName() + " could not be written."));
}

platform::FileResult TLocalDownloadinfo::DeleteDatFile() const {
  // A record without a name has nothing on disk, so there is nothing to delete.
  if (TempFileName.empty())
    return platform::FileResult::Success();
  platform::FileResult removed = RemoveFile(DatFileName());
  if (!removed)
    ReportError("procedure TLocalDownloadinfo.DeleteDatFile", removed.error);
  return removed;
}

platform::FileResult TLocalDownloadinfo::DeletePartFiles() const {
  return Guarded(
      "procedure TLocalDownloadinfo.DeletePartFiles",
      [&] {
        if (TempFileName.empty())
          return platform::FileResult::Success();
        const std::filesystem::path base(TempFileName);
        const std::string baseName = base.filename().string();
        // TempFileName is a full path: its folder is listed, and its last component is the base
        // name.
        const std::string datName = baseName + ".dat";
        // The lock file is removed by its holder, which may be working on the record right now.
        const std::string lockName = baseName + ".lock";
        platform::FileResult result = platform::FileResult::Success();
        std::error_code error;
        // A folder that cannot be listed sets error and ends the loop with no entries, so the
        // result is Success.
        for (const auto &entry : std::filesystem::directory_iterator(base.parent_path(), error)) {
          const std::string name = entry.path().filename().string();
          // A base "ABCD1234" owns "ABCD1234" and "ABCD1234.3", but not "ABCD12345".
          const bool belongs = name == baseName || name.starts_with(baseName + ".");
          if (!belongs || name == datName || name == lockName || entry.is_directory(error))
            continue;
          const platform::FileResult removed = RemoveFile(entry.path().string());
          // Only the first failure is kept, and deletion goes on with the remaining files.
          if (!removed && result)
            result = removed;
        }
        if (!result)
          ReportError("procedure TLocalDownloadinfo.DeletePartFiles", result.error);
        return result;
      },
      platform::FileResult::Failure("The part files of " + TempFileName + " could not be deleted."));
}

platform::FileResult DeleteRecordFiles(const std::vector<std::string> &tempFileNames) {
  // Any exception becomes a Failure that carries its message, so none leaves this function.
  try {
    // Base names by folder.
    std::map<std::filesystem::path, std::set<std::string>> bases;
    // Grouping into a set per folder merges duplicate names and lists each folder once.
    for (const std::string &tempFileName : tempFileNames)
      if (!tempFileName.empty()) {
        const std::filesystem::path base(tempFileName);
        bases[base.parent_path()].insert(base.filename().string());
      }
    platform::FileResult result = platform::FileResult::Success();
    for (const auto &[folder, names] : bases) {
      std::error_code error;
      // An unreadable folder yields no entries and its files are skipped; the other folders still
      // run.
      for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The base name is the name itself or any part of it before a dot.
        bool belongs = names.contains(name);
        std::string extension;
        // Each prefix ending before a dot is tried from the left, and the first known one sets the
        // extension. "ABCD1234.dat" gets ".dat" and is deleted, while "ABCD1234.lock" gets ".lock"
        // and is kept.
        for (std::size_t dot = name.find('.'); !belongs && dot != std::string::npos;
             dot = name.find('.', dot + 1))
          if (names.contains(name.substr(0, dot))) {
            belongs = true;
            extension = name.substr(dot);
          }
        // A lock file goes with its lock, once the record file has gone.
        if (!belongs || extension == ".lock" || entry.is_directory(error))
          continue;
        const platform::FileResult removed = RemoveFile(entry.path().string());
        if (!removed && result)
          result = removed;
      }
    }
    return result;
  } catch (const std::exception &failure) {
    return platform::FileResult::Failure(failure.what());
  }
}

void TLDIList::Remove(const TLocalDownloadinfo *record) {
  const auto found = std::find(records_.begin(), records_.end(), record);
  if (found != records_.end())
    records_.erase(found);
}

template <class Predicate> TLDIList TLDIList::Filter(Predicate keep) const {
  TLDIList kept;
  for (TLocalDownloadinfo *record : records_)
    if (keep(*record))
      kept.Add(record);
  return kept;
}

TLDIList TLDIList::GetByCategory(const TCategory *category) const {
  return Filter([category](const TLocalDownloadinfo &record) { return record.Category == category; });
}

TLDIList TLDIList::GetWithCategory() const {
  return Filter([](const TLocalDownloadinfo &record) { return record.Category != nullptr; });
}

TLDIList TLDIList::GetNotDone() const {
  return Filter([](const TLocalDownloadinfo &record) { return !record.IsDone(); });
}

TLDIList TLDIList::GetByStatus(std::string_view status) const {
  return Filter([status](const TLocalDownloadinfo &record) { return record.Status == status; });
}

TLDIList TLDIList::GetByStatus(TStatusState state) const {
  return Filter([state](const TLocalDownloadinfo &record) { return record.StatusState == state; });
}

TLocalDownloadinfo *TLDIList::GetByTimer(const platform::LoopTimer *timer) const {
  if (timer == nullptr)
    return nullptr;
  // Searching from the back yields the last record waiting on the timer.
  const auto found =
      std::find_if(records_.rbegin(), records_.rend(),
                   [timer](const TLocalDownloadinfo *record) { return record->RetryTimer == timer; });
  return found == records_.rend() ? nullptr : *found;
}

TLDIList TLDIList::GetDoneSince(TDateTime moment) const {
  return Filter([moment](const TLocalDownloadinfo &record) {
    // A record done exactly at moment is kept, since the comparison includes it.
    return record.IsDone() && record.LastActivity >= moment;
  });
}

bool TLDIList::FileInUse(std::string_view fileName) const {
  return Guarded("function TLDIList.FileInUse(fileName : string) : boolean", [&] {
    // An empty name is never in use. Otherwise, any record whose LocalFileName equals it, ignoring
    // case, counts.
    return !fileName.empty() &&
           std::any_of(records_.begin(), records_.end(), [fileName](const TLocalDownloadinfo *record) {
             return EqualsIgnoringCase(record->LocalFileName, fileName);
           });
  });
}

std::string GenerateRandomAlphaNums(int32_t numberOfAlphaNums) {
  return Guarded("function GenerateRandomAlphaNums(NumberOfAlphaNums : integer) : string", [&] {
    // The draws 0 to 41 map onto codes 48 ("0") to 89 ("Y"). Draw 10 gives code 58, which is moved
    // to 65 ("A"), the same letter as draw 17.
    std::uniform_int_distribution<int> draw(0, 41);
    std::string text;
    for (int32_t i = 0; i < numberOfAlphaNums; ++i) {
      int code = '0' + draw(RandomGenerator());
      // The seven codes between "9" and "A" land on "A" to "G".
      if (code >= 58 && code <= 64)
        code += 7;
      text += static_cast<char>(code);
    }
    return text;
  });
}

std::string GetTempFileName(const std::string &tempDir) {
  return Guarded("function GetTempFileName(TempDir : string) : string", [&] {
    // The folder is created first so listing it does not fail just because it is new. Without an
    // error_code argument, any failure throws inside Guarded.
    std::filesystem::create_directories(tempDir);
    const std::string folder = tempDir.ends_with('/') ? tempDir : tempDir + "/";
    // A base name is taken when any file of the folder has it before its first ".".
    std::set<std::string> taken;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Lowercasing makes names that differ only in case count as one name. A name without a dot
      // is taken whole.
      taken.insert(LowerAscii(name.substr(0, name.find('.'))));
    }
    // Each draw is checked only against the names listed above. No file is created here, so the
    // returned name is free only as of that listing.
    for (int attempt = 0; attempt < kMaxTempNameTries; ++attempt) {
      const std::string name = GenerateRandomAlphaNums(kTempNameLength);
      if (!taken.contains(LowerAscii(name)))
        return folder + name;
    }
    throw std::runtime_error("no free name in " + folder);
  });
}

} // namespace velmora
