// Match ingest: a finished game from the game client becomes a round of
// tonight's history. The admission checks come first and refuse without
// touching anything; then the game is recorded as a remake, settled against
// the live roster (the coupled road, here) or settled from its own players
// (ingest_decoupled.cpp).
#include "damage/settle/ingest.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "damage/roster/modes.h"
#include "damage/settle/report.h"
#include "damage/settle/settle.h"

namespace vt::damage {

namespace {

constexpr const char* kDefaultQueueName = "海克斯大乱斗";
constexpr const char* kRemakeReason = "客户端判定提前重开，本局作废且不计入场次与胜场，已通过的个人系数保持不变";


std::unexpected<Error> refuseArchived(const std::string& date) {
  return fail(fmt::format("这局已经存进「按日期」里 {} 那晚，不会重复计算", date));
}

// Names a roster player may go by in the record: its game name and shown
// name, each also with its tag line when it carries none.
std::vector<std::string> exactNameCandidates(const Player& p) {
  std::vector<std::string> out;
  for (const std::string* name : {&p.GameName, &p.Name}) {
    std::string lower = vt::text::lowerTrim(*name);
    if (lower.empty()) continue;
    const bool tagged = vt::text::contains(lower, "#");
    out.push_back(std::move(lower));
    if (!p.TagLine.empty() && !tagged) out.push_back(vt::text::lowerTrim(*name + "#" + p.TagLine));
  }
  return out;
}

bool nameMayBelong(const Player& p, const MatchIngestPlayer& rec) {
  return !puuidConflicts(p.PUUID, rec.PUUID) && !tagLineConflicts(rec.SummonerName, p.TagLine);
}

// Excluded records of one round, each key once; the names of those added
// go to the settlement as further names left out.
class ExcludedRecords {
 public:
  void add(SettledPlayer sp) {
    const std::string key = sp.PlayerID.empty() ? "name:" + normName(sp.Name) : sp.PlayerID;
    if (!keys_.insert(key).second) return;
    if (!sp.Name.empty()) names_.push_back(sp.Name);
    list_.push_back(std::move(sp));
  }
  std::vector<SettledPlayer>& list() { return list_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::set<std::string> keys_;
  std::vector<SettledPlayer> list_;
  std::vector<std::string> names_;
};

}  // namespace

// ---- pure helpers ------------------------------------------------------------

std::int64_t firstPositiveIntLocal(std::initializer_list<std::int64_t> values) {
  for (std::int64_t v : values) {
    if (v > 0) return v;
  }
  return 0;
}

std::string firstNonEmptyLocal(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!vt::text::isBlank(v)) return std::string(v);
  }
  return {};
}

std::int64_t ingestTeamID(std::string_view team10p) {
  if (team10p == "blue") return 100;
  if (team10p == "red") return 200;
  return 0;
}

SettledPlayer buildExcludedSettledPlayerFromIngest(std::size_t index, const MatchIngestPlayer& player) {
  std::string shown = NameBeforeTag(player.SummonerName);
  if (shown.empty()) {
    const std::string champ = vt::text::trim(player.ChampionName);
    shown = champ.empty() ? fmt::format("路人{}", index + 1) : fmt::format("路人({})", champ);
  }
  // A stranger of the game alone, at the default factor.
  Player stranger;
  stranger.PUUID = CleanPUUID(player.PUUID);
  stranger.ID = stranger.PUUID.empty() ? fmt::format("ing_{}_{}", index + 1, normName(shown)) : stranger.PUUID;
  stranger.Name = shown;
  stranger.GameName = shown;
  stranger.AvatarColor = std::string(avatarPalette[index % 10]);
  SettledPlayer sp = excludedLineOf(stranger, player);
  sp.TeamID = ingestTeamID(player.Team10p);
  sp.BannedAugments = ownBannedAugmentHits(player.Augments, shown, sp.PUUID);
  return sp;
}

SettledPlayer excludedLineOf(const Player& p, const MatchIngestPlayer& rec) {
  SettledPlayer sp;
  sp.PlayerID = p.ID;
  sp.PUUID = p.PUUID;
  sp.Name = p.Name;
  sp.GameName = p.GameName;
  sp.ProfileIconID = rec.ProfileIconID;
  sp.AvatarColor = p.AvatarColor;
  sp.Floor = 0;
  sp.ChampionID = rec.ChampionID;
  sp.ChampionName = rec.ChampionName;
  sp.RawDamage = rec.Damage;
  sp.PersonalFactor = p.Factor;
  sp.GroupMultiplier = 1;
  sp.EffectivePct = p.Factor;
  sp.ScoredDamage = ComputeScoredDamage(rec.Damage, p.Factor, 1);
  sp.Kills = rec.Kills;
  sp.Deaths = rec.Deaths;
  sp.Assists = rec.Assists;
  return sp;
}

