#pragma once

#include "management/FileInfoPresenter.h"
#include "management/SaveAsDownload.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

// "Save As...": where a new download goes, in which category, with which description, and whether
// it starts now, waits for the scheduler, is aborted or its link ignored. Not modal; several may be
// open. Enter starts, Escape aborts, and so does the title bar unless a button dealt with it.
class TForm_DownloadFileInfo : public QDialog, public IFileInfoView {
public:
  TForm_DownloadFileInfo(TFileInfoContext context, TCategoryFormContext categoryContext,
                         TDownloadSystem &system, TDownloader &downloader);
  ~TForm_DownloadFileInfo() override;

  TFileInfoPresenter &Presenter() { return presenter_; }
  void ShowSize(const QString &text);
  void ShowError(const QString &text, const QColor &color);
  // The download is gone: the window only closes from now on, and it is destroyed as soon as
  // none of its handlers is waiting for an answer.
  void Release();

  // IFileInfoView
  std::string SaveAs() const override;
  void SetSaveAs(const std::string &path) override;
  std::string Description() const override;
  int SelectedCategory() const override;
  void SetCategories(const std::vector<TCategoryEntry> &entries, int selected) override;
  std::optional<std::string> ChooseSaveFile(const TSaveFileRequest &request) override;
  std::optional<TCategoryFields> AskNewCategory() override;
  void CloseWindow() override;
  bool AskYesNo(const std::string &question) override;
  void Warn(const std::string &text) override;
  void FocusFileName() override;

  void reject() override;

private:
  // Runs a handler; the window outlives it even when the download goes meanwhile.
  void Handle(void (TFileInfoPresenter::*action)());

  TFileInfoContext context_;
  TCategoryFormContext categoryContext_;
  TSaveAsDownload download_;
  TFileInfoPresenter presenter_;
  QLineEdit *url_, *saveAs_, *description_;
  QComboBox *category_;
  QLabel *size_;
  QPushButton *start_, *schedule_;
  int busy_ = 0;
  bool released_ = false;
  bool changingCategories_ = false;
};

// The Save As window as the download system owns it: destroying it lets go of the window.
class TFileInfoWindow : public IFileInfoWindow {
public:
  explicit TFileInfoWindow(TForm_DownloadFileInfo *form) : form_(form) {}
  ~TFileInfoWindow() override;
  TFileInfoWindow(const TFileInfoWindow &) = delete;
  TFileInfoWindow &operator=(const TFileInfoWindow &) = delete;

  bool Visible() const override;
  void ShowSize(const std::string &text) override;
  void ShowError(const std::string &text, TColor color) override;
  TForm_DownloadFileInfo *Form() const { return form_; }

private:
  QPointer<TForm_DownloadFileInfo> form_;
};

} // namespace velmora
