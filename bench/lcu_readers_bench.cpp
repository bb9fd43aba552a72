// Cost of the game-client readers beside a running game: parsing and
// normalizing one ten-player end-of-game block (about 130 statistics a
// player, as the client sends them), and resolving one player's floor, which
// the live telemetry does for every player on every sample.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "lcu/floors.h"
#include "lcu/normalize.h"
#include "lcu/value.h"

namespace {

using namespace vt::lcu;

// Builds the inputs outside the timed loops, so each benchmark measures one call: parsing the
// text, normalizing the parsed value or resolving one name. The block is put together from the
// inside out, statistics into players and players into teams. Its first five players have the same
// puuids, names and champion numbers as the five entries of seats(), so the two must change
// together.
std::string endOfGameBlock() {
  std::string teams;
  for (int t = 0; t < 2; ++t) {
    std::string players;
    for (int i = 0; i < 5; ++i) {
      const int n = t * 5 + i + 1;
      std::string stats = fmt::format(R"("TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":{},"PLAYER_AUGMENT_1":{})", 10000 + n, n);
      // The values differ by player: STAT_10 is 30 for player 3. With the two named statistics
      // above, each player has 132.
      for (int k = 0; k < 130; ++k) stats += fmt::format(R"(,"STAT_{}":{})", k, k * n);
      if (!players.empty()) players += ',';
      // Doubled braces print as single ones, so the tail closes first the statistics and then the
      // player. Player 3 gets summonerId 4000000003 and championId 9.
      players += fmt::format(
          R"({{"puuid":"0000aaaa-1111-2222-3333-{:012d}","summonerId":{},"riotIdGameName":"玩家{}","riotIdTagLine":"HN1",)"
          R"("championId":{},"stats":{{{}}}}})",
          n, 4000000000LL + n, n, n * 3, stats);
    }
    if (!teams.empty()) teams += ',';
    // The teams get ids 100 and 200, and the first one wins; the local player below is on team
    // 100, the winning side.
    teams += fmt::format(R"({{"teamId":{},"isWinningTeam":{},"players":[{}]}})", 100 * (t + 1),
                         t == 0 ? "true" : "false", players);
  }
  return fmt::format(R"({{"statsBlock":{{"gameId":7012345678901234567,"gameLength":1187,"gameMode":"KIWI",)"
                     R"("localPlayer":{{"teamId":100}},"teams":[{}]}}}})",
                     teams);
}

FloorSnapshotPtr seats() {
  std::vector<FloorEntry> e(5);
  for (int i = 0; i < 5; ++i) {
    e[static_cast<std::size_t>(i)].PUUID = fmt::format("0000aaaa-1111-2222-3333-{:012d}", i + 1);
    e[static_cast<std::size_t>(i)].SummonerName = fmt::format("玩家{}", i + 1);
    e[static_cast<std::size_t>(i)].ChampionID = (i + 1) * 3;
  }
  return RebuildFloorSnapshot(e);
}

void BM_ParseEndOfGameBlock(benchmark::State& state) {
  const std::string text = endOfGameBlock();
  for (auto _ : state) benchmark::DoNotOptimize(parseValue(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseEndOfGameBlock)->Unit(benchmark::kMicrosecond);

void BM_NormalizeEndOfGameBlock(benchmark::State& state) {
  const Value payload = *parseValue(endOfGameBlock());
  // Has to live as long as the loop, because the calls get only its raw pointer.
  const auto floors = seats();
  ChampionLookup champs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        NormalizeEogStatsBlockWithLocal(payload, "", 0, floors.get(), &champs, false));
  }
}
BENCHMARK(BM_NormalizeEndOfGameBlock)->Unit(benchmark::kMicrosecond);

void BM_ResolveFloorByName(benchmark::State& state) {
  const auto floors = seats();
  for (auto _ : state) {
    // The name carries the tag #HN1, while seats() stores 玩家4 without one, so the two texts are
    // not equal as they stand.
    benchmark::DoNotOptimize(ResolveFloor(floors.get(), "", 0, "玩家4#HN1", 0, ""));
  }
}
BENCHMARK(BM_ResolveFloorByName);

}  // namespace
