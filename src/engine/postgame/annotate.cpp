/*
 * Writes a settled round's scoring into an ingest record after pairing the record's players with
 * the round's settled ones. The settled players are first flattened into slots, with gaps filled
 * from the roster. One pass over the whole record assigns slots by PUUID, then a second sends the
 * players left over to fallbackMatch; both mark the shared `taken` list, so a slot goes to one
 * player at most. The last loop clears and rewrites the player fields, and the round's mode, label
 * and winners follow.
 */
#include "engine/postgame/annotate.h"

#include <map>
#include <optional>

#include "common/identity.h"
#include "common/mode.h"
#include "common/text.h"
#include "engine/postgame/crew_keys.h"

namespace vt::engine {
namespace {

// One settled player prepared for matching.
struct slot {
  const damage::SettledPlayer* sp = nullptr;
  std::string puuid;
  std::string gameName;
  std::string tagLine;
  std::string group;
  std::int64_t mult = 1;
};

// Returns the index of a free slot for a player the PUUID pass left over, or nullopt. Earlier
// rungs win, and within a name rung the lowest slot index wins.
std::optional<std::size_t> fallbackMatch(const MatchIngestPlayer& p, const std::string& pu,
                                         const std::vector<slot>& slots, const std::vector<bool>& taken) {
  const std::string& name = p.SummonerName;
  const std::string tag = extractCrewTagLine(name);
  // A PUUID on only one side does not block a slot; two that differ do, even when the names agree.
  auto usable = [&](std::size_t i) {
    return !taken[i] && !(!pu.empty() && !slots[i].puuid.empty() && pu != slots[i].puuid);
  };
  auto tagConflict = [&](const slot& s) { return !tag.empty() && !s.tagLine.empty() && !text::equalFold(tag, s.tagLine); };

  if (const std::string k = fullCrewIDKey(name, ""); !k.empty()) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const slot& s = slots[i];
      if (!usable(i) || s.tagLine.empty()) continue;
      if (fullCrewIDKey(s.gameName, s.tagLine) == k || fullCrewIDKey(s.sp->Name, s.tagLine) == k) return i;
    }
  }
  const std::string b = NameKey(name);
  if (!b.empty()) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const slot& s = slots[i];
      if (usable(i) && !tagConflict(s) && !s.gameName.empty() && NameKey(s.gameName) == b) return i;
    }
  }
  // The champion decides only when one usable slot has it: with two free Lux slots the count is 2
  // and the search goes on to the shown name.
  if (!p.ChampionName.empty()) {
    std::optional<std::size_t> only;
    int count = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (usable(i) && slots[i].sp->ChampionName == p.ChampionName) {
        ++count;
        only = i;
      }
    }
    if (count == 1) return only;
  }
  // An empty key would equal that of a slot whose own name gives an empty key, so it must not
  // reach the comparison below.
  if (b.empty()) return std::nullopt;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const slot& s = slots[i];
    if (usable(i) && !tagConflict(s) && NameKey(s.sp->Name) == b) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string ModeLabel(std::string_view mode) {
  switch (parseMatchMode(mode).value_or(MatchMode::k221)) {
    case MatchMode::k22: return "2+2";
    case MatchMode::kSolo: return "各自为战";
    case MatchMode::kCustom10: return "十人自定义";
    case MatchMode::k221: break;
  }
  return "212";
}

void annotateIngestWithRoundAndRoster(MatchIngestPayload& record, const damage::RoundResult& round,
                                      const std::vector<damage::Player>& roster) {
  if (round.IsRemake) return;
  // With duplicate roster ids emplace keeps the first entry.
  std::map<std::string, const damage::Player*> byID;
  for (const auto& p : roster) byID.emplace(p.ID, &p);

  std::vector<slot> slots;
  auto addSlot = [&](const damage::SettledPlayer& sp, std::string group, std::int64_t mult) {
    const damage::Player* rp = nullptr;
    if (auto it = byID.find(sp.PlayerID); it != byID.end()) rp = it->second;
    slot s;
    s.sp = &sp;
    s.puuid = CleanPUUID(sp.PUUID);
    if (s.puuid.empty() && rp != nullptr) s.puuid = CleanPUUID(rp->PUUID);
    s.gameName = !sp.GameName.empty() ? sp.GameName : (rp != nullptr ? rp->GameName : "");
    // The roster's tag comes first; without one it is taken from the game name, which must be set
    // by then.
    s.tagLine = rp != nullptr ? text::trim(rp->TagLine) : "";
    if (s.tagLine.empty()) s.tagLine = extractCrewTagLine(s.gameName);
    s.group = std::move(group);
    s.mult = mult;
    slots.push_back(std::move(s));
  };
  const bool solo = isMode(round.Mode, MatchMode::kSolo);
  for (const auto& g : round.Groups) {
    for (const auto& sp : g.Players) addSlot(sp, solo ? "" : g.ID, g.Multiplier);
  }
  for (const auto& sp : round.OutsidePlayers) addSlot(sp, "OUT", 1);

  std::vector<bool> taken(slots.size(), false);
  std::vector<std::optional<std::size_t>> assigned(record.Players.size());
  for (std::size_t pi = 0; pi < record.Players.size(); ++pi) {
    const std::string pu = CleanPUUID(record.Players[pi].PUUID);
    if (pu.empty()) continue;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (taken[i]) continue;
      if (CleanPUUID(slots[i].sp->PlayerID) == pu || (!slots[i].puuid.empty() && slots[i].puuid == pu)) {
        assigned[pi] = i;
        taken[i] = true;
        break;
      }
    }
  }
  // Starts only after the PUUID pass has ended, so that a name or champion match cannot take a
  // slot whose PUUID owner stands later in the record.
  for (std::size_t pi = 0; pi < record.Players.size(); ++pi) {
    if (assigned[pi]) continue;
    if (auto i = fallbackMatch(record.Players[pi], CleanPUUID(record.Players[pi].PUUID), slots, taken)) {
      assigned[pi] = *i;
      taken[*i] = true;
    }
  }

  for (std::size_t pi = 0; pi < record.Players.size(); ++pi) {
    auto& p = record.Players[pi];
    p.DisplayName.clear();
    p.Group.clear();
    p.GroupMultiplier = 0;
    p.FactorPct = 0;
    p.Excluded = false;
    if (!assigned[pi]) {
      p.Excluded = true;
      continue;
    }
    const slot& s = slots[*assigned[pi]];
    // Names are compared by key, so a summoner name that differs only by its tag sets no display
    // name.
    if (!s.sp->Name.empty() && NameKey(s.sp->Name) != NameKey(p.SummonerName)) p.DisplayName = s.sp->Name;
    p.Group = s.group;
    // A multiplier of 1, which outside players also get, is recorded as 0; 2 is recorded as 2.
    if (s.mult > 1) p.GroupMultiplier = s.mult;
    p.FactorPct = s.sp->PersonalFactor;
  }
  record.AssistantMode = round.Mode;
  record.AssistantModeLabel = ModeLabel(round.Mode);
  record.WinnerLabels = round.WinnerLabels;
}

}  // namespace vt::engine
