// The engine under several threads at once: every public operation holds
// `mu` exactly once and saves after releasing it, so a mix of writers,
// readers and reloads must neither hang nor tear, and the session file must
// always describe one whole state. The
// checks never depend on the interleaving, only on what any interleaving
// has to leave behind. Meant to be run under ThreadSanitizer as well (the
// `tsan` preset).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/json.h"
#include "common/lobby.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

constexpr std::array<const char*, 5> kCrew = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};

std::string crewPUUID(std::size_t i) { return fmt::format("0000cccc-1111-2222-3333-{:012d}", i + 1); }

// A finished five-player game of the crew; `salt` varies the damage.
MatchIngestPayload crewGame(const std::string& gameID, int salt, bool remake) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = gameID;
  g.QueueName = "海克斯大乱斗";
  g.GameDurationSec = remake ? 150 : 1000 + salt % 300;
  g.MatchOutcome = remake ? "remake" : "win";
  if (remake) return g;
  for (std::size_t i = 0; i < kCrew.size(); ++i) {
    MatchIngestPlayer p;
    p.SummonerName = kCrew[i];
    p.PUUID = crewPUUID(i);
    p.ChampionID = 10 + static_cast<std::int64_t>(i);
    p.ChampionName = fmt::format("Champ{}", i);
    p.Floor = static_cast<std::int64_t>(i) + 1;
    p.Team10p = "blue";
    p.Damage = 20000 + 997 * ((salt + static_cast<int>(i) * 7) % 13);
    p.Kills = static_cast<std::int64_t>(i);
    p.Deaths = 2;
    p.Assists = 3;
    g.Players.push_back(std::move(p));
  }
  return g;
}

ManualSettleInput typedGame(const std::vector<std::string>& ids, int salt) {
  ManualSettleInput in;
  in.QueueName = "自定义";
  in.DurationSec = 900;
  in.IsRemake = salt % 11 == 0;
  for (std::size_t i = 0; i < kCrew.size(); ++i) {
    in.Players.push_back(ManualSettlePlayer{.PlayerID = ids[i],
                                            .RawDamage = 15000 + 811 * ((salt + static_cast<int>(i) * 3) % 9)});
  }
  return in;
}

// Runs `body(i)` for i = 0 .. iterations-1; an exception ends the run and
// its text is kept for the test to report after the join.
class Worker {
 public:
  Worker(std::string name, int iterations, std::function<void(int)> body)
      : name_(std::move(name)), iterations_(iterations), body_(std::move(body)) {}

  void run() {
    try {
      for (int i = 0; i < iterations_; ++i) body_(i);
    } catch (const std::exception& ex) {
      failure_ = name_ + ": " + ex.what();
    } catch (...) {
      failure_ = name_ + ": unknown exception";
    }
  }
  const std::string& failure() const { return failure_; }

 private:
  std::string name_;
  int iterations_;
  std::function<void(int)> body_;
  std::string failure_;
};

void runTogether(std::vector<Worker>& workers) {
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers.size());
    for (Worker& w : workers) {
      threads.emplace_back([&go, &w] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        w.run();
      });
    }
    go.store(true, std::memory_order_release);
  }  // jthreads join here
}