IngestRosterMatch matchRosterToIngest(const std::vector<Player>& roster, const std::vector<MatchIngestPlayer>& players,
                                      bool positional) {
  IngestRosterMatch out;
  out.claimed.assign(players.size(), false);

  auto give = [&](const Player& p, std::size_t i) {
    out.claimed[i] = true;
    out.matches.insert_or_assign(p.ID, players[i]);
  };
  auto matched = [&](const Player& p) { return out.matches.contains(p.ID); };
  // The first unclaimed record player that fits, in record order.
  auto take = [&](const Player& p, auto&& fits) {
    for (std::size_t i = 0; i < players.size(); ++i) {
      if (out.claimed[i] || !fits(players[i])) continue;
      give(p, i);
      return;
    }
  };

  for (const Player& p : roster) {
    const std::string puuid = CleanPUUID(p.PUUID);
    if (puuid.empty() || matched(p)) continue;
    take(p, [&](const MatchIngestPlayer& rec) { return CleanPUUID(rec.PUUID) == puuid; });
  }

  for (const Player& p : roster) {
    if (matched(p)) continue;
    const std::vector<std::string> candidates = exactNameCandidates(p);
    if (candidates.empty()) continue;
    take(p, [&](const MatchIngestPlayer& rec) {
      if (!nameMayBelong(p, rec)) return false;
      const std::string name = vt::text::lowerTrim(rec.SummonerName);
      return !name.empty() && std::find(candidates.begin(), candidates.end(), name) != candidates.end();
    });
  }

  for (const Player& p : roster) {
    if (matched(p)) continue;
    const std::string byGame = p.GameName.empty() ? std::string() : normName(p.GameName);
    const std::string byName = p.Name.empty() ? std::string() : normName(p.Name);
    take(p, [&](const MatchIngestPlayer& rec) {
      if (!nameMayBelong(p, rec)) return false;
      const std::string name = normName(rec.SummonerName);
      return !name.empty() && ((!byGame.empty() && name == byGame) || (!byName.empty() && name == byName));
    });
  }

  if (positional) {
    for (const Player& p : roster) {
      if (p.Excluded || matched(p)) continue;
      take(p, [](const MatchIngestPlayer&) { return true; });
    }
  }
  return out;
}

bool liveActiveRosterMatchesIngest(const std::vector<Player>& roster, const std::vector<MatchIngestPlayer>& players) {
  const IngestRosterMatch m = matchRosterToIngest(roster, players, false);
  std::size_t active = 0;
  for (const Player& p : roster) {
    if (p.Excluded) continue;
    if (!m.matches.contains(p.ID)) return false;
    ++active;
  }
  return active >= 2;
}

// ---- engine ------------------------------------------------------------------

namespace {

Status checkIngestRequest(const MatchIngestPayload& payload, const IngestOptions& options) {
  if (payload.Players.empty() && payload.MatchOutcome != kOutcomeRemake) return fail("战绩中没有玩家数据");
  // Like every other way a mode enters the engine: an unknown one is never
  // settled under, not even for one round.
  if (!options.ModeOverride.empty() && !parseMatchMode(options.ModeOverride)) {
    return fail(fmt::format("不支持的对局模式: {}", options.ModeOverride));
  }
  return {};
}

// A game of the real client ends a shown demo, but only once it is known not
// to be refused: a refusal leaves the demo on screen, so the demo is left only
// after the archive check.
Status leaveDemoForClientGame(EngineCore& e, const MatchIngestPayload& payload) {
  const bool inRealNight = !payload.GameID.empty() && e.realStash &&
                           std::any_of(e.realStash->history.begin(), e.realStash->history.end(),
                                       [&](const RoundResult& r) { return r.GameID == payload.GameID; });
  if (!inRealNight) {
    if (auto date = e.archiveFileGameDateLocked(payload.GameID)) return refuseArchived(*date);
  }
  e.exitDemoLocked();
  return {};
}

const RoundResult* roundOfGame(const RoundList& history, const std::string& gameID) {
  if (gameID.empty()) return nullptr;
  auto it = std::find_if(history.begin(), history.end(), [&](const RoundResult& r) { return r.GameID == gameID; });
  return it == history.end() ? nullptr : &*it;
}

RoundResult recordIngestRemake(EngineCore& e, const MatchIngestPayload& payload, const std::string& queueName,
                               const IngestOptions& options) {
  const bool firstOfNight = e.night.history.empty();
  RoundResult round = e.recordRemakeLocked(payload.GameID, queueName, payload.GameDurationSec, kRemakeReason);
  round.Imported = options.Imported;
  e.stampRoundPlayedAtLocked(round, options.PlayedAtMs, options.Imported);
  e.night.history.set(e.night.history.size() - 1, round);
  e.syncSessionTimestampsLocked();
  if (options.Imported && firstOfNight) {
    const std::string today = e.todayDateStr();
    if (round.SessionDate < today) e.night.overnightDismissedDate = today;
  }
  e.persistLocked();
  return round;
}

// Which road a game takes: coupled to the live roster (positionally for a
// typed one), or settled from its own players.
struct IngestRoad {
  bool coupled = false;
  bool positional = false;
};

IngestRoad chooseIngestRoad(const EngineCore& e, const MatchIngestPayload& payload, const IngestOptions& options) {
  const auto active = static_cast<std::size_t>(
      std::count_if(e.night.players.begin(), e.night.players.end(), [](const Player& p) { return !p.Excluded; }));
  const bool untouched = e.isUntouchedDefaultSlotRosterLocked();
  const bool manualRoster = e.night.rosterSource == "manual" && !untouched && active >= 2;
  const bool eligible = !options.Imported && !options.ForceDecoupled && active >= 2 && !untouched;
  const bool coupled =
      eligible &&
      (manualRoster || (e.night.rosterSource == "lcu" && liveActiveRosterMatchesIngest(e.night.players, payload.Players)));
  return {.coupled = coupled, .positional = manualRoster};
}

}  // namespace

