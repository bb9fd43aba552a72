// Match formats: the fall-back to every-player-for-himself, display names,
// the layout tests and the default layouts, each a function of the table it
// is asked about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

// The outside seat of "2+2": players from the fifth on sit here, outside the
// main match, and may still take side hooks.
inline constexpr const char* kOutsideGroupID = "OUT";
inline constexpr const char* kOutsideGroupLabel = "场外把挂位";
inline constexpr const char* kOutsideGroupSubtitle = "不计 2+2 主局 · 可独立把挂";

// The outside seat group holding `playerIDs`.
[[nodiscard]] Group outsideSeatGroup(std::vector<std::string> playerIDs = {});

// "2+2" with fewer than 4 and "2+2+1" with fewer than 5 active players are
// played as "solo"; any other mode is played as chosen.
[[nodiscard]] MatchMode effectiveMode(MatchMode mode, std::int64_t activeCount);

// "212", "2+2", "各自为战", "十人自定义".
[[nodiscard]] std::string ModeDisplayName(MatchMode mode);
// The same for a mode as a record holds it; a text no format knows is shown
// unchanged.
[[nodiscard]] std::string modeDisplayText(std::string_view mode);

// The format a round is settled under. A stored round may hold a mode text
// no format of today knows (older files wrote such): it keeps that text, is
// laid out as "2+2+1" and played as it without the fall-back to solo.
class RoundMode {
 public:
  RoundMode(MatchMode mode) : known_(mode) {}  // NOLINT: implicit on purpose, every format is a round mode
  [[nodiscard]] static RoundMode fromText(std::string_view text);

  // The format, unless the text is an unknown one.
  [[nodiscard]] std::optional<MatchMode> known() const { return known_; }
  // The format whose default layout seats the round.
  [[nodiscard]] MatchMode layoutMode() const { return known_.value_or(MatchMode::k221); }
  // The format the round is played under by `activeCount` players.
  [[nodiscard]] MatchMode played(std::int64_t activeCount) const;
  // The chosen mode's text, and the played one's, as the round records them.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string playedText(std::int64_t activeCount) const;

 private:
  RoundMode() = default;
  std::optional<MatchMode> known_;
  std::string unknownText_;
};

// At least one player, every one on a positive floor, no floor shared.
[[nodiscard]] bool completeFloors(const std::vector<Player>& active);

// At least one group, each holding exactly one player inside the main match.
[[nodiscard]] bool allSingleGroups(const std::vector<Group>& groups);

// Whether a layout suits the effective mode: team modes must not be all
// singles, "solo" must be, "custom10" takes anything.
[[nodiscard]] bool groupsFitMode(const std::vector<Group>& groups, MatchMode playMode);

// The players who count: everyone not excluded, in roster order.
[[nodiscard]] std::vector<Player> countedPlayers(const std::vector<Player>& roster);

// How many players of the roster count.
[[nodiscard]] std::size_t countCounted(const std::vector<Player>& roster);

// A roster of two or more where fewer than two would count is counted
// whole: nobody is left out then.
void countEveryoneIfTooFew(std::vector<Player>& roster);

// Whether the layout seats every counted player of the roster exactly once,
// and nobody else.
[[nodiscard]] bool layoutSeatsCounted(const std::vector<Group>& layout, const std::vector<Player>& roster);

// Whether the layout seats the roster's counted players and suits the format
// they play under `mode`.
[[nodiscard]] bool layoutFits(MatchMode mode, const std::vector<Player>& roster, const std::vector<Group>& layout);

// Whether the counted players all have floors and the layout walks them
// upwards, floor by floor.
[[nodiscard]] bool layoutFollowsFloors(const std::vector<Group>& layout, const std::vector<Player>& roster);

// The default layout of `mode` for the roster's counted players: by floor
// when every floor is known, else in roster order; with a generator, in an
// order drawn from it.
[[nodiscard]] std::vector<Group> defaultLayout(MatchMode mode, const std::vector<Player>& roster,
                                               std::mt19937_64* shuffleWith);

// The layout when it still fits the table (layoutFits), else the default one.
[[nodiscard]] std::vector<Group> fittedLayout(MatchMode mode, const std::vector<Player>& roster,
                                              const std::vector<Group>& layout);

// How the format scores this roster, as the panel explains it.
[[nodiscard]] std::string modeFormula(const RoundMode& mode, const std::vector<Player>& roster);

}  // namespace vt::damage
