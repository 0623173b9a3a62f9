#include "platform/SettingsDatabase.h"
#include "store/Registry.h"
#include "support/ChildProcess.h"
#include "support/PeerServers.h"
#include "support/TempDir.h"
#include "ui/XSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(VelmoraWindowTest, HandOverDownloadsIntoTheRunningWindow) {
  ASSERT_TRUE(x.ready()) << "Xvfb and openbox are needed";
  NginxPeer nginx;
  std::string contents(1 << 20, '\0');
  std::mt19937 random(17);
  for (char &c : contents)
    c = static_cast<char>(random());
  WriteWholeFile(nginx.filesFolder() / "f.bin", contents);

  const pid_t window = Start();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dump()); }, 20000ms))
      << ReadWholeFile(dir.file("velmora.log"));
  x.Screenshot("velmora-large-standard.png");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForChild(Start({nginx.url("/files/f.bin")}), 2000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  const std::filesystem::path saved = dir.path() / "Downloads" / "f.bin";
  EXPECT_TRUE(
      WaitFor([&] { return std::filesystem::exists(saved) && ReadWholeFile(saved) == contents; }, 20000ms));
  EXPECT_TRUE(Shows("f.bin\tDone\t")) << ReadWholeFile(dump());
  x.Screenshot("velmora-downloaded.png");
  // A second start without an address changes nothing and ends.
  EXPECT_EQ(WaitForChild(Start(), 2000ms), 0);

  // Exit through the menu, as a user would.
  EXPECT_EQ(x.Xdotool({"search", "--sync", "--name", "Velmora 1.41", "windowactivate", "--sync"}), 0);
  EXPECT_EQ(x.Xdotool({"key", "alt+f"}), 0);
  EXPECT_EQ(x.Xdotool({"key", "x"}), 0);
  EXPECT_EQ(WaitForChild(window, 10000ms), 0);

  // Small buttons in the second named theme; the download is still listed after the restart.
  Configure([](TSettingsStore &settings) {
    settings.WriteBool("Options", "LargeButtons", false);
    settings.WriteInteger("Options", "ColorTheme", 1);
  });
  std::filesystem::remove(dump());
  const pid_t again = Start();
  EXPECT_TRUE(Shows("f.bin\tDone\t"));
  x.Screenshot("velmora-small-velm.png");
  kill(again, SIGTERM); // a session's end: no question, a clean exit
  EXPECT_EQ(WaitForChild(again, 10000ms), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("home") + "/run/instance.sock"));
}

} // namespace
} // namespace velmora::testing
