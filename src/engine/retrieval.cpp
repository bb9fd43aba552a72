// Post-game retrieval: a finished game's statistics from the end-of-game
// block, else the match-history detail, else a scan of the recent match
// list, each game id handed to the delivery at most once per session.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/mode.h"
#include "common/game_id.h"
#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/crew_keys.h"
#include "engine/engine.h"
#include "engine/postgame_internal.h"
#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"
#include "lcu/normalize.h"
#include "lcu/rest.h"
#include "lcu/social.h"

namespace vt::engine {
namespace {

using std::chrono::milliseconds;

constexpr const char* kEogPath = "/lol-end-of-game/v1/eog-stats-block";
constexpr const char* kGameClientEogPath = "/lol-end-of-game/v1/gameclient-eog-stats-block";
constexpr const char* kGamePathPrefix = "/lol-match-history/v1/games/";
constexpr const char* kMatchListPath =
    "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
constexpr milliseconds kEogReadLimit{3'000};
constexpr milliseconds kBackfillEogLimit{1'200};
constexpr milliseconds kDirectDetailLimit{4'000};
constexpr milliseconds kBackfillDetailLimit{1'800};
constexpr milliseconds kListScanLimit{5'000};
constexpr milliseconds kHydrateLimit{2'000};
constexpr int kListScanRounds = 3;
constexpr int kBackfillDetailTries = 3;

bool nonEmptyObject(const lcu::Value& v) { return v.isObject() && v.members() != nullptr && !v.members()->empty(); }

// One read; a failed or blank one gives an absent value.
lcu::Value getJSON(const LCUClientPtr& client, const net::Ctx& ctx, const std::string& path) {
  lcu::Value v;
  if (client == nullptr) return v;
  // A fresh value, so nothing a failed read may have left in v passes for a reply.
  if (!client->GetJSON(ctx, path, v)) return lcu::Value();
  return v;
}

// "games"."games" when "games" is an object holding a list, else "games".
std::span<const lcu::Value> extractHistoryGames(const lcu::Value& list) {
  const auto& games = list["games"];
  if (games.isObject() && games["games"].isArray()) return games["games"].items();
  return games.items();
}

// A copy of the timings with defaults filled in, taken under mu so the polling loops can run
// without the lock.
struct Retrieval {
  int eogMaxAttempts;
  milliseconds eogRetryDelay;
  std::vector<milliseconds> directBackoffs;
  milliseconds mhRetryDelay;
};

Retrieval retrievalSettings(const Timings& t) {
  Retrieval r{t.eogMaxAttempts > 0 ? t.eogMaxAttempts : 8,
              t.eogRetryDelay.count() > 0 ? t.eogRetryDelay : milliseconds(1'000),
              {},
              t.mhRetryDelay.count() > 0 ? t.mhRetryDelay : milliseconds(2'000)};
  for (auto d : t.directGameBackoffs) {
    // Zero and negative waits drop out one by one: {0, 300} ms leaves a single 300 ms, and with it
    // a single direct read. Only a list left empty gets the defaults.
    if (d.count() > 0) r.directBackoffs.push_back(d);
  }
  if (r.directBackoffs.empty()) r.directBackoffs = {milliseconds(500), milliseconds(1'000), milliseconds(2'000)};
  return r;
}

}  // namespace

bool Engine::postGameSleep(const Ctx& ctx, milliseconds d) const {
  // The injected sleeper may return true after a cancel, so ctx is checked again. False tells the
  // caller to stop its loop.
  if (postGameSleeper) return postGameSleeper(ctx, d) && !ctx.done();
  return ctx.sleepFor(d);
}

bool Engine::isGameSeen(const std::string& gameID) const { return games.seen(gameID); }

bool Engine::isGameCaptured(const std::string& gameID) const { return games.captured(gameID); }

Engine::NormaliserLocal Engine::normaliserLocal(const Ctx& ctx, const LCUClientPtr& client) {
  bool known = false;
  {
    std::shared_lock lock(mu);
    known = !localPUUID.empty();
  }
  // Done with mu released, since this may wait on the client for up to 2 s. The fields are read
  // afresh below, as it may have filled them in; if not, the identity stays empty and the callers
  // go on with that.
  if (!known && client) ensureSummonerHydrated(Ctx::child(ctx, kHydrateLimit), client, /*seed=*/false);
  NormaliserLocal out;
  {
    std::shared_lock lock(mu);
    out.puuid = localPUUID;
    out.summonerID = localSummonerID;
    out.floors = floors;
    out.champions = champions;
  }
  // Outside mu: the damage engine takes only its own lock.
  out.allTeams = isMode(DamageShared()->Mode(), MatchMode::kCustom10);
  return out;
}

void Engine::recordFinishedCoplay(std::optional<lcu::MatchCoplayRecord> rec) {
  if (!rec) return;
  if (rec->CreatedAtMs <= 0) rec->CreatedAtMs = unixMillis(now());
  crew.recordCoplayRecord(rec);
}

void Engine::fetchAndPushPostGame(const Ctx& ctx, const LCUClientPtr& client) {
  fetchAndPushPostGameFor(ctx, client, std::nullopt);
}

// Tries three sources in turn and stops at the first that settles the game. The block is polled
// eogMaxAttempts times on two paths; then the expected game's detail is read once per backoff;
// last, the match list is searched for up to three rounds. Along the way it checks whether another
// task has handled the game, and leaves if so. `gen` is passed unchanged to each delivery; it is
// empty when the caller has no session generation.
void Engine::fetchAndPushPostGameFor(const Ctx& ctx, const LCUClientPtr& client, std::optional<std::uint64_t> gen) {
  WorkGuard working(postGameWork);
  Retrieval r;
  {
    std::shared_lock lock(mu);
    r = retrievalSettings(timings);
  }
  for (int attempt = 0; attempt < r.eogMaxAttempts; ++attempt) {
    if (ctx.done()) return;
    if (games.nothingToRetrieve()) return;  // handled elsewhere: an event task or a pull
    const std::string expected = games.freshExpected();
    for (const char* path : {kEogPath, kGameClientEogPath}) {
      const auto block = getJSON(client, toNetCtx(ctx, kEogReadLimit), path);
      // A false result means the block is unusable, being worked on or another game's, so the
      // second path and later rounds still get their turn.
      if (nonEmptyObject(block) && processEogPayloadFor(ctx, client, block, expected, gen)) return;
    }
    if (!postGameSleep(ctx, r.eogRetryDelay)) return;
  }

  if (const std::string expected = getFreshExpectedGameID(); !expected.empty()) {
    for (auto wait : r.directBackoffs) {
      if (ctx.done() || isGameSeen(expected) || isGameCaptured(expected)) return;
      const auto detail = getJSON(client, toNetCtx(ctx, kDirectDetailLimit), kGamePathPrefix + expected);
      if (nonEmptyObject(detail)) {
        auto verdict = lcu::ClassifyGame(detail);
        // The detail answers for this exact id, so a mode that doesn't count ends the search here
        // and the list is not scanned.
        if (verdict.IsAram) {
          deliverDetailFor(ctx, client, detail, gen);
        } else {
          if (verdict.Label.empty()) verdict.Label = "未知模式";
          skipNonCountedGame(expected, verdict);
        }
        return;
      }
      if (!postGameSleep(ctx, wait)) return;
    }
  }

  for (int round = 0; round < kListScanRounds && !ctx.done(); ++round) {
    if (games.nothingToRetrieve()) return;
    const net::Ctx scan = toNetCtx(ctx, kListScanLimit);  // shared by the list and its detail read
    lcu::Value list;
    if (client != nullptr && client->GetJSON(scan, kMatchListPath, list)) {
      const std::string expected = getFreshExpectedGameID();
      for (const auto& game : extractHistoryGames(list)) {
        if (!game.isObject() || !lcu::ClassifyGame(game).IsAram) continue;
        // The id joins a client path: a game id, digits only.
        const auto gameID = GameId::parse(lcu::AsIDString(game["gameId"]));
        if (!gameID) continue;
        const std::string& id = gameID->text();
        // A known expected id admits that game alone. Without one, the first ARAM game in list
        // order that is neither seen nor captured is tried.
        if (!expected.empty() && id != expected) continue;
        if (isGameSeen(id) || isGameCaptured(id)) continue;
        const auto detail = getJSON(client, scan, kGamePathPrefix + id);
        if (!nonEmptyObject(detail)) continue;
        deliverDetailFor(ctx, client, detail, gen);
        return;
      }
    }
    if (!postGameSleep(ctx, r.mhRetryDelay)) return;
  }
}

bool Engine::processEogPayload(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& block,
                               const std::string& expectedGameID) {
  return processEogPayloadFor(ctx, client, block, expectedGameID, std::nullopt);
}

// Returns true when the block ends the search: handed over, skipped as a mode that doesn't count,
// or known already with the record settled. False means keep looking. The polling task and an
// end-of-game event may bring the same block at once, so claimBlock lets one of them through.
bool Engine::processEogPayloadFor(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& block,
                                  const std::string& expectedGameID, std::optional<std::uint64_t> gen) {
  WorkGuard working(postGameWork);
  const lcu::Value eog = lcu::UnwrapEogPayload(block);
  if (!nonEmptyObject(eog)) return false;
  const std::string id = lcu::AsIDString(eog["gameId"]);
  if (id.empty() || id == "0") return false;

  std::string expected = expectedGameID;
  // An expected id already handled must not turn away the next game: with 100 known and still
  // expected, a block for 101 passes; with 100 not yet known, it is rejected.
  if (games.known(expected)) expected.clear();
  const bool known = games.known(id);
  const bool settled = games.settled();
  if (!expected.empty() && expected != id) return false;  // another game's block

  const auto verdict = lcu::ClassifyGame(eog);
  if (!verdict.IsAram) {
    // Skipping needs a recognised mode and the very game expected. An unrecognised block is only
    // passed over, so another source can still settle the game.
    if (verdict.Known && expected == id) {
      skipNonCountedGame(id, verdict);
      return true;
    }
    return false;
  }
  if (known) return settled || expected == id;

  if (!games.claimBlock(id)) return false;  // another task normalises this block now
  // Declared after the claim succeeds, so the destructor gives back only this task's own claim,
  // and does so on each later return.
  struct Release {
    GameRecord& games;
    std::string id;
    ~Release() { games.releaseBlock(id); }
  } release{games, id};

  const auto local = normaliserLocal(ctx, client);
  // Taken before the backfill, whose reads and waits would otherwise push the time later.
  const std::int64_t nowMs = unixMillis(now());
  recordFinishedCoplay(lcu::ExtractCoplayFromEog(eog, local.puuid, local.summonerID));
  MatchIngestPayload record =
      lcu::NormalizeEogStatsBlockWithLocal(eog, local.puuid, local.summonerID, local.floors.get(),
                                           local.champions.get(), local.allTeams);
  const bool remake = record.MatchOutcome == "remake";
  // A block without players isn't delivered and the caller may try again; a remake goes through
  // without them.
  if (record.Players.empty() && !remake) return false;
  if (client != nullptr && !remake && !record.GameID.empty() && lcu::IsHextechQueueOrMode(eog) &&
      !lcu::HasAnyAugments(record.Players)) {
    backfillAugments(ctx, client, record);
  }
  (void)deliverForGeneration(ctx, client, std::move(record), false, nowMs, "", true, gen);
  return true;
}

// Unlike the block path, this passes the game's own creation time, and it does no augment
// backfill.
void Engine::deliverDetailFor(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& detail,
                              std::optional<std::uint64_t> gen) {
  const auto local = normaliserLocal(ctx, client);
  recordFinishedCoplay(lcu::ExtractCoplayFromMatchDetail(detail, local.puuid, local.summonerID));
  MatchIngestPayload record =
      lcu::NormalizeMatchDetail(detail, local.puuid, local.summonerID, local.floors.get(), local.champions.get(),
                                local.allTeams);
  (void)deliverForGeneration(ctx, client, std::move(record), false, lcu::ExtractGameCreationMs(detail), "", true, gen);
}

// Best effort: fills the record in place from the live block, then from the match detail, and the
// caller delivers the record either way. At the default 500 ms the backfill's read limits and
// waits add up to about 8.1 s: 1.2 for the block, three details at 1.8, and waits of 0.5 and 1
// between them.
void Engine::backfillAugments(const Ctx& ctx, const LCUClientPtr& client, MatchIngestPayload& record) {
  if (client == nullptr || record.GameID.empty()) return;
  std::shared_ptr<const lcu::ChampionLookup> names;
  milliseconds base{};
  {
    std::shared_lock lock(mu);
    names = champions;
    base = timings.backfillRetryDelay.count() > 0 ? timings.backfillRetryDelay : milliseconds(500);
  }
  const auto eog = getJSON(client, toNetCtx(ctx, kBackfillEogLimit), kGameClientEogPath);
  if (nonEmptyObject(eog) && lcu::BackfillAugmentsFromEog(record, eog, names.get())) {
    addLog("info", fmt::format("已从客户端实时结算块回填海克斯强化（检出禁选海克斯 ×{}）",
                               record.BannedAugmentsDetected.size()));
    return;
  }
  if (!GameId::parse(record.GameID)) return;  // the id would join a client path
  for (int attempt = 1; attempt <= kBackfillDetailTries && !ctx.done(); ++attempt) {
    const auto detail = getJSON(client, toNetCtx(ctx, kBackfillDetailLimit), kGamePathPrefix + record.GameID);
    if (nonEmptyObject(detail) && lcu::BackfillAugmentsFromMatchDetail(record, detail, names.get())) {
      addLog("info", fmt::format("已从对局详情回填海克斯强化（检出禁选海克斯 ×{}）", record.BannedAugmentsDetected.size()));
      return;
    }
    if (attempt < kBackfillDetailTries && !postGameSleep(ctx, base * attempt)) return;
  }
}

void Engine::recordCoplayFromIngest(std::int64_t playedAtMs, const MatchIngestPayload& record) {
  if (record.GameID.empty() || record.Players.size() < 2) return;
  std::string puuid, nameKey, tagLine;
  {
    std::shared_lock lock(mu);
    puuid = CleanPUUID(localPUUID);
    nameKey = normCrewName(localGameName);
    tagLine = text::trim(localTagLine);
  }
  // With neither id nor name the local player can't be told from the others and would be stored as
  // their own companion.
  if (puuid.empty() && nameKey.empty()) return;
  lcu::MatchCoplayRecord rec;
  rec.GameID = record.GameID;
  rec.IsCustom = record.MatchOutcome == "custom";
  rec.CreatedAtMs = playedAtMs > 0 ? playedAtMs : unixMillis(now());
  for (const auto& p : record.Players) {
    lcu::CoplayMember m;
    m.PUUID = CleanPUUID(p.PUUID);
    m.DisplayName = displayShortName(p.SummonerName);
    m.NormName = normCrewName(p.SummonerName);
    m.TagLine = extractCrewTagLine(p.SummonerName);
    bool local = false;
    // When both sides have an id it decides alone, so a namesake stays a co-player. Otherwise
    // names are compared, and a tag missing on either side is taken as a match.
    if (!m.PUUID.empty() && !puuid.empty()) {
      local = m.PUUID == puuid;
    } else {
      local = !nameKey.empty() && m.NormName == nameKey &&
              (m.TagLine.empty() || tagLine.empty() || text::equalFold(m.TagLine, tagLine));
    }
    if (local || (m.PUUID.empty() && m.NormName.empty())) continue;
    rec.CoPlayers.push_back(std::move(m));
  }
  crew.storeCoplayRecord(rec);
  crew.withLockedMut([&rec](CrewRecord& r) {
    auto& order = r.recentGameOrder;
    // A game handed in again keeps its place. New ones go to the front, so the resize drops those
    // added longest ago.
    if (std::find(order.begin(), order.end(), rec.GameID) != order.end()) return;
    order.insert(order.begin(), rec.GameID);
    if (order.size() > kRecentGameOrderCap) order.resize(kRecentGameOrderCap);
  });
}

// ---- session seams ----------------------------------------------------------

void Engine::beginPostGameSession(LCUClientPtr client) {
  std::unique_lock lock(mu);
  lcuClient = std::move(client);
}

void Engine::endPostGameSession() {
  // The stop source is kept and triggered last, outside mu, because request_stop runs the
  // registered cancel callbacks on this thread.
  const auto stop = games.endWork();
  games.forgetGames();
  {
    std::unique_lock lock(mu);
    lcuClient.reset();
    assetCache.clear();  // the client's images go with its session
  }
  stop->request_stop();
}

namespace {

// A task's scope: ends with the engine (the task's token) or the session.
struct SessionScope {
  // ctx is declared first because the callback copies it during construction. On destruction the
  // callback is unregistered before ctx goes. If the session has ended already, the callback runs
  // at once and the task starts cancelled.
  SessionScope(std::stop_token task, const std::shared_ptr<std::stop_source>& session)
      : ctx(Ctx::withStop(std::move(task))), onSessionEnd(session->get_token(), [c = ctx] { c.cancel(); }) {}
  Ctx ctx;
  std::stop_callback<std::function<void()>> onSessionEnd;
};

}  // namespace

bool Engine::startPostGameRetrieval(const LCUClientPtr& sessionClient) {
  LCUClientPtr client = sessionClient;
  if (!client) {
    std::shared_lock lock(mu);
    client = lcuClient;
  }
  if (!client) return false;
  const auto run = games.startRetrieval();
  if (!run) return false;
  const std::uint64_t gen = run->generation;
  const bool started = tasks.spawn("post-game", [this, gen, stop = run->stop, client](std::stop_token token) {
    {
      // The inner block ends the scope, and with it the stop callback, before the run is reported
      // as ended.
      SessionScope scope(std::move(token), stop);
      fetchAndPushPostGameFor(scope.ctx, client, gen);
    }
    games.retrievalEnded(gen);
  });
  // The task body never ran, so the end must be reported here or the run would stay open.
  if (!started) games.retrievalEnded(gen);
  return started;
}

void Engine::onEndOfGameEvent(lcu::Value block) {
  // Taken when the event arrives and not when the task runs, so the block stays tied to the
  // session and expected game of that moment. With a null client the block is still normalised,
  // only without hydration or backfill.
  const std::uint64_t gen = games.generation();
  const auto stop = games.workStop();
  const std::string expected = games.freshExpected();
  LCUClientPtr client;
  {
    std::shared_lock lock(mu);
    client = lcuClient;
  }
  tasks.spawn("end-of-game", [this, gen, stop, client, expected, block = std::move(block)](std::stop_token token) {
    SessionScope scope(std::move(token), stop);
    (void)processEogPayloadFor(scope.ctx, client, block, expected, gen);
  });
}

void Engine::noteActiveGameID(const std::string& gameID) {
  const std::string id = text::trim(gameID);
  if (id.empty() || id == "0") return;
  games.noteActive(id, /*queried=*/false);
}

void Engine::clearPostGameSettled() { games.setSettled(false); }

void Engine::setPhaseForTesting(std::string p) {
  {
    std::unique_lock lock(mu);
    phase = std::move(p);
  }
  notifyUI();
}

void Engine::setLocalSummonerForTesting(std::string puuid, std::int64_t summonerID, std::string gameName,
                                        std::string tagLine) {
  std::unique_lock lock(mu);
  localPUUID = std::move(puuid);
  localSummonerID = summonerID;
  localGameName = std::move(gameName);
  localTagLine = std::move(tagLine);
}

}  // namespace vt::engine
