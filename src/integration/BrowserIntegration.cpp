/*
 * Installs and removes the native-messaging manifests that let browsers start the program's host,
 * and the desktop entry that launches the program. Each write or removal first reads the file
 * through ReadOwnFile, which refuses links, non-regular and oversized files, and leaves any file
 * that IsOurManifest or IsOurDesktopEntry does not recognise. The public actions run inside
 * Guarded with a fallback value, so a thrown error gives TFileAction::Failed.
 * UpdateBrowserIntegrationSettings turns the Options settings into these writes and removals and
 * picks the tray look.
 */
#include "integration/BrowserIntegration.h"

#include "platform/AtomicFile.h"
#include "platform/FileContents.h"
#include "platform/Paths.h"
#include "shell/Json.h"
#include "shell/ReportError.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Settings section for every key read here.
constexpr std::string_view kOptions = "Options";
// Manifests and desktop entries are small; anything larger is not ours.
constexpr uint64_t kMaxOwnFileBytes = uint64_t{64} * 1024;

struct TChromiumBrowser {
  const char *ConfigFolder; // below the XDG config home
};

// Each entry gives one Chromium-family manifest folder under the config home.
constexpr TChromiumBrowser kChromiumBrowsers[] = {
    {"chromium"}, {"google-chrome"}, {"BraveSoftware/Brave-Browser"}, {"vivaldi"}, {"microsoft-edge"}};

// A failed check counts as no folder.
bool IsFolder(const std::string &path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The file's text when it is a regular file (not a link) of at most our size; nullopt otherwise.
enum class TRead { Missing, Text, Unusable };
TRead ReadOwnFile(const std::string &path, std::string &text) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link to a regular file is Unusable rather than
  // followed.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found)
    return error && error != std::errc::no_such_file_or_directory ? TRead::Unusable : TRead::Missing;
  if (status.type() != fs::file_type::regular)
    return TRead::Unusable;
  bool missing = false;
  // The size cap makes larger files Unusable; missing is reported when the file went away before
  // it could be read.
  if (!platform::ReadFileContents(path, text, kMaxOwnFileBytes, &missing))
    return missing ? TRead::Missing : TRead::Unusable;
  return TRead::Text;
}

// Writes text at path unless the same text is there; a file that is there and not ours stays.
TFileAction WriteOwnFile(const std::string &path, const std::string &text, bool (*isOurs)(std::string_view)) {
  std::string present;
  const TRead read = ReadOwnFile(path, present);
  // A foreign or unreadable file is never overwritten.
  if (read == TRead::Unusable || (read == TRead::Text && !isOurs(present)))
    return TFileAction::KeptForeign;
  // Identical text is not rewritten.
  if (read == TRead::Text && present == text)
    return TFileAction::Unchanged;
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error)
    throw std::runtime_error("cannot create " + fs::path(path).parent_path().string() + ": " +
                             error.message());
  // Written atomically with mode 0644; a failure is thrown for the Guarded caller to report.
  if (const platform::FileResult written = platform::WriteFileAtomically(path, text, 0644); !written)
    throw std::runtime_error(written.error);
  return TFileAction::Written;
}

TFileAction RemoveOwnFile(const std::string &path, bool (*isOurs)(std::string_view)) {
  std::string present;
  const TRead read = ReadOwnFile(path, present);
  // Nothing to remove counts as Unchanged, not as a removal.
  if (read == TRead::Missing)
    return TFileAction::Unchanged;
  if (read == TRead::Unusable || !isOurs(present))
    return TFileAction::KeptForeign;
  // A file gone between the read and the unlink is treated as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
  return TFileAction::Removed;
}

