/*
 * Polls the clipboard on a loop timer that Enable starts and Disable stops; a tick reads the text
 * only after ClipboardChanged set the flag, and hands a new, trimmed, wanted and not ignored link
 * to the download callback.
 */
#include "integration/MonitorClipboard.h"

#include "integration/LinkIntake.h"
#include "shell/ReportError.h"
#include "shell/Url.h"
#include "store/GeneralFunctions.h"

namespace velmora {

namespace {
constexpr uint32_t kPollInterval = 1000;
}

TMonitorClipboard::TMonitorClipboard(platform::EventLoop &loop, IClipboardText &clipboard,
                                     const TSettingsStore &settings, TAddDownload addDownload)
    : timer_(loop), clipboard_(clipboard), settings_(settings), addDownload_(std::move(addDownload)) {
  GuardedVoid("constructor TMonitorClipboard.Create", [&] { lastText_ = clipboard_.Text().value_or(""); });
}

void TMonitorClipboard::Enable() {
  GuardedVoid("procedure TMonitorClipboard.Enable",
              [&] { timer_.start(kPollInterval, true, [this] { OnTimer(); }); });
}

void TMonitorClipboard::Disable() {
  GuardedVoid("procedure TMonitorClipboard.Disable", [&] { timer_.stop(); });
}

void TMonitorClipboard::OnTimer() {
  GuardedVoid("procedure TMonitorClipboard.OnTimer(Sender : TObject)", [&] {
    if (!changed_)
      return;
    // Cleared before the read, so a change announced while reading is taken at the next poll.
    changed_ = false;
    std::optional<std::string> text = clipboard_.Text();
    if (!text || *text == lastText_)
      return;
    // Kept even when the text is no link, so copying the same text again adds nothing.
    lastText_ = std::move(*text);
    if (lastText_.size() > kMaxLinkText)
      return;
    const std::string link = TrimLinkText(lastText_);
    if (!IsDownloadableFileLink(link) || !ValidExtension(TUrl(link).Extension, settings_) ||
        IsIgnoredLink(link, settings_))
      return;
    addDownload_(link);
  });
}

} // namespace velmora
