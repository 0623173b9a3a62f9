/*
 * Runs one HTTP or HTTPS GET at a time over a stream that puts TLS on top of a SOCKS5 stream.
 * StartGet settles the target and the proxy; PrepareHop builds the request text and a key naming
 * the connection the request needs. The stream's events then carry the request through lookup,
 * connect, an optional CONNECT tunnel, the header and the body. Every handler runs inside Handle
 * and checks a guard again after each event it fires, because a caller's handler may abort, start
 * another request or destroy the client. Redirects, retries and completion are posted to the loop;
 * a cleanly ended response may leave its connection kept for the next request with the same key.
 */
#include "net/HttpProt.h"

#include "net/HttpRequest.h"
#include "net/SocketErrors.h"
#include "net/SocksErrors.h"
#include "net/TlsErrors.h"
#include "net/WSocketException.h"
#include "shell/ReportError.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velmora {

namespace {

constexpr int32_t kHttpPort = 80;
constexpr int32_t kHttpsPort = 443;

bool IsWebScheme(const std::string &scheme) { return scheme == "http" || scheme == "https"; }

std::string LowerText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

std::string WithScheme(const std::string &text) {
  return text.find("://") == std::string::npos ? "http://" + text : text;
}

// Whether the authority of an address names a port of its own.
bool NamesPort(const std::string &address) {
  std::string_view rest(address);
  rest.remove_prefix(rest.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = rest.rfind('@');
  if (at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  if (rest.starts_with('['))
    return rest.find("]:") != std::string_view::npos;
  return rest.find(':') != std::string_view::npos;
}

bool IsRedirect(const THttpResponseHead &head) {
  // A 3xx without a Location line is handled as an ordinary response, not as a redirect.
  return head.StatusCode >= 300 && head.StatusCode < 400 && head.HasLocation;
}

std::string ErrorText(int32_t error) {
  return WSocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")";
}

} // namespace

THttpCli::THttpCli(platform::EventLoop &loop, const TByteStreamFactory &streamFactory)
    : loop_(loop),
      stream_(MakeTlsStream(loop,
                            [this, &streamFactory](platform::EventLoop &streamLoop) {
                              // The innermost transport comes from the factory. Keeping a raw
                              // pointer to its SOCKS wrapper in socks_ lets each request switch
                              // the SOCKS proxy under the TLS layer.
                              auto socks =
                                  std::make_unique<TSocksStream>(streamLoop, streamFactory(streamLoop));
                              socks_ = socks.get();
                              return socks;
                            })),
      body_(new char[kBodyBlockSize]), throttle_(loop, Limits), keptTimer_(loop) {
  stream_->OnDnsLookupDone = [this](uint16_t error) { Handle([&] { LookupDone(error); }); };
  stream_->OnSessionConnected = [this](uint16_t error) { Handle([&] { Connected(error); }); };
  stream_->OnDataAvailable = [this](uint16_t) { Handle([&] { DataAvailable(); }); };
  stream_->OnSessionClosed = [this](uint16_t error) { Handle([&] { ConnectionClosed(error); }); };
}

THttpCli::~THttpCli() {
  // alive_ is reset first, so any posted callback holding a weak copy finds it expired; the stream
  // is destroyed before the other members its handlers use.
  alive_.reset();
  stream_.reset();
}

template <class Body> void THttpCli::Handle(Body &&body) {
  const TGuard guard = Guard();
  try {
    body();
  } catch (const std::exception &error) {
    // When the guard taken before the body ran no longer matches, the exception is dropped instead
    // of failing a request that is no longer the current one.
    if (!Same(guard))
      return;
    ReportError("THttpCli event", error.what());
    Fail(httperr::HandlerFailed, error.what());
  }
}

bool THttpCli::Fire(const TEvent &event) {
  const TGuard guard = Guard();
  if (event)
    event(*this);
  // false means a handler ended or replaced the request, or destroyed the client; callers must
  // then return at once.
  return Same(guard);
}

void THttpCli::SetState(THttpState state) {
  // OnStateChange fires only on a real change of state.
  if (state_ == state)
    return;
  state_ = state;
  Fire(OnStateChange);
}

void THttpCli::StartGet() {
  if (state_ != httpIdle)
    throw EHttpException("HTTP component is busy", httperr::Busy);
  ++serial_;
  errorCode_ = 0;
  reasonPhrase_.clear();
  location_ = URL;
  redirects_ = 0;
  target_.reset();
  // The range is taken once and the public fields are cleared, so the next request asks for the
  // whole resource unless a range is set again.
  rangeBegin_ = ContentRangeBegin;
  rangeEnd_ = ContentRangeEnd;
  ContentRangeBegin.reset();
  ContentRangeEnd.reset();
  ResetForHop();
  Handle([&] {
    const TGuard guard = Guard();
    SetState(httpStarting);
    if (!Same(guard))
      return;
    TUrl target(WithScheme(URL));
    // A user named in the URL wins, and its password comes with it; only when the URL names no
    // user are Username and Password used.
    username_ = target.User.empty() ? Username : target.User;
    password_ = target.User.empty() ? Password : target.Password;
    originHost_ = LowerText(target.Host);
    originPort_ = target.Port;
    proxyHost_.clear();
    proxyPort_.clear();
    // The hop key does not include the SOCKS proxy, so a change of proxy must drop the kept
    // connection here, since it was made through the old proxy.
    if (Socks != socks_->Proxy() && kept_)
      DropKept();
    socks_->UseProxy(Socks);
    // An HTTP proxy is used only when no SOCKS proxy is set.
    if (!Proxy.empty() && !Socks) {
      const std::string proxyText = WithScheme(Proxy);
      const TUrl proxy(proxyText);
      proxyHost_ = proxy.Host;
      // "proxy:3128" gives 3128; "proxy" with no port gives ProxyPort.
      proxyPort_ = NamesPort(proxyText) ? std::to_string(proxy.Port) : ProxyPort;
      if (proxyHost_.empty())
        return Fail(httperr::InvalidRequest, "Invalid proxy address");
    }
    if (PrepareHop(std::move(target)))
      ConnectOrReuse();
  });
}

void THttpCli::ConnectOrReuse() {
  reused_ = false;
  // A kept connection is reused only with KeepAlive on and a matching hop key; otherwise it is
  // dropped before a fresh lookup.
  if (kept_ && KeepAlive && keptKey_ == hopKey_) {
    ReuseKept();
    return;
  }
  if (kept_)
    DropKept();
  BeginLookup();
}

void THttpCli::ReuseKept() {
  kept_ = false;
  keptTimer_.stop();
  reused_ = true;
  if (!tunnelText_.empty())
    tunnel_ = tnOpen; // the proxy's tunnel and the session inside it are there already
  const TGuard guard = Guard();
  // As for a new connection, the events come from the loop, never from inside StartGet.
  loop_.post([this, guard] {
    if (!Same(guard) || !reused_)
      return; // the kept connection ended meanwhile: the request went out on a new one
    Handle([&] {
      SetState(httpConnecting);
      if (Same(guard))
        Connected(0);
    });
  });
}

void THttpCli::DropKept() {
  kept_ = false;
  keptTimer_.stop();
  // The flag is restored afterwards, so a request in progress keeps its own state.
  const bool ended = connectionEnded_;
  connectionEnded_ = true; // the closing event it raises belongs to no request
  GuardedVoid("THttpCli.DropKept", [&] { stream_->Close(); });
  connectionEnded_ = ended;
}

bool THttpCli::Reusable() const {
  // Only a 2xx HTTP/1.1 reply without errors or Connection: close, whose body ended with nothing
  // after it, leaves the connection reusable.
  return KeepAlive && bodyEnded_ && errorCode_ == 0 && target_ && head().Http11 && !head().ConnectionClose &&
         head().StatusCode >= 200 && head().StatusCode < 300;
}

void THttpCli::RetryOnNewConnection() {
  // The stale connection is closed with connectionEnded_ set, so its close event is ignored. The
  // new attempt is posted, and it keeps the request text and the hop key.
  reused_ = false;
  connectionEnded_ = true;
  GuardedVoid("THttpCli.RetryOnNewConnection", [&] { stream_->Close(); });
  const TGuard guard = Guard();
  loop_.post([this, guard] {
    if (!Same(guard))
      return;
    Handle([&] {
      ResetForHop();
      BeginLookup();
    });
  });
}

void THttpCli::ResetForHop() {
  // Only per-connection state is cleared; errorCode_, redirects_ and the target belong to the
  // whole request and remain.
  ResumeReading();
  parser_.Reset();
  chunks_.Reset();
  headerInProgress_ = false;
  bodyWanted_ = false;
  bodyCount_ = 0;
  deliveries_ = 0;
  connectionEnded_ = false;
  readyPosted_ = false;
  bodyEnded_ = false;
  tunnel_ = tnNone;
}

bool THttpCli::PrepareHop(TUrl target) {
  const bool viaProxy = !proxyHost_.empty();
  if (!IsWebScheme(target.Protocol) || target.Host.empty() || target.Port <= 0) {
    Fail(httperr::InvalidRequest, "Invalid URL");
    return false;
  }
  const bool secure = target.Protocol == "https";
  // A server on another port may serve other sites, so the Host line names the port.
  const int32_t defaultPort = secure ? kHttpsPort : kHttpPort;
  // https on port 443 gives "host", while on port 8443 it gives "host:8443".
  const std::string host =
      target.HostForAddress() + (target.Port != defaultPort ? ":" + std::to_string(target.Port) : "");
  // An https request through a proxy goes inside a tunnel: the proxy sees only CONNECT.
  const bool tunnel = viaProxy && secure;
  THttpRequestFields fields;
  fields.Path = viaProxy && !tunnel ? "http://" + host + target.RequestPath() : target.RequestPath();
  fields.Host = host;
  fields.From = Sender;
  fields.Accept = Accept;
  fields.Referer = Reference;
  fields.Agent = Agent;
  fields.Cookie = CookieFor ? CookieFor(target) : Cookie;
  fields.NoCache = NoCache;
  // Credentials are for the server they were given for, never for one a redirect leads to.
  if (LowerText(target.Host) == originHost_ && target.Port == originPort_) {
    fields.Username = username_;
    fields.Password = password_;
    fields.ExtraHeaders = ExtraHeaders;
  }
  fields.IfRange = IfRange;
  // Proxy credentials go in the GET only to a plain proxy; through a tunnel they travel in the
  // CONNECT request instead.
  if (viaProxy && !tunnel) {
    fields.ProxyUsername = ProxyUsername;
    fields.ProxyPassword = ProxyPassword;
  }
  fields.RangeBegin = rangeBegin_;
  fields.RangeEnd = rangeEnd_;
  fields.KeepAlive = KeepAlive;
  auto text = BuildGetRequest(fields);
  // BuildGetRequest yields nothing when a field holds a character it cannot put into the request.
  if (!text) {
    Fail(httperr::InvalidRequest, "Invalid character in request");
    return false;
  }
  requestText_ = std::move(*text);
  tunnelText_.clear();
  if (tunnel) {
    auto connect = BuildConnectRequest(target.HostForAddress() + ":" + std::to_string(target.Port), Agent,
                                       ProxyUsername, ProxyPassword);
    if (!connect) {
      Fail(httperr::InvalidRequest, "Invalid character in request");
      return false;
    }
    tunnelText_ = std::move(*connect);
  }
  // TLS starts with the connection only for direct https; inside a tunnel the stream starts plain,
  // and ReceiveTunnelReply starts TLS once CONNECT succeeds.
  if (secure && !tunnel)
    stream_->UseTls(TTlsPeer{target.Host, target.Port, Tls});
  else
    stream_->UseTls(std::nullopt);
  connectHost_ = viaProxy ? proxyHost_ : target.Host;
  connectPort_ = viaProxy ? proxyPort_ : std::to_string(target.Port);
  // A kept connection serves only a request that would open the same one: the same server or
  // proxy from the same local address, and for https the same tunnel and the same TLS peer, judged
  // the same way.
  hopKey_ = LowerText(connectHost_) + " " + connectPort_ + " " + LocalAddr;
  if (tunnel)
    hopKey_ += " tunnel " + LowerText(target.HostForAddress()) + ":" + std::to_string(target.Port);
  if (secure)
    hopKey_ += " tls " + LowerText(target.Host) + ":" + std::to_string(target.Port) +
               (Tls.Verify ? " verified " : " any ") + Tls.CaFile;
  target_ = std::move(target);
  return true;
}

void THttpCli::BeginLookup() {
  const TGuard guard = Guard();
  SetState(httpResolving);
  if (!Same(guard))
    return;
  try {
    stream_->DnsLookup(connectHost_);
  } catch (const ESocketException &error) {
    // A zero ErrorCode is replaced, so the failure never reads as success.
    Fail(static_cast<uint16_t>(error.ErrorCode != 0 ? error.ErrorCode : socketerr::InvalidArgument),
         error.what());
  }
}

void THttpCli::LookupDone(uint16_t error) {
  // An error becomes the request's failure, and EndOfConnection completes the request.
  if (state_ != httpResolving)
    return; // aborting, or an answer that no longer matters
  if (error != 0) {
    SetFailure(error, "can't resolve hostname to IP address");
    EndOfConnection();
    return;
  }
  const TGuard guard = Guard();
  SetState(httpConnecting);
  if (!Same(guard))
    return;
  try {
    stream_->Connect(stream_->DnsResult(), connectPort_, LocalAddr);
  } catch (const ESocketException &) {
    // LastError is preferred, with InvalidArgument as the fallback, so the failure code is never
    // 0.
    const int32_t failure = stream_->LastError() != 0 ? stream_->LastError() : socketerr::InvalidArgument;
    SetFailure(static_cast<uint16_t>(failure), "can't connect: " + FailureText(failure));
    EndOfConnection();
  }
}

std::string THttpCli::FailureText(int32_t error) const {
  // The SOCKS layer's own text is used for SOCKS errors, and whenever a SOCKS proxy is set and has
  // recorded a failure; TLS errors use the TLS text, and anything else is described from its
  // number.
  if (sockserr::IsSocksError(static_cast<uint32_t>(error)) || (socks_->Proxy() && !socks_->Failure().empty()))
    return socks_->Failure();
  return tlserr::IsTlsError(static_cast<uint32_t>(error)) ? stream_->TlsFailure() : ErrorText(error);
}

void THttpCli::Connected(uint16_t error) {
  if (state_ != httpConnecting)
    return;
  if (error != 0) {
    SetFailure(error, FailureText(error));
    EndOfConnection();
    return;
  }
  // Sending CONNECT moves tunnel_ past tnNone, so a later Connected, or a reuse that set tnOpen,
  // goes on to the request itself.
  if (!tunnelText_.empty() && tunnel_ == tnNone) {
    SendTunnelRequest();
    return;
  }
  const TGuard guard = Guard();
  SetState(httpConnected);
  // A handler may close the connection from OnSessionConnected; connectionEnded_ then stops the
  // request from going out.
  if (!Same(guard) || !Fire(OnSessionConnected) || connectionEnded_)
    return;
  SetState(httpAwaitingHeader);
  if (Same(guard))
    SendRequest();
}

void THttpCli::SendRequest() {
  if (!Fire(OnRequestHeaderBegin) || !Fire(OnRequestHeaderEnd) || connectionEnded_)
    return;
  try {
    stream_->Send(requestText_.data(), static_cast<int64_t>(requestText_.size()));
  } catch (const ESocketException &error) {
    // A failed send on a reused connection means the kept connection had gone stale, so the
    // request is retried on a fresh one rather than failed.
    if (reused_)
      return RetryOnNewConnection();
    Fail(static_cast<uint16_t>(error.ErrorCode), error.what());
  }
}

void THttpCli::SendTunnelRequest() {
  tunnel_ = tnAwaitingReply;
  try {
    stream_->Send(tunnelText_.data(), static_cast<int64_t>(tunnelText_.size()));
  } catch (const ESocketException &error) {
    Fail(static_cast<uint16_t>(error.ErrorCode), error.what());
  }
}

// The proxy's answer to CONNECT: a 2xx opens the tunnel, and TLS begins inside it; anything else
// is the proxy's refusal, reported with its own status as the answer to the request.
void THttpCli::ReceiveTunnelReply() {
  if (!ReceiveIntoParser())
    return;
  for (;;) {
    switch (parser_.Next()) {
    case THttpHeaderParser::hpNeedMore:
      return;
    case THttpHeaderParser::hpLine:
      if (parser_.LinesTaken() == 1)
        reasonPhrase_ = head().ReasonPhrase;
      break;
    case THttpHeaderParser::hpHeaderEnd:
      if (head().StatusCode < 200 || head().StatusCode >= 300)
        return TunnelRefused();
      if (!parser_.Remainder().empty())
        return Fail(httperr::MalformedResponse, "The proxy sent bytes into the tunnel before TLS began");
      // The parser is reset so that the real response header, which comes through TLS, is parsed
      // from its first line.
      parser_.Reset();
      tunnel_ = tnHandshake;
      stream_->StartTls(TTlsPeer{target_->Host, target_->Port, Tls});
      return;
    case THttpHeaderParser::hpNoHeader:
      return Fail(httperr::MalformedResponse, "The proxy did not answer CONNECT");
    case THttpHeaderParser::hpError:
      return Fail(parser_.ErrorNumber(), parser_.ErrorText());
    }
  }
}

// The proxy's reply stands as the response: OnHeaderEnd sees its status and reason, and
// bodyWanted_ false keeps its text out of the caller's body. errorCode_ stays 0.
void THttpCli::TunnelRefused() {
  const TGuard guard = Guard();
  headerInProgress_ = false;
  bodyWanted_ = false;
  SetState(httpReceivingBody);
  if (!Same(guard) || !Fire(OnHeaderEnd) || connectionEnded_)
    return;
  EndOfConnection();
}

void THttpCli::DataAvailable() {
  if (kept_) {
    DropKept(); // a server says nothing unasked: whatever it is, the connection is not reusable
    return;
  }
  if (reused_ && (state_ == httpStarting || state_ == httpConnecting)) {
    RetryOnNewConnection(); // the same, for a kept connection taken before the request went out
    return;
  }
  // Before the tunnel opens, the only bytes expected are the proxy's answer to CONNECT.
  if (state_ == httpConnecting && tunnel_ == tnAwaitingReply) {
    ReceiveTunnelReply();
  } else if (state_ == httpReceivingBody) {
    ReceiveBody();
  } else if (state_ == httpAwaitingHeader) {
    ReceiveHeader();
  } else {
    char discarded[4096]; // nothing is expected now
    stream_->Receive(discarded, sizeof discarded);
  }
}

bool THttpCli::ReceiveIntoParser() {
  // Bytes are received straight into the parser's free area, at most FreeSize of them.
  const int64_t received = stream_->Receive(parser_.FreeSpace(), static_cast<int64_t>(parser_.FreeSize()));
  if (received <= 0)
    return false; // the close, or an error, comes as its own event
  parser_.Commit(static_cast<std::size_t>(received));
  return true;
}

void THttpCli::ReceiveHeader() {
  if (!ReceiveIntoParser())
    return;
  // Every complete line from one read is taken before returning.
  for (;;) {
    switch (parser_.Next()) {
    case THttpHeaderParser::hpNeedMore:
      return;
    case THttpHeaderParser::hpLine:
      // OnHeaderBegin fires once, at the status line; OnHeaderData fires for every line, the
      // status line included.
      if (parser_.LinesTaken() == 1) {
        headerInProgress_ = true;
        reasonPhrase_ = head().ReasonPhrase;
        if (!Fire(OnHeaderBegin) || connectionEnded_)
          return;
      }
      if (!Fire(OnHeaderData) || connectionEnded_)
        return;
      break;
    case THttpHeaderParser::hpHeaderEnd:
      HeaderComplete();
      return;
    case THttpHeaderParser::hpNoHeader: {
      const TGuard guard = Guard();
      if (!Fire(OnHeaderBegin) || connectionEnded_)
        return;
      // A response without a header is treated as HTML, and everything received so far is body.
      if (head().ContentType.empty())
        parser_.Head().ContentType = "text/html";
      bodyWanted_ = true;
      SetState(httpReceivingBody);
      if (!Same(guard) || !Fire(OnHeaderEnd) || connectionEnded_)
        return;
      DeliverRemainder();
      return;
    }
    case THttpHeaderParser::hpError:
      Fail(parser_.ErrorNumber(), parser_.ErrorText());
      return;
    }
  }
}

void THttpCli::HeaderComplete() {
  headerInProgress_ = false;
  const TGuard guard = Guard();
  if (IsRedirect(head())) {
    // A redirect's body is never read. Its connection is closed with connectionEnded_ set, so the
    // close event is ignored, and the next hop is posted.
    if (!ResolveRedirect() || !Fire(OnHeaderEnd) || connectionEnded_)
      return;
    connectionEnded_ = true;
    stream_->Close();
    FollowRedirect();
    return;
  }
  if (head().ContentLength == 0) {
    if (Fire(OnHeaderEnd) && !connectionEnded_) {
      // bodyEnded_ is true only when nothing followed the header, and only then can the connection
      // be kept.
      bodyEnded_ = parser_.Remainder().empty();
      EndOfConnection();
    }
    return;
  }
  // Only a successful response has a body for the caller: an error page, a redirect's or an
  // authentication demand's text must never end up in the caller's file.
  bodyWanted_ = head().StatusCode >= 200 && head().StatusCode < 300;
  SetState(httpReceivingBody);
  if (!Same(guard) || !Fire(OnHeaderEnd) || connectionEnded_)
    return;
  if (bodyWanted_)
    DeliverRemainder();
  else
    EndOfConnection();
}

void THttpCli::DeliverRemainder() {
  // Copied out of the header area: a handler may start another request that reuses the area.
  const std::string_view remainder = parser_.Remainder();
  const std::size_t length = remainder.size();
  std::memcpy(body_.get(), remainder.data(), length);
  parser_.ClearRemainder();
  if (length > 0)
    TakeBody(body_.get(), length);
}

bool THttpCli::ResolveRedirect() {
  // kMaxRedirects counts across the whole request, since ResetForHop leaves redirects_ alone.
  if (++redirects_ > kMaxRedirects) {
    Fail(httperr::TooManyRedirects, "Too many redirects");
    return false;
  }
  TUrl base = *target_;
  // Credentials are stripped from the base, so a relative Location cannot inherit them.
  base.User.clear();
  base.Password.clear();
  const std::string resolved = ResolveLocation(base, head().Location);
  TUrl next(resolved);
  if (resolved.empty() || !IsWebScheme(next.Protocol) || next.Host.empty() || next.Port <= 0) {
    Fail(httperr::BadRedirect, "Invalid redirect location");
    return false;
  }
  // User information in a Location is ignored: a server must not choose the credentials.
  next.User.clear();
  next.Password.clear();
  // location_ is updated before OnLocationChange, so that handler sees the new address.
  location_ = next.FullUrlWithQuery();
  nextTarget_ = std::move(next);
  return true;
}

void THttpCli::FollowRedirect() {
  if (!Fire(OnLocationChange))
    return;
  const TGuard guard = Guard();
  // The next hop is posted so that it starts outside the current stream event.
  loop_.post([this, guard] {
    if (!Same(guard))
      return;
    Handle([&] {
      ResetForHop();
      if (PrepareHop(std::move(*nextTarget_)))
        ConnectOrReuse();
    });
  });
}

void THttpCli::ReceiveBody() {
  if (throttle_.Holding())
    return;
  // The read is cut to what the speed limit allows; an allowance of 1000 bytes reads at most 1000
  // even though the block is larger.
  const int64_t allowed = throttle_.Allowed(static_cast<int64_t>(kBodyBlockSize));
  if (allowed <= 0) {
    WaitForTokens();
    return;
  }
  const int64_t received = stream_->Receive(body_.get(), allowed);
  if (received > 0)
    TakeBody(body_.get(), static_cast<std::size_t>(received));
}

void THttpCli::WaitForTokens() {
  const TGuard guard = Guard();
  throttle_.Hold([this](bool paused) { stream_->PauseReading(paused); },
                 [this, guard] {
                   if (!Same(guard))
                     return;
                   Handle([&] {
                     // What the transport holds already (a decrypted record) raises no readable
                     // event of its own.
                     if (state_ == httpReceivingBody && !connectionEnded_)
                       ReceiveBody();
                   });
                 });
}

void THttpCli::ResumeReading() { throttle_.Release(); }

void THttpCli::TakeBody(const char *data, std::size_t length) {
  // The speed limit counts bytes before decoding, so chunk framing counts toward it too.
  throttle_.Consume(static_cast<int64_t>(length));
  if (!head().Chunked) {
    DeliverBody(data, length);
    return;
  }
  // Only the payload of the chunks is body; their framing never reaches the caller.
  const TGuard guard = Guard();
  std::string_view input(data, length);
  for (;;) {
    const THttpChunkDecoder::TStep step = chunks_.Next(input);
    switch (step.Kind) {
    case THttpChunkDecoder::ckPayload:
      DeliverBody(step.Payload.data(), step.Payload.size());
      if (!Same(guard) || connectionEnded_)
        return;
      break;
    case THttpChunkDecoder::ckNeedMore:
      return;
    case THttpChunkDecoder::ckEnd:
      // bodyEnded_ is true only when no bytes followed the last chunk and its trailer.
      bodyEnded_ = input.empty();
      EndOfConnection(); // the last chunk and the trailer are in: nothing more belongs to the body
      return;
    case THttpChunkDecoder::ckError:
      Fail(chunks_.ErrorNumber(), chunks_.ErrorText());
      return;
    }
  }
}

void THttpCli::DeliverBody(const char *data, std::size_t length) {
  const int64_t declared = head().ContentLength;
  bool surplus = false;
  if (declared >= 0) {
    // Bytes beyond the declared length are not part of this body.
    const int64_t left = declared - bodyCount_;
    if (left <= 0)
      return;
    surplus = static_cast<int64_t>(length) > left;
    length = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(length), left));
  }
  // OnDocBegin fires only before the first delivered block.
  if (deliveries_++ == 0 && (!Fire(OnDocBegin) || connectionEnded_))
    return;
  const TGuard guard = Guard();
  bodyCount_ += static_cast<int64_t>(length);
  if (ReceiveStream != nullptr)
    ReceiveStream->Write(data, length);
  if (OnDocData)
    OnDocData(*this, data, length);
  if (!Same(guard) || connectionEnded_)
    return;
  if (declared >= 0 && bodyCount_ >= declared) {
    bodyEnded_ = !surplus;
    EndOfConnection(); // complete: no need to wait for the server to close
  }
}

