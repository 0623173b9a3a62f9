/*
 * Forwards the version check to the main window: the yes/no question goes through TMessageBox with
 * the form's translator, the status text and downloads go to the form, and links go to
 * Callbrowser.
 */
#include "ui/VersionCheckUi.h"

#include "integration/RunFile.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

namespace velmora {

void TVersionCheckUi::AskNewVersion(const std::string &question, std::function<void(bool)> answer) {
  TMessageBox::AskYesNo(
      &form_, [this](std::string_view english) { return form_.Translate(std::string(english)); }, question,
      std::move(answer));
}

void TVersionCheckUi::ShowStatus(const std::string &text) { form_.ShowStatusText(text); }

void TVersionCheckUi::AddDownload(const std::string &url) { form_.AddDownload(url); }

void TVersionCheckUi::OpenInBrowser(const std::string &url) { Callbrowser(url); }

} // namespace velmora
