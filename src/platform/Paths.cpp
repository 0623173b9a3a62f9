/*
 * Works out the folders and files the program uses from the environment and the path of the
 * running program. Compute finds the home folder, then uses either one VELMORA_HOME folder for
 * data, config and runtime, or the XDG data, config and runtime homes with their usual fallbacks.
 * It then derives the share folder, the default save folder read from user-dirs.dirs, and the
 * individual data files. The data, config, runtime and share folders end in a slash, so file names
 * are appended to them directly.
 */
#include "platform/Paths.h"

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace velmora::platform {

namespace {

namespace fs = std::filesystem;

// Adds one slash unless one is already there; an empty string becomes "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

// HOME comes first, then the password entry of the current user, and "/" when neither gives a
// folder.
std::string HomeFolder(const Environment &environment) {
  if (auto home = FirstSet(environment, {"HOME"}))
    return *home;
  const passwd *user = ::getpwuid(::getuid());
  if (user != nullptr && user->pw_dir != nullptr)
    return user->pw_dir;
  return "/";
}

// XDG base folders count only when absolute; relative ones are to be ignored.
std::optional<std::string> XdgFolder(const Environment &environment, const char *name) {
  auto value = FirstSet(environment, {name});
  if (!value || value->front() != '/')
    return std::nullopt;
  // Trailing slashes are removed, but "/" on its own stays "/".
  while (value->size() > 1 && value->back() == '/')
    value->pop_back();
  return value;
}

// The download folder as xdg-user-dir reads it: XDG_DOWNLOAD_DIR="$HOME/..." or an absolute path in
// user-dirs.dirs of the config home. Read directly, so start-up runs no helper program.
std::optional<std::string> XdgDownloadFolder(const std::string &configHome, const std::string &home) {
  std::ifstream dirs(configHome + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  // The first line that begins exactly with the key decides; a line with leading blanks is not
  // recognised, and a missing file yields no lines.
  while (std::getline(dirs, line)) {
    if (line.rfind(key, 0) != 0)
      continue;
    const auto close = line.find('"', key.size());
    if (close == std::string::npos)
      return std::nullopt;
    std::string value = line.substr(key.size(), close - key.size());
    // Only a leading $HOME is replaced: with home /home/ann, "$HOME/Downloads" becomes
    // /home/ann/Downloads.
    if (value.rfind("$HOME", 0) == 0)
      value.replace(0, 5, home);
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    // A download folder set to the home folder itself means the user switched it off.
    if (value.empty() || value.front() != '/' || fs::path(value) == fs::path(home).lexically_normal())
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool IsInside(const std::string &file, const std::string &folder) {
  const std::string prefix = WithSlash(folder);
  // The added slash keeps /a/build2/x from counting as inside /a/build.
  return file.rfind(prefix, 0) == 0;
}

std::string ShareFolder(const std::string &programFile) {
#ifdef VELMORA_BUILD_DIR
  // A program run from the build folder reads its data from the source tree.
  if (IsInside(programFile, VELMORA_BUILD_DIR))
    return WithSlash(std::string(VELMORA_SOURCE_DIR) + "/data");
#endif
  // Otherwise the share folder is two levels up from the program file: /usr/bin/velmora gives
  // /usr/share/velmora/.
  const fs::path prefix = fs::path(programFile).parent_path().parent_path();
  return WithSlash((prefix / "share" / "velmora").string());
}

} // namespace

Paths Paths::Compute(const Environment &environment, const std::string &programFile) {
  Paths paths;
  const std::string home = HomeFolder(environment);
  const std::string configHome = XdgFolder(environment, "XDG_CONFIG_HOME").value_or(home + "/.config");
  paths.programFile = programFile;
  if (auto own = FirstSet(environment, {"VELMORA_HOME"})) {
    // The folder is made absolute against the current folder and normalised; data, config and
    // runtime all use it.
    const std::string folder = WithSlash(fs::absolute(*own).lexically_normal().string());
    paths.dataFolder = folder;
    paths.configFolder = folder;
    paths.runtimeFolder = folder + "run/";
  } else {
    paths.dataFolder =
        WithSlash(XdgFolder(environment, "XDG_DATA_HOME").value_or(home + "/.local/share") + "/velmora");
    paths.configFolder = WithSlash(configHome + "/velmora");
    const auto runtime = XdgFolder(environment, "XDG_RUNTIME_DIR");
    // Without an absolute XDG_RUNTIME_DIR, a per-user folder under /tmp named by the numeric uid
    // is used, for example /tmp/velmora-1000/.
    paths.runtimeFolder =
        runtime ? WithSlash(*runtime + "/velmora") : "/tmp/velmora-" + std::to_string(::getuid()) + "/";
  }
  paths.shareFolder = ShareFolder(programFile);
  // Falls back to the Downloads folder under home when user-dirs.dirs gives no usable entry or
  // names home itself.
  paths.defaultSaveFolder = XdgDownloadFolder(configHome, home).value_or(home + "/Downloads");
  paths.autostartFile = configHome + "/autostart/velmora.desktop";

  const std::string &data = paths.dataFolder;
  paths.helpFile = data + "velmora.html";
  paths.categoryFile = data + "cat.dat";
  paths.translationsFolder = data + "Translations";
  paths.defaultPartialDownloadsFolder = data + "Partial Downloads";
  paths.mirrorListFile = data + "mirrors.lst";
  paths.serverStatsFile = data + "serverstats.txt";
  paths.pingStatisticsFile = data + "StatisticsPing.html";
  paths.speedStatisticsFile = data + "StatisticsSpeed.html";
  paths.lastUrlsFile = data + "LastURLs";
  paths.settingsFile = paths.configFolder + "settings.db";
  return paths;
}

std::string RunningProgramFile() {
  std::error_code error;
  // Reads the /proc link to the running executable; any error gives an empty string.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

} // namespace velmora::platform
