/*
 * Moves the partial-download files of live records from the old folder to the new one, rewrites
 * each record's TempFileName and saves it, and only then stores the new folder in the settings.
 * The checks run first, in this order: nothing busy, target created, not the same folder, not
 * nested, writable, and enough room when on another device. Each file is renamed without
 * replacing, or copied, synced and renamed when the rename crosses file systems. TMoves logs every
 * move so that a failure can move the files back in reverse order while the records get their old
 * names again.
 */
#include "management/PartialFolderMove.h"

#include "shell/ReportError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlock = 1 << 20;
// Added to the total size in the room check: 64 KiB.
constexpr uintmax_t kRoomToSpare = 64 << 10; // record files grow a little when they are saved

std::string Describe(int error) { return std::strerror(error); }

// A file descriptor closed when it goes.
class TFd {
public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over so the caller can close it and check the result; the destructor then
  // closes nothing.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Never replaces a file that is there already.
int RenameNoReplace(const fs::path &from, const fs::path &to) {
  // With RENAME_NOREPLACE an existing target makes the call fail with EEXIST instead of being
  // overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // EINVAL or ENOSYS mean the flag is not supported. Any other error, EXDEV included, goes back to
  // the caller, and MoveFile turns EXDEV into a copy.
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // A file system without the flag: the check and the rename are as close as they can be.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0)
    return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies into a temporary name beside the target, syncs it, then gives it the target's name: the
// target is whole or absent, whatever happens.
int CopyAcross(const fs::path &from, const fs::path &to) {
  const TFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0)
    return errno;
  struct stat info {};
  if (::fstat(source.get(), &info) != 0)
    return errno;
  // O_EXCL below makes a leftover temporary of that name fail the copy with EEXIST rather than be
  // overwritten.
  const fs::path temporary = to.string() + ".moving";
  // The new file gets the source's permission bits, which the process umask may still narrow.
  TFd target(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (target.get() < 0)
    return errno;
  const auto fail = [&](int error) {
    ::close(target.release());
    ::unlink(temporary.c_str());
    return error;
  };
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail(errno);
    if (got == 0)
      break;
    // write may take fewer bytes than asked; the loop resumes at the offset written so far.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put =
          ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR)
        continue;
      if (put < 0)
        return fail(errno);
      written += put;
    }
  }
  // Synced before the rename, so the target's name only ever points at data already on disk.
  if (::fsync(target.get()) != 0)
    return fail(errno);
  // close can report a delayed write error, so it counts as a failure here.
  if (::close(target.release()) != 0)
    return fail(errno);
  if (const int error = RenameNoReplace(temporary, to); error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The source goes only after the target has its name. If that fails, the target is removed
  // again.
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str()); // the original stays the only copy
    return error;
  }
  return 0;
}

int MoveFile(const fs::path &from, const fs::path &to) {
  const int error = RenameNoReplace(from, to);
  return error == EXDEV ? CopyAcross(from, to) : error;
}

// The files moved so far, so a failure can take them back.
class TMoves {
public:
  bool Move(const fs::path &from, const fs::path &to, std::string &error) {
    if (const int code = MoveFile(from, to); code != 0) {
      error = from.string() + ": " + Describe(code);
      return false;
    }
    moved_.emplace_back(from, to);
    return true;
  }
  void Undo() {
    // Newest first, so each file goes back to where it was before later moves. A failed return is
    // reported and the rest still go back.
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it)
      if (const int code = MoveFile(it->second, it->first); code != 0)
        ReportError("MovePartialDownloadsFolder", it->second.string() + ": " + Describe(code));
    moved_.clear();
  }

private:
  std::vector<std::pair<fs::path, fs::path>> moved_;
};

