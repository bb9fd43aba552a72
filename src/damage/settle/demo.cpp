// Built-in demo nights, so the panel can be shown without a game client. The
// real session waits in the stash while a demo is shown (nothing is written
// then) and comes back untouched when the demo is left. Demo rounds go
// through the real settlement core, so a demo shows exactly what a real
// night with those numbers would.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/night/ledger.h"
#include "damage/roster/votes.h"

namespace vt::damage {

namespace {

// Swaps the live night for a scripted one and back. LoadDemoPreset turns a name into a preset, and
// a show function then sets the stage through enterDemo, fills roster and groups, and settles the
// games of its table in order through settleDemoRound. stashRealSessionLocked puts the real night
// aside before that; exitDemoLocked restores it, or reads it from disk when there is no stash. The
// Engine methods take the core's mutex and bump the revision after a change, while the helpers and
// the Locked methods rely on the caller for both.
constexpr const char* kDemoQueue = "海克斯大乱斗";

struct DemoPlayer {
  const char* id;
  const char* name;
  const char* gameName;
  const char* tagLine;
  std::int64_t championID;
  const char* championName;
  const char* color;
  bool host;
};

// The five players of the five-player and 2+2 demos.
constexpr DemoPlayer kFive[5] = {
    {"dp1", "队长阿朗", "ALang_HZ1", "HZ1", 126, "杰斯", "#D97757", true},
    {"dp2", "老郑", "LaoZheng", "3091", 221, "泽丽", "#5BB98C", false},
    {"dp3", "阿杰", "AJie_5151", "5151", 145, "卡莎", "#6B9BD2", false},
    {"dp4", "小圆", "YuanYuan", "0714", 99, "拉克丝", "#C99A4E", false},
    {"dp5", "小吴", "WuJun", "9315", 115, "吉格斯", "#A97BD6", false},
};
// Entry i belongs to kFive[i]. The factors stay out of that table because the demos share its
// seats but not its factors: dp1 plays at 115 here and at 110 in the 2+2 demo.
constexpr Factor kFiveFactors[5] = {115, 100, 100, 110, 100};
constexpr Factor kTwoTwoFactors[5] = {110, 100, 100, 100, 100};

struct TenPlayer {
  const char* id;
  const char* name;
  const char* gameName;
  std::int64_t teamID;
  std::int64_t championID;
  const char* championName;
  Factor factor;
  const char* color;
  bool host;
};

// The order matters: tenRound's lines are matched to these seats by index, so a row moved here
// must move there too.
constexpr TenPlayer kTen[10] = {
    {"b1", "队长阿朗", "ALang_HZ1", 100, 126, "杰斯", 110, "#6B9BD2", true},
    {"b2", "老郑", "LaoZheng", 100, 221, "泽丽", 100, "#5BB98C", false},
    {"b3", "阿杰", "AJie_5151", 100, 145, "卡莎", 100, "#5BAEB7", false},
    {"b4", "小圆", "YuanYuan", 100, 99, "拉克丝", 100, "#7C8EDB", false},
    {"b5", "小吴", "WuJun", 100, 201, "布隆", 120, "#8BB35B", false},
    {"r1", "大宝", "DaBao", 200, 115, "吉格斯", 100, "#D97757", false},
    {"r2", "老孙", "LaoSun", 200, 360, "莎弥拉", 100, "#D46E8A", false},
    {"r3", "小雪", "XueEr", 200, 50, "斯维因", 105, "#C99A4E", false},
    {"r4", "阿豪", "AHao", 200, 63, "布兰德", 100, "#CF7F4E", false},
    {"r5", "六六", "LiuLiu", 200, 266, "亚托克斯", 100, "#A97BD6", false},
};

// One player's typed line of a demo game.
struct DemoInput {
  std::int64_t championID;
  const char* championName;
  std::int64_t rawDamage;
  std::int64_t kills;
  std::int64_t deaths;
  std::int64_t assists;
};

struct DemoRound {
  const char* gameID;
  std::int64_t durationSec;
  const char* shownTime;
  // Player ids of groups A, B and C (five-player "2+2+1" only).
  std::vector<std::vector<std::string>> layout;
  std::vector<DemoInput> inputs;  // in roster order
};

// The numbers let each group win once. By ComputeScoredDamage, with kFiveFactors and group B
// doubled, the first game gives A 55890 + 44200 = 100090, B 39200 × 1.1 × 2 = 86240 and C 88200. C
// wins the second with 111085 and B the last with 116840. Changing a damage value, a factor or a
// layout can move a win.
const std::vector<DemoRound>& fiveRounds() {
  static const std::vector<DemoRound> rounds = {
      {"DEMO_221_1", 940, "20:15", {{"dp1", "dp3"}, {"dp4"}, {"dp2", "dp5"}},
       {{126, "杰斯", 48600, 14, 6, 17},
        {221, "泽丽", 41300, 11, 7, 13},
        {145, "卡莎", 44200, 12, 5, 15},
        {99, "拉克丝", 39200, 9, 4, 24},
        {63, "布兰德", 46900, 13, 8, 19}}},
      {"DEMO_221_2", 1045, "20:38", {{"dp2", "dp4"}, {"dp3"}, {"dp1", "dp5"}},
       {{81, "伊泽瑞尔", 53900, 16, 7, 18},
        {222, "金克丝", 52400, 15, 6, 16},
        {110, "韦鲁斯", 54600, 14, 5, 19},
        {101, "泽拉斯", 47800, 11, 5, 22},
        {115, "吉格斯", 49100, 12, 6, 21}}},
      {"DEMO_221_4", 1118, "21:16", {{"dp1", "dp2"}, {"dp5"}, {"dp3", "dp4"}},
       {{126, "杰斯", 45200, 14, 6, 18},
        {221, "泽丽", 36800, 10, 7, 16},
        {145, "卡莎", 39400, 11, 6, 15},
        {99, "拉克丝", 33600, 8, 5, 26},
        {115, "吉格斯", 58420, 17, 4, 21}}},
  };
  return rounds;
}

// The fifth line belongs to the excluded stranger, who has the highest raw damage of the first
// game. In the second, dp4's factor of 110 lifts 57100 to 62810, past dp2's 59800, so raw and
// scored order differ.
const std::vector<DemoRound>& soloRounds() {
  static const std::vector<DemoRound> rounds = {
      {"DEMO_S1", 980, "20:32", {},
       {{126, "杰斯", 56200, 15, 6, 18},
        {221, "泽丽", 48900, 13, 7, 14},
        {145, "卡莎", 51400, 14, 5, 16},
        {99, "拉克丝", 44100, 10, 6, 25},
        {115, "吉格斯", 61800, 16, 5, 21}}},
      {"DEMO_S2", 1125, "21:05", {},
       {{81, "伊泽瑞尔", 63400, 17, 5, 20},
        {222, "金克丝", 59800, 16, 7, 15},
        {110, "韦鲁斯", 52700, 12, 6, 19},
        {63, "布兰德", 57100, 14, 9, 22},
        {101, "泽拉斯", 54900, 13, 4, 24}}},
  };
  return rounds;
}

// Each side wins once: the first game scores 42020 + 46500 = 88520 against 92300, the second 49280
// + 41200 = 90480 against 87000. The fifth line is dp5, who sits outside the main game.
const std::vector<DemoRound>& twoTwoRounds() {
  static const std::vector<DemoRound> rounds = {
      {"DEMO_22_1", 965, "20:42", {},
       {{81, "伊泽瑞尔", 38200, 12, 6, 15},
        {222, "金克丝", 46500, 14, 5, 16},
        {110, "韦鲁斯", 43100, 11, 6, 19},
        {63, "布兰德", 49200, 13, 7, 21},
        {115, "吉格斯", 61500, 16, 4, 20}}},
      {"DEMO_22_2", 1090, "21:12", {},
       {{126, "杰斯", 44800, 14, 5, 18},
        {221, "泽丽", 41200, 11, 6, 15},
        {145, "卡莎", 47600, 13, 5, 17},
        {99, "拉克丝", 39400, 9, 4, 24},
        {101, "泽拉斯", 59200, 15, 3, 22}}},
  };
  return rounds;
}

// With kTen's factors, the players of team 100 score 201360 together and those of team 200 score
// 221880.
const DemoRound& tenRound() {
  static const DemoRound round = {"DEMO_10P_1", 1240, "21:20", {},
                                  {{126, "杰斯", 46800, 14, 7, 19},
                                   {221, "泽丽", 41200, 11, 8, 17},
                                   {145, "卡莎", 44900, 13, 6, 15},
                                   {99, "拉克丝", 38100, 9, 6, 28},
                                   {201, "布隆", 21400, 3, 9, 34},
                                   {115, "吉格斯", 52300, 15, 6, 21},
                                   {360, "莎弥拉", 45100, 16, 9, 12},
                                   {50, "斯维因", 39600, 10, 8, 24},
                                   {63, "布兰德", 48700, 12, 10, 23},
                                   {266, "亚托克斯", 34200, 9, 8, 16}}};
  return round;
}

constexpr const char* kTenQueue = "十人自定义内战";

// Fills the gap that fiveRounds leaves between its ids ending in 2 and 4; the shown time likewise
// falls between 20:38 and 21:16.
constexpr const char* kDemoRemakeID = "DEMO_221_3";
constexpr std::int64_t kDemoRemakeDurationSec = 188;
constexpr const char* kDemoRemakeShownTime = "20:54";
constexpr const char* kDemoRemakeReason = "敌方未连入触发 3 分钟提前重开 · 本局作废，不计胜场";

// Used by the "remake" preset. It has no shown time, so that round keeps the clock time it was
// recorded with.
constexpr const char* kExtraRemakeID = "DEMO_REMAKE";
constexpr std::int64_t kExtraRemakeDurationSec = 192;
constexpr const char* kExtraRemakeReason =
    "开局 3 分钟有队友掉线触发提前重开 · 本局作废，不计入场次与胜场，已通过个人系数保持不变";

Player fivePlayer(std::size_t i, Factor factor) {
  const DemoPlayer& d = kFive[i];
  Player p;
  p.ID = d.id;
  p.Name = d.name;
  p.CustomName = d.name;
  p.GameName = d.gameName;
  p.TagLine = d.tagLine;
  p.ChampionID = d.championID;
  p.ChampionName = d.championName;
  p.IsHost = d.host;
  p.Factor = factor;
  p.AvatarColor = d.color;
  return p;
}

// The solo demo's fifth seat: a stranger marked as not counted.
Player stranger() {
  Player p;
  // Same id as the seat it replaces, so roster order and the fifth input line still fit.
  p.ID = "dp5";
  p.Name = "路人甲";
  p.GameName = "路人甲";
  p.TagLine = "9999";
  p.ChampionID = 115;
  p.ChampionName = "吉格斯";
  p.Excluded = true;
  p.Factor = 100;
  p.AvatarColor = "#A97BD6";
  return p;
}

Player tenPlayer(const TenPlayer& d) {
  Player p;
  p.ID = d.id;
  p.Name = d.name;
  p.CustomName = d.name;
  p.GameName = d.gameName;
  p.TeamID = d.teamID;
  p.ChampionID = d.championID;
  p.ChampionName = d.championName;
  p.IsHost = d.host;
  p.Factor = d.factor;
  p.AvatarColor = d.color;
  return p;
}

Group demoGroup(const char* id, const char* label, const char* subtitle, std::int64_t multiplier, bool accent,
                bool outsideMain, std::vector<std::string> playerIDs) {
  Group g;
  g.ID = id;
  g.Label = label;
  g.Subtitle = subtitle;
  g.Multiplier = multiplier;
  g.Accent = accent;
  g.OutsideMain = outsideMain;
  g.PlayerIDs = std::move(playerIDs);
  return g;
}

// Needs three id lists, read by index without a check, so a round with an empty layout must not
// come here. Only the membership changes between games; B keeps its double multiplier.
std::vector<Group> fiveLayout(const std::vector<std::vector<std::string>>& ids) {
  return {demoGroup("A", "A 组", "1-2楼", 1, false, false, ids[0]),
          demoGroup("B", "B 组", "3楼 · 单人双倍", 2, true, false, ids[1]),
          demoGroup("C", "C 组", "4-5楼", 1, false, false, ids[2])};
}

// dp5 gets a group of its own with OutsideMain set, so the player counts for neither side but
// still has a seat the first hook can refer to.
std::vector<Group> twoTwoLayout() {
  return {demoGroup("A", "A 组", "2 人小队", 1, false, false, {"dp1", "dp2"}),
          demoGroup("B", "B 组", "2 人小队", 1, false, false, {"dp3", "dp4"}),
          demoGroup("OUT", "场外把挂位", "不计 2+2 主局 · 可自由绑定把挂", 1, false, true, {"dp5"})};
}

SideHook demoHook(const char* id, const char* a, const char* b, std::int64_t ratioA, std::int64_t ratioB,
                  const char* note) {
  SideHook h;
  h.ID = id;
  h.PlayerAID = a;
  h.PlayerBID = b;
  h.RatioA = ratioA;
  h.RatioB = ratioB;
  h.Active = true;
  h.Note = note;
  return h;
}

enum class Preset { Five, Solo, TwoTwo, Ten, Remake, Real, Unknown };

// Case and outer blanks do not matter, so " 5P " means Five, and so does an empty name. Real is no
// demo but the way out of one.
Preset presetOf(const std::string& raw) {
  const std::string name = vt::text::toLower(vt::text::trimView(raw));
  if (name.empty() || name == "5p" || name == "2+2+1") return Preset::Five;
  if (name == "solo") return Preset::Solo;
  if (name == "22" || name == "2+2" || name == "hook") return Preset::TwoTwo;
  if (name == "10p" || name == "custom10") return Preset::Ten;
  if (name == "remake") return Preset::Remake;
  if (name == "real" || name == "off" || name == "exit") return Preset::Real;
  return Preset::Unknown;
}

// The demo's own stage: every field a preset sets, on top of the stash.
void enterDemo(EngineCore& e, MatchMode mode, const char* preset, bool groupsLocked) {
  e.stashRealSessionLocked();
  // Must come before isDemo is set and before any field of the night is overwritten: the stash
  // call does nothing once isDemo is true, and it copies the night as it finds it.
  e.isDemo = true;
  e.night.rosterSource = "demo";
  e.night.mode = mode;
  e.demoPreset = preset;
  e.night.groupsLocked = groupsLocked;
  // Leftovers of the real night or of an earlier demo go here. Players and groups are not touched;
  // the show functions fill them.
  e.activeVote.reset();
  e.night.hooks.clear();
  e.night.history.clear();
  e.night.activeRoundID.clear();
}

// Settles one demo game on the current roster and groups and shows it.
void settleDemoRound(EngineCore& e, const DemoRound& demo, const char* queue) {
  std::map<std::string, ManualSettlePlayer> inputs;
  // Line i goes to the player in seat i. The shorter of the two lists ends the loop, so a surplus
  // line is dropped and a surplus player gets no input.
  for (std::size_t i = 0; i < demo.inputs.size() && i < e.night.players.size(); ++i) {
    const DemoInput& d = demo.inputs[i];
    ManualSettlePlayer in;
    in.PlayerID = e.night.players[i].ID;
    in.ChampionID = d.championID;
    in.ChampionName = d.championName;
    in.RawDamage = d.rawDamage;
    in.Kills = d.kills;
    in.Deaths = d.deaths;
    in.Assists = d.assists;
    inputs.emplace(in.PlayerID, std::move(in));
  }
  RoundResult round = e.settleLiveTableLocked(
      GameNumbers{.gameID = demo.gameID, .queueName = queue, .durationSec = demo.durationSec, .rawInputs = std::move(inputs)});
  // Only the displayed time is scripted; the round's other time fields stay as the settlement set
  // them.
  round.CreatedAt = demo.shownTime;
  // Read the id before the next line moves the round away.
  e.night.activeRoundID = round.ID;
  e.night.history.push_back(std::move(round));
}

void showFive(EngineCore& e, MatchMode mode) {
  const bool solo = mode == MatchMode::kSolo;
  enterDemo(e, mode, solo ? "solo" : "5p", !solo);
  e.night.players.clear();
  for (std::size_t i = 0; i < 5; ++i) e.night.players.push_back(fivePlayer(i, kFiveFactors[i]));
  // The seat is replaced, not removed, so the roster keeps five entries.
  if (solo) e.night.players[4] = stranger();
  for (const Player& p : e.night.players) e.rememberFactorLocked(p);

  if (solo) {
    e.buildDefaultGroupsLocked(false);
    for (const DemoRound& r : soloRounds()) settleDemoRound(e, r, kDemoQueue);
    return;
  }
  const std::vector<DemoRound>& rounds = fiveRounds();
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    // Set before each settlement, which scores whatever groups the night holds at that moment.
    e.night.groups = fiveLayout(rounds[i].layout);
    settleDemoRound(e, rounds[i], kDemoQueue);
    if (i == 1) {
      // The third game was voided early on, under the second game's layout.
      e.recordRemakeLocked(kDemoRemakeID, kDemoQueue, kDemoRemakeDurationSec, kDemoRemakeReason);
      // The remake has just been appended to the history, so it is the last entry. Nothing may be
      // added between the two calls, or the wrong round gets this time.
      e.night.history.edit(e.night.history.size() - 1, [](RoundResult& r) { r.CreatedAt = kDemoRemakeShownTime; });
    }
  }
}

void showTwoTwo(EngineCore& e) {
  enterDemo(e, MatchMode::k22, "2+2", true);
  e.night.players.clear();
  for (std::size_t i = 0; i < 5; ++i) e.night.players.push_back(fivePlayer(i, kTwoTwoFactors[i]));
  for (const Player& p : e.night.players) e.rememberFactorLocked(p);
  e.night.groups = twoTwoLayout();
  // After enterDemo, which clears the hooks, and before the rounds are settled, so that they
  // include the hook results. Ratios are in hundredths: 100 and 150 are the 1:1.5 of the first
  // note.
  e.night.hooks = {demoHook("demo_hk1", "dp5", "dp1", 100, 150, "场外把挂 · 小吴让1:1.5"),
             demoHook("demo_hk2", "dp2", "dp3", 100, 100, "跨组平手单挑")};
  for (const DemoRound& r : twoTwoRounds()) settleDemoRound(e, r, kDemoQueue);
}

void showTen(EngineCore& e) {
  enterDemo(e, MatchMode::kCustom10, "10p", true);
  e.night.players.clear();
  for (const TenPlayer& d : kTen) e.night.players.push_back(tenPlayer(d));
  e.buildDefaultGroupsLocked(false);
  settleDemoRound(e, tenRound(), kTenQueue);
}

}  // namespace

