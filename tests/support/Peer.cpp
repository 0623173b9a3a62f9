/*
 * Starts a server program as a child process for a test, waits until it accepts TCP connections,
 * and stops it again. Peer's constructor resolves the program with FindProgram, gives the child
 * the parent's environment plus the options' entries, hands the work folder to an unprivileged
 * user when running as root, and sends the child's output to peer.log in that folder.
 * waitUntilReady then polls the port until its deadline. stop, run by the destructor and on a
 * failed start, sends SIGTERM and falls back to SIGKILL after five seconds. FreeLoopbackPort,
 * FillTemplate and ReadPeerFile help the peer classes write their configuration.
 */
#include "support/Peer.h"

#include "platform/Tick.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, copied whole into the child's, with the options' entries appended after
// it.
extern char **environ;

namespace velmora::testing {

namespace {

// How long stop waits after SIGTERM before it kills the child outright.
constexpr uint32_t kStopDeadlineMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool AcceptsConnections(const std::string &host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, host.c_str(), &address.sin6_addr);
    address.sin6_port = htons(port);
    std::memcpy(&storage, &address, sizeof address);
    length = sizeof address;
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    address.sin_port = htons(port);
    std::memcpy(&storage, &address, sizeof address);
    length = sizeof address;
  }
  const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0;
  close(fd);
  return connected;
}

// Reaps the child if it has ended; true when it has.
bool Reaped(pid_t pid) {
  int status = 0;
  const pid_t result = waitpid(pid, &status, WNOHANG);
  // WNOHANG returns 0 while the child runs. ECHILD means no child of that pid exists any more,
  // which also counts as ended.
  return result == pid || (result < 0 && errno == ECHILD);
}

// lchown changes symbolic links themselves rather than their targets, so nothing outside the
// folder changes owner.
void HandOver(const std::filesystem::path &folder, uid_t uid, gid_t gid) {
  lchown(folder.c_str(), uid, gid);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    lchown(entry.path().c_str(), uid, gid);
}

} // namespace

// Binding to port 0 lets the kernel choose a port, and getsockname reads it back. The socket is
// closed before returning, so the port is only known free at that moment; the server binds it
// later.
uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (fd >= 0)
      close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A name with a slash is used as it stands. Otherwise PATH is searched first and the sbin folders
// after it, and the first executable candidate wins.
std::string FindProgram(const std::string &name) {
  if (name.find('/') != std::string::npos)
    return name;
  std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // find gives npos after the last folder, and min turns that into the string's end. An empty
    // entry, as in "a::b", has end == start and is skipped.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    // Trace for "a:b": start 0 gives end 1, start 2 gives end 3, and start 4 exceeds size 3, which
    // ends the loop.
    start = end + 1;
  }
  throw std::runtime_error("peer program '" + name + "' is not installed (see scripts/packages-test.txt)");
}

// Each {{NAME}} becomes its value. The next search starts after the inserted value, so a value
// that contains its own placeholder is not expanded again.
std::string FillTemplate(std::string text, const std::map<std::string, std::string> &values) {
  for (const auto &[name, value] : values) {
    const std::string placeholder = "{{" + name + "}}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  }
  // A leftover "{{" means the template names a key with no value. The 40 characters from there
  // name it in the error.
  if (const auto left = text.find("{{"); left != std::string::npos)
    throw std::runtime_error("template placeholder without a value: " + text.substr(left, 40));
  return text;
}

std::string ReadPeerFile(const std::string &name) {
  const std::filesystem::path path = std::filesystem::path(VELMORA_PEERS_DIR) / name;
  if (!std::filesystem::exists(path))
    throw std::runtime_error("missing peer file " + path.string());
  return ReadWholeFile(path);
}

Peer::Peer(PeerOptions options) : options_(std::move(options)) {
  if (options_.command.empty())
    throw std::runtime_error("peer " + options_.name + ": no command");
  const std::string program = FindProgram(options_.command.front());
  // argv points into options_.command, which this Peer keeps, and envp into the local environment
  // vector; both outlive the execve in the child.
  std::vector<char *> argv;
  for (std::string &argument : options_.command)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  environment.insert(environment.end(), options_.environment.begin(), options_.environment.end());
  std::vector<char *> envp;
  for (std::string &entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  bool dropRoot = false;
  uid_t uid = 0;
  gid_t gid = 0;
  // Privileges are dropped only when running as root. The folder is handed over before the fork,
  // so the server can still write there after setuid.
  if (geteuid() == 0 && !options_.unprivilegedUser.empty()) {
    const passwd *user = getpwnam(options_.unprivilegedUser.c_str());
    if (user == nullptr)
      throw std::runtime_error("peer " + options_.name + ": no user " + options_.unprivilegedUser);
    uid = user->pw_uid;
    gid = user->pw_gid;
    dropRoot = true;
    HandOver(options_.folder, uid, gid);
  }
  const std::string logPath = (options_.folder / "peer.log").string();
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || nothing < 0)
    throw std::runtime_error("peer " + options_.name + ": cannot open " + logPath);
  if (dropRoot)
    fchown(log, uid, gid);
  // Taken before fork, so the child can tell whether its parent ended before PR_SET_PDEATHSIG took
  // effect.
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, the death signal would never come. getppid then
    // differs, and the child ends with 126.
    if (getppid() != parent)
      _exit(126);
    dup2(nothing, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // The exit codes 125 (chdir), 124 (dropping privileges) and 127 (execve) tell the failing step
    // apart in the child's status.
    if (chdir(options_.folder.c_str()) != 0)
      _exit(125);
    // setgroups and setgid must come before setuid, because the process can no longer change its
    // groups once it has dropped root.
    if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(124);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(log);
  close(nothing);
  if (pid_ < 0)
    throw std::runtime_error("peer " + options_.name + ": fork failed");
  // A failed start leaves no child behind: stop ends it before the error is rethrown.
  try {
    waitUntilReady();
  } catch (...) {
    stop();
    throw;
  }
}

Peer::~Peer() { stop(); }

std::string Peer::output() const { return ReadWholeFile(options_.folder / "peer.log"); }

void Peer::waitUntilReady() {
  const uint64_t deadline = platform::MonotonicMilliseconds() + options_.readyDeadlineMs;
  while (platform::MonotonicMilliseconds() < deadline) {
    if (Reaped(pid_)) {
      // Marked gone, so that the stop in the constructor's catch does not signal a pid that has
      // already been reaped.
      pid_ = -1;
      throw std::runtime_error("peer " + options_.name + " ended at start:\n" + output());
    }
    if (AcceptsConnections(options_.address, options_.port))
      return;
    std::this_thread::sleep_for(kPollInterval);
  }
  throw std::runtime_error("peer " + options_.name + " did not accept connections on port " +
                           std::to_string(options_.port) + ":\n" + output());
}

// Returns at once when there is no child. Setting pid_ to -1 at the end makes a second call, such
// as the destructor's after a failed start, do nothing. Polls every 5 ms for up to 5 s, then sends
// SIGKILL and waits without a timeout.
void Peer::stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  const uint64_t deadline = platform::MonotonicMilliseconds() + kStopDeadlineMs;
  while (!Reaped(pid_)) {
    if (platform::MonotonicMilliseconds() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

} // namespace velmora::testing