bool SameDevice(const fs::path &a, const fs::path &b) {
  struct stat first {
  }, second{};
  // A failed stat yields false, so the caller then runs the room check.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

bool Writable(const fs::path &folder) {
  // A real file created and removed: write permission shown by the file system itself, not by mode
  // bits.
  std::string probe = (folder / ".velmora-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0)
    return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Every file of the folder whose name is base or starts with base and a dot.
std::vector<fs::path> FilesOf(const std::vector<fs::path> &files, const std::string &base) {
  std::vector<fs::path> owned;
  for (const fs::path &file : files) {
    const std::string name = file.filename().string();
    // For base "abc": "abc" and "abc.part1" match, "abcd" and "abc_x" do not.
    if (name == base || (name.size() > base.size() && name.starts_with(base) && name[base.size()] == '.'))
      owned.push_back(file);
  }
  return owned;
}

} // namespace

platform::FileResult MovePartialDownloadsFolder(TDownloadSystem &system, TSettingsStore &settings,
                                                const std::string &oldFolder, const std::string &newFolder,
                                                const TTranslate &translate) {
  const auto text = [&translate](std::string_view english) {
    return translate ? translate(english) : std::string(english);
  };
  const auto refuse = [](std::string reason) { return platform::FileResult::Failure(std::move(reason)); };
  return Guarded(
      "procedure MovePartialDownloadsFolder",
      [&] {
        const TLDIList records = system.LiveRecords();
        const bool busy =
            !system.ActiveDownloaders().empty() ||
            std::any_of(records.begin(), records.end(), [&system](const TLocalDownloadinfo *record) {
              return system.AssociatedDownloader(record) != nullptr || system.Joining(*record) ||
                     record->StatusState == TStatusState::Queued || system.InUseByAnotherProcess(*record);
            });
        if (busy)
          return refuse(text("The partial downloads folder cannot be moved while downloads are active."));
        std::error_code error;
        // The error code is overwritten by each call, so a failure of the creation is caught by
        // the directory test that follows.
        const fs::path from = fs::weakly_canonical(oldFolder, error);
        fs::create_directories(newFolder, error);
        const fs::path to = fs::weakly_canonical(newFolder, error);
        if (error || !fs::is_directory(to, error))
          return refuse(text("The folder cannot be created:") + " " + newFolder);
        // Same folder after resolving: only the setting is rewritten and nothing moves.
        if (to == from) {
          settings.WriteString("Options", "PartialDownloadsDirectory", newFolder);
          return platform::FileResult::Success();
        }
        // The trailing slash keeps "/data/tmp2" from counting as inside "/data/tmp".
        const std::string fromText = from.string() + "/";
        if (to.string().starts_with(fromText))
          return refuse(text("The new partial downloads folder must not lie inside the old one."));
        if (!Writable(to))
          return refuse(text("The folder cannot be written:") + " " + newFolder);

        std::vector<fs::path> present;
        // Only regular files are collected, and the listing stops at its first error.
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
          if (std::error_code typeError; it->is_regular_file(typeError))
            present.push_back(it->path());
        // What moves: the files of every record that lives in the old folder.
        std::vector<std::pair<TLocalDownloadinfo *, std::vector<fs::path>>> plan;
        uintmax_t bytes = 0;
        for (TLocalDownloadinfo *record : records) {
          const fs::path base(record->TempFileName);
          // Records without a temporary name, or whose file lives outside the old folder, stay
          // untouched.
          if (record->TempFileName.empty() || fs::weakly_canonical(base.parent_path(), error) != from)
            continue;
          std::vector<fs::path> files = FilesOf(present, base.filename().string());
          for (const fs::path &file : files)
            bytes += fs::file_size(file, error);
          plan.emplace_back(record, std::move(files));
        }
        if (!SameDevice(from, to)) {
          struct statvfs room {};
          // Example: 1000 free blocks of 4096 bytes give 4,096,000 bytes, which must cover the
          // files plus 65,536.
          if (::statvfs(to.c_str(), &room) != 0 ||
              static_cast<uintmax_t>(room.f_bavail) * room.f_frsize < bytes + kRoomToSpare)
            return refuse(text("There is not enough room in the folder:") + " " + newFolder);
        }

        TMoves moves;
        std::string failure;
        // Keyed by record, so undo restores each renamed record exactly once.
        std::map<TLocalDownloadinfo *, std::string> oldNames;
        const auto undo = [&] {
          for (const auto &[record, name] : oldNames)
            record->TempFileName = name;
          moves.Undo();
          return refuse(text("The partial downloads folder could not be moved:") + " " + failure);
        };
        // All of a record's files move before its name changes, so a record is never saved
        // pointing at a half-moved set.
        for (auto &[record, files] : plan) {
          for (const fs::path &file : files)
            if (!moves.Move(file, to / file.filename(), failure))
              return undo();
          oldNames.emplace(record, record->TempFileName);
          record->TempFileName = (to / fs::path(record->TempFileName).filename()).string();
          // A damaged record file is never rewritten; it moved by name.
          if (record->Damaged())
            continue;
          // A failed save undoes everything, this record's files and name included.
          if (const platform::FileResult saved = record->SaveDatFile(); !saved) {
            failure = saved.error;
            return undo();
          }
        }
        // Reached only when every move and save succeeded; any refusal or undo leaves the old
        // setting.
        settings.WriteString("Options", "PartialDownloadsDirectory", newFolder);
        return platform::FileResult::Success();
      },
      platform::FileResult::Failure(text("The partial downloads folder could not be moved.")));
}

} // namespace velmora
