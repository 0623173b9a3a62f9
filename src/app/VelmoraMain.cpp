/*
 * Starts the desktop program. It loads the environment and settings and becomes the only copy
 * working on the records, or hands its argument to the copy that already runs. It handles
 * uninstall, refreshes browser integration, and builds the Qt application, the main window and the
 * download system on the engine's event loop. The argument is acted on shortly after the window
 * loop starts. When that loop ends, it tears things down in a fixed order so nothing outlives what
 * it points to.
 */
#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "app/GuiPlatform.h"
#include "app/TerminationSignals.h"
#include "integration/BrowserIntegration.h"
#include "integration/NativeHost.h"
#include "integration/VersionChecker.h"
#include "management/ModemConnection.h"
#include "management/Shutdown.h"
#include "platform/Environment.h"
#include "platform/InstanceChannel.h"
#include "platform/PointToPointLinks.h"
#include "platform/PowerOff.h"
#include "platform/WorkerThreads.h"
#include "store/Categories.h"
#include "store/GeneralFunctions.h"
#include "store/RecordSettings.h"
#include "ui/EventLoopBridge.h"
#include "ui/MainWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/QtTranslation.h"
#include "ui/VersionCheckUi.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  using namespace velmora;
  // Only the first argument is used, empty when there is none; it goes to the running copy or,
  // later, to the window.
  const std::string argument = argc > 1 ? argv[1] : "";
  const platform::Environment environment = platform::SystemEnvironment();
  // Problems at start are printed, but the program carries on.
  const auto app = TAppEnvironment::Start();
  if (!app->Problems.empty())
    std::fputs(app->Problems.c_str(), stderr);
  TCategoryList categories(app->Paths.categoryFile,
                           {!app->Settings->ReadBool("Options", "ShowSaveDialog", true),
                            app->Settings->ReadBool("Options", "ShowCompletedDialog", true)});
  auto engine = std::make_unique<TGetEngine>(*app, TGetOptions{}, true);
  engine->RecordContext.Categories = &categories;

  platform::InstanceStart instance = platform::StartInstance(engine->Loop, app->Paths.runtimeFolder,
                                                             {argument, ActivationToken(environment)});
  // Another copy took the argument; this process leaves before it touches settings, desktop or
  // browser files.
  if (instance.Role == platform::InstanceRole::HandedOver)
    return 0;
  if (instance.Role == platform::InstanceRole::Failed) {
    // Never a second download system on the same records.
    std::fprintf(stderr, "velmora: %s\n", instance.Error.c_str());
    return 1;
  }
  const TIntegrationPlaces places = TIntegrationPlaces::Compute(environment, app->Paths.programFile);
  // With another copy running, the uninstall argument was already handed to it above, so this
  // branch runs only in the copy that owns the records.
  if (argument == "/uninstall" || argument == "--uninstall") {
    // Only what browser integration wrote goes: settings, records and downloads stay.
    const std::vector<std::string> removed = UninstallBrowserIntegration(places);
    for (const std::string &file : removed)
      std::printf("velmora: removed %s\n", file.c_str());
    if (removed.empty())
      std::puts("velmora: no browser integration of Velmora was found");
    return 0;
  }

  // Where browsers' helpers find the program.
  app->Settings->SetProgramPath(app->Paths.programFile);
  const TTrayLook trayLook = UpdateBrowserIntegrationSettings(*app->Settings, places);
  // Rewritten at every start, so it always names this program.
  CreateDesktopEntry(places, false);
  // An empty name leaves QT_QPA_PLATFORM as it was; otherwise the variable is overwritten.
  if (const std::string platformName = ChooseQtPlatform(environment); !platformName.empty())
    setenv("QT_QPA_PLATFORM", platformName.c_str(), 1);
  TForm_Main *window = nullptr;
  // Before Qt starts its threads: they must not take the signals.
  TTerminationSignals termination(engine->Loop, [&window] {
    if (window != nullptr) {
      window->Lifecycle.SessionEnding = true;
      window->close();
    }
  });
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  // Closing the last window does not end exec by itself.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQtTranslation(*app->Translator);
  TEventLoopBridge bridge(engine->Loop);
  auto modem =
      std::make_unique<TModemConnection>(engine->Loop, std::make_shared<platform::LinuxPointToPointLinks>());
  auto shutdown = std::make_unique<TWinReboot>(engine->Loop, std::make_shared<platform::SystemdPower>());
  TMainWindowContext context{
      engine->Loop,
      *app->Settings,
      app->Words,
      *app->Translator,
      categories,
      PartialDownloadsDirectory(*app->Settings, app->Paths),
      [&](IDownloadSystemUi &ui) {
        // Each download system gets the engine's contexts and raw pointers to the modem and
        // shutdown helpers, so those must outlive the form that builds it.
        return std::make_unique<TDownloadSystem>(TDownloadSystemContext{
            engine->Loop, *app->Settings, app->Words, engine->RecordContext, engine->DownloaderContext, ui,
            app->Paths.defaultSaveFolder, &engine->Statistics, modem.get(), shutdown.get()});
      },
      [&](const std::string &url) {
        return std::make_unique<TLocalDownloadinfo>(TUrl(url), "", engine->RecordContext);
      },
      app->Paths.helpFile,
      &engine->Statistics,
      &engine->Sites,
      argument,
      app->Paths.lastUrlsFile,
      app->Paths.defaultSaveFolder,
      environment("HOME").value_or("")};
  auto form = std::make_unique<TForm_Main>(std::move(context));
  window = form.get();
  // The modem's entry names are read through a callback, so the options window gets the list as it
  // is when asked.
  form->Windows.ShowOptions = [&] {
    return ShowOptionsWindow(
        *form, TOptionsWindowContext{*app->Settings, *app->Translator, app->Paths.translationsFolder,
                                     app->Paths.defaultSaveFolder, app->Paths.defaultPartialDownloadsFolder,
                                     [&] { return modem->EntryNames; }, app->Paths.autostartFile,
                                     app->Paths.programFile});
  };
  form->SetTrayLook(trayLook);
  // places is captured by value; app and form by reference, which stay valid for as long as main
  // runs.
  form->Windows.UpdateBrowserIntegrationSettings = [&app, &form, places] {
    form->SetTrayLook(UpdateBrowserIntegrationSettings(*app->Settings, places));
  };
  TVersionCheckUi versionUi(*form);
  TVersionChecker versionChecker(
      {engine->Loop, *app->Settings, environment, app->Translator->AsFunction(), versionUi});
  form->Windows.CheckForNewVersion = [&versionChecker] { versionChecker.CheckNewVersions(); };
  versionChecker.CheckAtStartup(DayNumber(LocalToday()));
  form->WMMYMSG();
  // From here on hand-overs are acted on, those that came meanwhile first.
  instance.Listener->SetHandler([&form](const platform::InstanceMessage &message) {
    form->HandleArgument(message.Argument, HandOverExtras(message));
  });
  // Timer1: the command line's address a moment after the window is up.
  QTimer argumentTimer;
  argumentTimer.setSingleShot(true);
  QObject::connect(&argumentTimer, &QTimer::timeout, form.get(),
                   [&form, argument] { form->HandleArgument(argument); });
  // Fires 250 ms after it is started, once exec is running.
  argumentTimer.start(250);
  const int status = QApplication::exec();
  // Windows first, then the download system with them, then what the loop serves.
  window = nullptr;
  instance.Listener.reset();
  form.reset();
  // Shutdown and modem go only after the form, whose download system holds their raw pointers.
  shutdown.reset();
  modem.reset();
  // Their owners have asked the workers to stop (an extraction removes its partial file, the viewer
  // drops its document); Qt and the loop go only after them.
  (void)platform::WaitForWorkers(platform::kWorkerExitWait);
  // Deletes the Qt objects still queued for deletion while QApplication exists, then runs the loop
  // once without waiting so that work posted during teardown still runs.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  engine->Loop.runOnce(0);
  return status;
}
