// Time to settle and persist (fsync included) one ten-player game into a
// night that already holds 20 rounds, and to take the state snapshot of that
// night. Targets: at most 5 ms per ingest, at most 1 ms per snapshot; an
// ingest at most twice the time of writing and syncing the same bytes alone
// in nights of 20, 50 and 100 games (BM_IngestAgainstWriteAlone/N prints
// both and their ratio), and the shared snapshot of a revision well under
// 0.1 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/lobby.h"
#include "damage/engine.h"
#include "damage/files/session_file.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using vt::MatchIngestPayload;
using vt::MatchIngestPlayer;
using vt::damage::Engine;

std::string readFileOrEmpty(const std::string& path) {
  auto bytes = vt::platform::readFile(path);
  return bytes ? *bytes : std::string();
}

std::string puuid(int n) { return fmt::format("0000aaaa-1111-2222-3333-{:012d}", n); }

// Ten players; the first five are the table, the rest the other team.
MatchIngestPayload game(const std::string& id, int salt) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = id;
  g.QueueName = "海克斯大乱斗";
  g.GameDurationSec = 1080;
  g.MatchOutcome = "win";
  for (int i = 0; i < 10; ++i) {
    MatchIngestPlayer p;
    p.SummonerName = fmt::format("Player{}#KR1", i + 1);
    p.PUUID = puuid(i + 1);
    p.ChampionID = 100 + i;
    p.ChampionName = fmt::format("Champion{}", i);
    p.ProfileIconID = 4000 + i;
    p.Floor = i < 5 ? i + 1 : 0;
    p.Team10p = i < 5 ? "blue" : "red";
    p.Damage = 20000 + ((i * 7919 + salt * 104729) % 15000);
    p.Kills = i;
    p.Deaths = 3;
    p.Assists = 7;
    p.Augments = {1025, 3001 + i};
    g.Players.push_back(std::move(p));
  }
  return g;
}

class Night {
 public:
  explicit Night(int rounds = 20) {
    std::string tmpl = (fs::temp_directory_path() / "vt_ingest_bench_XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    engine_ = std::make_unique<Engine>("", (dir_ / "damage_session.json").string(), "", false);
    const vt::TimePoint fixed = vt::Clock::now();
    engine_->SetNowFn([fixed] { return fixed; });
    // The table as the game client's lobby shows it: the first five players.
    vt::LobbySnapshot lobby;
    lobby.PartyID = "bench";
    for (int i = 0; i < 5; ++i) {
      vt::LobbyMember m;
      m.PUUID = puuid(i + 1);
      m.GameName = fmt::format("Player{}", i + 1);
      m.TagLine = "KR1";
      m.DisplayName = m.GameName;
      m.IsLeader = i == 0;
      lobby.Members.push_back(std::move(m));
    }
    (void)engine_->SyncLobbyMembers(lobby);
    for (int r = 0; r < rounds; ++r) (void)engine_->ApplyMatchIngestWithOptions(game(fmt::format("N{}", r), r), {});
  }
  ~Night() {
    engine_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Engine& engine() { return *engine_; }
  fs::path sessionPath() const { return dir_ / "damage_session.json"; }
  // Back to the night as built: the round of game "NEXT" goes again.
  void rewind() {
    if (auto r = engine_->RoundByGameID("NEXT")) (void)engine_->DeleteRound(r->ID);
  }

 private:
  fs::path dir_;
  std::unique_ptr<Engine> engine_;
};

void BM_IngestIntoNightOf20(benchmark::State& state) {
  Night night;
  const MatchIngestPayload next = game("NEXT", 99);
  for (auto _ : state) {
    state.PauseTiming();
    night.rewind();
    state.ResumeTiming();
    auto r = night.engine().ApplyMatchIngestWithOptions(next, {});
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IngestIntoNightOf20)->Unit(benchmark::kMillisecond);

void BM_SnapshotOfNightOf21(benchmark::State& state) {
  Night night;
  (void)night.engine().ApplyMatchIngestWithOptions(game("NEXT", 99), {});
  for (auto _ : state) benchmark::DoNotOptimize(night.engine().Snapshot());
}
BENCHMARK(BM_SnapshotOfNightOf21)->Unit(benchmark::kMillisecond);

// Both in one run, alternating: the ingest (settle, encode, write, sync) and
// the write and sync of the very bytes it left on disk, through the same
// atomic writer, into a night of state.range(0) games. The counters are
// per-operation means in milliseconds.
void BM_IngestAgainstWriteAlone(benchmark::State& state) {
  using Ms = std::chrono::duration<double, std::milli>;
  Night night(static_cast<int>(state.range(0)));
  const MatchIngestPayload next = game("NEXT", 99);
  const std::string path = night.sessionPath().string();
  const std::string aside = (night.sessionPath().parent_path() / "write_alone.json").string();
  Ms ingest{0};
  Ms write{0};
  for (auto _ : state) {
    night.rewind();
    auto t0 = std::chrono::steady_clock::now();
    auto r = night.engine().ApplyMatchIngestWithOptions(next, {});
    auto t1 = std::chrono::steady_clock::now();
    if (!r || !r.Outcome.saved()) state.SkipWithError("ingest failed or was not saved");
    const std::string bytes = readFileOrEmpty(path);
    auto t2 = std::chrono::steady_clock::now();
    if (!vt::platform::atomicWriteFile(aside, bytes, 0600)) state.SkipWithError("write failed");
    auto t3 = std::chrono::steady_clock::now();
    ingest += t1 - t0;
    write += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ingestMs"] = ingest.count() / n;
  state.counters["writeAloneMs"] = write.count() / n;
  state.counters["ratio"] = ingest.count() / write.count();
}
BENCHMARK(BM_IngestAgainstWriteAlone)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(100);

// The snapshot of one revision as the panel and the overlay take it: the
// shared read-only copy, built once.
void BM_SharedSnapshotOfNightOf21(benchmark::State& state) {
  Night night;
  (void)night.engine().ApplyMatchIngestWithOptions(game("NEXT", 99), {});
  for (auto _ : state) benchmark::DoNotOptimize(night.engine().SharedSnapshot());
}
BENCHMARK(BM_SharedSnapshotOfNightOf21)->Unit(benchmark::kMicrosecond);

// The session write alone (encode, write, sync), for telling settling from
// writing in the first: the night as the engine left it on disk.
void BM_PersistNightOf21(benchmark::State& state) {
  Night night;
  (void)night.engine().ApplyMatchIngestWithOptions(game("NEXT", 99), {});
  const std::string path = night.sessionPath().string();
  auto session = vt::damage::decodeSessionFile(readFileOrEmpty(path));
  if (!session) {
    state.SkipWithError(session.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    if (!vt::platform::atomicWriteFile(path, vt::damage::encodeSessionFile(*session), 0600)) {
      state.SkipWithError("write failed");
    }
  }
  state.counters["fileBytes"] = static_cast<double>(fs::file_size(night.sessionPath()));
}
BENCHMARK(BM_PersistNightOf21)->Unit(benchmark::kMillisecond);

}  // namespace
