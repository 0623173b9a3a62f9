/*
 * The main window: menus, toolbar, category tree, download list and status bar, plus the answers
 * the download system asks of it (questions, forms, tray look, exit). The constructor builds the
 * widgets with every command disabled. WMMYMSG then creates the download system, the rows, the
 * list model and the delegate, loads the list layout, categories and scheduler, connects the
 * commands and shows the window. rows_ holds what the list shows: the model observes it, and
 * sorting, selection restore and category drops go through it by record. Two timers run after
 * start-up: one pushes changed rows and writes the optional list dump, the other refreshes the
 * rate and time-left panels.
 */
#include "ui/MainWindow.h"

#include "management/AddUrlAddress.h"
#include "management/CategoryAssignment.h"
#include "platform/AtomicFile.h"
#include "shell/ReportError.h"
#include "store/WindowGeometry.h"
#include "ui/AboutBox.h"
#include "ui/AddUrlForm.h"
#include "ui/ArchiveExtraction.h"
#include "ui/AuthForm.h"
#include "ui/DialogSupport.h"
#include "ui/DownloadFileInfoForm.h"
#include "ui/DownloadListDelegate.h"
#include "ui/DownloadListModel.h"
#include "ui/ForegroundWindow.h"
#include "ui/MessageBox.h"
#include "ui/ThemeColors.h"
#include "ui/TreeLines.h"
#include "ui/ViewTreeDrops.h"
#include "ui/ViewerForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <charconv>
#include <map>

namespace velmora {

namespace {

constexpr const char *kOptions = "Options";
constexpr const char *kFormName = "Form_Main";
constexpr int kFlushInterval = 200; // a changed row repaints at most five times a second

struct TToolbarButton {
  const char *Caption;
  const char *Hint;
  QStyle::StandardPixmap Glyph;
};
// Captions and hints go through the translator (fields 1, 2).
const TToolbarButton kButtons[] = {
    {"Add", "Add a new URL to download", QStyle::SP_FileDialogNewFolder},
    {"Delete", "Delete all selected files from list (not from disk!)", QStyle::SP_TrashIcon},
    {"Pause", "Pause all selected downloads", QStyle::SP_MediaPause},
    {"Resume", "Resume all selected downloads", QStyle::SP_MediaPlay},
    {"Scheduler", "Change scheduler settings", QStyle::SP_FileDialogDetailedView},
    {"Hang Up", "Hang up on completion of downloads (modem users only)", QStyle::SP_DialogCloseButton},
    {"Options...", "Change program settings", QStyle::SP_FileDialogInfoView},
};

// Wide enough for the English captions in the desktop's usual fonts; longer translations end in "...".
const int kButtonWidths[] = {56, 56, 56, 62, 72, 66, 69};

// Writes help texts into the first status bar panel: a button's while the mouse is over it, a
// menu item's while it is highlighted (on the window, where the menus' status tips arrive; Qt's
// own handling would cover the panels with a message). An item without one, and a closed menu,
// leave resting.
class THintFilter : public QObject {
public:
  // The resting text is what the panel returns to when a status tip arrives empty.
  THintFilter(QLabel *panel, QString resting, QObject *parent)
      : QObject(parent), panel_(panel), resting_(std::move(resting)) {}
  bool eventFilter(QObject *watched, QEvent *event) override {
    // Enter is not consumed, so the button still gets its hover look.
    if (event->type() == QEvent::Enter)
      if (const QVariant hint = watched->property("helpText"); hint.isValid())
        panel_->setText(hint.toString());
    if (event->type() == QEvent::StatusTip) {
      const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
      panel_->setText(tip.isEmpty() ? resting_ : tip);
      // Consuming the StatusTip event stops QMainWindow from writing a temporary message over the
      // panels.
      return true;
    }
    return false;
  }

private:
  QLabel *panel_;
  QString resting_;
};

} // namespace

TForm_Main::TForm_Main(TMainWindowContext context)
    : context_(std::move(context)), viewTree_(context_.Words, context_.Categories) {
  // The object name also serves as the settings key for the stored position.
  setObjectName(kFormName);
  setWindowTitle(QStringLiteral("Velmora " VELMORA_VERSION));
  // Windows is the set of callbacks other code calls to reach this window; each one only forwards
  // to a member.
  Windows.ShowProperties = [this](TLocalDownloadinfo &record) { OpenPropertiesDialog(record); };
  setMinimumSize(400, 200);
  // These are the fallback geometry LoadPosition uses when nothing is stored.
  resize(623, 432);
  move(269, 103);
  Windows.AskUrl = [this] { return AskUrlText(); };
  Windows.SetUrlText = [this](const std::string &text) {
    // Text can only be set while the Add URL form exists; before its first use the call does
    // nothing.
    if (addUrlForm_ != nullptr)
      addUrlForm_->SetText(text);
  };
  Windows.ViewFile = [this](TLocalDownloadinfo &record) { ViewFileAsText(record); };
  Windows.ShowAbout = [this] { ShowAbout(); };
  // Menus come before the toolbar and the toolbar before the status bar, because BuildStatusBar
  // installs the hint filter on buttons BuildToolbar created.
  BuildMenus();
  auto *central = new QWidget(this);
  auto *layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolbar();
  layout->addWidget(buttonPanel_);
  auto *splitter = new QSplitter(Qt::Horizontal, central);
  splitter->setObjectName("Splitter1");
  splitter->setChildrenCollapsible(false);
  tree_ = new QTreeWidget(splitter);
  tree_->setObjectName("TreeView_Categories");
  tree_->setHeaderHidden(true);
  tree_->setMinimumWidth(20);
  list_ = new QTreeView(splitter);
  list_->setObjectName("VDT_Downloads");
  list_->setAccessibleName("VDT_Downloads");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  splitter->addWidget(tree_);
  splitter->addWidget(list_);
  // Only the list grows when the window widens; the tree keeps its width.
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  BuildStatusBar();
  // The captions are fitted here to the widths BuildToolbar fixed, and once more at the first show
  // when the fonts are final.
  TranslateButtons();

  TWindowGeometry current{x(), y(), width(), height()};
  const TWindowGeometry stored = velmora::LoadPosition(context_.Settings, kFormName, current, 400, 200);
  setGeometry(stored.Left, stored.Top, stored.Width, stored.Height);
  // The normal geometry is recorded before maximizing, so leaving the maximized state returns to
  // the stored size.
  normalGeometry_ = geometry();
  if (stored.Maximized)
    setWindowState(Qt::WindowMaximized);
  // Each tick first pushes the changed rows to the model, then dumps the list as it now reads.
  connect(&flushTimer_, &QTimer::timeout, this, [this] {
    if (rows_)
      rows_->Flush();
    DumpList();
  });
  // The dump file name comes from this environment variable; when it is unset or empty, DumpList
  // does nothing.
  if (const QByteArray dump = qgetenv("VELMORA_LIST_DUMP"); !dump.isEmpty())
    listDumpFile_ = std::string(dump.constData(), static_cast<std::size_t>(dump.size()));
  connect(&statusTimer_, &QTimer::timeout, this, [this] { UpdateStatusBarFast(); });
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager &) { Lifecycle.SessionEnding = true; });
  // Without a system tray, trayIcon_ stays null; SetTrayLook, OnMinimizeApp and changeEvent all
  // check for that.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayIcon_ = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowDown), this);
    trayIcon_->setToolTip(QStringLiteral("Velmora"));
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Only a plain click (Trigger) toggles the window; double and middle clicks do nothing.
      if (reason == QSystemTrayIcon::Trigger)
        ToggleTray();
    });
    trayIcon_->show();
  }
  intake_ = std::make_unique<TMainWindowIntake>(TMainWindowIntakeContext{
      context_.Loop, context_.Settings, context_.Translator, *this,
      [this](const std::string &url) { AddDownload(url); }, [this](const std::string &url) { DropUrl(url); },
      [this] { return trayMenu_; }});
  Windows.ShowDropBox = [this](bool show) { intake_->SetBasketOpen(show); };
}

