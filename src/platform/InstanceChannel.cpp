/*
 * Lets one copy of the program own a runtime folder and receive, over a Unix stream socket in that
 * folder, the messages that later copies hand it. StartInstance checks the folder with
 * EnsurePrivateFolder and takes an flock on instance.lock. It then either connects to
 * instance.sock and passes an encoded frame through HandOver, or removes a stale socket, binds and
 * listens, wrapping the socket in an InstanceListener. The listener accepts on the event loop,
 * feeds each connection's bytes to CheckInstanceFrame until a whole frame has arrived, answers one
 * byte 1, and delivers the decoded message to its handler or to a bounded queue. Encode, Check and
 * Decode share one frame layout: magic, a version byte, then texts each prefixed by a big-endian
 * length.
 */
#include "platform/InstanceChannel.h"

#include "platform/Tick.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmora::platform {

namespace {

constexpr char kMagic[4] = {'V', 'L', 'M', 'R'};
constexpr unsigned char kPlainVersion = 1;    // argument and token
constexpr unsigned char kExtendedVersion = 2; // and referrer and cookies
// Magic plus the version byte: the 5 bytes that come before the first length.
constexpr std::size_t kHeader = sizeof kMagic + 1;

// Writes n as four bytes, most significant first; 300 becomes 00 00 01 2C.
void PutLength(std::string &out, uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

// Reads the four-byte big-endian length at offset at; returns false, leaving n untouched, when
// fewer than four bytes remain.
bool GetLength(const std::string &in, std::size_t at, uint32_t &n) {
  if (in.size() < at + 4)
    return false;
  n = 0;
  for (std::size_t i = 0; i < 4; ++i)
    n = (n << 8) | static_cast<unsigned char>(in[at + i]);
  return true;
}

std::string Reason(const std::string &what, int error) { return what + ": " + std::strerror(error); }

// Owns one file descriptor and closes it when destroyed or reset; release hands the descriptor out
// without closing it, as StartInstance does for the listening socket.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

// Fills a Unix socket address; returns false when the path plus its terminating NUL does not fit
// in sun_path, so a name is never cut short.
bool SocketAddress(const std::string &path, sockaddr_un &address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for the descriptor within the deadline; false when it passed.
bool WaitFor(int fd, short events, uint32_t start, uint32_t limitMs) {
  // Elapsed time is measured from start with unsigned subtraction, so it stays right when the tick
  // count wraps, and each poll waits only for the time that is left.
  for (;;) {
    const uint32_t spent = GetTickCount() - start;
    if (spent >= limitMs)
      return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(limitMs - spent));
    if (ready > 0)
      return true;
    // EINTR loops and polls again with the remaining time; a poll that returns 0 also loops and
    // then fails the deadline test.
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

// Sends the frame and waits for the one-byte answer; empty when it came and was 1.
std::string HandOver(int fd, const std::string &frame, uint32_t answerMs) {
  // One deadline of answerMs covers both sending the frame and waiting for the answer.
  const uint32_t start = GetTickCount();
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // Sends are non-blocking and use MSG_NOSIGNAL, so a peer that has gone away shows up as an
    // error return instead of a signal; a partial send advances sent.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(fd, POLLOUT, start, answerMs))
        return "the running copy did not take the hand-over within 5 s";
    } else {
      return Reason("the hand-over to the running copy failed", errno);
    }
  }
  char answer = 0;
  // Any byte other than 1 counts as a refusal; a socket closed before any byte arrives is reported
  // separately.
  for (;;) {
    if (!WaitFor(fd, POLLIN, start, answerMs))
      return "the running copy did not answer within 5 s";
    const ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
    if (n == 1)
      return answer == 1 ? std::string() : "the running copy refused the hand-over";
    if (n == 0)
      return "the running copy closed the hand-over without an answer";
    if (errno != EAGAIN && errno != EINTR)
      return Reason("the hand-over to the running copy failed", errno);
  }
}

} // namespace

std::string EncodeInstanceMessage(const InstanceMessage &message) {
  // Version 2 is used only when a referrer or cookies are set, so plain messages stay readable by
  // copies that know only version 1.
  const bool extended = !message.Referer.empty() || !message.Cookies.empty();
  std::vector<const std::string *> texts{&message.Argument, &message.ActivationToken};
  if (extended)
    texts.insert(texts.end(), {&message.Referer, &message.Cookies});
  std::string frame(kMagic, sizeof kMagic);
  frame.push_back(static_cast<char>(extended ? kExtendedVersion : kPlainVersion));
  // The full size is summed before anything is written; for example, argument "ab" with an empty
  // token gives 5 + 4 + 2 + 4 + 0 = 15 bytes at version 1.
  std::size_t size = kHeader;
  for (const std::string *text : texts)
    size += 4 + text->size();
  // An empty result means the frame is too large, and callers report an empty frame as that error.
  if (size > kInstanceMessageLimit)
    return {};
  for (const std::string *text : texts) {
    PutLength(frame, static_cast<uint32_t>(text->size()));
    frame += *text;
  }
  return frame;
}

FrameProgress CheckInstanceFrame(const std::string &bytes) {
  // Works on prefixes: only as many magic bytes as have arrived are compared, so "VL" is
  // Incomplete while "VX" is already Invalid; an empty input compares nothing and is Incomplete.
  const std::size_t known = std::min(bytes.size(), kHeader);
  if (std::memcmp(bytes.data(), kMagic, std::min(known, sizeof kMagic)) != 0)
    return FrameProgress::Invalid;
  if (known < kHeader)
    return FrameProgress::Incomplete;
  const auto version = static_cast<unsigned char>(bytes[sizeof kMagic]);
  if (version != kPlainVersion && version != kExtendedVersion)
    return FrameProgress::Invalid;
  const int texts = version == kPlainVersion ? 2 : 4;
  std::size_t at = kHeader;
  for (int text = 0; text < texts; ++text) {
    uint32_t length = 0;
    // A length that has not fully arrived gives Incomplete, unless the buffer has already passed
    // the limit.
    if (!GetLength(bytes, at, length))
      return bytes.size() > kInstanceMessageLimit ? FrameProgress::Invalid : FrameProgress::Incomplete;
    at += 4;
    // The end of each text must stay within kInstanceMessageLimit of the frame's start, so a huge
    // announced length is rejected before its bytes arrive and a reader's buffer stays bounded.
    if (length > kInstanceMessageLimit || at + length > kInstanceMessageLimit)
      return FrameProgress::Invalid;
    at += length;
  }
  // Bytes past the last text make the frame invalid: one connection carries exactly one frame.
  if (bytes.size() > at)
    return FrameProgress::Invalid;
  return bytes.size() == at ? FrameProgress::Complete : FrameProgress::Incomplete;
}

bool DecodeInstanceMessage(const std::string &frame, InstanceMessage &message) {
  // Checking first guarantees that every GetLength below succeeds and every substr lies inside the
  // frame, so their results need no test.
  if (CheckInstanceFrame(frame) != FrameProgress::Complete)
    return false;
  InstanceMessage decoded;
  std::string *texts[] = {&decoded.Argument, &decoded.ActivationToken, &decoded.Referer, &decoded.Cookies};
  // Version 1 fills only the argument and the token; referrer and cookies stay empty.
  const int count = static_cast<unsigned char>(frame[sizeof kMagic]) == kPlainVersion ? 2 : 4;
  std::size_t at = kHeader;
  for (int i = 0; i < count; ++i) {
    uint32_t length = 0;
    GetLength(frame, at, length);
    *texts[i] = frame.substr(at + 4, length);
    at += 4 + length;
    // Every text, not only the argument, is cut at its first NUL.
    if (const std::size_t nul = texts[i]->find('\0'); nul != std::string::npos)
      texts[i]->resize(nul);
  }
  // message is written only on success; when this returns false, message keeps its old contents.
  message = std::move(decoded);
  return true;
}

std::string EnsurePrivateFolder(const std::string &folder) {
  // EEXIST is accepted: an existing folder goes through the same checks as a newly made one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Reason("cannot create the runtime folder " + folder, errno);
  struct stat status {};
  // lstat, not stat, is used so that a symbolic link is examined as the link itself and refused
  // instead of followed.
  if (::lstat(folder.c_str(), &status) != 0)
    return Reason("cannot examine the runtime folder " + folder, errno);
  if (S_ISLNK(status.st_mode))
    return "the runtime folder " + folder + " is a symbolic link";
  if (!S_ISDIR(status.st_mode))
    return "the runtime folder " + folder + " is not a folder";
  if (status.st_uid != ::getuid())
    return "the runtime folder " + folder + " belongs to another user";
  // Any group or other permission bit makes the folder refused; its mode is not changed.
  if ((status.st_mode & 077) != 0)
    return "the runtime folder " + folder + " is open to other users (it must be mode 0700)";
  return {};
}

struct InstanceListener::Connection {
  // One accepted client: it owns its descriptor, which the destructor closes, and collects the
  // bytes received so far.
  Connection(EventLoop &loop, int descriptor) : fd(descriptor), watch(loop), timer(loop) {}
  ~Connection() { ::close(fd); }
  int fd;
  LoopWatch watch;
  LoopTimer timer;
  std::string bytes;
};

InstanceListener::InstanceListener(EventLoop &loop, int listenFd, std::string socketFile, Limits limits)
    : loop_(loop), fd_(listenFd), socketFile_(std::move(socketFile)), limits_(limits), watch_(loop) {
  // Accept runs on the loop whenever the listening socket becomes readable.
  watch_.start(fd_, EventLoop::ioRead, [this](uint32_t) { Accept(); });
}

InstanceListener::~InstanceListener() {
  // Connections are cleared first, so their watches and timers stop and their descriptors close
  // before the listening watch stops; the socket file is removed before its descriptor is closed.
  connections_.clear();
  watch_.stop();
  ::unlink(socketFile_.c_str());
  ::close(fd_);
}

void InstanceListener::SetHandler(std::function<void(const InstanceMessage &)> handler) {
  handler_ = std::move(handler);
  if (!handler_ || queued_.empty())
    return;
  // Queued messages are drained in a later loop turn, not inside SetHandler. The loop re-checks
  // handler_, so if the handler is cleared meanwhile, the remaining messages stay queued.
  loop_.post([this] {
    while (handler_ && !queued_.empty()) {
      InstanceMessage message = std::move(queued_.front());
      queued_.pop_front();
      handler_(message);
    }
  });
}

void InstanceListener::Accept() {
  for (;;) {
    // Accepts until accept4 fails, for example when nobody is left waiting on the non-blocking
    // listening socket; new descriptors are non-blocking and close on exec.
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0)
      return;
    ucred peer{};
    socklen_t size = sizeof peer;
    // Peers of another user, a credential that cannot be read, or a full connection table cause
    // the client to be closed at once, with no answer.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid() ||
        connections_.size() >= limits_.MaxConnections) {
      ::close(client);
      continue;
    }
    auto connection = std::make_unique<Connection>(loop_, client);
    // The reference stays valid after the move because the Connection lives on the heap; the
    // callbacks capture it and run only while the Connection is held.
    Connection &added = *connection;
    connections_.push_back(std::move(connection));
    added.watch.start(client, EventLoop::ioRead, [this, &added](uint32_t) { Read(added); });
    // Each connection has ReadTimeoutMs to deliver its frame before it is dropped.
    added.timer.start(limits_.ReadTimeoutMs, false, [this, &added] { Drop(added); });
  }
}