void THttpCli::ConnectionClosed(uint16_t error) {
  if (kept_) {
    DropKept(); // the server closed the idle connection
    return;
  }
  if (connectionEnded_)
    return;
  // A server may close a kept connection just as the request goes out: before any byte of a reply
  // the request is sent again on a new connection.
  if (reused_ && state_ != httpReceivingBody && state_ != httpAborting && parser_.LinesTaken() == 0 &&
      parser_.Remainder().empty())
    return RetryOnNewConnection();
  // A reset is a failure even where the close would otherwise end the body normally.
  if (error != 0)
    SetFailure(error, FailureText(error));
  else if (state_ == httpConnecting && tunnel_ == tnAwaitingReply)
    SetFailure(httperr::ConnectionLost, "The proxy closed the connection");
  EndOfConnection();
}

void THttpCli::EndOfConnection() {
  // connectionEnded_ makes this run once per connection. The connection is kept or closed first,
  // and only then is the request's end reported.
  if (connectionEnded_)
    return;
  connectionEnded_ = true;
  ResumeReading();
  if (Reusable()) {
    kept_ = true;
    keptKey_ = hopKey_;
    // The kept connection is dropped after kKeptIdleMs without use.
    keptTimer_.start(kKeptIdleMs, false, [this] { DropKept(); });
  } else {
    stream_->Close(); // its closing event comes back here and is ignored
  }
  if (headerInProgress_) {
    headerInProgress_ = false;
    if (!Fire(OnHeaderEnd))
      return;
    // A 3xx whose Location line had already arrived is followed even though the header was cut
    // short.
    if (state_ != httpAborting && IsRedirect(head())) {
      if (ResolveRedirect())
        FollowRedirect();
      return;
    }
    SetFailure(httperr::ConnectionLost, "Connection closed inside the response header");
    Complete();
    return;
  }
  if (deliveries_ > 0 && !Fire(OnDocEnd))
    return;
  if (state_ == httpAwaitingHeader && parser_.LinesTaken() == 0)
    SetFailure(httperr::ConnectionLost, "Connection closed without a response");
  else if (state_ == httpReceivingBody && bodyWanted_ &&
           (head().Chunked ? !chunks_.Finished()
                           : head().ContentLength >= 0 && bodyCount_ < head().ContentLength))
    SetFailure(httperr::ConnectionLost, "Connection closed before the end of the body");
  Complete();
}

