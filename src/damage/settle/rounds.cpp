/*
 * Flattens a settled round into one list of players and searches stored rounds for a clash of
 * shown names. The search adds the excluded players to that list itself, and its result points
 * into the caller's history, so it lasts only as long as that list stays unchanged.
 */
#include "damage/settle/rounds.h"

#include "common/text.h"

namespace vt::damage {

std::vector<SettledPlayer> roundPlayersOf(const RoundResult& round) {
  std::vector<SettledPlayer> out;
  for (const SettledGroup& g : round.Groups) {
    out.insert(out.end(), g.Players.begin(), g.Players.end());
  }
  out.insert(out.end(), round.OutsidePlayers.begin(), round.OutsidePlayers.end());
  return out;
}

bool sameShownName(std::string_view a, std::string_view b) {
  return vt::text::equalFold(vt::text::trimView(a), vt::text::trimView(b));
}

const RoundResult* roundWithNameTaken(const RoundList& history,
                                      const std::function<bool(const SettledPlayer&)>& isPerson,
                                      std::string_view name) {
  for (const RoundResult& round : history) {
    std::vector<SettledPlayer> people = roundPlayersOf(round);
    people.insert(people.end(), round.ExcludedPlayers.begin(), round.ExcludedPlayers.end());
    bool played = false;
    bool taken = false;
    for (const SettledPlayer& sp : people) {
      if (isPerson(sp)) {
        played = true;
      } else if (sameShownName(sp.Name, name)) {
        taken = true;
      }
    }
    // Decided after the whole round is read, because the namesake may be listed before the person.
    if (played && taken) return &round;
  }
  return nullptr;
}

}  // namespace vt::damage
