#pragma once

#include "engine/SiteManager.h"
#include "integration/BrowserIntegration.h"
#include "management/DownloadRows.h"
#include "management/DownloadSystemRowSource.h"
#include "management/Downloads.h"
#include "management/MainCommands.h"
#include "management/Scheduler.h"
#include "management/ShellLifecycle.h"
#include "management/ViewTree.h"
#include "platform/EventLoop.h"
#include "store/Categories.h"
#include "store/Registry.h"
#include "store/Translator.h"
#include "ui/MainWindowIntake.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class TArchiveExtraction;
class TServerStats;
class TDownloadListModel;
class TDownloadListDelegate;
class TForm_Properties;
class TForm_AboutBox;
class TForm_AddURL;

// What the main window works with; everything outlives it.
struct TMainWindowContext {
  platform::EventLoop &Loop;
  TSettingsStore &Settings;
  const TConstants &Words;
  TTranslator &Translator; // the Options command may switch the language
  TCategoryList &Categories;
  std::string PartialDownloadsFolder;
  // Creates the download system with the window as its user interface.
  std::function<std::unique_ptr<TDownloadSystem>(IDownloadSystemUi &)> CreateDownloadSystem;
  // A new record for an address, ready for AddDownload.
  std::function<std::unique_ptr<TLocalDownloadinfo>(const std::string &url)> CreateRecord;
  std::string HelpFile;               // the user's guide in the data folder
  TServerStats *Statistics = nullptr; // none: Clear Statistics has nothing to clear
  // The credentials the user types, for every download of the process; none: nobody is asked.
  TSiteManager *Sites = nullptr;
  std::string StartupArgument = {};   // the program's first command-line argument
  std::string LastUrlsFile = {};      // the history of Add URL
  std::string DefaultSaveFolder = {}; // the default of DefaultDownloadDirectory
  std::string Home = {};              // what a leading "~/" stands for in typed paths
};

// The windows the commands open that other parts of the program provide. A command whose window is
// not connected stays disabled; connect them before WMMYMSG.
struct TCommandWindows {
  std::function<std::optional<std::string>()> AskUrl; // the Add URL dialog, kept between uses
  std::function<void(const std::string &)> SetUrlText;
  std::function<bool()> ShowOptions; // modal; true on OK
  std::function<void(TLocalDownloadinfo &)> ViewFile;
  std::function<void(TLocalDownloadinfo &)> ShowProperties;
  std::function<void()> ShowAbout;
  std::function<void()> CheckForNewVersion;
  std::function<void()> ShowServerStatistics;
  std::function<void(bool show)> ShowDropBox;             // the download basket
  std::function<void()> UpdateBrowserIntegrationSettings; // after the tray's switch or Options
};

