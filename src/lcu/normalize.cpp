/*
 * Turns the client's two forms of a finished match, the end-of-game block and the match detail,
 * into one MatchIngestPayload, and fills missing augments of an existing record from either. Both
 * normalizers first look for the local player's team, then build a line for each human player on
 * the teams they read, and leave sorting, outcome text and queue name to a shared last step. The
 * backfills run the matching normalizer over all teams and pair its lines with the record's by
 * identity, champion or name. Nothing is kept between calls.
 */
#include "lcu/normalize.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"

namespace vt::lcu {

namespace {

enum class Outcome { Unknown, Win, Loss };

// The outcome a statistics object tells.
Outcome ruleW(const Value& s) {
  // A win is tested before a loss. An object with neither a positive counter nor a win key stays
  // Unknown rather than becoming a loss, which lets the caller go on to another source.
  if (safeInt(s["WIN"]) > 0 || asBool(s["win"])) return Outcome::Win;
  if (safeInt(s["LOSE"]) > 0 || isExplicitFalse(s["win"])) return Outcome::Loss;
  return Outcome::Unknown;
}

// A statistic under its upper-case key or, when that reads 0, its camel-case one.
std::int64_t stat(const Value& s, const char* upper, const char* lower) {
  return firstPositiveInt({safeInt(s[upper]), safeInt(s[lower])});
}

// A name that already carries a '#' keeps its own tag: "Alice#CN1" with tag "KR9" stays
// "Alice#CN1".
std::string joinTag(std::string name, const std::string& tag) {
  if (!tag.empty() && name.find('#') == std::string::npos) name += "#" + tag;
  return name;
}

// Keeps the order of first appearance and drops repeats and ids below 1, so an empty slot read as
// 0 leaves no trace.
void appendNew(std::vector<std::int64_t>& list, std::int64_t id) {
  if (id >= 1 && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

bool isBot(const Value& p) { return asBool(p["botPlayer"]) || asBool(p["isBot"]); }

// Reads the line's name, PUUID and augments, so it has to run after those are filled and before
// the line is moved into the player list.
void appendHits(MatchIngestPayload& out, const MatchIngestPlayer& line) {
  auto hits = detectBannedAugments(line.SummonerName, line.PUUID, line.Augments);
  out.BannedAugmentsDetected.insert(out.BannedAugmentsDetected.end(), hits.begin(), hits.end());
}

// Outcome, queue name and the fixed fields, shared by both shapes.
void finish(MatchIngestPayload& out, const Value& payload, bool custom, Outcome outcome) {
  // Runs after the last player has been added: both the sort and the augment test for the queue
  // name look at the finished list.
  sortPlayersByFloorIfComplete(out.Players);
  // A remake outranks custom here, but not in the queue name below: a remade custom game gets the
  // outcome "remake" and the custom queue name.
  if (IsRemake(payload)) {
    out.MatchOutcome = "remake";
  } else if (custom) {
    out.MatchOutcome = "custom";
  } else {
    // An outcome that stayed Unknown is written as "win".
    out.MatchOutcome = outcome == Outcome::Loss ? "loss" : "win";
  }
  // Custom comes first, so augments do not rename a custom game. Otherwise a single player with
  // augments is enough for the second name, even when the queue and mode are not recognised.
  if (custom) {
    out.QueueName = "自定义内战";
  } else if (IsHextechQueueOrMode(payload) || HasAnyAugments(out.Players)) {
    out.QueueName = "海克斯大乱斗";
  } else {
    out.QueueName = "极地大乱斗";
  }
  out.Source = "lcu";
}

// A source line of the backfill, with the keys it is matched by.
struct SrcEntry {
  std::string puuid;
  std::string team;
  std::int64_t champID = 0;
  // Trimmed and lower-cased with the tag kept, so " Alice#CN1 " becomes "alice#cn1".
  std::string exactName;
  std::string normName;
  // Borrowed from the player the entry was made from, so that player's list must outlive the entry
  // and not be resized meanwhile. hasAugments follows it unchecked; entries therefore have to come
  // from entryOf.
  const std::vector<std::int64_t>* augments = nullptr;
  [[nodiscard]] bool hasAugments() const { return !augments->empty(); }
};

// The braces fill SrcEntry by position, so its fields and these values must keep the same order.
SrcEntry entryOf(const MatchIngestPlayer& p) {
  return {CleanPUUID(p.PUUID),
          text::toLower(text::trimView(p.Team10p)),
          p.ChampionID,
          text::toLower(text::trimView(p.SummonerName)),
          normalizeMatchKey(p.SummonerName),
          &p.Augments};
}

// Only two known values that differ count as a conflict; a missing one on either side does not.
// Champions 21 and 22 clash, while 0 and 22 do not.
bool compatible(const SrcEntry& a, const SrcEntry& b) {
  if (!a.puuid.empty() && !b.puuid.empty() && a.puuid != b.puuid) return false;
  if (!a.team.empty() && !b.team.empty() && a.team != b.team) return false;
  if (a.champID >= 1 && b.champID >= 1 && a.champID != b.champID) return false;
  const std::string fa = FullNameKey(a.exactName);
  const std::string fb = FullNameKey(b.exactName);
  return fa.empty() || fb.empty() || fa == fb;
}

// The one candidate that `match` accepts, or none when there are none or several.
template <class Match>
const SrcEntry* onlyOne(const std::vector<SrcEntry>& entries, Match match) {
  const SrcEntry* found = nullptr;
  for (const auto& e : entries) {
    if (!match(e)) continue;
    // A second match ends the search with none: leaving augments out is preferred to giving a
    // player someone else's.
    if (found != nullptr) return nullptr;
    found = &e;
  }
  return found;
}

template <class Match>
const SrcEntry* first(const std::vector<SrcEntry>& entries, Match match) {
  for (const auto& e : entries) {
    if (match(e)) return &e;
  }
  return nullptr;
}

// Finds the source line for a record line by trying keys from the strongest to the weakest: PUUID,
// team with champion, full name with tag, normalized name, and last a champion that a single
// source line played.
const SrcEntry* findSource(const std::vector<SrcEntry>& entries, const std::unordered_map<std::int64_t, int>& perChamp,
                           const SrcEntry& l) {
  if (!l.puuid.empty()) {
    // A PUUID match is final even when that line has no augments. The caller then copies nothing,
    // where going on to the weaker keys could pick another player's line.
    if (auto* e = first(entries, [&](const SrcEntry& s) { return s.puuid == l.puuid; })) return e;
  }
  // The weaker keys accept a line that has augments and contradicts nothing known. Lines without
  // augments are therefore no rivals in onlyOne: of two equal names, one with an empty list, the
  // other still matches.
  const auto usable = [&](const SrcEntry& s) { return compatible(s, l) && s.hasAugments(); };
  if (l.champID >= 1 && !l.team.empty()) {
    if (auto* e = onlyOne(entries, [&](const SrcEntry& s) { return s.team == l.team && s.champID == l.champID && usable(s); })) {
      return e;
    }
  }
  // Without a tag a name may be shared, so this step needs the '#'. Untagged names are left to the
  // next step, which insists on a single match.
  if (l.exactName.find('#') != std::string::npos) {
    if (auto* e = first(entries, [&](const SrcEntry& s) { return s.exactName == l.exactName && usable(s); })) return e;
  }
  if (!l.normName.empty()) {
    if (auto* e = onlyOne(entries, [&](const SrcEntry& s) { return s.normName == l.normName && usable(s); })) return e;
  }
  if (l.champID >= 1) {
    auto it = perChamp.find(l.champID);
    // perChamp counts source lines with and without augments. A champion played on both sides has
    // a count of 2 and is refused here, even if just one of the two lines has augments.
    if (it != perChamp.end() && it->second == 1) {
      if (auto* e = first(entries, [&](const SrcEntry& s) { return s.champID == l.champID && usable(s); })) return e;
    }
  }
  return nullptr;
}

}  // namespace

// Gathers ids from three list keys first and then from slots 1 to 6, without repeats. With
// augments [12, 0, 12], PLAYER_AUGMENT_1 = 12 and PLAYER_AUGMENT_2 = 30 the result is 12, 30.
std::vector<std::int64_t> extractAugmentsFromEog(const Value& player, const Value& stats) {
  std::vector<std::int64_t> out;
  for (const Value* list : {&player["augments"], &player["augmentPlatformIds"], &stats["augmentPlatformIds"]}) {
    for (const Value& id : asSlice(*list)) appendNew(out, safeInt(id));
  }
  for (int slot = 1; slot <= 6; ++slot) {
    // The spellings are alternatives for one slot: the first positive value is taken and the
    // others are ignored, even if they differ.
    appendNew(out, firstPositiveInt({safeInt(stats[fmt::format("PLAYER_AUGMENT_{}", slot)]),
                                     safeInt(stats[fmt::format("playerAugment{}", slot)]),
                                     safeInt(player[fmt::format("playerAugment{}", slot)]),
                                     safeInt(stats[fmt::format("augment{}", slot)])}));
  }
  return out;
}

// A name known to the lookup beats the payload's, and the payload's beats the placeholder. For an
// unknown id 9999 the payload name "Foo" gives "Foo" and a blank one "英雄#9999". Without a lookup a
// blank name stays empty.
std::string resolveLocalizedChampionName(std::int64_t championID, std::string_view payloadName,
                                         const ChampionLookup* champions) {
  if (championID >= 1 && champions != nullptr) {
    if (auto known = champions->LookupKnown(championID)) return *std::move(known);
  }
  if (std::string name = text::trim(payloadName); !name.empty()) return name;
  if (championID >= 1 && champions != nullptr) return champions->Lookup(championID);
  return {};
}

// Orders the list by floor when it is no larger than one team of five and each floor is known.
// Floors 3, 1, 2 become 1, 2, 3, but 3, 0, 1 stays as it came, since a partly known order would
// mislead.
void sortPlayersByFloorIfComplete(std::vector<MatchIngestPlayer>& players) {
  if (players.size() < 2 || players.size() > 5) return;
  if (!std::all_of(players.begin(), players.end(), [](const MatchIngestPlayer& p) { return p.Floor >= 1; })) return;
  // Stable, so players with the same floor keep the order of the payload.
  std::stable_sort(players.begin(), players.end(),
                   [](const MatchIngestPlayer& a, const MatchIngestPlayer& b) { return a.Floor < b.Floor; });
}

MatchIngestPayload NormalizeEogStatsBlockWithLocal(const Value& payload, std::string_view localPUUID,
                                                   std::int64_t localSummonerID, const FloorSnapshot* floors,
                                                   const ChampionLookup* champions, bool allTeams) {
  MatchIngestPayload out;
  // Held by value until the return, because the references taken below may point into it.
  const Value flat = UnwrapEogPayload(payload);
  const std::string local = CleanPUUID(localPUUID);
  const auto teams = asSlice(flat["teams"]);

  const Value& localPlayer = asMap(flat["localPlayer"]);
  std::int64_t localTeam = safeInt(localPlayer["teamId"]);
  // The first source for the team and the outcome. If the team is missing here, the isPlayerTeam
  // mark is tried next, and then a search for the local player among all teams.
  Outcome outcome = ruleW(asMap(localPlayer["stats"]));
  if (localTeam == 0) {
    for (const Value& t : teams) {
      if (t.isObject() && asBool(t["isPlayerTeam"])) {
        localTeam = safeInt(t["teamId"]);
        break;
      }
    }
  }
  // The inner break leaves just one team's players; the localTeam test in the loop condition is
  // what stops the outer loop. If the player found has no team id in either place, the search goes
  // on with the next team.
  for (std::size_t i = 0; localTeam == 0 && i < teams.size(); ++i) {
    const Value& t = teams[i];
    if (!t.isObject()) continue;
    for (const Value& p : asSlice(t["players"])) {
      if (!p.isObject()) continue;
      // The guards on the local ids matter: an empty PUUID would equal that of any player without
      // one, and a summoner id of 0 would match any missing id.
      const bool isLocal = asBool(p["isLocalPlayer"]) || asBool(p["localPlayer"]) ||
                           (!local.empty() && local == CleanPUUID(asString(p["puuid"]))) ||
                           (localSummonerID >= 1 && localSummonerID == safeInt64(p["summonerId"]));
      if (!isLocal) continue;
      std::int64_t id = safeInt(t["teamId"]);
      if (id == 0) id = safeInt(p["teamId"]);
      if (outcome == Outcome::Unknown) outcome = ruleW(asMap(p["stats"]));
      localTeam = id;
      break;
    }
  }

  const bool custom = text::equalFold(asString(flat["gameType"]), "CUSTOM_GAME") ||
                      text::equalFold(asString(flat["queueType"]), "CUSTOM_GAME");
  // With the local team unknown there is nothing to filter by, so all teams are read. Otherwise a
  // game that is not custom gives the local team alone, unless allTeams is set.
  const bool readAll = allTeams || custom || localTeam == 0;

  for (const Value& t : teams) {
    if (!t.isObject()) continue;
    const std::int64_t teamID = safeInt(t["teamId"]);
    const bool isLocalTeam = localTeam >= 1 && teamID == localTeam;
    if (!readAll && !isLocalTeam) continue;
    // The team's own flag overrides an outcome found earlier in player statistics. It must be a
    // boolean, or a missing key would read as a loss.
    if (isLocalTeam && t["isWinningTeam"].isBool()) outcome = asBool(t["isWinningTeam"]) ? Outcome::Win : Outcome::Loss;
    // While the local team is unknown each side counts as the own one, for the outcome as well as
    // for floors.
    const bool ownSide = localTeam == 0 || isLocalTeam;
    for (const Value& p : asSlice(t["players"])) {
      if (!p.isObject() || isBot(p)) continue;
      const Value& s = asMap(p["stats"]);
      if (outcome == Outcome::Unknown && ownSide) outcome = ruleW(s);

      MatchIngestPlayer line;
      // Numbered by the lines kept so far: if the second player is a bot, the next human is 玩家2.
      const std::string fallback = fmt::format("玩家{}", out.Players.size() + 1);
      line.SummonerName = joinTag(firstNonEmpty({asString(p["riotIdGameName"]), asString(p["summonerName"]), fallback}),
                                  firstNonEmpty({asString(p["riotIdTagLine"]), asString(p["riotIdTagline"])}));
      line.PUUID = CleanPUUID(asString(p["puuid"]));
      line.ProfileIconID = firstPositiveInt({safeInt(p["profileIconId"]), safeInt(p["iconId"])});
      line.ChampionID = safeInt(p["championId"]);
      line.ChampionName = resolveLocalizedChampionName(line.ChampionID, asString(p["championName"]), champions);
      if (ownSide) {
        // Matches on the PUUID, name and champion set above, so it must follow them. Lines of the
        // other side keep the default floor, which usually leaves a custom game with both teams
        // unsorted.
        line.Floor = ResolveFloor(floors, line.PUUID, safeInt64(p["summonerId"]), line.SummonerName, line.ChampionID,
                                  line.ChampionName);
      }
      line.Team10p = std::string(teamIDToSide(teamID));
      line.Damage = stat(s, "TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", "totalDamageDealtToChampions");
      line.DamageTaken = stat(s, "TOTAL_DAMAGE_TAKEN", "totalDamageTaken");
      line.Gold = stat(s, "GOLD_EARNED", "goldEarned");
      line.Kills = stat(s, "CHAMPIONS_KILLED", "kills");
      line.Deaths = stat(s, "NUM_DEATHS", "deaths");
      line.Assists = stat(s, "ASSISTS", "assists");
      line.Healing = stat(s, "TOTAL_HEAL", "totalHeal");
      line.Pentakills = stat(s, "PENTA_KILLS", "pentaKills");
      line.Augments = extractAugmentsFromEog(p, s);
      appendHits(out, line);
      out.Players.push_back(std::move(line));
    }
  }

  finish(out, payload, custom, outcome);
  out.GameID = AsIDString(flat["gameId"]);
  // gameLength is preferred; gameDuration serves when it is missing or 0.
  out.GameDurationSec = firstPositiveInt({safeInt(flat["gameLength"]), safeInt(flat["gameDuration"])});
  return out;
}

// The same result from the match detail, where players form one flat list and their names and ids
// may sit in a separate identity list joined by participantId. As in the end-of-game form, an
// unknown local team means that both sides are read.
MatchIngestPayload NormalizeMatchDetail(const Value& game, std::string_view localPUUID, std::int64_t localSummonerID,
                                        const FloorSnapshot* floors, const ChampionLookup* champions, bool allTeams) {
  MatchIngestPayload out;
  std::map<std::int64_t, Value> identities;
  for (const Value& e : asSlice(game["participantIdentities"])) {
    if (!e.isObject()) continue;
    const std::int64_t id = safeInt(e["participantId"]);
    const Value& player = asMap(e["player"]);
    // A repeated participantId keeps the last identity.
    if (id >= 1 && player.isObject()) identities.insert_or_assign(id, player);
  }
  const auto identity = [&](std::int64_t id) -> const Value& {
    // Participants without an identity get this absent value, so the lookups below read empty
    // fields and need no special case.
    static const Value none;
    auto it = identities.find(id);
    return it == identities.end() ? none : it->second;
  };
  const auto summonerIdOf = [](const Value& p, const Value& ident) {
    std::int64_t sid = safeInt64(p["summonerId"]);
    // 0 means no id, in which case the identity's summoner id is used.
    return sid != 0 ? sid : safeInt64(ident["summonerId"]);
  };
  const std::string local = CleanPUUID(localPUUID);
  const auto participants = asSlice(game["participants"]);

  std::int64_t localTeam = 0;
  for (const Value& p : participants) {
    if (!p.isObject()) continue;
    const Value& ident = identity(safeInt(p["participantId"]));
    const bool isLocal =
        (!local.empty() && local == CleanPUUID(firstNonEmpty({asString(p["puuid"]), asString(ident["puuid"])}))) ||
        (localSummonerID >= 1 && localSummonerID == summonerIdOf(p, ident));
    if (isLocal) {
      localTeam = safeInt(p["teamId"]);
      break;
    }
  }

  const bool custom = text::equalFold(asString(game["gameType"]), "CUSTOM_GAME");
  const bool readAll = allTeams || custom || localTeam == 0;
  Outcome outcome = Outcome::Unknown;

  for (std::size_t i = 0; i < participants.size(); ++i) {
    const Value& p = participants[i];
    // Counts from 1 over the whole list, bots and skipped entries included. It replaces a missing
    // participantId and numbers unnamed players, so a human after a bot in second place is 玩家3,
    // unlike in the end-of-game form.
    const auto position = static_cast<std::int64_t>(i + 1);
    if (!p.isObject() || isBot(p)) continue;
    const std::int64_t teamID = safeInt(p["teamId"]);
    if (!readAll && teamID != localTeam) continue;
    std::int64_t pid = safeInt(p["participantId"]);
    const Value& ident = identity(pid != 0 ? pid : position);
    const std::string raw = firstNonEmpty({asString(p["puuid"]), asString(ident["puuid"])});
    const std::int64_t sid = summonerIdOf(p, ident);
    // In a custom game an all-zero PUUID without a summoner id marks an entry with no player
    // behind it. The raw text is compared, so an entry whose PUUID is merely missing is kept.
    if (custom && raw == kZeroPUUID && sid == 0) continue;
    // Some entries may carry their statistics directly; without a stats object the participant
    // itself is read.
    const Value& s = p["stats"].isObject() ? p["stats"] : p;
    const bool ownSide = localTeam == 0 || teamID == localTeam;
    // The first own-side line with a boolean win decides for the match. A missing or mistyped
    // value is passed over, so it cannot count as a loss.
    if (outcome == Outcome::Unknown && ownSide && s["win"].isBool()) {
      outcome = asBool(s["win"]) ? Outcome::Win : Outcome::Loss;
    }

    MatchIngestPlayer line;
    line.SummonerName = joinTag(firstNonEmpty({asString(p["riotIdGameName"]), asString(ident["gameName"]),
                                               asString(p["summonerName"]), asString(ident["summonerName"]),
                                               fmt::format("玩家{}", position)}),
                                firstNonEmpty({asString(p["riotIdTagline"]), asString(p["riotIdTagLine"]),
                                               asString(ident["tagLine"])}));
    line.PUUID = CleanPUUID(raw);
    line.ProfileIconID = firstPositiveInt({safeInt(p["profileIconId"]), safeInt(ident["profileIcon"])});
    line.ChampionID = safeInt(p["championId"]);
    line.ChampionName = resolveLocalizedChampionName(line.ChampionID, asString(p["championName"]), champions);
    if (ownSide) {
      // Needs the PUUID, name and champion from above, so it has to stay below them.
      line.Floor = ResolveFloor(floors, line.PUUID, sid, line.SummonerName, line.ChampionID, line.ChampionName);
    }
    line.Team10p = std::string(teamIDToSide(teamID));
    line.Damage = safeInt(s["totalDamageDealtToChampions"]);
    line.DamageTaken = safeInt(s["totalDamageTaken"]);
    line.Gold = safeInt(s["goldEarned"]);
    line.Kills = safeInt(s["kills"]);
    line.Deaths = safeInt(s["deaths"]);
    line.Assists = safeInt(s["assists"]);
    line.Healing = safeInt(s["totalHeal"]);
    line.Pentakills = safeInt(s["pentaKills"]);
    for (int slot = 1; slot <= 6; ++slot) {
      const std::string key = fmt::format("playerAugment{}", slot);
      // For each slot the statistics are read first, then the participant, then the short key. An
      // id repeated in a later slot is dropped.
      appendNew(line.Augments, firstPositiveInt({safeInt(s[key]), safeInt(p[key]),
                                                 safeInt(s[fmt::format("augment{}", slot)])}));
    }
    appendHits(out, line);
    out.Players.push_back(std::move(line));
  }

  finish(out, game, custom, outcome);
  out.GameID = AsIDString(game["gameId"]);
  out.GameDurationSec = safeInt(game["gameDuration"]);
  return out;
}

// Copies augments into record lines that have none and returns true if at least one line changed.
// On false the record is left as it was, its banned augment hits included.
bool backfillAugmentsFromPlayers(MatchIngestPayload& record, const std::vector<MatchIngestPlayer>& sources) {
  if (record.Players.empty() || !HasAnyAugments(sources)) return false;
  std::vector<SrcEntry> entries;
  entries.reserve(sources.size());
  std::unordered_map<std::int64_t, int> perChamp;
  for (const auto& s : sources) {
    entries.push_back(entryOf(s));
    // Includes lines without augments on purpose: findSource uses the count to tell whether a
    // champion points to one player.
    if (s.ChampionID >= 1) ++perChamp[s.ChampionID];
  }

  bool changed = false;
  std::vector<BannedAugmentHit> hits;
  for (auto& line : record.Players) {
    // Lines that already have augments are not overwritten, even if the source disagrees.
    if (line.Augments.empty()) {
      const SrcEntry* src = findSource(entries, perChamp, entryOf(line));
      // findSource may return a PUUID match with an empty list; copying that would report a change
      // where there is none.
      if (src != nullptr && src->hasAugments()) {
        line.Augments = *src->augments;
        changed = true;
      }
    }
    // Checks the untouched lines as well, because hits replaces the record's whole list below and
    // would otherwise lose theirs.
    auto h = detectBannedAugments(line.SummonerName, line.PUUID, line.Augments);
    hits.insert(hits.end(), h.begin(), h.end());
  }
  if (!changed) return false;
  record.BannedAugmentsDetected = std::move(hits);
  return true;
}

bool BackfillAugmentsFromEog(MatchIngestPayload& record, const Value& payload, const ChampionLookup* champions) {
  if (!payload.isObject() || record.Players.empty()) return false;
  const std::string id = AsIDString(UnwrapEogPayload(payload)["gameId"]);
  // Refuses a payload of another match, but only when both ids are known; an id of "0" counts as
  // unknown. A record of game 123 rejects 456 and accepts 0 or a blank id.
  if (!record.GameID.empty() && !id.empty() && id != "0" && id != record.GameID) return false;
  // Reads all teams without local ids or floors: the lines serve just as sources to match against,
  // and the record may hold players of either side.
  const auto source = NormalizeEogStatsBlockWithLocal(payload, "", 0, nullptr, champions, true);
  return backfillAugmentsFromPlayers(record, source.Players);
}

// Unlike the end-of-game backfill this compares no game ids, so the caller has to pass the detail
// of the record's own match.
bool BackfillAugmentsFromMatchDetail(MatchIngestPayload& record, const Value& game, const ChampionLookup* champions) {
  if (!game.isObject() || record.Players.empty()) return false;
  const auto source = NormalizeMatchDetail(game, "", 0, nullptr, champions, true);
  return backfillAugmentsFromPlayers(record, source.Players);
}

}  // namespace vt::lcu
