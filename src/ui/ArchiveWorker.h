#pragma once

#include "management/BackgroundTask.h"
#include "management/MainCommands.h"

namespace velmora {

// Unpacks downloaded archives on a thread of their own, so a large archive never stalls the window;
// results come back on the loop thread. Destroying the worker drops results still on their way.
class TArchiveWorker : public IArchiveTool {
public:
  explicit TArchiveWorker(platform::EventLoop &loop) : task_(loop) {}

  bool HasSetupProgram(const std::string &archive) override;
  void Extract(const std::string &archive, const std::string &folder,
               std::function<void(const std::string &error)> done) override;
  void ExtractAndInstall(const std::string &archive) override;

private:
  TBackgroundTask task_;
};

} // namespace velmora
