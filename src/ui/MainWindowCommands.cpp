/*
 * Connects the main window's menu items, popups, tray menu and toolbar buttons to the
 * TMainCommands object, and keeps which commands are enabled in step with the focused download row
 * and the selected tree node. ConnectCommands has to run after the download system, the list, the
 * tree, the model and the large and small button rows exist: it makes archives_ and commands_,
 * builds the popups and then binds each component name. actions_ keeps every action under its
 * component name, so a main menu item and its popup or tray twin are enabled together. The dialog
 * and options methods pass through to the TCommandWindows callbacks and do nothing, or return
 * nothing, when a callback is not connected.
 */
#include "integration/RunFile.h"
#include "shell/ReportError.h"
#include "ui/AddCategoryForm.h"
#include "ui/ArchiveExtraction.h"
#include "ui/DownloadListDelegate.h"
#include "ui/DownloadListModel.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenuBar>

namespace velmora {

namespace {

// The settings section that holds the browser integration switch, read when the tray menu opens
// and written when its item is clicked.
constexpr const char *kOptions = "Options";

} // namespace

// A name can have several twins; the first one registered is returned, and an unknown name or an
// empty list gives nullptr.
QAction *TForm_Main::Action(const std::string &name) const {
  const auto found = actions_.find(name);
  return found == actions_.end() || found->second.empty() ? nullptr : found->second.front();
}

// Every popup item starts disabled and goes into actions_ under its name, so the later enabling
// passes reach it next to its main menu twin.
void TForm_Main::BuildPopups() {
  const auto add = [this](QMenu *menu, const char *name, const char *caption) {
    QAction *action = menu->addAction(Tr(caption));
    action->setObjectName(name);
    action->setEnabled(false);
    actions_[name].push_back(action);
    return action;
  };
  downloadsPopup_ = new QMenu(this);
  downloadsPopup_->setObjectName("PopupMenu_Downloads");
  add(downloadsPopup_, "PauseDownload1", "&Pause");
  add(downloadsPopup_, "ResumeDownload1", "&Resume");
  add(downloadsPopup_, "ScheduleDownload1", "&Schedule");
  downloadsPopup_->addSeparator();
  add(downloadsPopup_, "DeleteDownload1", "&Delete");
  add(downloadsPopup_, "Redownload1", "Re-Download");
  downloadsPopup_->addSeparator();
  add(downloadsPopup_, "Extract1", "&Extract...");
  add(downloadsPopup_, "ExtractandInstall1", "Extract and &Install...");
  downloadsPopup_->addSeparator();
  add(downloadsPopup_, "Viewastext2", "&View as text...");
  downloadsPopup_->addSeparator();
  add(downloadsPopup_, "Properties1", "Pr&operties...");

  categoriesPopup_ = new QMenu(this);
  categoriesPopup_->setObjectName("PopupMenu_Categories");
  add(categoriesPopup_, "AddCategory1", "&Add Category...");
  add(categoriesPopup_, "EditCategory1", "&Edit Category...");
  add(categoriesPopup_, "DeleteCategory1", "&Delete Category");

  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("PopupMenu_TrayIcon");
  add(trayMenu_, "MainWindow1", "&Main Window");
  trayMenu_->addSeparator();
  add(trayMenu_, "AddURL2", "&Add URL...");
  trayMenu_->addSeparator();
  add(trayMenu_, "Configuration2", "&Options...");
  add(trayMenu_, "BrowserIntegration1", "&Browser Integration")->setCheckable(true);
  add(trayMenu_, "ShutdownAfterDownloading1", "Shutdown After Downloading")->setCheckable(true);
  add(trayMenu_, "DownloadBasket2", "&Download Basket")->setCheckable(true);
  trayMenu_->addSeparator();
  add(trayMenu_, "Exit2", "E&xit");
  // The tray's check marks can go stale because the settings, the download system and the main
  // menu's basket item change elsewhere, so they are read again each time the menu opens.
  connect(trayMenu_, &QMenu::aboutToShow, this, [this] {
    Action("BrowserIntegration1")
        ->setChecked(context_.Settings.ReadBool(kOptions, "EnableBrowserIntegration", true));
    // Without a download system the item shows unchecked.
    Action("ShutdownAfterDownloading1")->setChecked(system_ && system_->ShutdownAfterDownloading);
    Action("DownloadBasket2")->setChecked(Action("DownloadBasket1")->isChecked());
  });
  // The tray menu is attached here only if the tray icon already exists.
  if (trayIcon_)
    trayIcon_->setContextMenu(trayMenu_);
}

// archives_ must be made before commands_, because the commands' context holds a reference to it.
// BuildPopups runs before the Command calls that name its items.
void TForm_Main::ConnectCommands() {
  archives_ = std::make_unique<TArchiveExtraction>(*this, context_.Loop, context_.Translator.AsFunction());
  commands_ = std::make_unique<TMainCommands>(TMainCommandsContext{
      *system_, context_.Categories, viewTree_, context_.Settings, *this, *this, *archives_, *this,
      context_.Translator, context_.CreateRecord, context_.HelpFile, context_.Statistics});
  BuildPopups();
  // The command is called through commands_ when it is clicked, not bound to an object when the
  // binding is made.
  const auto run = [this](void (TMainCommands::*command)()) {
    return [this, command] { (commands_.get()->*command)(); };
  };
  // Gives an empty function when the window callback is not connected. For the toolbar, the loop
  // below turns that into a disabled button.
  const auto when = [](const auto &window, const std::function<void()> &command) {
    return window ? command : std::function<void()>();
  };
  Command("Options1", when(Windows.ShowOptions, run(&TMainCommands::Options)));
  Command("Configuration2", when(Windows.ShowOptions, run(&TMainCommands::Options)));
  Command("Checkfornewversion1", Windows.CheckForNewVersion);
  Command("ViewServerStatistics1", Windows.ShowServerStatistics);
  Command("DeleteStatistics1", run(&TMainCommands::ClearStatistics));
  // Exit goes through Lifecycle, which decides how the program ends, not straight to ExitProgram.
  Command("Exit1", [this] { Lifecycle.ExitProgram(); });
  Command("Exit2", [this] { Lifecycle.ExitProgram(); });
  // Each pair is the main menu item and its popup twin; both run the same command.
  for (const char *name : {"AddCategory1", "AddCategory2"})
    Command(name, run(&TMainCommands::AddCategory));
  for (const char *name : {"EditCategory1", "EditCategory2"})
    Command(name, run(&TMainCommands::EditCategory));
  for (const char *name : {"DeleteCategory1", "DeleteCategory2"})
    Command(name, run(&TMainCommands::DeleteCategory));
  for (const char *name : {"AddURL1", "AddURL2"})
    Command(name, when(Windows.AskUrl, run(&TMainCommands::AddUrl)));
  for (const char *name : {"Pause1", "PauseDownload1"})
    Command(name, run(&TMainCommands::Pause));
  for (const char *name : {"Resume1", "ResumeDownload1"})
    Command(name, run(&TMainCommands::Resume));
  for (const char *name : {"Schedule1", "ScheduleDownload1"})
    Command(name, run(&TMainCommands::Schedule));
  for (const char *name : {"Delete1", "DeleteDownload1"})
    Command(name, run(&TMainCommands::Delete));
  for (const char *name : {"ReDownload2", "Redownload1"})
    Command(name, run(&TMainCommands::Redownload));
  Command("DeleteAll1", run(&TMainCommands::DeleteAll));
  Command("PauseAll1", run(&TMainCommands::PauseAll));
  Command("ResumeAll1", run(&TMainCommands::ResumeAll));
  Command("ClearAllDoneandErrenous1", run(&TMainCommands::ClearDoneAndErroneous));
  for (const char *name : {"Extract2", "Extract1"})
    Command(name, run(&TMainCommands::Extract));
  for (const char *name : {"ExtractandInstall2", "ExtractandInstall1"})
    Command(name, run(&TMainCommands::ExtractAndInstall));
  for (const char *name : {"ViewAsText1", "Viewastext2"})
    Command(name, when(Windows.ViewFile, run(&TMainCommands::ViewAsText)));
  for (const char *name : {"Properties2", "Properties1"})
    Command(name, when(Windows.ShowProperties, run(&TMainCommands::Properties)));
  Command("Help2", run(&TMainCommands::Help));
  Command("BugReports1", run(&TMainCommands::ContactPage));
  Command("Suggestions1", run(&TMainCommands::ContactPage));
  Command("ellaFriend1", run(&TMainCommands::TellAFriend));
  Command("makeadonation1", run(&TMainCommands::DonationPage));
  Command("makeadonation21", run(&TMainCommands::DonationPage));
  Command("About1", Windows.ShowAbout);
  Command("MainWindow1", [this] { ToggleTray(); });
  // The action has already toggled when this runs, so isChecked is the new state. It is stored
  // first, so that UpdateBrowserIntegrationSettings reads the new value.
  Command("BrowserIntegration1", [this] {
    const bool enable = Action("BrowserIntegration1")->isChecked();
    context_.Settings.WriteBool(kOptions, "EnableBrowserIntegration", enable);
    UpdateBrowserIntegrationSettings();
  });
  // The shutdown flag lives on the download system itself, so the tray's check mark reads it back
  // from there.
  Command("ShutdownAfterDownloading1",
          [this] { system_->ShutdownAfterDownloading = Action("ShutdownAfterDownloading1")->isChecked(); });
  // The basket's two check items show one state; the drop box follows it.
  const auto basket = [this](const char *clicked) {
    // Whichever basket item was clicked, DownloadBasket1 takes its state. The tray's copy is
    // synced from DownloadBasket1 the next time the tray menu opens.
    const bool show = Action(clicked)->isChecked();
    Action("DownloadBasket1")->setChecked(show);
    Windows.ShowDropBox(show);
  };
  Command("DownloadBasket1", when(Windows.ShowDropBox, [basket] { basket("DownloadBasket1"); }));
  Command("DownloadBasket2", when(Windows.ShowDropBox, [basket] { basket("DownloadBasket2"); }));

  // The toolbar's buttons, each with its large and small twin, in their order.
  const std::function<void()> buttons[] = {when(Windows.AskUrl, run(&TMainCommands::AddUrl)),
                                           run(&TMainCommands::Delete),
                                           run(&TMainCommands::Pause),
                                           run(&TMainCommands::Resume),
                                           when(Windows.ShowOptions, run(&TMainCommands::SchedulerSettings)),
                                           run(&TMainCommands::HangUpSwitch),
                                           when(Windows.ShowOptions, run(&TMainCommands::Options))};
  // largeButtons_ and smallButtons_ are indexed up to seven entries, in the order of this array.
  // For example, with no ShowOptions window, entries 4 and 6 (scheduler settings and Options) stay
  // disabled in both sizes.
  for (std::size_t i = 0; i < std::size(buttons); ++i)
    for (QToolButton *button : {largeButtons_[i], smallButtons_[i]}) {
      button->setEnabled(static_cast<bool>(buttons[i]));
      if (buttons[i])
        connect(button, &QToolButton::clicked, this, [command = buttons[i]] { command(); });
    }

  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The click position is in viewport coordinates and is mapped to global coordinates for the
  // popup.
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &at) { downloadsPopup_->popup(list_->viewport()->mapToGlobal(at)); });
  // A double-click activates the focused download, the same as Return or Enter in CommandKey.
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] { commands_->Activate(); });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { UpdateDownloadEnabling(); });
  // A row that changes status under the focus changes what its commands allow.
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { UpdateDownloadEnabling(); });
  // A reset drops the old current index, so the enabling is worked out again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateDownloadEnabling(); });
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right-click on an item makes it current first, so the category commands act on it; on empty
  // space the current node stays.
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
    if (QTreeWidgetItem *item = tree_->itemAt(at))
      tree_->setCurrentItem(item);
    categoriesPopup_->popup(tree_->viewport()->mapToGlobal(at));
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateCategoryEnabling(); });
  // Lets this window see the list's and the tree's events, where CommandKey can take the keys.
  list_->installEventFilter(this);
  tree_->installEventFilter(this);
  // Sets the starting state once all bindings exist, because nothing has triggered it yet.
  UpdateDownloadEnabling();
  UpdateCategoryEnabling();
}

