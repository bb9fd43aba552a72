/*
 * Builds and edits query strings through one sorted map from key to values. A new query is filled
 * into the map and encoded; an existing address is parsed, its query decoded into the map, changed
 * there and encoded again. Because both ways end in the same encoder, the order of keys and the
 * escaping agree.
 */
#include "app/ui_query.h"

#include <map>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace vt::app {
namespace {

using Query = std::map<std::string, std::vector<std::string>>;

// A key with several values gives one pair for each, in the order they were added.
std::string encode(const Query& q) {
  std::string out;
  for (const auto& [key, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(key) + "=" + queryEscape(v);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting this bit turns upper-case letters into lower-case ones, so 'F' and 'f' both give 15.
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A missing digit counts as a bad one, so "%4" at the end fails the whole text instead of
      // reading past it.
      const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Pairs that do not decode are dropped, as a browser's form reader does.
Query parseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    // A pair without "=" gets an empty value, so "a" is written back as "a=".
    auto value = queryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!key || !value) continue;
    q[*key].push_back(*value);
  }
  return q;
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  // Unsigned, so bytes above 127 stay positive and each gives two hex digits: "é" in UTF-8 becomes
  // "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Light with tab 1 and backdrop 2 gives "?backdrop=2&tab=1&theme=light"; a tab of -1 leaves that
// key out.
std::string buildUIQuery(bool light, int tab, int backdrop) {
  Query q;
  if (light) q["theme"].push_back("light");
  if (tab >= 0 && tab <= 2) q["tab"].push_back(std::to_string(tab));
  if (backdrop >= 0 && backdrop <= 2) q["backdrop"].push_back(std::to_string(backdrop));
  if (q.empty()) return {};
  return "?" + encode(q);
}

std::string appendQueryParam(std::string_view url, std::string_view key, std::string_view value) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) {
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    return out + queryEscape(key) + "=" + queryEscape(value);
  }
  boost::urls::url u(*parsed);
  Query q = parseQuery(u.has_query() ? std::string_view(u.encoded_query()) : std::string_view{});
  // Assigning replaces the whole list: setting a to 3 in "/?a=1&a=2" leaves "/?a=3".
  q[std::string(key)] = {std::string(value)};
  u.set_encoded_query(encode(q));
  return std::string(u.buffer());
}

}  // namespace vt::app
