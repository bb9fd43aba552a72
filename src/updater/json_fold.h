#pragma once

// Release answers are read like Go reads JSON into records: a key matches
// its field exactly or, failing that, without regard to letter case; a value
// of the wrong type is a decoding error (JsonTypeError).

#include "common/json.h"
#include "common/text.h"

namespace vt::updater::detail {

inline const Json* findFold(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::equalFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

template <class T>
void getFold(const Json& obj, std::string_view key, T& out) {
  if (const Json* v = findFold(obj, key)) readStrict(*v, out, key);
}

}  // namespace vt::updater::detail
