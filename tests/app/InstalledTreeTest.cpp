/*
 * Installs the build tree with cmake into a temporary DESTDIR under the /usr/local prefix before
 * each test, then checks the installed files. One test looks for each expected program, data, icon
 * and desktop file, and runs desktop-file-validate and appstreamcli on the desktop and metainfo
 * files. The other runs the installed velmora-get against a local nginx and checks that it fills a
 * fresh home folder from the installed share folder. Child output goes to install.log inside the
 * DESTDIR and is printed when a check fails.
 */
#include "support/ChildProcess.h"
#include "support/Peer.h"
#include "support/PeerServers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace velmora::testing;
using namespace std::chrono_literals;

// The build installed as a packager installs it: into a DESTDIR below the default prefix.
class InstalledTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // With PATH limited to /usr/bin and /bin, the install must exit 0 within 120 s, or the setup
    // fails and shows the log.
    const std::vector<std::string> environment{"DESTDIR=" + destdir_.path().string(), "PATH=/usr/bin:/bin"};
    ASSERT_EQ(WaitForChild(SpawnChild({FindProgram("cmake"), "--install", VELMORA_BUILD_TREE, "--prefix",
                                       "/usr/local"},
                                      &environment, {"", log(), log()}),
                           120s),
              0)
        << ReadWholeFile(log());
  }
  // The install lands below the DESTDIR at the prefix's path, so files are looked up there and not
  // in /usr/local itself.
  fs::path prefix() const { return destdir_.path() / "usr/local"; }
  std::string log() const { return destdir_.file("install.log"); }
  // The exit status of a checker run on an installed file; its output lands in the log.
  int check(const std::vector<std::string> &command) {
    return WaitForChild(SpawnChild(command, nullptr, {"", log(), log()}), 60s);
  }

  // Holds the install and its log; each test gets a fresh one from SetUp.
  TempDir destdir_;
};

TEST_F(InstalledTreeTest, HoldsTheProgramsDataAndDesktopFilesAndTheyValidate) {
  std::vector<std::string> expected{"bin/velmora-get",
                                    "bin/velmora-native-host",
                                    "share/velmora/mirrors.lst",
                                    "share/velmora/Translations/de.vmt",
                                    "share/velmora/webextension/firefox/manifest.json",
                                    "share/velmora/webextension/firefox/background.js",
                                    "share/velmora/webextension/chromium/manifest.json",
                                    "share/velmora/webextension/chromium/icons/velmora-48.png",
                                    "share/applications/velmora.desktop",
                                    "share/metainfo/org.velmora.Velmora.metainfo.xml",
                                    "share/icons/hicolor/scalable/apps/velmora.svg"};
#ifdef VELMORA_GUI_PROGRAM
  // The GUI program is expected only in builds that define VELMORA_GUI_PROGRAM.
  expected.emplace_back("bin/velmora");
#endif
  // Nine raster sizes of the PNG icon are expected alongside the scalable SVG.
  for (const char *size :
       {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "96x96", "128x128", "256x256"})
    expected.push_back(std::string("share/icons/hicolor/") + size + "/apps/velmora.png");
  for (const std::string &file : expected)
    EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
  // What the install keeps for browsers and the desktop is not among the user's data files.
  EXPECT_FALSE(fs::exists(prefix() / "share/velmora/icons"));
  EXPECT_FALSE(fs::exists(prefix() / "share/velmora/desktop"));

  // Each validator must exit 0; their messages are in the log that is shown on failure.
  EXPECT_EQ(check({FindProgram("desktop-file-validate"),
                   (prefix() / "share/applications/velmora.desktop").string()}),
            0)
      << ReadWholeFile(log());
  EXPECT_EQ(check({FindProgram("appstreamcli"), "validate", "--no-net",
                   (prefix() / "share/metainfo/org.velmora.Velmora.metainfo.xml").string()}),
            0)
      << ReadWholeFile(log());
}

TEST_F(InstalledTreeTest, InstalledVelmoraGetDownloadsWithItsInstalledDataFiles) {
  NginxPeer nginx;
  const std::string body(300000, 'v');
  WriteWholeFile(nginx.filesFolder() / "installed.bin", body);
  TempDir home, out;
  // VELMORA_HOME points the program at an empty temporary home folder, which the run itself must
  // fill with data files.
  const std::vector<std::string> environment{"VELMORA_HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
  // -q and -d put the download into the out folder under its own name, and the run must exit 0
  // within 90 s.
  ASSERT_EQ(WaitForChild(SpawnChild({(prefix() / "bin/velmora-get").string(), "-q", "-d", out.path().string(),
                                     nginx.url("/files/installed.bin")},
                                    &environment),
                         90s),
            0);
  EXPECT_EQ(ReadWholeFile(out.path() / "installed.bin"), body);
  // The data folder was filled from the installed share folder, not from the source tree.
  EXPECT_EQ(ReadWholeFile(home.path() / "mirrors.lst"),
            ReadWholeFile(prefix() / "share/velmora/mirrors.lst"));
  // The translation file is copied into the home as well, while the browser extension files stay
  // only in the share folder.
  EXPECT_TRUE(fs::exists(home.path() / "Translations/de.vmt"));
  EXPECT_FALSE(fs::exists(home.path() / "webextension"));
}

} // namespace
} // namespace velmora
