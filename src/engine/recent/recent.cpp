// The recent-match browser and the manual pulls: the client's last 40 games
// with their crew verdicts and tables, one game by id, and the newest game.

#include "common/mode.h"
#include "engine/recent/recent.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "common/game_id.h"
#include "common/identity.h"
#include "common/json_fields.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/delivered.h"
#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"
#include "lcu/normalize.h"
#include "lcu/social.h"
#include "platform/localtime.h"

namespace vt::engine {

using json_fields::putFlag;
using json_fields::putInt;
using json_fields::putListIfAny;
using json_fields::putText;
using std::chrono::milliseconds;

namespace {

// Reads the client's match history and either lists it with crew verdicts and tables or delivers
// one chosen game to the local board. list() classifies the games, joins them with stored co-play
// records and passes the judged ones to the table clustering. pullByID and pullLatest build a
// payload, refuse games that are already archived and hand the rest to the post-game delivery. All
// three need a client and hydrate the summoner before reading the local identity, because rows and
// payloads are built around that player.
constexpr const char* kNoClientList = "未检测到运行中的英雄联盟客户端，请先启动并登录游戏客户端";
constexpr const char* kNoClientPull = "未检测到运行中的英雄联盟客户端，请先启动游戏客户端";
// Tried in this order by pullLatest, which stops at the first path that gives a usable game.
constexpr const char* kEogPaths[] = {"/lol-end-of-game/v1/eog-stats-block",
                                     "/lol-end-of-game/v1/gameclient-eog-stats-block"};

// False for a value that is not an object as well as for an empty one, so a request that succeeded
// with {} can be treated like a failed one.
bool hasFields(const lcu::Value& v) {
  const auto* m = v.members();
  return m != nullptr && !m->empty();
}

std::string monthDayClock(std::int64_t ms) {
  const auto tm = platform::toLocal(TimePoint(milliseconds(ms)));
  return fmt::format("{:02}-{:02} {:02}:{:02}", tm.month, tm.day, tm.hour, tm.minute);
}

std::string clockOf(std::int64_t ms) {
  const auto tm = platform::toLocal(TimePoint(milliseconds(ms)));
  return fmt::format("{:02}:{:02}", tm.hour, tm.minute);
}

std::string otherLabel(const lcu::GameModeVerdict& v) { return v.Label.empty() ? "其他模式" : v.Label; }

// The shown name of a co-player: its display name, with the tag line added
// when the name carries none.
std::string coplayerName(const lcu::CoplayMember& m) {
  // "Fox" with tag "1234" becomes "Fox#1234", while "Fox#9" stays as it is. A tag without a
  // display name is not shown: the result is then empty.
  if (!m.DisplayName.empty() && !m.TagLine.empty() && m.DisplayName.find('#') == std::string::npos) {
    return m.DisplayName + "#" + m.TagLine;
  }
  return m.DisplayName;
}

}  // namespace

void to_json(Json& j, const RecentMatchSummary& v) {
  j = Json::object();
  j["gameId"] = v.GameID;
  j["queueId"] = v.QueueID;
  j["queueName"] = v.QueueName;
  j["hextech"] = v.Hextech;
  putInt(j, "championId", v.ChampionID);
  putText(j, "championName", v.ChampionName);
  // Assigned directly so that a loss or a zero count still appears in the output.
  j["win"] = v.Win;
  j["kills"] = v.Kills;
  j["deaths"] = v.Deaths;
  j["assists"] = v.Assists;
  j["damage"] = v.Damage;
  j["durationSec"] = v.DurationSec;
  putText(j, "createdAt", v.CreatedAt);
  putInt(j, "createdAtMs", v.CreatedAtMs);
  putText(j, "endAt", v.EndAt);
  putFlag(j, "isRemake", v.IsRemake);
  putFlag(j, "abortedSolo", v.AbortedSolo);
  putText(j, "endOfGameResult", v.EndOfGameResult);
  j["alreadyImported"] = v.AlreadyImported;
  putText(j, "importedRoundId", v.ImportedRoundID);
  putText(j, "archivedDate", v.ArchivedDate);
  putText(j, "tableId", v.TableID);
  putText(j, "crewLabel", v.CrewLabel);
  putText(j, "crewBadgeKind", v.CrewBadgeKind);
  putInt(j, "crewSize", v.CrewSize);
  putListIfAny(j, "crewNames", v.CrewNames);
}

void to_json(Json& j, const RecentMatchesResult& v) {
  j = Json::object();
  if (v.Summoner) j["summoner"] = *v.Summoner;
  // Created before the loop so that an empty result is written as [] and not left out.
  j["matches"] = Json::array();
  for (const auto& m : v.Matches) j["matches"].push_back(Json(m));
  j["tables"] = Json::array();
  for (const auto& t : v.Tables) j["tables"].push_back(Json(t));
  j["confirmedTableCount"] = v.ConfirmedTableCount;
  putListIfAny(j, "soloMatches", v.SoloMatches);
  putListIfAny(j, "abortedMatches", v.AbortedMatches);
  putListIfAny(j, "pendingMatches", v.PendingMatches);
  j["skippedOtherCount"] = v.SkippedOtherCount;
  putText(j, "skippedSummary", v.SkippedSummary);
}

void to_json(Json& j, const ImportTableResult& v) {
  j = Json::object();
  j["importedCount"] = v.ImportedCount;
  j["skippedImported"] = v.SkippedImported;
  j["skippedArchived"] = v.SkippedArchived;
  j["failedCount"] = v.FailedCount;
  putListIfAny(j, "errors", v.Errors);
  j["mode"] = v.Mode;
  j["damage"] = v.Damage;
}

std::string skippedModesSummary(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, int>> rows(counts.begin(), counts.end());
  // Counts of A 2, B 5 and C 2 give "B ×5、A ×2、C ×2". The label comparison makes the text the same
  // on each refresh when counts are equal.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::string> parts;
  parts.reserve(rows.size());
  for (const auto& [label, n] : rows) parts.push_back(fmt::format("{} ×{}", label, n));
  return text::join(parts, "、");
}

std::vector<lcu::Value> matchListGames(const lcu::Value& list) {
  const lcu::Value& games = list["games"];
  const lcu::Value& nested = games["games"];
  std::span<const lcu::Value> items;
  if (games.isObject() && nested.isArray()) {
    items = nested.items();
  } else if (games.isArray()) {
    items = games.items();
  }
  // Any other shape leaves the span empty, so an unexpected reply reads as no games and not as an
  // error.
  return {items.begin(), items.end()};
}

RecentMatches::RecentMatches(Services& services, SessionReads& session, NightAccess& night, PostGame& post,
                             CoplayWarmup& coplay, CrewEvidence& crew, LastDelivered& delivered, Host& host,
                             ListVerdicts& verdicts)
    : services_(services),
      session_(session),
      night_(night),
      post_(post),
      coplay_(coplay),
      crew_(crew),
      delivered_(delivered),
      host_(host),
      verdicts_(verdicts),
      images_(services) {}

void RecentMatches::forgetLastDelivered() {
  delivered_.forget("");
  services_.redrawHUD();
}

// Picks the players who stand for the crew at a table, depending on the verdict: all co-players
// for a custom game, the matched ones for a confirmed crew, the suspected references for a
// suspected one. A missing record or another verdict gives an empty list.
std::vector<tableMember> RecentMatches::tableMembers(const std::optional<lcu::MatchCoplayRecord>& rec,
                                                     const CrewEvaluation& eval) const {
  std::vector<tableMember> out;
  if (!rec) return out;
  const auto d = night_.damage();
  std::set<std::string> keys;
  auto add = [&](const std::string& puuid, const std::string& name) {
    // The damage engine may know a person under another name or account, so duplicates are judged
    // by its person key. Without a key, the normalized name behind a "name:" prefix takes its
    // place, and a second entry with the same key is ignored.
    auto [shown, key] = d->ResolveDisplayAndPersonKey(puuid, name);
    if (key.empty()) key = "name:" + normCrewName(name);
    if (shown.empty()) shown = displayShortName(name);
    if (!keys.insert(key).second) return;
    out.push_back(tableMember{CleanPUUID(puuid), shown, key});
  };
  if (eval.Kind == CrewVerdictKind::kCustom) {
    for (const auto& m : rec->CoPlayers) add(m.PUUID, m.DisplayName);
  } else if (eval.Kind == CrewVerdictKind::kConfirmed) {
    // Two passes, the certain matches first. Suppose the crew has account p1 and the name "fox":
    // the co-player with p1 is added and, if called "fox", claims that name, so a second "fox"
    // later in the record is not added by name. A single pass could let the namesake in first.
    std::set<std::string> taken;
    std::vector<bool> added(rec->CoPlayers.size(), false);
    for (std::size_t i = 0; i < rec->CoPlayers.size(); ++i) {
      const auto& m = rec->CoPlayers[i];
      const std::string puuid = CleanPUUID(m.PUUID);
      if (puuid.empty() || !eval.CrewPUUIDs.contains(puuid)) continue;
      add(m.PUUID, m.DisplayName);
      added[i] = true;
      if (auto n = normCrewName(m.DisplayName); !n.empty()) taken.insert(n);
    }
    for (std::size_t i = 0; i < rec->CoPlayers.size(); ++i) {
      const auto& m = rec->CoPlayers[i];
      if (added[i]) continue;
      const std::string n = normCrewName(m.DisplayName);
      if (n.empty() || !eval.CrewNames.contains(n) || taken.contains(n)) continue;
      // A player with an account id that is not among the known crew accounts is someone else,
      // even if the name fits. The name alone decides only if one side has no account ids.
      if (!CleanPUUID(m.PUUID).empty() && !eval.CrewPUUIDs.empty()) continue;
      add(m.PUUID, m.DisplayName);
      taken.insert(n);
    }
  } else if (eval.Kind == CrewVerdictKind::kSuspected) {
    for (const auto& ref : eval.SuspectedRefs) add(ref.PUUID, ref.Name);
  }
  return out;
}

Result<RecentMatchesResult> RecentMatches::list(const Ctx& ctx) {
  const auto client = session_.client();
  if (!client) return fail(kNoClientList);
  // The outcome is not checked, and the wait has its own three second limit. The list goes on with
  // whatever identity the session has by then.
  session_.ensureSummonerHydrated(Ctx::child(ctx, milliseconds(3000)), client, /*seed=*/false);

  lcu::Value list;
  if (auto got = client->GetJSON(clientCtx(ctx, milliseconds(5000)), kRecentMatchListPath, list); !got) {
    return fail("读取客户端近期战绩失败: " + got.error().message);
  }

  const auto d = night_.damage();
  std::map<std::string, std::string> roundOfGame;
  for (const auto& r : d->Snapshot().History) {
    // If two rounds carry the same game id, the later one in the history is the round reported for
    // it.
    if (!r.GameID.empty()) roundOfGame[r.GameID] = r.ID;
  }

  const std::vector<lcu::Value> games = matchListGames(list);
  std::vector<std::string> aramIDs;
  for (const auto& g : games) {
    const auto id = GameId::parse(lcu::AsIDString(g["gameId"]));
    if (id && lcu::ClassifyGame(g).IsAram) aramIDs.push_back(id->text());
  }
  // Has to come before the loop below, which only looks up stored co-play records. A game whose
  // record has not arrived by then is listed as pending, without a verdict or a table.
  coplay_.warm(ctx, client, aramIDs, milliseconds(3500), true);

  const LocalIdentity self = session_.local();
  const auto championNames = session_.champions();
  // The raw pointer stays valid because championNames keeps the table alive to the end of the
  // call. It may be null, and champion names then stay empty.
  const lcu::ChampionLookup* champions = championNames.get();

  RecentMatchesResult out;
  std::vector<tableCandidate> candidates;
  std::map<std::string, int> otherCounts;
  for (const auto& g : games) {
    if (!g.isObject()) continue;
    const auto verdict = lcu::ClassifyGame(g);
    if (!verdict.IsAram) {
      ++out.SkippedOtherCount;
      std::string label = otherLabel(verdict);
      // Custom games get a label of their own, so the summary counts them apart from the normal
      // games of the same mode.
      if (text::toLower(lcu::asString(g["gameType"])) == "custom_game") label += "自定义";
      ++otherCounts[label];
      continue;
    }
    const auto gameID = GameId::parse(lcu::AsIDString(g["gameId"]));
    // An ARAM game without a readable id is left out entirely: it shows neither as a match nor in
    // the skipped count.
    if (!gameID) continue;
    const std::string& id = gameID->text();

    RecentMatchSummary s;
    s.GameID = id;
    s.QueueID = std::max<std::int64_t>(0, lcu::safeInt64(g["queueId"]));
    s.QueueName = verdict.Label;
    s.Hextech = verdict.IsHextech;
    // Only the first participant is read. If the list is empty or its first entry is not an
    // object, the champion and the stats keep their zero defaults.
    if (auto parts = g["participants"].items(); !parts.empty() && parts.front().isObject()) {
      const auto& first = parts.front();
      const auto& stats = first["stats"];
      s.ChampionID = lcu::safeInt64(first["championId"]);
      if (s.ChampionID > 0 && champions != nullptr) s.ChampionName = champions->Lookup(s.ChampionID);
      s.Win = stats["win"].isBool() && stats["win"].boolValue();
      s.Kills = lcu::safeInt64(stats["kills"]);
      s.Deaths = lcu::safeInt64(stats["deaths"]);
      s.Assists = lcu::safeInt64(stats["assists"]);
      s.Damage = lcu::safeInt64(stats["totalDamageDealtToChampions"]);
    }
    s.DurationSec = lcu::safeInt64(g["gameDuration"]);
    s.CreatedAtMs = lcu::ExtractGameCreationMs(g);
    if (s.CreatedAtMs < 1) {
      if (auto t = parseRFC3339(lcu::asString(g["gameCreationDate"]))) {
        s.CreatedAtMs = std::chrono::duration_cast<milliseconds>(t->time_since_epoch()).count();
      }
    }
    // Zero stands for an unknown time from here on, and the clock texts below are then left empty.
    if (s.CreatedAtMs < 1) s.CreatedAtMs = 0;
    s.IsRemake = lcu::IsRemake(g);

    auto rec = crew_.coplayRecord(id);
    if (auto it = roundOfGame.find(id); it != roundOfGame.end()) {
      s.AlreadyImported = true;
      s.ImportedRoundID = it->second;
    }
    s.ArchivedDate = d->ArchivedGameDate(id).value_or("");

    if (rec) {
      s.IsRemake = s.IsRemake || rec->IsRemake;
      s.EndOfGameResult = rec->EndOfGameResult;
      // The list's own duration wins, and the record fills in only when the list has none.
      if (s.DurationSec < 1 && rec->DurationSec > 0) s.DurationSec = rec->DurationSec;
      std::vector<MatchIngestPlayer> players;
      MatchIngestPlayer me;
      me.SummonerName = self.name;
      me.PUUID = self.puuid;
      // The local player goes in first because the record holds the other players. The verdict
      // thus sees the whole group, and the size can serve as the human count: with no count in the
      // record, four co-players give 5.
      players.push_back(std::move(me));
      for (const auto& m : rec->CoPlayers) {
        MatchIngestPlayer p;
        p.SummonerName = coplayerName(m);
        p.PUUID = m.PUUID;
        players.push_back(std::move(p));
      }
      const CrewEvaluation eval = verdicts_.listVerdict(id, s.CreatedAtMs, rec->IsCustom, s.IsRemake, players);
      const int humans = rec->HumanCount >= 1 ? static_cast<int>(rec->HumanCount) : static_cast<int>(players.size());
      // A remake with one human, or a verdict that came from the solo custom rule, gets the fixed
      // solo badge instead of the verdict's own. A remake with two humans keeps its crew label.
      if ((s.IsRemake && humans < 2) || eval.Source == "L1_custom_solo") {
        s.AbortedSolo = true;
        s.CrewLabel = "单人自定义(未成桌)";
        s.CrewBadgeKind = "solo";
        s.CrewSize = humans;
      } else {
        s.CrewLabel = eval.BadgeLabel;
        s.CrewBadgeKind = eval.BadgeKind;
        s.CrewSize = eval.CrewSize;
        // Suspected names are shown only when the verdict has no crew names to display.
        s.CrewNames = !eval.CrewDisplay.empty() ? eval.CrewDisplay : eval.SuspectedNames;
      }
      // Aborted solo games become candidates too, as the clustering also returns the lists of solo
      // and aborted ids.
      tableCandidate c;
      c.GameID = id;
      c.QueueName = verdict.Label;
      c.CreatedAtMs = s.CreatedAtMs;
      c.DurationSec = s.DurationSec;
      c.IsCustom = rec->IsCustom;
      c.IsRemake = s.IsRemake;
      c.EndOfGameResult = rec->EndOfGameResult;
      c.HumanCount = humans;
      c.Eval = eval;
      c.CrewMembers = tableMembers(rec, eval);
      c.AlreadyImported = s.AlreadyImported;
      c.ArchivedDate = s.ArchivedDate;
      candidates.push_back(std::move(c));
    } else {
      out.PendingMatches.push_back(id);
    }
    if (s.CreatedAtMs > 0) {
      s.CreatedAt = monthDayClock(s.CreatedAtMs);
      // The duration is in seconds and the start in milliseconds: a game created at 20:10 that
      // lasted 900 seconds ends at 20:25. Without a duration the end stays empty.
      if (s.DurationSec > 0) s.EndAt = clockOf(s.CreatedAtMs + s.DurationSec * 1000);
    }
    out.Matches.push_back(std::move(s));
  }

  ClusteredTables tables = clusterRecentMatchesIntoTables(candidates);
  // Table ids exist only after all candidates have been clustered together, so the rows are
  // completed in this second pass. Rows without an entry keep an empty table id.
  for (auto& m : out.Matches) {
    if (auto it = tables.TableOfGame.find(m.GameID); it != tables.TableOfGame.end()) m.TableID = it->second;
  }
  out.Tables = std::move(tables.Tables);
  out.ConfirmedTableCount = tables.ConfirmedCount;
  out.SoloMatches = std::move(tables.SoloIDs);
  out.AbortedMatches = std::move(tables.AbortedIDs);
  out.SkippedSummary = skippedModesSummary(otherCounts);
  out.Summoner = host_.statusSummoner();
  return out;
}

Result<MatchIngestPayload> RecentMatches::pullByID(const Ctx& ctx, const std::optional<GameId>& gameID,
                                                  const std::string& mode) {
  // Without an id the newest game is pulled instead, and the mode argument is not used on that
  // path.
  if (!gameID) return pullLatest(ctx);
  const std::string& id = gameID->text();

  const auto client = session_.client();
  if (!client) return fail(kNoClientPull);
  session_.ensureSummonerHydrated(Ctx::child(ctx, milliseconds(2000)), client, /*seed=*/false);
  const LocalIdentity self = session_.local();
  const auto d = night_.damage();
  // Either the board's mode or the mode asked for is enough, so an import can ask for this reading
  // while the board is set to something else.
  const bool custom10 = isMode(d->Mode(), MatchMode::kCustom10) || isMode(mode, MatchMode::kCustom10);
  // The champion-select seats, as the automatic delivery uses them.
  const lcu::FloorSnapshotPtr seats = session_.floors();

  lcu::Value detail;
  auto got = client->GetJSON(clientCtx(ctx, milliseconds(5000)), kGameDetailPathPrefix + id, detail);
  if (!got) return fail(fmt::format("读取对局 {} 详情失败: {}", id, got.error().message));
  if (!hasFields(detail)) return fail(fmt::format("读取对局 {} 详情失败: 客户端返回了空的对局详情", id));
  const auto verdict = lcu::ClassifyGame(detail);
  if (!verdict.IsAram) {
    return fail(fmt::format("该局是{}，不是极地大乱斗 / 海克斯大乱斗，无法导入", otherLabel(verdict)));
  }
  MatchIngestPayload record =
      lcu::NormalizeMatchDetail(detail, self.puuid, self.summonerID, seats.get(), session_.champions().get(), custom10);
  // A remake may pass without player rows, while for other outcomes an empty list means there is
  // nothing to score.
  if (record.Players.empty() && record.MatchOutcome != "remake") {
    return fail(fmt::format("对局 {} 中没有可解析的玩家伤害数据", id));
  }
  // Stored before the archive check, so even a game refused below leaves its co-play record behind
  // for the recent list.
  crew_.storeCoplayRecord(lcu::ExtractCoplayFromMatchDetail(detail, self.puuid, self.summonerID));
  if (auto date = d->ArchivedGameDate(id)) {
    return fail(fmt::format("这局已经存进「按日期」里 {} 那晚，不会重复计算", *date));
  }
  services_.log("info", fmt::format("手动导入历史战绩（仅写入本地算分板）：{} (gameId={} · {}人)", record.QueueName, id,
                             record.Players.size()));
  // The game's creation time goes along as its playing time, so an old game is not dated to the
  // moment of import. The last argument keeps this delivery from being pushed, unlike the one in
  // pullLatest.
  if (auto st = post_.deliver(ctx, client, record, /*handImport=*/true, lcu::ExtractGameCreationMs(detail), mode, false); !st) {
    return std::unexpected(st.error());
  }
  return record;
}

Result<MatchIngestPayload> RecentMatches::pullLatest(const Ctx& ctx) {
  const auto client = session_.client();
  if (!client) return fail(kNoClientPull);
  session_.ensureSummonerHydrated(Ctx::child(ctx, milliseconds(2000)), client, /*seed=*/false);
  const LocalIdentity self = session_.local();
  const auto d = night_.damage();
  const bool custom10 = isMode(d->Mode(), MatchMode::kCustom10);
  const lcu::FloorSnapshotPtr seats = session_.floors();
  const auto championNames = session_.champions();
  const lcu::ChampionLookup* champions = championNames.get();

  std::optional<MatchIngestPayload> record;
  std::int64_t playedAtMs = 0;
  for (const char* path : kEogPaths) {
    lcu::Value raw;
    // A failed or empty reply moves on to the next path without an error, since the match history
    // is still there as a fallback.
    if (!client->GetJSON(clientCtx(ctx, milliseconds(2500)), path, raw) || !hasFields(raw)) continue;
    const lcu::Value block = lcu::UnwrapEogPayload(raw);
    if (!hasFields(block) || !lcu::ClassifyGame(block).IsAram) continue;
    MatchIngestPayload r =
        lcu::NormalizeEogStatsBlockWithLocal(block, self.puuid, self.summonerID, seats.get(), champions, custom10);
    if (r.Players.empty() && r.MatchOutcome != "remake") continue;
    // A Hextech block without any augments is completed from the client before it is used. This
    // needs a game id to look up, and remakes are left as they are.
    if (r.MatchOutcome != "remake" && !r.GameID.empty() && lcu::ClassifyGame(block).IsHextech &&
        !lcu::HasAnyAugments(r.Players)) {
      post_.backfillAugments(ctx, client, r);
    }
    record = std::move(r);
    // The moment of the pull is used as the playing time here, while the history path below takes
    // the creation time from the game's detail.
    playedAtMs = unixMillis(services_.now());
    break;
  }

  if (!record) {
    lcu::Value list;
    if (auto got = client->GetJSON(clientCtx(ctx, milliseconds(5000)), kRecentMatchListPath, list); !got) {
      return fail("读取客户端历史战绩失败: " + got.error().message);
    }
    // Walks the list in the client's order and stops at the first usable game. Each ARAM game
    // tried costs a detail request, and one that fails or comes back empty is passed over for the
    // next.
    for (const auto& g : matchListGames(list)) {
      if (!lcu::ClassifyGame(g).IsAram) continue;
      const auto id = GameId::parse(lcu::AsIDString(g["gameId"]));
      if (!id) continue;
      lcu::Value detail;
      if (!client->GetJSON(clientCtx(ctx, milliseconds(4000)), kGameDetailPathPrefix + id->text(), detail) ||
          !hasFields(detail)) {
        continue;
      }
      MatchIngestPayload r =
          lcu::NormalizeMatchDetail(detail, self.puuid, self.summonerID, seats.get(), champions, custom10);
      if (r.Players.empty() && r.MatchOutcome != "remake") continue;
      // A remake with fewer than two players is no game to fall back on, so the search goes on.
      // pullByID has no such test, because there the caller named the game.
      if (r.MatchOutcome == "remake" && r.Players.size() < 2) continue;
      crew_.storeCoplayRecord(lcu::ExtractCoplayFromMatchDetail(detail, self.puuid, self.summonerID));
      playedAtMs = lcu::ExtractGameCreationMs(detail);
      record = std::move(r);
      break;
    }
    if (!record) {
      return fail("最近 40 局里没有极地大乱斗 / 海克斯大乱斗（召唤师峡谷、斗魂竞技场、人机等其他模式不计入）");
    }
  }

  // Checked for both sources before delivery, so a game stored with an earlier night is not
  // counted again.
  if (auto date = d->ArchivedGameDate(record->GameID)) {
    return fail(fmt::format("最近这局已经存进「按日期」里 {} 那晚（结束今晚时存的），不会重复计算", *date));
  }
  services_.log("info", fmt::format("手动拉取客户端最近战绩：{} (gameId={} · {}人)", record->QueueName, record->GameID,
                             record->Players.size()));
  // No mode override is given, and the final true lets this delivery be pushed, which pullByID
  // does not do.
  if (auto st = post_.deliver(ctx, client, *record, /*handImport=*/true, playedAtMs, "", true); !st) {
    return std::unexpected(st.error());
  }
  return *record;
}

}  // namespace vt::engine
