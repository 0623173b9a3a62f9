/*
 * Builds the options dialog. A section list on the left switches a stack of eleven pages on the
 * right. Each control is bound straight to a field of the presenter's Values, so edits land there
 * as they happen. The binding helpers create a control and connect it to a referenced value; check
 * boxes also rerun ApplyEnabling, which sets enabled, visible and read-only states from the
 * presenter's rules. OK asks the presenter to save and closes only when the save succeeds,
 * otherwise jumping to the field it names. Every close goes through done, which hands the window
 * size, the splitter width and the current section to the presenter.
 */
#include "ui/ConfigurationForm.h"

#include "integration/RunFile.h"
#include "store/SettingDefinitions.h"
#include "store/WindowGeometry.h"
#include "ui/ColorPicker.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int kButtonMargin = 20;
constexpr int kButtonWidth = 100;
// The whole part of a TDateTime counts days from this date and the fraction is the time of day;
// 2.5 is noon on 1900-01-01.
const QDate kDayZero(1899, 12, 30);

// floor rounds toward earlier days, so -0.5 maps to 1899-12-29 rather than to day zero.
QDate ToDate(TDateTime moment) { return kDayZero.addDays(static_cast<qint64>(std::floor(moment))); }

// The picker's day with the time of day the stored value had.
TDateTime FromDate(const QDate &date, TDateTime before) {
  // Only the day changes: a stored 45000.75 moved two days later becomes 45002.75.
  return static_cast<double>(kDayZero.daysTo(date)) + (before - std::floor(before));
}

QString Q(const std::string &text) { return QString::fromStdString(text); }

// The file chooser's filter for the anti-virus program: folders and executable files only.
class TExecutableFilter : public QSortFilterProxyModel {
public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
  // A row is kept when its path is empty, names a directory or names a file the user may run
  // according to access(X_OK). The error_code overload keeps is_directory from throwing on
  // unreadable paths.
  bool filterAcceptsRow(int row, const QModelIndex &parent) const override {
    const QModelIndex index = sourceModel()->index(row, 0, parent);
    const QString path = index.data(Qt::UserRole + 1).toString(); // QFileSystemModel::FilePathRole
    const std::string file = path.toStdString();
    std::error_code error;
    return path.isEmpty() || std::filesystem::is_directory(file, error) || ::access(file.c_str(), X_OK) == 0;
  }
};

} // namespace

bool TMessageBoxQuestions::AskYesNo(const std::string &question) {
  return TMessageBox::AskYesNoNow(parent_, translate_, question);
}

// Errors and warnings both use the warning kind of box.
void TMessageBoxQuestions::ShowError(const std::string &text) {
  TMessageBox::ShowNow(parent_, translate_, text, TMessageBox::TKind::Warning);
}

void TMessageBoxQuestions::ShowWarning(const std::string &text) {
  TMessageBox::ShowNow(parent_, translate_, text, TMessageBox::TKind::Warning);
}

TForm_Configuration::TForm_Configuration(TConfigurationContext context, QWidget *mainWindow)
    : QDialog(mainWindow), context_(context), presenter_(std::move(context)) {
  setObjectName("Form_Configuration");
  setWindowTitle(Tr("Options"));
  BuildLayout();
  resize(presenter_.StoredWidth(), presenter_.StoredHeight());
  // The list takes its stored width and the pages take the rest; a stored width of 600 with a list
  // width of 150 gives {150, 450}.
  splitter_->setSizes(
      {presenter_.StoredListWidth(), presenter_.StoredWidth() - presenter_.StoredListWidth()});
  // An out-of-range stored section falls back to the first one in SelectSection.
  SelectSection(presenter_.InitialSection());
  // This runs after every page is built, so the controls it reaches exist.
  ApplyEnabling();
  // Placement comes last because it centres the dialog using the width and height set by resize.
  PlaceOnScreen(mainWindow);
}

TForm_Configuration::~TForm_Configuration() = default;

QString TForm_Configuration::Tr(const char *english) const {
  // Without a translator, the English text is used as it is.
  return Q(context_.Translate ? context_.Translate(english) : std::string(english));
}

QString TForm_Configuration::Tr(const std::string &english) const { return Tr(english.c_str()); }

