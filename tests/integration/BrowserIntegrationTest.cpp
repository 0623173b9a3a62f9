/*
 * Exercises the browser integration against a temporary home folder.
 * UpdateBrowserIntegrationSettings reads the "Options" switches from a settings store and writes
 * or removes native host manifests for each browser folder found. It can also write a desktop
 * entry, and UninstallBrowserIntegration removes only the files it recognises as its own. Foreign
 * files with the same names, unwritable folders and browsers that are not installed must all be
 * left alone. The last test checks that the extension ids the host allows match the ids derived
 * from the shipped extension manifests.
 */
#include "integration/BrowserIntegration.h"
#include "platform/SettingsDatabase.h"
#include "shell/Json.h"
#include "support/ExpectReports.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// A home folder of its own, with the browsers a test says it has.
class BrowserIntegrationTest : public ::testing::Test {
protected:
  // The program path holds a blank, so any test that reads the desktop entry also checks the
  // quoting in Exec.
  BrowserIntegrationTest() {
    places_.Home = home_.path().string();
    places_.DataHome = places_.Home + "/.local/share";
    places_.ConfigHome = places_.Home + "/.config";
    places_.Program = "/opt/velmora dir/bin/velmora";
    places_.NativeHost = "/opt/velmora dir/bin/velmora-native-host";
  }

  // Creating a browser's folder is what makes it count as installed; nothing else about the
  // browser is faked.
  void haveBrowser(const std::string &folder) { fs::create_directories(places_.Home + "/" + folder); }
  std::string firefoxManifest() const {
    return places_.Home + "/.mozilla/native-messaging-hosts/org.velmora.native_host.json";
  }
  std::string chromiumManifest(const std::string &browser) const {
    return places_.ConfigHome + "/" + browser + "/NativeMessagingHosts/org.velmora.native_host.json";
  }
  // Returns the tray look the settings call for, which the tests compare against Normal or
  // Disabled.
  TTrayLook update() { return UpdateBrowserIntegrationSettings(settings_, places_); }
  // Every file below the home folder.
  std::set<std::string> files() const {
    std::set<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(home_.path()))
      if (entry.is_regular_file())
        found.insert(entry.path().string());
    return found;
  }

  // Declared first so the constructor body can build places_ from its path.
  TempDir home_;
  TIntegrationPlaces places_;
  // Must stay declared before settings_, which is built from *database_ and would otherwise see an
  // unconstructed pointer.
  std::unique_ptr<platform::SettingsDatabase> database_ = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings_{*database_};
};

TEST_F(BrowserIntegrationTest, WritesManifestsOnlyForTheBrowsersPresent) {
  haveBrowser(".mozilla");
  haveBrowser(".config/chromium");
  haveBrowser(".config/BraveSoftware/Brave-Browser");
  // With no options stored, the defaults enable every family, and the look comes back Normal.
  EXPECT_EQ(update(), TTrayLook::Normal);

  const auto firefox = ReadJson(ReadWholeFile(firefoxManifest()));
  ASSERT_TRUE(firefox);
  EXPECT_EQ(*firefox->StringMember("path"), places_.NativeHost);
  // Firefox manifests allow the extension by id and carry no allowed_origins, while the Chromium
  // ones below allow exactly one origin URL.
  EXPECT_EQ(firefox->Member("allowed_extensions")->Items.at(0).String, kFirefoxExtensionId);
  EXPECT_EQ(firefox->Member("allowed_origins"), nullptr);
  for (const char *browser : {"chromium", "BraveSoftware/Brave-Browser"}) {
    const auto chromium = ReadJson(ReadWholeFile(chromiumManifest(browser)));
    ASSERT_TRUE(chromium) << browser;
    ASSERT_EQ(chromium->Member("allowed_origins")->Items.size(), 1U);
    EXPECT_EQ(chromium->Member("allowed_origins")->Items[0].String,
              "chrome-extension://" + std::string(kChromiumExtensionId) + "/");
  }
  // No folder is made for a browser the user does not have.
  for (const char *absent : {".config/google-chrome", ".config/vivaldi", ".config/microsoft-edge", "snap"})
    EXPECT_FALSE(fs::exists(places_.Home + "/" + absent)) << absent;
  // An update with no stored extension list writes the default one into the store.
  EXPECT_EQ(settings_.ReadString("Options", "Extensions", ""), kDefaultExtensions);
}

TEST_F(BrowserIntegrationTest, SnapFirefoxGetsItsOwnManifest) {
  haveBrowser("snap/firefox/common/.mozilla");
  update();
  EXPECT_TRUE(IsOurManifest(ReadWholeFile(
      places_.Home + "/snap/firefox/common/.mozilla/native-messaging-hosts/org.velmora.native_host.json")));
  // The snap profile is a separate home for that browser, so the plain ~/.mozilla folder is not
  // created alongside it.
  EXPECT_FALSE(fs::exists(places_.Home + "/.mozilla"));
}

