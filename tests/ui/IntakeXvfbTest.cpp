/*
 * Runs the whole program on a virtual X display against an nginx peer and drives it with external
 * X tools. IntakeXvfbTest adds helpers to VelmoraWindowTest that start xwininfo, xdotool and xclip
 * with DISPLAY set, write their output to files in `dir` and parse it. Each test stores settings
 * through Configure before Start and waits for the dump file as the sign that the program is up.
 * It then acts through the display and checks the dump or the visible windows. At the end it sends
 * SIGTERM and expects exit status 0, and the tray process started by StartTray is stopped in the
 * destructor.
 */
#include "store/WindowGeometry.h"
#include "support/PeerServers.h"
#include "ui/XSession.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>

namespace velmora::testing {
namespace {

// The panel line of the xwininfo tree; TrayIcons starts its search there, so the program's windows
// listed before it are not counted.
const std::string kTrayPanel = R"("panel": ("panel" "trayer"))";

// X and Y are absolute screen coordinates; the click below uses Width for both axes of the icon.
struct TrayWindow {
  std::string Id;
  int X = 0, Y = 0, Width = 0;
};

class IntakeXvfbTest : public VelmoraWindowTest {
protected:
  // Stopping in the destructor also ends the tray when an assertion leaves a test early.
  ~IntakeXvfbTest() override { Stop(trayer_); }

