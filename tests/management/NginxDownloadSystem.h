#pragma once

#include "engine/HttpPartDownloader.h"
#include "engine/PartDownloaderFactory.h"
#include "engine/SiteManager.h"
#include "management/Downloads.h"
#include "management/RecordingUi.h"
#include "platform/SettingsDatabase.h"
#include "store/Categories.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace velmora::testing {

// A download system over the real HTTP client, for downloads from peers the tests start: settings
// in memory, the site manager as every part's credentials, files saved to save/ without a Save As
// choice, a download window or a completion dialog. Ui records what the system shows.
template <typename Ui = RecordingUi> class NginxDownloadSystemTest : public ::testing::Test {
protected:
  NginxDownloadSystemTest() {
    settings.WriteBool("Options", "ShowSaveDialog", false);
    settings.WriteBool("Options", "ShowDownloadWindow", false);
    settings.WriteBool("Options", "ShowCompletedDialog", false);
    settings.WriteString("Options", "DefaultDownloadDirectory", dir.file("save"));
    settings.WriteBool("Options", "TryLocalMirrorlist", false);
    std::filesystem::create_directories(dir.file("save"));
  }
  ~NginxDownloadSystemTest() override {
    system.reset();
    for (int i = 0; i < 50 && loop.registeredCount() > 0; ++i)
      loop.runOnce(10);
    EXPECT_EQ(loop.registeredCount(), 0u);
  }

  TempDir dir;
  platform::EventLoop loop;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  TConstants words;
  TCategoryList categories{dir.file("cat.dat"), {}};
  TRecordContext records{words, nullptr, &categories, [this] { return dir.file("partial"); }};
  TSiteManager sites;
  THttpPartContext http{loop, settings, [](const std::string &) { return std::nullopt; }, sites, words};
  TPartDownloaderFactory factory{http};
  TDownloaderContext downloaders{loop, settings, words, factory, {}, {}, ".", &sites};
  Ui ui;
  std::unique_ptr<TDownloadSystem> system = std::make_unique<TDownloadSystem>(
      TDownloadSystemContext{loop, settings, words, records, downloaders, ui, dir.file("default")});
};

} // namespace velmora::testing
