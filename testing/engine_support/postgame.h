// Scaffolding of the finished-game tests: an engine on a temporary data
// folder whose room client is the real one talking to the fake room, the
// fake game client with a REST client trusting it, and builders of the
// client's end-of-game blocks and match-history games.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/room_client.h"
#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine/postgame/postgame.h"
#include "engine_support/client_state.h"
#include "engine_support/engine_peer.h"
#include "engine_support/postgame_part.h"
#include "fake_client/fake_client.h"
#include "fake_room/fake_room.h"
#include "lcu/rest.h"
#include "platform/secret.h"

namespace vt::engine::testing {

// The program's room client, never through a proxy.
inline std::shared_ptr<cloud::Client> directRoomClient() {
  return std::make_shared<cloud::Client>(
      cloud::Client::Options{[](std::string_view) { return cloud::ProxyChoice{}; }, {}});
}

// One player line of a built game: name "Name#TAG", PUUID, damage.
struct Seat {
  std::string gameName;
  std::string tag;
  std::string puuid;
  std::int64_t damage = 10'000;
};

inline std::vector<Seat> fiveSeats(const std::string& tagOfOthers = "T") {
  return {{"Me", "CN1", "pu-me", 30'000},
          {"Ann", tagOfOthers, "pu-ann", 25'000},
          {"Bob", tagOfOthers, "pu-bob", 20'000},
          {"Cat", tagOfOthers, "pu-cat", 15'000},
          {"Dan", tagOfOthers, "pu-dan", 10'000}};
}

// An end-of-game statistics block of an ARAM game (queue 450) won by the
// local team, or a remake.
inline std::string eogBlock(const std::string& gameID, const std::vector<Seat>& seats, bool remake = false,
                            int queueID = 450) {
  std::string players;
  int champ = 1;
  for (const auto& s : seats) {
    if (!players.empty()) players += ",";
    players += fmt::format(
        R"({{"puuid":"{}","riotIdGameName":"{}","riotIdTagLine":"{}","championId":{},"championName":"C{}",)"
        R"("stats":{{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":{}}}}})",
        s.puuid, s.gameName, s.tag, champ, champ, s.damage);
    ++champ;
  }
  return fmt::format(
      R"({{"gameId":{},"queueId":{},"gameMode":"{}","gameLength":1200,{})"
      R"("localPlayer":{{"puuid":"pu-me","teamId":100,"stats":{{"WIN":1}}}},)"
      R"("teams":[{{"teamId":100,"isWinningTeam":true,"players":[{}]}},)"
      R"({{"teamId":200,"isWinningTeam":false,"players":[{{"puuid":"pu-foe","riotIdGameName":"Foe","riotIdTagLine":"X","championId":99}}]}}]}})",
      gameID, queueID, queueID == 450 ? "ARAM" : "CLASSIC", remake ? R"("gameEndedInEarlySurrender":true,)" : "",
      players);
}

// A match-history game of the same shape.
inline std::string matchDetail(const std::string& gameID, const std::vector<Seat>& seats, std::int64_t creationMs,
                               int queueID = 450) {
  std::string ids, parts;
  int n = 1;
  for (const auto& s : seats) {
    if (n > 1) {
      ids += ",";
      parts += ",";
    }
    ids += fmt::format(R"({{"participantId":{},"player":{{"puuid":"{}","gameName":"{}","tagLine":"{}"}}}})", n,
                       s.puuid, s.gameName, s.tag);
    parts += fmt::format(
        R"({{"participantId":{},"teamId":100,"championId":{},"stats":{{"win":true,"totalDamageDealtToChampions":{}}}}})",
        n, n, s.damage);
    ++n;
  }
  return fmt::format(
      R"({{"gameId":{},"gameCreation":{},"gameDuration":1200,"gameType":"MATCHED_GAME","queueId":{},"gameMode":"{}",)"
      R"("participantIdentities":[{}],"participants":[{}]}})",
      gameID, creationMs, queueID, queueID == 450 ? "ARAM" : "CLASSIC", ids, parts);
}

inline std::string matchList(const std::vector<std::pair<std::string, int>>& games) {
  std::string items;
  for (const auto& [id, queue] : games) {
    if (!items.empty()) items += ",";
    items += fmt::format(R"({{"gameId":{},"queueId":{},"gameMode":"{}"}})", id, queue, queue == 450 ? "ARAM" : "CLASSIC");
  }
  return R"({"games":{"games":[)" + items + "]}}";
}

// A game id the test spells out.
inline GameId gid(std::string_view text) { return GameId::parse(text).value(); }

inline lcu::Value value(const std::string& text) {
  auto v = lcu::parseValue(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : lcu::Value();
}

inline MatchIngestPayload record(const std::string& gameID, const std::vector<Seat>& seats,
                                 std::string outcome = "win") {
  MatchIngestPayload r;
  r.Source = "lcu";
  r.GameID = gameID;
  r.QueueName = "极地大乱斗";
  r.GameDurationSec = 1200;
  r.MatchOutcome = std::move(outcome);
  for (const auto& s : seats) {
    MatchIngestPlayer p;
    p.SummonerName = s.gameName + "#" + s.tag;
    p.PUUID = s.puuid;
    p.ChampionName = "C" + s.gameName;
    p.Team10p = "blue";
    p.Damage = s.damage;
    r.Players.push_back(std::move(p));
  }
  return r;
}

// An engine with a bound room on the fake room server and the local
// summoner "Me#CN1" (pu-me) logged in.
class PostGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setSecretKeyDirForTesting(keys.path().string());
    room.addRoom("ROOM1");
    engine = makeEngine("main");
  }
  void TearDown() override {
    for (auto& e : made) e->StopBackground();
    platform::setSecretKeyDirForTesting("");
  }

  // Another engine on its own data folder, bound to the same room.
  // With `shortWaits` the retrieval's waits are 1 ms; otherwise they are
  // the program's own (for tests that count them with a sleeper).
  std::shared_ptr<Engine> makeEngine(const std::string& name, bool shortWaits = true) {
    EngineOptions o;
    o.DataDir = (dir.path() / name).string();
    o.CloudClient = directRoomClient();
    o.Now = [this] { return fromUnixMillis(nowMs.load()); };
    o.PostGameSleep = [this](const Ctx& ctx, std::chrono::milliseconds d) {
      PostGameSleeper waits;
      {
        std::lock_guard lock(sleeperMu);
        waits = sleeper;
      }
      return waits ? waits(ctx, d) : ctx.sleepFor(d);
    };
    if (shortWaits) {
      o.Timings.postGame.eogRetryDelay = std::chrono::milliseconds(1);
      o.Timings.postGame.mhRetryDelay = std::chrono::milliseconds(1);
      o.Timings.postGame.directBackoffs = {std::chrono::milliseconds(1)};
      o.Timings.postGame.backfillRetryDelay = std::chrono::milliseconds(1);
    }
    auto e = Engine::New(std::move(o));
    // The night's date follows the same clock, or the first game would be
    // archived as last night's by the second.
    EngineTestPeer::Damage(*e).SetNowFn([this] { return fromUnixMillis(nowMs.load()); });
    loggedIn(*e, LocalIdentity{"pu-me", 42, "Me", "CN1"});
    (void)EngineTestPeer::Room(*e).bind(room.origin(), "ROOM1", false, "");
    made.push_back(e);
    return e;
  }

  // The post-game part alone on its own data folder, on the same clock and
  // waits as an engine made above.
  std::unique_ptr<PostGamePart> makePart(const std::string& name, bool shortWaits = true) {
    const auto at = dir.path() / name;
    std::filesystem::create_directories(at);
    PostGame::Waits waits;
    if (shortWaits) {
      waits.eogRetryDelay = std::chrono::milliseconds(1);
      waits.mhRetryDelay = std::chrono::milliseconds(1);
      waits.directBackoffs = {std::chrono::milliseconds(1)};
      waits.backfillRetryDelay = std::chrono::milliseconds(1);
    }
    return std::make_unique<PostGamePart>(
        at, [this] { return fromUnixMillis(nowMs.load()); }, std::move(waits),
        [this](const Ctx& ctx, std::chrono::milliseconds d) {
          PostGameSleeper waits;
          {
            std::lock_guard lock(sleeperMu);
            waits = sleeper;
          }
          return waits ? waits(ctx, d) : ctx.sleepFor(d);
        });
  }

  [[nodiscard]] std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& l : engine->Snapshot().Logs) out.push_back(l.Level + " " + l.Message);
    return out;
  }
  [[nodiscard]] bool logged(std::string_view part) const {
    for (const auto& l : logs()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  [[nodiscard]] std::vector<damage::RoundResult> rounds() const { return EngineTestPeer::Damage(*engine).Snapshot().History.toVector(); }
  [[nodiscard]] int ingestsOf(const std::string& gameID) const {
    int n = 0;
    for (const auto& r : room.requests()) {
      if (r.method == "POST" && r.target.ends_with("/ingest") &&
          r.body.find("\"gameId\":\"" + gameID + "\"") != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  [[nodiscard]] std::vector<Json> ingestBodies() const {
    std::vector<Json> out;
    for (const auto& r : room.requests()) {
      if (r.method == "POST" && r.target.ends_with("/ingest")) out.push_back(Json::parse(r.body));
    }
    return out;
  }
  Status deliver(MatchIngestPayload r, bool handImport = false, bool push = true) { return deliverTo(*engine, std::move(r), handImport, push); }
  Status deliverTo(Engine& e, MatchIngestPayload r, bool handImport = false, bool push = true) {
    return EngineTestPeer::Post(e).deliver(Ctx::background(), nullptr, std::move(r), handImport, nowMs.load(), "", push);
  }

  // The retrieval's waits of every engine made here; none: plain waits.
  void setSleeper(PostGameSleeper s) {
    std::lock_guard lock(sleeperMu);
    sleeper = std::move(s);
  }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_postgame_"};
  std::mutex sleeperMu;
  PostGameSleeper sleeper;
  damage::TempDir keys{"vt_postgame_keys_"};
  std::atomic<std::int64_t> nowMs{1'798'300'000'000};  // 2026-12-26 23:46:40 in China
  fake::FakeRoomServer room;
  std::vector<std::shared_ptr<Engine>> made;
  std::shared_ptr<Engine> engine;
};

// The fake game client and a REST client that trusts it.
struct ClientPair {
  fake::FakeClient fake;
  std::shared_ptr<lcu::Client> client;
  ClientPair() {
    lcu::Credentials creds;
    creds.Port = fake.port();
    creds.Password = fake.token();
    creds.Protocol = fake.protocol();
    client = std::make_shared<lcu::Client>(creds, net::Millis(4000), lcu::LoopbackTrust{fake.caPem()});
  }
  // Paths the fake saw, in order; the verdict's friends refresh left out.
  [[nodiscard]] std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.target != "/lol-chat/v1/friends") out.push_back(r.target);
    }
    return out;
  }
};

}  // namespace vt::engine::testing
