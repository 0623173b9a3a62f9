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
  // Straight into the download folder, without the Save As choice.
  std::filesystem::create_directories(dir.file("home"));
  Configure([](TSettingsStore &settings) { settings.WriteBool("Options", "ShowSaveDialog", false); });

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
  // The download-complete dialog comes up; Escape closes it.
  EXPECT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "Download Complete", "windowfocus",
                       "--sync"}),
            0);
  EXPECT_EQ(x.Xdotool({"key", "Escape"}), 0);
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

TEST_F(VelmoraWindowTest, ADownloadWindowOfEightPartsAndTheCompleteDialogs) {
  ASSERT_TRUE(x.ready()) << "Xvfb and openbox are needed";
  // A key pressed as the user presses it, into the window that has the focus.
  const auto PressKeyIn = [&](const std::string &title, const std::string &key) {
    EXPECT_EQ(x.Xdotool({"search", "--onlyvisible", "--name", title, "windowfocus", "--sync"}), 0) << title;
    EXPECT_EQ(x.Xdotool({"key", key}), 0) << title;
  };
  NginxPeer nginx;
  std::string contents(4 << 20, '\0');
  std::mt19937 random(29);
  for (char &c : contents)
    c = static_cast<char>(random());
  WriteWholeFile(nginx.filesFolder() / "big.bin", contents);
  // A zip archive with a setup program at its top, made by zip as a user's archiver would.
  const std::filesystem::path source = dir.path() / "setup-source";
  std::filesystem::create_directories(source);
  WriteWholeFile(source / "setup.exe", "MZ setup");
  WriteWholeFile(source / "readme.txt", "read me");
  const std::vector<std::string> zipEnvironment = {"PATH=/usr/bin:/bin"};
  const std::filesystem::path archive = nginx.filesFolder() / "tool.zip";
  ASSERT_EQ(WaitForChild(SpawnChild({"/usr/bin/zip", "-q", "-j", archive.string(),
                                     (source / "setup.exe").string(), (source / "readme.txt").string()},
                                    &zipEnvironment),
                         20000ms),
            0);
  std::filesystem::create_directories(dir.file("home"));
  Configure([](TSettingsStore &settings) {
    settings.WriteInteger("Options", "SplitParts", 8);
    settings.WriteBool("Options", "ShowSaveDialog", false); // straight to the download window
  });

  const pid_t window = Start();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dump()); }, 20000ms))
      << ReadWholeFile(dir.file("velmora.log"));
  EXPECT_EQ(WaitForChild(Start({nginx.url("/slow/big.bin")}), 2000ms), 0);
  // The throttled server keeps the eight parts going for a few seconds.
  ASSERT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "big.bin"}), 0);
  std::this_thread::sleep_for(2s);
  x.Screenshot("download-window-8-parts.png");
  // Properties from the download window, closed again with Escape.
  EXPECT_EQ(x.Xdotool({"search", "--onlyvisible", "--name", "big.bin", "mousemove", "--window", "%1", "45",
                       "335", "click", "1"}),
            0);
  ASSERT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Properties - big.bin$"}), 0);
  x.Screenshot("download-properties.png");
  PressKeyIn("^Properties - big.bin$", "Escape");
  // Gone before the download window is looked up by its name, which the Properties window shares.
  EXPECT_TRUE(WaitFor(
      [&] {
        return x.Xdotool({"search", "--onlyvisible", "--name", "^Properties - big.bin$"}) != 0;
      },
      10000ms));

  // Abort asks; the download finishes while the question is up.
  EXPECT_EQ(x.Xdotool({"search", "--onlyvisible", "--name", "big.bin", "mousemove", "--window", "%1", "300",
                       "335", "click", "1"}),
            0);
  ASSERT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Velmora$"}), 0);
  x.Screenshot("download-window-abort-question.png");
  const std::filesystem::path saved = dir.path() / "Downloads" / "big.bin";
  EXPECT_TRUE(
      WaitFor([&] { return ReadWholeFile(dump()).find("big.bin\tDone\t") != std::string::npos; }, 30000ms))
      << ReadWholeFile(dump());
  ASSERT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "Download Complete"}), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(kill(window, 0), 0) << "alive with the question still up";
  // Yes, now that there is nothing left to abort.
  PressKeyIn("^Velmora$", "Return");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(kill(window, 0), 0);
  EXPECT_EQ(ReadWholeFile(saved), contents);
  x.Screenshot("download-complete-one-row.png");
  PressKeyIn("Download Complete", "Escape");

  // A zip archive with a setup program offers both rows.
  EXPECT_EQ(WaitForChild(Start({nginx.url("/files/tool.zip")}), 2000ms), 0);
  EXPECT_TRUE(Shows("tool.zip\tDone\t")) << ReadWholeFile(dump());
  ASSERT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "Download Complete"}), 0);
  std::this_thread::sleep_for(500ms);
  x.Screenshot("download-complete-both-rows.png");
  PressKeyIn("Download Complete", "Escape");

  EXPECT_EQ(
      x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "Velmora 1.41", "windowactivate", "--sync"}),
      0);
  EXPECT_EQ(x.Xdotool({"key", "alt+f"}), 0);
  EXPECT_EQ(x.Xdotool({"key", "x"}), 0);
  EXPECT_EQ(WaitForChild(window, 10000ms), 0) << ReadWholeFile(dir.file("velmora.log"));
}

