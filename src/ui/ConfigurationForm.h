#pragma once

#include "management/ConfigurationPresenter.h"

#include <QDialog>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QVBoxLayout;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QWidget;

namespace velmora {

class TColorPicker;

// The Options dialog's answers as message boxes titled "Velmora".
class TMessageBoxQuestions : public IConfigurationQuestions {
public:
  TMessageBoxQuestions(QWidget *parent, TTranslate translate)
      : parent_(parent), translate_(std::move(translate)) {}
  bool AskYesNo(const std::string &question) override;
  void ShowError(const std::string &text) override;
  void ShowWarning(const std::string &text) override;

private:
  QWidget *parent_;
  TTranslate translate_;
};

// The Options dialog: the sections list, the page of the selected section under its headline, OK
// and Cancel. Every decision is the presenter's; the widgets show its values and forward changes.
class TForm_Configuration : public QDialog {
public:
  // mainWindow centres the dialog; when it is hidden the stored position of the main window does.
  TForm_Configuration(TConfigurationContext context, QWidget *mainWindow);
  ~TForm_Configuration() override;

  TConfigurationPresenter &Presenter() { return presenter_; }
  QTreeWidget *SectionsList() const { return sections_; }
  int CurrentSection() const;
  void SelectSection(int index);
  QWidget *Page(int index) const;
  QLineEdit *NumberField(TNumberField field) const { return numbers_[static_cast<std::size_t>(field)]; }
  QPushButton *ResetButton() const { return reset_; }
  QComboBox *ThemeList() const { return theme_; }
  TColorPicker *Picker(std::size_t slot) const { return pickers_[slot]; }
  QComboBox *LanguageList() const { return languages_; }
  QPushButton *OkButton() const { return ok_; }
  // Address, port, user, password, and the box "Proxy resolves host names".
  const std::array<QLineEdit *, 4> &SocksProxyFields() const { return socksProxy_; }
  QCheckBox *SocksRemoteDns() const { return socksRemoteDns_; }

  // OK: the presenter saves; the dialog closes only when it says so.
  void PressOk();

protected:
  void done(int result) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QString Tr(const char *english) const;
  QString Tr(const std::string &english) const;
  void BuildLayout();
  QWidget *BuildIntegration();
  QWidget *BuildFolders();
  QWidget *BuildDownloadList();
  QWidget *BuildConnection();
  QWidget *BuildDialogs();
  QWidget *BuildScheduler();
  QWidget *BuildAntiVirus();
  QWidget *BuildProxy();
  QWidget *BuildPerformance();
  QWidget *BuildGeneral();
  QWidget *BuildLanguage();
  QCheckBox *Check(QWidget *parent, const QString &caption, bool &value);
  // A page, or a group on it, with the layout its rows go into.
  struct TPage {
    QWidget *Widget;
    QVBoxLayout *Layout;
  };
  static TPage NewPage();
  static TPage NewGroup(const TPage &page, const QString &caption);
  // Check boxes below each other, by caption and value.
  struct TCheckRow {
    QString Caption;
    bool *Value;
  };
  void AddChecks(const TPage &page, std::initializer_list<TCheckRow> rows);
  // The field with a "..." button after it that runs choose.
  QHBoxLayout *WithChooser(QWidget *parent, QLineEdit *field, const std::function<void()> &choose);
  QLineEdit *Number(QWidget *parent, TNumberField field);
  QLineEdit *Text(QWidget *parent, std::string &value);
  void ApplyEnabling();
  void ShowColors();
  void ShowProxyFields();
  void ShowLanguage();
  void ChooseFolder(QLineEdit *field);
  void ChooseAntivirus();
  void PlaceOnScreen(QWidget *mainWindow);
  bool LeaveNumberField(QLineEdit *field);

  TConfigurationContext context_;
  TConfigurationPresenter presenter_;
  QTreeWidget *sections_ = nullptr;
  QSplitter *splitter_ = nullptr;
  QLabel *headline_ = nullptr;
  QStackedWidget *pages_ = nullptr;
  QPushButton *ok_ = nullptr;
  QPushButton *cancel_ = nullptr;
  std::array<QLineEdit *, kNumberFieldCount> numbers_{};
  std::array<QString, kNumberFieldCount> remembered_;
  bool warning_ = false; // a number warning is up: its own focus changes are not checked again
  std::array<QCheckBox *, 3> integrateWith_{};
  QListWidget *dialUpList_ = nullptr;
  QCheckBox *alwaysDownload_ = nullptr, *disconnectAfter_ = nullptr;
  QWidget *schedulePanel_ = nullptr;
  QDateEdit *endDate_ = nullptr;
  std::array<QLineEdit *, 4> httpProxy_{};
  std::array<QLineEdit *, 2> ftpProxy_{};
  std::array<QLineEdit *, 4> socksProxy_{}; // address, port, user, password
  QCheckBox *socksRemoteDns_ = nullptr;
  QCheckBox *useHttpProxy_ = nullptr, *useFtpProxy_ = nullptr, *virusChecking_ = nullptr;
  QLineEdit *antivirusPath_ = nullptr, *antivirusParameters_ = nullptr;
  QComboBox *theme_ = nullptr;
  QPushButton *reset_ = nullptr;
  std::array<TColorPicker *, 6> pickers_{};
  QComboBox *languages_ = nullptr;
  QLabel *introduction_ = nullptr;
  std::array<QLabel *, 4> header_{}; // date, author, e-mail, comment
};

} // namespace velmora
