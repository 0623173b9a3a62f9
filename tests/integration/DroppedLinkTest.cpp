/*
 * Tests three parsers for dropped or placed input. UrlFromShortcutFile takes the address from a
 * .url or .desktop link file, but only from the right section and only from a small regular file.
 * JudgeDroppedText decides whether dropped text is a download. SnapToScreen places a box on a set
 * of screens: it keeps the box within a screen and pulls it to an edge that lies within a few
 * pixels.
 */
#include "integration/DroppedLink.h"
#include "integration/ScreenSnap.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::testing {
namespace {

TEST(DroppedLinkTest, ShortcutFilesGiveTheirAddress) {
  struct Case {
    const char *name;
    std::string content;
    std::string url;
  };
  // Both file suffixes match in any case, and so do section names and the url key. Lines may end
  // in CRLF or LF. For .desktop files, only Type=Link inside the [Desktop Entry] section gives an
  // address.
  const Case cases[] = {
      {"x.URL", "[InternetShortcut]\r\nurl=ftp://host/a.bin\r\n", "ftp://host/a.bin"},
      {"y.url", "[internetshortcut]\nIconIndex=0\nURL=http://host/b.zip\n", "http://host/b.zip"},
      {"z.url", "[InternetShortcut]\n[Other]\nURL=http://host/c.zip\n", ""}, // another section first
      {"w.url", "URL=http://host/d.zip\n[InternetShortcut]\n", ""},          // before the section
      {"link.desktop", "[Desktop Entry]\nType=Link\nName=x\nurl=http://host/e.zip\n", "http://host/e.zip"},
      {"app.desktop", "[Desktop Entry]\nType=Application\nURL=http://host/f.zip\n", ""},
      {"other.desktop", "[Desktop Action x]\nType=Link\nURL=http://host/g.zip\n", ""},
      {"notes.txt", "[InternetShortcut]\nURL=http://host/h.zip\n", ""}, // a text file is no shortcut
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(dir.file(c.name), c.content);
    EXPECT_EQ(UrlFromShortcutFile(dir.file(c.name)), c.url);
  }
}

TEST(DroppedLinkTest, FilesThatAreNoSmallRegularFilesAreNeverRead) {
  TempDir dir;
  const std::string fifo = dir.file("x.url");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would block with no writer, so the call must reject it by its type
  // before it reads anything.
  EXPECT_EQ(UrlFromShortcutFile(fifo), "") << "returns at once without a writer";

  const std::string big = dir.file("big.url");
  WriteWholeFile(big, "[InternetShortcut]\nURL=http://host/a.zip\n" + std::string(64 * 1024, '\n'));
  EXPECT_EQ(UrlFromShortcutFile(big), "");
  const std::string bound = dir.file("bound.url");
  const std::string head = "[InternetShortcut]\nURL=http://host/a.zip\n";
  // The padding brings the file to exactly 64 * 1024 bytes, one more newline than the big file
  // above has beyond its head. That difference is the size boundary.
  WriteWholeFile(bound, head + std::string(64 * 1024 - head.size(), '\n'));
  EXPECT_EQ(UrlFromShortcutFile(bound), "http://host/a.zip") << "64 KiB is still a shortcut";

  const std::string folder = dir.file("folder.url");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(UrlFromShortcutFile(folder), "");
  EXPECT_EQ(UrlFromShortcutFile(dir.file("missing.url")), "");
}

TEST(DroppedLinkTest, OnlyFileAddressesAreDownloads) {
  const std::pair<std::string, TDropVerdict> cases[] = {
      {"http://host/dir/file.zip", TDropVerdict::Download},
      {"ftp://host/a.bin", TDropVerdict::Download},
      {"http://host/page.html", TDropVerdict::Download}, // drops take any file
      {"http://host/dir/", TDropVerdict::Unsupported},
      {"file:///home/u/a.zip", TDropVerdict::Unsupported},
      {"javascript:alert(1)", TDropVerdict::Unsupported},
      {"", TDropVerdict::Unsupported},
      {"http://host/" + std::string(9000, 'a') + ".zip", TDropVerdict::Unsupported},
  };
  for (const auto &[text, verdict] : cases)
    EXPECT_EQ(JudgeDroppedText(text), verdict) << text.substr(0, 40);
}

TEST(ScreenSnapTest, TheBoxSticksToTheEdgesOfItsScreenAndStaysOnIt) {
  const std::vector<TScreenArea> oneScreen = {{0, 0, 1024, 768}};
  // Two screens side by side, the right one taller and lower.
  const std::vector<TScreenArea> twoScreens = {{0, 0, 1024, 768}, {1024, 100, 1280, 1024}};
  struct Case {
    const std::vector<TScreenArea> *screens;
    TWindowPlace wanted, expected;
  };
  // The box is 45 by 45, as passed below. On a 1024 by 768 screen, its farthest position is 1024 -
  // 45 = 979 across and 768 - 45 = 723 down. On the right screen, whose area runs from y 100 to
  // 1124, the bottom limit is 1124 - 45 = 1079.
  const Case cases[] = {
      {&oneScreen, {100, 100}, {100, 100}},
      {&oneScreen, {5, 4}, {0, 0}},           // within 5 px of the top left corner
      {&oneScreen, {6, 6}, {6, 6}},           // just outside
      {&oneScreen, {-30, 800}, {0, 723}},     // beyond the edges: kept on screen
      {&oneScreen, {975, 300}, {979, 300}},   // 4 px from the right edge
      {&twoScreens, {1000, 50}, {979, 50}},   // its centre is still on the left screen
      {&twoScreens, {1010, 90}, {1024, 100}}, // centre on the right screen
      {&twoScreens, {1010, 50}, {979, 50}},   // centre on neither: the one it overlaps most
      {&twoScreens, {2000, 1090}, {2000, 1079}},
      {&twoScreens, {5000, 5000}, {979, 723}}, // on no screen: the primary one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.wanted.Left) + "," + std::to_string(c.wanted.Top));
    EXPECT_EQ(SnapToScreen(c.wanted, 45, 45, *c.screens), c.expected);
  }
  // With no screens known, the wanted place comes back unchanged.
  EXPECT_EQ(SnapToScreen({7, 7}, 45, 45, {}), (TWindowPlace{7, 7}));
}

} // namespace
} // namespace velmora::testing
