// A redirect's Location as every outbound client meets it: the updater's GET,
// which follows redirects itself under its trust rule (in memory, and over
// the wire with the shared HTTP client), the room client, whose hops libcurl
// resolves and the client decides, and the game client's transport, which
// never follows one.
//
// Input: byte 0 picks the client; the rest is the Location value. "@P"
// stands for the port of the server on 127.0.0.1 that answers, so a
// redirect can lead back to it; line breaks are dropped where the value
// goes on the wire.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client_checks.h"
#include "cloud/room_client.h"
#include "common/text.h"
#include "curl_host.h"
#include "fuzz_support.h"
#include "lcu/rest.h"
#include "loopback_only.h"
#include "loopback_server.h"
#include "updater/http.h"
#include "updater/net_transport.h"
#include "updater/release.h"

namespace {

using vt::fuzz::require;
using namespace vt::updater;

constexpr std::string_view kPin = "4321";

std::string withPort(std::string value, const std::string& port) {
  // The search resumes after the digits just inserted. With port 5000, "@P/@P" becomes "5000/@P",
  // the next search starts at 4, and the result is "5000/5000".
  for (std::size_t at = value.find("@P"); at != std::string::npos; at = value.find("@P", at + port.size())) {
    value.replace(at, 2, port);
  }
  return value;
}

std::string oneLine(std::string value) {
  // A line break left in the value would end the Location header early and turn the rest into
  // headers or a body of the answer.
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return value;
}

std::string redirectAnswer(const std::string& location) {
  // The empty body and the close end this exchange, so a client that follows must connect again
  // and then gets the next answer in the server's list.
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Content-Length must equal the body's byte count, 37 here; change both together, or the client
// would wait for missing bytes or cut the JSON short.
const std::string kOkAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 37\r\nConnection: close\r\n\r\n"
    R"({"code":"ABCD","name":"x","hasPin":0})";

// These texts must match the updater's own messages, the first two as prefixes because the address
// or host follows. Rewording them there makes the in-memory check fail.
bool knownRedirectFailure(const vt::Error& e) {
  return e.message.starts_with("重定向地址无效: ") || e.message.starts_with("拒绝跳转到不受信任的更新域名: ") ||
         e.message == "重定向次数过多";
}

// The first request is answered with the redirect, every other with "ok".
class OneRedirect : public HttpTransport {
 public:
  OneRedirect(std::string first, std::string location) : first_(std::move(first)), location_(std::move(location)) {}

  // Only an exact match with the first address gets the 302, so a Location that leads back to it
  // is redirected again until the getter gives up. Anything else gets 200 and the two bytes "ok".
  vt::Status perform(const HopRequest& req, const HeadSink& onHead, const BodySink& onBody) override {
    {
      // The lock covers only the list and is released before the sinks run, so no callback is
      // entered while it is held.
      std::lock_guard lock(mu_);
      urls_.push_back(req.url);
    }
    const bool redirect = req.url == first_;
    auto go = onHead(HopHead{redirect ? 302 : 200, redirect ? 0 : 2, redirect ? location_ : ""});
    // The head sink has two ways to stop: an error is passed on as the result, while a plain false
    // skips the body and still counts as success.
    if (!go) return std::unexpected(go.error());
    if (*go && !redirect) {
      if (auto more = onBody("ok"); !more) return std::unexpected(more.error());
    }
    return {};
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::string first_;
  std::string location_;
  std::mutex mu_;
  std::vector<std::string> urls_;
};

void updaterInMemory(const std::string& location) {
  static const TrustRule trust({"up.example.com", "dl.example.com"}, "");
  const std::string start = "https://up.example.com/dl/a?x=1";
  auto transport = std::make_shared<OneRedirect>(start, location);
  HttpGetter http(
      transport, nullptr, [](std::string_view url) { return trust.allows(url); },
      [](std::string_view) { return false; }, "Vantorell/fuzz");
  auto got = fetchLimited(http, {}, start, "", 64);
  const auto urls = transport->urls();
  require(!urls.empty() && urls.front() == start, "the first request is the one asked for");
  // Starts at 1 because entry 0 is the address asked for; each later entry was reached through a
  // redirect.
  for (std::size_t i = 1; i < urls.size(); ++i) {
    require(trust.allows(urls[i]), "a redirect is followed only to a trusted address");
    // Where the request then really goes, as libcurl reads the address.
    // An address libcurl cannot read at all is never sent.
    const auto target = vt::fuzz::curlTarget(urls[i]);
    require(!target || target->host == "up.example.com" || target->host == "dl.example.com",
            "a followed redirect goes to the host the trust rule looked at");
  }
  if (!got) require(knownRedirectFailure(got.error()), "a refused redirect says why");
}

void updaterOverTheWire(const vt::fuzz::LoopbackListener& listener, const std::string& location) {
  const std::string port = std::to_string(listener.port());
  const std::string origin = "http://127.0.0.1:" + port;
  static const std::shared_ptr<HttpTransport> transport = makeNetTransport();
  // The rule is built from this listener's host and port with no official hosts, so it differs
  // from the in-memory one and cannot be shared with it.
  const TrustRule trust({}, "127.0.0.1:" + port);
  HttpGetter http(
      transport, nullptr, [&](std::string_view url) { return trust.allows(url); },
      [](std::string_view) { return true; }, "Vantorell/fuzz");
  std::vector<std::string> heads;
  vt::Result<FetchedText> got;
  {
    vt::fuzz::OneCallServer server(listener, {redirectAnswer(location), kOkAnswer});
    RequestContext ctx;
    // Bounds the whole fetch, so a Location that points at something that never answers cannot
    // stall the run.
    ctx.deadline = SteadyClock::now() + std::chrono::seconds(5);
    got = fetchLimited(http, ctx, origin + "/dl/a", "", 64);
    // The heads are copied out while the server still exists; it is gone at the end of this block,
    // before the checks read them.
    heads = server.heads();
  }
  // The space after the path makes the match exact: "/dl/ab" or "/dl/a?x" would fail.
  require(!heads.empty() && heads.front().starts_with("GET /dl/a "), "the first request is the one asked for");
  // Six is the first request plus five redirects. The list holds one 302 and then a 200, so an
  // ordinary run stays well below it.
  require(heads.size() <= 6, "at most five redirects are followed");
  // A refused Location counts too: whatever the reason, a failure here must be one that
  // isTransportError recognises.
  require(got || HttpGetter::isTransportError(got.error()), "a failed hop is a transport failure");
}

void roomClient(const vt::fuzz::LoopbackListener& listener, const std::string& location) {
  static const vt::cloud::Client client([] {
    vt::cloud::Client::Options o;
    // An empty choice means no proxy, so the call reaches the loopback server whatever the
    // machine's settings are.
    o.proxy = [](std::string_view) { return vt::cloud::ProxyChoice{}; };
    return o;
  }());
  const std::string port = std::to_string(listener.port());
  std::vector<std::string> heads;
  {
    vt::fuzz::OneCallServer server(listener, {redirectAnswer(location), kOkAnswer});
    vt::cloud::CallContext ctx;
    ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    (void)client.VerifyRoom(ctx, "http://127.0.0.1:" + port, "ABCD", kPin);
    heads = server.heads();
  }
  require(!heads.empty(), "the room is asked");
  require(heads.size() <= 20, "a call gives up after its redirects");
}

void gameClient(const vt::fuzz::LoopbackListener& listener, const std::string& location) {
  const vt::lcu::Client client({listener.port(), "token", "http", 0, "lockfile"}, vt::net::Millis(3000));
  std::vector<std::string> heads;
  vt::Result<std::string> got;
  {
    vt::fuzz::OneCallServer server(listener, {redirectAnswer(location), kOkAnswer});
    got = client.GetRaw(vt::net::Ctx::within(vt::net::Millis(3000)), "/lol-gameflow/v1/gameflow-phase");
    heads = server.heads();
  }
  // The second answer is a 200 that only another request could fetch, so a followed redirect shows
  // up as two heads.
  require(heads.size() == 1, "the game client's redirects are never followed");
  if (!got) {
    const vt::lcu::HTTPError* http = vt::lcu::asHTTPError(got.error());
    // A failure that carries no HTTP status is accepted; one that does must report the 302 itself,
    // not the status of a later answer.
    require(http == nullptr || http->StatusCode == 302, "a redirect is the answer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte must exist because it picks the client; a single byte alone gives an empty
  // Location.
  if (size < 1 || size > 8192) return 0;
  static vt::fuzz::LoopbackListener listener;
  const std::string port = std::to_string(listener.port());
  // The port goes in before oneLine runs, so an "@" and "P" separated by a line break join up
  // later and reach the wire as a literal "@P".
  const std::string value = withPort(std::string(vt::fuzz::asText(data + 1, size - 1)), port);
  // The remainder maps any byte to a client, for example 6 % 4 = 2 is the room client. Only the
  // in-memory case receives the value with its line breaks.
  switch (data[0] % 4) {
    case 0: updaterInMemory(value); break;
    case 1: updaterOverTheWire(listener, oneLine(value)); break;
    case 2: roomClient(listener, oneLine(value)); break;
    default: gameClient(listener, oneLine(value)); break;
  }
  return 0;
}
