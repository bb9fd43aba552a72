#pragma once
// Checks shared by the targets that read the game client's answers: a failed
// check aborts with a line saying what broke, so the finding explains itself.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "lcu/rest.h"
#include "lcu/value.h"

namespace vt::fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) broken(what);
}

// The client's answer as the program decodes it; none for bytes it refuses.
inline std::optional<lcu::Value> clientAnswer(std::string_view bytes) {
  auto v = lcu::DecodeJSONUseNumber(bytes);
  if (!v) return std::nullopt;
  return *std::move(v);
}

inline bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const text::DecodedRune r = text::decodeRune(s);
    if (r.rune == text::kReplacementChar && !s.starts_with("\xEF\xBF\xBD")) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

inline bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A record read from the client is written to the program's files and
// answers as JSON: every text must be valid UTF-8 (else the writer swaps
// bytes for U+FFFD and the record changes), and reading the text back must
// give the same record.
template <class T>
void requireJsonRoundTrip(const T& value, const char* what) {
  const Json j = value;
  std::string strict;
  try {
    strict = j.dump();
  } catch (const Json::exception&) {
    broken(what);  // a text that is not UTF-8
  }
  auto back = parseJson(strict);
  require(back.has_value(), what);
  T again{};
  try {
    again = back->template get<T>();
  } catch (const std::exception&) {
    broken(what);
  }
  require(again == value, what);
}

}  // namespace vt::fuzz
