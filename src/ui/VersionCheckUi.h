#pragma once

#include "integration/VersionChecker.h"

namespace velmora {

class TForm_Main;

// The version check's question, status text and follow-up, through the main window. The question
// is the open form of the message box: it returns at once, so the loop and the downloads go on.
class TVersionCheckUi final : public IVersionCheckUi {
public:
  explicit TVersionCheckUi(TForm_Main &form) : form_(form) {}

  void AskNewVersion(const std::string &question, std::function<void(bool)> answer) override;
  void ShowStatus(const std::string &text) override;
  void AddDownload(const std::string &url) override;
  void OpenInBrowser(const std::string &url) override;

private:
  TForm_Main &form_;
};

} // namespace velmora
