// Test scaffolding for the game-client session: a fake client whose phase,
// lobby, game-flow session and history each test scripts, discovery hooks
// that find it (or not), short timings and an injected clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "fake_client/fake_client.h"
#include "fake_client/game_data.h"
#include "platform/secret.h"

namespace vt::engine::testing {

using namespace std::chrono_literals;

// The fake matches the whole request target, so the query is part of this path; a request with
// other indexes gets a 404.
inline constexpr const char* kMatchesPath =
    "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
// The lobby body, the game-flow session body and the current-summoner reply spell this PUUID out
// as a literal, so change them together.
inline constexpr const char* kLocalPUUID = "pu-me";

// A lobby body of the given queue with members "a" and "b" (PUUIDs pu-a, pu-b).
inline std::string lobbyBody(int queueID, const std::string& gameMode = "ARAM", int mapID = 12,
                             const std::string& party = "party-1") {
  // The arguments are spliced in unescaped, so party and gameMode must not contain quotes or
  // backslashes. The members are fixed as pu-me and pu-b.
  return R"({"partyId":")" + party + R"(","gameConfig":{"queueId":)" + std::to_string(queueID) +
         R"(,"gameMode":")" + gameMode + R"(","mapId":)" + std::to_string(mapID) +
         R"(,"isCustom":false},"members":[{"puuid":"pu-me","summonerId":7,"gameName":"Me","tagLine":"CN1","summonerIconId":1},)"
         R"({"puuid":"pu-b","summonerId":8,"gameName":"Bee","tagLine":"CN2","summonerIconId":2}]})";
}

// A game-flow session of a 2-human local team.
inline std::string sessionBody(const std::string& gameID, const std::string& phase, int queueID = 450,
                               const std::string& mode = "ARAM") {
  // gameID lands here without quotes, so it must be the text of a JSON number: "1001" becomes
  // "gameId":1001.
  return R"({"phase":")" + phase + R"(","map":{"id":12,"gameMode":")" + mode + R"("},"gameData":{"gameId":)" + gameID +
         R"(,"queue":{"id":)" + std::to_string(queueID) + R"(,"gameMode":")" + mode +
         R"(","mapId":12,"type":"X"},"teamOne":[{"puuid":"pu-me","summonerId":7,"summonerName":"Me","championId":1,"teamParticipantId":1},)"
         R"({"puuid":"pu-b","summonerId":8,"summonerName":"Bee","championId":2,"teamParticipantId":1}],"teamTwo":[]}})";
}

// The game client with a script: phase as a bare JSON string, the lobby
// (404 when there is none), the game-flow session and the history.
class ScriptedClient {
  // Declared before the fake: its handlers use them until it has stopped.
  mutable std::mutex mu;
  std::string phase = "None";
  std::optional<std::string> lobby;
  std::string session;
  std::string history = R"({"games":{"games":[]}})";

 public:
  // The handlers read the fields on each request, so a setter takes effect without a new route.
  // They run with the fake's route lock held and take mu second; the setters take mu alone, so the
  // two locks cannot deadlock.
  explicit ScriptedClient(fake::FakeClientOptions o = {}) : fake(std::move(o)) {
    fake.route("/lol-gameflow/v1/gameflow-phase", [this](const fake::RecordedRequest&) {
      std::lock_guard lock(mu);
      // The added quotes make None a valid JSON string; fake::odd::bareNone gives the unquoted
      // form.
      return fake::odd::json("\"" + phase + "\"");
    });
    fake.route("/lol-lobby/v2/lobby", [this](const fake::RecordedRequest&) {
      std::lock_guard lock(mu);
      // Only nullopt means no lobby; an engaged but empty string would go out as a 200 with an
      // empty body.
      return lobby ? fake::odd::json(*lobby) : fake::odd::notFound();
    });
    fake.route("/lol-gameflow/v1/session", [this](const fake::RecordedRequest&) {
      std::lock_guard lock(mu);
      // Here an empty body means no session, so a blank 200 cannot be scripted through setSession.
      return session.empty() ? fake::odd::notFound() : fake::odd::json(session);
    });
    fake.route(kMatchesPath, [this](const fake::RecordedRequest&) {
      std::lock_guard lock(mu);
      return fake::odd::json(history);
    });
    fake.route("/lol-summoner/v1/current-summoner",
               fake::odd::json(R"({"puuid":"pu-me","summonerId":7,"gameName":"Me","tagLine":"CN1",)"
                               R"("profileIconId":3,"summonerLevel":30})"));
    fake::routeCatalogues(fake);
  }

  void setPhase(std::string p) {
    std::lock_guard lock(mu);
    phase = std::move(p);
  }
  void setLobby(std::optional<std::string> body) {
    std::lock_guard lock(mu);
    lobby = std::move(body);
  }
  void setSession(std::string body) {
    std::lock_guard lock(mu);
    session = std::move(body);
  }
  void setHistory(std::string body) {
    std::lock_guard lock(mu);
    history = std::move(body);
  }
  // Compares the exact target, query included, so history calls are counted only when given the
  // whole of kMatchesPath.
  [[nodiscard]] int count(const std::string& target) const {
    int n = 0;
    for (const auto& r : fake.requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.target);
    return out;
  }
  [[nodiscard]] lcu::Credentials creds() const {
    return lcu::Credentials{fake.port(), fake.token(), fake.protocol(), 4242, "lockfile"};
  }
  // Builds a new client on each call. It is handed the fake's CA because the certificate comes
  // from a CA made for this fake.
  [[nodiscard]] LCUClientPtr client() const {
    return std::make_shared<const lcu::Client>(creds(), std::chrono::milliseconds(4000),
                                               lcu::LoopbackTrust{fake.caPem()});
  }