// Each row sets all four switches and then checks both families. IntegrateWithNetscape governs the
// Firefox manifest, IntegrateWithOpera governs the Chromium one, and turning
// EnableBrowserIntegration off removes both. With the integration off, the look is Disabled only
// while ShowDisabledIcon is on.
TEST_F(BrowserIntegrationTest, EachSwitchWritesOrRemovesItsFamily) {
  struct Case {
    bool enabled, netscape, opera, showDisabled;
    bool firefox, chromium;
    TTrayLook look;
  };
  // Rows run in order against the same files, so each row also checks the change from the row
  // before it. For example, row two removes the Firefox manifest that row one wrote.
  const Case cases[] = {
      {true, true, true, true, true, true, TTrayLook::Normal},
      {true, false, true, true, false, true, TTrayLook::Normal},
      {true, true, false, true, true, false, TTrayLook::Normal},
      {false, true, true, true, false, false, TTrayLook::Disabled},
      {false, true, true, false, false, false, TTrayLook::Normal},
      {true, true, true, true, true, true, TTrayLook::Normal}, // and back on
  };
  haveBrowser(".mozilla");
  haveBrowser(".config/google-chrome");
  for (const Case &c : cases) {
    settings_.WriteBool("Options", "EnableBrowserIntegration", c.enabled);
    settings_.WriteBool("Options", "IntegrateWithNetscape", c.netscape);
    settings_.WriteBool("Options", "IntegrateWithOpera", c.opera);
    settings_.WriteBool("Options", "ShowDisabledIcon", c.showDisabled);
    EXPECT_EQ(update(), c.look);
    EXPECT_EQ(fs::exists(firefoxManifest()), c.firefox) << c.enabled << c.netscape << c.opera;
    EXPECT_EQ(fs::exists(chromiumManifest("google-chrome")), c.chromium)
        << c.enabled << c.netscape << c.opera;
  }
}

// Tells manifests apart by content rather than by file name: ours is rewritten when its path is
// stale, and a file that does not match stays byte for byte.
TEST_F(BrowserIntegrationTest, StaleManifestIsRewrittenAndForeignOneKept) {
  haveBrowser(".mozilla/native-messaging-hosts");
  haveBrowser(".config/chromium/NativeMessagingHosts");
  // Ours, from before the program moved.
  WriteWholeFile(firefoxManifest(), ManifestText(TBrowserFamily::Firefox, "/old/place/velmora-native-host"));
  // Another program's file under our name.
  const std::string foreign = R"({"name": "org.velmora.native_host", "path": "/usr/bin/somebody-else"})";
  WriteWholeFile(chromiumManifest("chromium"), foreign);

  update();
  EXPECT_EQ(*ReadJson(ReadWholeFile(firefoxManifest()))->StringMember("path"), places_.NativeHost);
  EXPECT_EQ(ReadWholeFile(chromiumManifest("chromium")), foreign);

  settings_.WriteBool("Options", "EnableBrowserIntegration", false);
  update();
  EXPECT_FALSE(fs::exists(firefoxManifest()));
  EXPECT_EQ(ReadWholeFile(chromiumManifest("chromium")), foreign);
  // The Firefox manifest was already removed by the disabled update, and the Chromium file is not
  // ours, so the only path uninstall reports is the desktop entry.
  EXPECT_EQ(UninstallBrowserIntegration(places_), std::vector<std::string>{places_.DesktopEntryFile()});
  EXPECT_EQ(ReadWholeFile(chromiumManifest("chromium")), foreign);
}

TEST_F(BrowserIntegrationTest, AFamilyThatCannotBeWrittenStopsNoOther) {
  haveBrowser(".mozilla");
  haveBrowser(".config/chromium");
  // A file where Firefox's hosts folder belongs.
  WriteWholeFile(places_.Home + "/.mozilla/native-messaging-hosts", "in the way");
  {
    // Scoped to the one update whose write is expected to fail.
    testing::ExpectReports expected;
    update();
  }
  // The failure in one family still lets the Chromium manifest be written, and the blocking file
  // is not touched.
  EXPECT_TRUE(IsOurManifest(ReadWholeFile(chromiumManifest("chromium"))));
  EXPECT_EQ(ReadWholeFile(places_.Home + "/.mozilla/native-messaging-hosts"), "in the way");
}