// Returns true only when it consumed the key. Any modifier, such as Shift+Delete, is passed on,
// and nothing is handled before commands_ exists.
bool TForm_Main::CommandKey(QObject *watched, QKeyEvent *event) {
  if (!commands_ || event->modifiers() != Qt::NoModifier)
    return false;
  if (watched == list_ && event->key() == Qt::Key_Delete) {
    commands_->Delete();
    return true;
  }
  if (watched == list_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    commands_->Activate();
    return true;
  }
  if (watched == tree_ && event->key() == Qt::Key_Delete) {
    commands_->DeleteCategory();
    return true;
  }
  return false;
}

void TForm_Main::UpdateDownloadEnabling() {
  if (!commands_)
    return;
  // Worked out again only when the focus or the focused row's status changed: a zip's setup
  // program is looked up in the archive.
  std::optional<std::pair<TRecordSerial, std::string>> focused;
  // The key is the focused serial paired with that row's status text.
  if (const std::optional<TRecordSerial> serial = FocusedSerial())
    focused.emplace(*serial, rows_->Row(static_cast<std::size_t>(list_->currentIndex().row())).Status);
  // Skips only when there is a focus and it matches. With no focus, the enabling is always worked
  // out again. For example, if serial 7 stays focused while its status changes, the pair differs
  // and the actions are reset.
  if (focused == enabledFor_ && focused)
    return;
  enabledFor_ = focused;
  const TDownloadEnabling enabling = commands_->DownloadEnabling();
  // operator[] creates an empty list for a name without actions, so that name changes nothing.
  const auto set = [this](std::initializer_list<const char *> names, bool enabled) {
    for (const char *name : names)
      for (QAction *action : actions_[name])
        action->setEnabled(enabled);
  };
  set({"Extract1", "Extract2"}, enabling.Extract);
  set({"ExtractandInstall1", "ExtractandInstall2"}, enabling.ExtractAndInstall);
  set({"Pause1", "PauseDownload1", "Resume1", "ResumeDownload1", "Schedule1", "ScheduleDownload1"},
      enabling.PauseResumeSchedule);
  set({"ViewAsText1", "Viewastext2"}, enabling.ViewAsText && Windows.ViewFile);
  set({"ReDownload2", "Redownload1"}, enabling.Redownload);
  set({"Delete1", "DeleteDownload1"}, enabling.Delete);
  set({"Properties1", "Properties2"}, enabling.Properties && Windows.ShowProperties);
}

