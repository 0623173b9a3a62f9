#pragma once

#include "platform/Environment.h"
#include "store/Registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The names browsers know us by. The Chromium id follows from the public key in the Chromium
// manifest of the extension (the first 32 hex digits of its SHA-256, written with a to p).
inline constexpr std::string_view kNativeHostName = "org.velmora.native_host";
inline constexpr std::string_view kNativeHostProgram = "velmora-native-host";
inline constexpr std::string_view kFirefoxExtensionId = "browser@velmora.org";
inline constexpr std::string_view kChromiumExtensionId = "elgmghpilnplllkmllhgmbkneodlhoeo";
inline constexpr std::string_view kDesktopEntryName = "velmora.desktop";
// The line that marks a desktop entry as written by the program (and so removable by it).
inline constexpr std::string_view kDesktopEntryMark = "X-Velmora-Integration=true";
inline constexpr std::string_view kDefaultExtensions =
    "exe arj rar lzh z gz gzip zip tar bin mp3 avi mpg mpeg qt plj asf mov wma wmv r0* r1* a0* a1* tif tiff "
    "ogg";

// Where integration writes, computed once from the environment and the running program.
struct TIntegrationPlaces {
  std::string Program;    // absolute path of velmora
  std::string NativeHost; // absolute path of velmora-native-host, beside the program
  std::string Home;
  std::string DataHome;   // $XDG_DATA_HOME, else ~/.local/share
  std::string ConfigHome; // $XDG_CONFIG_HOME, else ~/.config

  static TIntegrationPlaces Compute(const platform::Environment &environment, const std::string &programFile);
  std::string DesktopEntryFile() const;
};

enum class TBrowserFamily { Firefox, Chromium };

struct TManifestFolder {
  TBrowserFamily Family;
  std::string Folder; // the browser's NativeMessagingHosts folder
};

// The host folders of the browsers this user has: Firefox (and the snap's) when its profile
// folder exists, each Chromium-family browser whose configuration folder exists.
std::vector<TManifestFolder> PresentManifestFolders(const TIntegrationPlaces &places);
// The host folders of every browser we know, present or not (what uninstall looks at).
std::vector<TManifestFolder> AllManifestFolders(const TIntegrationPlaces &places);
std::string ManifestFile(const TManifestFolder &folder);

std::string ManifestText(TBrowserFamily family, const std::string &hostProgram);
// Whether a file's text is a manifest of ours: our host's name and a path to our host program.
bool IsOurManifest(std::string_view text);

// The desktop entry: Exec is the absolute program with %u, so browsers and file managers can
// hand a link over; listing ftp adds the scheme to MimeType. It never sets a default handler.
std::string DesktopEntryText(const std::string &program, bool listFtp);
bool IsOurDesktopEntry(std::string_view text);

// What happened to one file, for the tests and the debug output.
enum class TFileAction { Unchanged, Written, Removed, KeptForeign, Failed };

// Writes the file when missing or not what we would write; leaves a file of that name that is
// not ours alone.
TFileAction WriteManifest(const TManifestFolder &folder, const std::string &hostProgram);
// Removes the file only when it is ours.
TFileAction RemoveManifest(const TManifestFolder &folder);

// The desktop entry, rewritten at every start; a same-named entry that is not ours stays. The ftp
// scheme is listed when asked, or when our present entry lists it (switching the setting off
// withdraws nothing).
TFileAction CreateDesktopEntry(const TIntegrationPlaces &places, bool listFtp);

enum class TTrayLook { Normal, Disabled };

// Applies the integration settings (section "Options"): writes the default "Extensions" when
// empty, writes or removes each family's manifests per the master switch and the family's own,
// lists ftp in the desktop entry per "IntegrateWithInternetExplorer", and says how the tray icon
// should look per "ShowDisabledIcon". Each family is done on its own: a failure in one is
// reported and the others go on.
TTrayLook UpdateBrowserIntegrationSettings(TSettingsStore &settings, const TIntegrationPlaces &places);

// Removes what integration wrote: every manifest and the desktop entry, each only when ours.
// Returns the files removed.
std::vector<std::string> UninstallBrowserIntegration(const TIntegrationPlaces &places);

} // namespace velmora