TEST(EngineConcurrency, MixedOperationsLeaveOneWholeSessionOnDisk) {
  ScopedTZ zone{kChinaTZ};  // process state: set before any thread starts
  TempDir dir{"vt_concurrency_"};
  const std::string session = dir.file("damage_session.json");
  const std::string remarks = dir.file("remarks.json");

  Engine e("", session, remarks, false);
  // 21:00 China time: no roll-over into another game night mid-test.
  const TimePoint fixed = fromUnixMillis(1798203600000);  // 2026-12-25 13:00 UTC
  e.SetNowFn([fixed] { return fixed; });
  e.SetSeed(7);
  // A lobby-made roster: every seat carries its account, so the settled
  // lines do too and a reload has nothing to fill in.
  LobbySnapshot lobby;
  for (std::size_t i = 0; i < kCrew.size(); ++i) {
    lobby.Members.push_back(LobbyMember{.PUUID = crewPUUID(i), .GameName = kCrew[i], .TagLine = "CN1",
                                        .DisplayName = kCrew[i], .IsLeader = i == 0});
  }
  e.SyncLobbyMembers(lobby);
  const std::uint64_t revAtStart = e.Rev();
  std::vector<std::string> ids;
  for (const Player& p : e.Snapshot().Players) ids.push_back(p.ID);
  ASSERT_EQ(ids.size(), kCrew.size());

  // Rounds are few (every write re-encodes the whole night); cheap
  // operations and reads are many.
  constexpr int kGames = 6;
  constexpr int kOps = 24;
  constexpr int kReads = 800;
  std::mutex ingestedMu;
  std::set<std::string> ingested;  // game ids the engine accepted as new or stored

  std::vector<Worker> workers;
  workers.emplace_back("ingest", kGames, [&](int i) {
    // Every fifth record repeats an earlier game: it must come back as stored.
    const bool repeat = i % 5 == 4;
    const std::string id = fmt::format("G{}", repeat ? i - 3 : i);
    IngestOptions options;
    options.ForceDecoupled = i % 3 == 1;
    auto got = e.ApplyMatchIngestWithOptions(crewGame(id, i, i == 5), options);
    if (!got) throw std::runtime_error("ingest refused: " + got.error().message);
    if (got->GameID != id) throw std::runtime_error("ingest answered another game: " + got->GameID);
    std::lock_guard lock(ingestedMu);
    ingested.insert(id);
  });
  workers.emplace_back("manual+select", kOps, [&](int i) {
    if (i % 8 == 0) (void)e.SettleManual(typedGame(ids, i));  // refused while a demo is shown
    const StateSnapshot s = e.Snapshot();
    if (!s.History.empty()) {
      (void)e.SelectRound(s.History[static_cast<std::size_t>(i) % s.History.size()].ID);
    }
    (void)e.SelectRound("no-such-round");
  });
  workers.emplace_back("hooks+rename", kOps, [&](int i) {
    const std::size_t a = static_cast<std::size_t>(i) % kCrew.size();
    const std::size_t b = (a + 1 + static_cast<std::size_t>(i) % 3) % kCrew.size();
    auto hook = e.AddHookWithOptions(ids[a], ids[b], 100, 100 + i % 50, i % 2 == 0, i % 4 == 0, "");
    if (hook && i % 3 != 0) (void)e.DeleteHook(hook->ID);
    (void)e.DeleteHook("no-such-hook");
    // A new shown name, or back to the game name.
    if (i % 2 == 0) (void)e.RenamePlayer(ids[a], i % 4 == 0 ? fmt::format("{}{}", kCrew[a], i % 7) : std::string());
  });
  workers.emplace_back("mode+demo+remark", kOps, [&](int i) {
    static constexpr std::array<const char*, 4> kModes = {kMode221, kMode22, kModeSolo, "no-such-mode"};
    (void)e.SetMode(kModes[static_cast<std::size_t>(i) % kModes.size()]);
    if (i % 6 == 0) (void)e.LoadDemoPreset(i % 12 == 0 ? "5p" : "2+2");
    if (i % 6 == 3) (void)e.ExitDemo();
    if (i % 2 == 1) {
      const std::size_t who = static_cast<std::size_t>(i) % kCrew.size();
      (void)e.SetAccountRemark(crewPUUID(who), kCrew[who], i % 3 == 0 ? "" : fmt::format("车友{}", i % 5));
    }
  });
  // The workspace read back from its own files while the writers run: every
  // change made before must be on disk by then, so nothing goes missing.
  workers.emplace_back("reload", 6, [&](int) {
    e.SwitchAccountStorage("", session, remarks, false);
    std::this_thread::yield();
  });
  // Readers: whatever they see must be one whole state that dumps and
  // parses, and the revision never runs backwards for one observer. Most
  // reads are the cheap ones; a snapshot, and now and then its JSON, on top.
  for (int r = 0; r < 2; ++r) {
    workers.emplace_back(fmt::format("reader{}", r), kReads, [&e, r, last = std::uint64_t{0}](int i) mutable {
      const std::uint64_t rev = e.Rev();
      if (rev < last) throw std::runtime_error(fmt::format("revision went back from {} to {}", last, rev));
      last = rev;
      (void)e.Changes().tryConsume();
      (void)e.Mode();
      (void)e.RoundByGameID(fmt::format("G{}", i % kGames));
      if (i % 16 != r) return;
      const StateSnapshot s = e.Snapshot();
      if (s.Rev < last) throw std::runtime_error("a snapshot older than a revision read before it");
      last = s.Rev;
      for (std::size_t k = 0; k < s.History.size(); ++k) {
        if (s.History[k].RoundNumber != static_cast<std::int64_t>(k) + 1) {
          throw std::runtime_error("a snapshot shows rounds out of number");
        }
      }
      if (i % 80 != r) return;
      const Json back = Json::parse(Json(s).dump());
      if (back.at("history").size() != s.History.size()) throw std::runtime_error("history lost in the dump");
      if (back.at("rev").get<std::uint64_t>() != s.Rev) throw std::runtime_error("revision lost in the dump");
    });
  }

  runTogether(workers);
  for (const Worker& w : workers) EXPECT_EQ(w.failure(), "") << "a worker failed";

  EXPECT_GT(e.Rev(), revAtStart);
  (void)e.ExitDemo();  // the real night, as the file holds it
  EXPECT_FALSE(e.LastPersistError().has_value()) << e.LastPersistError()->what << ": "
                                                 << e.LastPersistError()->message;

  const StateSnapshot live = e.Snapshot();
  // Every accepted game sits in tonight's history exactly once, numbered in order.
  std::map<std::string, int> seen;
  for (std::size_t k = 0; k < live.History.size(); ++k) {
    EXPECT_EQ(live.History[k].RoundNumber, static_cast<std::int64_t>(k) + 1);
    if (!live.History[k].GameID.empty()) ++seen[live.History[k].GameID];
  }
  for (const std::string& id : ingested) EXPECT_EQ(seen[id], 1) << id;
  EXPECT_EQ(seen.size(), ingested.size());

  // The file is whole JSON and brings the same night back.
  Json file;
  ASSERT_NO_THROW(file = Json::parse(readFile(session)));
  ASSERT_TRUE(file.contains("history"));
  EXPECT_EQ(file.at("history").size(), live.History.size());
  Engine reloaded("", session, remarks, false);
  reloaded.SetNowFn([fixed] { return fixed; });
  const StateSnapshot again = reloaded.Snapshot();
  ASSERT_EQ(again.History.size(), live.History.size());
  for (std::size_t k = 0; k < live.History.size(); ++k) {
    EXPECT_TRUE(again.History[k] == live.History[k])
        << "round " << k + 1 << " differs after a reload:\n"
        << Json(live.History[k]).dump() << "\n" << Json(again.History[k]).dump();
  }
  EXPECT_EQ(Json(again.Players).dump(), Json(live.Players).dump());
  EXPECT_EQ(Json(again.Hooks).dump(), Json(live.Hooks).dump());
  EXPECT_EQ(again.Mode, live.Mode);
}