void TForm_Configuration::BuildLayout() {
  auto *outer = new QVBoxLayout(this);
  splitter_ = new QSplitter(this);
  sections_ = new QTreeWidget(splitter_);
  sections_->setHeaderHidden(true);
  sections_->setRootIsDecorated(false);
  sections_->setMouseTracking(true);
  sections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (const char *caption : kConfigurationSections)
    sections_->addTopLevelItem(new QTreeWidgetItem({Tr(caption)}));
  // Every caption whole, in any language: the list is never narrower than its longest one.
  sections_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  int widest = 0;
  for (int i = 0; i < sections_->topLevelItemCount(); ++i)
    widest =
        std::max(widest, sections_->fontMetrics().horizontalAdvance(sections_->topLevelItem(i)->text(0)));
  // The width is the longest caption plus both frames plus 16 pixels; a 120-pixel caption with a
  // 1-pixel frame gives 138.
  sections_->setMinimumWidth(widest + 2 * sections_->frameWidth() + 16);

  auto *right = new QWidget(splitter_);
  auto *rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  headline_ = new QLabel(right);
  headline_->setObjectName("Label_HeadLine");
  headline_->setAutoFillBackground(true);
  QPalette bar = headline_->palette();
  bar.setColor(QPalette::Window, palette().color(QPalette::Mid));
  bar.setColor(QPalette::WindowText, palette().color(QPalette::BrightText));
  headline_->setPalette(bar);
  QFont bold = headline_->font();
  bold.setBold(true);
  headline_->setFont(bold);
  headline_->setMargin(3);
  rightLayout->addWidget(headline_);
  pages_ = new QStackedWidget(right);
  rightLayout->addWidget(pages_, 1);
  for (QWidget *page : {BuildIntegration(), BuildFolders(), BuildDownloadList(), BuildConnection(),
                        BuildDialogs(), BuildScheduler(), BuildAntiVirus(), BuildProxy(), BuildPerformance(),
                        BuildGeneral(), BuildLanguage()}) {
    // Controls keep their natural heights; the space left stays below them.
    static_cast<QVBoxLayout *>(page->layout())->addStretch(1);
    pages_->addWidget(page);
  }
  splitter_->setStretchFactor(1, 1);
  outer->addWidget(splitter_, 1);
  // The page index follows the row of the selected section, and no current item (-1) changes
  // nothing. The headline indexes kConfigurationSections by the same number, so the section order
  // and the page order must match.
  connect(sections_, &QTreeWidget::currentItemChanged, this, [this] {
    const int index = CurrentSection();
    if (index >= 0) {
      pages_->setCurrentIndex(index);
      headline_->setText(Tr(kConfigurationSections[static_cast<std::size_t>(index)]));
    }
  });

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(Tr("OK"), this);
  cancel_ = new QPushButton(Tr("Cancel"), this);
  for (QPushButton *button : {ok_, cancel_}) {
    button->setFixedWidth(kButtonWidth);
    // Auto-default is off on both buttons and OK is made the default below, so Enter always means
    // OK, whichever button was touched.
    button->setAutoDefault(false);
    // Pressing them leaves the focus where it is: OK checks every field itself, Cancel checks none.
    button->setFocusPolicy(Qt::NoFocus);
    // A caption longer than the button (minus its margins) is shortened with "...".
    const QFontMetrics metrics(button->font());
    // Captions are fitted to 100 - 20 = 80 pixels, measured with the button's own font.
    button->setText(QString::fromStdString(
        MakeTextFit(button->text().toStdString(), kButtonWidth - kButtonMargin,
                    [&](const std::string &text) { return metrics.horizontalAdvance(Q(text)); })));
    buttons->addWidget(button);
  }
  ok_->setDefault(true);
  outer->addLayout(buttons);
  // OK goes through PressOk rather than accept, so the presenter's save decides whether the dialog
  // closes.
  connect(ok_, &QPushButton::clicked, this, [this] { PressOk(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

int TForm_Configuration::CurrentSection() const {
  QTreeWidgetItem *item = sections_->currentItem();
  return item == nullptr ? -1 : sections_->indexOfTopLevelItem(item);
}

void TForm_Configuration::SelectSection(int index) {
  // An index outside the list, such as a stored 99, selects the first section instead.
  if (index < 0 || index >= sections_->topLevelItemCount())
    index = 0;
  sections_->setCurrentItem(sections_->topLevelItem(index));
}

QWidget *TForm_Configuration::Page(int index) const { return pages_->widget(index); }

QCheckBox *TForm_Configuration::Check(QWidget *parent, const QString &caption, bool &value) {
  auto *box = new QCheckBox(caption, parent);
  box->setChecked(value);
  // The toggle writes straight into the referenced value and then rechecks what is enabled.
  connect(box, &QCheckBox::toggled, this, [this, &value](bool checked) {
    value = checked;
    ApplyEnabling();
  });
  return box;
}

QLineEdit *TForm_Configuration::Text(QWidget *parent, std::string &value) {
  auto *field = new QLineEdit(Q(value), parent);
  // The binding uses textEdited, not textChanged, so only typing, or the explicit emits from the
  // choosers, writes the value; a setText from code leaves it unchanged.
  connect(field, &QLineEdit::textEdited, this, [&value](const QString &text) { value = text.toStdString(); });
  return field;
}

TForm_Configuration::TPage TForm_Configuration::NewPage() {
  auto *page = new QWidget;
  auto *layout = new QVBoxLayout;
  // The page has no parent yet; pages_->addWidget reparents it into the stack.
  page->setLayout(layout); // the page owns it
  return {page, layout};
}

TForm_Configuration::TPage TForm_Configuration::NewGroup(const TPage &page, const QString &caption) {
  auto *group = new QGroupBox(caption, page.Widget);
  page.Layout->addWidget(group);
  auto *layout = new QVBoxLayout;
  group->setLayout(layout); // the group owns it
  return {group, layout};
}

void TForm_Configuration::AddChecks(const TPage &page, std::initializer_list<TCheckRow> rows) {
  for (const auto &[caption, value] : rows)
    page.Layout->addWidget(Check(page.Widget, caption, *value));
}

QHBoxLayout *TForm_Configuration::WithChooser(QWidget *parent, QLineEdit *field,
                                              const std::function<void()> &choose) {
  auto *row = new QHBoxLayout;
  auto *button = new QPushButton("...", parent);
  button->setFixedWidth(30);
  // choose is copied into the connection, so a temporary lambda passed in stays valid.
  connect(button, &QPushButton::clicked, this, choose);
  row->addWidget(field, 1);
  row->addWidget(button);
  return row;
}

QLineEdit *TForm_Configuration::Number(QWidget *parent, TNumberField field) {
  // A number field is a text field bound to the presenter's string slot for that field, with a
  // validator and the focus filter added.
  auto *edit = Text(parent, presenter_.Values.Number(field));
  // Digits only: letters typed in are ignored; ten digits hold every value the fields accept.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), edit));
  edit->setMaximumWidth(120);
  edit->installEventFilter(this);
  // The field's enum value is its index, so the filter and LeaveNumberField can map a widget back
  // to its field.
  numbers_[static_cast<std::size_t>(field)] = edit;
  return edit;
}

bool TForm_Configuration::eventFilter(QObject *watched, QEvent *event) {
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    // While a warning is open, focus events are ignored; otherwise the warning box taking the
    // focus would count as leaving the field again.
    if (watched != numbers_[i] || warning_)
      continue;
    if (event->type() == QEvent::FocusIn)
      remembered_[i] = numbers_[i]->text().isEmpty() ? "0" : numbers_[i]->text();
    // Switching to another window or opening a menu is no leaving.
    else if (event->type() == QEvent::FocusOut && isVisible() &&
             static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason &&
             static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
      LeaveNumberField(numbers_[i]);
  }
  // The base result is returned, so the event is still delivered to the field.
  return QDialog::eventFilter(watched, event);
}

// An empty or out-of-range number is refused with a warning; the field keeps the focus (an empty
// one gets its previous value back).
bool TForm_Configuration::LeaveNumberField(QLineEdit *field) {
  // The field's index in numbers_ gives its enum value, so field must be one of the registered
  // number fields.
  const auto at = std::find(numbers_.begin(), numbers_.end(), field);
  const auto which = static_cast<TNumberField>(at - numbers_.begin());
  const auto problem = CheckNumberText(which, field->text().toStdString(), context_.Translate);
  // No problem text means the value is accepted and focus may move on.
  if (!problem)
    return true;
  // An empty field gets its remembered text back, and the value is written by hand because setText
  // does not fire the textEdited binding. Non-empty out-of-range text stays for the user to
  // correct.
  if (field->text().isEmpty()) {
    field->setText(remembered_[static_cast<std::size_t>(at - numbers_.begin())]);
    presenter_.Values.Number(which) = field->text().toStdString();
  }
  // warning_ is set around the warning so the filter above skips the focus events the box causes.
  warning_ = true;
  context_.Questions.ShowWarning(*problem);
  warning_ = false;
  // After the focus change under way: the field takes the focus back.
  QMetaObject::invokeMethod(
      field,
      [field = QPointer(field)] {
        if (field != nullptr) {
          field->setFocus();
          field->selectAll();
        }
      },
      Qt::QueuedConnection);
  return false;
}

void TForm_Configuration::PressOk() {
  // The presenter gets the current section and answers whether to close and, if not, which field
  // to focus.
  const auto result = presenter_.Save(CurrentSection());
  if (result.Close) {
    accept();
    return;
  }
  // The proxy fields are refreshed from the values, since the bindings only ever carry text from
  // fields into values.
  ShowProxyFields();
  if (result.Focus) {
    // The section holding the named field is selected first; then the field is focused and
    // selected if it is a number field.
    SelectSection(SectionOf(*result.Focus));
    if (QLineEdit *field = NumberField(*result.Focus)) {
      field->setFocus();
      field->selectAll();
    }
  }
  // A refused folder is back in its field.
  if (auto *partial = findChild<QLineEdit *>("Edit_PartialDownloadsDirectory"))
    partial->setText(Q(presenter_.Values.PartialDownloadsDirectory));
}

void TForm_Configuration::done(int result) {
  const int section = CurrentSection();
  // Accept, reject and Escape all end here, so the size is handed over on every close. value(0)
  // yields 0 if the splitter reports no sizes, and no current section is passed as nullopt.
  presenter_.Close(width(), height(), splitter_->sizes().value(0),
                   section >= 0 ? std::optional<int>(section) : std::nullopt);
  QDialog::done(result);
}

void TForm_Configuration::PlaceOnScreen(QWidget *mainWindow) {
  QRect around;
  // The centre is taken from the main window when it is shown; otherwise from its stored position,
  // with 100, 100, 400 and 250 as fallbacks.
  if (mainWindow != nullptr && mainWindow->isVisible()) {
    around = mainWindow->frameGeometry();
  } else {
    const auto read = [&](const char *key, int fallback) {
      return context_.Settings.ReadInteger("Form_Main Position", key, fallback);
    };
    around = QRect(read("Left", 100), read("Top", 100), read("Width", 400), read("Height", 250));
  }
  // The dialog is centred on that area: around (100,100,400,250) and a 300 by 200 dialog give
  // (150,125).
  QPoint topLeft(around.left() + around.width() / 2 - width() / 2,
                 around.top() + around.height() / 2 - height() / 2);
  // Never off every screen.
  QScreen *screen = QGuiApplication::screenAt(around.center());
  if (screen == nullptr)
    screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    // The top left is clamped inside the available area. std::max keeps the upper bound from
    // dropping below the lower one when the dialog is wider or taller than the screen; a screen
    // ending at 1919 and a 600-pixel dialog give at most 1319.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height())));
  }
  move(topLeft);
}

void TForm_Configuration::ApplyEnabling() {
  const auto rules = presenter_.Enabling();
  // Null pointers are skipped throughout.
  for (QCheckBox *box : integrateWith_)
    if (box != nullptr)
      box->setEnabled(rules.IntegrateWith);
  for (QWidget *widget : std::initializer_list<QWidget *>{dialUpList_, alwaysDownload_, disconnectAfter_})
    if (widget != nullptr)
      widget->setEnabled(rules.DialUp);
  if (schedulePanel_ != nullptr)
    schedulePanel_->setVisible(rules.SchedulePanel);
  if (endDate_ != nullptr)
    endDate_->setEnabled(rules.EndDate);
  // Read-only fields keep their text selectable and look like the menu, as the user can tell.
  const auto editable = [this](QLineEdit *field, bool on) {
    if (field == nullptr)
      return;
    field->setReadOnly(!on);
    QPalette colors = field->palette();
    // A read-only field takes the window colour as its background, and an editable one the normal
    // base colour.
    colors.setColor(QPalette::Base, palette().color(on ? QPalette::Base : QPalette::Window));
    field->setPalette(colors);
  };
  for (QLineEdit *field : httpProxy_)
    editable(field, rules.HttpProxy);
  for (QLineEdit *field : ftpProxy_)
    editable(field, rules.FtpProxy);
  for (QLineEdit *field : socksProxy_)
    editable(field, rules.SocksProxy);
  if (socksRemoteDns_ != nullptr)
    socksRemoteDns_->setEnabled(rules.SocksProxy);
  // The anti-virus path field is not handled here; BuildAntiVirus makes it read-only for good.
  editable(antivirusParameters_, rules.AntivirusParameters);
}

QWidget *TForm_Configuration::BuildIntegration() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  QVBoxLayout *layout = page.Layout;
  const TPage group = NewGroup(page, Tr("Browser/System Integration:"));
  QVBoxLayout *box = group.Layout;
  // The product name is not translated; only the words around it are.
  box->addWidget(
      Check(group.Widget, Tr("Launch") + " " + "Velmora" + " " + Tr("on startup"), v.LaunchOnStartup));
  AddChecks(group, {{Tr("Monitor URLs in clipboard"), &v.MonitorClipboard},
                    {Tr("Enable Browser Integration"), &v.EnableBrowserIntegration}});
  // Through the translator (field 1).
  const std::array<std::pair<const char *, bool *>, 3> targets{
      {{"the desktop", &v.IntegrateWithInternetExplorer},
       {"Firefox", &v.IntegrateWithNetscape},
       {"Chromium-based browsers", &v.IntegrateWithOpera}}};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // These boxes are kept in integrateWith_ so ApplyEnabling can enable them together, and they
    // sit 20 pixels in under the integration options.
    integrateWith_[i] =
        Check(group.Widget, Tr("Integrate with") + " " + Tr(targets[i].first), *targets[i].second);
    auto *indented = new QHBoxLayout;
    indented->addSpacing(20);
    indented->addWidget(integrateWith_[i], 1);
    box->addLayout(indented);
  }
  auto *label =
      new QLabel(Tr("Let") + " " + "Velmora" + " " + Tr("handle the following extensions:"), page.Widget);
  layout->addWidget(label);
  auto *extensions = new QPlainTextEdit(Q(v.Extensions), page.Widget);
  extensions->setObjectName("Memo_Extensions");
  extensions->setMaximumHeight(80);
  // The memo uses textChanged, so every change, the reset below included, is written to the value.
  connect(extensions, &QPlainTextEdit::textChanged, this,
          [&v, extensions] { v.Extensions = extensions->toPlainText().toStdString(); });
  layout->addWidget(extensions);
  auto *reset = new QPushButton(Tr("Set to default"), page.Widget);
  connect(reset, &QPushButton::clicked, this,
          [extensions] { extensions->setPlainText(Q(std::string(setting::Extensions.Default))); });
  layout->addWidget(reset, 0, Qt::AlignRight);
  return page.Widget;
}

void TForm_Configuration::ChooseFolder(QLineEdit *field) {
  // An empty result means the chooser was cancelled, and the field is left unchanged.
  const QString folder = QFileDialog::getExistingDirectory(this, Tr("Select folder"), field->text());
  if (!folder.isEmpty()) {
    field->setText(folder);
    // Emitting textEdited lets the Text binding write the chosen folder, which setText alone would
    // not do.
    emit field->textEdited(folder);
  }
}

QWidget *TForm_Configuration::BuildFolders() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  const TPage save = NewGroup(page, Tr("Save To:"));
  const auto folderRow = [&](const QString &caption, std::string &value, const char *name) {
    save.Layout->addWidget(new QLabel(caption, save.Widget));
    QLineEdit *field = Text(save.Widget, value);
    field->setObjectName(name);
    save.Layout->addLayout(WithChooser(save.Widget, field, [this, field] { ChooseFolder(field); }));
  };
  folderRow(Tr("Default download folder:"), v.DefaultDownloadDirectory, "Edit_DefaultDownloadDirectory");
  folderRow(Tr("Partial downloads folder (used by program, invisible to user):"), v.PartialDownloadsDirectory,
            "Edit_PartialDownloadsDirectory");

  const TPage datesGroup = NewGroup(page, Tr("Auto Creation of Date Folders:"));
  QWidget *dates = datesGroup.Widget;
  QVBoxLayout *datesLayout = datesGroup.Layout;
  AddChecks(datesGroup, {{Tr("Create date folders and automatically add downloads without save dialog"),
                          &v.DateFolders}});
  datesLayout->addWidget(new QLabel(Tr("Use this format for the naming of the folders:"), dates));
  auto *row = new QHBoxLayout;
  // A divider list follows each date part while divider slots remain, so parts and dividers
  // alternate in one row.
  for (std::size_t i = 0; i < v.DateParts.size(); ++i) {
    auto *part = new QComboBox(dates);
    part->setObjectName(QString("ComboBox_Date%1").arg(i + 1));
    for (const char *word : kDateParts)
      part->addItem(*word != '\0' ? Tr(word) : QString());
    part->setCurrentIndex(v.DateParts[i]);
    // The handlers are connected after setCurrentIndex, so the initial selection does not write
    // the value back.
    connect(part, &QComboBox::currentIndexChanged, this, [&v, i](int index) { v.DateParts[i] = index; });
    row->addWidget(part);
    if (i < v.DateDividers.size()) {
      auto *divider = new QComboBox(dates);
      divider->setObjectName(QString("ComboBox_DateDivider%1").arg(i + 1));
      for (const char *word : kDateDividers)
        divider->addItem(word);
      divider->setCurrentIndex(v.DateDividers[i]);
      connect(divider, &QComboBox::currentIndexChanged, this,
              [&v, i](int index) { v.DateDividers[i] = index; });
      row->addWidget(divider);
    }
  }
  row->addStretch(1);
  datesLayout->addLayout(row);
  return page.Widget;
}