void InstanceListener::Read(Connection &connection) {
  char buffer[8192];
  for (;;) {
    // Reads until EAGAIN, since one readiness event may cover several chunks; a return of 0 (the
    // peer closed) or any other error drops the connection.
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return;
    if (n <= 0) {
      Drop(connection);
      return;
    }
    connection.bytes.append(buffer, static_cast<std::size_t>(n));
    const FrameProgress progress = CheckInstanceFrame(connection.bytes);
    if (progress == FrameProgress::Invalid) {
      Drop(connection);
      return;
    }
    if (progress == FrameProgress::Complete) {
      InstanceMessage message;
      // The answer is sent without waiting and its result is ignored. The connection is dropped
      // before delivery, so the handler runs once the connection is no longer in connections_.
      DecodeInstanceMessage(connection.bytes, message);
      const char answer = 1;
      (void)::send(connection.fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      Drop(connection);
      Deliver(std::move(message));
      return;
    }
  }
}

void InstanceListener::Drop(Connection &connection) {
  connection.watch.stop();
  connection.timer.stop();
  // Drop can be reached twice, through the timer and through a read; for a connection that is no
  // longer held it returns after stopping the watch and the timer.
  auto found = std::find_if(connections_.begin(), connections_.end(),
                            [&](const auto &held) { return held.get() == &connection; });
  if (found == connections_.end())
    return;
  // Ownership passes to the loop's releaseLater instead of the object being destroyed here,
  // because Drop runs inside this connection's own watch or timer callback.
  loop_.releaseLater(std::move(*found));
  connections_.erase(found);
}

void InstanceListener::Deliver(InstanceMessage message) {
  if (handler_) {
    handler_(message);
    return;
  }
  // With no handler and MaxQueued messages already queued, the new message is discarded.
  if (queued_.size() < limits_.MaxQueued)
    queued_.push_back(std::move(message));
}

HandOverResult HandOverToRunningCopy(const std::string &runtimeFolder, const InstanceMessage &message,
                                     std::string &error, uint32_t answerMs) {
  sockaddr_un address{};
  // Only connects; no lock is taken, so this call never becomes the listening copy.
  if (!SocketAddress(runtimeFolder + "/instance.sock", address)) {
    error = "the runtime folder's path is too long for a socket: " + runtimeFolder;
    return HandOverResult::Failed;
  }
  Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (peer.get() < 0) {
    error = Reason("cannot create a socket", errno);
    return HandOverResult::Failed;
  }
  if (::connect(peer.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    // A missing socket file or nobody accepting on it means no copy is running; other connect
    // errors are reported.
    if (errno == ENOENT || errno == ECONNREFUSED)
      return HandOverResult::NobodyListens;
    error = Reason("cannot reach the running copy", errno);
    return HandOverResult::Failed;
  }
  const std::string frame = EncodeInstanceMessage(message);
  error = frame.empty() ? "the link is too long to hand over to the running copy"
                        : HandOver(peer.get(), frame, answerMs);
  return error.empty() ? HandOverResult::HandedOver : HandOverResult::Failed;
}

InstanceStart StartInstance(EventLoop &loop, const std::string &runtimeFolder, const InstanceMessage &message,
                            InstanceTimeouts timeouts, InstanceListener::Limits limits) {
  InstanceStart start;
  // Stops here when the folder is a link, belongs to another user or is open to others.
  if (std::string refused = EnsurePrivateFolder(runtimeFolder); !refused.empty()) {
    start.Error = refused;
    return start;
  }
  const std::string lockFile = runtimeFolder + "/instance.lock";
  // O_NOFOLLOW makes the open fail when the lock file is a symbolic link.
  Descriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    start.Error = Reason("cannot open " + lockFile, errno);
    return start;
  }
  const uint32_t lockStart = GetTickCount();
  // Retries every 10 ms until LockMs has passed; holding the lock makes the connect-or-bind below
  // one step among copies that start together.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      start.Error = Reason("cannot lock " + lockFile, errno);
      return start;
    }
    if (GetTickCount() - lockStart >= timeouts.LockMs) {
      start.Error = "another copy held " + lockFile + " for 5 s; nothing was handed over";
      return start;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string socketFile = runtimeFolder + "/instance.sock";
  sockaddr_un address{};
  if (!SocketAddress(socketFile, address)) {
    start.Error = "the runtime folder's path is too long for a socket: " + socketFile;
    return start;
  }
  Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (peer.get() < 0) {
    start.Error = Reason("cannot create a socket", errno);
    return start;
  }
  // A copy already listens, so this copy hands over and returns; the flock is released when lock's
  // descriptor closes on return.
  if (::connect(peer.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
    const std::string frame = EncodeInstanceMessage(message);
    start.Error = frame.empty() ? "the argument is too long to hand over to the running copy"
                                : HandOver(peer.get(), frame, timeouts.AnswerMs);
    start.Role = start.Error.empty() ? InstanceRole::HandedOver : InstanceRole::Failed;
    return start; // the lock goes with its descriptor
  }
  // Nobody listens: a socket left by a copy that was killed is removed.
  ::unlink(socketFile.c_str());
  // The listening socket is non-blocking so that Accept can loop until accept4 fails.
  peer.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (peer.get() < 0 ||
      ::bind(peer.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(peer.get(), 16) != 0) {
    start.Error = Reason("cannot listen on " + socketFile, errno);
    return start;
  }
  // release passes the descriptor to the listener, which closes it later. The lock is released on
  // return, after the socket already listens, so copies that start later find it.
  start.Listener = std::make_unique<InstanceListener>(loop, peer.release(), socketFile, limits);
  start.Role = InstanceRole::Alone;
  return start;
}

} // namespace velmora::platform
