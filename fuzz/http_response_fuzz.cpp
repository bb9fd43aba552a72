// An HTTP answer as the program's one HTTP client reads it off the wire:
// status line, header lines, body (declared, chunked or up to the close),
// redirects, and what a request's body cap makes of it.
//
// Input: byte 0 picks the cap (none, 16 bytes or 1 KiB; fail or truncate)
// and whether redirects are asked about; the rest is written back verbatim
// to the request by a server on 127.0.0.1 that lives only for the call.

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client_checks.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "loopback_server.h"
#include "net/http.h"

using vt::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static vt::fuzz::LoopbackListener listener;
  const unsigned char mode = data[0];
  const std::string_view answer = vt::fuzz::asText(data + 1, size - 1);

  vt::net::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/probe";
  req.timeouts.connect = vt::net::Millis(1000);
  req.timeouts.total = vt::net::Millis(2000);
  constexpr std::array<std::size_t, 3> kCaps = {0, 16, 1024};
  req.maxBodyBytes = kCaps[mode % 3];
  req.overflow = (mode & 4) != 0 ? vt::net::BodyCap::kTruncate : vt::net::BodyCap::kFail;
  std::optional<vt::net::RedirectHop> asked;
  if ((mode & 8) != 0) {
    // Every redirect is refused, so nothing but this server is dialled.
    req.redirects = [&asked](const vt::net::RedirectHop& hop, vt::net::Request&) -> vt::Status {
      asked = hop;
      return vt::fail("refused");
    };
  }

  vt::Result<vt::net::Response> got;
  {
    vt::fuzz::OneCallServer server(listener, {std::string(answer)});
    vt::net::HttpClient client;  // its own pool: no connection outlives the call
    got = client.send(req);
  }

  if (asked) {
    require(asked->number == 1 && asked->from == req.url, "a redirect names the hop it came from");
    const std::string scheme = vt::text::toLower(std::string_view(asked->to).substr(0, 8));
    require(scheme.starts_with("http://") || scheme.starts_with("https://"), "a redirect's target is absolute");
    require(!got, "a refused redirect fails the call");
  }
  if (!got) return 0;
  const vt::net::Response& r = *got;
  require(r.status >= 100 && r.status <= 999, "a status has three digits");
  require(r.url == req.url && r.redirects == 0, "the answer is the one asked for");
  if (req.maxBodyBytes > 0) {
    require(r.body.size() <= req.maxBodyBytes, "the body stays within its cap");
    require(!r.truncated || r.body.size() == req.maxBodyBytes, "a cut body is exactly the cap");
    require(!r.truncated || req.overflow == vt::net::BodyCap::kTruncate, "a failing cap never cuts");
  } else {
    require(!r.truncated, "no cap cuts nothing");
  }
  for (const auto& [name, value] : r.headers) {
    require(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
            "a header is one line");
  }
  return 0;
}