void TForm_Configuration::ShowColors() {
  for (std::size_t slot = 0; slot < pickers_.size(); ++slot)
    pickers_[slot]->SetColor(presenter_.Values.Colors[slot]);
  reset_->setEnabled(presenter_.ResetEnabled());
}

QWidget *TForm_Configuration::BuildDownloadList() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  AddChecks(page, {{Tr("Show progress bars in status column"), &v.DrawProgressBars},
                   {Tr("Show grid lines"), &v.GridLines},
                   {Tr("Remove successful downloads from list"), &v.RemoveSuccessfulDownloadFromList},
                   {Tr("Remove files, at startup, from list that are no longer stored on your computer"),
                    &v.RemoveUnexistingFilesFromList}});
  auto *group = new QGroupBox(Tr("Colors:"), page.Widget);
  auto *form = new QFormLayout(group);
  auto *themeRow = new QHBoxLayout;
  theme_ = new QComboBox(group);
  theme_->setObjectName("ComboBox_Theme");
  for (const char *name : kThemes)
    theme_->addItem(Tr(name));
  // The theme list is connected to activated below, which fires only on user choices.
  theme_->setCurrentIndex(v.ColorTheme);
  reset_ = new QPushButton(Tr("Reset"), group);
  reset_->setObjectName("Button_Reset");
  themeRow->addWidget(theme_, 1);
  themeRow->addWidget(reset_);
  form->addRow(Tr("Theme:"), themeRow);
  // Through the translator.
  const std::array<const char *, 6> captions{
      "Background:", "Downloading:", "Paused/Scheduled:", "Done:", "Error:", "Other:"};
  for (std::size_t slot = 0; slot < pickers_.size(); ++slot) {
    pickers_[slot] = new TColorPicker(context_.Translate, group);
    pickers_[slot]->OnChange = [this, slot](TColor color) {
      presenter_.ColorChanged(slot, color);
      reset_->setEnabled(presenter_.ResetEnabled());
    };
    form->addRow(Tr(captions[slot]), pickers_[slot]);
  }
  connect(theme_, &QComboBox::activated, this, [this](int index) {
    presenter_.SelectTheme(index);
    ShowColors();
  });
  connect(reset_, &QPushButton::clicked, this, [this] {
    presenter_.ResetColors();
    ShowColors();
  });
  ShowColors();
  page.Layout->addWidget(group);
  return page.Widget;
}

