// Time to settle a night at the exact method's limit of 12 open balances.
// Target: at most 2 ms per settlement.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "damage/night/night_ledger.h"

namespace {

using vt::damage::LedgerBalance;

// Eleven random nets and the one that makes them sum to 0.
std::vector<LedgerBalance> randomNight() {
  std::mt19937_64 rng(12);
  std::vector<LedgerBalance> out;
  std::int64_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    std::int64_t net = static_cast<std::int64_t>(rng() % 4001) - 2000;
    if (net == 0) net = 1;
    out.push_back({"puuid:p" + std::to_string(i), "p" + std::to_string(i), 8, net});
    sum += net;
  }
  out.push_back({"puuid:p11", "p11", 8, -sum});
  return out;
}

// Six +100 and six -100: the most zero-sum subsets, so the most submask work.
std::vector<LedgerBalance> evenNight() {
  std::vector<LedgerBalance> out;
  for (int i = 0; i < 12; ++i) {
    out.push_back({"puuid:p" + std::to_string(i), "p" + std::to_string(i), 8, i % 2 == 0 ? 100 : -100});
  }
  return out;
}

void BM_Settle12Random(benchmark::State& state) {
  const auto night = randomNight();
  for (auto _ : state) benchmark::DoNotOptimize(vt::damage::settleBalances(night));
}
BENCHMARK(BM_Settle12Random)->Unit(benchmark::kMillisecond);

void BM_Settle12Even(benchmark::State& state) {
  const auto night = evenNight();
  for (auto _ : state) benchmark::DoNotOptimize(vt::damage::settleBalances(night));
}
BENCHMARK(BM_Settle12Even)->Unit(benchmark::kMillisecond);

}  // namespace
