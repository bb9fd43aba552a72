/*
 * Extracts the local game client's port, password, protocol and process id from three kinds of
 * text: the lockfile, process command lines and client logs. The parsers work on text the caller
 * has already read, and they skip unusable entries instead of reporting errors. Log parsing reuses
 * the command-line parser and then tries looser searches, with one set of keys keeping duplicates
 * out. Separate helpers read process ids from log file names and install paths from a JSON
 * document.
 */
#include "lcu/credentials.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "common/text.h"

namespace vt::lcu {

namespace {

// Compiled once before any caller runs; RE2 objects are safe to share.
const RE2& appPortPattern() {
  // Two to five digits still admit values such as 99999, so callers check the range with
  // validPort.
  static const RE2 re(R"re(--app-port=["']?(\d{2,5})["']?)re");
  return re;
}
const RE2& authTokenPattern() {
  static const RE2 re(R"re(--remoting-auth-token=["']?([A-Za-z0-9_\-=+/]+)["']?)re");
  return re;
}
const RE2& appPIDPattern() {
  // The number of digits is not limited here; parseDecimal refuses one that overflows 64 bits.
  static const RE2 re(R"re(--app-pid=["']?(\d+)["']?)re");
  return re;
}
const RE2& loopbackAuthURLPattern() {
  // The captures are scheme, password and port, in the order in which the log search receives
  // them.
  static const RE2 re(R"re((https?)://riot:([^@\s"'<>]+)@127\.0\.0\.1:(\d{2,5}))re");
  return re;
}
const RE2& uxLogPIDPattern() {
  // Anchored at the end of the name, so the capture is the number directly before the suffix.
  static const RE2 re(R"re((?i)_(\d+)_LeagueClientUx\.log$)re");
  return re;
}
const RE2& uxLogTwoPIDPattern() {
  static const RE2 re(R"re((?i)_(\d+)_(\d+)_LeagueClientUx\.log$)re");
  return re;
}

// Calling each accessor during static initialisation builds its pattern then. A caller that runs
// even earlier still works, since a function-local static is built on first use.
[[maybe_unused]] const bool kPatternsReady = [] {
  (void)appPortPattern();
  (void)authTokenPattern();
  (void)appPIDPattern();
  (void)loopbackAuthURLPattern();
  (void)uxLogPIDPattern();
  (void)uxLogTwoPIDPattern();
  return true;
}();

// A base-10 integer with an optional sign and nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  // from_chars takes no plus sign, so it is removed first. A second sign is refused, or "+-5"
  // would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Callers apply this before narrowing a parsed port to int, so the cast loses nothing.
bool validPort(std::int64_t p) { return p >= 1 && p <= 65535; }

// The first match of `re` anywhere in `text`, its first capture.
std::optional<std::string_view> firstCapture(std::string_view text, const RE2& re) {
  // The capture points into the given text, so the result is valid only as long as that text is.
  re2::StringPiece cap;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &cap)) return std::nullopt;
  return std::string_view(cap.data(), cap.size());
}

// Uses the first process id in the whole text. A missing, zero or overflowing one gives the
// fallback.
std::int64_t positivePIDIn(std::string_view text, std::int64_t fallback) {
  if (auto cap = firstCapture(text, appPIDPattern())) {
    if (auto v = parseDecimal(*cap); v && *v > 0) return *v;
  }
  return fallback;
}

}  // namespace

// The password is not written, so the JSON alone cannot be turned back into working credentials. A
// process id of 0 counts as not known and is left out.
void to_json(Json& j, const Credentials& c) {
  j = Json::object();
  j["port"] = c.Port;
  j["protocol"] = c.Protocol;
  if (c.PID != 0) j["pid"] = c.PID;
  j["source"] = c.Source;
}

// Process id, protocol and source are not part of the key, so the same login found in two places
// counts as one.
std::string credentialKey(const Credentials& c) { return std::to_string(c.Port) + ":" + c.Password; }

// Reads five fields split by colons and ignores the first: "name:4321:51234:secret:https" gives
// process id 4321, port 51234, password "secret" and protocol "https". A bad number, a port out of
// range or a blank password rejects the whole content.
std::optional<Credentials> ParseLockfileContent(std::string_view content) {
  std::string_view trimmed = text::trimView(content);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::string> fields = text::split(trimmed, ":");
  if (fields.size() < 5) return std::nullopt;
  auto pid = parseDecimal(text::trimView(fields[1]));
  auto port = parseDecimal(text::trimView(fields[2]));
  if (!pid || !port || !validPort(*port)) return std::nullopt;
  std::string password = text::trim(fields[3]);
  if (password.empty()) return std::nullopt;
  std::string protocol = text::toLower(text::trimView(fields[4]));
  // An unfamiliar protocol does not reject the entry; it is taken as https.
  if (protocol != "http" && protocol != "https") protocol = "https";
  return Credentials{static_cast<int>(*port), std::move(password), std::move(protocol), *pid,
                     std::string(kSourceLockfile)};
}

