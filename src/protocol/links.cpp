#include "protocol/links.h"

#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <re2/re2.h>

#include "common/text.h"
#include "protocol/internal.h"
#include "protocol/room.h"

namespace vt::protocol {

namespace {

// "房号：CODE" or "房号: CODE" in pasted text; the code is captured.
const RE2& roomLabel() {
  static const RE2 re(R"(房号[：:]\s*([A-Za-z0-9]{4,16}))");
  return re;
}

// A web link in pasted text: a lower-case scheme and the run of URL
// characters after it.
const RE2& webLink() {
  static const RE2 re(R"((https?://[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+))");
  return re;
}

const RE2& notAlnum() {
  static const RE2 re("[^A-Za-z0-9]");
  return re;
}

// Punctuation that ends a sentence rather than the link it follows.
const RE2& trailingPunct() {
  static const RE2 re(R"([,.;!?)\]"'>]+$)");
  return re;
}

// The first value of `key` in the URL's query, form-decoded ("+" is a space).
std::optional<std::string> firstQueryValue(const boost::urls::url_view& url, std::string_view key) {
  // An empty query holds no key. Boost.URL 1.81 would also walk on from an
  // empty query into the fragment and past the end of the text ("x?#a=1").
  if (url.encoded_query().empty()) return std::nullopt;
  for (auto param : url.params(boost::urls::encoding_opts(true, false, false))) {
    if (param.key == key) return param.has_value ? param.value : std::string();
  }
  return std::nullopt;
}

std::string queryValue(const boost::urls::url_view& url, std::string_view key) {
  return firstQueryValue(url, key).value_or(std::string());
}

std::string stripQuotes(std::string_view s) {
  std::size_t b = s.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of("\"'");
  return std::string(s.substr(b, e - b + 1));
}

std::string stripSlashes(std::string_view s) {
  std::size_t b = s.find_first_not_of('/');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of('/');
  return std::string(s.substr(b, e - b + 1));
}

std::string onlyAlnum(std::string s) {
  RE2::GlobalReplace(&s, notAlnum(), "");
  return s;
}

std::optional<JoinTarget> fromWebLink(std::string link) {
  RE2::Replace(&link, trailingPunct(), "");
  auto url = boost::urls::parse_uri_reference(link);
  if (!url) return std::nullopt;
  std::string room = NormalizeRoomCode(onlyAlnum(queryValue(*url, "join")));
  if (!IsValidRoomCode(room)) return std::nullopt;
  std::string sync = text::trim(queryValue(*url, "syncServer"));
  return JoinTarget{NormalizeServerURL(sync.empty() ? link : sync), room, ""};
}

}  // namespace

Result<JoinTarget> ParseVantorellURI(std::string_view text) {
  std::string raw = stripQuotes(text::trimView(text));
  if (raw.empty()) return fail("empty vantorell URI");

  auto parsed = boost::urls::parse_uri_reference(raw);
  if (!parsed) return fail(parsed.error().message());
  const boost::urls::url_view& url = *parsed;
  if (!text::equalFold(url.scheme(), "vantorell")) {
    return fail("unsupported URI scheme: expected vantorell://");
  }

  JoinTarget out;
  out.room = NormalizeRoomCode(queryValue(url, "room"));
  if (out.room.empty()) out.room = NormalizeRoomCode(queryValue(url, "join"));
  if (out.room.empty()) {
    std::string fromPath = stripSlashes(url.path());
    std::string host = url.host();
    if (url.has_port()) host += ":" + std::string(url.port());
    if (IsValidRoomCode(fromPath)) {
      out.room = NormalizeRoomCode(fromPath);
    } else if (!text::equalFold(host, "connect") && IsValidRoomCode(host)) {
      out.room = NormalizeRoomCode(host);
    }
  }

  std::string server = text::trim(queryValue(url, "server"));
  if (!server.empty()) out.server = NormalizeServerURL(server);
  out.pin = std::string(text::cutBytesView(text::trimView(queryValue(url, "pin")), kMaxLinkPinBytes));

  if (!out.room.empty() && !IsValidRoomCode(out.room)) {
    return fail("invalid room code in vantorell URI");
  }
  return out;
}

JoinTarget ExtractJoinInput(std::string_view text) {
  std::string_view trimmed = text::trimView(text);
  if (trimmed.empty()) return {};

  if (text::equalFold(trimmed.substr(0, std::min<std::size_t>(trimmed.size(), 12)), "vantorell://")) {
    if (auto link = ParseVantorellURI(trimmed)) return *link;
  }

  re2::StringPiece rest(trimmed.data(), trimmed.size());
  std::string link;
  while (RE2::FindAndConsume(&rest, webLink(), &link)) {
    if (auto found = fromWebLink(link)) return *found;
  }

  std::string labelled;
  if (RE2::PartialMatch(trimmed, roomLabel(), &labelled)) {
    std::string room = NormalizeRoomCode(labelled);
    if (IsValidRoomCode(room)) return {"", room, ""};
  }

  if (!internal::beginsWithHTTPScheme(trimmed)) {
    std::string room = NormalizeRoomCode(onlyAlnum(std::string(trimmed)));
    if (IsValidRoomCode(room)) return {"", room, ""};
  }
  return {};
}

}  // namespace vt::protocol
