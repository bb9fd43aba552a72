// The one road of a finished game into tonight's rounds and the bound room:
// the duplicate test, the end of the live view, the remake and crew gates,
// the settlement, the annotation and the push.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/text.h"
#include "common/rfc3339.h"
#include "damage/engine.h"
#include "damage/night/night.h"
#include "engine/annotate.h"
#include "engine/crew_evidence.h"
#include "engine/delivered.h"
#include "engine/game_record.h"
#include "engine/postgame.h"
#include "platform/localtime.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

void giveCrew(damage::IngestOptions& opts, const CrewEvaluation& ev) {
  for (const auto& p : ev.CrewPUUIDs) opts.CrewPUUIDs[p] = true;
  for (const auto& n : ev.CrewNames) opts.CrewNames[n] = true;
}

bool isSoloOrSuspected(const CrewEvaluation& ev) { return ev.Kind == "solo" || ev.Kind == "suspected"; }
bool isCrewOrCustom(const CrewEvaluation& ev) { return ev.Kind == "confirmed" || ev.Kind == "custom"; }

// The settlement's options as a pending outbox entry keeps them, so that
// the next start settles the game as this delivery would have. A played-at
// of "now" is fixed to the moment it was queued.
Json encodeSettleOptions(const damage::IngestOptions& o, TimePoint now) {
  Json j = Json::object();
  j["imported"] = o.Imported;
  j["forceDecoupled"] = o.ForceDecoupled;
  j["playedAtMs"] = o.PlayedAtMs > 0 ? o.PlayedAtMs : unixMillis(now);
  Json puuids = Json::array(), names = Json::array();
  for (const auto& [p, on] : o.CrewPUUIDs) {
    if (on) puuids.push_back(p);
  }
  for (const auto& [n, on] : o.CrewNames) {
    if (on) names.push_back(n);
  }
  j["crewPuuids"] = std::move(puuids);
  j["crewNames"] = std::move(names);
  j["crewSummary"] = o.CrewSummary;
  j["crewSource"] = o.CrewSource;
  j["modeOverride"] = o.ModeOverride;
  return j;
}

// Lenient: an entry of an earlier release has none, and is settled with
// the defaults at the time it was queued.
damage::IngestOptions decodeSettleOptions(const Json& j, const std::string& queuedAt) {
  damage::IngestOptions o;
  if (auto at = parseRFC3339(queuedAt)) o.PlayedAtMs = unixMillis(*at);
  if (!j.is_object()) return o;
  auto flag = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  auto text = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  o.Imported = flag("imported");
  o.ForceDecoupled = flag("forceDecoupled");
  if (auto it = j.find("playedAtMs"); it != j.end() && it->is_number_integer()) o.PlayedAtMs = it->get<std::int64_t>();
  for (const char* key : {"crewPuuids", "crewNames"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) continue;
    auto& into = std::string_view(key) == "crewPuuids" ? o.CrewPUUIDs : o.CrewNames;
    for (const auto& v : *it) {
      if (v.is_string()) into[v.get<std::string>()] = true;
    }
  }
  o.CrewSummary = text("crewSummary");
  o.CrewSource = text("crewSource");
  o.ModeOverride = text("modeOverride");
  return o;
}

}  // namespace