TForm_Main::~TForm_Main() {
  // The list lets go of the rows before the download system and its records go.
  list_->setModel(nullptr);
  if (rows_)
    rows_->Observer = nullptr;
  intake_.reset();
  scheduler_.reset();
  system_.reset();
}

QString TForm_Main::Tr(const char *english) const {
  return QString::fromStdString(context_.Translator.Translate(english));
}

std::string TForm_Main::Translate(const std::string &english) const {
  return context_.Translator.Translate(english);
}

void TForm_Main::BuildMenus() {
  struct TItem {
    const char *Name, *Caption, *Shortcut;
    bool Separator;
  };
  const auto add = [this](QMenu *menu, const TItem &item) {
    // Every item starts disabled; Command enables it once a command is attached under the same
    // name.
    QAction *action = menu->addAction(Tr(item.Caption));
    action->setObjectName(item.Name);
    // An empty shortcut string means the item has no key.
    if (item.Shortcut[0] != '\0')
      action->setShortcut(QKeySequence(QString::fromLatin1(item.Shortcut)));
    action->setEnabled(false); // until the download system is there to command
    // Actions are kept under their object names, and a name may collect several actions that
    // Command then handles together.
    actions_[item.Name].push_back(action);
    if (item.Separator)
      menu->addSeparator();
    return action;
  };
  QMenu *file = menuBar()->addMenu(Tr("&File"));
  for (const TItem &item : {TItem{"Options1", "&Options...", "", false},
                            TItem{"Checkfornewversion1", "&Check for New Version", "", true},
                            TItem{"ViewServerStatistics1", "&View Server Statistics", "Ctrl+Alt+S", false},
                            TItem{"DeleteStatistics1", "&Clear Statistics", "", true}})
    add(file, item);
  add(file, {"Exit1", "E&xit", "", false});
  QMenu *categories = menuBar()->addMenu(Tr("&Categories"));
  for (const TItem &item : {TItem{"AddCategory2", "&Add Category...", "", false},
                            TItem{"EditCategory2", "&Edit Category...", "", false},
                            TItem{"DeleteCategory2", "&Delete Category", "", false}})
    add(categories, item);
  QMenu *downloads = menuBar()->addMenu(Tr("&Downloads"));
  for (const TItem &item :
       {TItem{"AddURL1", "&Add URL...", "Ctrl+Alt+A", true}, TItem{"Pause1", "&Pause", "Ctrl+P", false},
        TItem{"Resume1", "&Resume", "Ctrl+R", false}, TItem{"Schedule1", "&Schedule", "Ctrl+S", true},
        TItem{"Delete1", "&Delete", "Ctrl+D", false}, TItem{"ReDownload2", "Re-Download", "Ctrl+O", true},
        TItem{"DeleteAll1", "D&elete All", "Ctrl+Alt+D", false},
        TItem{"PauseAll1", "P&ause All", "Ctrl+Alt+P", false},
        TItem{"ResumeAll1", "Res&ume All", "Ctrl+Alt+R", false},
        TItem{"ClearAllDoneandErrenous1", "&Clear All Done and Erroneous", "Ctrl+Alt+C", true},
        TItem{"Extract2", "&Extract...", "", false},
        TItem{"ExtractandInstall2", "Extract and &Install...", "", true},
        TItem{"ViewAsText1", "&View As Text...", "F3", true},
        TItem{"Properties2", "Pr&operties...", "", false}})
    add(downloads, item);
  // This is the only menu item given a status tip here; the others show the resting text while
  // highlighted.
  actions_["AddURL1"].front()->setStatusTip(Tr("Add a new URL to your download list"));
  QMenu *view = menuBar()->addMenu(Tr("&View"));
  buttonsAction_ = view->addAction(Tr("&Buttons"));
  buttonsAction_->setObjectName("Buttons1");
  buttonsAction_->setCheckable(true);
  connect(buttonsAction_, &QAction::triggered, this, [this] {
    // The panel is flipped first and the setting and check mark then copy its new state, so all
    // three always agree.
    buttonPanel_->setVisible(!buttonPanel_->isVisible());
    context_.Settings.WriteBool(kOptions, "ButtonsVisible", buttonPanel_->isVisible());
    buttonsAction_->setChecked(buttonPanel_->isVisible());
  });
  categoriesAction_ = view->addAction(Tr("&Categories"));
  categoriesAction_->setObjectName("Categories2");
  categoriesAction_->setCheckable(true);
  connect(categoriesAction_, &QAction::triggered, this, [this](bool checked) {
    // The setting is written first because LoadPanelCategories reads it back to decide whether to
    // show the tree.
    context_.Settings.WriteBool(kOptions, "ShowCategories", checked);
    LoadPanelCategories();
  });
  columnsMenu_ = view->addMenu(Tr("&Columns"));
  columnsMenu_->menuAction()->setObjectName("Columns1");
  view->addSeparator();
  QAction *basket = add(view, {"DownloadBasket1", "&Download Basket", "", false});
  // The basket item is checkable but also sits in actions_, so it stays disabled until a command
  // is attached.
  basket->setCheckable(true);
  QMenu *help = menuBar()->addMenu(Tr("&Help"));
  for (const TItem &item :
       {TItem{"Help2", "&Help...", "", true}, TItem{"BugReports1", "Bug Reports", "", false},
        TItem{"Suggestions1", "Suggestions", "", false}, TItem{"ellaFriend1", "&Tell a Friend", "", true},
        TItem{"makeadonation1", "Make a Donation", "", false},
        TItem{"makeadonation21", "Support Velmora", "", true}, TItem{"About1", "&About...", "", false}})
    add(help, item);
}

// Kept apart from the command table that calls it: the analyzer takes the slot objects Qt owns
// for leaks when it follows every call of the table into here.
QAction *TForm_Main::Command(const char *name, const std::function<void()> &command) {
  // An unknown name returns null. An empty command leaves the actions disabled and unconnected,
  // and each call with a command adds one more connection.
  const auto found = actions_.find(name);
  if (found == actions_.end())
    return nullptr;
  for (QAction *action : found->second) {
    action->setEnabled(static_cast<bool>(command));
    if (command)
      connect(action, &QAction::triggered, this, [command] { command(); });
  }
  // The first action under the name is returned, so a caller can set its check state.
  return found->second.front();
}

