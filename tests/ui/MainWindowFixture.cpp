/*
 * Assembles the main window's context from a started app environment and engine, and provides a
 * bench engine on a fresh data folder. Its folder is emptied and named by VELMORA_HOME before the
 * environment starts.
 */
#include "ui/MainWindowFixture.h"

#include "store/RecordSettings.h"

#include <cstdlib>

namespace velmora::testing {

// The factories capture `app` and `engine` by reference, so both must outlive the context and any
// window built from it.
TMainWindowContext MainWindowContext(TAppEnvironment &app, TGetEngine &engine, TCategoryList &categories) {
  return TMainWindowContext{
      engine.Loop,
      *app.Settings,
      app.Words,
      *app.Translator,
      categories,
      PartialDownloadsDirectory(*app.Settings, app.Paths),
      [&app, &engine](IDownloadSystemUi &ui) {
        return std::make_unique<TDownloadSystem>(
            TDownloadSystemContext{engine.Loop, *app.Settings, app.Words, engine.RecordContext,
                                   engine.DownloaderContext, ui, app.Paths.defaultSaveFolder});
      },
      [&engine](const std::string &url) {
        return std::make_unique<TLocalDownloadinfo>(TUrl(url), "", engine.RecordContext);
      },
      app.Paths.helpFile,
      nullptr,
      &engine.Sites,
      {},
      app.Paths.lastUrlsFile,
      app.Paths.defaultSaveFolder};
}

namespace {

std::filesystem::path FreshHome(const std::string &folderName) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / folderName;
  std::filesystem::remove_all(home);
  // The last argument 1 overwrites any existing value.
  setenv("VELMORA_HOME", home.c_str(), 1);
  return home;
}

} // namespace

// Members are built in declaration order, so Home sets VELMORA_HOME before TAppEnvironment::Start
// runs.
TBenchEngine::TBenchEngine(const std::string &folderName)
    : Home(FreshHome(folderName)), App(TAppEnvironment::Start()), Categories(App->Paths.categoryFile, {}),
      Engine(*App, TGetOptions{}) {
  // The engine's record context gets the categories only after both exist.
  Engine.RecordContext.Categories = &Categories;
}

double MsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace velmora::testing
