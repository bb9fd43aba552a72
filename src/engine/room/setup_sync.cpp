// The damage fan-out and the group-setup sync: every change of the night
// redraws the HUD at once and, 300 ms after the last of a burst, sends the
// group setup to the bound room; a tick re-sends it. A setup the room has had
// for less than 40 s is not sent again, an inactive one only withdraws an
// active one, and a room server without the setup endpoint is left alone.

#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "cloud/room_client.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/settle/hooks.h"
#include "engine/postgame/annotate.h"
#include "engine/room/setup_sync.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;

// Shorter than the default 45 s tick, so that a regular tick can send an unchanged setup again.
// The time counts from the room's answer: a push answered 1 s after its tick leaves the window at
// 41 s, before the next tick.
constexpr auto kSetupSuppress = 40s;
constexpr auto kSetupPushLimit = 6s;

std::string playedMode(const damage::StateSnapshot& s) { return s.EffectiveMode.empty() ? s.Mode : s.EffectiveMode; }

std::size_t activeCount(const damage::StateSnapshot& s) {
  std::size_t n = 0;
  for (const auto& p : s.Players) n += p.Excluded ? 0 : 1;
  return n;
}

// Null for an ID that is not in the roster; groups and hooks may still name such a player. The
// pointer goes into the snapshot and must not outlive it.
const damage::Player* playerByID(const damage::StateSnapshot& s, const std::string& id) {
  for (const auto& p : s.Players) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

AssistantSetupPlayer setupLine(const damage::Player& p) {
  AssistantSetupPlayer line;
  line.Name = p.Name;
  line.GameName = p.GameName;
  line.TagLine = p.TagLine;
  line.ProfileIconID = p.ProfileIconID;
  line.Floor = p.Floor;
  line.FactorPct = p.Factor;
  line.IsHost = p.IsHost;
  line.Excluded = p.Excluded;
  line.Multiplier = 1;
  return line;
}

// The status alone is not enough: a 404 with another message is an ordinary failure and is tried
// again, while a match stops the pushes to that room.
bool isUnknownEndpoint(const Error& err) {
  const auto http = cloud::asHTTPError(err);
  return http && (http->StatusCode == 404 || http->StatusCode == 405) &&
         text::contains(http->Message, "未知的房间接口");
}

}  // namespace

AssistantSetupPayload buildAssistantSetupFrom(const damage::StateSnapshot& s) {
  const std::string mode = playedMode(s);
  const bool solo = mode == damage::kModeSolo;
  const std::size_t active = activeCount(s);

  AssistantSetupPayload out;
  // Excluded players do not count towards the two a client roster needs; a manual roster with one
  // player is still active.
  out.Active = !s.IsDemo && !s.Placeholder && !s.ReadOnly && !s.Players.empty() &&
               !(s.RosterSource == "lcu" && active < 2);
  out.Mode = mode;
  out.ModeLabel = ModeLabel(mode);
  out.Formula = s.ModeFormula;
  out.GroupsLocked = s.GroupsLocked;
  out.FloorOrdered = s.FloorOrdered;
  out.RosterSource = s.RosterSource;
  out.Rev = s.Rev;

  std::vector<AssistantSetupPlayer> lines;
  std::set<std::string> placed;
  for (const auto& g : s.Groups) {
    for (const auto& id : g.PlayerIDs) {
      const damage::Player* p = playerByID(s, id);
      // The first group that names a player wins, so a player listed twice still gets one line.
      if (p == nullptr || placed.contains(id)) continue;
      placed.insert(id);
      AssistantSetupPlayer line = setupLine(*p);
      if (!solo) {
        line.Group = g.ID;
        line.GroupLabel = g.Label;
        if (g.Multiplier > 1) line.Multiplier = g.Multiplier;
      }
      lines.push_back(std::move(line));
    }
  }
  for (const auto& p : s.Players) {
    if (placed.contains(p.ID)) continue;
    placed.insert(p.ID);
    AssistantSetupPlayer line = setupLine(p);
    if (p.Excluded) line.GroupLabel = "路人（不计）";
    lines.push_back(std::move(line));
  }
  out.Players = std::move(lines);

  for (const auto& h : s.Hooks) {
    const damage::Player* a = playerByID(s, h.PlayerAID);
    const damage::Player* b = playerByID(s, h.PlayerBID);
    if (a == nullptr || b == nullptr) continue;
    out.Hooks.push_back(AssistantSetupHook{a->Name, b->Name, h.RatioA, h.RatioB,
                                           damage::FormatHookRatio(h.RatioA, h.RatioB), h.UsePersonalFactor,
                                           h.SingleRound, h.Active});
  }
  return out;
}

