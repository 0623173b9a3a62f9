/*
 * Tests TForm_Main over a real engine on a fresh data folder. The tests cover header layout,
 * damaged column settings, status colours and the sort column's background. They also cover colour
 * mapping, the hang-up panel, command enabling, menu hints, tree lines, dropped links and ending
 * the program. The fixture points VELMORA_HOME at its temporary folder before
 * TAppEnvironment::Start, then builds the categories and the engine and links them. StoreRecord
 * writes records to disk before Open, so the window loads them when it is built. The destructor
 * removes the window first and then checks that nothing stays registered on the engine's loop.
 */
#include "ui/MainWindow.h"
#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "management/DownloadRows.h"
#include "store/Categories.h"
#include "store/RecordSettings.h"
#include "support/TempDir.h"
#include "ui/DownloadListModel.h"
#include "ui/EventLoopBridge.h"
#include "ui/MainWindowFixture.h"
#include "ui/ThemeColors.h"

#include "ui/QtApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace velmora {
namespace {

// The real window over a download system on a fresh data folder.
class MainWindowTest : public ::testing::Test {
protected:
  // The environment variable must be set before Start, which makes the app's paths lie inside
  // `home`.
  MainWindowTest() {
    testing::QtApp();
    setenv("VELMORA_HOME", home.path().c_str(), 1);
    app = TAppEnvironment::Start();
    categories = std::make_unique<TCategoryList>(app->Paths.categoryFile, TCategoryDefaults{});
    engine = std::make_unique<TGetEngine>(*app, TGetOptions{});
    engine->RecordContext.Categories = categories.get();
  }
  ~MainWindowTest() override {
    // The window goes before the engine, and a few passes of the loop let deferred removals
    // finish; the count of 0 shows the window left no registrations behind.
    window.reset();
    for (int i = 0; i < 5; ++i)
      engine->Loop.runOnce(0);
    EXPECT_EQ(engine->Loop.registeredCount(), 0u);
  }
  void Open() {
    window = std::make_unique<TForm_Main>(testing::MainWindowContext(*app, *engine, *categories));
    window->WMMYMSG();
  }
  // The record is saved with its file present, so loading keeps it; FileSize 1000 is only the
  // stored figure.
  void StoreRecord(const std::string &name, const std::string &status) {
    TLocalDownloadinfo record(TUrl("http://127.0.0.1/" + name), "", engine->RecordContext);
    record.LocalFileName = home.file(name);
    record.SetStatus(status);
    record.FileSize = 1000;
    testing::WriteWholeFile(record.LocalFileName, "x"); // a done record whose file is gone is dropped
    // ASSERT_TRUE here returns only from this helper, not from the calling test.
    ASSERT_TRUE(record.SaveDatFile());
  }

  testing::TempDir home;
  std::unique_ptr<TAppEnvironment> app;
  std::unique_ptr<TCategoryList> categories;
  std::unique_ptr<TGetEngine> engine;
  std::unique_ptr<TForm_Main> window;
};

TEST_F(MainWindowTest, DefaultHeaderOrderAndVisibility) {
  Open();
  const QHeaderView *header = window->List()->header();
  std::vector<std::string> shown;
  // Walking visual positions and mapping each to its logical column lists the shown captions in
  // on-screen order.
  for (int position = 0; position < header->count(); ++position) {
    const int column = header->logicalIndex(position);
    if (!header->isSectionHidden(column))
      shown.push_back(kColumnCaptions[column]);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"File Name", "Status", "Completed", "Total", "Time Left", "kB/s",
                                             "Save Path"}));
  EXPECT_EQ(header->visualIndex(lcSavePath), 6);
  EXPECT_EQ(header->visualIndex(lcTimeAdded), 7);
  EXPECT_TRUE(header->isSectionHidden(lcTimeAdded));
  EXPECT_TRUE(header->isSectionHidden(lcDescription));
  for (int column = 0; column < kListColumnCount; ++column) { // no default caption is cut
    if (!header->isSectionHidden(column)) {
      // Each shown column must fit its caption plus the header margin on both sides.
      EXPECT_GE(header->sectionSize(column),
                header->fontMetrics().horizontalAdvance(kColumnCaptions[column]) +
                    2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin))
          << column;
    }
  }
  // The tree's width without a setting: one default, at start-up as when it is shown again.
  EXPECT_EQ(window->Tree()->width(), 150);
}

