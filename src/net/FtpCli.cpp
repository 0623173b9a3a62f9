/*
 * An FTP client that runs each request as a queue of steps over a control connection and a data
 * connection, driven by event-loop callbacks. Public calls check readiness and start a request.
 * StartCompound drives a step queue through RunNextStep and StepDone; StartCommand sends one
 * command judged by a predicate. Reply lines from reader_ reach HandleBanner or HandleReply,
 * chosen by awaiting_. A retrieve ends only after both the final RETR reply and the data close, in
 * either order. User events go through Fire, which reports whether the client survived; Disconnect
 * replaces alive_, so earlier tokens expire.
 */
#include "net/FtpCli.h"

#include "net/SocketErrors.h"
#include "platform/Tick.h"
#include "shell/ReportError.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace velmora {

namespace {

// The reply line the client makes up for a failed lookup or connect.
std::string SocketErrorLine(uint16_t error) {
  // Gives a synthetic failure reply that keeps the error number, e.g. error 42 yields "500
  // <description> (Winsock error #42)".
  return "500 " + WSocketErrorDesc(error) + " (Winsock error #" + std::to_string(error) + ")";
}

// What the log shows of a command: never a password.
std::string Displayed(const std::string &command) {
  // Only a command beginning exactly with "PASS " is masked.
  return command.rfind("PASS ", 0) == 0 ? std::string("PASS ****") : command;
}

int64_t LocalFileSize(const std::string &path) {
  struct stat status {};
  // Returns -1 for an empty path, a failed stat or a non-regular file; RestStep then skips the
  // REST command.
  if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return -1;
  return status.st_size;
}

std::string PortArgument(const std::string &address, uint16_t port) {
  std::string numbers = address;
  std::replace(numbers.begin(), numbers.end(), '.', ',');
  return numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// Any colon counts as IPv6.
bool IsIpv6(const std::string &address) { return address.find(':') != std::string::npos; }

} // namespace

TFtpClient::TFtpClient(platform::EventLoop &loop)
    : loop_(loop), data_(loop), timer_(loop), throttle_(loop, Limits), block_(new char[kDataBlockSize]) {
  // Every data event goes through Handle, so an exception ends the request instead of reaching the
  // loop.
  data_.OnEstablished = [this](uint16_t error) { Handle([&] { DataEstablished(error); }); };
  data_.OnDataAvailable = [this] { Handle([&] { DataAvailable(); }); };
  data_.OnClosed = [this](uint16_t error) { Handle([&] { DataClosed(error); }); };
  data_.OnRefused = [this](const std::string &address) {
    Handle([&] { Display("! Data connection from " + address + " refused"); });
  };
}

TFtpClient::~TFtpClient() { Disconnect(); }

// The token is taken before the event runs. A false result means the handler destroyed or
// disconnected the client, and the caller must return without touching members.
template <class Event, class... Args> bool TFtpClient::Fire(const Event &event, Args &&...args) {
  const TAlive alive = Alive();
  if (event)
    event(*this, std::forward<Args>(args)...);
  return !alive.expired();
}

bool TFtpClient::SetState(TFtpState state) {
  // Setting the current state again fires nothing and counts as success.
  if (state_ == state)
    return true;
  state_ = state;
  return Fire(OnStateChange);
}

bool TFtpClient::Display(const std::string &text) { return Fire(OnDisplay, text); }

// An exception ends the request with HandlerFailed and a synthetic "500" reply, and drops control.
// If the client died inside body, the exception is swallowed.
template <class Body> void TFtpClient::Handle(Body &&body) {
  const TAlive alive = Alive();
  try {
    body();
  } catch (const std::exception &error) {
    if (alive.expired())
      return;
    ReportError("TFtpClient event", error.what());
    lastResponse_ = std::string("500 ") + error.what();
    Fail(ftperr::HandlerFailed);
    EndRequest(ftperr::HandlerFailed, true);
  }
}

// ---- Requests ----

void TFtpClient::CheckReady() const {
  // requestPending_ stays set until the posted OnRequestDone runs. It is cleared just before that
  // event fires, so a handler of OnRequestDone may start the next request.
  if (requestPending_ || (state_ != ftpIdle && state_ != ftpStepDone))
    throw FtpException("FTP component not ready");
}

void TFtpClient::CheckConnected() const {
  if (!connected_)
    throw FtpException("FTP component not connected");
}

void TFtpClient::CheckSafe(const std::string &text, const char *name) {
  if (!IsSafeCommandText(text))
    throw FtpException(std::string(name) + " holds CR, LF or NUL");
}

void TFtpClient::Connect() {
  CheckReady();
  if (connected_)
    throw FtpException("FTP component already connected");
  if (UserName.empty())
    throw FtpException("UserName emtpy");
  CheckSafe(UserName, "UserName");
  CheckSafe(PassWord, "PassWord");
  StartCompound(ftpReqConnect, {stepOpen, stepUser, stepPass});
}

void TFtpClient::SetBinaryType() {
  CheckReady();
  CheckConnected();
  // Binary is set before the command is built, so this always sends "TYPE I".
  Binary = true;
  StartCommand(ftpReqTypeSet, std::string("TYPE ") + (Binary ? "I" : "A"),
               [](int32_t code) { return code == 200; });
}

void TFtpClient::ChangeDir() {
  CheckReady();
  CheckConnected();
  if (HostDirName.empty())
    throw FtpException("HostDirName emtpy");
  CheckSafe(HostDirName, "HostDirName");
  // 200, 250 and 257 are all met in the wild; any completion reply means the directory changed.
  StartCommand(ftpReqCwd, "CWD " + HostDirName, [](int32_t code) { return code >= 200 && code < 300; });
}

void TFtpClient::QuerySize() {
  CheckReady();
  CheckConnected();
  CheckSafe(HostFileName, "HostFileName");
  // HandleReply overwrites this from a 213 reply, or with -1 when that reply cannot be parsed.
  sizeResult_ = 0;
  StartCommand(ftpReqSize, "SIZE " + HostFileName, [](int32_t code) { return code == 213; });
}

void TFtpClient::SendRest() {
  CheckReady();
  CheckConnected();
  StartCompound(ftpReqRest, {stepRest});
}

void TFtpClient::RestGet() { StartRetrieve(ftpReqRestGet, {stepPort, stepRest, stepGet}); }

void TFtpClient::Get() { StartRetrieve(ftpReqGet, {stepPort, stepGet}); }

void TFtpClient::StartRetrieve(TFtpRequest type, std::vector<TStep> steps) {
  CheckReady();
  CheckConnected();
  if (LocalFileName.empty())
    throw FtpException("LocalFileName empty");
  CheckSafe(HostFileName, "HostFileName");
  // Clears the flag left by an earlier retrieve; HandleReply sets it only for RestGet.
  restRefused_ = false;
  StartCompound(type, std::move(steps));
}

void TFtpClient::Disconnect() {
  alive_ = std::make_shared<int>(0); // every posted event and running handler of ours falls silent
  timer_.stop();
  throttle_.Release();
  data_.Close();
  file_.Close();
  ReleaseControl();
  reader_.Reset();
  connected_ = false;
  inRequest_ = false;
  requestPending_ = false;
  steps_.clear();
  awaiting_ = awNone;
  // State and flags are reset directly, without firing OnStateChange or OnSessionClosed.
  state_ = ftpIdle;
}

void TFtpClient::BeginRequest(TFtpRequest type) {
  requestType_ = type;
  requestPending_ = true;
  inRequest_ = true;
  requestError_ = 0;
  errorMessage_.clear();
  steps_.clear();
  awaiting_ = awNone;
  Touch();
  ArmTimer();
}

void TFtpClient::StartCompound(TFtpRequest type, std::vector<TStep> steps) {
  BeginRequest(type);
  steps_ = std::move(steps);
  // The first step runs inside the public call, so events can fire before Connect or Get returns.
  Handle([&] { RunNextStep(); });
}

void TFtpClient::StartCommand(TFtpRequest type, const std::string &command,
                              std::function<bool(int32_t)> accepts) {
  BeginRequest(type);
  accepts_ = std::move(accepts);
  Handle([&] { SendCommand(command, awCommand); });
}

void TFtpClient::RunNextStep() {
  // With no steps left, the request ends with the error recorded so far, which is 0 unless Fail
  // ran.
  if (steps_.empty()) {
    EndRequest(requestError_);
    return;
  }
  const TStep step = steps_.front();
  steps_.erase(steps_.begin());
  switch (step) {
  case stepOpen:
    OpenStep();
    break;
  case stepUser:
    SendCommand("USER " + UserName, awUser);
    break;
  case stepPass:
    // An empty password fails with a synthetic 530 without sending PASS.
    if (PassWord.empty()) {
      lastResponse_ = "530 Password emtpy";
      statusCode_ = 530;
      Fail(530);
      EndRequest(530);
    } else {
      SendCommand("PASS " + PassWord, awPass);
    }
    break;
  case stepPort:
    PortStep();
    break;
  case stepRest:
    RestStep();
    break;
  case stepGet:
    GetStep();
    break;
  }
}

void TFtpClient::StepDone(uint16_t error) {
  if (!inRequest_)
    return;
  // An error or the last completed step ends the request; otherwise ftpStepDone is fired before
  // the next step.
  if (error != 0 || steps_.empty()) {
    EndRequest(error);
    return;
  }
  if (!SetState(ftpStepDone))
    return;
  RunNextStep();
}

void TFtpClient::Fail(uint16_t error) {
  // The latest error code wins, but the message stays the first one recorded.
  requestError_ = error;
  if (errorMessage_.empty())
    errorMessage_ = lastResponse_;
}

void TFtpClient::FailWithText(uint16_t error, const std::string &response, int32_t status) {
  lastResponse_ = response;
  statusCode_ = status;
  Fail(error);
  EndRequest(error);
}

void TFtpClient::EndRequest(uint16_t error, bool dropConnection) {
  // A second call for the same request does nothing.
  if (!inRequest_)
    return;
  inRequest_ = false;
  steps_.clear();
  timer_.stop();
  throttle_.Release();
  // A reply still due could arrive later and be taken for the next request's answer, so that case
  // drops the control connection.
  const bool replyStillDue = awaiting_ != awNone;
  awaiting_ = awNone;
  data_.Close();
  file_.Close();
  if (error != 0 && errorMessage_.empty())
    errorMessage_ = lastResponse_;
  // OnRequestDone runs from the loop after this call has returned and the state is idle; an
  // expired token drops it.
  loop_.post([this, alive = Alive(), type = requestType_, error] {
    if (alive.expired())
      return;
    requestPending_ = false;
    Fire(OnRequestDone, type, error);
  });
  if ((dropConnection || replyStillDue) && !DropControl())
    return;
  SetState(ftpIdle);
}

void TFtpClient::ArmTimer() {
  // A Timeout of 0 turns the watchdog off.
  if (Timeout == 0) {
    timer_.stop();
    return;
  }
  timer_.start(Timeout, false, [this] { Handle([&] { CheckTimeout(); }); });
}

void TFtpClient::CheckTimeout() {
  if (!inRequest_)
    return;
  const uint32_t elapsed = platform::TicksSince(lastActivity_);
  if (elapsed < Timeout) {
    // Activity moves the deadline, e.g. Timeout 30000 with the last activity 18000 ms before
    // firing re-arms for 12000.
    timer_.start(Timeout - elapsed, false, [this] { Handle([&] { CheckTimeout(); }); });
    return;
  }
  if (!Display("! Timeout"))
    return;
  errorMessage_ = "Timeout waiting for the server";
  Fail(ftperr::Timeout);
  // The control connection is dropped because the overdue reply could still arrive.
  EndRequest(ftperr::Timeout, true);
}

void TFtpClient::Touch() { lastActivity_ = platform::GetTickCount(); }

// ---- The control connection ----

void TFtpClient::SendCommand(std::string command, TAwaiting awaiting) {
  if (!Fire(OnCommand, command))
    return;
  // The check runs after OnCommand, on the command text as it stands then.
  if (!IsSafeCommandText(command)) {
    lastResponse_ = "500 Invalid character in command";
    statusCode_ = 500;
    Fail(ftperr::InvalidCommand);
    EndRequest(ftperr::InvalidCommand);
    return;
  }
  if (!Display("> " + Displayed(command)))
    return;
  awaiting_ = awaiting;
  if (!SetState(ftpAwaitingReply))
    return;
  Touch();
  if (control_ && connected_) {
    const std::string line = command + "\r\n";
    control_->Send(line.data(), static_cast<int64_t>(line.size()));
  }
}

void TFtpClient::OpenStep() {
  // Any earlier control stream is released first, so its late events are ignored.
  ReleaseControl();
  control_ = std::make_unique<TSocksStream>(loop_, MakeTcpStream(loop_));
  control_->UseProxy(Socks);
  TSocksStream *self = control_.get();
  // Each handler compares its stream with control_, so events from a released stream are ignored.
  control_->OnDnsLookupDone = [this, self](uint16_t error) {
    if (self == control_.get())
      Handle([&] { LookupDone(error); });
  };
  control_->OnSessionConnected = [this, self](uint16_t error) {
    if (self == control_.get())
      Handle([&] { ControlConnected(error); });
  };
  control_->OnDataAvailable = [this, self](uint16_t) {
    if (self == control_.get())
      Handle([&] { ControlDataAvailable(); });
  };
  control_->OnSessionClosed = [this, self](uint16_t error) {
    if (self == control_.get())
      Handle([&] { ControlClosed(error); });
  };
  reader_.Reset();
  reader_.SetAcceptLF((Options & ftpAcceptLF) != 0);
  if (!SetState(ftpResolving))
    return;
  try {
    // A literal address completes the lookup inside this call, and a lookup that cannot start
    // throws.
    control_->DnsLookup(HostName);
  } catch (const ESocketException &error) {
    FailWithText(500, std::string("500 ESocketException: ") + error.what(), 500);
  }
}

void TFtpClient::LookupDone(uint16_t error) {
  if (!inRequest_ || state_ != ftpResolving)
    return;
  if (error != 0) {
    FailWithText(error, SocketErrorLine(error), 500);
    return;
  }
  Touch();
  // The banner is awaited before connecting, so a greeting arriving right after the connect is
  // handled.
  awaiting_ = awBanner;
  if (!SetState(ftpAwaitingBanner))
    return;
  try {
    controlOpen_ = true;
    control_->Connect(control_->DnsResult(), Port, "0.0.0.0");
  } catch (const ESocketException &refusal) {
    lastResponse_ = std::string("500 ESocketException: ") + refusal.what();
    statusCode_ = 500;
    Fail(500);
    EndRequest(500, true);
  }
}

void TFtpClient::ControlConnected(uint16_t error) {
  if (!inRequest_ || state_ != ftpAwaitingBanner)
    return;
  if (error != 0) {
    awaiting_ = awNone; // the socket closes itself
    FailWithText(error, SocketErrorLine(error), 500);
    return;
  }
  // The request continues only when the banner arrives, through HandleBanner.
  connected_ = true;
  Touch();
}

void TFtpClient::ControlDataAvailable() {
  TByteStream *socket = control_.get();
  char buffer[kControlBlockSize];
  // One read per event; kControlBlockSize bounds it, and the rest waits for the next event.
  const int64_t got = socket->Receive(buffer, sizeof buffer);
  if (got <= 0)
    return; // a close is reported by its own event
  Touch();
  reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  const TAlive alive = Alive();
  // Stops when a handled line released or replaced control_, leaving any buffered lines unread.
  while (socket == control_.get()) {
    const std::optional<TFtpReplyLine> line = reader_.Next();
    if (!line)
      break;
    HandleLine(*line);
    if (alive.expired())
      return;
  }
  // A framing error ends the request and drops control; with no request running it only drops
  // control.
  if (socket != control_.get() || reader_.Error() == TFtpReplyReader::frNone)
    return;
  const uint16_t error = reader_.Error() == TFtpReplyReader::frLineTooLong    ? ftperr::LineTooLong
                         : reader_.Error() == TFtpReplyReader::frReplyTooLong ? ftperr::ReplyTooLong
                                                                              : ftperr::MalformedReply;
  errorMessage_ = error == ftperr::LineTooLong    ? "Reply line too long"
                  : error == ftperr::ReplyTooLong ? "Reply too long"
                                                  : "Malformed reply";
  if (!Display("! " + errorMessage_))
    return;
  if (inRequest_) {
    Fail(error);
    EndRequest(error, true);
  } else {
    DropControl();
  }
}

void TFtpClient::ControlClosed(uint16_t error) {
  controlOpen_ = false;
  if (connected_) {
    connected_ = false;
    // Connection events fire only if the session was up, and not again after DropControl has
    // cleared connected_.
    if (!SetState(ftpDisconnected) || !Fire(OnSessionClosed, error))
      return;
  }
  if (!inRequest_) {
    SetState(ftpIdle);
    return;
  }
  // The server said the transfer is complete; its data may still be arriving.
  if (replyComplete_ && awaiting_ == awNone && !dataClosed_ && data_.IsOpen())
    return;
  if (!SetState(ftpStepDone))
    return;
  // A close without an earlier failure is reported as ConnectionLost.
  if (requestError_ == 0) {
    errorMessage_ = "Connection closed by the server";
    Fail(ftperr::ConnectionLost);
  }
  awaiting_ = awNone;
  EndRequest(requestError_);
}

bool TFtpClient::DropControl() {
  const TAlive alive = Alive();
  ReleaseControl();
  reader_.Reset();
  if (!connected_)
    return true;
  connected_ = false;
  // Returns false when an event handler destroyed or disconnected the client.
  return SetState(ftpDisconnected) && Fire(OnSessionClosed, uint16_t{0}) && !alive.expired();
}

void TFtpClient::ReleaseControl() {
  controlOpen_ = false;
  if (!control_)
    return;
  std::unique_ptr<TSocksStream> released = std::move(control_);
  released->Close(); // its handlers see that it is no longer ours and stay silent
  // The stream goes to loop_.releaseLater instead of being destroyed here, since this path can run
  // inside one of the stream's own handlers.
  loop_.releaseLater(std::move(released));
}

void TFtpClient::HandleLine(const TFtpReplyLine &line) {
  lastResponse_ = line.Text;
  if (line.Code != 0)
    statusCode_ = line.Code;
  // Only the final line of a multi-line reply drives the request; earlier lines are recorded and
  // shown.
  if (!Fire(OnResponse) || !Display("< " + line.Text) || !line.Final)
    return;
  if (state_ == ftpAwaitingBanner && awaiting_ == awBanner)
    HandleBanner(line.Code);
  else if (state_ == ftpAwaitingReply && awaiting_ != awNone)
    HandleReply(line.Code);
  // any other reply was not asked for and is passed over
}

void TFtpClient::HandleBanner(int32_t code) {
  // Preliminary codes below 200 are ignored.
  if (code < 200)
    return; // "120 ready in n minutes": the greeting follows
  awaiting_ = awNone;
  // Any greeting other than 220 fails with that code and drops control.
  if (code != 220) {
    Fail(static_cast<uint16_t>(code));
    EndRequest(static_cast<uint16_t>(code), true);
    return;
  }
  if (!SetState(ftpBannerReceived) || !Fire(OnSessionConnected, uint16_t{0}))
    return;
  StepDone(0);
}

void TFtpClient::HandleReply(int32_t code) {
  const TAwaiting answered = awaiting_;
  awaiting_ = awNone;
  const auto error = static_cast<uint16_t>(code);
  bool accepted = false;
  switch (answered) {
  case awNone:
  case awBanner:
    return;
  case awUser:
    accepted = code == 331 || code == 230;
    // A 230 after USER means no password is needed, so the queued PASS step is removed.
    if (code == 230)
      steps_.erase(std::remove(steps_.begin(), steps_.end(), stepPass), steps_.end());
    break;
  case awPass:
    accepted = code == 230;
    break;
  case awCommand:
    if (requestType_ == ftpReqSize && code == 213)
      sizeResult_ = ParseSizeReply(lastResponse_).value_or(-1);
    accepted = accepts_(code);
    break;
  case awPort:
    accepted = code == 200 || code == 227 || code == 229;
    passiveReply_ = lastResponse_;
    break;
  case awRest:
    restAccepted_ = code == 350;
    // Bytes after a refused restart would start at offset 0 and land at the wrong place.
    restRefused_ = requestType_ == ftpReqRestGet && !restAccepted_;
    // In SendRest any reply below 500 passes, e.g. 421 succeeds while 502 fails.
    accepted = restAccepted_ || (requestType_ != ftpReqRestGet && code < 500);
    break;
  case awRetrFirst:
    // Retrieve replies bypass StepDone because RETR needs two replies.
    RetrFirstReply(code);
    return;
  case awRetrSecond:
    RetrSecondReply(code);
    return;
  }
  // A refused reply's own code becomes the request error.
  if (!accepted)
    Fail(error);
  StepDone(accepted ? 0 : error);
}

// ---- Steps of a retrieve ----

void TFtpClient::PortStep() {
  data_.Close();
  dataUp_ = false;
  retrSent_ = false;
  restAccepted_ = false;
  passiveReply_.clear();
  // Through a proxy the server is the address (or name) the proxy was asked for.
  const std::string peer = ThroughSocks() ? control_->DnsResult() : control_->PeerAddr();
  if (Passive || ThroughSocks()) {
    // A proxy forces passive mode; an IPv6 peer gets EPSV, any other gets PASV.
    SendCommand(IsIpv6(peer) ? "EPSV" : "PASV", awPort);
    return;
  }
  std::string command;
  try {
    const std::string local = control_->LocalAddr();
    const uint16_t port = data_.Listen(local, peer);
    // Example: local ::1 with port 5001 gives "EPRT |2|::1|5001|".
    command = IsIpv6(local) ? "EPRT |2|" + local + "|" + std::to_string(port) + "|"
                            : "PORT " + PortArgument(local, port);
  } catch (const ESocketException &error) {
    FailWithText(550, std::string("550 ESocketException: ") + error.what(), 550);
    return;
  }
  SendCommand(command, awPort);
}

void TFtpClient::RestStep() {
  // Unless ftpNoAutoStartDownloadAt is set, the restart offset is the local file's size; -1 for a
  // missing file skips REST as a success.
  if ((Options & ftpNoAutoStartDownloadAt) == 0)
    StartDownloadAt = LocalFileSize(LocalFileName);
  if (StartDownloadAt < 0) {
    StepDone(0);
    return;
  }
  SendCommand("REST " + std::to_string(StartDownloadAt), awRest);
}

void TFtpClient::GetStep() {
  // Without an accepted REST the server sends from 0, so the offset used for EndDownloadAt is
  // reset to match.
  if (!restAccepted_)
    StartDownloadAt = 0;
  transferStart_ = StartDownloadAt;
  byteCount_ = 0;
  dataClosed_ = false;
  replyComplete_ = false;
  dataError_ = 0;
  localWriteError_ = 0;
  if (!file_.Open(LocalFileName, LocalStartAt, ShareMode)) {
    FailWithText(550, "Unable to open local file " + LocalFileName, 550);
    return;
  }
  file_.WriteBehind(LocalWriteBehind);
  // In passive mode the data connection is opened before RETR is sent.
  if (Passive || ThroughSocks()) {
    const std::optional<uint16_t> port =
        passiveReply_.rfind("229", 0) == 0 ? ParseEpsvPort(passiveReply_) : ParsePasvPort(passiveReply_);
    if (!port) {
      FailWithText(550, "550 Unusable passive reply: " + passiveReply_, 550);
      return;
    }
    try {
      data_.Connect(ThroughSocks() ? control_->DnsResult() : control_->PeerAddr(), *port, control_->Proxy());
    } catch (const ESocketException &error) {
      FailWithText(550, std::string("550 ESocketException: ") + error.what(), 550);
      return;
    }
  }
  // Data arriving before this point fails the request in DataAvailable.
  retrSent_ = true;
  SendCommand(HostFileName.empty() ? std::string("RETR") : "RETR " + HostFileName, awRetrFirst);
}

void TFtpClient::RetrFirstReply(int32_t code) {
  // 150 or 125 opens the transfer and a second reply follows; any other code ends the request.
  if (code == 150 || code == 125) {
    awaiting_ = awRetrSecond;
    return;
  }
  Fail(static_cast<uint16_t>(code));
  data_.Close();
  file_.Close();
  StartDownloadAt = 0;
  EndRequest(static_cast<uint16_t>(code));
}

void TFtpClient::RetrSecondReply(int32_t code) {
  // A completion reply finishes the transfer only once the data side has also closed; otherwise
  // DataClosed or StopReceiving finishes it.
  if (code == 125 || code == 226 || code == 250) {
    replyComplete_ = true;
    if (dataClosed_)
      FinishTransfer();
    return;
  }
  Fail(static_cast<uint16_t>(code));
  file_.Close();
  data_.Close();
  if (!Display("! RETR/LIST/NLST Failed"))
    return;
  EndRequest(static_cast<uint16_t>(code));
}

// ---- The data connection ----

void TFtpClient::DataEstablished(uint16_t error) {
  if (!inRequest_)
    return;
  if (error != 0) {
    FailWithText(550, "Unable to establish data connection, error #" + std::to_string(error), 550);
    return;
  }
  dataUp_ = true;
  transferStartedAt_ = platform::MonotonicMilliseconds();
  Touch();
}

void TFtpClient::DataAvailable() {
  // Data is ignored before the connection is established or after it closed.
  if (!inRequest_ || !dataUp_ || dataClosed_)
    return;
  if (!retrSent_) {
    FailWithText(550, "550 Data arrived before the retrieve was asked for", 550);
    return;
  }
  // While held, the throttle's release callback reruns DataAvailable.
  if (throttle_.Holding())
    return;
  // Allowed caps the read at kDataBlockSize; 0 or less means the budget is spent.
  const int64_t allowed = throttle_.Allowed(kDataBlockSize);
  if (allowed <= 0) {
    // Reading pauses until the throttle releases, and the release reruns this method if the client
    // still exists.
    throttle_.Hold([this](bool paused) { data_.PauseReading(paused); },
                   [this, alive = Alive()] {
                     if (!alive.expired())
                       Handle([&] { DataAvailable(); });
                   });
    return;
  }
  bool abort = false;
  // An OnProgress handler can set abort, or end the request itself.
  if (!Fire(OnProgress, byteCount_, abort) || !inRequest_)
    return;
  // This is checked before each read, so the block that crosses the limit is written in full.
  // Example: start 1000, 8192 bytes received and EndDownloadAt 1499 give 1000+8192-1 = 9191 >
  // 1499, so the next event aborts.
  if (!abort && EndDownloadAt > 0 && transferStart_ + byteCount_ - 1 > EndDownloadAt)
    abort = true;
  if (abort) {
    if (Display("! Abort requested"))
      StopReceiving(0);
    return;
  }
  const int64_t got = data_.Receive(block_.get(), allowed);
  if (got > 0) {
    throttle_.Consume(got);
    Touch();
    byteCount_ += got;
    if (!file_.Write(block_.get(), static_cast<std::size_t>(got))) {
      // The write error is kept and becomes a 550 in FinishTransfer unless a data error came
      // first.
      localWriteError_ = file_.WriteError();
      if (Display("! Error writing local file"))
        StopReceiving(0);
    }
    return;
  }
  const int32_t receiveError = data_.LastError();
  // WouldBlock or error 0 means no data is waiting, not a failure.
  if (got < 0 && receiveError != socketerr::WouldBlock && receiveError != 0) {
    if (Display("! Data: Receive error " + std::to_string(receiveError)))
      StopReceiving(static_cast<uint16_t>(receiveError));
  }
}

// Ends the data side locally; the request finishes now only if the completion reply has already
// come.
void TFtpClient::StopReceiving(uint16_t error) {
  data_.Close();
  dataClosed_ = true;
  dataError_ = error;
  if (replyComplete_)
    FinishTransfer();
}

void TFtpClient::DataClosed(uint16_t error) {
  if (!inRequest_)
    return;
  data_.Close();
  dataClosed_ = true;
  dataError_ = error;
  Touch();
  if (replyComplete_)
    FinishTransfer();
}

void TFtpClient::FinishTransfer() {
  // Time is measured from DataEstablished, e.g. 5000 bytes in 2500 ms gives "2 seconds (2000
  // Bytes/sec)".
  const uint64_t elapsed = platform::MonotonicMilliseconds() - transferStartedAt_;
  std::string statistics = "! " + std::to_string(byteCount_) + " bytes received/sent in " +
                           std::to_string(elapsed / 1000) + " seconds";
  // The rate is left out when no milliseconds elapsed, which keeps the division away from zero.
  if (elapsed != 0)
    statistics += " (" + std::to_string(static_cast<uint64_t>(byteCount_) * 1000 / elapsed) + " Bytes/sec)";
  if (!Display(statistics))
    return;
  StartDownloadAt = 0;
  file_.Close();
  // A data connection error takes precedence over a local write error.
  uint16_t error = dataError_;
  if (error == 0 && localWriteError_ != 0) {
    lastResponse_ = "550 Error writing local file " + LocalFileName + ": " + std::strerror(localWriteError_);
    statusCode_ = 550;
    error = 550;
  }
  if (error != 0)
    Fail(error);
  EndRequest(error);
}

} // namespace velmora
