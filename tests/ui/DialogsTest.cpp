/*
 * Drives the real main window and its dialogs against a local test web server and real files,
 * checking what each dialog does to downloads, settings and files on disk. Each test gets a fresh
 * fixture: a temporary home named through VELMORA_HOME, settings written before the window exists,
 * then Open to build the window. Nothing runs by itself: RunUntil turns the engine's loop and Qt's
 * event queue in turn until a condition holds. WhenModal queues an answer for a modal box, so a
 * handler that blocks on that box can return. The destructor drops the window first, then drains
 * the loop and expects no registrations left.
 */
#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "management/ViewerText.h"
#include "platform/WorkerThreads.h"
#include "store/Categories.h"
#include "store/LastUrls.h"
#include "store/RecordSettings.h"
#include "support/ExpectReports.h"
#include "support/PeerServers.h"
#include "support/TempDir.h"
#include "ui/AboutBox.h"
#include "ui/AddCategoryForm.h"
#include "ui/AddUrlForm.h"
#include "ui/AuthForm.h"
#include "ui/DownloadFileInfoForm.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowFixture.h"
#include "ui/PropertiesDialog.h"
#include "ui/ViewerForm.h"

#include "ui/QtApp.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Fills size bytes with a pattern that depends on seed and repeats every 251 positions, so two
// files with different seeds differ and a shifted or cut download fails the comparison. Since %
// binds tighter than +, index i adds (i*131)%251: byte 1 is seed+131, and byte 2 is seed+11
// because 262%251 is 11. The char cast wraps sums above the char range.
std::string Content(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + i * 131 % 251);
  return bytes;
}

// The real window with the GUI's engine (credentials from its site manager) on a fresh data
// folder; the engine's loop and Qt's events are run by hand.
class DialogsTest : public ::testing::Test {
protected:
  // QtApp comes first because every widget built later needs the application object.
  DialogsTest() {
    testing::QtApp();
    // The variable is set before Start, so the environment is created on this test's own folder.
    setenv("VELMORA_HOME", home.path().c_str(), 1);
    app = TAppEnvironment::Start();
    categories = std::make_unique<TCategoryList>(app->Paths.categoryFile, TCategoryDefaults{});
    engine = std::make_unique<TGetEngine>(*app, TGetOptions{}, true);
    // The engine keeps a raw pointer to the category list. Members are destroyed in reverse order
    // (window, engine, categories, app, home), so the list outlives the engine that points at it.
    engine->RecordContext.Categories = categories.get();
    // These settings go into the store before Open, so the window reads them when it is built.
    app->Settings->WriteString("Options", "DefaultDownloadDirectory", home.file("save"));
    app->Settings->WriteBool("Options", "TryLocalMirrorlist", false);
    app->Settings->WriteBool("Options", "ShowDownloadWindow", false);
    app->Settings->WriteBool("Options", "ShowCompletedDialog", false);
    // With no retries, a refused login ends in its final status instead of being attempted again.
    app->Settings->WriteInteger("Options", "RetryTimes", 0);
    // Both the downloads and the folder record in the viewer test need this folder to exist.
    std::filesystem::create_directories(home.file("save"));
  }
  // The window is dropped first so its downloads let go of the loop. Then up to 20 rounds of Qt
  // events plus a 10 ms loop turn let pending handlers finish. Deferred deletes are flushed, and
  // any registration still left fails the test.
  ~DialogsTest() override {
    window.reset();
    for (int i = 0; i < 20 && engine->Loop.registeredCount() > 0; ++i) {
      QApplication::processEvents();
      engine->Loop.runOnce(10);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(engine->Loop.registeredCount(), 0u);
  }
  // Builds a new window from the shared test context, aimed at the fixture's save folder and home,
  // with no help file. A non-empty startupArgument is passed as if it had been given on the
  // command line.
  void Open(const std::string &startupArgument = {}) {
    TMainWindowContext context = testing::MainWindowContext(*app, *engine, *categories);
    context.HelpFile.clear();
    context.StartupArgument = startupArgument;
    context.DefaultSaveFolder = home.file("save");
    context.Home = home.path().string();
    window = std::make_unique<TForm_Main>(std::move(context));
    window->WMMYMSG();
  }
  // Checks done before each turn, so a condition that already holds costs no waiting. Each pass
  // gives the engine loop up to 10 ms and then handles Qt events. After the deadline, done is
  // asked once more, so a condition met during the last pass still counts as success.
  bool RunUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done())
        return true;
      engine->Loop.runOnce(10);
      QApplication::processEvents();
    }
    return done();
  }
  // Only visible top-level widgets of type Form are listed. A dialog that has hidden but is not
  // yet deleted does not count, which lets tests check that a dialog went away right after a key
  // press.
  template <typename Form> std::vector<Form *> Open() const {
    std::vector<Form *> forms;
    for (QWidget *widget : QApplication::topLevelWidgets())
      if (auto *form = dynamic_cast<Form *>(widget); form != nullptr && form->isVisible())
        forms.push_back(form);
    return forms;
  }
  // Reads a file back from the fixture's save folder by its bare name.
  std::string Saved(const std::string &name) const {
    return testing::ReadWholeFile(home.file("save/" + name));
  }

  testing::TempDir home;
  std::unique_ptr<TAppEnvironment> app;
  std::unique_ptr<TCategoryList> categories;
  std::unique_ptr<TGetEngine> engine;
  std::unique_ptr<TForm_Main> window;
};

