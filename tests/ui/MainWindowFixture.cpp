#include "ui/MainWindowFixture.h"

#include "store/RecordSettings.h"

namespace velmora::testing {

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

} // namespace velmora::testing
