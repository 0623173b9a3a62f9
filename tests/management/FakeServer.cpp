#include "management/FakeServer.h"

#include "support/TempDir.h"

#include <algorithm>

namespace velmora::testing {

FakePart::FakePart(FakeServer &server, const std::string &url, const std::string &fileName, int64_t startB,
                   int64_t endB)
    : TPartDownloader(url, fileName, startB, endB, server.words()), server_(server) {
  server_.parts.push_back(this);
}

// Removes this part so that parts holds only parts that still exist.
FakePart::~FakePart() { std::erase(server_.parts, this); }

void FakePart::Get() {
  Paused = false;
  Aborted = false;
  // The weak pointer expires when the part is destroyed, because alive_ dies with it. A part
  // destroyed before the loop turn is then never touched.
  server_.loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired())
      server_.Answer(*this);
  });
}

std::unique_ptr<TPartDownloader> FakeServer::CreatePartDownloader(const std::string &url,
                                                                  const std::string &fileName, int64_t startB,
                                                                  int64_t endB) {
  return std::make_unique<FakePart>(*this, url, fileName, startB, endB);
}

int FakeServer::Requests(const std::string &name) const {
  const auto found = scripts_.find(name);
  // Uses find, so asking about a name never adds a script. An unknown name counts 0 requests.
  return found == scripts_.end() ? 0 : found->second.requests;
}

void FakeServer::Answer(FakePart &part) {
  // A part that was paused, aborted or released before its turn is not counted as a request.
  if (part.Ended())
    return;
  // ScriptOf indexes the map, so a name that was never scripted gets an empty default script and
  // is served as an empty file.
  Script &script = ScriptOf(part);
  ++script.requests;
  // The request is counted even when held, so a test can see it arrived while no answer follows.
  if (script.hold)
    return;
  if (script.failures > 0) {
    --script.failures;
    // An empty failure word falls back to the "Couldn't connect to host" text of the words.
    part.Fail(fmeCouldntConnect,
              script.failureWord.empty() ? words_.CouldntConnectToHost : script.failureWord);
    part.Report(pdsError);
    return;
  }
  part.Report(pdsConnected);
  // Each Report runs the part's listener, which may pause, abort or release the part. Checking
  // after every step stops the reporting at the first of these.
  if (part.Ended())
    return;
  part.ResumeSupported = rsNo;
  part.ResumeText = words_.No;
  part.Report(pdsResumeKnown);
  if (part.Ended())
    return;
  part.RemoteSize = static_cast<int64_t>(script.content.size());
  part.ServerFileName = script.serverName;
  part.Report(pdsFileSizeKnown);
  if (part.Ended())
    return;
  // The whole content is written at once, and the received count is set to the full size before
  // the downloading and done states are reported.
  WriteWholeFile(part.PartFileName, script.content);
  part.Received = part.RemoteSize;
  part.Report(pdsDownloading);
  if (part.Ended())
    return;
  part.Report(pdsDone);
}

} // namespace velmora::testing