void EngineCore::stashRealSessionLocked() {
  // The stash must always hold the real session, never an earlier demo.
  if (isDemo || realStash) return;

  // Bring the memories up to date first, so a remark under a shared key is
  // marked dirty now and reaches remarks.json at the first persist after the
  // demo.
  for (const Player& p : night.players) {
    rememberFactorLocked(p);
    if (!p.CustomName.empty()) rememberAliasLocked(p);
    if (p.Excluded) rememberExcludedLocked(p);
  }

  // A copy, not a move: the live night stays usable until a show function overwrites it.
  realStash = night;
}

void EngineCore::exitDemoLocked() {
  if (!isDemo) return;
  isDemo = false;
  demoPreset.clear();
  // The vote lives outside the night, so restoring the night would not remove one opened during
  // the demo.
  activeVote.reset();

  if (realStash) {
    night = std::move(*realStash);
    // An optional that was moved from still holds a value. Without the reset the next demo would
    // take it for a stash, skip saving the real night and later restore the emptied one.
    realStash.reset();
    return;
  }

  // No stash to go back to: the workspace's own file is the real session.
  // The mode, roster source and group lock stay until the file says
  // otherwise; the demo's rule is nobody's, the file brings the workspace's
  // own back.
  NightState fresh;
  fresh.mode = night.mode;
  fresh.rosterSource = std::move(night.rosterSource);
  fresh.groupsLocked = night.groupsLocked;
  night = std::move(fresh);
  // Shared remarks live in remarks.json, not in the session file: without
  // reading them again the load would take every account's remark for
  // cleared and rename the roster and the rounds to their game names.
  sharedRemarksLoaded = false;
  remarksDirty = false;
  saver.drain();  // the files are read back: nothing may still be on its way
  loadSharedRemarksLocked();
  if (!storagePath.empty()) loadFromDisk();
  // An empty roster gets the default waiting seats, unless its source is "lcu", which may stay
  // empty.
  if (night.players.empty() && night.rosterSource != "lcu") seedDefaultWaitingRosterLocked();
}

