#pragma once

#include "store/Registry.h"
#include "store/Translator.h"

#include <functional>
#include <string>

namespace velmora {

// What the Options command applies to the running program once the dialog was left with OK.
class IOptionsTargets {
public:
  virtual ~IOptionsTargets() = default;
  virtual void UpdateBrowserIntegrationSettings() = 0;
  virtual void SetClipboardMonitor(bool enabled) = 0;
  virtual void DrawGridLines(bool shown) = 0;
  virtual void SetDrawProgressBars(bool shown) = 0;
  virtual void LoadColorSettings() = 0;
  virtual void LoadSchedulerSettings() = 0;
  // Creates the tray progress icons when missing, or destroys them (a later switch-on makes new ones).
  virtual void SetSystemTrayIcons(bool shown) = 0;
  virtual bool AskYesNo(const std::string &question) = 0;
  virtual void ExitProgram() = 0;
};

// The language in use when the command starts, to tell whether the dialog changed it.
struct TLanguageInUse {
  std::string Language;
  std::string File;
};
TLanguageInUse RememberLanguage(const TSettingsStore &settings);

// The Options command: showDialog runs the dialog and says whether it ended with OK; then the new
// settings reach the running program. A new language is asked about (exit now?); until the program
// starts again it keeps speaking the old one, since its windows were built in it. The browsers' menu
// entry needs nothing here: the browsers' helper translates it from the stored choice when asked.
void RunOptionsCommand(TSettingsStore &settings, TTranslator &translator, IOptionsTargets &targets,
                       const std::function<bool()> &showDialog);

// The Scheduler button: the Options dialog on its "Scheduler" section. Nothing is applied afterwards;
// the scheduler reads its settings again when they are next loaded.
void RunSchedulerSettingsCommand(TSettingsStore &settings, const std::function<bool()> &showDialog);

} // namespace velmora
