#include "engine/crew_keys.h"

#include <algorithm>
#include <array>

#include "common/identity.h"
#include "common/text.h"

namespace vt::engine {
namespace {

// Tested in this order, each once: "(路人)" then "(路人不算)" loses both,
// the other way round keeps "(路人不算)".
constexpr std::array<std::string_view, 4> kStrangerSuffixes = {"(路人不算)", "（路人不算）", "(路人)", "（路人）"};

// Position of a "#" after the first character, else npos. '#' is ASCII, so
// a byte offset above 0 is past the first character whatever its width.
std::size_t hashAfterFirst(std::string_view s) {
  const auto i = s.find('#');
  return i == std::string_view::npos || i == 0 ? std::string_view::npos : i;
}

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

std::string extractCrewTagLine(std::string_view name) {
  const std::string s = stripStrangerTag(name);
  const auto i = hashAfterFirst(s);
  if (i == std::string_view::npos || i + 1 >= s.size()) return {};
  return text::trim(std::string_view(s).substr(i + 1));
}

std::string fullCrewIDKey(std::string_view name, std::string_view tagLine) {
  const std::string s = text::toLower(stripStrangerTag(name));
  if (const auto i = hashAfterFirst(s); i != std::string_view::npos && i + 1 < s.size()) {
    std::string head = text::trim(std::string_view(s).substr(0, i));
    std::string tail = text::trim(std::string_view(s).substr(i + 1));
    if (!head.empty() && !tail.empty()) return head + "#" + tail;
  }
  std::string norm = normCrewName(name);
  std::string tag = text::lowerTrim(tagLine);
  if (norm.empty() || tag.empty()) return {};
  return norm + "#" + tag;
}

bool isDecimalGameID(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace vt::engine