  // Only DISPLAY and PATH are passed, so the tools reach the test display and find programs in
  // /usr/bin or /bin.
  std::vector<std::string> XEnvironment() const { return {"DISPLAY=" + x.display(), "PATH=/usr/bin:/bin"}; }
  // A tray along the bottom edge, as a desktop panel holds it.
  void StartTray() {
    const std::vector<std::string> environment = XEnvironment();
    // The 24-pixel height is the band that TrayIcons checks with 768 - 24, which assumes a display
    // 768 pixels high.
    trayer_ = SpawnChild({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                          "--width", "240", "--height", "24", "--transparent", "false", "--tint", "0x808080"},
                         &environment);
  }
  std::string WindowTree() const {
    const std::string listing = dir.file("windows.txt");
    const std::vector<std::string> environment = XEnvironment();
    // The second entry sends the tool's standard output to the listing file; the wait gives
    // xwininfo up to 10 s.
    WaitForChild(SpawnChild({"/usr/bin/xwininfo", "-root", "-tree"}, &environment, {"", listing, ""}),
                 10000ms);
    return ReadWholeFile(listing);
  }
  // The program's windows that the tray holds (the tray reparents its icons into its panel).
  std::vector<TrayWindow> TrayIcons() const {
    const std::string listing = dir.file("windows.txt");
    const std::vector<std::string> environment = XEnvironment();
    WaitForChild(SpawnChild({"/usr/bin/xwininfo", "-root", "-tree"}, &environment, {"", listing, ""}),
                 10000ms);
    const std::string text = ReadWholeFile(listing);
    std::vector<TrayWindow> icons;
    // Groups: 1 the window id, 2 and 3 the size, 4 and 5 the absolute position after the relative
    // one. For a made-up line ending in 22x22+0+0 +1000+746 this gives Width 22, X 1000 and Y 746.
    const std::regex line(
        R"((0x[0-9a-f]+) "[^"]*": \("velmora" "Velmora"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    const std::size_t panel = text.find(kTrayPanel);
    // Without the panel the list is empty, so callers polling through WaitFor simply try again.
    if (panel == std::string::npos)
      return icons;
    for (auto it = std::sregex_iterator(text.begin() + static_cast<std::ptrdiff_t>(panel), text.end(), line);
         it != std::sregex_iterator(); ++it) {
      const int y = std::stoi((*it)[5]);
      // Only windows at y 744 or lower on the screen are kept, which are those inside the panel
      // along the bottom edge.
      if (y >= 768 - 24) // inside the panel along the bottom edge
        icons.push_back({(*it)[1], std::stoi((*it)[4]), y, std::stoi((*it)[2])});
    }
    return icons;
  }
  // Windows titled exactly so, that are shown.
  int VisibleWindows(const std::string &title) const {
    const std::string found = dir.file("found.txt");
    const std::vector<std::string> environment = XEnvironment();
    // The anchored name matches whole titles; xdotool prints one window id per line, so counting
    // newlines counts windows.
    WaitForChild(SpawnChild({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                            &environment, {"", found, ""}),
                 10000ms);
    const std::string ids = ReadWholeFile(found);
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
  }
  // Drags the link from a window of another program onto the drop box with the pointer.
  int DragOntoBox(const std::string &link) {
    const std::vector<std::string> environment = XEnvironment();
    // The source program's standard output and error both go to drag.log, which the caller prints
    // on failure.
    const pid_t source = SpawnChild({DRAG_SOURCE_PROGRAM, link}, &environment,
                                    {"", dir.file("drag.log"), dir.file("drag.log")});
    EXPECT_EQ(x.Xdotool({"search", "--sync", "--onlyvisible", "--name", "^drag source$"}), 0);
    std::this_thread::sleep_for(300ms);
    x.Xdotool({"search", "--name", "^drag source$", "windowactivate", "--sync"});
    // The press starts 120, 40 inside the source window, on whatever the source offers for
    // dragging.
    x.Xdotool({"search", "--name", "^drag source$", "mousemove", "--sync", "--window", "%1", "120", "40"});
    x.Xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(300ms); // the drag takes the pointer
    // The path ends at 622, 322, the centre of a 45-pixel box stored at 600, 300, and the small
    // steps give the box position events on the way in.
    for (const auto &[px, py] :
         {std::pair{260, 220}, {300, 240}, {500, 280}, {615, 315}, {620, 320}, {622, 322}}) {
      x.Xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
      std::this_thread::sleep_for(150ms);
    }
    // A loaded machine answers late: the drop waits until the box has surely said it takes the link.
    std::this_thread::sleep_for(1000ms);
    // The last move stays inside the box, which spans 600 to 644 on both axes.
    x.Xdotool({"mousemove", "--sync", "623", "323"});
    std::this_thread::sleep_for(500ms);
    x.Xdotool({"mouseup", "1"});
    // The source's exit status after up to 10 s; the first drag test expects 0.
    const int status = WaitForChild(source, 10000ms);
    return status;
  }

  // -1 until StartTray runs.
  pid_t trayer_ = -1;
};

TEST_F(IntakeXvfbTest, TrayIconsAndTheClipboardTakeLinks) {
  ASSERT_TRUE(x.ready()) << "Xvfb and openbox are needed";
  NginxPeer nginx;
  // Six MiB of seeded random bytes keep the download running long enough for the progress icon to
  // be seen, and the same seed gives the same file on every run.
  std::string contents(6 << 20, '\0');
  std::mt19937 random(21);
  for (char &c : contents)
    c = static_cast<char>(random());
  WriteWholeFile(nginx.filesFolder() / "slow.zip", contents);
  WriteWholeFile(nginx.filesFolder() / "clip.zip", "clipboard");
  WriteWholeFile(nginx.filesFolder() / "drop.zip", "dropped");
  // xclip will offer this file's contents, the clip.zip address, as the clipboard.
  WriteWholeFile(dir.file("link.txt"), nginx.url("/files/clip.zip"));
  std::filesystem::create_directories(dir.file("home"));
  Configure([](TSettingsStore &settings) {
    settings.WriteBool("Options", "ShowSystemTrayIcons", true);
    settings.WriteBool("Options", "DownloadBasket", true);
    settings.WriteBool("Options", "ShowSaveDialog", false);
    settings.WriteBool("Options", "ShowDownloadWindow", false);
    // The box is placed where DragOntoBox aims, 600, 300 at 45 by 45.
    SavePosition(settings, "Form_DragAndDropBox", {600, 300, 45, 45});
  });
  StartTray();
  // The tray must be up before the program starts, so its icon has a tray to dock into.
  ASSERT_TRUE(WaitFor([&] { return WindowTree().find(kTrayPanel) != std::string::npos; }, 10000ms))
      << "trayer is needed";

  const pid_t window = Start();
  // The dump file is the readiness signal; on a timeout the program's log is printed.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dump()); }, 20000ms))
      << ReadWholeFile(dir.file("velmora.log"));
  ASSERT_TRUE(WaitFor([&] { return TrayIcons().size() == 1; }, 10000ms)) << "the main icon in the tray";
  // The main icon's id tells it apart from the progress icon that appears next.
  const std::string mainIcon = TrayIcons()[0].Id;

  // A running download gets an icon of its own.
  EXPECT_EQ(WaitForChild(Start({nginx.url("/slow/slow.zip")}), 5000ms), 0);
  ASSERT_TRUE(WaitFor([&] { return TrayIcons().size() == 2; }, 10000ms)) << ReadWholeFile(dump());
  TrayWindow progress;
  for (const TrayWindow &icon : TrayIcons())
    if (icon.Id != mainIcon)
      progress = icon;
  std::this_thread::sleep_for(1500ms); // some progress to show
  x.Screenshot("tray-progress.png");

  // A click opens the information window, Escape closes it.
  x.Xdotool({"mousemove", "--sync", std::to_string(progress.X + progress.Width / 2),
             std::to_string(progress.Y + progress.Width / 2)});
  x.Xdotool({"click", "1"});
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows("slow.zip") == 1; }, 5000ms));
  std::this_thread::sleep_for(300ms);
  x.Screenshot("tray-information-window.png");
  // Escape goes to the activated information window, found by its exact title.
  x.Xdotool({"search", "--onlyvisible", "--name", "^slow.zip$", "windowactivate", "--sync", "key", "Escape"});
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows("slow.zip") == 0; }, 5000ms));

