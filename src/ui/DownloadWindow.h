#pragma once

#include "management/DownloadSystemUi.h"
#include "management/DownloadWindowPresenter.h"
#include "store/Registry.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QToolButton>
#include <QWidget>
#include <functional>

namespace velmora {

class TDownloadSystem;
class TLocalDownloadinfo;

// What a download window works with; everything outlives it.
struct TDownloadWindowContext {
  TDownloadSystem &System;
  TSettingsStore &Settings;
  const TConstants &Words;
  TTranslate Translate;
  TThemeColors Theme;
  // The Properties dialog of the record; it must return at once.
  std::function<void(TLocalDownloadinfo &)> ShowProperties;
};

// The window of one running download: where it goes, its status, progress and a row per part,
// with Pause, Abort and Properties. Closing it only hides it; the download goes on.
class TForm_Download : public QWidget, public IDownloadWindow {
public:
  TForm_Download(TDownloadWindowContext context, TDownloader &downloader);
  ~TForm_Download() override;

  // IDownloadWindow
  bool Visible() const override { return isVisible(); }
  void Show() override;
  void Hide() override { hide(); }
  void Refresh() override;
  void SlotChanged(TPartDownloadSlot &slot) override;
  void SlotDeleted(TPartDownloadSlot &slot) override;
  void SetCaption(const std::string &caption) override;
  void ShowStatus(const std::string &text, TColor color) override;
  bool QuestionOpen() const override { return question_ != nullptr; }

  const TDownloadWindowPresenter &Presenter() const { return presenter_; }
  QMessageBox *Question() const { return question_; }

protected:
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  QString Tr(const char *english) const;
  // Whether the download system still runs this downloader.
  bool Running() const;
  void Pause();
  void Abort();
  void Aborted(bool yes);
  void Properties();
  // Puts the presenter's texts and rows on the widgets, each only when it changed.
  void ShowFields();
  void ShowRows();

  TDownloadWindowContext context_;
  TDownloader &downloader_;
  TDownloaderWindowSource source_;
  TDownloadWindowPresenter presenter_;
  QLineEdit *savePath_ = nullptr, *url_ = nullptr;
  QLabel *status_ = nullptr, *resume_ = nullptr, *timeLeft_ = nullptr, *rate_ = nullptr, *fileSize_ = nullptr;
  QTableWidget *grid_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QToolButton *properties_ = nullptr, *pause_ = nullptr, *abort_ = nullptr;
  QPointer<QMessageBox> question_;
  TColor shownColor_ = 0xFFFFFFFF;
};

} // namespace velmora