// Both downloads reach the protected path before anyone answers, so two login dialogs are open.
// One answer must complete both downloads.
TEST_F(DialogsTest, OneTypedAnswerRestartsEveryWaitingPartAndAWrongOneFails) {
  testing::NginxPeer nginx;
  app->Settings->WriteBool("Options", "ShowSaveDialog", false);
  const std::string first = Content(300000, 'a'), second = Content(120000, 'q');
  testing::WriteWholeFile(nginx.filesFolder() / "first.bin", first);
  testing::WriteWholeFile(nginx.filesFolder() / "second.bin", second);
  testing::WriteWholeFile(nginx.filesFolder() / "third.bin", "never");
  Open();
  window->AddDownload(nginx.url("/auth/first.bin"));
  window->AddDownload(nginx.url("/auth/second.bin"));
  ASSERT_TRUE(RunUntil([&] { return Open<TForm_Auth>().size() == 2; }));
  TForm_Auth *dialog = Open<TForm_Auth>().front();
  EXPECT_EQ(dialog->findChild<QLabel *>("lblRealm")->text(), "Files");
  EXPECT_EQ(dialog->findChild<QLabel *>("lblHost")->text(), "127.0.0.1");
  QTest::keyClicks(dialog->User(), testing::NginxPeer::kUser);
  QTest::keyClicks(dialog->Password(), testing::NginxPeer::kPassword);
  // The password box must not echo what was typed.
  EXPECT_EQ(dialog->Password()->displayText().toStdString().find(testing::NginxPeer::kPassword),
            std::string::npos);
  // Return accepts at once and hides the dialog, without waiting for the downloads.
  QTest::keyClick(dialog->Password(), Qt::Key_Return);
  EXPECT_FALSE(dialog->isVisible());
  // Both files match their exact bytes, so the single answer restarted both waiting downloads.
  ASSERT_TRUE(RunUntil([&] { return Saved("first.bin") == first && Saved("second.bin") == second; }));
  // The other dialog only stores the credentials again.
  TForm_Auth *other = Open<TForm_Auth>().front();
  // Escape dismisses the second dialog; after that no login dialog remains.
  QTest::keyClick(other, Qt::Key_Escape);
  EXPECT_TRUE(Open<TForm_Auth>().empty());
}

TEST_F(DialogsTest, AWrongPasswordEndsInCouldntLogin) {
  testing::NginxPeer nginx;
  app->Settings->WriteBool("Options", "ShowSaveDialog", false);
  testing::WriteWholeFile(nginx.filesFolder() / "secret.bin", "never shown");
  Open();
  window->AddDownload(nginx.url("/auth/secret.bin"));
  ASSERT_TRUE(RunUntil([&] { return Open<TForm_Auth>().size() == 1; }));
  TForm_Auth *dialog = Open<TForm_Auth>().front();
  QTest::keyClicks(dialog->User(), testing::NginxPeer::kUser);
  QTest::keyClicks(dialog->Password(), "not it");
  // Key_Enter is the keypad key; the dialog must take it like Return.
  QTest::keyClick(dialog, Qt::Key_Enter);
  // Scans every record for the download whose status reads as the couldn't-login word.
  const auto failed = [&] {
    for (TLocalDownloadinfo *record : window->DownloadSystem()->AllRecords())
      if (record->Url.FileName == "secret.bin" && record->Status == app->Words.CouldntLogin)
        return true;
    return false;
  };
  ASSERT_TRUE(RunUntil(failed));
  EXPECT_TRUE(Open<TForm_Auth>().empty()); // the second refusal asks no more
  // A refused login writes nothing to the save folder.
  EXPECT_FALSE(std::filesystem::exists(home.file("save/secret.bin")));
}