std::vector<Credentials> ParseAllCommandLines(std::string_view input) {
  std::vector<Credentials> out;
  std::string_view all = text::trimView(input);
  if (all.empty()) return out;
  std::set<std::string> seen;
  for (const std::string& raw : text::split(all, "\n")) {
    std::string_view line = text::trimView(raw);
    if (line.empty()) continue;
    auto portText = firstCapture(line, appPortPattern());
    auto token = firstCapture(line, authTokenPattern());
    // Both must stand on the same line, which keeps the port of one process from being paired with
    // the password of another.
    if (!portText || !token) continue;
    auto port = parseDecimal(*portText);
    std::string password = text::trim(*token);
    if (!port || !validPort(*port) || password.empty()) continue;
    Credentials c{static_cast<int>(*port), std::move(password), "https", 0, std::string(kSourceCmdline)};
    // The first line with a given port and password wins. A later duplicate is dropped before its
    // process id is read.
    if (!seen.insert(credentialKey(c)).second) continue;
    if (auto pidText = firstCapture(line, appPIDPattern())) {
      // When the id is missing or does not parse, PID stays 0, which the log parser later replaces
      // with its fallback.
      if (auto v = parseDecimal(*pidText)) c.PID = *v;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::int64_t ExtractPIDFromUxLogName(std::string_view name) {
  auto cap = firstCapture(text::trimView(name), uxLogPIDPattern());
  if (!cap) return 0;
  auto v = parseDecimal(*cap);
  return v && *v > 0 ? *v : 0;
}

// The second number is listed first: a name ending in "_111_222_LeagueClientUx.log" gives 222,
// then 111. Equal numbers are listed once, and zero or overflowing ones are left out.
std::vector<std::int64_t> ExtractPIDsFromUxLogName(std::string_view name) {
  std::string_view trimmed = text::trimView(name);
  std::vector<std::int64_t> out;
  re2::StringPiece first, second;
  if (RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), uxLogTwoPIDPattern(), &first,
                        &second)) {
    auto b = parseDecimal(std::string_view(second.data(), second.size()));
    if (b && *b > 0) out.push_back(*b);
    auto a = parseDecimal(std::string_view(first.data(), first.size()));
    if (a && *a > 0 && (out.empty() || out.front() != *a)) out.push_back(*a);
  }
  if (!out.empty()) return out;
  // Reached when the two-number pattern gave nothing usable, as for a name with a single number.
  if (std::int64_t one = ExtractPIDFromUxLogName(trimmed); one > 0) out.push_back(one);
  return out;
}

bool IsUxLogFileName(std::string_view name) {
  std::string lower = text::toLower(text::trimView(name));
  // Tracing logs can share the suffix, so they are excluded by name. The comparison is on the
  // lower-cased name, hence the lower-case literals.
  return std::string_view(lower).ends_with("_leagueclientux.log") && !text::contains(lower, "-tracing");
}

// Runs three searches in order: complete command lines, then port and password found apart, then
// loopback URLs. Results keep that order.
std::vector<Credentials> ParseAllUxLogCredentials(std::string_view input, std::int64_t fallbackPID) {
  std::vector<Credentials> out;
  out.reserve(4);
  if (text::isBlank(input)) return out;
  std::set<std::string> seen;
  // Each find passes through here: it is checked, compared with earlier finds, marked as coming
  // from a log and given the fallback process id if it has none.
  auto add = [&](Credentials c) {
    if (!validPort(c.Port) || text::isBlank(c.Password)) return;
    // The earlier search wins, so a URL repeating a known port and password adds nothing, even if
    // its scheme differs.
    if (!seen.insert(credentialKey(c)).second) return;
    c.Source = std::string(kSourceUxLog);
    if (c.PID == 0) c.PID = fallbackPID;
    out.push_back(std::move(c));
  };

  for (Credentials& c : ParseAllCommandLines(input)) add(std::move(c));

  // Tried only when no single line gave a result, because the first port and the first password of
  // a whole log need not belong together.
  if (out.empty()) {
    // Port and token may stand on different lines of a log.
    auto portText = firstCapture(input, appPortPattern());
    auto token = firstCapture(input, authTokenPattern());
    if (portText && token) {
      auto port = parseDecimal(*portText);
      std::string password = text::trim(*token);
      if (port && validPort(*port) && !password.empty()) {
        // The source can stay empty because add() fills it in.
        add({static_cast<int>(*port), std::move(password), "https", positivePIDIn(input, fallbackPID), ""});
      }
    }
  }

  // This search runs even when the earlier ones succeeded, so a log can yield further logins. Each
  // match moves rest past itself, which is what ends the loop.
  re2::StringPiece rest(input.data(), input.size());
  re2::StringPiece scheme, token, portText;
  while (RE2::FindAndConsume(&rest, loopbackAuthURLPattern(), &scheme, &token, &portText)) {
    auto port = parseDecimal(std::string_view(portText.data(), portText.size()));
    std::string password = text::trim(std::string_view(token.data(), token.size()));
    if (!port || !validPort(*port) || password.empty()) continue;
    add({static_cast<int>(*port), std::move(password), std::string(scheme.data(), scheme.size()),
         positivePIDIn(input, fallbackPID), ""});
  }
  return out;
}

std::vector<std::string> ParseRiotClientInstallsJSON(std::string_view bytes) {
  std::vector<std::string> out;
  // Exceptions are off, so malformed JSON comes back as a discarded value and leads to an empty
  // list.
  Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return out;
  if (doc.is_null()) return out;
  // Keys match the field without regard to letter case, as the launcher's
  // own readers do; the exact spelling wins over a folded one.
  const Json* clients = nullptr;
  // Once the exact key is seen, folded spellings are ignored. Until then a later folded key
  // replaces an earlier one.
  bool exact = false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "associated_client") {
      clients = &it.value();
      exact = true;
    } else if (!exact && text::equalFold(it.key(), "associated_client")) {
      clients = &it.value();
    }
  }
  if (clients == nullptr || clients->is_null()) return out;
  if (!clients->is_object()) return {};
  // The install paths are the keys of this object; its values are not read.
  for (auto it = clients->begin(); it != clients->end(); ++it) {
    std::string path = text::trim(it.key());
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.empty()) continue;
    // Together with the trimming above, "C:/Games/A/" becomes "C:\Games\A".
    std::replace(path.begin(), path.end(), '/', '\\');
    out.push_back(std::move(path));
  }
  // Sorted after the rewriting, since trimming and changing slashes can alter the order of the
  // keys.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vt::lcu
