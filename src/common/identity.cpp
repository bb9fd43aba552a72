#include "common/identity.h"

#include "common/text.h"

namespace vt {

std::string CleanPUUID(std::string_view puuid) {
  std::string_view s = text::trimView(puuid);
  if (s == kZeroPUUID) return {};
  return std::string(s);
}

}  // namespace vt