// Adding depends on enabling.Add; editing and deleting share enabling.EditDelete.
void TForm_Main::UpdateCategoryEnabling() {
  if (!commands_)
    return;
  const TCategoryEnabling enabling = commands_->CategoryEnabling();
  for (const char *name : {"AddCategory1", "AddCategory2"})
    for (QAction *action : actions_[name])
      action->setEnabled(enabling.Add);
  for (const char *name : {"EditCategory1", "EditCategory2", "DeleteCategory1", "DeleteCategory2"})
    for (QAction *action : actions_[name])
      action->setEnabled(enabling.EditDelete);
}

// A drop that arrives before the commands exist is ignored.
void TForm_Main::DropUrl(const std::string &text) {
  if (commands_)
    commands_->DropUrl(text);
}

// The selected row positions are turned into records by rows_ and then into their serials.
std::vector<TRecordSerial> TForm_Main::SelectedSerials() const {
  return rows_ ? TDownloadSystem::Serials(rows_->GetSelectedFromList(SelectedRows()))
               : std::vector<TRecordSerial>{};
}

// Serials come in row order, one for each row currently shown.
std::vector<TRecordSerial> TForm_Main::ShownSerials() const {
  std::vector<TRecordSerial> shown;
  for (std::size_t row = 0; rows_ && row < rows_->Count(); ++row)
    shown.push_back(rows_->Row(row).LDI->Serial);
  return shown;
}