// Works on its own copy, so the caller's payload keeps its revision. Without the clearing, a
// change that only raises the revision would look like a new setup and pass the 40 s check.
std::string setupSignature(AssistantSetupPayload p) {
  p.Rev = 0;
  p.SenderName.clear();
  p.UpdatedAt.clear();
  return dumpCompact(Json(p));
}

HUDSetupLines hudSetupLines(const damage::StateSnapshot& s) {
  if (s.Placeholder || s.Players.empty()) return {};
  std::vector<const damage::Player*> active;
  for (const auto& p : s.Players) {
    if (!p.Excluded) active.push_back(&p);
  }
  // Comes before the mode is looked at, so a lone player gets this hint in solo mode too.
  if (!s.IsDemo && s.RosterSource == "lcu" && active.size() == 1) {
    return {"当前仅你 1 人，等待车友进房", "单排路人局不会自动计入 · 车友进房后自动同步"};
  }
  const std::string mode = playedMode(s);
  const std::string base = (s.IsDemo ? "示例数据 · " : "当前模式 ") + ModeLabel(mode);
  if (mode == damage::kModeSolo) {
    std::vector<std::string> names;
    for (const auto* p : active) names.push_back(p->Name);
    return {base + " · " + std::to_string(active.size()) + " 人各自排名", text::join(names, " / ")};
  }
  HUDSetupLines out;
  out.title = base + (s.GroupsLocked ? " · 已抽签锁定" : s.FloorOrdered ? " · 按选人楼层" : " · 尚未抽签");
  std::vector<std::string> entries;
  for (const auto& g : s.Groups) {
    std::vector<std::string> members;
    for (const auto& id : g.PlayerIDs) {
      const damage::Player* p = playerByID(s, id);
      if (p != nullptr && !p->Excluded) members.push_back(p->Name);
    }
    if (members.empty()) continue;
    const std::string label = g.OutsideMain ? "场外" : g.ID == "BLUE" ? "蓝" : g.ID == "RED" ? "红" : g.ID;
    std::string entry = label + " " + text::join(members, "/");
    if (g.Multiplier >= 2) entry += "(×" + std::to_string(g.Multiplier) + ")";
    entries.push_back(std::move(entry));
  }
  out.groups = text::join(entries, " | ");
  return out;
}

// Each call restarts the wait: with a 300 ms delay, changes at 0, 100 and 200 ms end in one push
// at 500 ms. The timer only spawns a task, so a slow room does not hold up the timer thread.
void SetupSync::schedule(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  if (timer_) timer_->cancel();
  timer_ = timers_.after(delay, [this] {
    // Its own limit, and it ends with the program, which joins it at a stop.
    (void)services_.spawn("setup-push", [this](std::stop_token stop) {
      push(Ctx::child(Ctx::withStop(std::move(stop)), kSetupPushLimit), false);
    });
  });
}

// The room and the time of the last push stay. The cleared signature equals no dumped payload, so
// the 40 s check cannot hold back the next push.
void SetupSync::reset() {
  std::lock_guard lock(mu_);
  unsupported_ = false;
  lastErr_.clear();
  lastSig_.clear();
  lastActive_ = false;
}

SetupSyncView SetupSync::view() const {
  std::lock_guard lock(mu_);
  return {lastRoom_, lastPushAt_ != TimePoint{}, unsupported_, lastErr_};
}

