// Typed settlement: damage entered in the control panel becomes a round of
// tonight's history, or the current game is recorded as a remake.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"

namespace vt::damage {

namespace {

constexpr const char* kDefaultQueueName = "海克斯大乱斗";
constexpr std::int64_t kDefaultDurationSec = 1080;
constexpr std::int64_t kTypedRemakeDurationSec = 195;
constexpr const char* kTypedRemakeReason = "本局已标记为重开作废，不计入今晚胜场与场次，已通过的个人系数原样保留";

// The roster id a record belongs to: its own id as typed, else the first
// roster player (excluded ones included) whose shown or game name matches.
// Empty when the record names nobody.
std::string recordOwner(const std::vector<Player>& roster, const ManualSettlePlayer& rec) {
  if (!rec.PlayerID.empty()) return rec.PlayerID;
  if (rec.Name.empty()) return {};
  // A name that normalises to nothing would match any nameless seat.
  const std::string wanted = normName(rec.Name);
  if (wanted.empty()) return {};
  for (const Player& p : roster) {
    if (normName(p.Name) == wanted) return p.ID;
    if (!p.GameName.empty() && normName(p.GameName) == wanted) return p.ID;
  }
  return {};
}

}  // namespace

Saved<Result<RoundResult>> Engine::SettleManual(const ManualSettleInput& input) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);

  const std::vector<Player> active = c.activePlayersLocked();
  if (active.empty()) return fail("当前参战名单为空，无法结算");

  std::string queueName = vt::text::trim(input.QueueName);
  if (queueName.empty()) queueName = kDefaultQueueName;
  const std::int64_t durationSec = input.DurationSec < 1 ? kDefaultDurationSec : input.DurationSec;

  // Every refusal comes before the night roll-over: a refused entry must
  // neither archive nor empty tonight.
  std::map<std::string, ManualSettlePlayer> rawInputs;
  if (!input.IsRemake) {
    for (const ManualSettlePlayer& rec : input.Players) {
      const std::string owner = recordOwner(c.night.players, rec);
      if (owner.empty()) continue;
      rawInputs.insert_or_assign(owner, rec);
    }
    const bool anyDamage = std::any_of(active.begin(), active.end(), [&](const Player& p) {
      auto it = rawInputs.find(p.ID);
      return it != rawInputs.end() && it->second.RawDamage > 0;
    });
    if (!anyDamage) return fail("请至少录入一位参战召唤师的对英雄伤害后再结算");
  }

  c.rollNightIfNeededLocked();

  if (input.IsRemake) {
    RoundResult remake = c.recordRemakeLocked("", queueName, kTypedRemakeDurationSec, kTypedRemakeReason);
    c.persistLocked();
    return op.done(remake);
  }

  RoundResult round = c.settleLiveTableLocked(
      GameNumbers{.queueName = queueName, .durationSec = durationSec, .rawInputs = std::move(rawInputs)});
  c.completeSingleRoundHooksLocked(round);
  c.night.history.push_back(round);
  c.night.activeRoundID = round.ID;
  c.night.sessionDate = c.todayDateStr();
  c.night.lastRoundAt = round.CreatedAt;
  c.persistLocked();
  return op.done(round);
}

}  // namespace vt::damage