Status PostGame::deliver(const Ctx& ctx, const ClientPtr& given, MatchIngestPayload record, bool handImport,
                         std::int64_t playedAtMs, const std::string& modeOverride, bool push,
                         std::optional<std::uint64_t> gen) {
  Working working(*this);
  if (record.Players.empty() && record.MatchOutcome != "remake") return fail("战绩中没有玩家数据");
  const bool remake = record.MatchOutcome == "remake";
  const std::optional<GameId> gameID = GameId::parse(record.GameID);

  // The game belongs to this client session and this workspace: both are
  // checked again before it is settled and before it is pushed. The first
  // delivery of a game wins, and a task of an ended session delivers nothing.
  const std::uint64_t capturedGen = games_.generation();
  if (gen && *gen != capturedGen) return {};
  const std::string workspace = w_.workspace();
  if (gameID) {
    if (handImport) {
      (void)games_.markCaptured(*gameID);
    } else if (!games_.captureIfNewIn(capturedGen, *gameID)) {
      return {};
    }
  }
  w_.endLiveView();
  games_.setSettled(true);
  const bool autoSolo = w_.autoRecordSolo();
  const std::string localID = CleanPUUID(w_.local().puuid);
  const ClientPtr client = given ? given : w_.sessionClient();
  w_.refreshHUD();

  if (!remake && !handImport) recordCoplayFromIngest(playedAtMs, record);

  damage::IngestOptions opts;
  opts.Imported = handImport;
  opts.ForceDecoupled = handImport;
  opts.PlayedAtMs = playedAtMs;
  opts.ModeOverride = modeOverride;

  auto d = w_.damage();
  auto handTyped = [&d] {
    const auto snap = d->SharedSnapshot();
    return snap->RosterSource == "manual" && !snap->Placeholder && snap->Players.size() >= 2;
  };
  auto holdSolo = [&](std::string notice, std::string logLine, bool keepRecord) {
    std::optional<MatchIngestPayload> copy;
    if (keepRecord) copy = record;
    crew_.withLockedMut([&](CrewRecord& r) {
      r.lastSoloSkip = std::move(notice);
      if (keepRecord) {
        r.lastSoloSkipGameID = record.GameID;
        r.lastSoloSkipPayload = std::move(copy);
      }
    });
    w_.log("info", logLine);
    w_.refreshHUD();
  };

  if (!handImport && remake && !localID.empty()) {
    if (record.Players.size() < 2) {
      w_.log("info", fmt::format("检测到单人自定义中止局 (gameId={})，未计入今晚总榜", record.GameID));
      return {};
    }
    const bool typed = handTyped();
    const bool custom = text::contains(record.QueueName, "自定义") || record.Players.size() > 5;
    const auto ev = crewVerdict(ctx, client, record.GameID, playedAtMs, custom, true, record.Players, true);
    if (isSoloOrSuspected(ev)) {
      if (!(autoSolo || (typed && ev.Source != "L1_solo_lobby"))) {
        holdSolo(fmt::format("刚才的{}重开局判定为{}，已自动拦截未计入今晚总榜", record.QueueName, ev.BadgeLabel),
                 fmt::format("单排防污染门禁已拦截单排重开局 ({} · {})：不写入车队历史与最近战绩", record.GameID,
                             ev.Reason),
                 false);
        return {};
      }
    } else if (isCrewOrCustom(ev)) {
      if (!typed) giveCrew(opts, ev);
      opts.CrewSummary = ev.BadgeLabel;
      opts.CrewSource = ev.Source;
    }
  }

  if (!remake && !localID.empty()) {
    const bool typed = handTyped();
    const auto ev = crewVerdict(ctx, client, record.GameID, playedAtMs, record.MatchOutcome == "custom", false,
                                record.Players, !handImport);
    if (handImport) {
      opts.CrewSummary = ev.BadgeLabel;
      opts.CrewSource = ev.Source;
      if (isCrewOrCustom(ev)) giveCrew(opts, ev);
    } else if (ev.Kind == "solo") {
      if (autoSolo) {
        opts.ForceDecoupled = true;
        opts.CrewSummary = "单排(已开启自动算分)";
        opts.CrewSource = "solo_override";
      } else if (ev.Source == "L1_solo_lobby" || !typed) {
        holdSolo(fmt::format("刚才的{}判定为{}，已自动拦截未计入今晚总榜与云端房间（若实际为开黑可点右侧「立刻计入」）",
                             record.QueueName, ev.BadgeLabel),
                 fmt::format("单排防污染门禁已拦截本局 ({} · {})：不计入总榜也不推云端", record.GameID, ev.Reason),
                 true);
        return {};
      }
    } else if (isCrewOrCustom(ev)) {
      if (!typed) giveCrew(opts, ev);
      opts.CrewSummary = ev.BadgeLabel;
      opts.CrewSource = ev.Source;
      // A crew game replaces the solo notice.
      crew_.withLockedMut([](CrewRecord& r) {
        r.lastSoloSkip.clear();
        r.lastSoloSkipGameID.clear();
        r.lastSoloSkipPayload.reset();
      });
    } else if (ev.Kind == "suspected") {
      if (!autoSolo && !typed) {
        const auto tm = platform::toLocal(nowFrom(w_.now));
        PendingCrewConfirmation pc;
        pc.GameID = record.GameID;
        pc.QueueName = record.QueueName;
        pc.SuspectedNames = ev.SuspectedNames;
        pc.Reason = ev.Reason;
        pc.CreatedAt = fmt::format("{:02}:{:02}", tm.hour, tm.minute);
        pc.PlayerCount = static_cast<int>(record.Players.size());
        pc.payload = record;
        pc.crewEval = ev;
        crew_.withLockedMut([&pc](CrewRecord& r) { r.pendingConfirm = std::move(pc); });
        w_.log("warn", fmt::format("检测到疑似车友（{} · 连同 2 场）：等待顶部确认条确认后再计入",
                                   text::join(ev.SuspectedNames, "、")));
        w_.refreshHUD();
        return {};
      }
    }
  }

  Target target;
  bool forRoom = false;
  Result<damage::RoundResult> settled = fail("");
  std::optional<damage::PersistFailure> notSaved;
  MatchIngestPayload pushed = record;
  bool stale = false;
  // The session end and the account switch hold the account lock: between
  // this check and the annotated record's place in the outbox neither can
  // hand the night to another workspace.
  w_.underAccountLock([&] {
    stale = games_.generation() != capturedGen || w_.workspace() != workspace;
    if (stale) return;
    // The room bound now: a bind since the capture has the game wait for
    // the new room, not the one left behind.
    target = w_.room();
    forRoom = push && !remake && protocol::IsValidRoomCode(target.room) && gameID;
    // In the outbox before the round is on disk, as a game still to be
    // settled: a kill after any write leaves the next start what it needs.
    if (forRoom) {
      if (auto queued = w_.queuePending(workspace, target, record, encodeSettleOptions(opts, nowFrom(w_.now)));
          !queued) {
        w_.log("error", "保存待推送战绩失败: " + queued.error().message);
      }
    }
    auto applied = d->ApplyMatchIngestWithOptions(record, opts);
    notSaved = applied.Outcome.NotSaved;
    settled = std::move(applied);
    if (!settled) return;
    if (!settled->IsRemake) annotateIngestWithRoundAndRoster(pushed, *settled, d->Snapshot().Players);
    // Only a round on disk lets the annotated record replace the pending
    // one; otherwise the game stays pending and the re-send loop saves it
    // again before the room gets it.
    if (forRoom && !notSaved) {
      MatchIngestPayload queued = pushed;
      queued.ForceRepush = handImport;
      if (auto put = w_.queue(workspace, target, queued); !put) {
        w_.log("error", "保存待推送战绩失败: " + put.error().message);
      }
    }
  });
  if (stale) {
    // Unseen for its workspace: its next session takes it while the night lasts.
    if (gameID) (void)games_.noteNotTaken(workspace, *gameID, damage::GameNightDate(nowFrom(w_.now)));
    w_.log("warn", fmt::format("客户端已关闭或已切换账号，本局 (gameId={}) 没有记进今晚；可在「最近战绩」里手动拉取",
                               record.GameID));
    w_.refreshHUD();
    return handImport ? fail("客户端已关闭或已切换账号，本局没有导入") : Status{};
  }
  if (!settled) {
    if (forRoom) (void)w_.unqueue(workspace, record.GameID);
    w_.changed();
    w_.log("warn", "本局没有记进今晚：" + settled.error().message);
    w_.refreshHUD();
    return std::unexpected(settled.error());
  }
  const damage::RoundResult& round = *settled;
  delivered_.show(std::make_shared<const Json>(record), record.GameID, LastDelivered::Push::kNotYet);
  if (round.IsRemake) {
    w_.log("warn", "检测到客户端提前重开，已自动作废本局（不计场次与胜场，个人系数原样保留）");
  } else {
    w_.log("ok", fmt::format("赛后伤害已自动结算：第 {} 局胜出 {}", round.RoundNumber,
                             text::join(round.WinnerLabels, " / ")));
    delivered_.replaceRecord(std::make_shared<const Json>(pushed));
  }
  if (notSaved) warnNotSaved(record.GameID, *notSaved, forRoom);
  w_.refreshHUD();
  if (remake) return {};  // remakes never reach the room

  if (!push) {
    w_.log("info", fmt::format("已导入历史战绩到本地算分板（{} · {}人，未自动推送至云端房；如需同步可点「补推最近战绩」）",
                               pushed.QueueName, pushed.Players.size()));
    return {};
  }
  if (!protocol::IsValidRoomCode(target.room)) {
    if (!notSaved) w_.log("info", fmt::format("本局精准伤害（{}人）已自动录入本地结算台", pushed.Players.size()));
    return {};
  }
  pushed.ForceRepush = handImport;
  if (!gameID) {
    // Nothing to key it by in the outbox: one try, as before there was one.
    if (auto answer = w_.pushOnce(w_.room(), pushed); !answer) {
      w_.log("error", "云端战绩同步失败（可点「补推最近战绩」重试）: " + answer.error().message);
    }
    return {};
  }
  if (notSaved) {
    // The re-send loop tries the save again and pushes once it holds.
    w_.letGo(record.GameID);
    return {};
  }
  pushQueued(workspace, target, pushed, capturedGen, [&pushed](const std::string& code) {
    return fmt::format("赛后精准战绩已同步至云端房间 {}（{} · {}人 · 禁选海克斯检出 {} 条）", code, pushed.QueueName,
                       pushed.Players.size(), pushed.BannedAugmentsDetected.size());
  });
  return {};
}

