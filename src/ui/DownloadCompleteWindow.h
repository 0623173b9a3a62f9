#pragma once

#include "management/DownloadCompletePresenter.h"
#include "management/DownloadSystemUi.h"

#include <QCheckBox>
#include <QPointer>
#include <QProgressDialog>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

namespace velmora {

// What a download-complete dialog works with; everything outlives it.
struct TCompleteWindowContext {
  TCompleteDialogContext Dialog;
  // Runs once the dialog is hidden (the download system may then free the download's windows).
  std::function<void()> Closed;
};

// The dialog offered when a download has finished: open the file or its folder, or unpack a zip
// archive and open its folder or its setup program. Unpacking runs on a worker with a progress
// window whose Cancel (or Escape) stops it.
class TForm_DownloadComplete : public QWidget, public ICompleteWindow, public ICompleteDialogView {
public:
  TForm_DownloadComplete(TCompleteWindowContext context, const std::string &url,
                         const std::string &localFileName);
  ~TForm_DownloadComplete() override;

  // ICompleteWindow
  bool Visible() const override { return isVisible(); }
  void Show() override;

  // ICompleteDialogView
  std::optional<std::string> ChooseFolder(const std::string &start) override;
  void ShowMessage(const std::string &text) override;
  void ShowProgress(bool shown) override;
  void SetProgress(int percent) override;
  void CloseDialog() override;

  TDownloadCompletePresenter &Presenter() { return *presenter_; }
  QProgressDialog *Progress() const { return progress_; }

protected:
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  QString Tr(const char *english) const;

  TCompleteWindowContext context_;
  std::unique_ptr<TDownloadCompletePresenter> presenter_;
  QCheckBox *showDialog_ = nullptr;
  QPointer<QProgressDialog> progress_;
  bool closed_ = false;
};

} // namespace velmora
