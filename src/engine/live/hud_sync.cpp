// What the native HUD shows (hud_sync.h), and the lines it is built from
// (hud_lines.h).

#include <fmt/format.h>

#include <optional>
#include <set>

#include "common/identity.h"
#include "common/mode.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/roster/names.h"
#include "damage/snapshot.h"
#include "engine/live/hud_lines.h"
#include "engine/live/hud_sync.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/delivered.h"
#include "engine/room/setup_sync.h"
#include "engine/session/mode_gate.h"
#include "engine/session/phase_machine.h"

namespace vt::engine {
namespace {

// A winner ID that is neither empty nor "draw" stands for a decided hook, and only then is 胜 added
// to the name; otherwise WinnerName is shown as it is. ID p1, name Ann and ratio 1:1.5 give " |
// 把挂(1:1.5) Ann胜". The leading separator lets the caller append the result as it comes.
std::string hookLine(const damage::SettledHook& h) {
  std::string winner = h.WinnerName;
  if (!h.WinnerID.empty() && h.WinnerID != "draw") winner += "胜";
  return fmt::format(" | {}({}) {}", h.SingleRound ? "单局单挑" : "把挂", h.RatioLabel, winner);
}

}  // namespace

// The order of the checks matters: a remake is reported even when it has no winner labels, and it
// returns before its hooks are looked at.
std::string hudWinnerSummary(const damage::RoundResult* round) {
  if (!round) return "";
  if (round->IsRemake) return "本局判定提前重开 · 自动作废（个人系数保留）";
  if (round->WinnerLabels.empty()) return "";
  const std::string labels = text::join(round->WinnerLabels, " / ");
  // The first group is taken as the top one. A round that has labels but no groups shows 0,
  // because front() on an empty vector is undefined.
  const std::int64_t score = round->Groups.empty() ? 0 : round->Groups.front().ScoredDamage;
  std::string line = isMode(round->Mode, MatchMode::kSolo) ? fmt::format("🏆 个人第1：{} · 计分 {}", labels, score)
                                           : fmt::format("🏆 胜出：{} · 计分 {}", labels, score);
  if (!round->HookResults.empty()) line += hookLine(round->HookResults.front());
  return line;
}

// Winner labels serve as the sign of a settled round: without them a solo round gives no rows,
// even when its ranking is filled.
std::vector<HUDSoloRow> hudSoloRows(const damage::RoundResult* round) {
  std::vector<HUDSoloRow> rows;
  if (!round || !isMode(round->Mode, MatchMode::kSolo) || round->WinnerLabels.empty()) return rows;
  for (const auto& s : round->SoloRanking) {
    // The values are positional and must follow HUDSoloRow's field order; two swapped numbers of
    // one type would still compile.
    rows.push_back(HUDSoloRow{s.Rank, s.Player.Name, s.Player.ChampionName, s.Player.Kills, s.Player.Deaths,
                              s.Player.Assists, s.Player.RawDamage, s.Player.ScoredDamage, s.IsWinner});
  }
  return rows;
}

std::string hudBannedAlert(const std::vector<BannedAugmentHit>& hits) {
  if (hits.empty()) return "";
  std::vector<std::string> parts;
  parts.reserve(hits.size());
  for (const auto& h : hits) parts.push_back(fmt::format("{}({})", h.SummonerName, h.CNName));
  return "⚠ 禁选海克斯：" + text::join(parts, "、");
}

// Works on its own copy of the game: it first collects whom the round excluded, then resolves the
// players against the roster, then keeps those who pass each test in turn.
MatchIngestPayload hudLastGame(MatchIngestPayload game, const damage::RoundResult* round,
                                    const damage::Engine& dmg, std::size_t rosterSize) {
  if (game.Players.empty()) return game;

  std::set<std::string> excludedPUUIDs;
  std::set<std::string> excludedNames;
  std::set<std::string> excludedNamesWithoutPUUID;
  // Exclusions apply only when the round belongs to this very game. The check for an empty ID
  // keeps two records without one from matching each other.
  if (round && !round->GameID.empty() && round->GameID == game.GameID) {
    for (const auto& p : round->ExcludedPlayers) {
      const std::string puuid = CleanPUUID(p.PUUID);
      if (!puuid.empty()) excludedPUUIDs.insert(puuid);
      for (const auto* name : {&p.Name, &p.GameName}) {
        const std::string key = normCrewName(*name);
        if (key.empty()) continue;
        excludedNames.insert(key);
        if (puuid.empty()) excludedNamesWithoutPUUID.insert(key);
      }
    }
  }

  // The inputs keep the order of game.Players, since the results are matched back to the players
  // by index.
  std::vector<damage::TeamResolveInput> inputs;
  inputs.reserve(game.Players.size());
  for (const auto& p : game.Players) {
    inputs.push_back(damage::TeamResolveInput{p.PUUID, 0, p.SummonerName, p.Floor, p.ChampionName});
  }
  const auto resolved = dmg.ResolveTeamDisplayNames(inputs);
  const bool realRoster = !dmg.IsUntouchedDefaultRoster() && rosterSize > 1;
  // With a roster of 3 and a game of 5, unmatched players are dropped. A game of 10 is over the
  // limit of 5, and a game no larger than the roster has no surplus, so both keep them.
  const bool dropStrangers = realRoster && game.Players.size() > rosterSize && game.Players.size() <= 5;

  std::vector<MatchIngestPlayer> kept;
  for (std::size_t i = 0; i < game.Players.size(); ++i) {
    MatchIngestPlayer p = game.Players[i];
    const damage::TeamResolveResult r = i < resolved.size() ? resolved[i] : damage::TeamResolveResult{};
    const std::string puuid = CleanPUUID(p.PUUID);
    const std::string name = normCrewName(p.SummonerName);
    if (r.Excluded) continue;
    // A PUUID outweighs a name: when both sides have one, names are not compared. Names decide
    // only if the excluded entry or the game's player lacks a PUUID, so a namesake with another
    // PUUID stays.
    if (!puuid.empty() && excludedPUUIDs.contains(puuid)) continue;
    if (!name.empty() && excludedNamesWithoutPUUID.contains(name)) continue;
    if (puuid.empty() && !name.empty() && excludedNames.contains(name)) continue;
    if (!r.Matched && dropStrangers) continue;
    // The roster name is set only after the exclusion tests, which compare the name the game
    // delivered.
    if (r.Matched && !r.DisplayName.empty()) p.SummonerName = r.DisplayName;
    kept.push_back(std::move(p));
  }
  game.Players = std::move(kept);
  return game;
}

// The collaborators are held by reference and must outlive this object. A null controller becomes
// an IdleHUDController, so the other methods can use ctrl_ without a check.
HudSync::HudSync(Services& services, NightAccess& night, SessionReads& session, const CrewEvidence& crew,
                 const LastDelivered& delivered, const LiveTelemetry& live, const RoomSink& room,
                 std::shared_ptr<HUDController> controller)
    : services_(services),
      night_(night),
      session_(session),
      crew_(crew),
      delivered_(delivered),
      live_(live),
      room_(room),
      ctrl_(controller ? std::move(controller) : std::make_shared<IdleHUDController>()) {}

// Later steps override earlier ones: the record is filled from the usual sources first, then the
// offline checkout or a skip label replaces parts of it.
HUDState HudSync::build() const {
  const auto dmg = night_.damage();
  // 1-2: the damage state and its current round.
  const auto snap = dmg->Snapshot();
  // The pointer leads into data held by snap, so snap must live as long as round is used.
  const damage::RoundResult* round = snap.ActiveRound ? &*snap.ActiveRound : nullptr;
  HUDState st;
  st.WinnerSummary = hudWinnerSummary(round);
  st.SoloRows = hudSoloRows(round);
  st.BannedAlert = round ? hudBannedAlert(round->BannedAugments) : "";
  // 3: the crew gate's pause.
  st.LiveCloudPaused = crew_.notices().LiveCloudPaused;
  const auto [setupTitle, setupGroups] = hudSetupLines(snap);

  // 4: the last game, the live view, the room and the connection.
  std::optional<MatchIngestPayload> last;
  if (const auto shown = delivered_.record()) {
    try {
      last = shown->get<MatchIngestPayload>();
    } catch (const std::exception&) {
      last.reset();  // a record that does not read is not shown
    }
  }
  // The round's own alert comes first; the hits recorded with the last game are used only when it
  // is empty.
  if (st.BannedAlert.empty() && last) st.BannedAlert = hudBannedAlert(last->BannedAugmentsDetected);
  if (last) st.LastIngest = std::make_shared<const MatchIngestPayload>(hudLastGame(*last, round, *dmg, snap.Players.size()));
  st.Live = live_.shown();
  // A round's mode wins over the night's current setting, so the mode shown fits the result beside
  // it.
  if (round && !round->Mode.empty()) {
    st.MatchMode = round->Mode;
  } else {
    st.MatchMode = !snap.EffectiveMode.empty() ? snap.EffectiveMode : snap.Mode;
  }
  const SessionView session = session_.view();
  st.RoomCode = room_.target().room;
  st.LCUStatus = session.status;
  st.Phase = session.phase;
  st.SetupTitle = setupTitle;
  st.SetupGroups = setupGroups;
  if (session.status == "connected") st.StatusDetail = fmt::format("已连上本机 LOL 客户端 (端口 {})", session.port);

  // Whatever belongs to the room, the last result or the live game is emptied. The early return
  // keeps a skip label from overwriting the offline lines.
  if (night_.offlineCheckout()) {
    st.OfflineCheckout = true;
    st.RoomCode.clear();
    st.WinnerSummary.clear();
    st.BannedAlert.clear();
    st.Live.reset();
    st.LastIngest.reset();
    st.SoloRows.clear();
    st.StatusDetail = "英雄联盟客户端已关闭（离线清分）";
    st.SetupTitle = "离线清分 · 仅主面板只读展示";
    st.SetupGroups = "重新登录客户端后将自动切换对应账号数据";
    return st;
  }
  // The game being played does not count.
  if (const std::string skipLabel = session_.modes().gameLabel(parseGamePhase(session.phase)); !skipLabel.empty()) {
    // Only the two setup lines are replaced; the winner line, the live view and the last game stay
    // in the record.
    st.SetupTitle = "本局是" + skipLabel + " · 不是大乱斗";
    st.SetupGroups = "不计入结算，也不推送到网页";
  }
  return st;
}

// The announcement follows the update, so whoever reacts to it finds the new record already in the
// controller.
void HudSync::sync() {
  const HUDState st = build();
  ctrl_->Update(st);
  services_.changed();
}

}  // namespace vt::engine