TEST_F(MainWindowTest, DamagedColumnSettingsGiveAUsableHeader) {
  for (const char *key : kColumnKeys) {
    // Every position 3, negative widths and all columns hidden, with a sort column far past the
    // last one.
    app->Settings->WriteInteger("Options", std::string("VDT_Downloads_ColPos_") + key, 3); // all the same
    app->Settings->WriteInteger("Options", std::string("VDT_Downloads_ColWidth_") + key, -50);
    app->Settings->WriteBool("Options", std::string("VDT_Downloads_ColVisible_") + key, false);
  }
  app->Settings->WriteInteger("Options", "VDT_Downloads_SortByColumn", 77);
  Open();
  const QHeaderView *header = window->List()->header();
  // With damaged settings the file name column is shown again, Save Path keeps its default place
  // 6, widths are at least 20, and the bad sort column becomes -1.
  EXPECT_FALSE(header->isSectionHidden(lcFileName));
  EXPECT_EQ(header->visualIndex(lcSavePath), 6);
  EXPECT_GE(header->sectionSize(lcFileName), 20);
  EXPECT_EQ(window->Rows()->SortColumn, -1);
}

TEST_F(MainWindowTest, EveryStatusPaintsInItsColour) {
  const TConstants &words = app->Words;
  const std::vector<std::pair<std::string, TStatusCode>> statuses = {
      {words.Downloading, kStatusCodeDownloading},
      {words.Paused, kStatusCodePaused},
      {words.Done, kStatusCodeDone},
      {words.Timeout, kStatusCodeError},
      {words.Idle, 3}};
  for (std::size_t i = 0; i < statuses.size(); ++i)
    StoreRecord(std::string(1, static_cast<char>('a' + i)) + ".bin", words.Paused);
  Open();
  window->resize(800, 400);
  window->show();
  const TLDIList records = window->DownloadSystem()->AllRecords();
  ASSERT_EQ(records.Count(), statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    records.Get(i)->Status = statuses[i].first;
    records.Get(i)->StatusImage = statuses[i].second;
    window->UpdateRow(*records.Get(i));
  }
  // Flush applies the pending row updates before the list is painted.
  window->Rows()->Flush();
  window->List()->clearSelection();
  // With no selection or current row, no highlight paints over the status colours.
  window->List()->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  QApplication::processEvents();
  const QImage image = window->List()->viewport()->grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      colours.insert(image.pixel(x, y) & 0xFFFFFF);
  const QPalette palette = QApplication::palette();
  for (TColor expected : {kStandardTheme.Downloading, kStandardTheme.Paused, kStandardTheme.Done,
                          kStandardTheme.Error, kStandardTheme.Other}) {
    // Glyph edges are blended with the background: a stroke's core comes close to the colour.
    const QColor want = ToQColor(expected, palette);
    // The sum of channel differences must stay below 48; for example (200, 10, 0) against (230, 0,
    // 5) gives 30 + 10 + 5 = 45 and counts as found.
    const bool found = std::any_of(colours.begin(), colours.end(), [&](QRgb c) {
      return std::abs(qRed(c) - want.red()) + std::abs(qGreen(c) - want.green()) +
                 std::abs(qBlue(c) - want.blue()) <
             48;
    });
    // Lists each row's name, status and image code for the failure message.
    std::string rows;
    for (std::size_t i = 0; i < window->Rows()->Count(); ++i)
      rows += window->Rows()->Row(i).FileName + " " + window->Rows()->Row(i).Status + " " +
              std::to_string(window->Rows()->Row(i).LDI->StatusImage) + "; ";
    EXPECT_TRUE(found) << std::hex << expected << " " << rows;
  }
}