void TForm_Main::BuildToolbar() {
  buttonPanel_ = new QWidget(this);
  buttonPanel_->setObjectName("Panel_SpeedButtons");
  auto *row = new QHBoxLayout(buttonPanel_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto *strip = new QWidget(buttonPanel_);
  strip->setObjectName("Panel_ResizeButtons");
  // The 16-pixel strip holds the two 15-pixel arrows that switch between large and small buttons.
  strip->setFixedWidth(16);
  auto *stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  upButton_ = new QToolButton(strip);
  upButton_->setObjectName("SpeedButton_Up");
  upButton_->setArrowType(Qt::UpArrow);
  upButton_->setFixedSize(15, 15);
  upButton_->setProperty("helpText", Tr("Show small buttons"));
  downButton_ = new QToolButton(strip);
  downButton_->setObjectName("SpeedButton_Down");
  downButton_->setArrowType(Qt::DownArrow);
  downButton_->setFixedSize(15, 15);
  downButton_->setProperty("helpText", Tr("Show large buttons with text"));
  stripLayout->addWidget(upButton_);
  stripLayout->addWidget(downButton_);
  stripLayout->addStretch();
  connect(upButton_, &QToolButton::clicked, this, [this] {
    // The setting is written first; DrawButtons reads it back to choose which set to show.
    context_.Settings.WriteBool(kOptions, "LargeButtons", false);
    DrawButtons();
  });
  connect(downButton_, &QToolButton::clicked, this, [this] {
    context_.Settings.WriteBool(kOptions, "LargeButtons", true);
    DrawButtons();
  });
  row->addWidget(strip);
  // These names, kButtons and kButtonWidths line up by index, seven entries each.
  const char *const names[] = {"Add", "Delete", "Pause", "Resume", "Schedule", "HangUp", "Config"};
  for (std::size_t i = 0; i < std::size(kButtons); ++i) {
    const TToolbarButton &button = kButtons[i];
    const QIcon glyph = QApplication::style()->standardIcon(button.Glyph);
    auto *large = new QToolButton(buttonPanel_);
    large->setObjectName(QString("SpeedButton_") + names[i]);
    large->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    large->setIcon(glyph);
    large->setIconSize(QSize(32, 32));
    large->setFixedSize(kButtonWidths[i], 60);
    large->setAutoRaise(true);
    large->setProperty("helpText", Tr(button.Hint));
    // The untranslated caption is kept so TranslateButtons can translate and fit it again later.
    large->setProperty("caption", QString::fromLatin1(button.Caption));
    auto *small = new QToolButton(buttonPanel_);
    small->setObjectName(QString("SpeedButton_Small_") + names[i]);
    small->setIcon(glyph);
    small->setIconSize(QSize(14, 14));
    small->setFixedSize(16, 17);
    small->setAutoRaise(true);
    small->setProperty("helpText", Tr(button.Hint));
    // A small button shows no text, so its caption goes into the tooltip instead.
    small->setToolTip(Tr(button.Caption));
    // Until the download system is there to command.
    large->setEnabled(false);
    small->setEnabled(false);
    largeButtons_.push_back(large);
    smallButtons_.push_back(small);
    row->addWidget(large);
  }
  // The small buttons follow all the large ones; DrawButtons keeps only one of the two sets
  // visible.
  for (QToolButton *small : smallButtons_)
    row->addWidget(small);
  row->addStretch();
}

void TForm_Main::BuildStatusBar() {
  // Shown through the translator.
  const char *const initial[] = {"Help text", "Hang Up Enabled", "Scheduler Disabled",
                                 "0kb/s",     "00:00:00",        ""};
  // There are six panels: help text, hang up, scheduler, rate, time left, and a blank one at the
  // end.
  for (int i = 0; i < 6; ++i) {
    auto *panel = new QLabel(Tr(initial[i]), statusBar());
    panel->setObjectName(QString("StatusBar_Panel%1").arg(i));
    // Panel 0 is left-aligned, panels 1 and 2 are centred, and panels 3 to 5 are right-aligned.
    panel->setAlignment(i == 0   ? Qt::AlignLeft | Qt::AlignVCenter
                        : i >= 3 ? Qt::AlignRight | Qt::AlignVCenter
                                 : Qt::AlignCenter);
    if (i == 0)
      statusBar()->addWidget(panel, 1);
    else
      statusBar()->addPermanentWidget(panel);
    panels_.push_back(panel);
  }
  panels_[5]->setFixedWidth(50);
  // The first panel takes the room the others leave; a long hint is cut there, never moves them.
  panels_[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The window's own eventFilter sees clicks on these two panels and toggles hang up or the
  // scheduler.
  panels_[1]->installEventFilter(this);
  panels_[2]->installEventFilter(this);
  statusBar()->setSizeGripEnabled(true);
  auto *hints = new THintFilter(panels_[0], Tr("Ready"), this);
  // The hint filter sits on the window, where menu status tips arrive, and on every button, where
  // Enter shows its help text.
  installEventFilter(hints);
  for (QToolButton *button : {upButton_, downButton_})
    button->installEventFilter(hints);
  for (auto *buttons : {&largeButtons_, &smallButtons_})
    for (QToolButton *button : *buttons)
      button->installEventFilter(hints);
}

void TForm_Main::TranslateButtons() {
  for (QToolButton *button : largeButtons_) {
    const std::string caption =
        context_.Translator.Translate(button->property("caption").toString().toStdString());
    const QFontMetrics metrics(button->font());
    // The style keeps a few pixels beside the text; it never shortens what fits here.
    const int available = button->width() - 4;
    // Captions are cut to the button width less 4 pixels: a 56-pixel button leaves 52 pixels of
    // text.
    button->setText(QString::fromStdString(MakeTextFit(caption, available, [&](const std::string &text) {
      return metrics.horizontalAdvance(QString::fromStdString(text));
    })));
  }
}

void TForm_Main::DrawButtons() {
  // Large buttons are the default when nothing is stored.
  const bool large = context_.Settings.ReadBool(kOptions, "LargeButtons", true);
  upButton_->setVisible(large);
  downButton_->setVisible(!large);
  for (QToolButton *button : largeButtons_)
    button->setVisible(large);
  for (QToolButton *button : smallButtons_)
    button->setVisible(!large);
  // The 62 and 17 pixel heights hold the 60-pixel large buttons plus a margin, or the 17-pixel
  // small ones.
  buttonPanel_->setFixedHeight(large ? 62 : 17);
}

void TForm_Main::ApplyColors() {
  const TThemeColors theme = LoadThemeColors(context_.Settings);
  // Model and delegate exist only after WMMYMSG; before that only the widget palettes change.
  if (model_)
    model_->Theme = theme;
  if (delegate_)
    delegate_->Theme = theme;
  for (QWidget *widget : {static_cast<QWidget *>(list_), static_cast<QWidget *>(tree_)}) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, ToQColor(theme.Background, QApplication::palette()));
    if (widget == tree_)
      palette.setColor(QPalette::Text, ToQColor(theme.Other, QApplication::palette()));
    else // selected rows lie on the button face, their text keeps the status colour
      palette.setColor(QPalette::Highlight, QApplication::palette().color(QPalette::Button));
    widget->setPalette(palette);
  }
  // The viewport is repainted because the delegate draws with the theme it was just given.
  list_->viewport()->update();
}