Saved<Result<RoundResult>> Engine::ApplyMatchIngestWithOptions(const MatchIngestPayload& payload,
                                                               IngestOptions options) {
  EngineCore& c = *core_;
  if (auto checked = checkIngestRequest(payload, options); !checked) return std::unexpected(std::move(checked.error()));

  EngineCore::WriteOp op(c);

  const bool leavingDemo = payload.Source == kSourceLCU && c.isDemo;
  if (leavingDemo) {
    if (auto left = leaveDemoForClientGame(c, payload); !left) return std::unexpected(std::move(left.error()));
  }

  if (!c.isDemo) {
    if (const RoundResult* settled = roundOfGame(c.night.history, payload.GameID)) {
      c.night.activeRoundID = settled->ID;
      RoundResult stored = *settled;
      // The game's own save failed: this is its next try, and the caller
      // learns whether the round is on disk now.
      if (!c.persistFailures.empty()) {
        c.persistLocked();
        return op.done(std::move(stored));
      }
      c.bumpLocked();
      return stored;
    }
  }
  if (!c.isDemo && !leavingDemo) {
    if (auto date = c.archivedGameDateLocked(payload.GameID)) return refuseArchived(*date);
  }

  std::string queueName = vt::text::trim(payload.QueueName);
  if (queueName.empty()) queueName = kDefaultQueueName;

  if (!options.Imported) c.rollNightIfNeededLocked();

  if (payload.MatchOutcome == kOutcomeRemake) return op.done(recordIngestRemake(c, payload, queueName, options));

  for (const Player& p : c.night.players) {
    c.rememberFactorLocked(p);
    if (!p.CustomName.empty()) c.rememberAliasLocked(p);
  }

  const IngestRoad road = chooseIngestRoad(c, payload, options);
  if (!road.coupled) return op.done(c.settleDecoupledIngestLocked(queueName, payload, options));
  return op.done(c.settleCoupledIngestLocked(queueName, payload, options, road.positional));
}

