#include "common/identity.h"

#include "common/text.h"

namespace vt {

std::string CleanPUUID(std::string_view puuid) {
  std::string_view s = text::trimView(puuid);
  if (s == kZeroPUUID) return {};
  return std::string(s);
}

std::string NameBeforeTag(std::string_view name) {
  std::string_view s = text::trimView(name);
  if (const std::size_t hash = s.find('#'); hash != std::string_view::npos && hash > 0) {
    s = text::trimView(s.substr(0, hash));
  }
  return std::string(s);
}

std::string NameKey(std::string_view name) { return text::toLower(NameBeforeTag(name)); }

}  // namespace vt
