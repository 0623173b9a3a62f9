#pragma once

#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// The answer of one host lookup: a socket error number (0 on success) and every address found,
// IPv6 and IPv4, as text, in the order the resolver gave them (its preference).
struct TDnsAnswer {
  int32_t Error = 0;
  std::vector<std::string> Addresses;
};

// A synchronous lookup of a host name, run on a worker thread; tests put in their own answers.
using THostResolver = std::function<TDnsAnswer(const std::string &host)>;

// One host lookup on a thread of its own; the answer reaches the loop through post. Cancel (and
// the destructor) guarantee that the callback never runs afterwards, so a late answer for a
// socket that is gone is dropped.
class TAsyncLookup {
public:
  using Done = std::function<void(TDnsAnswer)>;

  // Throws std::system_error when the thread cannot be started.
  TAsyncLookup(platform::EventLoop &loop, std::string host, Done done, THostResolver resolver);
  ~TAsyncLookup();
  TAsyncLookup(const TAsyncLookup &) = delete;
  TAsyncLookup &operator=(const TAsyncLookup &) = delete;

  void Cancel();

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The system's lookup (both families): what the thread runs unless told otherwise; also used for a
// host name given directly to Connect.
TDnsAnswer LookupHost(const std::string &host);

} // namespace velmora