void THttpCli::SetFailure(uint16_t error, const std::string &text) {
  // The first failure wins. StatusCode is forced to 404 and the reason set to the text, so a
  // caller that reads only the status still sees the failure.
  if (errorCode_ != 0)
    return;
  // Callers show a word for the kind of failure; the debug output says exactly what happened.
  DebugNote(target_ ? "GET http://" + target_->HostForAddress() + ":" + std::to_string(target_->Port) +
                          target_->RequestPath()
                    : "GET",
            text);
  errorCode_ = error;
  parser_.Head().StatusCode = 404;
  reasonPhrase_ = text;
}

void THttpCli::Fail(uint16_t error, const std::string &text) {
  SetFailure(error, text);
  headerInProgress_ = false;
  if (!connectionEnded_) {
    connectionEnded_ = true;
    stream_->Close();
  }
  Complete();
}

void THttpCli::Complete() {
  // readyPosted_ limits each hop to one posted completion.
  if (readyPosted_)
    return;
  readyPosted_ = true;
  const TGuard guard = Guard();
  loop_.post([this, guard] {
    if (Same(guard))
      GuardedVoid("THttpCli ready", [&] { BecomeIdle(); });
  });
}

void THttpCli::BecomeIdle() {
  if (state_ == httpIdle)
    return;
  // OnRequestDone is posted on its own with a weak alive check, so it follows OnStateChange and is
  // skipped when the client has been destroyed.
  ++serial_;
  const uint16_t error = errorCode_;
  std::weak_ptr<int> alive = alive_;
  SetState(httpIdle);
  loop_.post([this, alive, error] {
    if (!alive.expired() && OnRequestDone)
      GuardedVoid("THttpCli.OnRequestDone", [&] { OnRequestDone(*this, httpGET, error); });
  });
}