// The main window: the view tree, the download list, the toolbar, the status bar and the menus.
class TForm_Main : public QMainWindow,
                   public IDownloadSystemUi,
                   public IShellActions,
                   public ICommandView,
                   public ICommandDialogs,
                   public IOptionsTargets {
public:
  explicit TForm_Main(TMainWindowContext context);
  ~TForm_Main() override;

  // The second start-up stage: colours, columns, the download system with its records, the tree
  // and the first view, the status bar and the buttons; then the window is shown as stored.
  void WMMYMSG();
  // Once the loop runs: the command line's address.
  void HandleArgument(const std::string &argument);
  // A hand-over from another copy or the browsers' helper, with what the browser sent along.
  void HandleArgument(const std::string &argument, const TDownloadExtras &extras);
  // The tray icon's look per the browser integration settings.
  void SetTrayLook(TTrayLook look);
  // A text in the status bar's first panel, shown as plain text.
  void ShowStatusText(const std::string &text);

  TShellLifecycle Lifecycle{*this};
  TCommandWindows Windows;
  TMainCommands *Commands() const { return commands_.get(); }
  // A link dropped on the window.
  void DropUrl(const std::string &text);
  // The tray icon's menu, for the tray progress to show.
  QMenu *TrayMenu() const { return trayMenu_; }
  // A menu item, popup item or toolbar button by its component name; nullptr when there is none.
  QAction *Action(const std::string &name) const;
  TDownloadSystem *DownloadSystem() const { return system_.get(); }
  TDownloadRows *Rows() const { return rows_.get(); }
  QTreeView *List() const { return list_; }
  QTreeWidget *Tree() const { return tree_; }
  // Selects a view tree node by its absolute index.
  void SelectView(int absoluteIndex);
  // Applies LargeButtons.
  void DrawButtons();
  TForm_Properties *PropertiesDialog() const { return properties_; }
  void ApplyColors();
  // The clipboard monitor, the drops, the drop box and the progress icons (the Options command
  // switches them).
  TMainWindowIntake &Intake() { return *intake_; }

  // IDownloadSystemUi
  std::unique_ptr<IFileInfoWindow> CreateFileInfoWindow(TDownloader &downloader) override;
  std::unique_ptr<IDownloadWindow> CreateDownloadWindow(TDownloader &downloader) override;
  std::unique_ptr<ICompleteWindow> CreateCompleteWindow(TDownloader &downloader) override;
  void UpdateRow(TLocalDownloadinfo &record) override;
  void RemoveRows(const TLDIList &records) override;
  void ShowAuthForm(TDownloader &downloader, TPartDownloadSlot &slot) override;
  bool AskYesNo(const std::string &question) override; // IOptionsTargets' too
  void ShowMessage(const std::string &text) override;
  void ExitProgram() override; // IOptionsTargets' too

  // ICommandView
  std::vector<TRecordSerial> SelectedSerials() const override;
  std::vector<TRecordSerial> ShownSerials() const override;
  std::optional<TRecordSerial> FocusedSerial() const override;
  void FocusList() override;
  void TreeChanged() override;
  void UpdateStatusBar() override;

  // ICommandDialogs (the boxes are IDownloadSystemUi's)
  std::optional<std::string> AskUrl() override;
  void SetUrlText(const std::string &text) override;
  std::optional<TCategoryFields> AskCategory(const TCategory *editing) override;
  bool ShowOptions() override;
  std::optional<std::string> ChooseFolder() override;
  void ViewFile(TLocalDownloadinfo &record) override;
  // The Properties dialog of the record; returns at once.
  void ShowProperties(TLocalDownloadinfo &record) override;
  void Callbrowser(const std::string &target) override;

  // IOptionsTargets
  void UpdateBrowserIntegrationSettings() override;
  void SetClipboardMonitor(bool enabled) override;
  void DrawGridLines(bool visible) override;
  void SetDrawProgressBars(bool shown) override;
  void LoadColorSettings() override;
  void LoadSchedulerSettings() override;
  void SetSystemTrayIcons(bool shown) override;

  // IShellActions
  bool AnyDownloadActive() const override;
  void DoBeforeTerminate() override;
  void Terminate() override;
  void ToggleTray() override;
  bool MinimizeToTray() const override;
  void AddDownload(const std::string &url) override;
  void AddDownloadWithExtras(const std::string &url, const TDownloadExtras &extras) override;
  std::string Translate(const std::string &english) const override;

  // The dialogs behind the commands' Add URL, View as text and About.
  std::optional<std::string> AskUrlText();
  void ViewFileAsText(const TLocalDownloadinfo &record);
  void ShowAbout();
  TForm_AddURL *AddUrlForm() const { return addUrlForm_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void changeEvent(QEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  QString Tr(const char *english) const;
  void BuildMenus();
  // Connects every command once the download system exists; the popups and the tray menu too.
  void ConnectCommands();
  void BuildPopups();
  QAction *Command(const char *name, const std::function<void()> &command);
  void UpdateDownloadEnabling();
  void UpdateCategoryEnabling();
  bool CommandKey(QObject *watched, QKeyEvent *event);
  void BuildToolbar();
  void BuildStatusBar();
  void LoadListConfiguration();
  void SaveVDTConfiguration();
  void RebuildColumnsMenu();
  void LoadPanelCategories();
  void PopulateTreeView();
  void TreeSelectionChanged();
  void PopulateVDT(bool KeepSelection);
  void HeaderClicked(int column);
  // A click on the hang-up or the scheduler panel switches it.
  void StatusPanelClicked(std::size_t panel);
  void LoadScheduler();
  void UpdateStatusBarFast();
  std::string TotalTimeLeft() const;
  void MakeStatusBarCaptionsFit();
  void TranslateButtons();
  void SavePosition();
  void LoadPosition();
  void OnMinimizeApp();
  std::vector<std::size_t> SelectedRows() const;
  TTreeNode *NodeOfItem(QTreeWidgetItem *item) const;
  // The drops of the view tree: rows get the node's category; a category moves under the node.
  void DropRowsOnNode(TTreeNode &target);
  void MoveCategoryNode(TTreeNode &dragged, TTreeNode &target);
  void DumpList();
  // The Properties dialog of the record (Windows.ShowProperties); returns at once.
  void OpenPropertiesDialog(TLocalDownloadinfo &record);

  TMainWindowContext context_;
  TViewTree viewTree_;
  std::unique_ptr<TDownloadSystem> system_;
  std::unique_ptr<TScheduler> scheduler_;
  std::unique_ptr<TArchiveExtraction> archives_;
  std::unique_ptr<TMainCommands> commands_;
  std::map<std::string, std::vector<QAction *>> actions_; // by component name: menu item and twins
  // The focused record and status the download commands were last enabled for.
  std::optional<std::pair<TRecordSerial, std::string>> enabledFor_;
  QMenu *downloadsPopup_ = nullptr, *categoriesPopup_ = nullptr, *trayMenu_ = nullptr;
  std::unique_ptr<TDownloadSystemRowSource> source_;
  std::unique_ptr<TDownloadRows> rows_;
  TDownloadListModel *model_ = nullptr;
  TDownloadListDelegate *delegate_ = nullptr;
  QTreeView *list_ = nullptr;
  QTreeWidget *tree_ = nullptr;
  QWidget *buttonPanel_ = nullptr;
  QToolButton *upButton_ = nullptr, *downButton_ = nullptr;
  std::vector<QToolButton *> largeButtons_, smallButtons_;
  std::vector<QLabel *> panels_;
  QMenu *columnsMenu_ = nullptr;
  QAction *buttonsAction_ = nullptr, *categoriesAction_ = nullptr;
  QSystemTrayIcon *trayIcon_ = nullptr;
  QIcon trayNormalIcon_;
  std::unique_ptr<TMainWindowIntake> intake_;
  QTimer flushTimer_, statusTimer_;
  std::vector<QTreeWidgetItem *> treeItems_; // by absolute index
  bool treeChangeHandling_ = false;
  bool firstShow_ = true;
  bool loadingPosition_ = true;
  bool inTray_ = false;
  QRect normalGeometry_;
  TForm_AddURL *addUrlForm_ = nullptr;
  TForm_AboutBox *aboutBox_ = nullptr;
  std::string listDumpFile_, lastDump_; // VELMORA_LIST_DUMP: the list's texts for tests
  bool dumped_ = false;
  TForm_Properties *properties_ = nullptr; // made on first use, kept
};

} // namespace velmora
