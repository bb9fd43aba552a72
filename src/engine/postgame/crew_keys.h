// Name keys under which players from different sources (lobby, game-flow
// session, friends list, match history, the damage roster) are compared.
// Pure functions of text; a stranger tag the user typed into a roster name
// never changes who a player is.
#pragma once

#include <string>
#include <string_view>

namespace vt::engine {

// Trimmed, with each stranger suffix cut at most once in a fixed order.
[[nodiscard]] std::string stripStrangerTag(std::string_view name);
// Lower case, cut before a "#" that follows the first character.
[[nodiscard]] std::string normCrewName(std::string_view name);
// As normCrewName, letter case kept.
[[nodiscard]] std::string displayShortName(std::string_view name);
// The tag line written into a name ("Ann#TAG"), else empty (TagInName).
[[nodiscard]] std::string extractCrewTagLine(std::string_view name);
// "name#tag" in lower case (FullNameKey) from a full name, else from a name
// and a tag line; empty when either half is missing.
[[nodiscard]] std::string fullCrewIDKey(std::string_view name, std::string_view tagLine);

}  // namespace vt::engine