// Returns false and leaves the revision alone when no demo is shown.
bool Engine::ExitDemo() {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  if (!c.isDemo) return false;
  c.exitDemoLocked();
  c.bumpLocked();
  return true;
}

Status Engine::LoadDemoPreset(const std::string& preset) {
  EngineCore& c = *core_;
  const Preset which = presetOf(preset);
  // Refused before the lock: an unknown name changes nothing, revision included.
  if (which == Preset::Unknown) return fail(fmt::format("未知示例预设: {}", preset));

  std::unique_lock lock(c.mu);
  switch (which) {
    case Preset::Five:
      showFive(c, MatchMode::k221);
      break;
    case Preset::Solo:
      showFive(c, MatchMode::kSolo);
      break;
    case Preset::TwoTwo:
      showTwoTwo(c);
      break;
    case Preset::Ten:
      showTen(c);
      break;
    case Preset::Remake:
      c.stashRealSessionLocked();
      // A running demo with players keeps its rounds and gets the remake added at the end. From
      // the real night the five-player demo is built first, which gives three games, its own
      // remake and then this one, five rounds in all.
      if (!c.isDemo || c.night.players.empty()) showFive(c, MatchMode::k221);
      c.recordRemakeLocked(kExtraRemakeID, kDemoQueue, kExtraRemakeDurationSec, kExtraRemakeReason);
      break;
    case Preset::Real:
      c.exitDemoLocked();
      break;
    case Preset::Unknown:
      break;
  }
  c.bumpLocked();
  return {};
}

