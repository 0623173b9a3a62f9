/*
 * Fetches a small version file over HTTP on the event loop, parses its first line and, when that
 * line names a newer version, asks the user whether to get it. CheckNewVersions builds one client
 * and a time-out timer, and the data handler keeps at most kMaxBodyBytes of a 2xx body.
 * GetPageRequestDone hands the client back to the loop, parses what was kept and calls Announce.
 * Announce's question is answered later, and the answer reaches TakeAnswer only while the checker
 * still exists. A non-null client_ is the only "running" flag, so at most one fetch is under way
 * at a time.
 */
#include "integration/VersionChecker.h"

#include "engine/HttpProxySettings.h"
#include "net/SocketAddress.h"
#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "shell/Url.h"
#include "store/SettingDefinitions.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace velmora {

namespace {

constexpr std::string_view kOptions = "Options";
constexpr std::string_view kDefaultVersionCheckUrl = "https://velmora.example.org/vm_ver.txt";

// A field: up to the next "#"; a field with no "#" after it is empty.
std::string_view TakeField(std::string_view &line) {
  // Once a field has no closing "#", the line is emptied, so every later field is empty too. For
  // "1.5#u#n" this gives "1.5", then "u", then "" (the "n" is dropped); "1.5#u#n#" keeps the "n".
  const std::size_t hash = line.find('#');
  if (hash == std::string_view::npos) {
    line = {};
    return {};
  }
  const std::string_view field = line.substr(0, hash);
  line.remove_prefix(hash + 1);
  return field;
}

std::optional<double> DecimalNumber(std::string_view untrimmed) {
  const std::string text = TrimBlanks(untrimmed);
  // The checks allow only digits and one inner point, so text such as "1.41" passes while ".5",
  // "1.", "1.2.3", "-1" and "1e3" are refused before from_chars could read a sign or an exponent.
  if (text.empty() || text.front() < '0' || text.front() > '9' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
      std::count(text.begin(), text.end(), '.') > 1 || text.back() == '.')
    return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole trimmed text must be consumed; a partly read number counts as no number.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return number;
}

// Only bytes below 0x20 and DEL are dropped, so bytes of 0x80 and above (UTF-8 sequences) pass
// through unchanged.
std::string WithoutControls(std::string_view text) {
  std::string clean;
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
      clean.push_back(c);
  return clean;
}

bool IsWebAddress(const std::string &text) {
  const TUrl url(text);
  // The address must be http or https, have a host, and contain no space or tab anywhere.
  return (url.Protocol == "http" || url.Protocol == "https") && !url.Host.empty() &&
         text.find_first_of(" \t") == std::string::npos;
}

} // namespace

std::optional<TVersionAnnouncement> ParseVersionFile(std::string_view body) {
  // Only the text before the first CR or LF is read; a body with no line break is read whole.
  const std::string_view firstLine = body.substr(0, body.find_first_of("\r\n"));
  std::string_view rest = firstLine;
  const std::string_view version = TakeField(rest);
  const std::string_view url = TakeField(rest);
  const std::string_view news = TakeField(rest);
  const std::optional<double> number = DecimalNumber(version);
  if (!number)
    return std::nullopt;
  // The version and the address are trimmed; the news only loses its control characters and keeps
  // its blanks.
  return TVersionAnnouncement{TrimBlanks(version), *number, WithoutControls(TrimBlanks(url)),
                              WithoutControls(news)};
}

bool IsNewerVersion(double version, std::string_view ours) {
  // Our own version goes through the same rules as the file's. If it is not a plain decimal,
  // nothing counts as newer, and 1.410 is not newer than "1.41" because both parse to the same
  // double.
  const std::optional<double> own = DecimalNumber(ours);
  return own && version > *own;
}

int64_t DayNumber(std::chrono::year_month_day day) {
  using namespace std::chrono;
  // Counts days from 1899-12-30, so 1899-12-31 gives 1 and 1900-01-01 gives 2.
  return (sys_days(day) - sys_days(year(1899) / December / 30)).count();
}

TVersionChecker::TVersionChecker(TVersionCheckerContext context) : context_(std::move(context)) {}

TVersionChecker::~TVersionChecker() {
  // The client's events would reach a checker that is gone.
  if (client_) {
    // The handlers are cleared before Abort so that anything the abort raises cannot call into
    // this object, and the release is left to the loop.
    client_->OnRequestDone = nullptr;
    client_->OnDocData = nullptr;
    client_->Abort();
    context_.Loop.releaseLater(std::move(client_));
  }
}

bool TVersionChecker::CheckAtStartup(int64_t today) {
  return Guarded("TVersionChecker.CheckAtStartup", [&] {
    // The check is on unless the setting says otherwise; a missing last-check day reads as 0.
    if (!context_.Settings.ReadBool(kOptions, "CheckForUpdates", true) ||
        !VersionCheckDue(today, context_.Settings.ReadInteger(kOptions, "LastCheckedForUpdate", 0)))
      return false;
    CheckNewVersions();
    // The day is stored even when CheckNewVersions returned without fetching (a check already
    // running, or an address that is not http or https). It is clamped to 0..INT32_MAX so that it
    // fits the 32-bit setting.
    context_.Settings.WriteInteger(
        kOptions, "LastCheckedForUpdate",
        static_cast<int32_t>(std::clamp<int64_t>(today, 0, std::numeric_limits<int32_t>::max())));
    return true;
  });
}