  // A link copied to the clipboard is taken within two seconds.
  const std::vector<std::string> environment = XEnvironment();
  // With -quiet, xclip stays in the foreground and owns the clipboard until Stop ends it.
  const pid_t owner =
      SpawnChild({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", dir.file("link.txt")}, &environment,
                 {"", dir.file("xclip.log"), dir.file("xclip.log")});
  EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(dump()).find("clip.zip") != std::string::npos; }, 2000ms))
      << ReadWholeFile(dump());
  Stop(owner);

  // SIGTERM must end the program cleanly with exit status 0 within 10 s.
  kill(window, SIGTERM);
  EXPECT_EQ(WaitForChild(window, 10000ms), 0);
}

// On a desktop of its own: after the tray and clipboard steps the drag source's drop was refused.
TEST_F(IntakeXvfbTest, LinksDraggedOntoTheBoxByAnotherProgram) {
  ASSERT_TRUE(x.ready()) << "Xvfb and openbox are needed";
  NginxPeer nginx;
  WriteWholeFile(nginx.filesFolder() / "drop.zip", "dropped");
  std::filesystem::create_directories(dir.file("home"));
  // No tray here; the basket setting and the stored position put the box where DragOntoBox aims.
  Configure([](TSettingsStore &settings) {
    settings.WriteBool("Options", "DownloadBasket", true);
    settings.WriteBool("Options", "ShowSaveDialog", false);
    SavePosition(settings, "Form_DragAndDropBox", {600, 300, 45, 45});
  });
  const pid_t window = Start();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dump()); }, 20000ms))
      << ReadWholeFile(dir.file("velmora.log"));
  // A link dragged from another program onto the box is added; a folder's link brings the warning.
  EXPECT_EQ(DragOntoBox(nginx.url("/files/drop.zip")), 0) << ReadWholeFile(dir.file("drag.log"));
  EXPECT_TRUE(Shows("drop.zip")) << ReadWholeFile(dump());
  x.Screenshot("drop-box.png");
  // The count is taken before the folder drag, so one more window titled Velmora means the warning
  // appeared.
  const int velmoraWindows = VisibleWindows("Velmora");
  DragOntoBox(nginx.url("/files/"));
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows("Velmora") == velmoraWindows + 1; }, 5000ms))
      << "the warning is shown";
  x.Screenshot("drop-box-warning.png");
  // Return dismisses the warning before the program is asked to end.
  x.Xdotool({"key", "Return"});

  kill(window, SIGTERM);
  EXPECT_EQ(WaitForChild(window, 10000ms), 0);
}

} // namespace
} // namespace velmora::testing
