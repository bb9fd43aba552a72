#pragma once

// Field helpers for the JSON forms of records: writers that keep keys in
// field order and leave the "omitted when empty" keys out for the empty
// text, 0, false and the empty list, and the reader of a list field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace vt::json_fields {

template <class T>
void put(Json& j, const char* key, const T& v) {
  j[key] = v;
}

inline void putText(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

inline void putInt(Json& j, const char* key, std::int64_t v) {
  if (v != 0) j[key] = v;
}

inline void putFlag(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}

template <class T>
Json listOf(const std::vector<T>& v) {
  Json arr = Json::array();
  for (const auto& e : v) arr.push_back(Json(e));
  return arr;
}

// Always written, as a list even when empty.
template <class T>
void putList(Json& j, const char* key, const std::vector<T>& v) {
  j[key] = listOf(v);
}

template <class T>
void putListIfAny(Json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = listOf(v);
}

// A list that was never filled is written as null.
template <class T>
void putOptionalList(Json& j, const char* key, const std::optional<std::vector<T>>& v) {
  if (v) {
    j[key] = listOf(*v);
  } else {
    j[key] = nullptr;
  }
}

// Reads a list or table field. Null empties a plain one, like a missing list
// in a fresh record; an optional one keeps null as "never filled".
template <class T>
void getList(const Json& j, const char* key, T& out) {
  if (getOpt(j, key, out)) return;
  if (j.find(key) != j.end()) {
    if constexpr (json_detail::IsOptional<T>::value) {
      out.reset();
    } else {
      out.clear();
    }
  }
}

}  // namespace vt::json_fields