void PostGame::warnNotSaved(const std::string& gameID, const damage::PersistFailure& failure, bool queued) {
  w_.log("warn", fmt::format("本局 (gameId={}) 已结算，但没能写入数据文件夹：{}；{}", gameID, failure.message,
                             queued ? "写入恢复后自动补存并推送到房间" : "下次保存时会再写入，在此之前退出程序会丢失这局"));
}

RoomPushes::Held PostGame::settleHeld(const OutboxEntry& entry) {
  using Held = RoomPushes::Held;
  MatchIngestPayload record;
  try {
    from_json(entry.Record, record);
  } catch (const std::exception&) {
    return Held{Held::Kind::kDrop, {}, "记录已损坏"};
  }
  auto d = w_.damage();
  damage::RoundResult round;
  if (auto kept = d->RoundByGameID(entry.GameID); kept && !d->LastPersistError()) {
    round = std::move(*kept);  // the night holds it on disk
  } else {
    // Not in the night (a kill before its save), or its save failed: the
    // settlement takes it, or tries the save again.
    const damage::IngestOptions opts = decodeSettleOptions(entry.Settle, entry.QueuedAt);
    // A game of an earlier night never goes into tonight's.
    if (!kept && damage::GameNightDate(fromUnixMillis(opts.PlayedAtMs)) != damage::GameNightDate(nowFrom(w_.now))) {
      return Held{Held::Kind::kDrop, {}, "不是今晚的对局"};
    }
    auto applied = d->ApplyMatchIngestWithOptions(record, opts);
    if (!applied) return Held{Held::Kind::kDrop, {}, applied.error().message};
    if (applied.Outcome.NotSaved) return Held{};
    if (!kept) {
      w_.log("ok", fmt::format("已从待推送记录补记本局 (gameId={})：第 {} 局胜出 {}", entry.GameID, applied->RoundNumber,
                               text::join(applied->WinnerLabels, " / ")));
    }
    round = std::move(*applied);
  }
  MatchIngestPayload annotated = record;
  if (!round.IsRemake) annotateIngestWithRoundAndRoster(annotated, round, d->Snapshot().Players);
  annotated.ForceRepush = round.Imported;  // as the delivery pushes a game pulled by hand
  return Held{Held::Kind::kSettled, Json(annotated), {}};
}

