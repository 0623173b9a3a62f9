/*
 * Tests the link-intake widgets under a Qt application. They cover UrlFromMimeData's choice among
 * drag formats and shortcut files, TDropURLTarget's accept and drop handling, the drop box
 * window's flags, warnings, snapping and remembered place, and the hole mask of its picture. The
 * tray gauge painting is checked at several sizes. Every test calls testing::QtApp() so an
 * application object exists before widgets or painting. Drop sends a drag-enter and then a drop to
 * a widget carrying a temporary target, and DropBoxTest gives its box an in-memory settings store
 * and an add callback that collects URLs in `added`.
 */
#include "platform/SettingsDatabase.h"
#include "support/TempDir.h"
#include "ui/DragAndDropBox.h"
#include "ui/DropUrlTarget.h"
#include "ui/TrayProgressIcons.h"

#include "ui/QtApp.h"

#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace velmora {
namespace {

using testing::TempDir;
using testing::WriteWholeFile;

// The result holds the string's UTF-16 code units in memory order, two bytes per QChar, so a
// 3-character string gives 6 bytes; the moz-url case puts a byte-order mark first.
QByteArray Utf16(const QString &text) {
  return {reinterpret_cast<const char *>(text.utf16()), text.size() * 2};
}

// The lookup only finds a warning that was shown without blocking the caller, since the test
// reaches it right after the drop call returns; it gives nullptr when no box is visible.
QMessageBox *OpenBox() {
  for (QWidget *widget : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
      return box;
  return nullptr;
}

// The cases pin down which format wins. A moz-url beats text/plain, and a uri-list skips its
// comment line and takes a remote address over a local shortcut. Plain text is trimmed. A shortcut
// file counts only by its extension and only as the list's first entry. FIFOs, files over the size
// cap and text of 9000 bytes give an empty result.
TEST(DropUrlTargetTest, EachFormatInItsTurn) {
  testing::QtApp();
  TempDir dir;
  // Upper-case extension, lower-case key and CRLF line ends: the expected ftp address shows that
  // both extension and key are matched without regard to case.
  WriteWholeFile(dir.file("x.URL"), "[InternetShortcut]\r\nurl=ftp://host/a.bin\r\n");
  WriteWholeFile(dir.file("link.desktop"), "[Desktop Entry]\nType=Link\nurl=http://host/d.zip\n");
  // Shortcut content under a .txt name: the expected empty result shows that the name, not the
  // content, makes a file a shortcut.
  WriteWholeFile(dir.file("notes.txt"), "[InternetShortcut]\nURL=http://host/n.zip\n");
  WriteWholeFile(dir.file("big.url"),
                 "[InternetShortcut]\nURL=http://host/b.zip\n" + std::string(70000, ' '));
  // A FIFO has no writer, so a blocking open or read would hang; the two-second check below proves
  // it is never read as a file.
  ASSERT_EQ(::mkfifo(dir.file("fifo.url").c_str(), 0600), 0);
  const auto file = [&](const char *name) { return "file://" + dir.file(name); };

  struct Case {
    const char *what;
    std::vector<std::pair<QString, QByteArray>> formats;
    std::string url;
  };
  const Case cases[] = {
      {"a browser's link in UTF-16 with its title",
       {{"text/x-moz-url", Utf16(QChar(0xFEFF) + QStringLiteral("http://host/dir/file.zip\nThe file"))},
        {"text/plain", "http://host/other.zip"}},
       "http://host/dir/file.zip"},
      {"the old browser format", {{"_NETSCAPE_URL", "http://host/n.zip\r\ntitle"}}, "http://host/n.zip"},
      {"the first remote address of a uri-list",
       {{"text/uri-list", QByteArray("# comment\r\n") + file("x.URL").c_str() + "\r\nhttp://host/u.zip\r\n"},
        {"text/plain", "http://host/plain.zip"}},
       "http://host/u.zip"},
      {"plain text", {{"text/plain", "  http://host/p.zip\n"}}, "http://host/p.zip"},
      {"a shortcut file with a lower-case url=",
       {{"text/uri-list", file("x.URL").c_str()}},
       "ftp://host/a.bin"},
      {"a desktop link", {{"text/uri-list", file("link.desktop").c_str()}}, "http://host/d.zip"},
      {"a text file", {{"text/uri-list", file("notes.txt").c_str()}}, ""},
      {"several files, the first no shortcut",
       {{"text/uri-list", QByteArray(file("notes.txt").c_str()) + "\r\n" + file("x.URL").c_str()}},
       ""},
      {"a FIFO named like a shortcut", {{"text/uri-list", file("fifo.url").c_str()}}, ""},
      {"an oversized shortcut", {{"text/uri-list", file("big.url").c_str()}}, ""},
      {"an oversized text", {{"text/plain", QByteArray(9000, 'a')}}, ""},
      {"nothing usable", {{"application/octet-stream", "http://host/x.zip"}}, ""},
  };
  // Each case builds a fresh QMimeData so formats never carry over from the case before.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QMimeData data;
    for (const auto &[format, bytes] : c.formats)
      data.setData(format, bytes);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(UrlFromMimeData(data), c.url);
    // Steady clock, so a clock change cannot fail the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "never waits";
  }
}

// A drop as the window system delivers it.
std::string Drop(QWidget &widget, const QMimeData &data, bool *accepted = nullptr) {
  // The sentinel tells "callback never called" apart from a callback given an empty URL.
  std::string dropped = "(none)";
  // Attaching the target turns on the widget's acceptDrops, which the test checks below.
  auto *target = new TDropURLTarget(widget, [&](const std::string &url) { dropped = url; });
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &enter);
  // The enter event's acceptance is read before the drop, because acceptance at enter decides
  // whether the window system would deliver the drop at all.
  if (accepted != nullptr)
    *accepted = enter.isAccepted();
  // The drop is sent even after a refused enter, so a target that reads refused data would show up
  // as a changed result.
  QDropEvent drop(QPointF(1, 1), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &drop);
  // The target is deleted before returning, so its callback, which captures the local `dropped`,
  // cannot outlive it.
  delete target;
  return dropped;
}