void THttpCli::Abort() {
  // When idle there is no request to end: only the kept or leftover connection is closed.
  if (state_ == httpIdle) {
    if (kept_)
      DropKept();
    else
      GuardedVoid("THttpCli.Abort", [&] { stream_->Close(); });
    return;
  }
  if (state_ == httpAborting)
    return;
  std::weak_ptr<int> alive = alive_;
  // The state is read before SetState, because the OnStateChange handler runs in between.
  const bool lookupPending = state_ == httpResolving;
  SetState(httpAborting);
  // The OnStateChange handler may have destroyed the client.
  if (alive.expired())
    return;
  if (lookupPending)
    GuardedVoid("THttpCli.Abort", [&] { stream_->CancelDnsLookup(); });
  errorCode_ = httperr::Aborted;
  parser_.Head().StatusCode = 404;
  reasonPhrase_ = "Connection aborted on request";
  if (!connectionEnded_) {
    GuardedVoid("THttpCli.Abort", [&] { stream_->Abort(); }); // a hard stop; its close ends the connection
    if (alive.expired())
      return;
    // Ending the connection here fires the usual end events; BecomeIdle then runs at once instead
    // of waiting for the posted Complete.
    EndOfConnection();
  }
  if (!alive.expired())
    BecomeIdle();
}

} // namespace velmora
