/*
 * Runs the updater's GETs in three layers: get() picks the kind of client and decides on a second
 * try without the proxy, attempt() follows one address through its redirects, and the transport
 * performs each hop. Answers come back through a head sink and then a body sink, either of which
 * can stop or fail the transfer. A private error category marks transfer and redirect failures,
 * while errors from the caller's sinks pass unmarked; the direct retry depends on that difference.
 */
#include "updater/http.h"

#include <fmt/format.h>

#include "protocol/web_url.h"
#include "updater/release.h"

namespace vt::updater {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxRedirects = 5;
constexpr std::size_t kDrainBytes = 4096;

class TransportCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "updater.transport"; }
  std::string message(int) const override { return "transport failure"; }
};

// Error categories are compared by address, so there must be just this one object.
const std::error_category& transportCategory() {
  static const TransportCategory cat;
  return cat;
}

// Replaces only the code; the rest of the error stays as it came.
Error transportError(Error e) {
  e.code = std::error_code(1, transportCategory());
  return e;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isProxied(HttpClientKind kind) {
  return kind == HttpClientKind::kAPI || kind == HttpClientKind::kDownload;
}

}  // namespace

// Values stand in field order: connect, TLS handshake, response header, whole request, keep-alive
// probes. The direct kinds allow a little longer to connect than their proxied twins, 5 s against
// 4 s and 6 s against 5 s.
HttpTimeouts timeoutsFor(HttpClientKind kind) {
  switch (kind) {
    case HttpClientKind::kAPI: return {4s, 5s, 8s, 10s, true};
    case HttpClientKind::kDirectAPI: return {5s, 6s, 9s, 12s, true};
    case HttpClientKind::kDownload: return {5s, 8s, 15s, 180s, true};
    case HttpClientKind::kDirectDownload: return {6s, 8s, 15s, 180s, true};
    case HttpClientKind::kLoopback: return {0s, 0s, 0s, 60s, false};
  }
  return {};
}

HttpGetter::HttpGetter(std::shared_ptr<HttpTransport> transport, ProxyResolver proxy,
                       TrustCheck trust, LoopbackCheck loopback, std::string userAgent)
    : transport_(std::move(transport)),
      proxy_(std::move(proxy)),
      trust_(std::move(trust)),
      loopback_(std::move(loopback)),
      userAgent_(std::move(userAgent)) {}

bool HttpGetter::isTransportError(const Error& e) { return e.code.category() == transportCategory(); }

Result<GetResponse> HttpGetter::attempt(const RequestContext& ctx, const std::string& address,
                                        std::string_view accept, HttpClientKind kind,
                                        const HeadSink& onHead, const BodySink& onBody) const {
  HttpTimeouts timeouts = timeoutsFor(kind);
  // The client's whole-request limit spans every hop and the body.
  RequestContext bounded = ctx.withTimeout(timeouts.total);
  std::string url = address;
  for (int redirects = 0;; ++redirects) {
    HopRequest req;
    req.url = url;
    if (!accept.empty()) req.headers.emplace_back("Accept", std::string(accept));
    req.headers.emplace_back("Cache-Control", "no-cache");
    req.headers.emplace_back("User-Agent", userAgent_);
    // Asked again for every hop, since a redirect may lead to a host with another proxy or none.
    if (isProxied(kind) && proxy_) req.proxy = proxy_(url);
    req.timeouts = timeouts;
    req.ctx = bounded;

    HopHead head;
    bool redirected = false;
    // Tells an error of the caller's sink from one of the transport; perform() returns both the
    // same way.
    bool sinkFailed = false;
    auto headSink = [&](const HopHead& h) -> Result<bool> {
      head = h;
      // A redirect status without a location cannot be followed and counts as the final answer.
      if (isRedirect(h.status) && !h.location.empty()) {
        redirected = true;
        return false;
      }
      if (!onHead) return true;
      auto r = onHead(h);
      if (!r) sinkFailed = true;
      return r;
    };
    auto bodySink = [&](std::string_view piece) -> Result<bool> {
      if (!onBody) return false;
      auto r = onBody(piece);
      if (!r) sinkFailed = true;
      return r;
    };
    Status st = transport_->perform(req, headSink, bodySink);
    if (!st) {
      if (sinkFailed) return std::unexpected(st.error());
      return std::unexpected(transportError(st.error()));
    }
    if (!redirected) return GetResponse{head.status, head.contentLength};

    // Five redirects are followed, so at most six requests are made; a redirect from the sixth is
    // an error.
    if (redirects >= kMaxRedirects) return std::unexpected(transportError(Error("重定向次数过多")));
    auto next = protocol::resolveReference(url, head.location);
    if (!next) return std::unexpected(transportError(Error("重定向地址无效: " + head.location)));
    // Without a trust check no redirect is followed at all.
    if (!trust_ || !trust_(*next)) {
      auto parts = parseUrlParts(*next);
      return std::unexpected(transportError(
          Error(fmt::format("拒绝跳转到不受信任的更新域名: {}", parts ? parts->hostPort : *next))));
    }
    url = *next;
  }
}