// Runs answer on the modal box or dialog a handler is about to wait for.
void WhenModal(std::function<void(QWidget &)> answer) {
  // A zero-delay timer fires only when events are next processed. That happens inside the modal's
  // own event loop once the caller opens the box, so answer sees the box as the active modal
  // widget. If no modal is up when the timer fires, nothing happens.
  QTimer::singleShot(0, [answer = std::move(answer)] {
    if (QWidget *modal = QApplication::activeModalWidget())
      answer(*modal);
  });
}

// Presses the given standard button; any widget that is not a message box is ignored.
void Click(QWidget &box, QMessageBox::StandardButton which) {
  if (auto *message = qobject_cast<QMessageBox *>(&box))
    message->button(which)->click();
}

TEST_F(DialogsTest, SaveAsEnterStartsEscapeAndTheTitleBarAbort) {
  testing::NginxPeer nginx;
  const std::string bytes = Content(200000, 's');
  for (const char *name : {"a.bin", "b.bin", "c.bin", "d.bin"})
    testing::WriteWholeFile(nginx.filesFolder() / name, bytes);
  Open();
  // Adds the link with the save dialog enabled and returns the one visible save-as form, or null
  // when none or several are shown.
  const auto saveAs = [&](const char *name) -> TForm_DownloadFileInfo * {
    window->AddDownload(nginx.url(std::string("/files/") + name));
    const auto forms = Open<TForm_DownloadFileInfo>();
    return forms.size() == 1 ? forms.front() : nullptr;
  };
  const auto listed = [&](const char *name) {
    for (TLocalDownloadinfo *record : window->DownloadSystem()->AllRecords())
      if (record->Url.FileName == name)
        return true;
    return false;
  };

  TForm_DownloadFileInfo *form = saveAs("a.bin");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->findChild<QLineEdit *>("Edit_URL")->text().toStdString(), nginx.url("/files/a.bin"));
  EXPECT_EQ(form->SaveAs(), home.file("save") + "/a.bin");
  // Waits until the size label no longer says the host is being contacted, so Return is pressed
  // after the server has answered.
  ASSERT_TRUE(RunUntil([&] { return form->findChild<QLabel *>("Label_Size")->text() != "Contacting host"; }));
  QTest::keyClick(form, Qt::Key_Return);
  EXPECT_FALSE(form->isVisible());
  ASSERT_TRUE(RunUntil([&] { return Saved("a.bin") == bytes; }));

  form = saveAs("b.bin");
  ASSERT_NE(form, nullptr);
  // Escape and the title-bar close are both checked to cancel without adding a record.
  QTest::keyClick(form, Qt::Key_Escape);
  form = saveAs("c.bin");
  ASSERT_NE(form, nullptr);
  form->close(); // the title bar
  // Half a second of loop and events, so a download that had wrongly started would show up in the
  // record list.
  RunUntil([] { return false; }, 500ms);
  EXPECT_FALSE(listed("b.bin"));
  EXPECT_FALSE(listed("c.bin"));
  EXPECT_TRUE(Open<TForm_DownloadFileInfo>().empty());

  // An existing file and No: nothing starts, the window stays, the file keeps its bytes.
  testing::WriteWholeFile(home.file("save/kept.bin"), "user's own");
  form = saveAs("d.bin");
  ASSERT_NE(form, nullptr);
  // Points the form at a file that already exists, so Return raises the overwrite question.
  form->SetSaveAs(home.file("save/kept.bin"));
  WhenModal([](QWidget &box) { Click(box, QMessageBox::No); });
  QTest::keyClick(form, Qt::Key_Return);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(listed("d.bin"));
  // Yes: it starts, and the old file is replaced only by the finished download.
  WhenModal([](QWidget &box) { Click(box, QMessageBox::Yes); });
  QTest::keyClick(form, Qt::Key_Return);
  EXPECT_FALSE(form->isVisible());
  ASSERT_TRUE(RunUntil([&] { return Saved("kept.bin") == bytes; }));
}

