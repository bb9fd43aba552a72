// A room PIN as the binding and migration files keep it: sealed, never plain.
// Older files held it plain; such a file is read, and saved again sealed.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace vt::engine {

struct StoredPin {
  std::string pin;     // trimmed; empty when the file holds none or it cannot be unsealed
  bool plain = false;  // the file still holds a plain PIN and should be saved again
};

// The PIN under `sealedKey`, else (only when that key is absent) the plain
// one under `plainKey`. A field of the wrong type throws JsonTypeError.
[[nodiscard]] StoredPin readStoredPin(const Json& file, const char* sealedKey, const char* plainKey);

// Seals the trimmed PIN under `sealedKey`; a blank PIN writes nothing.
[[nodiscard]] Status writeStoredPin(Json& file, const char* sealedKey, std::string_view pin);

}  // namespace vt::engine