TEST(DropUrlTargetTest, DragsThatMayCarryALinkAreTakenAndReadAtTheDrop) {
  testing::QtApp();
  QWidget widget;
  QMimeData link;
  link.setText("http://host/a.zip");
  bool accepted = false;
  EXPECT_EQ(Drop(widget, link, &accepted), "http://host/a.zip");
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(widget.acceptDrops());
  QMimeData image;
  image.setData("image/png", "x");
  // An image-only drag is refused at enter and its drop calls nothing, leaving the sentinel.
  EXPECT_EQ(Drop(widget, image, &accepted), "(none)");
  EXPECT_FALSE(accepted);
}

class DropBoxTest : public ::testing::Test {
protected:
  DropBoxTest() { testing::QtApp(); }
  TempDir dir;
  // The database is in memory, so no settings file is touched; `settings` below holds a reference
  // to it, so it must be declared first.
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  // The folder lies in the fresh temporary directory and the test never fills it; the messages
  // checked below are in English.
  TTranslator translator{dir.file("Translations")};
  std::vector<std::string> added;
  // The third field is the add callback, so URLs the box accepts land in `added`; the fourth field
  // stays empty.
  TForm_DragAndDropBox box{
      {settings, translator, [this](const std::string &url) { added.push_back(url); }, {}}};
};

TEST_F(DropBoxTest, AFileLinkIsAddedAFolderLinkWarns) {
  EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
  // WindowType_Mask keeps only the type bits, so the check holds with the hint flags set.
  EXPECT_EQ((box.windowFlags() & Qt::WindowType_Mask), Qt::Tool) << "no taskbar entry";
  // 170 / 255 is about 0.667; the 0.01 tolerance covers the rounding of stored opacity.
  EXPECT_NEAR(box.windowOpacity(), 170.0 / 255.0, 0.01);
  EXPECT_EQ(box.size(), QSize(45, 45));

  // Calling the drop handler directly tests the box's URL check without a drag.
  box.DropURLTarget1Drop("http://host/dir/file.zip");
  EXPECT_EQ(added, std::vector<std::string>{"http://host/dir/file.zip"});
  EXPECT_EQ(OpenBox(), nullptr);
  // A folder address with a trailing slash, an empty string and a local file address each bring
  // the warning and add nothing.
  for (const char *unsupported : {"http://host/dir/", "", "file:///etc/passwd"}) {
    box.DropURLTarget1Drop(unsupported);
    QMessageBox *warning = OpenBox();
    ASSERT_NE(warning, nullptr) << unsupported;
    EXPECT_EQ(warning->text(), "The URL is not supported for downloading!");
    EXPECT_EQ(warning->windowTitle(), "Velmora");
    warning->accept();
    // Processing events after accept lets the closed box go away, so the next OpenBox finds only
    // the new warning.
    QApplication::processEvents();
  }
  EXPECT_EQ(added.size(), 1u);
}