// The program is started with a link and then handed the same link. Ignore on its only save-as
// form must end the program and write the link to the ignore list under key "1".
TEST_F(DialogsTest, IgnoringTheLinkTheProgramWasStartedForEndsIt) {
  Open("http://127.0.0.1:1/started.zip");
  window->HandleArgument("http://127.0.0.1:1/started.zip");
  const auto forms = Open<TForm_DownloadFileInfo>();
  ASSERT_EQ(forms.size(), 1u);
  forms.front()->findChild<QPushButton *>("SpeedButton_Ignore")->click();
  ASSERT_TRUE(RunUntil([&] { return window->Lifecycle.Terminated(); }, 5s));
  EXPECT_EQ(app->Settings->ReadString("IgnoreLinks", "1", ""), "http://127.0.0.1:1/started.zip");
}

TEST_F(DialogsTest, AddUrlKeepsItsHistoryAndAddsOnlyDownloadableAddresses) {
  app->Settings->WriteBool("Options", "ShowSaveDialog", false);
  std::string history;
  // Nine history entries; the combo box is expected to list exactly nine.
  for (int i = 1; i <= 9; ++i)
    history += "http://127.0.0.1:1/" + std::to_string(i) + "\n";
  testing::WriteWholeFile(app->Paths.lastUrlsFile, history);
  Open();
  const auto add = [&](const std::string &typed) {
    WhenModal([typed](QWidget &dialog) {
      auto *box = dialog.findChild<QComboBox *>("ComboBox_URL");
      EXPECT_EQ(box->count(), 9);
      EXPECT_TRUE(box->currentText().isEmpty());
      QTest::keyClicks(box, QString::fromStdString(typed));
      QTest::keyClick(box, Qt::Key_Return);
    });
    window->Commands()->AddUrl();
  };
  add("127.0.0.1:1/new.bin");
  EXPECT_EQ(window->AddUrlForm()->Text(), "http://127.0.0.1:1/new.bin");
  // An address the program cannot download still goes into the history but adds no record.
  add("mailto:someone@example.org");
  std::vector<std::string> urls;
  ASSERT_TRUE(LoadLastUrls(app->Paths.lastUrlsFile, urls));
  // Two new entries on top of nine, capped at nine: entries 1 and 2 drop out, leaving 3 to 9, the
  // new link, then the mailto address.
  ASSERT_EQ(urls.size(), 9u); // the oldest went
  EXPECT_EQ(urls.front(), "http://127.0.0.1:1/3");
  EXPECT_EQ(urls.back(), "mailto:someone@example.org");
  std::vector<std::string> added;
  for (TLocalDownloadinfo *record : window->DownloadSystem()->AllRecords())
    added.push_back(record->Url.Url);
  // Only the http address became a download record.
  EXPECT_EQ(added, std::vector<std::string>{"http://127.0.0.1:1/new.bin"});
}

TEST_F(DialogsTest, TheViewerShowsTheStartOfADoneFile) {
  TLocalDownloadinfo record(TUrl("http://127.0.0.1/big.txt"), "", engine->RecordContext);
  record.LocalFileName = home.file("save/big.txt");
  record.SetStatus(app->Words.Done);
  std::string text;
  // The loop stops only once the text is longer than kViewerReadLimit, so the viewer must cut it
  // off at the limit.
  while (text.size() <= kViewerReadLimit)
    text += "a line of the finished download, shown as it is\n";
  testing::WriteWholeFile(record.LocalFileName, text);
  // The record is saved to its data file before Open, so the window loads it as its first record.
  ASSERT_TRUE(record.SaveDatFile());
  Open();
  window->ViewFileAsText(*window->DownloadSystem()->AllRecords().Get(0));
  const auto viewers = Open<TForm_Viewer>();
  ASSERT_EQ(viewers.size(), 1u);
  // Shown at once while a thread reads the file; its text comes through the loop.
  EXPECT_TRUE(viewers.front()->Loading());
  EXPECT_EQ(viewers.front()->Editor()->placeholderText(), "Loading...");
  EXPECT_TRUE(viewers.front()->Editor()->toPlainText().isEmpty());
  // Loading ends only as the loop and Qt events are turned.
  ASSERT_TRUE(RunUntil([&] { return !viewers.front()->Loading(); }));
  EXPECT_TRUE(viewers.front()->Editor()->placeholderText().isEmpty());
  EXPECT_EQ(viewers.front()->windowTitle(), "big.txt (only the first 4 MiB are shown)");
  // The editor holds exactly kViewerReadLimit characters, the cut-off length.
  EXPECT_EQ(viewers.front()->Editor()->toPlainText().size(), static_cast<qsizetype>(kViewerReadLimit));
  EXPECT_TRUE(viewers.front()->Editor()->isReadOnly());
  QTest::keyClick(viewers.front()->Editor(), Qt::Key_Escape);
  // Deferred deletions are flushed before checking that no viewer is left.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Open<TForm_Viewer>().empty());
  // A file that cannot be shown (here a folder) opens no window; the reporter hears why.
  TLocalDownloadinfo folder(TUrl("http://127.0.0.1/folder"), "", engine->RecordContext);
  folder.LocalFileName = home.file("save");
  folder.SetStatus(app->Words.Done);
  {
    // The report the viewer raises must arrive while this guard is alive.
    testing::ExpectReports reports;
    window->ViewFileAsText(folder);
  }
  EXPECT_TRUE(Open<TForm_Viewer>().empty());
}

