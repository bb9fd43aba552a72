#pragma once

// JSON helpers over nlohmann::ordered_json, which keeps keys in the order we
// insert them so records serialise with their fields in declared order.
//
// Reading is strict about types: a value of the wrong JSON type throws
// JsonTypeError so the caller can treat the whole file as unreadable, while
// a missing key or a null leaves the target as it was.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json_fwd.h"

namespace vt {

class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

[[noreturn]] inline void typeError(std::string_view where, std::string_view want, const Json& got) {
  std::string msg = "json: ";
  msg += where.empty() ? std::string_view("value") : where;
  msg += ": want ";
  msg += want;
  msg += ", got ";
  msg += got.type_name();
  throw JsonTypeError(msg);
}

inline std::string child(std::string_view where, std::string_view key) {
  std::string out(where);
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

inline std::string index(std::string_view where, std::size_t i) {
  return std::string(where) + "[" + std::to_string(i) + "]";
}

}  // namespace json_detail

// Record types opt in with an ADL-found `void readJson(const Json&, T&)`
// that reads its own fields with getOpt.
template <class T>
concept JsonReadable = requires(const Json& j, T& out) { readJson(j, out); };

// Reads `v` into `out`, strictly by type. Null leaves `out` unchanged
// (inside lists and tables a null element becomes a default value).
template <class T>
void readStrict(const Json& v, T& out, std::string_view where = {}) {
  if (v.is_null()) return;
  if constexpr (std::is_same_v<T, Json>) {
    out = v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) json_detail::typeError(where, "boolean", v);
    out = v.template get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) json_detail::typeError(where, "string", v);
    out = v.template get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T>) {
    // Floats such as 1.5 or 1e3 are refused, as are integers out of range.
    if (v.is_number_unsigned()) {
      auto u = v.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        json_detail::typeError(where, "integer in range", v);
      }
      out = static_cast<T>(u);
    } else if (v.is_number_integer()) {
      auto i = v.template get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) json_detail::typeError(where, "unsigned integer", v);
        if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
          json_detail::typeError(where, "integer in range", v);
        }
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
          json_detail::typeError(where, "integer in range", v);
        }
      }
      out = static_cast<T>(i);
    } else {
      json_detail::typeError(where, "integer", v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) json_detail::typeError(where, "number", v);
    out = v.template get<T>();
  } else if constexpr (json_detail::IsOptional<T>::value) {
    typename T::value_type inner{};
    readStrict(v, inner, where);
    out = std::move(inner);
  } else if constexpr (json_detail::IsVector<T>::value) {
    if (!v.is_array()) json_detail::typeError(where, "array", v);
    T result;
    result.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      readStrict(v[i], item, json_detail::index(where, i));
      result.push_back(std::move(item));
    }
    out = std::move(result);
  } else if constexpr (json_detail::IsStringMap<T>::value) {
    if (!v.is_object()) json_detail::typeError(where, "object", v);
    T result;
    for (const auto& [key, value] : v.items()) {
      typename T::mapped_type item{};
      readStrict(value, item, json_detail::child(where, key));
      result.insert_or_assign(key, std::move(item));
    }
    out = std::move(result);
  } else if constexpr (JsonReadable<T>) {
    if (!v.is_object()) json_detail::typeError(where, "object", v);
    readJson(v, out);
  } else {
    static_assert(sizeof(T) == 0, "readStrict: no strict reader for this type");
  }
}

// Reads `j[key]` into `out`. Returns true when the key was present and not
// null. Throws JsonTypeError when `j` is not an object or the value has the
// wrong type.
template <class T>
bool getOpt(const Json& j, const char* key, T& out) {
  if (!j.is_object()) json_detail::typeError({}, "object", j);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  readStrict(*it, out, key);
  return true;
}

// Deeper than any file we write by far; the library's copies and our own
// readers recurse once per level, so a hostile file must stop well before
// the stack does.
inline constexpr int kMaxJsonDepth = 128;

namespace json_detail {

// Whether arrays and objects nest deeper than `limit` anywhere in `text`,
// brackets inside strings not counted; with `firstValueOnly`, only in the
// first value (after a byte-order mark), for a reader that stops there.
// Unbalanced text is left to the parser.
[[nodiscard]] inline bool nestsDeeperThan(std::string_view text, int limit, bool firstValueOnly = false) {
  if (firstValueOnly && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      if (firstValueOnly && depth == 0) return false;  // a text holds no nesting
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      if (--depth <= 0 && firstValueOnly) return false;
    } else if (firstValueOnly && depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return false;  // a scalar holds no nesting
    }
  }
  return false;
}

}  // namespace json_detail

// Parses text as JSON. Anything the text cannot be taken as becomes an
// Error, never an exception: a syntax error, a number beyond the range of a
// double (1e400, an integer of hundreds of digits), nesting deeper than
// kMaxJsonDepth.
[[nodiscard]] inline Result<Json> parseJson(std::string_view text) {
  if (json_detail::nestsDeeperThan(text, kMaxJsonDepth)) {
    return fail("json: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

// Two-space indented text without a trailing newline, the form of every
// data file. Invalid UTF-8 in strings is written as U+FFFD rather than throwing.
[[nodiscard]] inline std::string dumpIndented(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

[[nodiscard]] inline std::string dumpCompact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JSON object with the map's keys in ascending byte order, values converted
// by `conv` (by default, nlohmann's own conversion). Tables in data files are
// always written this way, independent of the container they live in.
template <class Map, class Conv>
[[nodiscard]] Json sortedObject(const Map& m, Conv conv) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  if constexpr (!std::is_same_v<Map, std::map<typename Map::key_type, typename Map::mapped_type>>) {
    std::sort(entries.begin(), entries.end(),
              [](auto* a, auto* b) { return std::string_view(a->first) < std::string_view(b->first); });
  }
  Json out = Json::object();
  for (const auto* e : entries) out[std::string(e->first)] = conv(e->second);
  return out;
}

template <class Map>
[[nodiscard]] Json sortedObject(const Map& m) {
  return sortedObject(m, [](const auto& v) { return Json(v); });
}

}  // namespace vt