QWidget *TForm_Configuration::BuildConnection() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  const auto [group, box] = NewGroup(page, Tr("Connection:"));
  auto *always = new QRadioButton(Tr("Always connected to the Internet"), group);
  auto *dialUp = new QRadioButton(Tr("Connect using a dial-up (point-to-point) connection"), group);
  always->setChecked(!v.ConnectUsingDialUp);
  dialUp->setChecked(v.ConnectUsingDialUp);
  // Only the dial-up button is connected. Both buttons share a parent, so they are exclusive, and
  // toggling either one toggles this one too.
  connect(dialUp, &QRadioButton::toggled, this, [this, &v](bool checked) {
    v.ConnectUsingDialUp = checked;
    v.AlwaysConnect = !checked;
    ApplyEnabling();
  });
  box->addWidget(always);
  box->addWidget(dialUp);
  dialUpList_ = new QListWidget(group);
  dialUpList_->setObjectName("ListBox_Connections");
  for (const std::string &entry : v.DialUpEntries)
    dialUpList_->addItem(Q(entry));
  dialUpList_->setCurrentRow(v.DialUpEntry);
  dialUpList_->setMaximumHeight(90);
  connect(dialUpList_, &QListWidget::currentRowChanged, this, [&v](int row) { v.DialUpEntry = row; });
  box->addWidget(dialUpList_);
  alwaysDownload_ =
      Check(group, Tr("Always start automatic downloading when connected"), v.AlwaysDownloadWhenConnected);
  disconnectAfter_ = Check(group, Tr("Disconnect after downloading is completed"), v.DisconnectAfterDownload);
  box->addWidget(alwaysDownload_);
  box->addWidget(disconnectAfter_);

  const auto [secure, secureBox] = NewGroup(page, Tr("Secure connections (https):"));
  secureBox->addWidget(
      Check(secure, Tr("Check the certificates of secure servers (recommended)"), v.VerifyCertificates));
  secureBox->addWidget(new QLabel(Tr("Also trust the certificates in this file (PEM):"), secure));
  QLineEdit *caFile = Text(secure, v.CaCertificateFile);
  caFile->setObjectName("Edit_CaCertificateFile");
  secureBox->addLayout(WithChooser(secure, caFile, [this, caFile] {
    const QString chosen = QFileDialog::getOpenFileName(this, Tr("Select certificate file"), caFile->text(),
                                                        Tr("Certificates") + " (*.pem *.crt);;* (*)");
    if (!chosen.isEmpty()) {
      caFile->setText(chosen);
      // Emitting textEdited lets the binding write the chosen file, which setText alone would not
      // do.
      emit caFile->textEdited(chosen);
    }
  }));
  return page.Widget;
}

