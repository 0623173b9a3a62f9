/*
 * Checks zip archives and extracts them through POSIX file descriptors. ExtractArchive walks the
 * central directory, keeps names that match the mask, and splits each into folders and a file name
 * within the target file system's name length. It opens those folders below the target, then hands
 * the entry to ExtractEntryTo with one set of covered spans for the whole walk. Name-split
 * failures are recorded and skipped, while the first extraction failure ends the walk.
 * ExtractEntry extracts one entry found by its header offset. ExtractForInstall extracts into a
 * new temporary folder and looks there for a setup program.
 */
#include "unzip/Unzip.h"

#include "shell/ReportError.h"
#include "unzip/CoveredSpans.h"
#include "unzip/EntryExtraction.h"
#include "unzip/NameMask.h"
#include "unzip/TargetFolder.h"
#include "unzip/ZipReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace {

// Returns what follows the last slash: "a/b.zip" gives "b.zip", "a/" gives "", and a path without
// a slash is returned whole.
std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lowered(std::string text) {
  // Each byte goes through unsigned char, because std::tolower requires a value representable as
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A failure after which the walk ends with the count so far; any other ends it with uzrGivenUp.
bool EndsWithCount(int32_t code) {
  return code == uzrCrcMismatch || code == uzrCannotWrite || code == uzrUnsupportedMethod ||
         code == uzrEncrypted || code == uzrNoMoreEntries || code == uzrZip64 || code == uzrOverlapped;
}

// The target folder is the user's choice, so it is made like mkdir -p; only what lies below it
// comes from the archive and is made without following links.
TFileDescriptor OpenTargetFolder(const std::string &folder) {
  // A creation error is ignored here; it shows up as the open below failing.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // O_DIRECTORY makes the open fail when the path is not a folder.
  return TFileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TExtractReport ExtractArchiveBody(const std::string &archivePath, const std::string &folder,
                                  const std::string &mask, const TExtractOptions &options) {
  TExtractReport report;
  if (archivePath.empty() || folder.empty()) {
    report.Result = uzrMissingName;
    return report;
  }
  if (!IsZipFile(archivePath)) {
    report.Result = uzrNotZipFile;
    return report;
  }
  TZipArchive archive;
  if (int32_t opened = archive.Open(archivePath); opened != uzrDone) {
    report.Result = opened;
    return report;
  }
  TFileDescriptor target = OpenTargetFolder(folder);
  if (!target.Valid()) {
    report.Result = uzrCannotWrite;
    return report;
  }
  // The longest name the target's file system takes, used to reject entry names up front.
  const size_t nameMax = NameMaxOf(target.Get());

  // One set for all entries, passed to each extraction, so data spans are compared across entries.
  unzip::TCoveredSpans covered;
  TZipDirEntry entry;
  // Next returning anything but uzrDone ends the walk, and the result is then the count so far.
  while (archive.Next(entry) == uzrDone) {
    if (!unzip::MatchesMask(entry.Name, mask))
      continue;
    TEntryPath path;
    // A bad name is recorded and skipped, and the walk goes on.
    if (int32_t split = SplitEntryName(entry.Name, nameMax, path); split != uzrDone) {
      report.Failures.push_back({entry.Name, split});
      continue;
    }
    TFileDescriptor entryFolder = OpenFolderBelow(target.Get(), path.Folders);
    int32_t code = entryFolder.Valid()
                       ? ExtractEntryTo(archive, entry, entryFolder.Get(), path.FileName, options, &covered)
                       : uzrCannotWrite;
    if (code == uzrDone) {
      ++report.Extracted;
      continue;
    }
    report.Failures.push_back({entry.Name, code});
    // Three files extracted and then a CRC mismatch gives Result 3. A code outside the list, such
    // as uzrReadError, gives uzrGivenUp.
    report.Result = EndsWithCount(code) ? static_cast<int32_t>(report.Extracted) : uzrGivenUp;
    return report;
  }
  // Zero when nothing matched. Failures may still list skipped names.
  report.Result = static_cast<int32_t>(report.Extracted);
  return report;
}

int32_t ExtractEntryBody(const std::string &archivePath, const std::string &target, uint64_t headerOffset,
                         const TExtractOptions &options) {
  if (target.empty())
    return uzrCannotWrite;
  TZipArchive archive;
  if (archive.Open(archivePath) != uzrDone)
    return uzrReadError;
  TZipDirEntry entry;
  bool found = false;
  // Linear scan that stops at the first entry whose local header offset matches.
  while (!found && archive.Next(entry) == uzrDone)
    found = entry.HeaderOffset == headerOffset;
  if (!found)
    return uzrBadLocalHeader; // no entry of the archive has its header there

  // A trailing slash means a folder entry, passed with an empty file name. "dir/f.txt" uses folder
  // "dir/", and "f.txt" uses ".".
  bool isFolder = target.back() == '/';
  std::string folder = isFolder ? target : target.substr(0, target.find_last_of('/') + 1);
  TFileDescriptor parent = OpenTargetFolder(folder.empty() ? "." : folder);
  if (!parent.Valid())
    return uzrCannotWrite;
  return ExtractEntryTo(archive, entry, parent.Get(), isFolder ? std::string() : BaseName(target), options);
}

std::string TemporaryFolderRoot() {
  const char *tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

bool IsZipFile(const std::string &name) {
  return Guarded("function IsZipFile", [&] {
    std::string base = BaseName(name);
    // The base name must contain a dot and must not contain ".exe"; "a.exe.zip" is rejected.
    if (base.find('.') == std::string::npos || base.find(".exe") != std::string::npos)
      return false;
    TFileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode))
      return false;
    char signature[4];
    // Fewer than four readable bytes, or any other first four bytes, means not a zip.
    return ::pread(file.Get(), signature, 4, 0) == 4 &&
           std::string_view(signature, 4) == std::string_view("PK\3\4", 4);
  });
}

std::string FindSetupProgram(const std::string &name) {
  return Guarded("function FindSetupProgram", [&] {
    if (!IsZipFile(name))
      return std::string("NOTAZIPFILE");
    TZipArchive archive;
    if (archive.Open(name) != uzrDone)
      return std::string();
    TZipDirEntry entry;
    while (archive.Next(entry) == uzrDone) {
      std::string lowered = Lowered(entry.Name);
      if (lowered == "setup.exe" || lowered == "install.exe")
        return entry.Name;
    }
    return std::string();
  });
}

TExtractReport ExtractArchive(const std::string &archive, const std::string &folder, const std::string &mask,
                              const TExtractOptions &options) {
  TExtractReport failed;
  failed.Result = uzrGivenUp;
  // Passes a report with uzrGivenUp as Guarded's fallback.
  return Guarded(
      "function ExtractAllEntries", [&] { return ExtractArchiveBody(archive, folder, mask, options); },
      failed);
}

int32_t ExtractAllEntries(const std::string &archive, const std::string &folder, const std::string &mask,
                          const TExtractOptions &options) {
  return ExtractArchive(archive, folder, mask, options).Result;
}

int32_t ExtractEntry(const std::string &archive, const std::string &target, uint64_t headerOffset,
                     const TExtractOptions &options) {
  return Guarded(
      "function ExtractEntry", [&] { return ExtractEntryBody(archive, target, headerOffset, options); },
      int32_t{uzrReadError});
}

TInstallExtraction ExtractForInstall(const std::string &archive, const TExtractOptions &options) {
  return Guarded("function ExtractForInstall", [&] {
    TInstallExtraction result;
    std::string pattern = TemporaryFolderRoot() + "/velmora-install-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      result.Report.Result = uzrCannotWrite;
      return result;
    }
    result.Folder = pattern;
    result.Report = ExtractArchive(archive, result.Folder, "*.*", options);
    // Stopped (Cancel, or the program ending): nothing of it is ever installed, so the private
    // folder goes with what came out so far.
    if (!result.Report.Failures.empty() && result.Report.Failures.back().Code == uzrCancelled) {
      std::error_code ignored;
      std::filesystem::remove_all(result.Folder, ignored);
      result.Folder.clear();
      return result;
    }
    std::string setup = FindSetupProgram(archive);
    // Set only when at least one entry was extracted and the named file exists in the folder.
    if (result.Report.Result > 0 && !setup.empty() && setup != "NOTAZIPFILE" &&
        ::access((result.Folder + "/" + setup).c_str(), F_OK) == 0)
      result.SetupProgram = result.Folder + "/" + setup;
    return result;
  });
}

