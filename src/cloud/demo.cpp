/*
 * Builds fixed sample data for a five-seat team: a live frame whose clock and most of whose
 * counters follow a tick, and a finished match. Both builders walk the same seat table by index
 * and pair each seat with a local table of numbers. Row order is therefore the only link between a
 * name and its figures. Nothing is kept between calls; just the tick and the clock change the
 * output.
 */
#include "cloud/demo.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "common/clock.h"
#include "platform/localtime.h"

namespace vt::cloud {

namespace {

struct DemoSeat {
  const char* name;
  const char* champion;
};

// Row i here belongs to row i of the Line table in each builder, and i + 1 becomes the floor.
// Reorder or resize all three together.
constexpr std::array<DemoSeat, 5> kSeats = {{
    {"青柠", "杰斯"},
    {"松果", "卡莎"},
    {"石榴", "拉克丝"},
    {"栗子", "墨菲特"},
    {"山竹", "布隆"},
}};

}  // namespace

LiveTelemetryPayload BuildDemoLiveTelemetry(std::int64_t tick) {
  const std::int64_t n = tick < 0 ? 0 : tick;
  // Relies on the clamp above: in C++ a negative odd value leaves a remainder of -1, which would
  // fail this test.
  const bool odd = n % 2 == 1;

  LiveTelemetryPayload p;
  p.Active = true;
  p.Phase = "InProgress";
  p.Source = "demo";
  p.GameMode = "KIWI";
  p.MapName = "嚎哭深渊 · 海克斯大乱斗 (演示模拟)";
  p.GameTimeSec = 760 + 45 * n;
  p.IsDemo = true;
  p.DamageAvailable = false;
  p.ActivePlayerName = "青柠";
  p.SenderName = "Vantorell(演示)";
  p.UpdatedAt = platform::formatRFC3339Local(Clock::now());

  struct Line {
    std::int64_t level, kills, deaths, assists, cs, itemGold;
    bool dead;
    double respawn;
    std::int64_t pentakills;
  };
  // The third seat is dead on odd ticks with 14 seconds to respawn and alive with 0 on even ones,
  // so successive ticks show a change; the fifth seat stays dead.
  const std::array<Line, 5> lines = {{
      {16, 12 + n, 5, 14 + n, 54 + 4 * n, 12800 + 900 * n, false, 0, 0},
      {16, 10 + n, 6, 13, 49 + 3 * n, 12100 + 750 * n, false, 0, 1},
      {15, 8, 6, 20 + n, 36, 10900 + 600 * n, odd, odd ? 14.0 : 0.0, 0},
      {15, 6, 9, 18, 31, 10300 + 500 * n, false, 0, 0},
      {14, 2, 8, 26 + n, 22, 9400 + 400 * n, true, 18.5, 0},
  }};
  // Players is optional, so it must hold a vector before the loop pushes through it.
  p.Players.emplace();
  for (std::size_t i = 0; i < kSeats.size(); ++i) {
    const Line& l = lines[i];
    p.Players->push_back(LiveTelemetryPlayer{
        .SummonerName = kSeats[i].name,
        .ChampionName = kSeats[i].champion,
        .Team10p = "blue",
        .Floor = static_cast<std::int64_t>(i + 1),
        .Level = l.level,
        .Kills = l.kills,
        .Deaths = l.deaths,
        .Assists = l.assists,
        .CS = l.cs,
        .ItemGold = l.itemGold,
        .IsDead = l.dead,
        .RespawnTimerSec = l.respawn,
        .Pentakills = l.pentakills,
        .DamageDealtToChampions = std::nullopt,
    });
  }
  // Event times move with the clock: at tick 1 they are 787 and 799 against a game time of 805,
  // always 18 and 6 seconds back.
  p.RecentEvents = std::vector<LiveTelemetryEvent>{
      {.EventName = "Multikill", .EventTimeSec = 742 + 45 * n, .KillerName = "松果", .VictimName = "",
       .KillStreak = 5, .Summary = "🔥 五杀！松果 (卡莎)"},
      {.EventName = "TurretKilled", .EventTimeSec = 754 + 45 * n, .KillerName = "青柠", .VictimName = "",
       .KillStreak = 0, .Summary = "推掉敌方外塔 · 青柠"},
  };
  return p;
}

MatchIngestPayload BuildDemoMatchIngest() {
  struct Line {
    std::int64_t championId, damage, damageTaken, gold, kills, deaths, assists, healing, pentakills;
    std::vector<std::int64_t> augments;
  };
  const std::array<Line, 5> lines = {{
      {126, 58420, 24100, 16200, 16, 6, 19, 1800, 0, {1001, 1020}},
      {145, 51300, 21500, 15400, 14, 7, 17, 1200, 1, {1008}},
      {99, 43210, 19800, 14100, 10, 7, 24, 5400, 0, {1012}},
      {54, 39800, 48900, 13600, 8, 11, 22, 2600, 0, {1025}},
      {201, 19450, 52400, 12400, 3, 10, 31, 6100, 0, {1004}},
  }};

  MatchIngestPayload m;
  m.Source = "lcu";
  m.GameID = fmt::format("demo_exe_{}", unixSeconds(Clock::now()));
  m.QueueName = "海克斯大乱斗 (桌面助手演示推送)";
  m.GameDurationSec = 1125;
  m.MatchOutcome = "win";
  for (std::size_t i = 0; i < kSeats.size(); ++i) {
    const Line& l = lines[i];
    MatchIngestPlayer p;
    p.SummonerName = kSeats[i].name;
    p.ChampionID = l.championId;
    p.ChampionName = kSeats[i].champion;
    p.Floor = static_cast<std::int64_t>(i + 1);
    p.Team10p = "blue";
    p.Damage = l.damage;
    p.DamageTaken = l.damageTaken;
    p.Gold = l.gold;
    p.Kills = l.kills;
    p.Deaths = l.deaths;
    p.Assists = l.assists;
    p.Healing = l.healing;
    p.Pentakills = l.pentakills;
    p.Augments = l.augments;
    m.Players.push_back(std::move(p));
  }
  // Repeats the fourth seat's name and its augment 1025 from the table above; change them
  // together.
  m.BannedAugmentsDetected.push_back(
      BannedAugmentHit{.SummonerName = "栗子", .PUUID = "", .AugmentID = 1025, .CNName = "俯冲轰炸"});
  return m;
}

}  // namespace vt::cloud
