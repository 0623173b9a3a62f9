#pragma once

#include "management/ConfigurationPresenter.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora {

class TForm_Main;

// What the Options dialog works with in the running program.
struct TOptionsWindowContext {
  TSettingsStore &Settings;
  const TTranslator &Translator;
  std::string TranslationsFolder;
  std::string DefaultSaveFolder;
  std::string DefaultPartialDownloadsFolder;
  std::function<std::vector<std::string>()> DialUpEntries;
  std::string AutostartFile;
  std::string ProgramFile;
};

// Shows the Options dialog modally over the main window; true when it was left with OK. A new
// partial-downloads folder is moved by the main window's download system.
bool ShowOptionsWindow(TForm_Main &main, const TOptionsWindowContext &context);

} // namespace velmora
