/*
 * Checks the demo builders in two ways: direct assertions on values that depend on the tick, and
 * whole-record comparison against stored JSON. The time-dependent fields are checked first and
 * then overwritten with constants, since a golden file can only match output that is the same on
 * each run.
 */
#include "cloud/demo.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json.h"
#include "platform/env.h"

namespace vt::cloud {
namespace {

// testdata/<name> holds the JSON; VT_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(VT_TESTDATA_DIR) + "/" + name;
  if (platform::getEnv("VT_UPDATE_GOLDEN") == "1") {
    // The added newline matches the one in the comparison below, and binary mode keeps line
    // endings identical on every platform.
    std::ofstream(path, std::ios::binary) << got << "\n";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(got + "\n", ss.str()) << "golden " << name << "; rerun with VT_UPDATE_GOLDEN=1 to accept a change";
}

TEST(DemoLiveTelemetry, GrowsWithTheTick) {
  LiveTelemetryPayload zero = BuildDemoLiveTelemetry(0);
  EXPECT_EQ(zero.GameTimeSec, 760);
  ASSERT_EQ(zero.Players->size(), 5u);
  EXPECT_FALSE(zero.Players->at(2).IsDead);
  EXPECT_EQ(zero.Players->at(2).RespawnTimerSec, 0);

  LiveTelemetryPayload one = BuildDemoLiveTelemetry(1);
  EXPECT_EQ(one.GameTimeSec, 805);
  EXPECT_TRUE(one.Players->at(2).IsDead);
  EXPECT_EQ(one.Players->at(2).RespawnTimerSec, 14);

  LiveTelemetryPayload negative = BuildDemoLiveTelemetry(-3);
  // The two frames were built at separate moments, so their stamps may differ; copying one leaves
  // the clamped tick as the thing compared.
  negative.UpdatedAt = zero.UpdatedAt;
  EXPECT_EQ(negative, zero);

  // Stamped now, in RFC 3339 with the zone.
  EXPECT_TRUE(std::regex_match(zero.UpdatedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << zero.UpdatedAt;
}

TEST(DemoRecords, GoldenJson) {
  LiveTelemetryPayload live = BuildDemoLiveTelemetry(1);
  live.UpdatedAt = "2026-12-26T21:30:00+08:00";
  expectGolden("demo_live_tick1.json", dumpIndented(Json(live)));

  // Reading the clock on both sides brackets the stamp without assuming how long the build takes.
  const std::int64_t before = unixSeconds(Clock::now());
  MatchIngestPayload game = BuildDemoMatchIngest();
  const std::int64_t after = unixSeconds(Clock::now());
  ASSERT_TRUE(game.GameID.starts_with("demo_exe_")) << game.GameID;
  // 9 is the length of "demo_exe_", so the rest is the number.
  const std::int64_t stamp = std::stoll(game.GameID.substr(9));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  game.GameID = "demo_exe_1798291800";
  expectGolden("demo_match_ingest.json", dumpIndented(Json(game)));
}

}  // namespace
}  // namespace vt::cloud
