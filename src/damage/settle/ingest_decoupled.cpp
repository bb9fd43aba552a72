// A finished game settled from its own players: a temporary roster made of
// the record's players, with remembered remarks, factors and exclusions or
// the crew lists deciding who counts, takes the live table's place for the
// settlement. The live table is put back before the lock is released, so no
// reader ever sees the temporary one.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "damage/settle/ingest.h"
#include "damage/roster/lobby.h"
#include "damage/roster/modes.h"
#include "damage/settle/report.h"
#include "damage/settle/settle.h"

namespace vt::damage {

namespace {

bool markedTrue(const std::map<std::string, bool>& table, const std::string& key) {
  auto it = table.find(key);
  return it != table.end() && it->second;
}

struct CrewMarks {
  std::vector<bool> crew;
  bool decides = false;
};

// The crew decides who counts once it names at least two of the game's
// players. A player with a PUUID is judged by it alone when PUUIDs were
// given; a name already claimed by PUUID cannot be claimed again by name.
CrewMarks markCrew(const std::vector<MatchIngestPlayer>& recs, const IngestOptions& options) {
  CrewMarks out;
  out.crew.assign(recs.size(), false);
  if (options.CrewPUUIDs.empty() && options.CrewNames.empty()) return out;

  std::size_t marked = 0;
  std::set<std::string> namesByPUUID;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::string puuid = CleanPUUID(recs[i].PUUID);
    if (puuid.empty() || !markedTrue(options.CrewPUUIDs, puuid)) continue;
    out.crew[i] = true;
    ++marked;
    if (std::string n = normName(recs[i].SummonerName); !n.empty()) namesByPUUID.insert(std::move(n));
  }
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (out.crew[i]) continue;
    if (!CleanPUUID(recs[i].PUUID).empty() && !options.CrewPUUIDs.empty()) continue;
    const std::string n = normName(recs[i].SummonerName);
    if (n.empty() || !markedTrue(options.CrewNames, n) || namesByPUUID.contains(n)) continue;
    out.crew[i] = true;
    ++marked;
  }
  out.decides = marked >= 2;
  return out;
}

// The inputs of the game's own table, by player id.
std::map<std::string, ManualSettlePlayer> gameInputs(const std::vector<Player>& table,
                                                     const std::map<std::string, MatchIngestPlayer>& recByID) {
  std::map<std::string, ManualSettlePlayer> rawInputs;
  for (const Player& p : table) {
    rawInputs.insert_or_assign(p.ID, settleInputOf(p, &recByID.at(p.ID)));
  }
  return rawInputs;
}

// The format the game is settled under: ten-player and two-sided custom
// games are played blue against red; a table's "custom10" does not fit a
// game of five.
MatchMode gamePlayMode(MatchMode chosen, const std::vector<Player>& table, const MatchIngestPayload& payload) {
  const auto& recs = payload.Players;
  const bool hasBlue = std::any_of(recs.begin(), recs.end(), [](const auto& r) { return r.Team10p == "blue"; });
  const bool hasRed = std::any_of(recs.begin(), recs.end(), [](const auto& r) { return r.Team10p == "red"; });
  if (countCounted(table) > 5 || (payload.MatchOutcome == kOutcomeCustom && hasBlue && hasRed)) {
    return MatchMode::kCustom10;
  }
  if (chosen == MatchMode::kCustom10) return MatchMode::k221;
  return chosen;
}

// The live side hooks between two counted players of the game; an imported
// game takes no single-round duel.
std::vector<SideHook> hooksForGame(const std::vector<SideHook>& hooks, const std::vector<Player>& table,
                                   bool imported) {
  std::set<std::string> activeIDs;
  for (const Player& p : table) {
    if (!p.Excluded) activeIDs.insert(p.ID);
  }
  std::vector<SideHook> chosen;
  for (const SideHook& h : hooks) {
    if (!h.Active || (imported && h.SingleRound)) continue;
    if (activeIDs.contains(h.PlayerAID) && activeIDs.contains(h.PlayerBID)) chosen.push_back(h);
  }
  return chosen;
}

}  // namespace