// A current index past the row count, as after the rows shrink, is treated as no focus.
std::optional<TRecordSerial> TForm_Main::FocusedSerial() const {
  const QModelIndex current = list_->currentIndex();
  if (!rows_ || !current.isValid() || static_cast<std::size_t>(current.row()) >= rows_->Count())
    return std::nullopt;
  return rows_->Row(static_cast<std::size_t>(current.row())).LDI->Serial;
}

void TForm_Main::FocusList() { list_->setFocus(); }

// treeChangeHandling_ is cleared while the tree is rebuilt and reselected, then restored. If it
// was set, the list is filled once here and keeps its selection. If the selected node no longer
// exists, AbsoluteIndex is negative and index 0 is selected.
void TForm_Main::TreeChanged() {
  // The selection may have moved to "All" when its node went.
  const bool wasHandling = treeChangeHandling_;
  treeChangeHandling_ = false;
  PopulateTreeView();
  const int selected = viewTree_.AbsoluteIndex(viewTree_.Selected);
  SelectView(selected < 0 ? 0 : selected);
  treeChangeHandling_ = wasHandling;
  if (treeChangeHandling_)
    PopulateVDT(true);
  UpdateCategoryEnabling();
}

void TForm_Main::UpdateBrowserIntegrationSettings() {
  if (Windows.UpdateBrowserIntegrationSettings)
    Windows.UpdateBrowserIntegrationSettings();
}