TEST_F(DropBoxTest, TheBoxSnapsToItsScreenAndKeepsItsPlace) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A point 4 and 3 pixels inside the corner snaps onto it.
  box.MoveSnapped(screen.topLeft() + QPoint(4, 3));
  EXPECT_EQ(box.pos(), screen.topLeft());
  box.MoveSnapped(screen.bottomRight() + QPoint(100, 100));
  // QRect's bottomRight is inclusive (left + width - 1), so a 45-pixel box whose last pixel sits
  // on that corner starts 44 pixels before it on each axis.
  EXPECT_EQ(box.pos(), screen.bottomRight() - QPoint(44, 44)) << "never off the screen";
  // At 100 and 120 pixels from the corner no edge is near, so the place is kept as given.
  box.MoveSnapped(screen.topLeft() + QPoint(100, 120));
  box.show();
  box.hide();
  // The second box shares the settings; empty callbacks are enough since nothing is dropped on it.
  TForm_DragAndDropBox again{{settings, translator, {}, {}}};
  again.show();
  EXPECT_EQ(again.pos(), screen.topLeft() + QPoint(100, 120));
}

TEST(DropBoxPictureTest, MagentaIsAHoleRed254IsNot) {
  testing::QtApp();
  // Only exact magenta (255, 0, 255) is a hole. Red 254 at (1,0) and blue 254 at (4,1) stay solid,
  // as does the dark colour at (3,0), while magenta at (0,0), (4,0) and (3,1) is cut out.
  QImage picture(5, 2, QImage::Format_RGB32);
  picture.fill(QColor(255, 0, 255));
  picture.setPixel(1, 0, qRgb(254, 0, 255));
  picture.setPixel(2, 0, qRgb(10, 20, 30));
  picture.setPixel(3, 0, qRgb(10, 20, 30));
  picture.setPixel(4, 1, qRgb(255, 0, 254));
  const QRegion mask = MaskFromPicture(picture);
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(1, 0)));
  EXPECT_TRUE(mask.contains(QPoint(3, 0)));
  EXPECT_FALSE(mask.contains(QPoint(4, 0)));
  EXPECT_FALSE(mask.contains(QPoint(3, 1)));
  EXPECT_TRUE(mask.contains(QPoint(4, 1)));

  // The picture has the box's 45 by 45 size, and its magenta corners become holes in the window
  // shape.
  const QImage box = DropBoxPicture();
  EXPECT_EQ(box.size(), QSize(45, 45));
  EXPECT_FALSE(MaskFromPicture(box).contains(QPoint(0, 0))) << "the corners are holes";
  EXPECT_TRUE(MaskFromPicture(box).contains(QPoint(22, 22)));
}

TEST(TrayGaugePaintTest, TheGaugeFillsFromTheBottomAtAnySize) {
  testing::QtApp();
  for (int size : {16, 22, 48}) {
    SCOPED_TRACE(size);
    // Colours are stored with red in the low byte, so 0x00FFFF is yellow (255, 255, 0); 50 of 100
    // fills the lower half of the gauge in green.
    const QImage half = PaintTrayGauge({0x00FFFF, 50, 100, "50% a.zip"}, size, size);
    EXPECT_EQ(half.size(), QSize(size, size));
    // Three pixels above the bottom edge, so the sample misses the outline at any of the three
    // sizes.
    EXPECT_EQ(half.pixelColor(size / 2, size - 3), QColor(0, 0x80, 0)) << "green below";
    EXPECT_EQ(half.pixelColor(size / 2, 3), QColor(255, 255, 0)) << "the frame's colour above";
    EXPECT_EQ(half.pixelColor(1, 1), QColor(Qt::black)) << "outlined";
    EXPECT_EQ(half.pixelColor(0, 0).alpha(), 0);
    // With both values 0 no bar is painted, and the bottom shows the frame colour, 0x0000FF, which
    // is red.
    const QImage unknown = PaintTrayGauge({0x0000FF, 0, 0, "a.zip"}, size, size);
    EXPECT_EQ(unknown.pixelColor(size / 2, size - 3), QColor(255, 0, 0)) << "no bar without a size";
  }
}

} // namespace
} // namespace velmora
