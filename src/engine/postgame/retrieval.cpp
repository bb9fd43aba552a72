// Post-game retrieval: a finished game's statistics from the end-of-game
// block, else the match-history detail, else a scan of the recent match
// list, each game id handed to the delivery at most once per session.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/game_id.h"
#include "common/identity.h"
#include "common/mode.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "engine/postgame/postgame_internal.h"
#include "engine/recent/recent.h"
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
// Each limit caps one read. toNetCtx takes the earlier of this limit and the scope's own deadline,
// so a read never outlasts the task's scope.
constexpr milliseconds kEogReadLimit{3'000};
constexpr milliseconds kBackfillEogLimit{1'200};
constexpr milliseconds kDirectDetailLimit{4'000};
constexpr milliseconds kBackfillDetailLimit{1'800};
constexpr milliseconds kListScanLimit{5'000};
constexpr milliseconds kHydrateLimit{2'000};
constexpr int kListScanRounds = 3;
constexpr int kBackfillDetailTries = 3;

// An empty object counts as no answer, so callers go on polling or fall back instead of
// normalising a game without fields.
bool nonEmptyObject(const lcu::Value& v) { return v.isObject() && v.members() != nullptr && !v.members()->empty(); }

// One read; a failed or blank one gives an absent value.
lcu::Value getJSON(const LCUClientPtr& client, const net::Ctx& ctx, const std::string& path) {
  lcu::Value v;
  if (client == nullptr) return v;
  // Returns a new Value rather than v, so nothing a failed call may have written into v reaches
  // the caller.
  if (!client->GetJSON(ctx, path, v)) return lcu::Value();
  return v;
}

// "games"."games" when "games" is an object holding a list, else "games".
std::span<const lcu::Value> extractHistoryGames(const lcu::Value& list) {
  const auto& games = list["games"];
  if (games.isObject() && games["games"].isArray()) return games["games"].items();
  return games.items();
}

struct Retrieval {
  int eogMaxAttempts;
  milliseconds eogRetryDelay;
  std::vector<milliseconds> directBackoffs;
  milliseconds mhRetryDelay;
};

// Replaces unset or non-positive settings with defaults: 8 attempts, 1 s between end-of-game
// rounds, 2 s between list scans. Non-positive back-offs are dropped one by one, so {0, 700}
// leaves {700}; only a list with none left takes 500, 1000 and 2000 ms. The number of back-offs is
// also the number of direct detail reads.
Retrieval retrievalSettings(const PostGame::Waits& t) {
  Retrieval r{t.eogMaxAttempts > 0 ? t.eogMaxAttempts : 8,
              t.eogRetryDelay.count() > 0 ? t.eogRetryDelay : milliseconds(1'000),
              {},
              t.mhRetryDelay.count() > 0 ? t.mhRetryDelay : milliseconds(2'000)};
  for (auto d : t.directBackoffs) {
    if (d.count() > 0) r.directBackoffs.push_back(d);
  }
  if (r.directBackoffs.empty()) r.directBackoffs = {milliseconds(500), milliseconds(1'000), milliseconds(2'000)};
  return r;
}

// Not yet handed to the delivery: neither seen nor captured.
bool fresh(const GameRecord& games, const GameId& id) { return !games.known(id); }

// A task's scope: ends with the engine (the task's token) or the session.
struct SessionScope {
  // ctx must stay declared before onSessionEnd, because the callback copies it during
  // construction. If the session has already ended, the stop_callback runs at once and the scope
  // starts cancelled.
  SessionScope(std::stop_token task, const std::shared_ptr<std::stop_source>& session)
      : ctx(Ctx::withStop(std::move(task))), onSessionEnd(session->get_token(), [c = ctx] { c.cancel(); }) {}
  Ctx ctx;
  std::stop_callback<std::function<void()>> onSessionEnd;
};

}  // namespace

PostGame::PostGame(Services& services, SessionReads& session, NightAccess& night, RoomSink& room, Host& host,
                   GameRecord& games, LastDelivered& delivered, CrewEvidence& crew, Waits waits, PostGameSleeper sleep)
    : services_(services),
      session_(session),
      night_(night),
      room_(room),
      host_(host),
      waits_(std::move(waits)),
      sleep_(std::move(sleep)),
      games_(games),
      delivered_(delivered),
      crew_(crew) {}

// False means the scope has ended and the caller must give up. An injected sleeper's success is
// still checked against ctx, since the scope may have ended during the wait.
bool PostGame::sleep(const Ctx& ctx, milliseconds d) const {
  if (sleep_) return sleep_(ctx, d) && !ctx.done();
  return ctx.sleepFor(d);
}

// Gathers what the normalisers need to know about the local player. Hydration is tried only while
// the puuid is empty, for at most 2 s, and its outcome is not checked: the caller goes on with
// whatever the session then holds. Callers pass raw pointers from floors and champions, so the
// returned struct must outlive the normalising call.
PostGame::NormaliserLocal PostGame::normaliserLocal(const Ctx& ctx, const ClientPtr& client) {
  if (client && session_.local().puuid.empty()) {
    session_.ensureSummonerHydrated(Ctx::child(ctx, kHydrateLimit), client, /*seed=*/false);
  }
  NormaliserLocal out;
  out.player = session_.local();
  out.floors = session_.floors();
  out.champions = session_.champions();
  out.allTeams = isMode(night_.damage()->Mode(), MatchMode::kCustom10);
  return out;
}

// A record without a creation time is stamped with the current time; an absent record is ignored.
void PostGame::recordFinishedCoplay(std::optional<lcu::MatchCoplayRecord> rec) {
  if (!rec) return;
  if (rec->CreatedAtMs <= 0) rec->CreatedAtMs = unixMillis(services_.now());
  crew_.recordCoplayRecord(rec);
}

// Three stages in order: end-of-game blocks, the expected game's detail, then the match list. The
// first stage to handle a game ends the whole call, and so does a wait cut short by the end of the
// scope. gen travels unchanged to the delivery.
void PostGame::retrieve(const Ctx& ctx, const ClientPtr& client, std::optional<std::uint64_t> gen) {
  Working working(*this);
  const Retrieval r = retrievalSettings(waits_);
  for (int attempt = 0; attempt < r.eogMaxAttempts; ++attempt) {
    if (ctx.done()) return;
    if (games_.nothingToRetrieve()) return;  // handled elsewhere: an event task or a pull
    // Parsed again in each round, because the expected game can change while this loop waits.
    const auto expected = GameId::parse(games_.freshExpected());
    for (const char* path : {kEogPath, kGameClientEogPath}) {
      const auto block = getJSON(client, toNetCtx(ctx, kEogReadLimit), path);
      if (nonEmptyObject(block) && processEog(ctx, client, block, expected, gen)) return;
    }
    if (!sleep(ctx, r.eogRetryDelay)) return;
  }

  // Skipped when no fresh game is expected. Each wait follows a blank read, so the default
  // back-offs give three reads and 3.5 s of waiting, the last wait falling just before the list
  // scan.
  if (const auto expected = GameId::parse(games_.freshExpected())) {
    for (auto wait : r.directBackoffs) {
      // Another task may have taken the game during the wait; reading on would only repeat its
      // work.
      if (ctx.done() || !fresh(games_, *expected)) return;
      const auto detail = getJSON(client, toNetCtx(ctx, kDirectDetailLimit), kGamePathPrefix + expected->text());
      if (nonEmptyObject(detail)) {
        auto verdict = lcu::ClassifyGame(detail);
        if (verdict.IsAram) {
          deliverDetail(ctx, client, detail, gen);
        } else {
          // The label must not be empty for the skip step, so an unnamed mode gets a generic one.
          if (verdict.Label.empty()) verdict.Label = "未知模式";
          host_.skipNonCountedGame(expected->text(), verdict);
        }
        return;
      }
      if (!sleep(ctx, wait)) return;
    }
  }

  for (int round = 0; round < kListScanRounds && !ctx.done(); ++round) {
    if (games_.nothingToRetrieve()) return;
    const net::Ctx scan = toNetCtx(ctx, kListScanLimit);  // shared by the list and its detail read
    lcu::Value list;
    if (client != nullptr && client->GetJSON(scan, kMatchListPath, list)) {
      // Read after the list has arrived, so a change of expected game during that request is
      // respected.
      const auto expected = GameId::parse(games_.freshExpected());
      for (const auto& game : extractHistoryGames(list)) {
        if (!game.isObject() || !lcu::ClassifyGame(game).IsAram) continue;
        // The id joins a client path: a game id, digits only.
        const auto gameID = GameId::parse(lcu::AsIDString(game["gameId"]));
        if (!gameID) continue;
        // With an expected game only that one will do, even if the list holds other fresh games.
        // Without one, the first fresh counted game in list order is taken.
        if (expected && *gameID != *expected) continue;
        if (!fresh(games_, *gameID)) continue;
        const auto detail = getJSON(client, scan, kGamePathPrefix + gameID->text());
        // A blank detail moves on to the next listed game. The skipped one is still fresh, so a
        // later round can try it again.
        if (!nonEmptyObject(detail)) continue;
        deliverDetail(ctx, client, detail, gen);
        return;
      }
    }
    if (!sleep(ctx, r.mhRetryDelay)) return;
  }
}

// True means the block needs no more work here, not that a round was stored: the delivery's own
// result is discarded. False tells retrieve to keep looking.
bool PostGame::processEog(const Ctx& ctx, const ClientPtr& client, const lcu::Value& block,
                          const std::optional<GameId>& expectedGame, std::optional<std::uint64_t> gen) {
  Working working(*this);
  const lcu::Value eog = lcu::UnwrapEogPayload(block);
  if (!nonEmptyObject(eog)) return false;
  const auto id = GameId::parse(lcu::AsIDString(eog["gameId"]));
  if (!id) return false;

  std::optional<GameId> expected = expectedGame;
  // The caller may have read the expected id some time ago. If 800 has been taken since and a
  // block for 801 arrives, keeping 800 would refuse it as another game's; dropping it lets 801 be
  // judged on its own.
  if (expected && games_.known(*expected)) expected.reset();
  const bool known = games_.known(*id);
  const bool settled = games_.settled();
  if (expected && *expected != *id) return false;  // another game's block

  const auto verdict = lcu::ClassifyGame(eog);
  if (!verdict.IsAram) {
    // Closes the game only when its mode is recognised and it is the expected one. An unrecognised
    // mode returns false, so the retrieval can still learn more from the detail.
    if (verdict.Known && expected == id) {
      host_.skipNonCountedGame(id->text(), verdict);
      return true;
    }
    return false;
  }
  // A known game's block counts as handled once the session is settled. Otherwise it is a leftover
  // of an earlier game and polling continues. expected can still equal id here only if the game
  // became known between the two known() calls above, which means another task has just taken it.
  if (known) return settled || expected == id;

  if (!games_.claimBlock(*id)) return false;  // another task normalises this block now
  // Gives the claim back on every way out, early returns and exceptions included. It is declared
  // after the claim succeeds, so a refused claim never releases another task's.
  struct Release {
    GameRecord& games;
    GameId id;
    ~Release() { games.releaseBlock(id); }
  } release{games_, *id};

  const auto local = normaliserLocal(ctx, client);
  // Taken before the backfill, whose reads and waits would otherwise push the game's time later.
  const std::int64_t nowMs = unixMillis(services_.now());
  recordFinishedCoplay(lcu::ExtractCoplayFromEog(eog, local.player.puuid, local.player.summonerID));
  MatchIngestPayload record =
      lcu::NormalizeEogStatsBlockWithLocal(eog, local.player.puuid, local.player.summonerID, local.floors.get(),
                                           local.champions.get(), local.allTeams);
  const bool remake = record.MatchOutcome == "remake";
  // A block without players is refused so that a later read can bring a fuller one. A remake may
  // have none and still goes to the delivery.
  if (record.Players.empty() && !remake) return false;
  // The extra reads are spent only on a Hextech game in which no player has augments; one player
  // with augments is enough to skip them.
  if (client != nullptr && !remake && !record.GameID.empty() && lcu::IsHextechQueueOrMode(eog) &&
      !lcu::HasAnyAugments(record.Players)) {
    backfillAugments(ctx, client, record);
  }
  (void)deliver(ctx, client, std::move(record), false, nowMs, "", true, gen);
  return true;
}

// Uses the game's creation time from the detail rather than the current time, since a game found
// in the list may have been played well before this call.
void PostGame::deliverDetail(const Ctx& ctx, const ClientPtr& client, const lcu::Value& detail,
                             std::optional<std::uint64_t> gen) {
  const auto local = normaliserLocal(ctx, client);
  recordFinishedCoplay(lcu::ExtractCoplayFromMatchDetail(detail, local.player.puuid, local.player.summonerID));
  MatchIngestPayload record = lcu::NormalizeMatchDetail(detail, local.player.puuid, local.player.summonerID,
                                                        local.floors.get(), local.champions.get(), local.allTeams);
  (void)deliver(ctx, client, std::move(record), false, lcu::ExtractGameCreationMs(detail), "", true, gen);
}

// Fills the record in place, first from one read of the game client's block, then from up to three
// reads of the match detail. Finding nothing is no error: processEog delivers the record either
// way.
void PostGame::backfillAugments(const Ctx& ctx, const ClientPtr& client, MatchIngestPayload& record) {
  if (client == nullptr || record.GameID.empty()) return;
  const auto names = session_.champions();
  const milliseconds base = waits_.backfillRetryDelay.count() > 0 ? waits_.backfillRetryDelay : milliseconds(500);
  const auto eog = getJSON(client, toNetCtx(ctx, kBackfillEogLimit), kGameClientEogPath);
  if (nonEmptyObject(eog) && lcu::BackfillAugmentsFromEog(record, eog, names.get())) {
    services_.log("info", fmt::format("已从客户端实时结算块回填海克斯强化（检出禁选海克斯 ×{}）",
                               record.BannedAugmentsDetected.size()));
    return;
  }
  const auto id = GameId::parse(record.GameID);
  if (!id) return;  // the id would join a client path
  for (int attempt = 1; attempt <= kBackfillDetailTries && !ctx.done(); ++attempt) {
    const auto detail = getJSON(client, toNetCtx(ctx, kBackfillDetailLimit), kGamePathPrefix + id->text());
    if (nonEmptyObject(detail) && lcu::BackfillAugmentsFromMatchDetail(record, detail, names.get())) {
      services_.log("info", fmt::format("已从对局详情回填海克斯强化（检出禁选海克斯 ×{}）", record.BannedAugmentsDetected.size()));
      return;
    }
    // The wait grows with the attempt: a base of 500 ms gives 500 ms, then 1000 ms, and none after
    // the third read.
    if (attempt < kBackfillDetailTries && !sleep(ctx, base * attempt)) return;
  }
}

void PostGame::recordCoplayFromIngest(std::int64_t playedAtMs, const MatchIngestPayload& record) {
  if (record.GameID.empty() || record.Players.size() < 2) return;
  const LocalIdentity self = session_.local();
  const std::string puuid = CleanPUUID(self.puuid);
  const std::string nameKey = normCrewName(self.name);
  const std::string tagLine = text::trim(self.tagLine);
  // With neither a puuid nor a name the local player can't be told from the others and would be
  // listed as their own co-player, so nothing is recorded.
  if (puuid.empty() && nameKey.empty()) return;
  lcu::MatchCoplayRecord rec;
  rec.GameID = record.GameID;
  rec.IsCustom = record.MatchOutcome == "custom";
  rec.CreatedAtMs = playedAtMs > 0 ? playedAtMs : unixMillis(services_.now());
  for (const auto& p : record.Players) {
    lcu::CoplayMember m;
    m.PUUID = CleanPUUID(p.PUUID);
    m.DisplayName = displayShortName(p.SummonerName);
    m.NormName = normCrewName(p.SummonerName);
    m.TagLine = extractCrewTagLine(p.SummonerName);
    bool local = false;
    // When both sides have a puuid it decides alone, so a namesake with another puuid stays a
    // co-player. Otherwise the names must match, and the tags only count if both are present: for
    // a local tag CN1, a namesake without a tag is taken as local, one tagged X is not.
    if (!m.PUUID.empty() && !puuid.empty()) {
      local = m.PUUID == puuid;
    } else {
      local = !nameKey.empty() && m.NormName == nameKey &&
              (m.TagLine.empty() || tagLine.empty() || text::equalFold(m.TagLine, tagLine));
    }
    if (local || (m.PUUID.empty() && m.NormName.empty())) continue;
    rec.CoPlayers.push_back(std::move(m));
  }
  crew_.recordCoplayRecord(rec);
}

// ---- the session's tasks ----------------------------------------------------

void PostGame::endSession() {
  const auto stop = games_.endWork();
  games_.forgetGames();
  // Comes last: request_stop runs the SessionScope callbacks on this thread, and a task woken by
  // them finds both calls above already done.
  stop->request_stop();
}

bool PostGame::startRetrieval(const ClientPtr& sessionClient) {
  const ClientPtr client = sessionClient ? sessionClient : session_.client();
  if (!client) return false;
  const auto run = games_.startRetrieval();
  if (!run) return false;
  const std::uint64_t gen = run->generation;
  const bool started = services_.spawn("post-game", [this, gen, stop = run->stop, client](std::stop_token token) {
    {
      // The inner block ends the scope, and with it the stop callback, before the record hears
      // that the run is over.
      SessionScope scope(std::move(token), stop);
      retrieve(scope.ctx, client, gen);
    }
    games_.retrievalEnded(gen);
  });
  // If the task was never spawned its own closing call won't run, so the run is closed here; left
  // open, it could block later retrievals.
  if (!started) games_.retrievalEnded(gen);
  return started;
}

void PostGame::onEndOfGameEvent(lcu::Value block) {
  // Generation, stop source, expected game and client are all taken now, not inside the task. A
  // session change before the task runs then cancels it instead of tying this block to the new
  // session.
  const std::uint64_t gen = games_.generation();
  const auto stop = games_.workStop();
  const auto expected = GameId::parse(games_.freshExpected());
  const ClientPtr client = session_.client();
  services_.spawn("end-of-game", [this, gen, stop, client, expected, block = std::move(block)](std::stop_token token) {
    SessionScope scope(std::move(token), stop);
    (void)processEog(scope.ctx, client, block, expected, gen);
  });
}

}  // namespace vt::engine
