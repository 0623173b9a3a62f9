// The main window's part in the windows of single downloads: creating the download window and the
// download-complete dialog for the download system, and opening them and Properties from the list.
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

// Builds a TForm_Download for one downloader and returns it through the IDownloadWindow interface,
// so the caller owns it. It is handed the download system, settings, words, a translator function,
// theme colours read from the settings, and a callback that opens Properties for a record.
std::unique_ptr<IDownloadWindow> TForm_Main::CreateDownloadWindow(TDownloader &downloader) {
  return Guarded("procedure TDownloadSystem.ShowDownloadForm(Downloader : TDownloader)", [&] {
    return std::unique_ptr<IDownloadWindow>(std::make_unique<TForm_Download>(
        TDownloadWindowContext{*system_, context_.Settings, context_.Words, context_.Translator.AsFunction(),
                               LoadThemeColors(context_.Settings),
                               [self = QPointer(this)](TLocalDownloadinfo &record) {
                                 // The callback can outlive the main window; the QPointer reads
                                 // null once the window is destroyed, and the call is then
                                 // skipped.
                                 if (self)
                                   self->ShowProperties(record);
                               }},
        downloader));
  });
}

// Builds the download-complete dialog from the downloader's full address and local file name. Its
// close callback reports FormClosed for this downloader to the system.
std::unique_ptr<ICompleteWindow> TForm_Main::CreateCompleteWindow(TDownloader &downloader) {
  return Guarded("procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader)", [&] {
    // The system and the downloader are captured as raw pointers, so both must still exist when
    // the complete window closes.
    TDownloadSystem *system = system_.get();
    TCompleteDialogContext dialog{context_.Loop, context_.Settings, context_.Words,
                                  context_.Translator.AsFunction(),
                                  // Opened, never run: a downloaded file is not made executable.
                                  [](const std::string &path) { Callbrowser(path); }};
    return std::unique_ptr<ICompleteWindow>(std::make_unique<TForm_DownloadComplete>(
        TCompleteWindowContext{std::move(dialog),
                               [system, target = &downloader] { system->FormClosed(*target); }},
        downloader.Info.Url.FullUrl(), downloader.Info.LocalFileName));
  });
}

// Does nothing until a download system exists. The dialog is created on the first call, parented
// to the main window so Qt frees it with that window, and reused afterwards; ShowFor reloads it
// for each record.
void TForm_Main::ShowProperties(TLocalDownloadinfo &record) {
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

// An activated row opens the download window only for a valid, in-range row whose record has an
// associated downloader that the system does not report as joining.
void TForm_Main::ListRowActivated(const QModelIndex &index) {
  GuardedVoid("procedure TForm_Main.VDT_DownloadsDblClick(Sender: TObject)", [&] {
    if (!system_ || !rows_ || !index.isValid() || static_cast<std::size_t>(index.row()) >= rows_->Count())
      return;
    TLocalDownloadinfo *record = rows_->Row(static_cast<std::size_t>(index.row())).LDI;
    if (TDownloader *downloader = system_->AssociatedDownloader(record);
        downloader != nullptr && !system_->IsJoining(*downloader))
      system_->ShowDownloadForm(*downloader);
  });
}

// Prefers the current index when its row is selected. Otherwise it takes the first entry
// selectedRows() returns, and does nothing when no row is selected.
void TForm_Main::PropertiesCommand() {
  GuardedVoid("procedure TForm_Main.Properties1Click(Sender: TObject)", [&] {
    if (!rows_)
      return;
    QModelIndex index = list_->currentIndex();
    if (!index.isValid() || !list_->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
      const QModelIndexList selected = list_->selectionModel()->selectedRows();
      if (selected.isEmpty())
        return;
      index = selected.front();
    }
    // The selection can point past the rows held, so the row is checked against Count first.
    if (static_cast<std::size_t>(index.row()) < rows_->Count())
      ShowProperties(*rows_->Row(static_cast<std::size_t>(index.row())).LDI);
  });
}

} // namespace velmora