namespace {

// The width a header section needs to show its caption and the sort mark uncut.
int CaptionWidth(const QHeaderView &header, int column) {
  const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  const int mark = header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header);
  const QString caption = header.model()->headerData(column, Qt::Horizontal).toString();
  // For example, a 60-pixel caption with a 4-pixel margin and an 8-pixel sort mark needs 60 + 12 +
  // 8 = 80 pixels.
  return header.fontMetrics().horizontalAdvance(caption) + 3 * margin + mark;
}

} // namespace

void TForm_Main::LoadListConfiguration() {
  QHeaderView *header = list_->header();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setMinimumSectionSize(20);
  header->setStretchLastSection(true);
  header->setSortIndicatorShown(true);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  // Damaged positions (out of range, repeated) fall back to the defaults as a whole.
  std::vector<int> positions(kListColumnCount);
  std::vector<bool> taken(kListColumnCount, false);
  bool valid = true;
  for (int column = 0; column < kListColumnCount; ++column) {
    positions[column] = context_.Settings.ReadInteger(
        kOptions, std::string("VDT_Downloads_ColPos_") + kColumnKeys[column], kColumnPositions[column]);
    // Once one position fails, valid stays false; e.g. stored positions 0, 1, 1 fail at the
    // repeated 1, and every column takes its default.
    valid =
        valid && positions[column] >= 0 && positions[column] < kListColumnCount && !taken[positions[column]];
    if (valid)
      taken[positions[column]] = true;
  }
  if (!valid)
    positions.assign(kColumnPositions, kColumnPositions + kListColumnCount);
  bool anyVisible = false;
  for (int column = 0; column < kListColumnCount; ++column) {
    const std::string key = kColumnKeys[column];
    // The default widths were made for a smaller font than a desktop's: a column without a stored
    // width is at least as wide as its caption.
    const int fallback = std::max(kColumnWidths[column], CaptionWidth(*header, column));
    // Stored widths are clamped to 20 through 2000 pixels, so a damaged value cannot hide or flood
    // a column.
    const int width = std::clamp(
        context_.Settings.ReadInteger(kOptions, "VDT_Downloads_ColWidth_" + key, fallback), 20, 2000);
    header->resizeSection(column, width);
    const bool visible =
        context_.Settings.ReadBool(kOptions, "VDT_Downloads_ColVisible_" + key, kColumnVisible[column]);
    header->setSectionHidden(column, !visible);
    anyVisible = anyVisible || visible;
  }
  if (!anyVisible) // a header without columns could never be right-clicked again
    header->setSectionHidden(lcFileName, false);
  // Columns are placed in order of their target position; a move to position p never shifts the
  // columns already placed before p.
  for (int position = 0; position < kListColumnCount; ++position)
    for (int column = 0; column < kListColumnCount; ++column)
      if (positions[column] == position)
        header->moveSection(header->visualIndex(column), position);
  RebuildColumnsMenu();
  DrawGridLines(context_.Settings.ReadBool(kOptions, "GridLines", false));
  const int sortColumn = context_.Settings.ReadInteger(kOptions, "VDT_Downloads_SortByColumn", 0);
  // A stored sort column outside the column range means no sorting (-1).
  rows_->SortColumn = sortColumn >= 0 && sortColumn < kListColumnCount ? sortColumn : -1;
  rows_->SortAscending = context_.Settings.ReadBool(kOptions, "VDT_Downloads_SortDirectionAscending", true);
  header->setSortIndicator(rows_->SortColumn,
                           rows_->SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TForm_Main::DrawGridLines(bool visible) {
  // Grid lines are drawn through a style sheet border on each item; the tree's lines follow the
  // same setting.
  list_->setStyleSheet(visible ? "QTreeView::item { border: 1px solid #d0d0d0; }" : "");
  ShowTreeLines(*tree_, visible);
}

void TForm_Main::RebuildColumnsMenu() {
  // Clearing drops the previous check items, so repeated rebuilds do not pile up items or
  // connections.
  columnsMenu_->clear();
  for (int column = 0; column < kListColumnCount; ++column) {
    QAction *item = columnsMenu_->addAction(Tr(kColumnCaptions[column]));
    item->setCheckable(true);
    // Check marks copy the header's hidden state at the time of the rebuild, which is why the
    // header's context menu rebuilds before it pops up.
    item->setChecked(!list_->header()->isSectionHidden(column));
    connect(item, &QAction::triggered, this,
            [this, column](bool checked) { list_->header()->setSectionHidden(column, !checked); });
  }
}

void TForm_Main::SaveVDTConfiguration() {
  GuardedVoid("procedure TForm_Main.SaveVDTConfiguration", [&] {
    const QHeaderView *header = list_->header();
    for (int column = 0; column < kListColumnCount; ++column) {
      const std::string key = kColumnKeys[column];
      // Width, visual position and visibility are written for each column under the same keys
      // LoadListConfiguration reads.
      context_.Settings.WriteInteger(kOptions, "VDT_Downloads_ColWidth_" + key, header->sectionSize(column));
      context_.Settings.WriteInteger(kOptions, "VDT_Downloads_ColPos_" + key, header->visualIndex(column));
      context_.Settings.WriteBool(kOptions, "VDT_Downloads_ColVisible_" + key,
                                  !header->isSectionHidden(column));
    }
    // Before rows_ exists, the defaults stored are column 0, ascending.
    context_.Settings.WriteInteger(kOptions, "VDT_Downloads_SortByColumn", rows_ ? rows_->SortColumn : 0);
    context_.Settings.WriteBool(kOptions, "VDT_Downloads_SortDirectionAscending",
                                !rows_ || rows_->SortAscending);
  });
}

void TForm_Main::HeaderClicked(int column) {
  GuardedVoid("procedure TForm_Main.VDT_DownloadsHeaderClick", [&] {
    // A negative column ends sorting; a new column sorts ascending, and clicking the same column
    // again flips the direction.
    if (column < 0)
      rows_->SortColumn = -1;
    else if (column != rows_->SortColumn) {
      rows_->SortColumn = column;
      rows_->SortAscending = true;
    } else
      rows_->SortAscending = !rows_->SortAscending;
    list_->header()->setSortIndicator(rows_->SortColumn,
                                      rows_->SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The selection is held as records, because sorting changes the row numbers; afterwards each
    // record is selected again at its new row.
    const TLDIList selected = rows_->GetSelectedFromList(SelectedRows());
    rows_->Sort();
    list_->viewport()->update(); // the sort column's background moved
    for (TLocalDownloadinfo *record : selected)
      if (const std::ptrdiff_t row = rows_->AssociatedRow(record); row >= 0)
        list_->selectionModel()->select(model_->index(static_cast<int>(row), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  });
}

void TForm_Main::PopulateTreeView() {
  tree_->clear();
  treeItems_.clear();
  viewTree_.Rebuild();
  // Each node's item is made under its parent's item; a node whose parent has no item yet, such as
  // a root with a null parent, goes at the top level.
  std::map<const TTreeNode *, QTreeWidgetItem *> items;
  for (TTreeNode *node : viewTree_.Nodes()) {
    const auto found = items.find(node->Parent());
    QTreeWidgetItem *item =
        found == items.end() ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(found->second);
    item->setText(0, QString::fromStdString(node->Caption));
    // Nodes with children and roots get a folder icon, leaves a file icon.
    item->setIcon(0, QApplication::style()->standardIcon(node->Count() > 0 || node->Parent() == nullptr
                                                             ? QStyle::SP_DirIcon
                                                             : QStyle::SP_FileIcon));
    items[node] = item;
    treeItems_.push_back(item);
  }
  // Expanding waits until every item exists, so children are present when their parent opens.
  for (TTreeNode *node : viewTree_.Nodes())
    if (node->Expanded)
      items[node]->setExpanded(true);
}

void TForm_Main::LoadPanelCategories() {
  const bool wasHandling = treeChangeHandling_;
  // Handling is paused so the rebuild and reselection do not refill the list several times; one
  // refill follows at the end when it was on.
  treeChangeHandling_ = false;
  // The selection is kept as an absolute index, since the rebuild replaces the items.
  const int selected = viewTree_.AbsoluteIndex(viewTree_.Selected);
  PopulateTreeView();
  const bool show = context_.Settings.ReadBool(kOptions, "ShowCategories", true);
  categoriesAction_->setChecked(show);
  auto *splitter = static_cast<QSplitter *>(tree_->parentWidget());
  if (show) {
    const int width = std::max(20, context_.Settings.ReadInteger(kOptions, "CategoriesPanelWidth", 150));
    tree_->show();
    splitter->setSizes({width, std::max(1, splitter->width() - width)});
    SelectView(selected < 0 ? 0 : selected);
  } else {
    tree_->hide();
    // With the tree hidden, the view falls back to index 0.
    SelectView(0);
  }
  treeChangeHandling_ = wasHandling;
  if (treeChangeHandling_)
    PopulateVDT(true);
}

void TForm_Main::SelectView(int absoluteIndex) {
  // An out-of-range index, such as a stale stored category, selects index 0 instead.
  if (absoluteIndex < 0 || static_cast<std::size_t>(absoluteIndex) >= treeItems_.size())
    absoluteIndex = 0;
  viewTree_.Selected = viewTree_.NodeAt(static_cast<std::size_t>(absoluteIndex));
  tree_->setCurrentItem(treeItems_[static_cast<std::size_t>(absoluteIndex)]);
}

void TForm_Main::TreeSelectionChanged() {
  const auto found = std::find(treeItems_.begin(), treeItems_.end(), tree_->currentItem());
  // An item that is not one of ours, such as the null current item while the tree is cleared, is
  // ignored.
  if (found == treeItems_.end())
    return;
  viewTree_.Selected = viewTree_.NodeAt(static_cast<std::size_t>(found - treeItems_.begin()));
  if (treeChangeHandling_)
    PopulateVDT(true);
}

TTreeNode *TForm_Main::NodeOfItem(QTreeWidgetItem *item) const {
  const auto found = std::find(treeItems_.begin(), treeItems_.end(), item);
  return item == nullptr || found == treeItems_.end()
             ? nullptr
             : viewTree_.NodeAt(static_cast<std::size_t>(found - treeItems_.begin()));
}

void TForm_Main::DropRowsOnNode(TTreeNode &target) {
  GuardedVoid("procedure TForm_Main.TreeView_CategoriesDragDrop", [&] {
    // "All" names no category, so its drop clears the assignment.
    TCategory *category =
        &target == &viewTree_.All() ? nullptr : context_.Categories.GetByName(target.Caption);
    AssignCategory(rows_->GetSelectedFromList(SelectedRows()), category, *system_);
    // The view switches to the target node, so the rows just moved are shown there.
    SelectView(viewTree_.AbsoluteIndex(&target));
    tree_->setFocus();
  });
}

void TForm_Main::MoveCategoryNode(TTreeNode &dragged, TTreeNode &target) {
  GuardedVoid("procedure TForm_Main.TreeView_CategoriesDragDrop", [&] {
    TTreeNode *selected = viewTree_.Selected;
    const bool expanded = dragged.Expanded;
    // When the move is refused, nothing is saved or rebuilt.
    if (!context_.Categories.MoveSortedNode(target, dragged))
      return;
    // The dragged node's open state is put back after the move.
    dragged.Expanded = expanded;
    // A failed save is reported, but the tree is still rebuilt from the moved nodes.
    if (const platform::FileResult saved = context_.Categories.SaveToFile(); !saved)
      ReportError("procedure TForm_Main.TreeView_CategoriesDragDrop", saved.error);
    const bool wasHandling = treeChangeHandling_;
    treeChangeHandling_ = false;
    PopulateTreeView();
    // The previous selection is found again by node, since its index may have changed with the
    // move.
    SelectView(viewTree_.AbsoluteIndex(selected));
    treeChangeHandling_ = wasHandling;
  });
}

std::vector<std::size_t> TForm_Main::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex &index : list_->selectionModel()->selectedRows())
    rows.push_back(static_cast<std::size_t>(index.row()));
  return rows;
}

void TForm_Main::PopulateVDT(bool KeepSelection) {
  GuardedVoid("procedure TForm_Main.PopulateVDT(KeepSelection : boolean)", [&] {
    // Scroll position, row count, selected records and the focused record are all taken before the
    // rows are refilled.
    const int scroll = list_->verticalScrollBar()->value();
    const std::size_t count = rows_->Count();
    const TLDIList selected = rows_->GetSelectedFromList(SelectedRows());
    const QModelIndex current = list_->currentIndex();
    TLocalDownloadinfo *focused =
        current.isValid() ? rows_->Row(static_cast<std::size_t>(current.row())).LDI : nullptr;
    rows_->ShowSelectedView();
    // Without KeepSelection, or with an empty list, the refill stands without any selection.
    if (!KeepSelection || rows_->Count() == 0)
      return;
    auto *selection = list_->selectionModel();
    // When nothing was selected, the first row becomes current.
    if (selected.Count() == 0)
      list_->setCurrentIndex(model_->index(0, 0));
    for (TLocalDownloadinfo *record : selected)
      if (const std::ptrdiff_t row = rows_->AssociatedRow(record); row >= 0)
        selection->select(model_->index(static_cast<int>(row), 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Focus and scrolling follow the previously focused record only if it is still shown.
    if (const std::ptrdiff_t row = rows_->AssociatedRow(focused); focused != nullptr && row >= 0) {
      selection->setCurrentIndex(model_->index(static_cast<int>(row), 0), QItemSelectionModel::NoUpdate);
      list_->scrollTo(model_->index(static_cast<int>(row), 0));
    }
    // The scroll position is restored only when the row count is unchanged, since otherwise the
    // same offset would show different rows.
    if (rows_->Count() == count)
      list_->verticalScrollBar()->setValue(scroll);
  });
}

void TForm_Main::WMMYMSG() {
  GuardedVoid("procedure TForm_Main.WMMYMSG(var Msg: TMessage)", [&] {
    // This is the second start-up stage. Each object below depends on the one before it: source on
    // system, rows on source, model on rows, delegate on system.
    system_ = context_.CreateDownloadSystem(*this);
    source_ = std::make_unique<TDownloadSystemRowSource>(*system_);
    rows_ = std::make_unique<TDownloadRows>(
        TDownloadRowsContext{*source_, context_.Words, context_.Categories, viewTree_, DecimalSeparator()});
    model_ = new TDownloadListModel(
        *rows_, [this](const char *english) { return Tr(english); }, this);
    // The model observes rows_ so row changes reach the list.
    rows_->Observer = model_;
    delegate_ = new TDownloadListDelegate(
        context_.Words,
        [this](const TLocalDownloadinfo *record) { return system_->AssociatedDownloader(record); }, this);
    delegate_->DrawProgressBars = context_.Settings.ReadBool(kOptions, "DrawProgressBars", true);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // Colours go on before the list layout loads, now that the model and delegate exist.
    ApplyColors();
    LoadListConfiguration();
    connect(list_->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { HeaderClicked(column); });
    connect(list_->header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint &at) {
      RebuildColumnsMenu();
      columnsMenu_->popup(list_->header()->mapToGlobal(at));
    });
    connect(list_->header(), &QHeaderView::sectionDoubleClicked, this,
            [this](int column) { list_->resizeColumnToContents(column); });
    system_->UpdateGridInfo();
    LoadPanelCategories();
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { TreeSelectionChanged(); });
    // The tree remembers which category nodes the user opened, so a rebuild keeps them open.
    for (auto signal : {&QTreeWidget::itemExpanded, &QTreeWidget::itemCollapsed})
      connect(tree_, signal, this, [this](QTreeWidgetItem *item) {
        if (TTreeNode *node = NodeOfItem(item))
          node->Expanded = item->isExpanded();
      });
    new TViewTreeDrops(
        *tree_, *list_, viewTree_,
        {[this](QTreeWidgetItem *item) { return NodeOfItem(item); },
         [this](TTreeNode &target) { DropRowsOnNode(target); },
         [this](TTreeNode &dragged, TTreeNode &target) { MoveCategoryNode(dragged, target); }});
    // The stored category index is checked by SelectView, so a stale index selects view 0.
    SelectView(context_.Settings.ReadInteger(kOptions, "ChoosenCategory", 0));
    // Tree changes start refilling the list only now, so this start-up selection fills it just
    // once, just below.
    treeChangeHandling_ = true;
    PopulateVDT(true);
    CleanUpTempDirectory(context_.PartialDownloadsFolder);
    UpdateStatusBar();
    scheduler_ = std::make_unique<TScheduler>(context_.Loop);
    // The scheduler's start and stop events are forwarded to the download system.
    scheduler_->OnTime = [this](TScheduler &) { system_->DoOnSchedulerTime(); };
    scheduler_->OnTimeOut = [this](TScheduler &) { system_->DoOnSchedulerTimeOut(); };
    LoadScheduler();
    ConnectCommands();
    DrawButtons();
    // Flushing starts only once rows_ exists for the timer to push.
    flushTimer_.start(kFlushInterval);
    intake_->ApplyTrayProgress(context_.Settings.ReadBool(kOptions, "ShowSystemTrayIcons", false),
                               system_.get());
    if (context_.Settings.ReadBool(kOptions, "DownloadBasket", false)) {
      // A basket stored as open is checked in the menu and shown again.
      Action("DownloadBasket1")->setChecked(true);
      Windows.ShowDropBox(true);
    }
  });
  // The tree's width after the second stage: one default for start-up and for showing it again.
  if (tree_->isVisible() || context_.Settings.ReadBool(kOptions, "ShowCategories", true)) {
    auto *splitter = static_cast<QSplitter *>(tree_->parentWidget());
    const int width = std::max(20, context_.Settings.ReadInteger(kOptions, "CategoriesPanelWidth", 150));
    splitter->setSizes({width, std::max(1, this->width() - width)});
  }
  if (context_.Settings.ReadBool(kOptions, "StartMinimized", false)) {
    // With StartMinimized, the window is shown first so OnMinimizeApp sees it visible, then sends
    // it to the tray or minimizes it.
    show();
    OnMinimizeApp();
  } else if (isMaximized()) {
    showMaximized();
  } else {
    show();
  }
  list_->setFocus();
}

void TForm_Main::DumpList() {
  if (listDumpFile_.empty() || model_ == nullptr)
    return;
  // What the list shows, row by row in its visible columns, for tests that drive the real window.
  std::string text;
  const QHeaderView *header = list_->header();
  for (int row = 0; row < model_->rowCount(); ++row) {
    // Cells follow the header's visual order and skip hidden columns; each cell ends with a tab
    // and each row with a newline.
    for (int position = 0; position < header->count(); ++position) {
      const int column = header->logicalIndex(position);
      if (header->isSectionHidden(column))
        continue;
      text += model_->index(row, column).data().toString().toStdString();
      text += '\t';
    }
    text += '\n';
  }
  // The file is written only on the first dump or when the text changed; on a failed write
  // lastDump_ stays, so the next tick tries again.
  if ((!dumped_ || text != lastDump_) && platform::WriteFileAtomically(listDumpFile_, text)) {
    lastDump_ = text;
    dumped_ = true;
  }
}

void TForm_Main::HandleArgument(const std::string &argument) { Lifecycle.CheckInstances(argument); }

void TForm_Main::HandleArgument(const std::string &argument, const TDownloadExtras &extras) {
  Lifecycle.CheckInstances(argument, extras);
}

void TForm_Main::SetTrayLook(TTrayLook look) {
  if (trayIcon_ == nullptr)
    return;
  // The first call remembers the normal icon, so later calls can switch back and forth between the
  // two looks.
  if (trayNormalIcon_.isNull())
    trayNormalIcon_ = trayIcon_->icon();
  // The disabled look is the normal picture as the style greys it out.
  const QSize size(64, 64);
  trayIcon_->setIcon(look == TTrayLook::Disabled ? QIcon(trayNormalIcon_.pixmap(size, QIcon::Disabled))
                                                 : trayNormalIcon_);
}

void TForm_Main::ShowStatusText(const std::string &text) {
  if (panels_.empty())
    return;
  // Plain text format shows the text as it is, even when it looks like markup.
  panels_[0]->setTextFormat(Qt::PlainText);
  panels_[0]->setText(QString::fromStdString(text));
}

void TForm_Main::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  if (!firstShow_)
    return;
  firstShow_ = false;
  MakeStatusBarCaptionsFit();
  TranslateButtons(); // again, with the fonts the style has settled on
  const bool buttons = context_.Settings.ReadBool(kOptions, "ButtonsVisible", true);
  buttonsAction_->setChecked(buttons);
  categoriesAction_->setChecked(context_.Settings.ReadBool(kOptions, "ShowCategories", true));
  buttonPanel_->setVisible(buttons);
  KeepOnScreen(*this);
  // State changes from here on are saved by changeEvent; the maximizing during start-up was not.
  loadingPosition_ = false;
  // The rate and time-left panels refresh every 200 ms.
  statusTimer_.start(200);
}

void TForm_Main::MakeStatusBarCaptionsFit() {
  const QFontMetrics metrics(panels_[1]->font());
  const auto wider = [&](const char *a, const char *b) {
    const QString ta = Tr(a), tb = Tr(b);
    // The translation with more characters is measured, plus 16 pixels of padding, so either
    // caption fits the fixed width.
    return metrics.horizontalAdvance(ta.size() >= tb.size() ? ta : tb) + 16;
  };
  panels_[1]->setFixedWidth(wider("Hang Up Disabled", "Hang Up Enabled"));
  panels_[2]->setFixedWidth(wider("Scheduler Disabled", "Scheduler Enabled"));
  // The rate panel is sized for the widest expected value, "9999,9" plus the unit.
  panels_[3]->setFixedWidth(metrics.horizontalAdvance("9999,9" + Tr("kB/s")) + 16);
  panels_[4]->setFixedWidth(metrics.horizontalAdvance("00:00:00") + 16);
}

void TForm_Main::UpdateStatusBar() {
  panels_[0]->setText(Tr("Ready"));
  // Hang up shows as enabled only when disconnecting after download and dial-up are both on.
  const bool hangUp = context_.Settings.ReadBool(kOptions, "DisconnectAfterDownload", false) &&
                      context_.Settings.ReadBool(kOptions, "ConnectUsingDialUp", false);
  panels_[1]->setText(Tr(hangUp ? "Hang Up Enabled" : "Hang Up Disabled"));
  panels_[2]->setText(Tr(context_.Settings.ReadBool(kOptions, "UseSchedule", false) ? "Scheduler Enabled"
                                                                                    : "Scheduler Disabled"));
}

void TForm_Main::LoadScheduler() {
  if (scheduler_)
    LoadSchedulerSettingsFromRegistry(*scheduler_, context_.Settings, NowLocal());
}

bool TForm_Main::eventFilter(QObject *watched, QEvent *event) {
  // Key presses the command keys handle are consumed.
  if (event->type() == QEvent::KeyPress && CommandKey(watched, static_cast<QKeyEvent *>(event)))
    return true;
  // Clicks on panels 1 and 2 are acted on, but the event still goes on to the base filter.
  if (event->type() == QEvent::MouseButtonPress)
    for (std::size_t panel : {std::size_t{1}, std::size_t{2}})
      if (watched == panels_[panel])
        StatusPanelClicked(panel);
  return QMainWindow::eventFilter(watched, event);
}

void TForm_Main::StatusPanelClicked(std::size_t panel) {
  GuardedVoid("procedure TForm_Main.StatusBarClick(Sender: TObject)", [&] {
    const char *key = panel == 1 ? "DisconnectAfterDownload" : "UseSchedule";
    // The setting is flipped from its stored value; toggling the scheduler reloads its times.
    context_.Settings.WriteBool(kOptions, key, !context_.Settings.ReadBool(kOptions, key, false));
    if (panel == 2)
      LoadScheduler();
    UpdateStatusBar();
  });
}

void TForm_Main::UpdateStatusBarFast() {
  if (!system_)
    return;
  double total = 0;
  for (TDownloader *downloader : system_->ActiveDownloaders()) {
    if (downloader->Info.StatusState != TStatusState::Downloading)
      continue;
    std::string rate = downloader->TransferRate();
    // "N/A" and a single space mean no rate and are skipped.
    if (rate == "N/A" || rate == " ")
      continue;
    // The locale's comma becomes a dot so from_chars can parse it: "12,5" reads as 12.5, and text
    // that fails to parse adds nothing.
    std::replace(rate.begin(), rate.end(), ',', '.');
    double value = 0;
    if (std::from_chars(rate.data(), rate.data() + rate.size(), value).ec == std::errc())
      total += value;
  }
  QString text = QString::number(total, 'f', 1);
  // Rates of 12.5 and 3 give "15.5", shown as "15,5 kB/s" when the decimal separator is a comma.
  text.replace('.', QString::fromStdString(DecimalSeparator()));
  panels_[3]->setText(text + " " + Tr("kB/s"));
  panels_[4]->setText(QString::fromStdString(TotalTimeLeft()));
}

std::string TForm_Main::TotalTimeLeft() const {
  std::string longest = "00:00:00";
  int32_t seconds = 0;
  // The longest remaining time wins, shown as the downloader gave it; with none above zero seconds
  // the result is "00:00:00".
  for (TDownloader *downloader : system_->ActiveDownloaders()) {
    const std::string left = downloader->TimeLeft();
    if (const int32_t value = TimeStringToSeconds(left); value > seconds) {
      seconds = value;
      longest = left;
    }
  }
  return longest;
}

void TForm_Main::UpdateRow(TLocalDownloadinfo &record) {
  // Before WMMYMSG there are no rows to update or remove.
  if (rows_)
    rows_->UpdateRow(record);
}

void TForm_Main::RemoveRows(const TLDIList &records) {
  if (rows_)
    rows_->RemoveRows(records);
}

void TForm_Main::ShowAuthForm(TDownloader &downloader, TPartDownloadSlot &slot) {
  GuardedVoid("procedure ShowAuthForm(Downloader : TDownloader; Slot : TPartDownloadSlot);", [&] {
    // The login form needs both the site list and the download system.
    if (context_.Sites != nullptr && system_) {
      auto *form = new TForm_Auth(this, context_.Translator.AsFunction(), *context_.Sites, *system_, slot);
      form->show();
      KeepOnScreen(*form);
      BringToFront(*form);
      return;
    }
    // Nobody can be asked: the part gives up as if cancelled, once the event is over; by then the
    // download may have been released.
    context_.Loop.post([self = QPointer(this), target = &downloader, &slot] {
      // The posted call checks that the window is still alive and the downloader still active
      // before aborting the part.
      if (!self || !self->system_)
        return;
      const auto &active = self->system_->ActiveDownloaders();
      if (std::find(active.begin(), active.end(), target) != active.end())
        self->system_->AbortSlotAuthenticated(*target, slot);
    });
  });
}

std::unique_ptr<IFileInfoWindow> TForm_Main::CreateFileInfoWindow(TDownloader &downloader) {
  // No file-info window can exist before the download system does.
  if (!system_)
    return nullptr;
  const TTranslate translate = context_.Translator.AsFunction();
  TFileInfoContext info{context_.Settings,
                        context_.Categories,
                        translate,
                        context_.DefaultSaveFolder,
                        context_.Home,
                        context_.StartupArgument,
                        [self = QPointer(this)] {
                          // After the handler that asked: the exit may ask a question of its own.
                          QTimer::singleShot(0, self, [self] {
                            if (self)
                              self->Lifecycle.ExitProgram();
                          });
                        },
                        [self = QPointer(this)] {
                          // Changes to categories from the form rebuild the tree, but only while
                          // the window still exists.
                          if (self)
                            self->LoadPanelCategories();
                        }};
  TCategoryFormContext categories{context_.Settings, context_.Categories, translate,
                                  context_.DefaultSaveFolder, context_.Home};
  auto *form = new TForm_DownloadFileInfo(std::move(info), std::move(categories), *system_, downloader);
  form->setWindowIcon(windowIcon());
  form->show();
  KeepOnScreen(*form);
  BringToFront(*form);
  return std::make_unique<TFileInfoWindow>(form);
}

std::optional<std::string> TForm_Main::AskUrlText() {
  // The Add URL form is created once and reused; a rejected dialog gives no text.
  if (addUrlForm_ == nullptr)
    addUrlForm_ =
        new TForm_AddURL(this, context_.Settings, context_.Translator.AsFunction(), context_.LastUrlsFile);
  if (addUrlForm_->exec() != QDialog::Accepted)
    return std::nullopt;
  return addUrlForm_->Text();
}

void TForm_Main::ViewFileAsText(const TLocalDownloadinfo &record) {
  GuardedVoid("procedure TForm_Main.ViewAsText1Click(Sender: TObject)", [&] {
    // Only finished downloads can be viewed; the viewer is deleted when loading the file fails.
    if (!record.IsDone())
      return;
    auto *viewer = new TForm_Viewer(this, context_.Loop, context_.Settings, context_.Translator.AsFunction());
    if (!viewer->Load(record.LocalFileName, list_->palette().color(QPalette::Base))) {
      delete viewer;
      return;
    }
    viewer->show();
  });
}

void TForm_Main::ShowAbout() {
  // The About box is made once and shown modally each time.
  if (aboutBox_ == nullptr)
    aboutBox_ = new TForm_AboutBox(this, context_.Translator.AsFunction());
  aboutBox_->exec();
}

bool TForm_Main::AskYesNo(const std::string &question) {
  // Asked by the commands and the exit procedure, from widget event handlers.
  return TMessageBox::AskYesNoNow(this, context_.Translator.AsFunction(), question);
}

void TForm_Main::ShowMessage(const std::string &text) {
  // Shown from download events too: returns at once.
  TMessageBox::Show(this, context_.Translator.AsFunction(), text);
}

void TForm_Main::ExitProgram() {
  // Asked from inside a download event: decided once that event is over.
  context_.Loop.post([self = QPointer(this)] {
    if (self)
      self->Lifecycle.ExitProgram();
  });
}

bool TForm_Main::AnyDownloadActive() const { return system_ && system_->NumberOfDownloading() > 0; }

void TForm_Main::DoBeforeTerminate() {
  GuardedVoid("procedure TForm_Main.DoBeforeTerminate", [&] {
    // Layout, position, chosen category and panel flags are saved before the intake shuts down and
    // the tray icon goes away.
    SaveVDTConfiguration();
    SavePosition();
    context_.Settings.WriteInteger(kOptions, "ChoosenCategory", viewTree_.AbsoluteIndex(viewTree_.Selected));
    context_.Settings.WriteBool(kOptions, "ShowCategories", categoriesAction_->isChecked());
    context_.Settings.WriteBool(kOptions, "DownloadBasket", Action("DownloadBasket1")->isChecked());
    intake_->Shutdown();
    if (trayIcon_)
      trayIcon_->hide();
  });
}

void TForm_Main::Terminate() {
  // Qt's loop ends once the round that asked is over, also when asked before it started. exit(),
  // not quit(): quit() first asks every window to close and stays in the loop when one declines,
  // which left the program running unseen. Outside any Qt loop there is nothing to end, and exit()
  // there would end the next loop at once.
  context_.Loop.post([] {
    if (QThread::currentThread()->loopLevel() > 0)
      QCoreApplication::exit(0);
  });
}

bool TForm_Main::MinimizeToTray() const {
  return context_.Settings.ReadBool(kOptions, "MinimizeToTray", false);
}

void TForm_Main::AddDownload(const std::string &url) {
  if (system_)
    system_->AddDownload(context_.CreateRecord(url));
}

void TForm_Main::AddDownloadWithExtras(const std::string &url, const TDownloadExtras &extras) {
  if (!system_)
    return;
  std::unique_ptr<TLocalDownloadinfo> record = context_.CreateRecord(url);
  // The extras are set before the download system takes ownership of the record.
  record->Extras = extras;
  system_->AddDownload(std::move(record));
}

void TForm_Main::ToggleTray() { OnMinimizeApp(); }

void TForm_Main::OnMinimizeApp() {
  GuardedVoid("procedure TForm_Main.OnMinimizeApp(Sender: TObject)", [&] {
    // Being in the tray, minimized or hidden all count as away, and any of them restores the saved
    // normal geometry and brings the window to the front.
    if (inTray_ || isMinimized() || !isVisible()) {
      inTray_ = false;
      LoadPosition();
      showNormal();
      ForceForegroundWindow(*this, {});
      return;
    }
    // The place is saved before the window leaves, so the later restore finds it.
    SavePosition();
    if (trayIcon_ != nullptr && trayIcon_->isVisible()) {
      inTray_ = true;
      hide();
    } else {
      // Without a tray the window stays reachable from the taskbar.
      showMinimized();
    }
  });
}

void TForm_Main::SavePosition() {
  // While maximized or minimized, the last normal geometry is saved, so a restore returns to that
  // size.
  const QRect normal = isMaximized() || isMinimized() ? normalGeometry_ : geometry();
  velmora::SavePosition(
      context_.Settings, kFormName,
      {normal.x(), normal.y(), normal.width(), normal.height(), isMaximized(), isMinimized() || inTray_});
}

void TForm_Main::LoadPosition() {
  const TWindowGeometry stored = velmora::LoadPosition(
      context_.Settings, kFormName,
      {normalGeometry_.x(), normalGeometry_.y(), normalGeometry_.width(), normalGeometry_.height()}, 400,
      200);
  setGeometry(stored.Left, stored.Top, stored.Width, stored.Height);
}

void TForm_Main::closeEvent(QCloseEvent *event) {
  // Lifecycle decides whether the window may close.
  if (Lifecycle.FormCloseQuery())
    event->accept();
  else
    event->ignore();
}

void TForm_Main::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  // State changes are saved only after the first show.
  if (event->type() == QEvent::WindowStateChange && !loadingPosition_) {
    SavePosition();
    if (isMinimized() && trayIcon_ != nullptr && trayIcon_->isVisible() &&
        context_.Settings.ReadBool(kOptions, "MinimizeToTray", false)) {
      inTray_ = true;
      // The hide runs in a later loop round, after the state change is over, and is skipped if the
      // window is gone by then.
      context_.Loop.post([self = QPointer(this)] {
        if (self)
          self->hide();
      });
    }
  }
}

void TForm_Main::moveEvent(QMoveEvent *event) {
  QMainWindow::moveEvent(event);
  // Only the normal state updates normalGeometry_, so SavePosition has it while maximized or
  // minimized.
  if (!isMaximized() && !isMinimized())
    normalGeometry_ = geometry();
}

void TForm_Main::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  if (!isMaximized() && !isMinimized())
    normalGeometry_ = geometry();
  // A resize also puts the status panels back to their resting texts.
  if (!panels_.empty())
    UpdateStatusBar();
}

} // namespace velmora