// The live telemetry's names and its stranger marks come from one and the
// same roster, even while the roster is being replaced.
TEST(EngineConcurrency, LiveTelemetryIsNamedFromOneRoster) {
  ScopedTZ zone{kChinaTZ};
  Engine e("", "", "", false);
  const std::vector<std::string> pair = {"Alpha", "Bravo"};
  const std::vector<std::string> five = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};

  const auto telemetry = [] {
    LiveTelemetryPayload t;
    t.Active = true;
    t.Players = std::vector<LiveTelemetryPlayer>{};
    for (const char* n : {"Alpha", "Bravo", "Charlie", "Yankee", "Zulu"}) {
      t.Players->push_back(LiveTelemetryPlayer{.SummonerName = n});
    }
    return t;
  };
  const auto names = [](const LiveTelemetryPayload& t) {
    std::vector<std::string> out;
    for (const LiveTelemetryPlayer& p : *t.Players) out.push_back(p.SummonerName);
    return out;
  };
  // What each roster alone gives: with two people everyone else is a
  // stranger; with five nobody is marked.
  std::vector<std::vector<std::string>> allowed;
  for (const auto* roster : {&pair, &five}) {
    ASSERT_TRUE(e.SetManualRoster(*roster, 0));
    LiveTelemetryPayload t = telemetry();
    e.ApplyAliasesToLiveTelemetry(t);
    allowed.push_back(names(t));
  }
  ASSERT_NE(allowed[0], allowed[1]);

  constexpr int kCalls = 1000;
  std::vector<Worker> workers;
  workers.emplace_back("roster", kCalls, [&](int i) { (void)e.SetManualRoster(i % 2 == 0 ? pair : five, 0); });
  for (int r = 0; r < 2; ++r) {
    workers.emplace_back(fmt::format("telemetry{}", r), kCalls, [&](int) {
      LiveTelemetryPayload t = telemetry();
      e.ApplyAliasesToLiveTelemetry(t);
      const std::vector<std::string> got = names(t);
      if (got != allowed[0] && got != allowed[1]) {
        throw std::runtime_error(fmt::format("names from two rosters: {}", fmt::join(got, " | ")));
      }
    });
  }
  runTogether(workers);
  for (const Worker& w : workers) EXPECT_EQ(w.failure(), "");
}

}  // namespace
}  // namespace vt::damage
