/*
 * Builds the engine that velmora-get runs and finds the record files a run can go on with. The
 * constructor wires the HTTP and FTP part contexts onto one event loop, makes them share one
 * per-server connection object, and applies the command line's TLS and SOCKS options. FindRecord
 * first clears record-save leftovers, then scans the partial-downloads folder for readable,
 * unfinished ".dat" records. FindRecordFromElsewhere and FindOrCreateRecord are predicates over
 * that scan; the second makes a new, unsaved record when nothing matches.
 */
#include "app/GetEngine.h"

#include "store/IndependentGeneralFunctions.h"
#include "store/RecordLeftovers.h"
#include "store/RecordSettings.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace velmora {

// With an empty proxy the system environment is returned as is. Otherwise only the two spellings
// of http_proxy answer with the proxy, and every other name is looked up in the captured system
// environment.
platform::Environment ProxyEnvironment(const std::string &proxy) {
  platform::Environment system = platform::SystemEnvironment();
  if (proxy.empty())
    return system;
  return [system, proxy](const std::string &name) -> std::optional<std::string> {
    if (name == "http_proxy" || name == "HTTP_PROXY")
      return proxy;
    return system(name);
  };
}

// Members are built in their declaration order, so Sites and Credentials exist before Http takes a
// reference to one of them. askUser picks the site manager for HTTP, while FTP always gets the
// command line credentials. RecordContext's folder lambda captures app by reference, so app must
// outlive the engine.
TGetEngine::TGetEngine(TAppEnvironment &app, const TGetOptions &options, bool askUser)
    : Credentials(options.User, options.Password), Http{Loop, *app.Settings, ProxyEnvironment(options.Proxy),
                                                        askUser
                                                            ? static_cast<ISiteCredentials &>(Sites)
                                                            : static_cast<ISiteCredentials &>(Credentials),
                                                        app.Words},
      Ftp{Loop, *app.Settings, platform::SystemEnvironment(), app.Words, &Credentials}, Factory(Http, Ftp),
      Pings(Loop), LocalMirrors(app.Paths.mirrorListFile), Statistics(TServerStatsFiles::Of(app.Paths)),
      DownloaderContext{Loop, *app.Settings,      app.Words, Factory, {&Pings, &LocalMirrors, &Statistics},
                        {},   DecimalSeparator(), &Sites},
      RecordContext{app.Words, app.Translator->AsFunction(), nullptr,
                    [&app] { return PartialDownloadsDirectory(*app.Settings, app.Paths); }} {
  Statistics.Load();
  // Servers must be set before the copy on the next line. Copied earlier, Ftp would hold shares
  // without this connection object.
  Http.Shares.Servers = std::make_shared<TServerConnections>(Loop);
  Ftp.Shares = Http.Shares; // one limit per server and one speed limit for both protocols
  if (options.Insecure) {
    Http.VerifyCertificates = false;
    std::fprintf(stderr, "velmora-get: --insecure: the certificates of https servers are not checked\n");
  }
  Http.CaCertificateFile = options.CaCertificate;
  Http.Socks = options.Socks;
  Ftp.Socks = options.Socks;
  // The set lives inside the mutable lambda and is keyed on server plus reason, so a second server
  // with the same reason is still reported.
  Http.OnTlsFailure = [said = std::set<std::string>()](const std::string &server,
                                                       const std::string &reason) mutable {
    // Every part of a download meets the same refusal: it is said once.
    if (said.insert(server + reason).second)
      std::fprintf(stderr, "velmora-get: %s: %s\n", server.c_str(), reason.c_str());
  };
}

std::unique_ptr<TLocalDownloadinfo>
TGetEngine::FindRecord(const std::function<bool(const TLocalDownloadinfo &)> &wanted) {
  // Leftovers are removed before the scan so they are never read as records.
  RemoveRecordSaveLeftovers(RecordContext.PartialDownloadsFolder());
  std::error_code error;
  // The scan stops quietly at the first directory error. An unreadable folder gives nullptr.
  for (std::filesystem::directory_iterator it(RecordContext.PartialDownloadsFolder(), error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".dat")
      continue;
    std::string base = it->path().string();
    // Drops the four characters of ".dat" to get the base the record loads from: "/p/abc.dat"
    // becomes "/p/abc".
    base.resize(base.size() - 4);
    auto record = std::make_unique<TLocalDownloadinfo>(TUrl(""), base, RecordContext);
    // Damaged and done records are skipped. The first match in directory order wins, and that
    // order is unspecified.
    if (!record->Damaged() && !record->IsDone() && wanted(*record))
      return record;
  }
  return nullptr;
}

std::unique_ptr<TLocalDownloadinfo> TGetEngine::FindRecordFromElsewhere(const std::string &url,
                                                                        const std::string &localFileName) {
  return FindRecord([&](const TLocalDownloadinfo &record) {
    // Same target file but a different address.
    return record.LocalFileName == localFileName && record.Url.Url != url;
  });
}

std::unique_ptr<TLocalDownloadinfo> TGetEngine::FindOrCreateRecord(const std::string &url,
                                                                   const std::string &localFileName,
                                                                   bool anyNameInFolder) {
  const std::filesystem::path folder = std::filesystem::path(localFileName).parent_path();
  if (auto found = FindRecord([&](const TLocalDownloadinfo &record) {
        // The URL must match, and so must the exact file name, or with anyNameInFolder only the
        // parent folder.
        return record.Url.Url == url &&
               (record.LocalFileName == localFileName ||
                (anyNameInFolder && std::filesystem::path(record.LocalFileName).parent_path() == folder));
      }))
    return found;
  // The new record is not saved here; the caller decides when to write it.
  auto record = std::make_unique<TLocalDownloadinfo>(TUrl(url), "", RecordContext);
  record->LocalFileName = localFileName;
  return record;
}

} // namespace velmora