QWidget *TForm_Configuration::BuildDialogs() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  AddChecks(NewGroup(page, Tr("Show:")), {{Tr("Save As dialog"), &v.ShowSaveDialog},
                                          {Tr("Download window"), &v.ShowDownloadWindow},
                                          {Tr("Download Complete dialog"), &v.ShowCompletedDialog}});
  AddChecks(page, {{Tr("Show System Tray icons for downloads"), &v.ShowSystemTrayIcons}});
  return page.Widget;
}

QWidget *TForm_Configuration::BuildScheduler() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  AddChecks(page, {{Tr("Enable scheduled downloads"), &v.UseSchedule}});
  schedulePanel_ = new QWidget(page.Widget);
  schedulePanel_->setObjectName("Panel_Schedule");
  auto *panel = new QVBoxLayout(schedulePanel_);
  panel->setContentsMargins(0, 0, 0, 0);

  auto *time = new QGroupBox(Tr("Time"), schedulePanel_);
  auto *timeRow = new QHBoxLayout(time);
  const QLocale locale;
  const auto timeList = [&](const QString &caption, int &value, const char *name) {
    auto *list = new QComboBox(time);
    list->setObjectName(name);
    for (int entry = 0; entry < kHalfHours; ++entry)
      list->addItem(locale.toString(QTime(entry / 2, (entry % 2) * 30), QLocale::ShortFormat));
    list->setCurrentIndex(value);
    // The list is as wide as its first entry plus 30 pixels for the arrow.
    list->setMinimumWidth(list->fontMetrics().horizontalAdvance(list->itemText(0)) + 30);
    // When the list is cleared it reports -1, which is stored as 0.
    connect(list, &QComboBox::currentIndexChanged, this, [&value](int index) { value = std::max(index, 0); });
    timeRow->addWidget(new QLabel(caption, time));
    timeRow->addWidget(list);
  };
  timeList(Tr("Start:"), v.ScheduledStartTime, "ComboBox_StartTime");
  timeList(Tr("End:"), v.ScheduledEndTime, "ComboBox_EndTime");
  timeRow->addStretch(1);
  panel->addWidget(time);

  auto *pattern = new QGroupBox(Tr("Recurrence Pattern:"), schedulePanel_);
  auto *days = new QHBoxLayout(pattern);
  // Through the translator.
  const std::array<const char *, 7> names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (std::size_t day = 0; day < names.size(); ++day)
    days->addWidget(Check(pattern, Tr(names[day]), v.Weekly[day]));
  days->addStretch(1);
  panel->addWidget(pattern);

  auto *range = new QGroupBox(Tr("Range of recurrence:"), schedulePanel_);
  auto *rangeLayout = new QGridLayout(range);
  auto *start = new QDateEdit(ToDate(v.RecurrenceStart), range);
  start->setCalendarPopup(true);
  connect(start, &QDateEdit::dateChanged, this,
          [&v](const QDate &date) { v.RecurrenceStart = FromDate(date, v.RecurrenceStart); });
  rangeLayout->addWidget(new QLabel(Tr("Start:"), range), 0, 0);
  rangeLayout->addWidget(start, 0, 1);
  auto *noEnd = new QRadioButton(Tr("No end date"), range);
  auto *endBy = new QRadioButton(Tr("End by:"), range);
  noEnd->setChecked(v.RecurrenceNoEnd);
  endBy->setChecked(!v.RecurrenceNoEnd);
  endDate_ = new QDateEdit(ToDate(v.RecurrenceEnd), range);
  endDate_->setCalendarPopup(true);
  connect(endDate_, &QDateEdit::dateChanged, this,
          [&v](const QDate &date) { v.RecurrenceEnd = FromDate(date, v.RecurrenceEnd); });
  // Only the end-by button is connected; the two buttons are exclusive, so one handler covers
  // both.
  connect(endBy, &QRadioButton::toggled, this, [this, &v](bool checked) {
    v.RecurrenceNoEnd = !checked;
    v.RecurrenceEndBy = checked;
    ApplyEnabling();
  });
  rangeLayout->addWidget(noEnd, 1, 1);
  rangeLayout->addWidget(endBy, 2, 1);
  rangeLayout->addWidget(endDate_, 2, 2);
  rangeLayout->setColumnStretch(3, 1);
  panel->addWidget(range);
  page.Layout->addWidget(schedulePanel_);
  return page.Widget;
}

