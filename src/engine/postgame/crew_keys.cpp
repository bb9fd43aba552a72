#include "engine/postgame/crew_keys.h"

#include <algorithm>
#include <array>

#include "common/identity.h"
#include "common/text.h"

namespace vt::engine {
namespace {

// Tested in this order, each once: "(路人)" then "(路人不算)" loses both,
// the other way round keeps "(路人不算)".
constexpr std::array<std::string_view, 4> kStrangerSuffixes = {"(路人不算)", "（路人不算）", "(路人)", "（路人）"};

}  // namespace

std::string stripStrangerTag(std::string_view name) {
  std::string s = text::trim(name);
  for (auto suffix : kStrangerSuffixes) {
    if (s.ends_with(suffix)) s = text::trim(std::string_view(s).substr(0, s.size() - suffix.size()));
  }
  return s;
}

std::string normCrewName(std::string_view name) { return NameKey(stripStrangerTag(name)); }

std::string displayShortName(std::string_view name) { return NameBeforeTag(stripStrangerTag(name)); }

std::string extractCrewTagLine(std::string_view name) { return TagInName(stripStrangerTag(name)); }

std::string fullCrewIDKey(std::string_view name, std::string_view tagLine) {
  // The tag written in the name wins over the one given apart.
  const std::string s = stripStrangerTag(name);
  if (std::string key = FullNameKey(s); !key.empty()) return key;
  return FullNameKey(s, tagLine);
}

}  // namespace vt::engine