// An argument of a desktop entry's Exec key: quoted when it holds anything but plain characters,
// a literal "%" doubled, then escaped once more as a desktop entry string value.
std::string DesktopExecArgument(const std::string &argument) {
  // Any of these characters makes the whole argument quoted.
  const bool plain = argument.find_first_of(" \t\"'\\><~|&;$*?#()`=") == std::string::npos;
  std::string quoted = plain ? "" : "\"";
  for (const char c : argument) {
    // Inside double quotes only these four characters get a backslash.
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\'))
      quoted.push_back('\\');
    quoted.push_back(c);
    // A literal percent is doubled in either form so it is not taken for a field code: "50%"
    // becomes "50%%".
    if (c == '%')
      quoted.push_back('%');
  }
  if (!plain)
    quoted.push_back('"');
  std::string escaped;
  // The second pass doubles every backslash for the string-value level: a$b is quoted as "a\$b",
  // then written "a\\$b".
  for (const char c : quoted) {
    if (c == '\\')
      escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

bool ListsFtp(std::string_view entry) {
  // Checks each line on its own; start passes the string's end after the last line.
  for (std::size_t start = 0; start < entry.size();) {
    std::size_t end = entry.find('\n', start);
    if (end == std::string_view::npos)
      end = entry.size();
    const std::string_view line = entry.substr(start, end - start);
    // Only a MimeType line counts, and the scheme must be followed by ';' as DesktopEntryText
    // writes it.
    if (line.rfind("MimeType=", 0) == 0 && line.find("x-scheme-handler/ftp;") != std::string_view::npos)
      return true;
    start = end + 1;
  }
  return false;
}

void EachFolder(const std::vector<TManifestFolder> &folders, TBrowserFamily family,
                const std::function<void(const TManifestFolder &)> &step) {
  for (const TManifestFolder &folder : folders)
    if (folder.Family == family)
      step(folder);
}

} // namespace

TIntegrationPlaces TIntegrationPlaces::Compute(const platform::Environment &environment,
                                               const std::string &programFile) {
  TIntegrationPlaces places;
  places.Program = programFile;
  // The native host program is looked for beside the program file.
  places.NativeHost = (fs::path(programFile).parent_path() / kNativeHostProgram).string();
  places.Home = platform::HomeFolder(environment);
  // Each XDG folder falls back to its usual place under the home folder when XdgFolder gives none.
  places.DataHome = platform::XdgFolder(environment, "XDG_DATA_HOME").value_or(places.Home + "/.local/share");
  places.ConfigHome = platform::XdgFolder(environment, "XDG_CONFIG_HOME").value_or(places.Home + "/.config");
  return places;
}

std::string TIntegrationPlaces::DesktopEntryFile() const {
  return DataHome + "/applications/" + std::string(kDesktopEntryName);
}

std::vector<TManifestFolder> AllManifestFolders(const TIntegrationPlaces &places) {
  // Firefox gets its usual and its snap folder, then each Chromium browser adds one: seven folders
  // in all.
  std::vector<TManifestFolder> folders{
      {TBrowserFamily::Firefox, places.Home + "/.mozilla/native-messaging-hosts"},
      {TBrowserFamily::Firefox, places.Home + "/snap/firefox/common/.mozilla/native-messaging-hosts"}};
  for (const TChromiumBrowser &browser : kChromiumBrowsers)
    folders.push_back(
        {TBrowserFamily::Chromium, places.ConfigHome + "/" + browser.ConfigFolder + "/NativeMessagingHosts"});
  return folders;
}

std::vector<TManifestFolder> PresentManifestFolders(const TIntegrationPlaces &places) {
  std::vector<TManifestFolder> present;
  // A browser is present when its own folder is (the profile folder for Firefox, which never makes
  // the hosts folder itself): we add no folders for browsers the user does not have.
  for (TManifestFolder &folder : AllManifestFolders(places))
    if (IsFolder(fs::path(folder.Folder).parent_path().string()))
      present.push_back(std::move(folder));
  return present;
}

std::string ManifestFile(const TManifestFolder &folder) {
  // The same file name in every folder: the native host name plus ".json".
  return folder.Folder + "/" + std::string(kNativeHostName) + ".json";
}

std::string ManifestText(TBrowserFamily family, const std::string &hostProgram) {
  std::string text = "{\n  \"name\": " + JsonQuote(kNativeHostName) + ",\n";
  text += "  \"description\": \"Hands links from the browser to Velmora\",\n";
  text += "  \"path\": " + JsonQuote(hostProgram) + ",\n";
  text += "  \"type\": \"stdio\",\n";
  // Firefox allows the extension by id; Chromium browsers allow it by its chrome-extension origin.
  if (family == TBrowserFamily::Firefox)
    text += "  \"allowed_extensions\": [" + JsonQuote(kFirefoxExtensionId) + "]\n";
  else
    text += "  \"allowed_origins\": [" +
            JsonQuote("chrome-extension://" + std::string(kChromiumExtensionId) + "/") + "]\n";
  return text + "}\n";
}

bool IsOurManifest(std::string_view text) {
  const auto manifest = ReadJson(text);
  if (!manifest)
    return false;
  const std::string *name = manifest->StringMember("name");
  const std::string *path = manifest->StringMember("path");
  // Recognised by name and by the host program's file name only, so a manifest pointing at the
  // host in another folder is still ours and gets rewritten.
  return name != nullptr && *name == kNativeHostName && path != nullptr &&
         fs::path(*path).filename() == kNativeHostProgram;
}

std::string DesktopEntryText(const std::string &program, bool listFtp) {
  // A line break in the path would start a new key in the entry, so it is refused with an error.
  if (program.find_first_of("\n\r") != std::string::npos)
    throw std::runtime_error("the program's path holds a line break: " + program);
  std::string text = "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Velmora\n"
                     "GenericName=Download Manager\n"
                     "Comment=Download files in several parts at once\n"
                     "Icon=velmora\n";
  // %u lets the launcher pass one URL as the argument.
  text += "Exec=" + DesktopExecArgument(program) + " %u\n";
  text += "TryExec=" + program + "\n";
  text += "Terminal=false\n"
          "Categories=Network;FileTransfer;\n";
  if (listFtp)
    text += "MimeType=x-scheme-handler/ftp;\n";
  // The mark line is what IsOurDesktopEntry looks for.
  text += std::string(kDesktopEntryMark) + "\n";
  return text;
}

bool IsOurDesktopEntry(std::string_view text) {
  // The mark must be a whole line; the entry's final newline lets a mark on its last line match.
  return text.rfind("[Desktop Entry]\n", 0) == 0 &&
         text.find("\n" + std::string(kDesktopEntryMark) + "\n") != std::string_view::npos;
}

TFileAction WriteManifest(const TManifestFolder &folder, const std::string &hostProgram) {
  return Guarded(
      "procedure WriteNativeMessagingManifest",
      [&] {
        return WriteOwnFile(ManifestFile(folder), ManifestText(folder.Family, hostProgram), IsOurManifest);
      },
      TFileAction::Failed);
}

TFileAction RemoveManifest(const TManifestFolder &folder) {
  return Guarded(
      "procedure RemoveNativeMessagingManifest",
      [&] { return RemoveOwnFile(ManifestFile(folder), IsOurManifest); }, TFileAction::Failed);
}

TFileAction CreateDesktopEntry(const TIntegrationPlaces &places, bool listFtp) {
  return Guarded(
      "procedure CreateDesktopEntry",
      [&] {
        const std::string file = places.DesktopEntryFile();
        std::string present;
        // An ftp handler listed by our own entry stays listed even when listFtp is false.
        const bool keepFtp =
            ReadOwnFile(file, present) == TRead::Text && IsOurDesktopEntry(present) && ListsFtp(present);
        return WriteOwnFile(file, DesktopEntryText(places.Program, listFtp || keepFtp), IsOurDesktopEntry);
      },
      TFileAction::Failed);
}

TTrayLook UpdateBrowserIntegrationSettings(TSettingsStore &settings, const TIntegrationPlaces &places) {
  return Guarded(
      "procedure TForm_Main.UpdateBrowserIntegrationSettings",
      [&] {
        // An empty extension list is filled with the defaults and stored.
        if (settings.ReadString(kOptions, "Extensions", "").empty())
          settings.WriteString(kOptions, "Extensions", kDefaultExtensions);
        const bool enabled = settings.ReadBool(kOptions, "EnableBrowserIntegration", true);
        const bool firefox = enabled && settings.ReadBool(kOptions, "IntegrateWithNetscape", true);
        const bool chromium = enabled && settings.ReadBool(kOptions, "IntegrateWithOpera", true);
        const std::vector<TManifestFolder> present = PresentManifestFolders(places);
        const std::vector<TManifestFolder> all = AllManifestFolders(places);
        // The desktop entry is only created here, with the ftp handler; with the option off, an
        // existing entry is left as it is.
        if (enabled && settings.ReadBool(kOptions, "IntegrateWithInternetExplorer", true))
          CreateDesktopEntry(places, true);
        for (const auto &[family, on] :
             {std::pair{TBrowserFamily::Firefox, firefox}, std::pair{TBrowserFamily::Chromium, chromium}}) {
          // Writes go only to folders of browsers that are present; removals cover every known
          // folder, where a missing manifest is just Unchanged.
          if (on)
            EachFolder(present, family,
                       [&](const TManifestFolder &folder) { WriteManifest(folder, places.NativeHost); });
          else
            EachFolder(all, family, [](const TManifestFolder &folder) { RemoveManifest(folder); });
        }
        const bool showDisabled = settings.ReadBool(kOptions, "ShowDisabledIcon", true);
        // The tray shows disabled only when integration is off and ShowDisabledIcon allows it.
        return !enabled && showDisabled ? TTrayLook::Disabled : TTrayLook::Normal;
      },
      TTrayLook::Normal);
}

std::vector<std::string> UninstallBrowserIntegration(const TIntegrationPlaces &places) {
  std::vector<std::string> removed;
  // Lists only files actually removed; foreign, missing or failed ones are left out.
  for (const TManifestFolder &folder : AllManifestFolders(places))
    if (RemoveManifest(folder) == TFileAction::Removed)
      removed.push_back(ManifestFile(folder));
  const std::string entry = places.DesktopEntryFile();
  if (Guarded(
          "procedure UninstallDesktopEntry", [&] { return RemoveOwnFile(entry, IsOurDesktopEntry); },
          TFileAction::Failed) == TFileAction::Removed)
    removed.push_back(entry);
  return removed;
}

} // namespace velmora
