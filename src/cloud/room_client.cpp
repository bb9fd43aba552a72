#include "cloud/room_client.h"

#include <fmt/format.h>

#include "cloud/origin.h"
#include "common/json.h"
#include "common/text.h"
#include "protocol/room.h"

namespace vt::cloud {

namespace {

constexpr std::size_t kLookupCap = 1 << 20;
constexpr std::size_t kSmallCap = 64 << 10;
constexpr std::size_t kIngestCap = 128 << 10;
constexpr int kMaxRequests = 10;  // a call gives up on its tenth redirect
constexpr std::size_t kErrTextBytes = 160;
// What servers have always seen from a client that sets no version.
constexpr std::string_view kUnversionedAgent = "Vantorell/2.5.2 (OfficialReadOnly)";
constexpr std::string_view kPinHeader = "X-Room-Pin";

using std::chrono::milliseconds;

class RoomStatusCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "room-http"; }
  std::string message(int status) const override { return fmt::format("HTTP {}", status); }
};

bool deadlinePassed(const CallContext& ctx) {
  return ctx.deadline && std::chrono::steady_clock::now() >= *ctx.deadline;
}

// A PIN travels in a header; a control character there could end the header
// and start another, so such a PIN never leaves the program.
bool hasControlChar(std::string_view s) {
  for (auto [r, offset, width] : text::runes(s)) {
    if (r < 0x20 || (r >= 0x7f && r <= 0x9f)) return true;
  }
  return false;
}

Status checkPin(std::string_view pin) {
  if (hasControlChar(text::trimView(pin))) return fail("房间口令含有控制字符，请检查后重新填写");
  return {};
}

bool is2xx(int status) { return status >= 200 && status <= 299; }