// The order matters: an unsupported room has its error recorded as well, so "unsupported" has to
// be asked first. A failed push also sets the room, which lets a room that never accepted a setup
// show "error".
std::string SetupSync::statusFor(const std::string& room, bool connected) const {
  const SetupSyncView v = view();
  if (!connected || room.empty() || room != v.room) return "";
  return v.unsupported ? "unsupported" : !v.lastErr.empty() ? "error" : v.pushed ? "synced" : "";
}

// Checks and records under the lock but sends without it, so `view` and `schedule` never wait for
// the network. The target is copied once at the start; the result is recorded for the room it was
// sent to, even if another is bound meanwhile.
void SetupSync::push(const Ctx& ctx, bool force) {
  const RoomTarget target = room_.target();
  const bool connected = room_.connected();
  const std::string& room = target.room;
  if (!connected || !protocol::IsValidRoomCode(room) || night_.offlineCheckout()) return;
  const std::string sender = session_.local().name;
  const auto& damage = night_.damage();
  const auto snap = damage->SharedSnapshot();
  if (snap->ReadOnly) return;
  // Returns instead of withdrawing: when a client roster falls below two players, the room keeps
  // the setup it last got.
  if (snap->RosterSource == "lcu" && (activeCount(*snap) < 2 || damage->IsLCURosterUnconfirmed())) return;

  AssistantSetupPayload payload = buildAssistantSetupFrom(*snap);
  // Emptied before the signature is taken, so that the signature describes the body that is really
  // sent.
  if (!payload.Active) {
    payload.Players.reset();
    payload.Hooks.clear();
    payload.Formula.clear();
  }
  const std::string sig = setupSignature(payload);
  const TimePoint now = services_.now();
  {
    std::lock_guard lock(mu_);
    // Holds for a forced push too; only a reset or another room gets past it.
    if (unsupported_ && lastRoom_ == room) return;
    // Once a withdrawal is accepted, `lastActive_` is false and further inactive setups end here.
    if (!payload.Active && !(lastActive_ && lastRoom_ == room)) return;
    if (!force && sig == lastSig_ && room == lastRoom_ && lastPushAt_ != TimePoint{} &&
        now - lastPushAt_ < kSetupSuppress) {
      return;
    }
  }
  payload.SenderName = sender;
  payload.UpdatedAt = formatRFC3339UTC(now);
  const bool active = payload.Active;
  const Status sent = push_(ctx, target, std::move(payload));

  if (!sent) {
    bool firstFailure = false;
    bool firstLatch = false;
    const bool latch = isUnknownEndpoint(sent.error());
    {
      std::lock_guard lock(mu_);
      firstFailure = lastErr_.empty();
      lastErr_ = sent.error().message;
      // Signature and active flag describe what the previous room accepted. Kept, they could
      // suppress a setup this room never had, or withdraw one from it.
      if (room != lastRoom_) {
        lastRoom_ = room;
        lastSig_.clear();
        lastActive_ = false;
      }
      if (latch) {
        firstLatch = !unsupported_;
        unsupported_ = true;
        lastRoom_ = room;
      }
    }
    if (latch) {
      if (firstLatch) services_.log("warn", "云端网页版本较旧，暂不支持实时同步分组（赛后战绩仍会正常推送）");
    } else if (firstFailure) {
      services_.log("warn", "同步分组到云端房间失败（稍后自动重试）: " + sent.error().message);
    }
    return;
  }
  bool recovered = false;
  {
    std::lock_guard lock(mu_);
    recovered = !lastErr_.empty();
    lastErr_.clear();
    unsupported_ = false;
    lastSig_ = sig;
    lastRoom_ = room;
    // Read again rather than taken from `now`, so the 40 s start at the answer and not before the
    // request.
    lastPushAt_ = services_.now();
    lastActive_ = active;
  }
  if (recovered) services_.log("ok", "分组已重新同步到云端房间");
  services_.changed();
}

}  // namespace vt::engine