// The name of the window that has the focus now.
std::string ActiveWindowName(const XSession &x, const TempDir &dir) {
  const std::vector<std::string> environment = {"DISPLAY=" + x.display(), "PATH=/usr/bin:/bin"};
  const pid_t query = SpawnChild({"/usr/bin/xdotool", "getactivewindow", "getwindowname"}, &environment,
                                 {"", dir.file("active.txt"), ""});
  if (WaitForChild(query, 5000ms) != 0)
    return {};
  std::string name = ReadWholeFile(dir.file("active.txt"));
  while (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// A search meets windows of ours that are going away (an answered dialog) and then fails: it is
// tried again.
bool Activate(const XSession &x, const std::string &name) {
  return WaitFor(
      [&] {
        return x.Xdotool({"search", "--sync", "--onlyvisible", "--name", name, "windowactivate", "--sync"}) ==
               0;
      },
      10000ms);
}

TEST_F(VelmoraWindowTest, AHandedOverAddressBringsSaveAsInFrontAndTheDialogsWork) {
  ASSERT_TRUE(x.ready()) << "Xvfb and openbox are needed";
  const auto activate = [&](const std::string &name) { return Activate(x, name); };
  NginxPeer nginx;
  const std::string contents = "text of a file downloaded for the dialogs\n";
  WriteWholeFile(nginx.filesFolder() / "notes.txt", contents);
  WriteWholeFile(nginx.filesFolder() / "locked.txt", contents);
  std::filesystem::create_directories(dir.file("home"));
  std::filesystem::create_directories(dir.file("Downloads"));
  Configure([](TSettingsStore &settings) { settings.WriteBool("Options", "ShowCompletedDialog", false); });
  const pid_t window = Start();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dump()); }, 20000ms))
      << ReadWholeFile(dir.file("velmora.log"));

  // Another program has the focus when the address arrives.
  const std::vector<std::string> environment = Environment();
  const pid_t message =
      SpawnChild({"/usr/bin/xmessage", "-name", "focus-holder", "another program"}, &environment);
  ASSERT_EQ(x.Xdotool({"search", "--sync", "--name", "focus-holder", "windowactivate", "--sync"}), 0);
  EXPECT_EQ(ActiveWindowName(x, dir), "focus-holder");
  EXPECT_EQ(WaitForChild(Start({nginx.url("/files/notes.txt")}), 5000ms), 0);
  EXPECT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Save As..."; }, 10000ms))
      << ActiveWindowName(x, dir);
  x.Screenshot("dialog-save-as.png");
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0); // Enter starts
  const std::filesystem::path saved = dir.path() / "Downloads" / "notes.txt";
  EXPECT_TRUE(
      WaitFor([&] { return std::filesystem::exists(saved) && ReadWholeFile(saved) == contents; }, 20000ms));
  Stop(message);

  // The credentials dialog of a server that wants them, answered by typing: the file information
  // meets the demand while the Save As choice is still open.
  EXPECT_EQ(WaitForChild(Start({nginx.url("/auth/locked.txt")}), 5000ms), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Authorization Required"; }, 10000ms))
      << ActiveWindowName(x, dir);
  ASSERT_EQ(x.Xdotool({"type", NginxPeer::kUser}), 0);
  x.Screenshot("dialog-authorization.png");
  ASSERT_EQ(x.Xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(x.Xdotool({"type", NginxPeer::kPassword}), 0);
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(activate("Save As"));
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0);
  const std::filesystem::path locked = dir.path() / "Downloads" / "locked.txt";
  const bool lockedSaved =
      WaitFor([&] { return std::filesystem::exists(locked) && ReadWholeFile(locked) == contents; }, 20000ms);
  if (!lockedSaved)
    x.Screenshot("failed-locked.png");
  EXPECT_TRUE(lockedSaved) << ReadWholeFile(dump()) << ActiveWindowName(x, dir);

  // Add URL from its shortcut, About from the Help menu, the viewer on the first done row.
  ASSERT_TRUE(activate("Velmora 1.41"));
  ASSERT_EQ(x.Xdotool({"key", "ctrl+alt+a"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Enter URL to download:"; }, 10000ms));
  ASSERT_EQ(x.Xdotool({"type", "127.0.0.1:1/typed.bin"}), 0);
  x.Screenshot("dialog-add-url.png");
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0);
  // Its Save As (the address fails at once) and the category dialog of "New...".
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Save As..."; }, 10000ms));
  ASSERT_EQ(x.Xdotool({"key", "Tab", "Tab", "Tab", "space"}), 0); // from the path to "New..."
  EXPECT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Add Category"; }, 10000ms))
      << ActiveWindowName(x, dir);
  ASSERT_EQ(x.Xdotool({"type", "Pictures"}), 0);
  x.Screenshot("dialog-category.png");
  ASSERT_EQ(x.Xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Save As..."; }, 10000ms));
  ASSERT_EQ(x.Xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(activate("Velmora 1.41"));
  ASSERT_EQ(x.Xdotool({"key", "alt+h", "a"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "About Velmora"; }, 10000ms));
  x.Screenshot("dialog-about.png");
  ASSERT_EQ(x.Xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(activate("Velmora 1.41"));
  ASSERT_EQ(x.Xdotool({"key", "Home", "F3"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir).ends_with(".txt"); }, 10000ms));
  x.Screenshot("dialog-viewer.png");
  ASSERT_EQ(x.Xdotool({"key", "Escape"}), 0);

  kill(window, SIGTERM);
  EXPECT_EQ(WaitForChild(window, 10000ms), 0);
}

// A paused download's Properties: an address of another size is refused with the reason, the same
// file at another address is taken and the download goes on from it; Options shows the SOCKS5 proxy.
TEST_F(VelmoraWindowTest, PropertiesCheckANewAddressAndOptionsShowTheSocksProxy) {
  ASSERT_TRUE(x.ready()) << "Xvfb and openbox are needed";
  NginxPeer nginx;
  std::string contents(1 << 20, '\0');
  std::mt19937 random(23);
  for (char &c : contents)
    c = static_cast<char>(random());
  WriteWholeFile(nginx.filesFolder() / "fresh.bin", contents);
  WriteWholeFile(nginx.filesFolder() / "other.bin", contents + "!");
  std::filesystem::create_directories(nginx.filesFolder() / "mirror");
  WriteWholeFile(nginx.filesFolder() / "mirror" / "fresh.bin", contents);
  std::filesystem::last_write_time(nginx.filesFolder() / "mirror" / "fresh.bin",
                                   std::filesystem::last_write_time(nginx.filesFolder() / "fresh.bin"));
  std::filesystem::create_directories(dir.file("home"));
  Configure([](TSettingsStore &settings) {
    settings.WriteInteger("Options", "SplitParts", 4);
    settings.WriteBool("Options", "ShowSaveDialog", false);
    settings.WriteBool("Options", "ShowDownloadWindow", false);
    settings.WriteBool("Options", "ShowCompletedDialog", false);
    settings.WriteInteger("Options", "Options_SelectedItem", 7); // Proxy/Firewall
  });
  const pid_t window = Start();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dump()); }, 20000ms))
      << ReadWholeFile(dir.file("velmora.log"));
  EXPECT_EQ(WaitForChild(Start({nginx.url("/slow/fresh.bin")}), 2000ms), 0);
  ASSERT_TRUE(Shows("Downloading")) << ReadWholeFile(dump());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(Activate(x, "Velmora 1.41"));
  ASSERT_EQ(x.Xdotool({"key", "Home", "ctrl+p"}), 0);
  ASSERT_TRUE(Shows("Paused")) << ReadWholeFile(dump());

  ASSERT_EQ(x.Xdotool({"key", "alt+d", "o"}), 0);
  ASSERT_TRUE(Activate(x, "^Properties - fresh.bin$"));
  // The address field has the focus with its text selected: typing replaces it.
  ASSERT_EQ(x.Xdotool({"type", nginx.url("/files/other.bin")}), 0);
  x.Screenshot("properties-new-address.png");
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindowName(x, dir) == "Velmora"; }, 10000ms))
      << ActiveWindowName(x, dir);
  x.Screenshot("properties-new-address-refused.png");
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(Activate(x, "^Properties - fresh.bin$"));
  ASSERT_EQ(x.Xdotool({"key", "ctrl+a"}), 0);
  ASSERT_EQ(x.Xdotool({"type", nginx.url("/files/mirror/fresh.bin")}), 0);
  ASSERT_EQ(x.Xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        return x.Xdotool({"search", "--onlyvisible", "--name", "^Properties - fresh.bin$"}) != 0;
      },
      10000ms))
      << "the same file: taken, the dialog closes";
  // Resumed, it ends from the new address with the file whole.
  ASSERT_TRUE(Activate(x, "Velmora 1.41"));
  ASSERT_EQ(x.Xdotool({"key", "Home", "ctrl+r"}), 0);
  const std::filesystem::path saved = dir.path() / "Downloads" / "fresh.bin";
  EXPECT_TRUE(
      WaitFor([&] { return std::filesystem::exists(saved) && ReadWholeFile(saved) == contents; }, 20000ms))
      << ReadWholeFile(dump());
  EXPECT_NE(nginx.accessLog().find("/files/mirror/fresh.bin"), std::string::npos);

  ASSERT_TRUE(Activate(x, "Velmora 1.41"));
  ASSERT_EQ(x.Xdotool({"key", "alt+f", "o"}), 0);
  ASSERT_TRUE(Activate(x, "^Options$"));
  std::this_thread::sleep_for(500ms);
  x.Screenshot("options-proxy-socks5.png");
  ASSERT_EQ(x.Xdotool({"key", "Up", "Up", "Up", "Up"}), 0); // the sections list has the focus
  std::this_thread::sleep_for(300ms);
  x.Screenshot("options-connection.png");
  ASSERT_EQ(x.Xdotool({"key", "Escape"}), 0);

  kill(window, SIGTERM);
  EXPECT_EQ(WaitForChild(window, 10000ms), 0);
}

} // namespace
} // namespace velmora::testing
