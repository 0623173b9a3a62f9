#pragma once

#include "platform/EventLoop.h"
#include "store/Registry.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The system clipboard as the monitor reads it.
class IClipboardText {
public:
  virtual ~IClipboardText() = default;
  // The clipboard's text, or nothing when it holds none.
  virtual std::optional<std::string> Text() = 0;
};

// Takes every address of a wanted file that the user copies: once a second it looks at the
// clipboard, and a text it has not seen last that names a downloadable file whose extension is one
// of "Extensions" (and that the user did not choose to ignore) becomes a download. The clipboard is
// read only when its owner announced a change since the last poll, so an idle clipboard costs no
// round trip to the program that holds it.
class TMonitorClipboard {
public:
  using TAddDownload = std::function<void(const std::string &url)>;

  // Takes the clipboard's present text as the last one: what was copied before the start is no
  // new link.
  TMonitorClipboard(platform::EventLoop &loop, IClipboardText &clipboard, const TSettingsStore &settings,
                    TAddDownload addDownload);

  void Enable();
  void Disable();
  bool Enabled() const { return timer_.active(); }
  // The clipboard's owner changed: the next poll reads it.
  void ClipboardChanged() { changed_ = true; }
  // One poll.
  void OnTimer();
  const std::string &LastText() const { return lastText_; }

private:
  platform::LoopTimer timer_;
  IClipboardText &clipboard_;
  const TSettingsStore &settings_;
  TAddDownload addDownload_;
  std::string lastText_;
  bool changed_ = false;
};

} // namespace velmora
