#pragma once

// One table of fields per record drives its JSON form: the writer (keys in
// table order), the reader and the list of keys the record knows.
//
//   inline constexpr auto kHookFields = std::tuple{
//       field("id", &SideHook::ID),
//       unlessEmpty("note", &SideHook::Note),
//   };
//   void to_json(Json& j, const SideHook& v) { json_table::write(j, v, kHookFields); }
//   void readJson(const Json& j, SideHook& v) { json_table::read(j, v, kHookFields); }
//
// A field is written always, left out when empty (the empty text, 0, false,
// the empty list or table, no value), or written as null when empty. Lists
// and tables read null as empty; every value reads strictly by type.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/json.h"

namespace vt::json_table {

enum class Kept { Always, UnlessEmpty, NullIfEmpty };

template <class M>
[[nodiscard]] bool isEmpty(const M& v) {
  if constexpr (json_detail::IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return v == M{};
  }
}

// The value's own form: tables in ascending key order, no value as null.
template <class M>
[[nodiscard]] Json formOf(const M& v) {
  if constexpr (json_detail::IsOptional<M>::value) {
    return v ? formOf(*v) : Json(nullptr);
  } else if constexpr (json_detail::IsStringMap<M>::value) {
    return sortedObject(v);
  } else {
    return Json(v);
  }
}

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Kept kept = Kept::Always;
  // A form of the value other than its own (it may look at the record).
  Json (*form)(const T& record, const M& value) = nullptr;
  // A reader other than the strict one.
  void (*reader)(const Json& object, const char* key, M& out) = nullptr;

  [[nodiscard]] constexpr Field as(Json (*f)(const T&, const M&)) const {
    Field out = *this;
    out.form = f;
    return out;
  }
  [[nodiscard]] constexpr Field readBy(void (*r)(const Json&, const char*, M&)) const {
    Field out = *this;
    out.reader = r;
    return out;
  }

  // The value as written, or none when the key is left out.
  [[nodiscard]] std::optional<Json> value(const T& record) const {
    const M& v = record.*member;
    if (kept != Kept::Always && isEmpty(v)) {
      if (kept == Kept::UnlessEmpty) return std::nullopt;
      return Json(nullptr);
    }
    return form != nullptr ? form(record, v) : formOf(v);
  }

  void put(Json& j, const T& record) const {
    if (auto v = value(record)) j[std::string(key)] = std::move(*v);
  }

  void get(const Json& j, T& record) const {
    const std::string k(key);
    M& out = record.*member;
    if (reader != nullptr) {
      reader(j, k.c_str(), out);
      return;
    }
    if (getOpt(j, k.c_str(), out)) return;
    if constexpr (json_detail::IsVector<M>::value || json_detail::IsStringMap<M>::value) {
      if (j.find(k) != j.end()) out.clear();  // null empties a list
    } else if constexpr (json_detail::IsOptional<M>::value) {
      if (j.find(k) != j.end()) out.reset();
    }
  }
};

template <class T, class M>
[[nodiscard]] constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, Kept::Always};
}
template <class T, class M>
[[nodiscard]] constexpr Field<T, M> unlessEmpty(std::string_view key, M T::*member) {
  return {key, member, Kept::UnlessEmpty};
}
template <class T, class M>
[[nodiscard]] constexpr Field<T, M> nullIfEmpty(std::string_view key, M T::*member) {
  return {key, member, Kept::NullIfEmpty};
}

template <class T, class Table>
void write(Json& j, const T& v, const Table& table) {
  j = Json::object();
  j.get_ref<Json::object_t&>().reserve(std::tuple_size_v<Table>);
  std::apply([&](const auto&... f) { (f.put(j, v), ...); }, table);
}

template <class T, class Table>
void read(const Json& j, T& v, const Table& table) {
  if (!j.is_object()) json_detail::typeError({}, "object", j);
  std::apply([&](const auto&... f) { (f.get(j, v), ...); }, table);
}

// The keys of a table, in its order.
template <class Table>
[[nodiscard]] constexpr auto keysOf(const Table& table) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, table);
}

}  // namespace vt::json_table
