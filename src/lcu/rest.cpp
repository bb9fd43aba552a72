/*
 * Sends authenticated read requests to the local game client and turns the replies into text, JSON
 * values, images or typed errors. Requests funnel through one private `get`, which fixes the
 * origin, headers, limits and stop conditions; GetRaw and GetBinary add the status check, and the
 * JSON reads and asset fetchers build on those two. A non-2xx reply becomes an Error carrying an
 * HTTPError, which the probe and the end-of-session test inspect to tell a refusal from a client
 * that is merely answering with an error.
 */
#include "lcu/rest.h"

#include "common/lock_rank.h"

#include <fmt/format.h>

#include "common/lock_rank.h"
#include "common/text.h"
#include "lcu/coerce.h"
#include "net/encoding.h"

namespace vt::lcu {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
constexpr std::size_t kErrorExcerpt = 200;
constexpr net::Millis kDefaultTimeout = 4s;
constexpr net::Millis kProbeTimeout = 1500ms;

// Binary reads pass keepBody as false, which leaves both body fields empty. The message holds the
// status and path but never the reply's text.
Error httpError(int status, std::string_view path, std::string_view body, bool keepBody) {
  auto detail = std::make_shared<HTTPError>();
  detail->StatusCode = status;
  detail->Endpoint = std::string(path);
  if (keepBody) {
    // Trimming comes first so that leading blanks do not use up the excerpt. The whole text is
    // kept beside it because a JSON object cut at 200 bytes would no longer parse in the probe.
    std::string_view trimmed = text::trimView(body);
    detail->wholeBody = std::string(trimmed);
    detail->Body = std::string(trimmed.substr(0, kErrorExcerpt));
  }
  Error err(fmt::format("LCU HTTP {} on {}", status, path));
  err.info = std::move(detail);
  return err;
}

std::string baseURLFor(const Credentials& c) {
  // The comparison is case-sensitive, so "HTTPS", "wss" and an empty protocol all end up as https;
  // only an exact "http" gives an unencrypted connection.
  std::string scheme = c.Protocol == "http" || c.Protocol == "https" ? c.Protocol : "https";
  return fmt::format("{}://127.0.0.1:{}", scheme, c.Port);
}

// substr clamps the length, so a string shorter than the prefix compares unequal and does not
// throw.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

const HTTPError* asHTTPError(const Error& err) { return err.detail<HTTPError>(); }

net::Timeouts loopbackTimeouts(net::Millis total) {
  net::Timeouts t;
  t.connect = 2s;
  t.tlsHandshake = 3s;
  t.total = total;
  return t;
}

std::shared_ptr<net::HttpClient> NewLoopbackTransport(const LoopbackTrust& trust) {
  net::ClientOptions o;
  // Given anchors replace the built-in root; they are not added to it.
  o.trust.anchorsPem = trust.anchorsPem.empty() ? std::string(riotRootCertificate()) : trust.anchorsPem;
  o.maxIdleConnections = 8;
  o.idleTimeout = 30s;
  o.keepAlive = 30s;
  return std::make_shared<net::HttpClient>(std::move(o));
}

Result<Value> DecodeJSONUseNumber(std::string_view bytes) { return parseFirstValue(bytes); }

Client::Client(Credentials creds, net::Millis timeout, const LoopbackTrust& trust)
    : Client(std::move(creds), timeout, NewLoopbackTransport(trust)) {}

Client::Client(Credentials creds, net::Millis timeout, std::shared_ptr<net::HttpClient> transport)
    : creds_(std::move(creds)),
      authHeader_("Basic " + net::base64Encode("riot:" + creds_.Password)),
      timeout_(timeout.count() > 0 ? timeout : kDefaultTimeout),
      baseURL_(baseURLFor(creds_)),
      transport_(std::move(transport)) {}

Result<net::Response> Client::get(const Ctx& ctx, std::string_view path, std::string_view accept) const {
  // None of the engine's state locks is held while the client answers.
  checkNotHeld("a game-client request",
               {LockRank::kCrew, LockRank::kSession, LockRank::kModeGate, LockRank::kLive});
  // Appended to the fixed origin as it is; a path that does not start at the
  // root could name another host ("@host/..."), so it is refused.
  if (!startsWith(path, "/")) {
    return fail(Error(fmt::format("无效的请求路径: {}", path), net::makeErrorCode(net::NetErrc::kBadRequest)));
  }
  net::Request req;
  req.url = baseURL_ + std::string(path);
  req.headers = {{"Authorization", authHeader_}, {"Accept", std::string(accept)}};
  req.proxy = "";
  req.timeouts = loopbackTimeouts(timeout_);
  req.maxBodyBytes = kMaxBody;
  // A reply over the cap is an error, not a shortened body, so no caller parses a cut document.
  req.overflow = net::BodyCap::kFail;
  req.stop = ctx.stop;
  // The caller's deadline or stop request can end the request before the client's own time-out
  // does.
  req.deadline = ctx.deadline;
  // No redirect policy: the token never follows a redirect anywhere.
  return transport_->send(std::move(req));
}

Result<std::string> Client::GetRaw(const Ctx& ctx, std::string_view path) const {
  auto res = get(ctx, path, "application/json");
  if (!res) return std::unexpected(std::move(res.error()));
  // Redirects are not followed, so a 302 arrives here and is an error like any other status
  // outside 200 to 299.
  if (res->status < 200 || res->status > 299) return fail(httpError(res->status, path, res->body, true));
  return std::move(res->body);
}

Status Client::GetJSON(const Ctx& ctx, std::string_view path, Value& target) const {
  auto body = GetRaw(ctx, path);
  if (!body) return std::unexpected(std::move(body.error()));
  if (text::isBlank(*body)) return {};
  auto value = DecodeJSONUseNumber(*body);
  if (!value) return std::unexpected(std::move(value.error()));
  // Assigned only after a successful decode, so a failed read leaves the caller's old value in
  // place.
  target = std::move(*value);
  return {};
}

Result<Binary> Client::GetBinary(const Ctx& ctx, std::string_view path) const {
  auto res = get(ctx, path, "*/*");
  if (!res) return std::unexpected(std::move(res.error()));
  if (res->status < 200 || res->status > 299) return fail(httpError(res->status, path, {}, false));
  Binary out;
  out.contentType = text::trim(res->header("Content-Type"));
  // Has to run before the body is moved out on the next line.
  if (out.contentType.empty()) out.contentType = sniffContentType(res->body);
  out.bytes = std::move(res->body);
  return out;
}

Result<Binary> Client::FetchProfileIcon(const Ctx& ctx, std::int64_t iconID) const {
  if (iconID <= 0) return fail("invalid profile icon id");
  return GetBinary(ctx, fmt::format("/lol-game-data/assets/v1/profile-icons/{}.jpg", iconID));
}

Result<Binary> Client::FetchChampionIcon(const Ctx& ctx, std::int64_t championID) const {
  if (championID <= 0) return fail("invalid champion id");
  return GetBinary(ctx, fmt::format("/lol-game-data/assets/v1/champion-icons/{}.png", championID));
}

// Takes the skin id from the profile, looks up that skin's splash path in the champion file, then
// reads the image. A failed profile read ends the chain, but a failure in the champion file or its
// splash falls back to a path built from the two ids.
Result<Binary> Client::FetchCurrentBackdrop(const Ctx& ctx) const {
  Value profile;
  if (auto st = GetJSON(ctx, "/lol-summoner/v1/current-summoner/summoner-profile", profile); !st) {
    return std::unexpected(std::move(st.error()));
  }
  std::int64_t skinID = safeInt64(profile["backgroundSkinId"]);
  if (skinID <= 0) return fail("no backgroundSkinId set");
  // The champion id is the skin id's thousands: 21005 gives 21, while 999 gives 0 and is refused.
  std::int64_t championID = skinID / 1000;
  if (championID == 0) return fail(fmt::format("invalid backgroundSkinId: {}", skinID));

  Value champion;
  if (GetJSON(ctx, fmt::format("/lol-game-data/assets/v1/champions/{}.json", championID), champion)) {
    std::string splash;
    for (const Value& skin : asSlice(champion["skins"])) {
      std::string path = asString(skin["splashPath"]);
      // A skin whose splash lies outside the assets is skipped before its ids are compared, so its
      // chromas cannot match either.
      if (!startsWith(path, "/lol-game-data/assets/")) continue;
      bool match = safeInt64(skin["id"]) == skinID;
      // A chroma uses the picture of the skin that lists it: 21005 under skin 21001 yields the
      // splash of 21001.
      for (const Value& chroma : asSlice(skin["chromas"])) match = match || safeInt64(chroma["id"]) == skinID;
      if (match) {
        splash = std::move(path);
        break;
      }
    }
    if (!splash.empty()) {
      auto art = GetBinary(ctx, splash);
      if (art && !art->bytes.empty()) return art;
    }
  }
  return GetBinary(ctx, fmt::format("/lol-game-data/assets/v1/champion-splashes/{}/{}.jpg", championID, skinID));
}

// The getter holds a raw `this`, so the client must outlive it. It keeps its own copy of the
// context, whose deadline is shared by all calls through the getter.
JSONGetter Client::jsonGetter(Ctx ctx) const {
  return [this, ctx = std::move(ctx)](std::string_view path) -> Result<Value> {
    Value v;
    if (auto st = GetJSON(ctx, path, v); !st) return std::unexpected(std::move(st.error()));
    return v;
  };
}

void Client::CloseIdleConnections() const {
  // Clients sharing this transport share its idle connections and lose them too.
  if (transport_) transport_->closeIdleConnections();
}

bool isValidLCUErrorJSON(std::string_view body) {
  std::string_view trimmed = text::trimView(body);
  if (trimmed.size() <= 1 || trimmed.front() != '{') return false;
  auto value = parseValue(trimmed);
  if (!value || !value->isObject()) return false;
  const Value& code = (*value)["errorCode"];
  // A blank errorCode does not count by itself, but an httpStatus key of any type still makes the
  // object valid.
  if (code.isString() && !text::isBlank(code.text())) return true;
  return value->contains("httpStatus");
}

ProbeVerdict probeClient(const Ctx& ctx, const Client& client) {
  auto body = client.GetRaw(ctx, "/lol-gameflow/v1/gameflow-phase");
  if (body) {
    std::string_view trimmed = text::trimView(*body);
    return !trimmed.empty() && parseValue(trimmed).has_value();
  }
  if (const HTTPError* http = asHTTPError(body.error())) {
    // Tested before the body, because a 403 can carry a well-formed error object that would
    // otherwise count as a live client.
    if (http->StatusCode == 401 || http->StatusCode == 403) return false;
    // The whole body decides: a long genuine error object still means alive.
    return isValidLCUErrorJSON(http->wholeBody);
  }
  ProbeVerdict v;
  v.untrusted = net::isNetError(body.error(), net::NetErrc::kUntrusted);
  return v;
}

ProbeVerdict probeCredentialsVerdict(const Credentials* creds, const LoopbackTrust& trust) {
  // Unusable credentials are refused here without opening a connection.
  if (creds == nullptr || creds->Port <= 0 || creds->Password.empty()) return false;
  Client client(*creds, kProbeTimeout, trust);
  ProbeVerdict v = probeClient(Ctx::within(kProbeTimeout), client);
  client.CloseIdleConnections();
  return v;
}

std::function<ProbeVerdict(const Credentials&)> credentialProbe(LoopbackTrust trust) {
  return [trust = std::move(trust)](const Credentials& c) { return probeCredentialsVerdict(&c, trust); };
}

bool ProbeCredentials(const Credentials* creds, const LoopbackTrust& trust) {
  return probeCredentialsVerdict(creds, trust).live;
}

// Statuses such as 404 or 500 keep the session, while 401 and 403 end it. Errors without an HTTP
// reply, decoding failures included, end it unless they stem from a cancellation.
bool IsFatalConnectionError(const Error& err) {
  if (const HTTPError* http = asHTTPError(err)) return http->StatusCode == 401 || http->StatusCode == 403;
  // A cancellation may be wrapped in other errors, so the whole chain of causes is searched.
  for (const Error* e = &err; e != nullptr; e = e->cause.get()) {
    if (net::isCancelled(*e)) return false;
  }
  return true;
}

}  // namespace vt::lcu