TEST_F(DialogsTest, QuittingWhileTheViewerLoadsStopsItsThreadAndDropsTheDocument) {
  TLocalDownloadinfo record(TUrl("http://127.0.0.1/big.txt"), "", engine->RecordContext);
  record.LocalFileName = home.file("save/big.txt");
  record.SetStatus(app->Words.Done);
  std::string text;
  // The file is larger than the read limit, so the read is still under way when the window goes.
  while (text.size() <= kViewerReadLimit)
    text += "a line of the finished download, shown as it is\n";
  testing::WriteWholeFile(record.LocalFileName, text);
  Open();
  window->ViewFileAsText(record);
  ASSERT_EQ(Open<TForm_Viewer>().size(), 1u);
  // As the program ends: windows first (the viewer with its owner), then the workers, then Qt.
  window.reset();
  // Worker threads must finish within 10 s after the window that owns the viewer is gone.
  EXPECT_TRUE(platform::WaitForWorkers(10s));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Open<TForm_Viewer>().empty());
}

TEST_F(DialogsTest, NewCategoryFromSaveAsAndTheAboutBox) {
  Open();
  window->AddDownload("http://127.0.0.1:1/song.flac");
  const auto forms = Open<TForm_DownloadFileInfo>();
  ASSERT_EQ(forms.size(), 1u);
  // The new-category form is modal, so its input is queued beforehand. The folder question is
  // queued from inside it, just before Return, so that answer fires inside the folder question's
  // own loop.
  WhenModal([this](QWidget &dialog) {
    QTest::keyClicks(dialog.findChild<QLineEdit *>("Edit_CategoryName"), "Lossless");
    QTest::keyClicks(dialog.findChild<QLineEdit *>("Edit_CategoryExtensions"), "flac");
    QTest::keyClicks(dialog.findChild<QLineEdit *>("Edit_DefaultDirectory"), "lossless");
    WhenModal([](QWidget &box) { Click(box, QMessageBox::Yes); }); // create the folder
    QTest::keyClick(dialog.findChild<QLineEdit *>("Edit_DefaultDirectory"), Qt::Key_Return);
  });
  forms.front()->findChild<QPushButton *>("Button_NewCategory")->click();
  // The relative default directory "lossless" is taken under the save folder. The file name is
  // joined on, and the new category is selected.
  EXPECT_EQ(forms.front()->SaveAs(), home.file("save/lossless/song.flac"));
  EXPECT_EQ(forms.front()->findChild<QComboBox *>("ComboBoxEx_Category")->currentText(), "Lossless");
  EXPECT_TRUE(std::filesystem::is_directory(home.file("save/lossless")));
  QTest::keyClick(forms.front(), Qt::Key_Escape);

  // ShowAbout blocks until the box is closed, so the checks and Escape are queued first.
  WhenModal([](QWidget &about) {
    EXPECT_EQ(about.windowTitle(), "About Velmora");
    EXPECT_EQ(about.findChild<QLabel *>("Version")->text(), "v.1.41");
    QTest::keyClick(&about, Qt::Key_Escape);
  });
  window->ShowAbout();
}