RoundResult EngineCore::settleDecoupledIngestLocked(const std::string& queueName, const MatchIngestPayload& payload,
                                                const IngestOptions& options) {
  const std::vector<MatchIngestPlayer>& recs = payload.Players;
  const CrewMarks crew = markCrew(recs, options);

  std::vector<Player> temp;
  temp.reserve(recs.size());
  std::map<std::string, MatchIngestPlayer> recByID;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const MatchIngestPlayer& rec = recs[i];
    // One account seated twice would be settled twice.
    if (const std::string puuid = CleanPUUID(rec.PUUID); !puuid.empty() && recByID.contains(puuid)) continue;
    // The table shows the name without its tag; the tag is kept apart.
    NameAndTag name = SplitNameTag(rec.SummonerName);
    if (name.name.empty()) name.name = fmt::format("{}号玩家", i + 1);

    Player p;
    p.PUUID = CleanPUUID(rec.PUUID);
    p.ID = p.PUUID.empty() ? fmt::format("ing_{}_{}", i + 1, normName(name.name)) : p.PUUID;
    p.Name = name.name;
    p.GameName = name.name;
    p.TagLine = name.tag;
    p.ProfileIconID = rec.ProfileIconID;
    p.ChampionID = rec.ChampionID;
    p.ChampionName = rec.ChampionName;
    p.Floor = rec.Floor;
    p.IsHost = i == 0;
    p.TeamID = ingestTeamID(rec.Team10p);
    p.AvatarColor = std::string(avatarPalette[i % 10]);
    if (std::string remark = recallAliasLocked(p); !remark.empty()) {
      p.CustomName = remark;
      p.Name = std::move(remark);
    }
    p.Factor = recallFactorLocked(p);
    if (crew.decides) {
      p.Excluded = !crew.crew[i];
    } else {
      p.Excluded = !options.Imported && recallExcludedLocked(p);
    }
    recByID.insert_or_assign(p.ID, rec);
    temp.push_back(std::move(p));
  }

  // Nobody would be left to settle: count everyone instead.
  countEveryoneIfTooFew(temp);
  qualifyEqualNames(temp);

  std::vector<SettledPlayer> excludedRecords;
  std::vector<std::string> excludedNames;
  for (const Player& p : temp) {
    if (!p.Excluded) continue;
    const MatchIngestPlayer& rec = recByID.at(p.ID);
    SettledPlayer sp = excludedLineOf(p, rec);
    sp.TeamID = p.TeamID;
    sp.BannedAugments = ownBannedAugmentHits(rec.Augments, p.Name, p.PUUID);
    if (!p.Name.empty()) excludedNames.push_back(p.Name);
    excludedRecords.push_back(std::move(sp));
  }

  const BannedAugmentAttribution banned =
      attributeIngestBannedAugments(temp, recByID, payload.BannedAugmentsDetected);

  // The override was checked on the way in: empty or a known format.
  const MatchMode playMode = gamePlayMode(parseMatchMode(options.ModeOverride).value_or(night.mode), temp, payload);
  const std::vector<SideHook> chosenHooks = hooksForGame(night.hooks, temp, options.Imported);

  // Settled on a table of the game's own players; the live table stays.
  const std::vector<Group> layout = defaultLayout(playMode, temp, nullptr);
  RoundResult round = settleRound(SettleTable{playMode, temp, layout, chosenHooks},
                                  GameNumbers{.gameID = payload.GameID,
                                              .queueName = queueName,
                                              .durationSec = payload.GameDurationSec,
                                              .rawInputs = gameInputs(temp, recByID),
                                              .bannedByPlayer = banned.byPlayer,
                                              .bannedAugments = banned.round,
                                              .extraExcludedNames = std::move(excludedNames)},
                                  night.ledgerRule, static_cast<std::int64_t>(night.history.size()) + 1, now(), nextIDFnLocked());
  round.ExcludedPlayers = std::move(excludedRecords);
  round.CrewSummary = vt::text::trim(options.CrewSummary);
  round.CrewSource = vt::text::trim(options.CrewSource);
  round.Imported = options.Imported;
  stampRoundPlayedAtLocked(round, options.PlayedAtMs, options.Imported);
  round.ReportText = formatRoundReport(round);

  // An imported game is history: it neither ends tonight's duels nor
  // touches tonight's seats.
  if (!options.Imported) {
    completeSingleRoundHooksLocked(round);
    for (Player& p : night.players) p.Floor = 0;
    if (night.mode == MatchMode::k221 && night.groupsLocked) night.groupsLocked = false;
  }

  const bool firstOfNight = night.history.empty();
  night.history.push_back(round);
  night.activeRoundID = round.ID;
  syncSessionTimestampsLocked();
  if (options.Imported && firstOfNight) {
    const std::string today = todayDateStr();
    if (round.SessionDate < today) night.overnightDismissedDate = today;
  }
  persistLocked();
  return round;
}

}  // namespace vt::damage