std::string DescribeUnzipResult(int32_t code) {
  // Any non-negative code is a count, reported as "Done".
  if (code >= 0)
    return "Done";
  switch (code) {
  case uzrCrcMismatch:
    return "The extracted data does not match the archive (damaged archive)";
  case uzrCannotWrite:
    return "An output file cannot be created or written";
  case uzrReadError:
    return "The archive cannot be read, or its data ends early";
  case uzrBadLocalHeader:
    return "An entry's local header is unreadable";
  case uzrCancelled:
    return "Stopped by the user";
  case uzrUnsupportedMethod:
    return "An entry uses a compression method that is not supported";
  case uzrEncrypted:
    return "An entry is encrypted";
  case uzrBusy:
    return "Another extraction is running";
  case uzrNoCentralDirectory:
    return "The archive has no room for a central directory";
  case uzrNoMoreEntries:
    return "The central directory is damaged";
  case uzrNoEndRecord:
    return "The archive cannot be opened, or has no end of central directory record";
  case uzrNotZipFile:
    return "Not a zip archive";
  case uzrZip64:
    return "ZIP64 and split archives are not supported";
  case uzrUnsafeName:
    return "An entry's name points outside the target folder; it was skipped";
  case uzrNameTooLong:
    return "An entry's name is longer than the file system allows; it was skipped";
  case uzrOverlapped:
    return "An entry's data overlaps another entry's (a zip bomb or a damaged archive); extraction stopped";
  case uzrGivenUp:
    return "Extraction given up";
  case uzrMissingName:
    return "Archive name or folder missing";
  default:
    return "Extraction failed (" + std::to_string(code) + ")";
  }
}

std::string TExtractReport::ErrorText() const {
  // Two failures, the first being "a/b" with a CRC mismatch, give "a/b: The extracted data ...
  // (and 1 more)". No failures and a non-negative result give "".
  if (Result < 0 && Failures.empty())
    return DescribeUnzipResult(Result);
  if (Failures.empty())
    return std::string();
  const TEntryFailure &first = Failures.front();
  std::string text = first.Name + ": " + DescribeUnzipResult(first.Code);
  if (Failures.size() > 1)
    text += " (and " + std::to_string(Failures.size() - 1) + " more)";
  return text;
}

} // namespace velmora