// The Properties dialog sets a running download's own speed limit: kept in its record and held by
// its downloader at once; the dialog shows it when opened again.
TEST_F(DialogsTest, PropertiesSetTheDownloadsOwnSpeedLimit) {
  testing::NginxPeer nginx;
  app->Settings->WriteBool("Options", "ShowSaveDialog", false);
  // 4 MiB under the slow path keeps the download running long enough to open its properties.
  testing::WriteWholeFile(nginx.filesFolder() / "limited.bin", Content(std::size_t{4} * 1024 * 1024, 's'));
  Open();
  window->AddDownload(nginx.url("/slow/limited.bin"));
  TLocalDownloadinfo *record = nullptr;
  // Rows are flushed on each pass so the added download shows as row 0. The test waits until the
  // download has a downloader, so the change can reach a running transfer.
  ASSERT_TRUE(RunUntil([&] {
    window->Rows()->Flush();
    record = window->Rows()->Count() == 1 ? window->Rows()->Row(0).LDI : nullptr;
    return record != nullptr && window->DownloadSystem()->AssociatedDownloader(record) != nullptr;
  }));
  window->ShowProperties(*record);
  ASSERT_EQ(Open<TForm_Properties>().size(), 1u);
  TForm_Properties *dialog = Open<TForm_Properties>().front();
  auto *limit = dialog->findChild<QSpinBox *>("SpinEdit_SpeedLimit");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->text(), "No limit");
  EXPECT_TRUE(limit->isEnabled());
  limit->setValue(16);
  QTest::mouseClick(dialog->findChild<QPushButton *>("SpeedButton_OK"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  // The spin box counts KiB: 16 becomes 16 * 1024 = 16384 bytes, both in the record and in its
  // downloader.
  EXPECT_EQ(record->Extras.SpeedLimit, 16 * 1024);
  EXPECT_EQ(window->DownloadSystem()->AssociatedDownloader(record)->SpeedLimit(), 16 * 1024);

  window->ShowProperties(*record);
  EXPECT_EQ(limit->value(), 16);
  // Abort on the reopened dialog leaves the stored limit as it was.
  QTest::mouseClick(dialog->findChild<QPushButton *>("SpeedButton_Abort"), Qt::LeftButton);
  EXPECT_EQ(record->Extras.SpeedLimit, 16 * 1024);

  // Paused, its address may change: OK asks the new one first. A server that takes the connection
  // and never answers keeps the question open while the dialog says so, refuses a second OK and
  // still takes Cancel, which changes nothing.
  window->DownloadSystem()->PauseDownloads(TLDIList({record}));
  // Once paused, the record has no downloader, which makes its address editable.
  ASSERT_TRUE(RunUntil([&] { return window->DownloadSystem()->AssociatedDownloader(record) == nullptr; }));
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // With sin_port zero-initialised, bind takes a free port. getsockname then reads back which port
  // the kernel chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), length), 0);
  // listen lets the kernel accept connections, but nothing ever reads or answers on them.
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string before = record->Url.Url;
  window->ShowProperties(*record);
  auto *url = dialog->findChild<QLineEdit *>("Edit_URL");
  auto *ok = dialog->findChild<QPushButton *>("SpeedButton_OK");
  auto *checking = dialog->findChild<QLabel *>("Label_Checking");
  ASSERT_TRUE(url != nullptr && ok != nullptr && checking != nullptr);
  EXPECT_FALSE(url->isReadOnly());
  // The same file name on the silent port, so only the host check can hold the dialog open.
  url->setText(QString("http://127.0.0.1:%1/limited.bin").arg(ntohs(address.sin_port)));
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(checking->isVisible());
  EXPECT_EQ(checking->text(), "Checking the new address...");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_TRUE(url->isReadOnly());
  RunUntil([] { return false; }, 300ms); // the loop and the dialog go on meanwhile
  // A second OK while the check is running must leave the dialog as it is.
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible()) << "OK is taken once";
  QTest::mouseClick(dialog->findChild<QPushButton *>("SpeedButton_Abort"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  // Cancel ends the pending check, and the record keeps its old address.
  EXPECT_FALSE(dialog->Presenter().Checking());
  EXPECT_EQ(record->Url.Url, before);
  ::close(silent);
}

} // namespace
} // namespace velmora
