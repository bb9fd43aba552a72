/*
 * Splits player names at the first "#" and builds comparison keys from the parts. NameBeforeTag
 * and TagInName apply the same trim and the same test for a leading "#", so a change to one must
 * be matched in the other.
 */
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
    // For "  Ann  #  CN1 " the cut leaves "Ann  ", and this second trim gives "Ann".
    s = text::trimView(s.substr(0, hash));
  }
  return std::string(s);
}

std::string NameKey(std::string_view name) { return text::toLower(NameBeforeTag(name)); }

std::string TagInName(std::string_view name) {
  const std::string_view s = text::trimView(name);
  const std::size_t hash = s.find('#');
  if (hash == std::string_view::npos || hash == 0) return {};
  return text::trim(s.substr(hash + 1));
}

std::string FullNameKey(std::string_view name, std::string_view tag) {
  std::string key = NameKey(name);
  std::string t = text::trim(tag);
  if (t.empty()) t = TagInName(name);
  // "Foo#" without a given tag ends here, so no key "foo#" is made.
  if (key.empty() || t.empty()) return {};
  key += '#';
  key += text::toLower(t);
  return key;
}

NameAndTag SplitNameTag(std::string_view name, std::string_view tag) {
  NameAndTag out{NameBeforeTag(name), text::trim(tag)};
  if (out.tag.empty()) out.tag = TagInName(name);
  return out;
}

}  // namespace vt
