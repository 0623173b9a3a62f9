/*
 * Runs the Options dialog and, only when it ends with OK, pushes the stored settings into the
 * running program through IOptionsTargets. The language choice is read from the settings before
 * and after the dialog. A real change loads the new translation just long enough to ask whether to
 * exit now. If the user stays, the old translation is loaded again.
 */
#include "management/OptionsCommand.h"

#include "management/ConfigurationValues.h"
#include "store/SettingDefinitions.h"

namespace velmora {

namespace {

constexpr std::string_view kOptions = setting::kOptions;

// Unloads instead when the language is the default one or its file fails to load, so the texts
// then come out untranslated.
void LoadLanguage(TTranslator &translator, const TLanguageInUse &language) {
  if (language.Language == kDefaultLanguage || !translator.LoadTranslation(language.File))
    translator.UnloadTranslation();
}

} // namespace

TLanguageInUse RememberLanguage(const TSettingsStore &settings) {
  return {settings.ReadString(kOptions, "CurrentLanguage", kDefaultLanguage),
          settings.ReadString(kOptions, "TranslationFile", "")};
}

void RunOptionsCommand(TSettingsStore &settings, TTranslator &translator, IOptionsTargets &targets,
                       const std::function<bool()> &showDialog) {
  const TLanguageInUse before = RememberLanguage(settings);
  if (!showDialog())
    return;
  targets.UpdateBrowserIntegrationSettings();
  targets.SetClipboardMonitor(settings.ReadBool(kOptions, "MonitorClipboard", false));
  targets.DrawGridLines(settings.ReadBool(kOptions, "GridLines", false));
  targets.SetDrawProgressBars(settings.ReadBool(kOptions, "DrawProgressBars", true));
  targets.LoadColorSettings();
  targets.LoadSchedulerSettings();
  targets.SetSystemTrayIcons(settings.ReadBool(kOptions, "ShowSystemTrayIcons", false));

  const TLanguageInUse after = RememberLanguage(settings);
  // Changing only the file counts just for a non-default language, since the default language
  // loads no file.
  const bool changed =
      after.Language != before.Language || (after.Language != kDefaultLanguage && after.File != before.File);
  if (!changed)
    return;
  // The question is asked in the new language.
  LoadLanguage(translator, after);
  const bool exitNow =
      targets.AskYesNo(translator.Translate("You have changed the language and") + " " + "Velmora" + " " +
                       translator.Translate("needs to be restarted for the new settings to "
                                            "work. Exit now?"));
  if (exitNow) {
    targets.ExitProgram();
    return;
  }
  // Staying on means keeping the language the windows were built in until the next start.
  LoadLanguage(translator, before);
}

void RunSchedulerSettingsCommand(TSettingsStore &settings, const std::function<bool()> &showDialog) {
  // Written before the dialog runs, so the dialog opens on the Scheduler section.
  settings.WriteInteger(kOptions, "Options_SelectedItem", kSchedulerSection);
  showDialog();
}

} // namespace velmora
