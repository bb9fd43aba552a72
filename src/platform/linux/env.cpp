/*
 * Wraps the process environment so that an unset variable (nullopt) stays distinct from one set to
 * an empty string; setEnv replaces an existing value.
 */
#include "platform/env.h"

#include <stdlib.h>

namespace vt::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace vt::platform
