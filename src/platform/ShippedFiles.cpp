#include "platform/ShippedFiles.h"

#include "platform/AtomicFile.h"
#include "platform/SystemError.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace velmora::platform {

namespace {

namespace fs = std::filesystem;

// Shipped files are small text and help pages; this only keeps a broken install from exhausting memory.
constexpr uint64_t kMaxShippedFileBytes = uint64_t{64} << 20;

void AddFailure(FileResult &overall, const std::string &reason) {
  overall.ok = false;
  overall.error += overall.error.empty() ? reason : "; " + reason;
}

FileResult CreatePrivateFolders(const fs::path &folder) {
  std::error_code error;
  if (fs::is_directory(folder, error))
    return FileResult::Success();
  if (!folder.parent_path().empty() && folder.parent_path() != folder) {
    FileResult parent = CreatePrivateFolders(folder.parent_path());
    if (!parent)
      return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return FileResult::Failure(DescribeSystemError("Cannot create the folder", folder.string(), errno));
  return FileResult::Success();
}

FileResult WriteShippedFile(const std::string &contents, const fs::path &target) {
  FileResult result = CreatePrivateFolders(target.parent_path());
  if (!result)
    return result;
  return WriteFileAtomically(target.string(), contents);
}

// What each copy held when it was made ("<16 hex digits> <path below the data folder>" a line), so a
// newer program replaces a copy the user left alone (a translation with new texts, the help page)
// and keeps one the user changed.
constexpr const char *kShippedManifest = ".shipped";

uint64_t ContentStamp(std::string_view bytes) {
  uint64_t stamp = 14695981039346656037ULL; // FNV-1a: a change detector, not a defence
  for (const char byte : bytes) {
    stamp ^= static_cast<unsigned char>(byte);
    stamp *= 1099511628211ULL;
  }
  return stamp;
}

using TManifest = std::map<std::string, uint64_t>;

// A damaged line is skipped: its file then counts as the user's and is kept.
TManifest ReadManifest(const fs::path &file) {
  TManifest manifest;
  std::string text;
  if (!ReadFileContents(file.string(), text, kMaxShippedFileBytes))
    return manifest;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 18 || line[16] != ' ')
      continue;
    uint64_t stamp = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + 16, stamp, 16);
    if (error == std::errc() && end == line.data() + 16)
      manifest[line.substr(17)] = stamp;
  }
  return manifest;
}

std::string FormatManifest(const TManifest &manifest) {
  std::string text;
  for (const auto &[path, stamp] : manifest) {
    std::array<char, 16> digits{};
    const std::string hex(digits.data(), std::to_chars(digits.begin(), digits.end(), stamp, 16).ptr);
    text.append(16 - hex.size(), '0').append(hex).append(" ").append(path).append("\n");
  }
  return text;
}

// Whether the program may write its shipped file over target: when there is none, or when the copy
// is still what an earlier copy wrote. A copy equal to the shipped file is noted as ours.
bool MayReplace(const fs::path &target, const std::string &relative, uint64_t shippedStamp,
                TManifest &manifest) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (!fs::exists(status))
    return true;
  std::string current;
  if (!fs::is_regular_file(status) || !ReadFileContents(target.string(), current, kMaxShippedFileBytes))
    return false;
  const uint64_t currentStamp = ContentStamp(current);
  if (currentStamp == shippedStamp) {
    manifest[relative] = shippedStamp;
    return false;
  }
  const auto known = manifest.find(relative);
  return known != manifest.end() && known->second == currentStamp;
}

} // namespace

FileResult CreateUserFolders(const Paths &paths) {
  FileResult overall = FileResult::Success();
  for (const std::string *folder : {&paths.dataFolder, &paths.configFolder, &paths.runtimeFolder}) {
    FileResult result = CreatePrivateFolders(fs::path(*folder).lexically_normal().parent_path());
    if (!result)
      AddFailure(overall, result.error);
  }
  return overall;
}

namespace {

bool IsInstallOnlyFolder(const std::string &name) {
  return name == "webextension" || name == "icons" || name == "desktop";
}

} // namespace

FileResult InstallShippedFiles(const Paths &paths) {
  FileResult overall = FileResult::Success();
  const fs::path share(paths.shareFolder);
  std::error_code error;
  if (!fs::is_directory(share, error))
    return FileResult::Failure("The folder of shipped files is missing: " + paths.shareFolder);
  const fs::path manifestFile = fs::path(paths.dataFolder) / kShippedManifest;
  TManifest manifest = ReadManifest(manifestFile);
  const TManifest before = manifest;
  fs::recursive_directory_iterator walk(share, error);
  for (; !error && walk != fs::end(walk); walk.increment(error)) {
    const fs::directory_entry &entry = *walk;
    // What the install keeps for browsers and the desktop is read there, never copied.
    if (walk.depth() == 0 && entry.is_directory(error) &&
        IsInstallOnlyFolder(entry.path().filename().string())) {
      walk.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(error))
      continue;
    const std::string relative = entry.path().lexically_relative(share).string();
    const fs::path target = fs::path(paths.dataFolder) / relative;
    std::string shipped;
    if (FileResult read = ReadFileContents(entry.path().string(), shipped, kMaxShippedFileBytes); !read) {
      AddFailure(overall, read.error);
      continue;
    }
    const uint64_t stamp = ContentStamp(shipped);
    if (!MayReplace(target, relative, stamp, manifest))
      continue;
    if (FileResult written = WriteShippedFile(shipped, target); written)
      manifest[relative] = stamp;
    else
      AddFailure(overall, written.error);
  }
  if (error)
    AddFailure(overall, DescribeSystemError("Cannot list", paths.shareFolder, error.value()));
  if (manifest != before)
    if (FileResult written = WriteFileAtomically(manifestFile.string(), FormatManifest(manifest)); !written)
      AddFailure(overall, written.error);
  return overall;
}

} // namespace velmora::platform
