#pragma once

#include <optional>
#include <string>

namespace vt::platform {

// The variable's value, or none when it is not set.
[[nodiscard]] std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

}  // namespace vt::platform
