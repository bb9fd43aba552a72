/*
 * Builds a fixed list of named HUD states with made-up players, so the HUD can be painted and
 * looked at without a running game. Each sample starts from base() or from an empty state and
 * fills just the fields its section needs. Player records come from two small factories that
 * derive their figures from the arguments, and live payloads come from liveGame(). No clock,
 * random source or file is read, so repeated calls give equal contents.
 */
#include "hud/samples/sample_states.h"

#include <memory>

namespace vt::hud::samples {

// The figures follow from the floor, so neighbouring players differ visibly: floor 2 gives 5
// kills, 9 assists and 5200 + 2622 = 7822 gold. A floor above 11 would make the assists negative.
LiveTelemetryPlayer livePlayer(std::string name, std::string champion, std::int64_t floor, std::string team) {
  LiveTelemetryPlayer p;
  p.SummonerName = std::move(name);
  p.ChampionName = std::move(champion);
  p.Floor = floor;
  p.Team10p = std::move(team);
  p.Kills = 3 + floor;
  p.Deaths = 2;
  p.Assists = 11 - floor;
  p.ItemGold = 5200 + floor * 1311;
  return p;
}

// Damage drives the other figures by integer division: 35120 gives 17560 + 3071 = 20631 damage
// taken and 8 kills. Floor is left at its default; a caller that wants one sets it afterwards.
MatchIngestPlayer gamePlayer(std::string name, std::string champion, std::int64_t damage, std::string team) {
  MatchIngestPlayer p;
  p.SummonerName = std::move(name);
  p.ChampionName = std::move(champion);
  p.Damage = damage;
  p.DamageTaken = damage / 2 + 3071;
  p.Team10p = std::move(team);
  p.Kills = damage / 4000;
  p.Deaths = 5;
  p.Assists = 17;
  return p;
}

namespace {

// Phase is left unset here, so a sample built on this state sets its own.
HUDState base() {
  HUDState st;
  st.RoomCode = "8XQ2KD";
  st.LCUStatus = "connected";
  st.StatusDetail = "已连上本机 LOL 客户端 (端口 51234)";
  st.MatchMode = "2+2+1";
  return st;
}

std::shared_ptr<const LiveTelemetryPayload> liveGame(bool ten, bool champSelect) {
  auto live = std::make_shared<LiveTelemetryPayload>();
  live->Active = true;
  live->Phase = champSelect ? "ChampSelect" : "InProgress";
  live->GameTimeSec = 754;
  // Goes with the loop below, which fills champion damage for the five-player game only.
  live->DamageAvailable = !ten;
  std::vector<LiveTelemetryPlayer> players;
  const char* names[] = {"长夜将至#CN1", "Ezreal 小号", "一只很长很长很长很长的名字的玩家#4242", "烤红薯", "Moonlight",
                         "对面上单", "路人甲", "路人乙", "霸王龙", "不要送了"};
  const char* champs[] = {"伊泽瑞尔", "拉克丝", "布里茨", "", "金克丝", "盖伦", "安妮", "提莫", "卡莎", "艾希"};
  // The five-player game uses the first half of both name tables. Both tables need ten entries for
  // the larger game.
  for (int i = 0; i < (ten ? 10 : 5); ++i) {
    // Five players get floors 1 to 5 and no team. Ten players get floor 0 and alternate between
    // blue and red, which makes two teams of five.
    LiveTelemetryPlayer p = livePlayer(names[i], champs[i], ten ? 0 : i + 1, ten ? (i % 2 == 0 ? "blue" : "red") : "");
    if (!ten) p.DamageDealtToChampions = 8000 + i * 4321;
    players.push_back(std::move(p));
  }
  // Indices 1 and 2 exist at either size, so a dead player and a pentakill appear in each live
  // sample.
  players[1].IsDead = true;
  players[1].RespawnTimerSec = 7.2;
  players[2].Pentakills = 1;
  live->Players = std::move(players);
  if (!ten && !champSelect) {
    live->RecentEvents = std::vector<LiveTelemetryEvent>{{"ChampionKill", 700, "烤红薯", "Moonlight", 0, "烤红薯 击杀了 Moonlight"},
                                                         {"Multikill", 750, "一只很长很长", "", 5, "一只很长很长很长很长的名字的玩家 五杀！"}};
  }
  return live;
}

}  // namespace

// The order of the list is the order in which the sample program shows or writes the states. The
// name becomes the PNG file name, so it must be unique; a repeated one would overwrite the earlier
// image.
std::vector<Sample> all() {
  std::vector<Sample> out;

  HUDState live = base();
  live.Phase = "InProgress";
  live.Live = liveGame(false, false);
  out.push_back({"live", live});

  HUDState live10 = base();
  live10.Phase = "InProgress";
  live10.Live = liveGame(true, false);
  out.push_back({"live10", live10});

  HUDState champ = base();
  champ.Phase = "ChampSelect";
  champ.Live = liveGame(false, true);
  out.push_back({"champselect", champ});

  HUDState reconnect = base();
  reconnect.Phase = "Reconnect";
  out.push_back({"reconnect", reconnect});

  HUDState remake = base();
  remake.Phase = "EndOfGame";
  auto remakeGame = std::make_shared<MatchIngestPayload>();
  remakeGame->MatchOutcome = "remake";
  remakeGame->Players = {gamePlayer("长夜将至", "伊泽瑞尔", 1200)};
  remake.LastIngest = remakeGame;
  remake.WinnerSummary = "本局判定提前重开 · 自动作废（个人系数保留）";
  out.push_back({"remake", remake});

  HUDState solo = base();
  solo.MatchMode = "solo";
  solo.Phase = "EndOfGame";
  solo.WinnerSummary = "🏆 个人第1：长夜将至 · 计分 45210";
  solo.BannedAlert = "⚠ 禁选海克斯：烤红薯(利刃华尔兹)";
  // The rows are not in rank order: the fourth starts with 0 and has a blank champion, and the
  // last carries an overlong name.
  solo.SoloRows = {{1, "长夜将至#CN1", "伊泽瑞尔", 12, 3, 9, 40110, 45210, true},
                   {2, "烤红薯", "布里茨", 7, 6, 20, 36020, 38999, false},
                   {3, "Moonlight", "金克丝", 9, 8, 4, 33800, 31000, false},
                   {0, "Ezreal 小号", "", 2, 11, 13, 9000, 9876, false},
                   {5, "一只很长很长很长很长的名字的玩家", "拉克丝", 1, 9, 22, 12345, 12001, false}};
  out.push_back({"solo", solo});

  HUDState last = base();
  last.Phase = "EndOfGame";
  last.WinnerSummary = "🏆 胜出：长夜将至 / 烤红薯 · 计分 123456";
  auto game = std::make_shared<MatchIngestPayload>();
  game->MatchOutcome = "win";
  // Two players tie at 41800 damage and one has no champion name, which gives the painter a tie
  // and a blank to deal with.
  game->Players = {gamePlayer("长夜将至#CN1", "伊泽瑞尔", 35120), gamePlayer("烤红薯", "布里茨", 41800),
                   gamePlayer("Moonlight", "金克丝", 41800), gamePlayer("Ezreal 小号", "", 9999),
                   gamePlayer("一只很长很长很长很长的名字的玩家", "拉克丝", 22222)};
  // The other three players keep the default floor, so the sample mixes set and unset floors.
  game->Players[0].Floor = 1;
  game->Players[1].Floor = 2;
  last.LastIngest = game;
  out.push_back({"lastgame", last});

  HUDState last10 = base();
  last10.Phase = "EndOfGame";
  last10.WinnerSummary = "🏆 胜出：蓝队 · 计分 98000";
  last10.BannedAlert = "⚠ 禁选海克斯：路人甲(冰寒)";
  auto game10 = std::make_shared<MatchIngestPayload>();
  game10->MatchOutcome = "win";
  const char* names[] = {"长夜将至", "对面上单", "烤红薯", "路人甲", "Moonlight", "路人乙", "霸王龙", "不要送了", "小号", "大号"};
  for (int i = 0; i < 10; ++i) {
    // Damage runs from 10000 to 37900, which gives 2 to 9 kills, and the sides alternate as in the
    // live game of ten.
    game10->Players.push_back(gamePlayer(names[i], "艾希", 10000 + i * 3100, i % 2 == 0 ? "blue" : "red"));
  }
  last10.LastIngest = game10;
  out.push_back({"lastgame10", last10});

  // Not built on base(), so even the room code and client status keep their defaults.
  HUDState idle;
  out.push_back({"idle", idle});

  HUDState setup = base();
  setup.Phase = "Lobby";
  setup.SetupTitle = "今晚 2+2+1 · 5 人 · 每分 1 元";
  setup.SetupGroups = "甲组：长夜将至 / 烤红薯 · 乙组：Moonlight / Ezreal 小号 · 丙组：一只很长很长很长很长的名字的玩家";
  out.push_back({"setup", setup});

  HUDState offline;
  offline.OfflineCheckout = true;
  offline.LCUStatus = "client_not_running";
  offline.StatusDetail = "英雄联盟客户端已关闭（离线清分）";
  offline.SetupTitle = "离线清分 · 仅主面板只读展示";
  offline.SetupGroups = "重新登录客户端后将自动切换对应账号数据";
  out.push_back({"offline", offline});
  return out;
}

}  // namespace vt::hud::samples
