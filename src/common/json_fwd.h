#pragma once

// The JSON type by name only, for headers that declare to_json/readJson:
// the full library (common/json.h) is needed only where values are built
// or read, which keeps it out of most translation units.

#include <nlohmann/json_fwd.hpp>

namespace vt {

using Json = nlohmann::ordered_json;

}  // namespace vt