void TForm_Main::SetClipboardMonitor(bool enabled) { intake_->ApplyClipboardMonitor(enabled); }

// The delegate reads the flag while painting, so the viewport is repainted at once.
void TForm_Main::SetDrawProgressBars(bool shown) {
  if (delegate_)
    delegate_->DrawProgressBars = shown;
  list_->viewport()->update();
}

void TForm_Main::LoadColorSettings() { ApplyColors(); }

// Reloads the scheduler and then refreshes the status bar so that its scheduler panel shows the
// new state.
void TForm_Main::LoadSchedulerSettings() {
  LoadScheduler();
  UpdateStatusBar(); // its scheduler panel
}

void TForm_Main::SetSystemTrayIcons(bool shown) { intake_->ApplyTrayProgress(shown, system_.get()); }

// Gives nullopt, the same as a cancelled dialog, when no Add URL window is connected.
std::optional<std::string> TForm_Main::AskUrl() { return Windows.AskUrl ? Windows.AskUrl() : std::nullopt; }

void TForm_Main::SetUrlText(const std::string &text) {
  if (Windows.SetUrlText)
    Windows.SetUrlText(text);
}

std::optional<TCategoryFields> TForm_Main::AskCategory(const TCategory *editing) {
  return AskCategoryFields(this,
                           {context_.Settings, context_.Categories, context_.Translator.AsFunction(),
                            context_.DefaultSaveFolder, context_.Home},
                           editing);
}

// False when no Options window is connected, the same as Cancel.
bool TForm_Main::ShowOptions() { return Windows.ShowOptions && Windows.ShowOptions(); }

// Returns nullopt on cancel or when nothing was selected; otherwise the first selected path.
std::optional<std::string> TForm_Main::ChooseFolder() {
  QFileDialog chooser(this);
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly);
  chooser.setOption(QFileDialog::DontUseNativeDialog); // the labels below are its own
  chooser.setLabelText(QFileDialog::LookIn, Tr("Current folder:"));
  chooser.setLabelText(QFileDialog::FileName, Tr("New folder"));
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
    return std::nullopt;
  return chooser.selectedFiles().front().toStdString();
}

void TForm_Main::ViewFile(TLocalDownloadinfo &record) {
  if (Windows.ViewFile)
    Windows.ViewFile(record);
}

void TForm_Main::ShowProperties(TLocalDownloadinfo &record) {
  if (Windows.ShowProperties)
    Windows.ShowProperties(record);
}

// The qualified name calls the free function, not this member of the same name.
void TForm_Main::Callbrowser(const std::string &target) { velmora::Callbrowser(target); }

} // namespace velmora