Result<GetResponse> HttpGetter::get(const RequestContext& ctx, const std::string& address,
                                    std::string_view accept, bool download, const HeadSink& onHead,
                                    const BodySink& onBody) const {
  if (!parseUrlParts(address)) return fail(fmt::format("无效的请求地址: {}", address));
  // A loopback address gets a single attempt, with no proxy and no retry.
  if (loopback_ && loopback_(address)) {
    return attempt(ctx, address, accept, HttpClientKind::kLoopback, onHead, onBody);
  }
  const HttpClientKind first = download ? HttpClientKind::kDownload : HttpClientKind::kAPI;
  const HttpClientKind direct = download ? HttpClientKind::kDirectDownload : HttpClientKind::kDirectAPI;
  const bool proxied = proxy_ && !proxy_(address).empty();
  if (!proxied) return attempt(ctx, address, accept, first, onHead, onBody);

  // Through a proxy, a dead proxy (no answer at all, 407, 502, 503) earns one
  // direct try. Until that is decided the first answer's body is held back,
  // at most a drain's worth of it, so it can still be handed on when the
  // direct try fails. An answer handed on is final: a transfer that breaks
  // after it is the caller's failure, not a dead proxy, and a second try
  // would write over what the caller already took.
  std::optional<HopHead> heldHead;
  std::string heldBody;
  bool answered = false;
  auto holdHead = [&](const HopHead& h) -> Result<bool> {
    // With the context already ended there will be no direct try, so even such a status goes
    // straight to the caller.
    if ((h.status == 407 || h.status == 502 || h.status == 503) && !ctx.done()) {
      heldHead = h;
      return true;
    }
    answered = true;
    return onHead ? onHead(h) : Result<bool>(true);
  };
  auto holdBody = [&](std::string_view piece) -> Result<bool> {
    if (heldHead) {
      // The held body never exceeds 4096 bytes: after a piece of 3000, a second one of 3000 adds
      // only 1096, and the false below stops the reading.
      heldBody.append(piece.substr(0, kDrainBytes - heldBody.size()));
      return heldBody.size() < kDrainBytes;
    }
    return onBody ? onBody(piece) : Result<bool>(false);
  };
  auto firstResult = attempt(ctx, address, accept, first, holdHead, holdBody);
  // A refused or endless redirect is marked as a transport error too, and its head was never
  // handed on, so it also earns the direct try.
  const bool deadProxy =
      heldHead.has_value() || (!answered && !firstResult && isTransportError(firstResult.error()));
  if (deadProxy && !ctx.done()) {
    bool directAnswered = false;
    auto seenHead = [&](const HopHead& h) -> Result<bool> {
      directAnswered = true;
      return onHead ? onHead(h) : Result<bool>(true);
    };
    auto second = attempt(ctx, address, accept, direct, seenHead, onBody);
    // Once the direct answer reached the caller it is the result, broken or not.
    if (second || directAnswered || !isTransportError(second.error())) return second;
  }
  if (!heldHead) return firstResult;
  // The direct try failed too (or the context ended): the first answer stands.
  if (onHead) {
    auto r = onHead(*heldHead);
    if (!r) return std::unexpected(r.error());
    // The caller's head sink wants no body, just as in a live transfer.
    if (!*r) return GetResponse{heldHead->status, heldHead->contentLength};
  }
  if (onBody && !heldBody.empty()) {
    if (auto r = onBody(heldBody); !r) return std::unexpected(r.error());
  }
  return GetResponse{heldHead->status, heldHead->contentLength};
}

Result<FetchedText> fetchLimited(const HttpGetter& http, const RequestContext& ctx,
                                 const std::string& address, std::string_view accept,
                                 std::size_t limit) {
  FetchedText out;
  auto onHead = [&](const HopHead& h) -> Result<bool> {
    out.status = h.status;
    return true;
  };
  auto onBody = [&](std::string_view piece) -> Result<bool> {
    // Never grows past `limit`: a longer body is cut there without an error, and reading stops.
    out.body.append(piece.substr(0, limit - out.body.size()));
    return out.body.size() < limit;
  };
  auto r = http.get(ctx, address, accept, false, onHead, onBody);
  if (!r) {
    // A failure while the body streams is a read error: keep what arrived.
    if (out.status != 0) return out;
    return std::unexpected(r.error());
  }
  out.status = r->status;
  return out;
}

}  // namespace vt::updater