namespace {

const MatchIngestPlayer* matchOf(const IngestRosterMatch& match, const Player& p) {
  auto it = match.matches.find(p.ID);
  return it == match.matches.end() ? nullptr : &it->second;
}

// Seats are taken over only when they are complete: every active player
// found, each on its own positive floor.
bool seatsComplete(const std::vector<Player>& players, const IngestRosterMatch& match) {
  std::set<std::int64_t> seen;
  for (const Player& p : players) {
    if (p.Excluded) continue;
    const MatchIngestPlayer* rec = matchOf(match, p);
    if (rec == nullptr || rec->Floor <= 0 || !seen.insert(rec->Floor).second) return false;
  }
  return !seen.empty();
}

// The game's champions, icons and (when complete) seats on the live roster;
// the groups follow new seats unless locked.
void takeOverFromGame(EngineCore& e, const IngestRosterMatch& match) {
  const bool allSeats = seatsComplete(e.night.players, match);
  bool seatsChanged = false;
  for (Player& p : e.night.players) {
    const MatchIngestPlayer* rec = matchOf(match, p);
    if (rec == nullptr) continue;
    if (rec->ChampionID > 0) p.ChampionID = rec->ChampionID;
    if (!rec->ChampionName.empty()) p.ChampionName = rec->ChampionName;
    if (rec->ProfileIconID > 0) p.ProfileIconID = rec->ProfileIconID;
    if (allSeats && rec->Floor > 0 && rec->Floor != p.Floor) {
      p.Floor = rec->Floor;
      seatsChanged = true;
    }
  }
  if (allSeats && !e.night.groupsLocked && (seatsChanged || !e.groupsFollowFloorsLocked())) {
    e.buildDefaultGroupsLocked(false);
  }
}

std::map<std::string, ManualSettlePlayer> rawInputsOf(const std::vector<Player>& players,
                                                     const IngestRosterMatch& match) {
  std::map<std::string, ManualSettlePlayer> rawInputs;
  for (const Player& p : players) rawInputs.insert_or_assign(p.ID, settleInputOf(p, matchOf(match, p)));
  return rawInputs;
}

void addExcludedRosterLines(const std::vector<Player>& players, const IngestRosterMatch& match,
                            ExcludedRecords& excluded) {
  for (const Player& p : players) {
    const MatchIngestPlayer* rec = matchOf(match, p);
    if (!p.Excluded || rec == nullptr) continue;
    SettledPlayer sp = excludedLineOf(p, *rec);
    // The roster fills in what the game left out.
    sp.ProfileIconID = firstPositiveIntLocal({rec->ProfileIconID, p.ProfileIconID});
    sp.ChampionID = firstPositiveIntLocal({rec->ChampionID, p.ChampionID});
    sp.ChampionName = firstNonEmptyLocal({rec->ChampionName, p.ChampionName});
    excluded.add(std::move(sp));
  }
}

// An override lasts for this settlement only: the live table keeps its own
// mode and layout (refitted, should they no longer suit each other).
RoundResult settleOnLiveTable(EngineCore& e, const GameNumbers& game, std::optional<MatchMode> modeOverride) {
  if (!modeOverride || *modeOverride == e.night.mode) return e.settleLiveTableLocked(game);
  RoundResult round = settleRound(SettleTable{*modeOverride, e.night.players, e.night.groups, e.night.hooks}, game, e.night.ledgerRule,
                                  static_cast<std::int64_t>(e.night.history.size()) + 1, e.now(), e.nextIDFnLocked());
  if (!layoutFits(e.night.mode, e.night.players, e.night.groups)) e.buildDefaultGroupsLocked(false);
  return round;
}

// The settled round joins the history; the table is cleared of this game's
// seats and single-round duels.
void recordCoupledRound(EngineCore& e, RoundResult& round, const IngestOptions& options) {
  round.CrewSummary = vt::text::trim(options.CrewSummary);
  round.CrewSource = vt::text::trim(options.CrewSource);
  e.stampRoundPlayedAtLocked(round, options.PlayedAtMs, options.Imported);
  round.ReportText = formatRoundReport(round);

  e.completeSingleRoundHooksLocked(round);
  for (Player& p : e.night.players) p.Floor = 0;
  if (e.night.mode == MatchMode::k221 && e.night.groupsLocked) e.night.groupsLocked = false;

  e.night.history.push_back(round);
  e.night.activeRoundID = round.ID;
  e.syncSessionTimestampsLocked();
  e.persistLocked();
}

}  // namespace

RoundResult EngineCore::settleCoupledIngestLocked(const std::string& queueName, const MatchIngestPayload& payload,
                                              const IngestOptions& options, bool positional) {
  const IngestRosterMatch match = matchRosterToIngest(night.players, payload.Players, positional);

  ExcludedRecords excluded;
  for (std::size_t i = 0; i < payload.Players.size(); ++i) {
    if (!match.claimed[i]) excluded.add(buildExcludedSettledPlayerFromIngest(i, payload.Players[i]));
  }

  takeOverFromGame(*this, match);

  const BannedAugmentAttribution banned =
      attributeIngestBannedAugments(night.players, match.matches, payload.BannedAugmentsDetected);
  std::map<std::string, ManualSettlePlayer> rawInputs = rawInputsOf(night.players, match);
  addExcludedRosterLines(night.players, match, excluded);

  GameNumbers game{.gameID = payload.GameID,
                   .queueName = queueName,
                   .durationSec = payload.GameDurationSec,
                   .rawInputs = std::move(rawInputs),
                   .bannedByPlayer = banned.byPlayer,
                   .bannedAugments = banned.round,
                   .extraExcludedNames = excluded.names()};
  // Checked on the way in: empty or a known format.
  RoundResult round = settleOnLiveTable(*this, game, parseMatchMode(options.ModeOverride));
  round.ExcludedPlayers = std::move(excluded.list());
  recordCoupledRound(*this, round, options);
  return round;
}

}  // namespace vt::damage
