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

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What RFC 3986 allows after the authority as it stands: unreserved,
// sub-delims, ":@/?" and the escapes themselves.
bool allowedAfterAuthority(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// Chat apps show links decoded, so a pasted link may carry raw non-ASCII
// text, spaces or brackets. They are escaped here the way a lenient parser
// reads them, so such a link means what its escaped twin means. Control
// characters, a space in the host and broken escapes ("%ZZ") are left for
// the URL parser to refuse.
std::string escapeLeniently(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  std::size_t colon = raw.find(':');
  bool scheme = colon != std::string_view::npos && colon > 0;
  for (std::size_t k = 0; scheme && k < colon; ++k) scheme = isSchemeChar(raw[k], k == 0);
  if (scheme) {
    out.append(raw.substr(0, colon + 1));
    i = colon + 1;
  }
  if (raw.substr(i).starts_with("//")) {
    std::size_t end = raw.find_first_of("/?#", i + 2);
    if (end == std::string_view::npos) end = raw.size();
    out += "//";
    for (std::size_t k = i + 2; k < end; ++k) {
      const auto c = static_cast<unsigned char>(raw[k]);
      if (c >= 0x80) {
        appendEscaped(out, c);
      } else {
        out += raw[k];
      }
    }
    i = end;
  }
  bool inFragment = false;
  for (; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '#' && !inFragment) {
      inFragment = true;
      out += '#';
    } else if (allowedAfterAuthority(c) || c < 0x20 || c == 0x7f) {
      out += raw[i];
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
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

  const std::string escaped = escapeLeniently(raw);
  auto parsed = boost::urls::parse_uri_reference(escaped);
  if (!parsed) return fail(parsed.error().message());
  const boost::urls::url_view& url = *parsed;
  if (!text::equalFold(url.scheme(), "vantorell")) {
    return fail("unsupported URI scheme: expected vantorell://");
  }

  JoinTarget out;
  out.room = NormalizeRoomCode(queryValue(url, "room"));
  if (out.room.empty()) out.room = NormalizeRoomCode(queryValue(url, "join"));
  if (out.room.empty()) {
    // An opaque form ("vantorell:AB12CD") has no path to read a room from.
    const bool hierarchical = url.has_authority() || url.is_path_absolute();
    std::string fromPath = hierarchical ? stripSlashes(url.path()) : std::string();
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