TEST_F(BrowserIntegrationTest, DesktopEntryRunsTheProgramAndListsFtpOnlyWhenAsked) {
  settings_.WriteBool("Options", "IntegrateWithInternetExplorer", false);
  update();
  EXPECT_FALSE(fs::exists(places_.DesktopEntryFile()));
  // An explicit call writes the entry even though the update, with the option off, did not.
  ASSERT_EQ(CreateDesktopEntry(places_, false), TFileAction::Written);
  std::string entry = ReadWholeFile(places_.DesktopEntryFile());
  // The path holds a blank: quoted for Exec, and the backslash-free form of the quoting.
  EXPECT_NE(entry.find("Exec=\"/opt/velmora dir/bin/velmora\" %u\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("MimeType"), std::string::npos);
  // Writing identical content again reports Unchanged instead of rewriting the file.
  EXPECT_EQ(CreateDesktopEntry(places_, false), TFileAction::Unchanged);

  settings_.WriteBool("Options", "IntegrateWithInternetExplorer", true);
  update();
  entry = ReadWholeFile(places_.DesktopEntryFile());
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/ftp;\n"), std::string::npos);
  // Switching it off withdraws nothing, and no scheme ever gets us as its default.
  settings_.WriteBool("Options", "IntegrateWithInternetExplorer", false);
  update();
  CreateDesktopEntry(places_, false);
  EXPECT_NE(ReadWholeFile(places_.DesktopEntryFile()).find("x-scheme-handler/ftp;"), std::string::npos);
  EXPECT_FALSE(fs::exists(places_.ConfigHome + "/mimeapps.list"));
  EXPECT_FALSE(fs::exists(places_.DataHome + "/applications/mimeapps.list"));
}

TEST_F(BrowserIntegrationTest, DesktopEntryOfAnotherProgramStays) {
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine %u\n";
  fs::create_directories(places_.DataHome + "/applications");
  WriteWholeFile(places_.DesktopEntryFile(), foreign);
  // The file under our name is not ours, so it is neither overwritten nor removed by uninstall.
  EXPECT_EQ(CreateDesktopEntry(places_, true), TFileAction::KeptForeign);
  EXPECT_TRUE(UninstallBrowserIntegration(places_).empty());
  EXPECT_EQ(ReadWholeFile(places_.DesktopEntryFile()), foreign);
}

TEST_F(BrowserIntegrationTest, UninstallRemovesExactlyWhatIntegrationWrote) {
  haveBrowser(".mozilla");
  haveBrowser(".config/vivaldi");
  WriteWholeFile(places_.Home + "/.config/vivaldi/Preferences", "{}");
  fs::create_directories(places_.Home + "/.config/velmora");
  WriteWholeFile(places_.Home + "/.config/velmora/settings.db", "kept");
  // Snapshot of the home folder before integration, which already holds a browser preference file
  // and the program's settings database. Neither of these may be removed later.
  const std::set<std::string> before = files();
  update();
  CreateDesktopEntry(places_, false);
  std::set<std::string> written;
  for (const std::string &file : files())
    if (!before.contains(file))
      written.insert(file);
  EXPECT_EQ(written.size(), 3U); // two manifests and the desktop entry

  // The returned paths must be exactly the new files, and afterwards the folder must match the
  // snapshot again.
  const std::vector<std::string> removed = UninstallBrowserIntegration(places_);
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), written);
  EXPECT_EQ(files(), before);
}

// Decodes standard base64 (the manifest's key); empty on a broken text.
std::string DecodeBase64(const std::string &text) {
  // Decoded output is never longer than its input, so text.size() bytes always give enough room.
  std::string out(text.size(), '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                      reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock returns a negative length on a character outside the base64 alphabet.
  if (length < 0)
    return {};
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it)
    ++padding;
  // EVP_DecodeBlock counts a zero byte for each '=' of padding, so these bytes are cut off. For
  // example, "TWE=" gives a length of 3, and with one '=' the result is 2 bytes.
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

TEST(WebExtensionTest, ManifestsNameTheIdsTheHostAllows) {
  const std::string folder = std::string(VELMORA_SOURCE_DIR) + "/data/webextension/";
  const auto chromium = ReadJson(ReadWholeFile(folder + "chromium/manifest.json"));
  ASSERT_TRUE(chromium);
  const std::string key = DecodeBase64(*chromium->StringMember("key"));
  ASSERT_FALSE(key.empty());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(key.data()), key.size(), digest);
  // Chromium derives an extension id from the first 16 bytes of the key's SHA-256 digest, turning
  // each nibble into a letter from 'a' to 'p'. For example, a byte 0x3C becomes "dm".
  std::string id;
  for (int i = 0; i < 16; ++i)
    for (const int nibble : {digest[i] >> 4, digest[i] & 0xF})
      id.push_back(static_cast<char>('a' + nibble));
  EXPECT_EQ(id, kChromiumExtensionId);
  // The host manifest written for the Chromium family must allow the origin built from that same
  // derived id.
  const auto host = ReadJson(ManifestText(TBrowserFamily::Chromium, "/usr/bin/velmora-native-host"));
  EXPECT_EQ(host->Member("allowed_origins")->Items.at(0).String, "chrome-extension://" + id + "/");

  const auto firefox = ReadJson(ReadWholeFile(folder + "firefox/manifest.json"));
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->Member("browser_specific_settings")->Member("gecko")->Member("id")->String,
            kFirefoxExtensionId);
}

} // namespace
} // namespace velmora