void TForm_Configuration::ChooseAntivirus() {
  QFileDialog chooser(this, Tr("Select program"), "/usr/bin");
  // The non-native dialog is needed for the proxy model, and so for the executable filter, to take
  // effect.
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setNameFilter(Tr("Programs") + " (*)");
  // The filter is parented to the chooser and goes with it.
  chooser.setProxyModel(new TExecutableFilter(&chooser));
  if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
    antivirusPath_->setText(chooser.selectedFiles().first());
    // The value is written here because setText on the field does not fire the binding.
    presenter_.Values.AntivirusExecutablePath = antivirusPath_->text().toStdString();
  }
  // Virus checking is switched on whether or not a program was picked.
  virusChecking_->setChecked(true);
}

QWidget *TForm_Configuration::BuildAntiVirus() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  const auto [group, box] = NewGroup(page, Tr("Virus Checking:"));
  virusChecking_ = Check(group, Tr("Virus check after download using:"), v.VirusChecking);
  box->addWidget(virusChecking_);
  box->addWidget(new QLabel(Tr("Anti-virus executable:"), group));
  antivirusPath_ = Text(group, v.AntivirusExecutablePath);
  // The path changes only through the chooser.
  antivirusPath_->setReadOnly(true);
  box->addLayout(WithChooser(group, antivirusPath_, [this] { ChooseAntivirus(); }));
  box->addWidget(new QLabel(Tr("Parameters to executable:"), group));
  antivirusParameters_ = Text(group, v.AntivirusExecutableParameters);
  box->addWidget(antivirusParameters_);
  return page.Widget;
}

