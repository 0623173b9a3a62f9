/*
 * Makes the test certificates with the openssl command and starts an nginx whose TLS servers
 * present them. TestCertificates builds two CAs first, then server certificates signed by one or
 * the other or by themselves, each stored as name.pem and name.key in one folder. NginxTlsPeer
 * makes them in its own temporary folder and draws six distinct ports. It fills the nginx-tls
 * template with those ports and hands nginx to Peer, which waits on the plain port.
 */
#include "support/TlsPeers.h"

#include "support/ChildProcess.h"

#include <set>
#include <stdexcept>

namespace velmora::testing {

namespace {

// openssl's output and errors go to openssl.log in folder. Each run gets 30 seconds, and a nonzero
// status throws with the log's text.
void RunOpenssl(const std::vector<std::string> &arguments, const std::filesystem::path &folder) {
  std::vector<std::string> command{FindProgram("openssl")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::string log = (folder / "openssl.log").string();
  const int status = WaitForChild(SpawnChild(command, nullptr, {"", log, log}), std::chrono::seconds(30));
  if (status != 0)
    throw std::runtime_error("openssl " + arguments.front() + " failed: " + ReadWholeFile(log));
}

std::vector<std::string> NewKey(const std::filesystem::path &key) {
  // A new P-256 EC key, written without a passphrase (-nodes) so the server can load it
  // unattended.
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string()};
}

} // namespace

TestCertificates::TestCertificates(const std::filesystem::path &folder) : folder_(folder) {
  // The CAs must exist before the certificates they sign, so ca and otherca come first.
  Make("ca", "", "", 2);
  Make("otherca", "", "", 2);
  Make("trusted", "ca", "IP:127.0.0.1,DNS:localhost", 2);
  // Made with -1 days; this is the certificate the expired server presents.
  Make("expired", "ca", "IP:127.0.0.1,DNS:localhost", -1);
  Make("othername", "ca", "DNS:other.example", 2);
  Make("selfsigned", "", "IP:127.0.0.1,DNS:localhost", 2);
  Make("unknownca", "otherca", "IP:127.0.0.1,DNS:localhost", 2);
}

void TestCertificates::Make(const std::string &name, const std::string &issuer, const std::string &names,
                            int days) {
  if (issuer.empty()) {
    // Self-signed: a CA when it names nobody, else a server that vouches for itself.
    std::vector<std::string> request{"req", "-x509"};
    for (const std::string &argument : NewKey(key(name)))
      request.push_back(argument);
    request.insert(request.end(), {"-out", certificate(name).string(), "-days", std::to_string(days), "-subj",
                                   names.empty() ? "/CN=Velmora Test " + name : "/CN=127.0.0.1"});
    if (!names.empty())
      request.insert(request.end(), {"-addext", "subjectAltName=" + names});
    RunOpenssl(request, folder_);
    return;
  }
  // The subjectAltName of a signed certificate comes from this file, which x509 -req is given
  // through -extfile.
  const std::string extensions = (folder_ / (name + ".ext")).string();
  WriteWholeFile(extensions, "subjectAltName=" + names + "\n");
  const std::string csr = (folder_ / (name + ".csr")).string();
  std::vector<std::string> request{"req", "-new"};
  for (const std::string &argument : NewKey(key(name)))
    request.push_back(argument);
  request.insert(request.end(), {"-out", csr, "-subj", "/CN=127.0.0.1"});
  RunOpenssl(request, folder_);
  // One counter for every TestCertificates in the process. The first signed certificate gets
  // serial 2, the next 3, and so on, so no two certificates from one issuer share a serial.
  static int serial = 1;
  RunOpenssl({"x509", "-req", "-in", csr, "-CA", certificate(issuer).string(), "-CAkey", key(issuer).string(),
              "-set_serial", std::to_string(++serial), "-out", certificate(name).string(), "-days",
              std::to_string(days), "-extfile", extensions},
             folder_);
}

NginxTlsPeer::NginxTlsPeer() : certificates_(dir_.path()) {
  std::filesystem::create_directories(filesFolder());
  std::filesystem::create_directories(dir_.path() / "temp");
  std::set<uint16_t> taken;
  // Each port is drawn again until the set's insert reports it new, so all six ports differ.
  for (uint16_t &port : ports_) {
    do
      port = FreeLoopbackPort();
    while (!taken.insert(port).second);
  }
  WriteWholeFile(dir_.path() / "htpasswd", ReadPeerFile("htpasswd"));
  WriteWholeFile(dir_.path() / "nginx.conf",
                 FillTemplate(ReadPeerFile("nginx-tls.conf.in"),
                              {{"DIR", dir_.path().string()},
                               {"ADDRESS", "127.0.0.1"},
                               {"PORT", std::to_string(ports_[trusted])},
                               {"EXPIRED_PORT", std::to_string(ports_[expired])},
                               {"OTHER_NAME_PORT", std::to_string(ports_[otherName])},
                               {"SELF_SIGNED_PORT", std::to_string(ports_[selfSigned])},
                               {"UNKNOWN_CA_PORT", std::to_string(ports_[unknownCa])},
                               {"PLAIN_PORT", std::to_string(ports_[plain])}}));
  PeerOptions options;
  options.name = "nginx";
  options.command = {"nginx", "-p", dir_.path().string(), "-c", (dir_.path() / "nginx.conf").string()};
  options.folder = dir_.path();
  // Readiness is checked on the plain HTTP port only.
  options.port = ports_[plain];
  options.unprivilegedUser = "nobody";
  peer_ = std::make_unique<Peer>(std::move(options));
}

std::string NginxTlsPeer::sessionLog() const { return ReadWholeFile(dir_.path() / "sessions.log"); }

std::string NginxTlsPeer::connectionLog() const { return ReadWholeFile(dir_.path() / "connections.log"); }

// ports_ is indexed by the Server enum, whose six values trusted through plain match its six
// entries.
uint16_t NginxTlsPeer::port(Server server) const { return ports_[server]; }

std::string NginxTlsPeer::url(const std::string &path, Server server) const {
  return (server == plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(ports_[server]) +
         path;
}

} // namespace velmora::testing
