#pragma once

#include "app/AppEnvironment.h"
#include "integration/NativeHost.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// The browser helper's real services: the user's settings and translation, the instance channel,
// and starting velmora when no copy runs.
class TNativeHostServices final : public INativeHostServices {
public:
  // program: the velmora to start, found beside the helper or else on PATH.
  TNativeHostServices(std::string runtimeFolder, std::string program, uint32_t startWaitMs = 10000);

  TNativeHostConfig Config() override;
  std::string HandOver(const platform::InstanceMessage &message) override;

  // velmora beside the helper when it is there, else "velmora" (looked up on PATH).
  static std::string ProgramBeside(const std::string &helperFile);

private:
  std::string runtimeFolder_;
  std::string program_;
  uint32_t startWaitMs_;
  std::unique_ptr<TAppEnvironment> app_;
};

// The ignored links the user chose (section "IgnoreLinks": "count" and "1".."n"), at most 1000.
std::vector<std::string> ReadIgnoreLinks(const TSettingsStore &settings);

} // namespace velmora