TEST_F(MainWindowTest, TheSortColumnHasItsOwnBackgroundAndFollowsTheHeader) {
  StoreRecord("a.bin", app->Words.Paused);
  Open();
  window->resize(900, 300);
  window->show();
  QTreeView *list = window->List();
  // The right end of a cell holds no text: its colour is the cell's background.
  const auto background = [&](int column) {
    QApplication::processEvents();
    const QRect cell = list->visualRect(list->model()->index(0, column));
    // The sample is 2 pixels inside the cell's right edge on its middle line.
    return list->viewport()->grab().toImage().pixel(cell.right() - 2, cell.center().y()) & 0xFFFFFF;
  };
  list->clearSelection();
  list->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  ASSERT_EQ(window->Rows()->SortColumn, lcFileName);
  EXPECT_NE(background(lcSavePath), 0xF7F7F7u);
  QHeaderView *header = list->header();
  // 5 pixels into the Save Path section at half the header's height.
  const QPoint onSavePath(header->sectionViewportPosition(lcSavePath) + 5, header->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, onSavePath, header->viewport()->mapToGlobal(onSavePath),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, onSavePath, header->viewport()->mapToGlobal(onSavePath),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // A press and release on the header make a click, which moves the sort to that column.
  QApplication::sendEvent(header->viewport(), &press);
  QApplication::sendEvent(header->viewport(), &release);
  ASSERT_EQ(window->Rows()->SortColumn, lcSavePath);
  // Only the sorted column gets the 0xF7F7F7 background; the file name column loses it.
  EXPECT_EQ(background(lcSavePath), 0xF7F7F7u);
  EXPECT_NE(background(lcFileName), 0xF7F7F7u);
}

TEST_F(MainWindowTest, ColoursMapToThePaletteAndStoredValues) {
  const QPalette palette = QApplication::palette();
  // Stored colours keep red in the low byte, so 0x0000FF is red and 0xF0FBFF becomes (0xFF, 0xFB,
  // 0xF0).
  EXPECT_EQ(ToQColor(0x0000FF, palette), QColor(255, 0, 0));
  EXPECT_EQ(ToQColor(0xF0FBFF, palette), QColor(0xFF, 0xFB, 0xF0));
  // A value above kSystemColor picks a palette colour; kSystemColor + 5 gives Base.
  EXPECT_EQ(ToQColor(kSystemColor + 5, palette), palette.color(QPalette::Base));
  app->Settings->WriteInteger("Options", "ColorTheme", 1);
  EXPECT_EQ(LoadThemeColors(*app->Settings), kVelmTheme);
  // With ColorTheme 7, the Done colour is read from Custom_Color_Done.
  app->Settings->WriteInteger("Options", "ColorTheme", 7);
  app->Settings->WriteInteger("Options", "Custom_Color_Done", 0x123456);
  EXPECT_EQ(LoadThemeColors(*app->Settings).Done, 0x123456u);
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

TEST_F(MainWindowTest, HangUpPanelClickSwitchesTheSettingWithoutDialUp) {
  Open();
  auto *panel = window->findChild<QLabel *>("StatusBar_Panel1");
  ASSERT_NE(panel, nullptr);
  // A press alone, without a release, switches the setting.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(panel, &press);
  // The first press sets DisconnectAfterDownload, but the label says Disabled because dial-up is
  // off.
  EXPECT_TRUE(app->Settings->ReadBool("Options", "DisconnectAfterDownload", false));
  EXPECT_EQ(panel->text().toStdString(), "Hang Up Disabled"); // dial-up is not in use
  app->Settings->WriteBool("Options", "ConnectUsingDialUp", true);
  QApplication::sendEvent(panel, &press);
  // Once dial-up is on, the second press clears the setting and the third sets it again, so the
  // label reads Enabled.
  QApplication::sendEvent(panel, &press);
  EXPECT_EQ(panel->text().toStdString(), "Hang Up Enabled");
}

// The items follow the focused row; keys and items run the commands; an item whose window is not
// connected stays disabled.
TEST_F(MainWindowTest, CommandsFollowTheFocusedRowAndKeysRunThem) {
  StoreRecord("a.zip", app->Words.Done);
  StoreRecord("b.bin", app->Words.Paused);
  Open();
  window->show();
  QApplication::processEvents();
  ASSERT_EQ(window->Rows()->Count(), 2u);
  // Processing events after moving the current row lets the actions update their enabled state.
  const auto focus = [&](int row) {
    window->List()->setCurrentIndex(window->List()->model()->index(row, 0));
    QApplication::processEvents();
  };
  struct Case {
    int row;
    std::vector<std::pair<const char *, bool>> enabled;
  };
  // Row 0 is the done a.zip, so extracting and redownloading work while pausing and scheduling do
  // not. Row 1 is the paused b.bin, so it can be paused, resumed and scheduled but not extracted
  // or viewed as text.
  const std::vector<Case> cases = {
      {0,
       {{"Extract1", true},
        {"Extract2", true},
        {"PauseDownload1", false},
        {"Schedule1", false},
        {"Redownload1", true},
        {"DeleteDownload1", true},
        {"ExtractandInstall1", false}}},
      {1,
       {{"Extract1", false},
        {"PauseDownload1", true},
        {"ResumeDownload1", true},
        {"Schedule1", true},
        {"Redownload1", true},
        {"Viewastext2", false}}},
  };
  for (const Case &c : cases) {
    focus(c.row);
    for (const auto &[name, enabled] : c.enabled) {
      // ASSERT_NE stops the case before a null action is dereferenced.
      ASSERT_NE(window->Action(name), nullptr) << name;
      EXPECT_EQ(window->Action(name)->isEnabled(), enabled) << name << " on row " << c.row;
    }
  }
  // The context leaves the options window out, so its item stays disabled.
  EXPECT_FALSE(window->Action("Options1")->isEnabled()) << "no window connected";
  for (const char *name : {"AddURL1", "AddURL2", "About1", "AddCategory1", "AddCategory2"})
    EXPECT_TRUE(window->Action(name)->isEnabled()) << name << ": the main window brings its dialog";
  EXPECT_TRUE(window->Action("Properties1")->isEnabled()) << "the main window brings its Properties dialog";
  for (const char *name : {"MainWindow1", "Configuration2", "BrowserIntegration1",
                           "ShutdownAfterDownloading1", "DownloadBasket2", "Exit2"})
    EXPECT_NE(window->Action(name), nullptr) << name;

  // Schedule from the popup item of the focused paused row (rows by file name: a.zip, b.bin).
  window->Action("ScheduleDownload1")->trigger();
  EXPECT_EQ(window->Rows()->Row(1).LDI->Url.FileName, "b.bin");
  EXPECT_EQ(window->Rows()->Row(1).LDI->Status, app->Words.Scheduled);
  // Delete on a done row asks nothing and takes it from the list, not its file from the disk.
  focus(0);
  // Delete acts on the selection, so the focused row is selected in full first.
  window->List()->selectionModel()->select(window->List()->currentIndex(),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(window->List(), &press);
  // Flush applies the removal before the count is read.
  window->Rows()->Flush();
  EXPECT_EQ(window->Rows()->Count(), 1u);
  EXPECT_TRUE(std::filesystem::exists(home.file("a.zip")));
}

// A highlighted menu item's hint shows in the first panel; an item without one and a closed menu
// leave "Ready" there. Qt's own handling would hide the panels behind a message instead.
TEST_F(MainWindowTest, MenuItemHintsShowInTheFirstPanel) {
  Open();
  window->show();
  auto *panel = window->findChild<QLabel *>("StatusBar_Panel0");
  ASSERT_NE(panel, nullptr);
  QAction *addUrl = window->Action("AddURL1");
  auto *menu = qobject_cast<QMenu *>(addUrl->parent());
  ASSERT_NE(menu, nullptr);
  // Activating the menu bar entry opens the menu as a click would; highlighting an item needs an
  // open menu.
  window->menuBar()->setActiveAction(menu->menuAction()); // opened from the menu bar, as by a click
  ASSERT_TRUE(menu->isVisible());
  menu->setActiveAction(addUrl);
  EXPECT_EQ(panel->text().toStdString(), "Add a new URL to your download list");
  EXPECT_TRUE(panel->isVisible());
  // Pause1 has no hint, so the panel shows Ready again.
  menu->setActiveAction(window->Action("Pause1"));
  EXPECT_EQ(panel->text().toStdString(), "Ready");
  menu->setActiveAction(addUrl);
  // Closing the menu with an item still highlighted also brings back Ready.
  menu->hide();
  EXPECT_EQ(panel->text().toStdString(), "Ready");
}

// GridLines also draws the lines that connect the view tree's nodes; without it the indentation
// of a leaf stays empty.
TEST_F(MainWindowTest, TreeLinesFollowGridLines) {
  // Counts pixels left of the Paused item, in its indentation, that differ from the Base colour;
  // only branch lines paint there.
  const auto branchPixels = [this] {
    QTreeWidget *tree = window->Tree();
    const QList<QTreeWidgetItem *> found = tree->findItems("Paused", Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1);
    const QRect row = tree->visualItemRect(found.front());
    const QImage image = tree->viewport()->grab().toImage();
    const QRgb background = tree->palette().color(QPalette::Base).rgb();
    int pixels = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = 0; x < row.left(); ++x)
        pixels += image.pixel(x, y) != background ? 1 : 0;
    return pixels;
  };
  Open();
  window->show();
  EXPECT_EQ(branchPixels(), 0);
  window->DrawGridLines(true);
  // Through the row's own level and the level of "Status", which "History" follows.
  const int withLines = branchPixels();
  // With lines on, more pixels are painted than one indentation's width.
  EXPECT_GT(withLines, window->Tree()->indentation());
  window->DrawGridLines(false);
  EXPECT_EQ(branchPixels(), 0);
}

TEST_F(MainWindowTest, ALinkDroppedOnTheWindowIsAddedOtherTextIsIgnored) {
  // Without the save dialog, a dropped link is added with no question.
  app->Settings->WriteBool("Options", "ShowSaveDialog", false);
  Open();
  window->show();
  QApplication::processEvents();
  // Enter comes before the drop, as the window system sends them, since a refused enter would stop
  // the drop.
  const auto drop = [&](const char *text) {
    QMimeData data;
    data.setText(text);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &dropped);
  };
  // Leading spaces and the newline are trimmed, and the record is named dropped.zip.
  drop("  http://127.0.0.1:9/dropped.zip\n");
  const TLDIList &records = window->DownloadSystem()->AllRecords();
  ASSERT_EQ(records.Count(), 1u);
  EXPECT_EQ(records.Get(0)->Url.FileName, "dropped.zip");
  // Without a word, as a drop the window cannot use is no question to the user.
  drop("http://127.0.0.1:9/folder/");
  drop("mailto:someone@example.org");
  EXPECT_EQ(records.Count(), 1u);
  // No message box was left open by either refused drop.
  for (QWidget *widget : QApplication::topLevelWidgets())
    EXPECT_EQ(qobject_cast<QMessageBox *>(widget), nullptr);
}

// The end of the program ends Qt's loop even while a window declines to close, as the download
// complete dialog does from its title bar.
TEST_F(MainWindowTest, TerminateEndsTheLoopEvenWhileAWindowDeclinesToClose) {
  class Declining : public QWidget {
  protected:
    // Ignoring the close event keeps the window open, standing in for a dialog that declines to
    // close.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
  };
  Open();
  window->show();
  Declining declining;
  declining.show();
  // The bridge lets the engine's loop run while Qt's loop runs.
  TEventLoopBridge bridge(engine->Loop);
  // Terminate is queued, so it runs only once exec below has started the loop.
  QTimer::singleShot(0, [this] { window->Terminate(); });
  QTimer giveUp; // gone with the test, so it never ends a later test's loop
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  giveUp.start(5000);
  // Terminate ends the loop with 0; reaching the five-second timer would end it with 1.
  EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
} // namespace velmora
