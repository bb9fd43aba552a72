// What the room server answers the room client: the room lookup, the PIN
// check, and the live, setup and finished-game pushes; any status, headers,
// body and redirects. The real client talks to a server on 127.0.0.1 that
// lives only for the call.
//
// Input: byte 0 picks the call; the rest are the answers, split at 0xFF (a
// byte valid UTF-8 never holds): the n-th connection gets the n-th, the
// last once they run out. "@P" in an answer stands for the server's port,
// so a redirect can name this server under another origin (localhost).

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client_checks.h"
#include "cloud/room_client.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "loopback_only.h"
#include "loopback_server.h"

namespace {

using vt::fuzz::require;

constexpr std::string_view kPin = "4321";

std::vector<std::string> splitAnswers(std::string_view in, const std::string& port) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t cut = in.find('\xff');
    std::string answer(in.substr(0, cut));
    for (std::size_t at = answer.find("@P"); at != std::string::npos; at = answer.find("@P", at + port.size())) {
      answer.replace(at, 2, port);
    }
    out.push_back(std::move(answer));
    if (cut == std::string_view::npos || out.size() == 12) break;
    in.remove_prefix(cut + 1);
  }
  return out;
}

// The value of a header in a request head, letter case ignored; none when absent.
std::optional<std::string> headerOf(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    head.remove_prefix(at + 2);
    at = head.find("\r\n");
    const std::string_view line = head.substr(0, at);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && vt::text::equalFold(line.substr(0, colon), name)) {
      return std::string(vt::text::trimView(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

void checkError(const vt::Error& err) {
  for (const vt::Error* e = &err; e != nullptr; e = e->cause.get()) {
    require(vt::fuzz::isValidUtf8(e->message), "an error shown to the user is valid UTF-8");
    require(e->message.size() <= (1u << 20) + 1024, "an error text is bounded by what was read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static vt::fuzz::LoopbackListener listener;
  static const vt::cloud::Client client([] {
    vt::cloud::Client::Options o;
    o.proxy = [](std::string_view) { return vt::cloud::ProxyChoice{}; };
    return o;
  }());
  const std::string port = std::to_string(listener.port());
  const std::string origin = "http://127.0.0.1:" + port;
  const unsigned char call = data[0] % 4;
  vt::cloud::CallContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);

  bool ok = false;
  std::optional<vt::RoomSummary> summary;
  std::vector<std::string> heads;
  {
    vt::fuzz::OneCallServer server(listener, splitAnswers(vt::fuzz::asText(data + 1, size - 1), port));
    switch (call) {
      case 0: {
        auto got = client.VerifyRoom(ctx, origin, "ABCD", kPin);
        ok = got.has_value();
        if (got) summary = *got; else checkError(got.error());
        break;
      }
      case 1: {
        auto got = client.PushLiveTelemetry(ctx, origin, "ABCD", kPin, {});
        ok = got.has_value();
        if (!got) checkError(got.error());
        break;
      }
      case 2: {
        auto got = client.PushAssistantSetup(ctx, origin, "ABCD", kPin, {});
        ok = got.has_value();
        if (!got) checkError(got.error());
        break;
      }
      default: {
        auto got = client.PushMatchIngest(ctx, origin, "ABCD", kPin, {});
        ok = got.has_value();
        if (!got) checkError(got.error());
        break;
      }
    }
    heads = server.heads();
  }

  const std::string home = "127.0.0.1:" + port;
  require(heads.size() <= 20, "a call gives up after its redirects");
  bool pinSent = false;
  for (const std::string& head : heads) {
    const auto pin = headerOf(head, "X-Room-Pin");
    if (!pin) continue;
    require(*pin == kPin, "the PIN is sent as given");
    require(headerOf(head, "Host") == home, "the PIN never follows a redirect to another origin");
    // Later hops of the check may go elsewhere on the same origin.
    require(call != 0 || pinSent || head.starts_with("POST /api/rooms/ABCD/verify-pin "),
            "a lookup never carries the PIN");
    pinSent = true;
  }
  if (ok) require(!heads.empty(), "success needs an answer");
  if (summary && summary->HasPin) {
    bool checked = false;
    for (const std::string& head : heads) checked = checked || headerOf(head, "X-Room-Pin").has_value();
    require(checked, "a room with a PIN is accepted only after the PIN was checked");
  }
  return 0;
}