void TForm_Configuration::ShowProxyFields() {
  const auto &v = presenter_.Values;
  const std::array<const std::string *, 4> http{&v.HTTPProxyAddress, &v.HTTPProxyPort, &v.HTTPProxyUser,
                                                &v.HTTPProxyPass};
  for (std::size_t i = 0; i < http.size(); ++i)
    if (httpProxy_[i] != nullptr)
      httpProxy_[i]->setText(Q(*http[i]));
  ftpProxy_[0]->setText(Q(v.FTPProxyAddress));
  ftpProxy_[1]->setText(Q(v.FTPProxyPort));
  // setChecked fires the Check bindings, which write back the same value and recheck the enabling.
  useHttpProxy_->setChecked(v.UseHTTPProxy);
  useFtpProxy_->setChecked(v.UseFTPProxy);
  ApplyEnabling();
}

QWidget *TForm_Configuration::BuildProxy() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  // Captions and fields two by two in a row: address and port, user and password.
  const auto place = [](QWidget *group, const std::vector<std::pair<QString, QLineEdit *>> &rows) {
    auto *grid = new QGridLayout;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      grid->addWidget(new QLabel(rows[i].first, group), static_cast<int>(i / 2), static_cast<int>(i % 2) * 2);
      grid->addWidget(rows[i].second, static_cast<int>(i / 2), static_cast<int>(i % 2) * 2 + 1);
    }
    return grid;
  };
  const auto [http, httpLayout] = NewGroup(page, Tr("HTTP Proxy:"));
  useHttpProxy_ = Check(http, Tr("Use HTTP Proxy"), v.UseHTTPProxy);
  httpLayout->addWidget(useHttpProxy_);
  httpProxy_ = {Text(http, v.HTTPProxyAddress), Text(http, v.HTTPProxyPort), Text(http, v.HTTPProxyUser),
                Text(http, v.HTTPProxyPass)};
  httpLayout->addLayout(place(http, {{Tr("Address:"), httpProxy_[0]},
                                     {Tr("Port:"), httpProxy_[1]},
                                     {Tr("User:"), httpProxy_[2]},
                                     {Tr("Pass:"), httpProxy_[3]}}));
  httpProxy_[3]->setEchoMode(QLineEdit::Password);
  auto *findHttp = new QPushButton(Tr("Find"), http);
  connect(findHttp, &QPushButton::clicked, this, [this] {
    presenter_.FindHttpProxy();
    ShowProxyFields();
  });
  httpLayout->addWidget(findHttp, 0, Qt::AlignRight);

  const auto [ftp, ftpLayout] = NewGroup(page, Tr("FTP Proxy:"));
  useFtpProxy_ = Check(ftp, Tr("Use FTP Proxy"), v.UseFTPProxy);
  ftpLayout->addWidget(useFtpProxy_);
  ftpProxy_ = {Text(ftp, v.FTPProxyAddress), Text(ftp, v.FTPProxyPort)};
  ftpLayout->addLayout(place(ftp, {{Tr("Address:"), ftpProxy_[0]}, {Tr("Port:"), ftpProxy_[1]}}));
  auto *findFtp = new QPushButton(Tr("Find"), ftp);
  connect(findFtp, &QPushButton::clicked, this, [this] {
    presenter_.FindFtpProxy();
    ShowProxyFields();
  });
  ftpLayout->addWidget(findFtp, 0, Qt::AlignRight);

  const auto [socks, socksLayout] = NewGroup(page, Tr("SOCKS5 Proxy:"));
  socksLayout->addWidget(Check(socks, Tr("Use SOCKS5 proxy"), v.UseSOCKSProxy));
  // Only the SOCKS port is a number field with the digit check and the focus check; the HTTP and
  // FTP ports are plain text.
  socksProxy_ = {Text(socks, v.SOCKSProxyAddress), Number(socks, TNumberField::nfSOCKSProxyPort),
                 Text(socks, v.SOCKSProxyUser), Text(socks, v.SOCKSProxyPass)};
  socksLayout->addLayout(place(socks, {{Tr("Address:"), socksProxy_[0]},
                                       {Tr("Port:"), socksProxy_[1]},
                                       {Tr("User:"), socksProxy_[2]},
                                       {Tr("Pass:"), socksProxy_[3]}}));
  socksProxy_[3]->setEchoMode(QLineEdit::Password);
  socksRemoteDns_ = Check(socks, Tr("Proxy resolves host names"), v.SOCKSProxyRemoteDNS);
  socksLayout->addWidget(socksRemoteDns_);
  auto *socksNote = new QLabel(
      Tr("While it is on, every connection goes through it and the HTTP and FTP proxies are not used."),
      socks);
  socksNote->setWordWrap(true);
  socksLayout->addWidget(socksNote);
  AddChecks(page, {{Tr("Passive mode (sometimes required behind firewalls)"), &v.PassiveMode}});
  return page.Widget;
}

