/*
 * Provides helpers for tests that run the real program under a private X server. XSession picks a
 * free display, starts Xvfb and openbox on it, and runs import and xdotool with that display.
 * VelmoraWindowTest owns a temporary folder and an XSession and starts the program with an
 * environment that points into them. It reads the program's list dump through Shows and writes
 * settings into the program's database through Configure.
 */
#pragma once

#include "platform/SettingsDatabase.h"
#include "store/Registry.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

using namespace std::chrono_literals;

// Polls every 50 ms until the deadline, then checks once more, so a condition met during the last
// sleep still counts. A zero deadline still calls done once.
inline bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A pid of zero or less, such as the members' starting -1, means there is no process to end.
// Otherwise the process gets SIGTERM and a wait of up to 5 s.
inline void Stop(pid_t pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  WaitForChild(pid, 5000ms);
}

// An X server of its own with a window manager, as a desktop session would have.
class XSession {
public:
  XSession() {
    // Display numbers 90 to 139 are tried, and a number is taken when neither its socket nor its
    // lock file exists.
    for (int n = 90; n < 140 && display_.empty(); ++n)
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
          !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        display_ = ":" + std::to_string(n);
    server_ =
        SpawnChild({"/usr/bin/Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, nullptr);
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    // The session is ready only once the server's socket appears within 10 s.
    ready_ = server_ > 0 && WaitFor([&] { return std::filesystem::exists(socket); }, 10000ms);
    const std::vector<std::string> environment = {"DISPLAY=" + display_, "HOME=/tmp", "PATH=/usr/bin:/bin"};
    if (ready_)
      windowManager_ = SpawnChild({"/usr/bin/openbox"}, &environment);
    std::this_thread::sleep_for(500ms);
  }
  ~XSession() {
    Stop(windowManager_);
    Stop(server_);
  }
  // A session also needs openbox to have started before it counts as ready.
  bool ready() const { return ready_ && windowManager_ > 0; }
  const std::string &display() const { return display_; }
  // The whole screen as the user sees it, kept for looking at.
  void Screenshot(const std::string &name) const {
    std::filesystem::create_directories("screenshots");
    const std::vector<std::string> environment = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    const pid_t shot =
        SpawnChild({"/usr/bin/import", "-window", "root", "screenshots/" + name}, &environment);
    // A failed shot marks the test as failed without stopping it.
    EXPECT_EQ(WaitForChild(shot, 20000ms), 0) << name;
  }
  int Xdotool(const std::vector<std::string> &arguments) const {
    std::vector<std::string> command = {"/usr/bin/xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> environment = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    // Returns xdotool's exit status, which callers compare with 0, and waits up to 10 s for it.
    return WaitForChild(SpawnChild(command, &environment), 10000ms);
  }

private:
  std::string display_;
  pid_t server_ = -1, windowManager_ = -1;
  bool ready_ = false;
};

// The real program on a fresh data folder under its own X server.
class VelmoraWindowTest : public ::testing::Test {
protected:
  std::vector<std::string> Environment() const {
    // HOME and VELMORA_HOME both point into the temporary folder, and VELMORA_LIST_DUMP names the
    // file that dump() returns and Shows reads.
    return {"DISPLAY=" + x.display(), "HOME=" + dir.path().string(), "VELMORA_HOME=" + dir.file("home"),
            "QT_QPA_PLATFORM=xcb",    "VELMORA_LIST_DUMP=" + dump(), "PATH=/usr/bin:/bin"};
  }
  std::string dump() const { return dir.file("list.txt"); }
  pid_t Start(const std::vector<std::string> &arguments = {}) {
    std::vector<std::string> command = {VELMORA_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> environment = Environment();
    // Standard output and error both go to velmora.log, which failing startup checks print.
    return SpawnChild(command, &environment, {"", dir.file("velmora.log"), dir.file("velmora.log")});
  }
  bool Shows(const std::string &text) const {
    return WaitFor([&] { return ReadWholeFile(dump()).find(text) != std::string::npos; }, 15000ms);
  }
  void Configure(const std::function<void(TSettingsStore &)> &change) const {
    // Writes into settings.db under the home folder given to the program; the tests call this
    // before Start.
    auto opened = platform::SettingsDatabase::Open(dir.file("home") + "/settings.db");
    TSettingsStore settings(*opened.database);
    change(settings);
  }

  // dir is declared before x, so x and its X server are destroyed first and the folder is removed
  // after them.
  TempDir dir;
  XSession x;
};

} // namespace velmora::testing
