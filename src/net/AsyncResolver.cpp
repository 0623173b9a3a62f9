/*
 * Resolves a host name on a worker thread and hands the answer to the event loop through a Shared
 * block owned jointly with the worker. Cancelling clears the loop, so a late answer reaches no
 * one.
 */
#include "net/AsyncResolver.h"

#include "net/SocketAddress.h"
#include "net/SocketErrors.h"
#include "platform/WorkerThreads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

namespace velmora {

struct TAsyncLookup::Shared {
  std::mutex mutex;
  platform::EventLoop *loop; // null once cancelled: the thread then posts nothing
  Done done;
};

TDnsAnswer LookupHost(const std::string &host) {
  addrinfo hints{};
  // Asking for stream sockets only gives one entry per address instead of one per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  errno = 0;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  TDnsAnswer answer;
  answer.Error = SocketErrorFromResolver(result, errno);
  for (addrinfo *entry = found; result == 0 && entry != nullptr; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
        entry->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    TSocketAddress address;
    std::memcpy(&address.Storage, entry->ai_addr, entry->ai_addrlen);
    address.Length = entry->ai_addrlen;
    const std::string text = address.AddressText();
    if (std::find(answer.Addresses.begin(), answer.Addresses.end(), text) == answer.Addresses.end())
      answer.Addresses.push_back(text);
  }
  if (found != nullptr)
    freeaddrinfo(found);
  // A lookup that succeeds without any usable IPv4 or IPv6 address still counts as failed.
  if (answer.Error == 0 && answer.Addresses.empty())
    answer.Error = socketerr::NoData;
  return answer;
}

TAsyncLookup::TAsyncLookup(platform::EventLoop &loop, std::string host, Done done, THostResolver resolver)
    : shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop;
  shared_->done = std::move(done);
  platform::StartWorker([shared = shared_, host = std::move(host), resolver = std::move(resolver)] {
    TDnsAnswer answer = resolver ? resolver(host) : LookupHost(host);
    std::lock_guard lock(shared->mutex);
    if (shared->loop == nullptr)
      return;
    shared->loop->post([shared, answer = std::move(answer)]() mutable {
      Done callback;
      {
        std::lock_guard inner(shared->mutex);
        // Cancel may run after the post but before this task, so the check is repeated here.
        if (shared->loop == nullptr)
          return;
        // Clearing the loop and moving done out means the callback runs at most once.
        shared->loop = nullptr;
        callback = std::move(shared->done);
      }
      // The callback runs outside the lock, so it may destroy this lookup, whose Cancel takes the
      // same mutex.
      callback(std::move(answer));
    });
  });
}

TAsyncLookup::~TAsyncLookup() { Cancel(); }

void TAsyncLookup::Cancel() {
  std::lock_guard lock(shared_->mutex);
  shared_->loop = nullptr;
  // Clearing done releases what the callback captured now, not only when the worker ends.
  shared_->done = nullptr;
}

} // namespace velmora