QWidget *TForm_Configuration::BuildPerformance() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  auto *form = new QFormLayout;
  // Through the translator (field 1). The per-server cap and the speed limit sit with the other
  // limits of what the downloads may take.
  const std::array<std::pair<const char *, TNumberField>, 8> rows{{
      {"Maximum number of simultaneous downloads:", TNumberField::nfMaxSimultaneousDownloads},
      {"Maximum number of connections to one server:", TNumberField::nfMaxConnectionsPerServer},
      {"Number of parts to split each file into:", TNumberField::nfSplitParts},
      {"Do not split files smaller than this size (kilobyte):", TNumberField::nfSmallestSplitSize},
      {"Speed limit of all downloads (kB/s, 0: none):", TNumberField::nfSpeedLimit},
      {"Timeout (seconds):", TNumberField::nfTimeOut},
      {"Retry delay (seconds):", TNumberField::nfRetryDelay},
      {"Retry times:", TNumberField::nfRetryTimes},
  }};
  for (const auto &[caption, field] : rows) {
    // Each of the eight rows is a checked number field registered in numbers_.
    form->addRow(new QLabel(Tr(caption), page.Widget), Number(page.Widget, field));
  }
  page.Layout->addLayout(form);
  AddChecks(NewGroup(page, Tr("Mirror Search:")),
            {{Tr("Search for mirrors in local mirror list (recommended)"), &v.TryLocalMirrorlist}});
  return page.Widget;
}

QWidget *TForm_Configuration::BuildGeneral() {
  auto &v = presenter_.Values;
  const TPage page = NewPage();
  AddChecks(page, {{Tr("Auto close program when downloads finish"), &v.AutoCloseAfterDownloads},
                   {Tr("Minimize main window to tray when closing"), &v.MinimizeToTray},
                   {Tr("Show disabled icon in tray when not using browser integration"), &v.ShowDisabledIcon},
                   {Tr("Start program minimized"), &v.StartMinimized},
                   {Tr("Check for program updates on startup"), &v.CheckForUpdates}});
  return page.Widget;
}

void TForm_Configuration::ShowLanguage() {
  const TLanguageHeader &header = presenter_.Header();
  introduction_->setText(Q(header.Introduction));
  header_[0]->setText(Q(header.Date));
  header_[1]->setText(Q(header.Author));
  // The e-mail is escaped for HTML and shown as a mailto link; with no address the label is empty.
  header_[2]->setText(header.Email.empty()
                          ? QString()
                          : QString("<a href=\"mailto:%1\">%1</a>").arg(Q(header.Email).toHtmlEscaped()));
  header_[3]->setText(Q(header.Comment));
}

QWidget *TForm_Configuration::BuildLanguage() {
  const auto [page, layout] = NewPage();
  introduction_ = new QLabel(page);
  introduction_->setWordWrap(true);
  layout->addWidget(introduction_);
  auto *site = new QLabel(QString("<a href=\"%1\">%1</a>").arg(Q(std::string(kProductWebSite))), page);
  connect(site, &QLabel::linkActivated, this, [](const QString &link) { Callbrowser(link.toStdString()); });
  layout->addWidget(site);
  auto *form = new QFormLayout;
  languages_ = new QComboBox(page);
  languages_->setObjectName("ComboBox_Languages");
  for (const TLanguageEntry &language : presenter_.Languages())
    languages_->addItem(Q(language.Shown));
  // Up to 14 languages are all shown at once, more give 15 visible rows, and none still gives 1.
  languages_->setMaxVisibleItems(languages_->count() > 14 ? 15 : std::max(languages_->count(), 1));
  languages_->setCurrentIndex(presenter_.SelectedLanguage());
  // activated fires only for user choices, so the header shown changes only when the user picks a
  // language.
  connect(languages_, &QComboBox::activated, this, [this](int index) {
    presenter_.SelectLanguage(index);
    ShowLanguage();
  });
  form->addRow(Tr("Current Language:"), languages_);
  // Through the translator.
  const std::array<const char *, 4> captions{"Last updated:", "Author:", "E-Mail:", "Comment:"};
  for (std::size_t i = 0; i < captions.size(); ++i) {
    header_[i] = new QLabel(page);
    header_[i]->setWordWrap(true);
    form->addRow(Tr(captions[i]), header_[i]);
  }
  // The mailto link is opened through the same call as the site link, instead of by the label
  // itself.
  connect(header_[2], &QLabel::linkActivated, this,
          [](const QString &link) { Callbrowser(link.toStdString()); });
  layout->addLayout(form);
  // The header is filled once here and again on each language choice.
  ShowLanguage();
  return page;
}

} // namespace velmora