void TVersionChecker::CheckNewVersions() {
  GuardedVoid("TVersionChecker.CheckNewVersions", [&] {
    // A fetch in progress wins, and the new request is dropped silently.
    if (client_)
      return;
    const std::string url =
        context_.Settings.ReadString(kOptions, "VersionCheckURL", kDefaultVersionCheckUrl);
    // An unusable address starts nothing, so Running() stays false.
    if (!IsWebAddress(url))
      return;
    // The buffer state of any earlier fetch is reset before the new client exists.
    body_.clear();
    bodyCut_ = false;
    client_ = std::make_unique<THttpCli>(context_.Loop, context_.Streams);
    client_->URL = url;
    client_->Accept = "text/plain, */*";
    client_->Agent = "Velmora/" VELMORA_VERSION;
    client_->Tls.Verify = ReadSetting(context_.Settings, setting::HTTPSVerifyCertificates);
    client_->Tls.CaFile = ReadSetting(context_.Settings, setting::HTTPSCACertificateFile);
    ApplyHttpProxySettings(*client_, context_.Settings, context_.Environment);
    client_->OnDocData = [this](THttpCli &sender, const char *data, std::size_t length) {
      // An error page is no version file; only a 2xx body is kept.
      if (sender.StatusCode() < 200 || sender.StatusCode() > 299) {
        sender.Abort();
        return;
      }
      // The append is capped by the room left. With 4000 bytes kept and a 200-byte chunk, only 96
      // bytes are appended, the body reaches 4096 and the request is stopped.
      body_.append(data, std::min(length, kMaxBodyBytes - body_.size()));
      if (body_.size() >= kMaxBodyBytes) {
        bodyCut_ = true;
        sender.Abort(); // the first line is all we use: the rest is never read
      }
    };
    client_->OnRequestDone = [this](THttpCli &sender, THttpRequest, uint16_t error) {
      GetPageRequestDone(sender, error);
    };
    // The client has no limit of its own: a server that goes quiet is left after the time-out.
    const int32_t limitMs = ReadSetting(context_.Settings, setting::TimeOutTime);
    limit_ = std::make_unique<platform::LoopTimer>(context_.Loop);
    // A time-out that is zero or negative falls back to 30 seconds. The timer only aborts the
    // client.
    limit_->start(limitMs > 0 ? static_cast<uint32_t>(limitMs) : 30000U, false, [this] {
      if (client_)
        client_->Abort();
    });
    // The request starts only after both handlers and the timer are in place.
    client_->StartGet();
  });
}

void TVersionChecker::GetPageRequestDone(THttpCli &sender, uint16_t error) {
  GuardedVoid("TVersionChecker.GetPageRequestDone(Sender : TObject; RqType : THttpRequest; Error  : Word)",
              [&] {
                const bool answered =
                    bodyCut_ || (error == 0 && sender.StatusCode() >= 200 && sender.StatusCode() <= 299);
                bodyCut_ = false;
                const std::string body = std::move(body_);
                body_.clear();
                // The timer goes with the request, so it cannot abort a later one.
                limit_.reset();
                // The client is inside its own event: it goes after the event has returned.
                sender.OnRequestDone = nullptr;
                sender.OnDocData = nullptr;
                // After this move client_ is null, so Running() turns false and a new check may
                // start.
                context_.Loop.releaseLater(std::move(client_));
                // A failure, a reply other than 2xx, or an empty body ends the check without a
                // message.
                if (!answered || body.empty())
                  return;
                if (const std::optional<TVersionAnnouncement> announcement = ParseVersionFile(body))
                  Announce(*announcement);
              });
}

void TVersionChecker::Announce(const TVersionAnnouncement &announcement) {
  const TTranslate &tr = context_.Translate;
  if (!IsNewerVersion(announcement.Number)) {
    // An announcement that is not newer only puts a line in the status bar.
    context_.Ui.ShowStatus(tr("You are using the latest version of") + " " + std::string(kProgramName));
    return;
  }
  const std::string question = tr("Version") + " " + announcement.Version + " " + tr("of") + " " +
                               std::string(kProgramName) + " " + tr("has been released.") + "\n" +
                               tr("New in this version:") + "\n" + announcement.News + "\n" +
                               tr("Download it now?");
  // alive_ is destroyed with the checker, so an answer that comes after the checker is gone finds
  // the weak pointer expired and does nothing. The announcement is copied into the callback.
  std::weak_ptr<int> alive = alive_;
  context_.Ui.AskNewVersion(question, [this, alive, announcement](bool yes) {
    if (!alive.expired())
      TakeAnswer(announcement, yes);
  });
}

void TVersionChecker::TakeAnswer(const TVersionAnnouncement &announcement, bool yes) {
  GuardedVoid("TVersionChecker.GetPageRequestDone(Sender : TObject; RqType : THttpRequest; Error  : Word)",
              [&] {
                // A "No", or an address that is not http or https with a host, does nothing.
                if (!yes || !IsWebAddress(announcement.Url))
                  return;
                const TUrl url(announcement.Url);
                // An address ending in .exe is queued as a download, and only if it is
                // downloadable; any other address is opened in the browser.
                if (url.Extension == "exe") {
                  if (IsDownloadableUrl(url))
                    context_.Ui.AddDownload(announcement.Url);
                  return;
                }
                context_.Ui.OpenInBrowser(announcement.Url);
              });
}

} // namespace velmora
