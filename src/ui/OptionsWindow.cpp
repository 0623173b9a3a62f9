/*
 * Shows the Options dialog. A small adapter lets the dialog ask the main window whether downloads
 * are active and have it move the partial-downloads folder. ShowOptionsWindow builds the
 * configuration context from stack locals (questions over the main window, that adapter, the
 * system environment, defaults including the current local time) and runs the dialog modally.
 * Those locals live only as long as exec() does.
 */
#include "ui/OptionsWindow.h"

#include "management/PartialFolderMove.h"
#include "store/RecordDateTime.h"
#include "ui/ConfigurationForm.h"
#include "ui/MainWindow.h"

namespace velmora {

namespace {

// The move of the partial-downloads folder, by the main window's download system.
class TMainWindowFolderMove : public IPartialFolderMove {
public:
  TMainWindowFolderMove(TForm_Main &main, TSettingsStore &settings, TTranslate translate)
      : main_(main), settings_(settings), translate_(std::move(translate)) {}

  bool DownloadsBusy() const override { return main_.AnyDownloadActive(); }

  // Returns an empty string on success and the error text otherwise. If the download system is not
  // loaded yet, it returns a translated notice instead.
  std::string MovePartialDownloads(const std::string &from, const std::string &to) override {
    if (main_.DownloadSystem() == nullptr)
      return translate_("The downloads are not loaded yet.");
    const platform::FileResult moved =
        MovePartialDownloadsFolder(*main_.DownloadSystem(), settings_, from, to, translate_);
    return moved ? std::string() : moved.error;
  }

private:
  TForm_Main &main_;
  TSettingsStore &settings_;
  TTranslate translate_;
};

} // namespace

bool ShowOptionsWindow(TForm_Main &main, const TOptionsWindowContext &context) {
  const TTranslate translate = context.Translator.AsFunction();
  // Questions from the dialog are asked over the main window.
  TMessageBoxQuestions questions(&main, translate);
  TMainWindowFolderMove move(main, context.Settings, translate);
  const platform::Environment environment = platform::SystemEnvironment();
  // With no DialUpEntries function set, the dialog gets an empty list.
  TForm_Configuration dialog(
      TConfigurationContext{context.Settings, translate, context.TranslationsFolder, environment,
                            TConfigurationDefaults{context.DefaultSaveFolder,
                                                   context.DefaultPartialDownloadsFolder,
                                                   UseProxySettings(environment), NowLocal()},
                            context.DialUpEntries ? context.DialUpEntries() : std::vector<std::string>(),
                            questions, move, context.AutostartFile, context.ProgramFile},
      &main);
  // true only for Accepted; Cancel or closing the window gives false.
  return dialog.exec() == QDialog::Accepted;
}

} // namespace velmora
