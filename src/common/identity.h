// Identity helpers shared by every area that keeps or compares game accounts.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// The game client's placeholder for "no account".
inline constexpr std::string_view kZeroPUUID = "00000000-0000-0000-0000-000000000000";

// A PUUID trimmed of white space; the all-zero placeholder gives the empty
// text. Case is kept and the form is not checked.
[[nodiscard]] std::string CleanPUUID(std::string_view puuid);

// A player's "game name#tag" as every area compares it: trimmed, lower
// case, cut before the first "#" unless the "#" stands first, trimmed again.
// Stored files key people by it, so it never changes.
[[nodiscard]] std::string NameKey(std::string_view name);
// The same cut for showing: trimmed, case kept, the tag left off.
[[nodiscard]] std::string NameBeforeTag(std::string_view name);
// The tag line written in a name: what follows the first "#" of the trimmed
// name, trimmed, case kept. Empty when there is no "#", when it stands first
// (such a "#" belongs to the name) or when nothing follows it.
[[nodiscard]] std::string TagInName(std::string_view name);
// The full "name#tag" key: NameKey(name), "#", the tag lower-cased. The tag
// is `tag` trimmed, else the one written in the name; empty unless both
// halves are there.
[[nodiscard]] std::string FullNameKey(std::string_view name, std::string_view tag = {});

// A name and its tag line held apart, as the readers of the game client
// store them: the name without its tag (NameBeforeTag), and `tag` trimmed or,
// when that is blank, the tag written in the name.
struct NameAndTag {
  std::string name;
  std::string tag;
};
[[nodiscard]] NameAndTag SplitNameTag(std::string_view name, std::string_view tag = {});

}  // namespace vt
