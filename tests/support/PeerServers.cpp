/*
 * Starts the HTTP servers and proxies the tests talk to, each in its own temporary folder. Each
 * constructor picks a free loopback port and writes the server's configuration by filling a
 * template from the peers folder with that folder, address and port. It then hands the command to
 * Peer, which starts the server and waits until the port answers. nginx, lighttpd and squid name
 * an unprivileged user, which Peer switches to when the tests run as root. dante runs inside a
 * user namespace made by unshare.
 */
#include "support/PeerServers.h"

namespace velmora::testing {

namespace {

// An address as it stands in a URL or a listen line: IPv6 in brackets.
std::string Bracketed(const std::string &address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

// Everything before the first newline, or the whole text when there is none. It drops the trailing
// newline from the hash file.
std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

} // namespace

NginxPeer::NginxPeer(std::string address) : address_(std::move(address)) {
  std::filesystem::create_directories(filesFolder());
  std::filesystem::create_directories(dir_.path() / "temp");
  const uint16_t port = FreeLoopbackPort();
  // Basic credentials file used by the template.
  WriteWholeFile(dir_.path() / "htpasswd", ReadPeerFile("htpasswd"));
  // ADDRESS goes into the nginx template bracketed, so an IPv6 listen line reads [::1]:port.
  WriteWholeFile(dir_.path() / "nginx.conf",
                 FillTemplate(ReadPeerFile("nginx.conf.in"), {{"DIR", dir_.path().string()},
                                                              {"ADDRESS", Bracketed(address_)},
                                                              {"PORT", std::to_string(port)}}));
  PeerOptions options;
  options.name = "nginx";
  options.command = {"nginx", "-p", dir_.path().string(), "-c", (dir_.path() / "nginx.conf").string()};
  options.folder = dir_.path();
  options.port = port;
  options.address = address_;
  options.unprivilegedUser = "nobody";
  peer_ = std::make_unique<Peer>(std::move(options));
}

std::string NginxPeer::accessLog() const { return ReadWholeFile(dir_.path() / "access.log"); }

std::string NginxPeer::url(const std::string &path) const {
  // Bracketed as well, because a URL needs brackets around an IPv6 host.
  return "http://" + Bracketed(address_) + ":" + std::to_string(port()) + path;
}

LighttpdPeer::LighttpdPeer(std::string address) : address_(std::move(address)) {
  std::filesystem::create_directories(filesFolder());
  const uint16_t port = FreeLoopbackPort();
  WriteWholeFile(
      dir_.path() / "lighttpd.conf",
      FillTemplate(ReadPeerFile("lighttpd.conf.in"),
                   {{"DIR", dir_.path().string()}, {"ADDRESS", address_}, {"PORT", std::to_string(port)}}));
  PeerOptions options;
  options.name = "lighttpd";
  options.command = {"lighttpd", "-D", "-f", (dir_.path() / "lighttpd.conf").string()};
  options.folder = dir_.path();
  options.port = port;
  options.address = address_;
  options.unprivilegedUser = "nobody";
  peer_ = std::make_unique<Peer>(std::move(options));
}

std::string LighttpdPeer::accessLog() const { return ReadWholeFile(dir_.path() / "access.log"); }

std::string LighttpdPeer::url(const std::string &path) const {
  return "http://" + address_ + ":" + std::to_string(port()) + path;
}

SquidPeer::SquidPeer() {
  const uint16_t port = FreeLoopbackPort();
  authPort_ = FreeLoopbackPort();
  // Two calls can return the same port, since each probe socket is closed before the next. The
  // loop draws again until the ports differ.
  while (authPort_ == port)
    authPort_ = FreeLoopbackPort();
  WriteWholeFile(dir_.path() / "passwd", ReadPeerFile("squid-passwd"));
  const std::string helper = "/usr/lib/squid/basic_ncsa_auth";
  WriteWholeFile(dir_.path() / "squid.conf",
                 FillTemplate(ReadPeerFile("squid.conf.in"), {{"DIR", dir_.path().string()},
                                                              {"PORT", std::to_string(port)},
                                                              {"AUTH_PORT", std::to_string(authPort_)},
                                                              {"AUTH_HELPER", helper}}));
  PeerOptions options;
  options.name = "squid";
  options.command = {"squid", "-N", "-d", "1", "-f", (dir_.path() / "squid.conf").string()};
  options.folder = dir_.path();
  options.port = port;
  options.unprivilegedUser = "proxy";
  peer_ = std::make_unique<Peer>(std::move(options));
}

// Returns empty text while squid has not created the log yet, rather than failing to read it.
std::string SquidPeer::connectionLog() const {
  const std::filesystem::path log = dir_.path() / "connections.log";
  return std::filesystem::exists(log) ? ReadWholeFile(log) : std::string();
}

DantePeer::DantePeer(bool withUser) {
  const uint16_t port = FreeLoopbackPort();
  WriteWholeFile(dir_.path() / "danted.conf",
                 FillTemplate(ReadPeerFile("dante.conf.in"),
                              {{"PORT", std::to_string(port)}, {"METHOD", withUser ? "username" : "none"}}));
  PeerOptions options;
  options.name = "danted";
  options.folder = dir_.path();
  options.port = port;
  const std::string dante = FindProgram("danted");
  // exec replaces the shell with dante under the same pid, so the signals that stop sends reach
  // dante itself.
  const std::string run = "exec " + dante + " -N 1 -f danted.conf";
  if (withUser) {
    // dante-user-hash: the SHA-512 crypt of kPassword, made by
    // "openssl passwd -6 -salt velmoratest 'socks pass'".
    WriteWholeFile(dir_.path() / "passwd", "root:x:0:0:root:/root:/bin/sh\n" + std::string(kUser) +
                                               ":x:0:0::/nonexistent:/bin/false\n");
    WriteWholeFile(dir_.path() / "shadow", "root:*:19000:0:99999:7:::\n" + std::string(kUser) + ":" +
                                               FirstLine(ReadPeerFile("dante-user-hash")) +
                                               ":19000:0:99999:7:::\n");
    // -m gives a private mount namespace, so the bind mounts over /etc/passwd and /etc/shadow are
    // seen only by this shell and dante. The relative names resolve in the peer folder, where Peer
    // starts the child.
    options.command = {
        "unshare", "-r", "-m",
        "sh",      "-c", "mount --bind passwd /etc/passwd && mount --bind shadow /etc/shadow && " + run};
  } else {
    options.command = {"unshare", "-r", "sh", "-c", run};
  }
  peer_ = std::make_unique<Peer>(std::move(options));
}

std::string DantePeer::url(const std::string &userInfo, bool remoteDns) const {
  return std::string(remoteDns ? "socks5h://" : "socks5://") + (userInfo.empty() ? "" : userInfo + "@") +
         "127.0.0.1:" + std::to_string(port());
}

// Counts each occurrence of "tcp/connect [" in dante's output captured in peer.log. The search
// resumes one character past each hit, so no hit is counted twice.
int DantePeer::connections() const {
  const std::string log = peer_->output();
  int count = 0;
  for (std::size_t at = log.find("tcp/connect ["); at != std::string::npos;
       at = log.find("tcp/connect [", at + 1))
    ++count;
  return count;
}

} // namespace velmora::testing