// Opens a vote on the roster as it stands when it has at least four active players, demo or not;
// with fewer, the five-player demo is loaded first.
void Engine::OpenDemoVote() {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  if (c.activePlayersLocked().size() < 4) showFive(c, MatchMode::k221);

  // Fetched again because showFive may have replaced the roster. target points into this local
  // copy, which is also why the voter loop can leave the target out by comparing addresses.
  const std::vector<Player> active = c.activePlayersLocked();
  const Player* target = nullptr;
  for (const Player& p : active) {
    if (!p.IsHost) {
      target = &p;
      break;
    }
  }
  if (target == nullptr) target = &active[1];

  FactorVote vote;
  vote.ID = std::string(kDemoVoteID);
  vote.TargetPlayerID = target->ID;
  vote.TargetName = target->Name;
  vote.TargetIsHost = false;
  vote.OldFactor = target->Factor;
  vote.ProposedFactor = 125;
  vote.ExcludedPlayerID = target->ID;
  vote.ExcludedName = target->Name;
  // Hosts and the first other voter start with a yes, the rest are pending. In the five-player
  // demo the target is dp2, dp1 and dp3 have voted yes, and dp4 and dp5 are still open.
  bool firstGuestVoted = false;
  for (const Player& p : active) {
    if (&p == target) continue;
    VoterBallot b;
    b.PlayerID = p.ID;
    b.Name = p.Name;
    b.IsHost = p.IsHost;
    if (p.IsHost) {
      b.Choice = kVoteChoiceYes;
    } else if (!firstGuestVoted) {
      b.Choice = kVoteChoiceYes;
      firstGuestVoted = true;
    } else {
      b.Choice = kVoteChoicePending;
    }
    vote.Voters.push_back(std::move(b));
  }
  vote.TotalVoters = static_cast<std::int64_t>(vote.Voters.size());
  vote.Needed = NeededVotes(vote.TotalVoters);
  vote.Status = kVoteStatusPending;
  vote.CreatedAt = "21:18:05";

  // Runs once ballots, total and needed votes are filled in, and before the vote is moved into the
  // core.
  c.evaluateVoteLocked(vote);
  c.activeVote = std::move(vote);
  c.bumpLocked();
}

}  // namespace vt::damage
