#pragma once

#include "support/Peer.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace velmora::testing {

// nginx on 127.0.0.1 serving documentRoot(): /files/ as they are, /norange/ without ranges,
// /slow/ throttled (64 KiB/s a connection), /rate1m/ and /rate10m/ at 1 and 10 MiB/s a connection, /auth/
// behind Basic credentials ("aladdin", "open sesame", realm "Files"), and the redirects /moved (301,
// absolute), /found (302, relative) and /loop (to itself).
class NginxPeer {
public:
  // An IPv6 loopback address works too ("::1").
  static constexpr const char *kUser = "aladdin";
  static constexpr const char *kPassword = "open sesame";

  // address is one of the 127.0.0.0/8 loopback addresses.
  explicit NginxPeer(std::string address = "127.0.0.1");
  uint16_t port() const { return peer_->port(); }
  // Files written below documentRoot()/files are served under /files/, /norange/, /slow/ and /auth/.
  std::filesystem::path filesFolder() const { return dir_.path() / "www" / "files"; }
  std::string url(const std::string &path) const;
  // Every request served so far, one line each.
  std::string accessLog() const;

private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<Peer> peer_;
};

// lighttpd on 127.0.0.1 serving filesFolder() under /files/ at 1 MiB/s a connection. It honours
// Range only in HTTP/1.1 requests, as mirror sites running it do.
class LighttpdPeer {
public:
  explicit LighttpdPeer(std::string address = "127.0.0.1");
  uint16_t port() const { return peer_->port(); }
  std::filesystem::path filesFolder() const { return dir_.path() / "www" / "files"; }
  std::string url(const std::string &path) const;
  // Every request served so far, one line each, with its status.
  std::string accessLog() const;

private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<Peer> peer_;
};

// squid as an HTTP proxy on 127.0.0.1: port() is open, authPort() demands the proxy user
// ("proxyuser", "proxy pass").
class SquidPeer {
public:
  static constexpr const char *kUser = "proxyuser";
  static constexpr const char *kPassword = "proxy pass";

  SquidPeer();
  uint16_t port() const { return peer_->port(); }
  uint16_t authPort() const { return authPort_; }
  // One line per request served: the client's port (one per connection), the method and the
  // address; written when the request has ended.
  std::string connectionLog() const;

private:
  TempDir dir_;
  uint16_t authPort_ = 0;
  std::unique_ptr<Peer> peer_;
};

// dante as a SOCKS5 proxy on 127.0.0.1 that reaches 127.0.0.0/8 only. With a user, it wants
// kUser and kPassword (RFC 1929): those live in a passwd and shadow file of the test's own, which
// dante sees in place of the system's inside a user and mount namespace the test makes with
// unshare, so the system's users are never touched.
class DantePeer {
public:
  static constexpr const char *kUser = "socksuser";
  static constexpr const char *kPassword = "socks pass";

  explicit DantePeer(bool withUser = false);
  uint16_t port() const { return peer_->port(); }
  // socks5h://[user:password@]127.0.0.1:port, or socks5:// when the name is looked up here.
  std::string url(const std::string &userInfo = "", bool remoteDns = true) const;
  // The connections dante made for its clients so far.
  int connections() const;

private:
  TempDir dir_;
  std::unique_ptr<Peer> peer_;
};

} // namespace velmora::testing