// A member that is a text, or none when absent; `ok` drops when it holds
// something else, as a record with a text field would refuse it.
std::optional<std::string> textMember(const Json& obj, std::string_view key, bool& ok) {
  const Json* found = nullptr;
  if (auto it = obj.find(key); it != obj.end()) {
    found = &*it;
  } else {
    for (auto it2 = obj.begin(); it2 != obj.end(); ++it2) {
      if (text::equalFold(it2.key(), key)) {
        found = &it2.value();
        break;
      }
    }
  }
  if (found == nullptr || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return found->get<std::string>();
}

// The server's error text: `message`, else `error`, else the start of the body.
std::string extractErrText(std::string_view body) {
  if (auto parsed = parseJson(body); parsed && parsed->is_object()) {
    bool ok = true;
    auto message = textMember(*parsed, "message", ok);
    auto error = textMember(*parsed, "error", ok);
    if (ok && message && !text::isBlank(*message)) return *message;
    if (ok && error && !text::isBlank(*error)) return *error;
  }
  // The text is shown and sent on as JSON: bytes that are not UTF-8 become
  // U+FFFD first, so the cut stays within the limit.
  std::string shown;
  for (auto [r, offset, width] : text::runes(text::cutBytesView(text::trimView(body), kErrTextBytes))) {
    text::appendRune(shown, r);
  }
  return std::string(text::cutBytesView(shown, kErrTextBytes));
}

template <class Record>
Result<std::string> encode(const Record& record) {
  try {
    return dumpCompact(Json(record));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string HTTPError::text() const {
  if (Message.empty()) return fmt::format("HTTP {}", StatusCode);
  return fmt::format("HTTP {}: {}", StatusCode, Message);
}

Error HTTPError::toError() const {
  return Error(text(), std::error_code(StatusCode, roomStatusCategory()));
}

const std::error_category& roomStatusCategory() noexcept {
  static const RoomStatusCategory category;
  return category;
}

std::optional<HTTPError> asHTTPError(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause.get()) {
    if (e->code.category() != roomStatusCategory()) continue;
    HTTPError out{e->code.value(), ""};
    std::string prefix = out.text() + ": ";
    if (e->message.starts_with(prefix)) out.Message = e->message.substr(prefix.size());
    // Only the error built by toError() has the bare text; a wrapper copies
    // the code but not the text, so look further down.
    if (e->message == out.text() || !out.Message.empty()) return out;
  }
  return std::nullopt;
}

// One HTTP client with the limits of one route.
struct Transport {
  net::HttpClient http;
  net::Timeouts timeouts;
  bool proxied = false;
};

struct Client::Impl {
  Options options;
  Transport remote;
  Transport direct;
  Transport loopback;

  explicit Impl(Options opts)
      : options(std::move(opts)),
        remote{net::HttpClient(clientOptions()),
               {milliseconds(3000), milliseconds(4000), milliseconds(6000), milliseconds(8000)},
               true},
        direct{net::HttpClient(clientOptions()),
               {milliseconds(4000), milliseconds(6000), milliseconds(8000), milliseconds(10000)},
               false},
        loopback{net::HttpClient(clientOptions()), {milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(6000)},
                 false} {}

  net::ClientOptions clientOptions() const {
    net::ClientOptions o;
    o.trust = options.trust;
    o.keepAlive = std::chrono::seconds(30);
    return o;
  }

  std::string proxyFor(const Transport& via, std::string_view url) const {
    if (!via.proxied || !options.proxy || protocol::IsLoopbackURL(url)) return "";
    return options.proxy(url).value_or("");
  }

  Result<net::Response> send(const Transport& via, const CallContext& ctx, std::string_view method,
                             const std::string& url, const std::optional<std::string>& body,
                             const net::Headers& headers, std::size_t cap) const {
    net::Request req;
    req.method = std::string(method);
    req.url = url;
    req.headers = headers;
    req.body = body;
    req.proxy = proxyFor(via, url);
    req.timeouts = via.timeouts;
    req.maxBodyBytes = cap;
    req.overflow = net::BodyCap::kTruncate;  // what was read counts as the answer
    req.stop = ctx.stop;
    req.deadline = ctx.deadline;
    // Every hop is ours to decide: its own proxy, and the PIN only for the
    // origin the user gave it to.
    req.redirects = [this, &via](const net::RedirectHop& hop, net::Request& next) -> Status {
      if (hop.number >= kMaxRequests) return fail(fmt::format("stopped after {} redirects", kMaxRequests));
      if (!sameOrigin(hop.from, hop.to)) net::removeHeader(next.headers, kPinHeader);
      next.proxy = proxyFor(via, hop.to);
      return {};
    };
    return via.http.send(std::move(req));
  }

  static net::Headers headersFor(const std::string& version, bool withBody, std::string_view pin) {
    net::Headers h;
    if (withBody) h.emplace_back("Content-Type", "application/json; charset=utf-8");
    h.emplace_back("Accept", "application/json");
    h.emplace_back("User-Agent", version.empty() ? std::string(kUnversionedAgent)
                                                 : fmt::format("Vantorell/{} (OfficialReadOnly)", version));
    if (!version.empty()) h.emplace_back("X-Assistant-Version", version);
    std::string_view trimmed = text::trimView(pin);
    if (!trimmed.empty()) h.emplace_back(kPinHeader, std::string(trimmed));
    return h;
  }

  // Loopback origins go by the loopback client and are never sent twice;
  // others go through the proxy, and once more directly when that got no
  // answer at all and the caller still waits.
  Result<net::Response> doRequest(const std::string& version, const CallContext& ctx, std::string_view method,
                                  const std::string& origin, const std::string& url,
                                  const std::optional<std::string>& body, std::string_view pin,
                                  std::size_t cap) const {
    net::Headers headers = headersFor(version, body.has_value(), pin);
    if (protocol::IsLoopbackURL(origin)) return send(loopback, ctx, method, url, body, headers, cap);
    auto first = send(remote, ctx, method, url, body, headers, cap);
    if (first || ctx.stop.stop_requested() || deadlinePassed(ctx)) return first;
    auto second = send(direct, ctx, method, url, body, headers, cap);
    if (second) return second;
    return first;
  }

  Result<net::Response> push(const std::string& version, const CallContext& ctx, std::string_view server,
                             std::string_view room, std::string_view pin, std::string_view action,
                             const std::function<Result<std::string>()>& encodeRecord, std::size_t cap) const {
    std::string origin = protocol::NormalizeServerURL(server);
    if (!protocol::IsValidRoomCode(room)) return fail(fmt::format("无效房间码: {:?}", room));
    if (auto ok = checkPin(pin); !ok) return fail(ok.error());
    auto body = encodeRecord();
    if (!body) return fail(body.error());
    std::string url = origin + "/api/rooms/" + protocol::NormalizeRoomCode(room) + "/" + std::string(action);
    auto res = doRequest(version, ctx, "POST", origin, url, *body, pin, cap);
    if (!res) return res;
    if (!is2xx(res->status)) return fail(HTTPError{res->status, extractErrText(res->body)}.toError());
    return res;
  }
};

Client::Client() : Client(Options{}) {}

Client::Client(Options options) : impl_(std::make_shared<const Impl>(std::move(options))) {}

void Client::SetAppVersion(std::string_view version) { appVersion_ = text::trim(version); }

Result<RoomSummary> Client::VerifyRoom(const CallContext& ctx, std::string_view server, std::string_view room,
                                       std::string_view pin) const {
  std::string origin = protocol::NormalizeServerURL(server);
  if (!protocol::IsValidRoomCode(room)) return fail(fmt::format("房间码格式无效: {:?}", room));
  if (auto ok = checkPin(pin); !ok) return fail(ok.error());
  std::string base = origin + "/api/rooms/" + protocol::NormalizeRoomCode(room);

  auto res = impl_->doRequest(appVersion_, ctx, "GET", origin, base, std::nullopt, "", kLookupCap);
  if (!res) return wrap("连接云端服务器失败", res.error());
  if (res->status != 200) {
    return fail(fmt::format("房间校验失败 (HTTP {}): {}", res->status, extractErrText(res->body)));
  }
  auto summary = decodeRoomSummary(res->body);
  if (!summary) return wrap("解析房间信息失败", summary.error());
  if (!summary->HasPin) return summary;
  if (text::isBlank(pin)) {
    return fail(HTTPError{403, "该房间已设置编辑口令 PIN，请填写口令后再绑定"}.toError());
  }

  auto check = impl_->doRequest(appVersion_, ctx, "POST", origin, base + "/verify-pin", std::string("{}"), pin,
                                kSmallCap);
  if (!check) return wrap("校验房间口令失败", check.error());
  if (check->status != 200) {
    return fail(HTTPError{check->status, "口令校验未通过: " + extractErrText(check->body)}.toError());
  }
  return summary;
}

Status Client::PushLiveTelemetry(const CallContext& ctx, std::string_view server, std::string_view room,
                                 std::string_view pin, LiveTelemetryPayload payload) const {
  if (!appVersion_.empty() && payload.AssistantVersion.empty()) payload.AssistantVersion = appVersion_;
  auto res = impl_->push(appVersion_, ctx, server, room, pin, "live-telemetry", [&] { return encode(payload); }, kSmallCap);
  if (!res) return fail(res.error());
  return {};
}

Status Client::PushAssistantSetup(const CallContext& ctx, std::string_view server, std::string_view room,
                                  std::string_view pin, AssistantSetupPayload payload) const {
  if (!appVersion_.empty() && payload.AssistantVersion.empty()) payload.AssistantVersion = appVersion_;
  auto res = impl_->push(appVersion_, ctx, server, room, pin, "assistant-setup", [&] { return encode(payload); }, kSmallCap);
  if (!res) return fail(res.error());
  return {};
}

Result<IngestResponse> Client::PushMatchIngest(const CallContext& ctx, std::string_view server,
                                               std::string_view room, std::string_view pin,
                                               MatchIngestPayload payload) const {
  if (!appVersion_.empty() && payload.AssistantVersion.empty()) payload.AssistantVersion = appVersion_;
  auto res = impl_->push(appVersion_, ctx, server, room, pin, "ingest", [&] { return encode(payload); }, kIngestCap);
  if (!res) return fail(res.error());
  // A stored game with an answer we cannot read is still stored.
  return decodeIngestResponse(res->body).value_or(IngestResponse{});
}

}  // namespace vt::cloud

