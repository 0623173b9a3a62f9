// The main window's part in the windows of single downloads: the download window and the
// download-complete dialog for the download system, and the Properties dialog.
#include "integration/RunFile.h"
#include "shell/ReportError.h"
#include "ui/DownloadCompleteWindow.h"
#include "ui/DownloadWindow.h"
#include "ui/MainWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/ThemeColors.h"

#include <QPointer>
#include <algorithm>

namespace velmora {

std::unique_ptr<IDownloadWindow> TForm_Main::CreateDownloadWindow(TDownloader &downloader) {
  return Guarded("procedure TDownloadSystem.ShowDownloadForm(Downloader : TDownloader)", [&] {
    return std::unique_ptr<IDownloadWindow>(std::make_unique<TForm_Download>(
        TDownloadWindowContext{*system_, context_.Settings, context_.Words, context_.Translator.AsFunction(),
                               LoadThemeColors(context_.Settings),
                               [self = QPointer(this)](TLocalDownloadinfo &record) {
                                 if (self)
                                   self->ShowProperties(record);
                               }},
        downloader));
  });
}

std::unique_ptr<ICompleteWindow> TForm_Main::CreateCompleteWindow(TDownloader &downloader) {
  return Guarded("procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader)", [&] {
    TDownloadSystem *system = system_.get();
    TCompleteDialogContext dialog{context_.Loop, context_.Settings, context_.Words,
                                  context_.Translator.AsFunction(),
                                  // Opened, never run: a downloaded file is not made executable.
                                  [](const std::string &path) { velmora::Callbrowser(path); }};
    return std::unique_ptr<ICompleteWindow>(std::make_unique<TForm_DownloadComplete>(
        TCompleteWindowContext{std::move(dialog),
                               [system, target = &downloader] { system->FormClosed(*target); }},
        downloader.Info.Url.FullUrl(), downloader.Info.LocalFileName));
  });
}

void TForm_Main::OpenPropertiesDialog(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TForm_Main.ShowProperties", [&] {
    if (!system_)
      return;
    if (properties_ == nullptr)
      properties_ =
          new TForm_Properties(*system_, context_.Settings, context_.Words, context_.Translator.AsFunction(),
                               LoadThemeColors(context_.Settings), this);
    properties_->ShowFor(record);
  });
}

} // namespace velmora