  fake::FakeClient fake;
};

// What discovery sees: a client with a lockfile, a client without one
// (elevated), or nothing. Counts and times every attempt.
struct DiscoveryScript {
  std::mutex mu;
  std::optional<lcu::Credentials> creds;
  bool processUp = false;
  std::vector<std::chrono::steady_clock::time_point> attempts;

  // Changes both fields under one lock, but FindProcess and ReadFile lock separately: a call
  // landing between them pairs the old process state with the new credentials.
  void set(std::optional<lcu::Credentials> c, bool process) {
    std::lock_guard lock(mu);
    creds = std::move(c);
    processUp = process;
  }
  int attemptCount() {
    std::lock_guard lock(mu);
    return static_cast<int>(attempts.size());
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mu);
    return attempts;
  }
};

inline DiscoverOptions scriptedDiscovery(const std::shared_ptr<DiscoveryScript>& s, const std::string& caPem) {
  DiscoverOptions o;
  // ReadFile below ignores its argument, so this path need not exist.
  o.CandidatePaths = std::vector<std::string>{"/nowhere/lockfile"};
  o.DiscoverDirs = [] { return std::vector<std::string>{}; };
  o.QueryCmdLine = [] { return std::string(); };
  o.IsElevatedFn = [] { return false; };
  // Each call is recorded as one attempt, even when no process is reported. The hooks share
  // ownership of the script, so it lives as long as they do.
  o.FindProcess = [s] {
    std::lock_guard lock(s->mu);
    s->attempts.push_back(std::chrono::steady_clock::now());
    return s->processUp ? lcu::ProcessInfo{true, 4242, "LeagueClientUx.exe", ""} : lcu::ProcessInfo{};
  };
  o.ReadFile = [s](const std::string&) -> Result<std::string> {
    std::lock_guard lock(s->mu);
    if (!s->creds) return fail("no lockfile");
    // The lockfile layout is name:pid:port:password:protocol; port 5000 with token T over https
    // gives LeagueClient:4242:5000:T:https.
    return "LeagueClient:4242:" + std::to_string(s->creds->Port) + ":" + s->creds->Password + ":" + s->creds->Protocol;
  };
  o.ProbeFn = lcu::credentialProbe(lcu::LoopbackTrust{caPem});
  return o;
}

// A clock the test moves by hand.
struct ManualClock {
  // Atomic because the engine's threads may read the time while the test advances it.
  std::atomic<std::int64_t> ms{1'798'300'000'000};
  void advance(std::chrono::milliseconds d) { ms += d.count(); }
  // The returned function points at this clock, so the clock must outlive every engine that was
  // given it.
  NowFn fn() {
    return [this] { return fromUnixMillis(ms.load()); };
  }
};

// The elevated interval is three times the normal one, so the gaps between recorded attempts show
// which was used. Timings not set here keep their defaults.
inline Timings fastTimings() {
  Timings t;
  t.session.discoverInterval = 30ms;
  t.session.discoverElevatedInterval = 90ms;
  t.session.afterSessionDelay = 20ms;
  t.session.phaseTick = 40ms;
  t.session.wsRedialDelay = 30ms;
  t.session.wsReconnectDelay = 20ms;
  return t;
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline catches a condition that came true during the final sleep;
  // with a limit of 0 it is the only check.
  return done();
}

inline int countLogs(const Engine& e, const std::string& message) {
  int n = 0;
  for (const auto& l : e.Snapshot().Logs) n += l.Message == message ? 1 : 0;
  return n;
}

inline bool hasLogPrefix(const Engine& e, const std::string& prefix) {
  for (const auto& l : e.Snapshot().Logs) {
    if (l.Message.starts_with(prefix)) return true;
  }
  return false;
}

// Runs the engine's loop on a thread of its own until the test ends.
struct Running {
  explicit Running(std::shared_ptr<Engine> eng) : e(std::move(eng)) {
    // The thread gets its own copies of the engine pointer and the context. The capture reads the
    // member e, since the parameter eng has already been moved from.
    thread = std::jthread([e = e, ctx = ctx] { e->Run(ctx); });
  }
  // Cancelling must come before the join, which waits for Run to return; Run is given only ctx, so
  // the jthread's own stop request would not reach it. Background work is stopped last, once the
  // loop can no longer run.
  ~Running() {
    ctx.cancel();
    thread.join();
    e->StopBackground();
  }
  std::shared_ptr<Engine> e;
  Ctx ctx = Ctx::child(Ctx::background());
  std::jthread thread;
};

class SessionTest : public ::testing::Test {
 protected:
  // The key folder is set for the whole process, so it must be in place before make; TearDown
  // replaces it while keys still exists.
  void SetUp() override { platform::setSecretKeyDirForTesting(keys.path().string()); }
  void TearDown() override { platform::setSecretKeyDirForTesting(""); }

  // The update loop stays off unless a test asks for it.
  std::shared_ptr<Engine> make(EngineOptions o = {}, bool autoUpdate = false) {
    // These three options overwrite whatever the caller put in o, so the autoUpdate argument is
    // the one way to turn the update loop on.
    o.DataDir = dir.path().string();
    o.DisableAutoUpdate = !autoUpdate;
    o.Now = clock.fn();
    return Engine::New(std::move(o));
  }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_session_"};
  damage::TempDir keys{"vt_keys_"};
  ManualClock clock;
};

}  // namespace vt::engine::testing