void PostGame::pushQueued(const std::string& workspace, const Target& target, const MatchIngestPayload& record,
                          std::optional<std::uint64_t> generation,
                          const std::function<std::string(const std::string&)>& successLog) {
  // The client went or the account changed meanwhile: the game waits in its
  // workspace's outbox, which the re-send loop serves while that workspace
  // is open.
  if (generation && (games_.generation() != *generation || w_.workspace() != workspace)) {
    w_.letGo(record.GameID);
    return;
  }
  // The room bound when it is pushed: a bind since the settlement sends it
  // to the new room, and an unbind leaves it local.
  const Target now = w_.room();
  if (!protocol::IsValidRoomCode(now.room)) {
    (void)w_.unqueue(workspace, record.GameID);
    w_.log("warn", fmt::format("房间已解绑：对局 (gameId={}) 未推送到房间 {}，已不再重推", record.GameID, target.room));
    return;
  }
  if (now.room != target.room || now.server != target.server) {
    if (auto queued = w_.queue(workspace, now, record); !queued) {
      w_.log("error", "保存待推送战绩失败: " + queued.error().message);
    }
  }
  const OutboxEntry entry{record.GameID, now.server, now.room, "", Json(record)};
  std::string error;
  if (w_.push(workspace, now, entry, successLog, &error) == RoomPushes::Outcome::kFailed) {
    w_.log("error", "云端战绩同步失败（稍后自动重推，也可点「补推最近战绩」）: " + error);
    w_.pushFailed();
  }
}

}  // namespace vt::engine
