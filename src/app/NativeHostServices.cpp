/*
 * Serves the browser helper's two requests. Config reads the integration settings from the user's
 * settings store, starting the app environment on the first call and keeping it for later ones.
 * HandOver passes a link to a running velmora through the instance channel; when nobody listens,
 * it starts the program and retries until a copy takes the link or the wait runs out.
 */
#include "app/NativeHostServices.h"

#include "integration/BrowserIntegration.h"
#include "platform/Process.h"
#include "platform/Tick.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

constexpr std::string_view kOptions = "Options";
constexpr int32_t kMaxIgnoreLinks = 1000;

} // namespace

TNativeHostServices::TNativeHostServices(std::string runtimeFolder, std::string program, uint32_t startWaitMs)
    : runtimeFolder_(std::move(runtimeFolder)), program_(std::move(program)), startWaitMs_(startWaitMs) {}

std::string TNativeHostServices::ProgramBeside(const std::string &helperFile) {
  // Only an executable file next to the helper counts; otherwise the bare name is returned, so
  // starting it depends on a PATH lookup.
  const std::string beside = (std::filesystem::path(helperFile).parent_path() / "velmora").string();
  return ::access(beside.c_str(), X_OK) == 0 ? beside : std::string("velmora");
}

std::vector<std::string> ReadIgnoreLinks(const TSettingsStore &settings) {
  std::vector<std::string> links;
  // The count is clamped to 0..1000, so a negative count reads nothing and a huge one reads at
  // most 1000 entries; keys start at "1", and empty entries are skipped, so the list can be
  // shorter than the count.
  const int32_t count = std::clamp(settings.ReadInteger("IgnoreLinks", "count", 0), 0, kMaxIgnoreLinks);
  for (int32_t n = 1; n <= count; ++n)
    if (std::string link = settings.ReadString("IgnoreLinks", std::to_string(n), ""); !link.empty())
      links.push_back(std::move(link));
  return links;
}

TNativeHostConfig TNativeHostServices::Config() {
  if (!app_)
    app_ = TAppEnvironment::Start();
  TNativeHostConfig config;
  const TSettingsStore &settings = *app_->Settings;
  config.Enabled = settings.ReadBool(kOptions, "EnableBrowserIntegration", true);
  config.Extensions = settings.ReadString(kOptions, "Extensions", "");
  // An empty setting falls back to the built-in extension list, so the user cannot end up with no
  // extensions at all.
  if (config.Extensions.empty())
    config.Extensions = kDefaultExtensions;
  config.IgnoreLinks = ReadIgnoreLinks(settings);
  config.MenuTitle = app_->Translator->Translate("Download with Velmora");
  return config;
}

std::string TNativeHostServices::HandOver(const platform::InstanceMessage &message) {
  std::string error;
  platform::HandOverResult result = platform::HandOverToRunningCopy(runtimeFolder_, message, error);
  // Any answer other than NobodyListens, success or failure, ends here with the error text the
  // call filled in; only an empty channel leads to starting a copy.
  if (result != platform::HandOverResult::NobodyListens)
    return error;
  // Started without the link, which then comes through the channel with its referrer and cookies.
  const platform::StartedProgram started = platform::StartProgram({program_});
  if (!started)
    return "Velmora could not be started: " + started.error;
  const uint32_t start = platform::GetTickCount();
  // Polls every 20 ms until startWaitMs has passed; with the default 10000 ms that is at most
  // about 500 attempts, fewer since each attempt also takes time.
  while (platform::GetTickCount() - start < startWaitMs_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = platform::HandOverToRunningCopy(runtimeFolder_, message, error);
    if (result != platform::HandOverResult::NobodyListens)
      return error;
  }
  // Seconds are rounded down: 10000 ms reads "10 s", 1500 ms reads "1 s".
  return "Velmora was started but did not take the link within " + std::to_string(startWaitMs_ / 1000) + " s";
}

} // namespace velmora
