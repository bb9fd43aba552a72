// Helpers the folder's files share; not for other folders.
#pragma once

#include <string_view>

namespace vt::protocol::internal {

// True when the text begins with "http://" or "https://" in any letter case.
[[nodiscard]] bool beginsWithHTTPScheme(std::string_view text);

}  // namespace vt::protocol::internal
