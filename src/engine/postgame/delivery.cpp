// The one road of a finished game into tonight's rounds and the bound room:
// the duplicate test, the end of the live view, the remake and crew gates,
// the settlement, the annotation and the push.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/night/night.h"
#include "engine/postgame/annotate.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "platform/localtime.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

void giveCrew(damage::IngestOptions& opts, const CrewEvaluation& ev) {
  for (const auto& p : ev.CrewPUUIDs) opts.CrewPUUIDs[p] = true;
  for (const auto& n : ev.CrewNames) opts.CrewNames[n] = true;
}

// A crew or custom game: its crew, unless the roster was typed by hand,
// and its badge.
void takeCrew(damage::IngestOptions& opts, const CrewEvaluation& ev, bool typed) {
  if (!typed) giveCrew(opts, ev);
  opts.CrewSummary = ev.BadgeLabel;
  opts.CrewSource = ev.Source;
}

bool isSoloOrSuspected(const CrewEvaluation& ev) {
  return ev.Kind == CrewVerdictKind::kSolo || ev.Kind == CrewVerdictKind::kSuspected;
}
bool isCrewOrCustom(const CrewEvaluation& ev) {
  return ev.Kind == CrewVerdictKind::kConfirmed || ev.Kind == CrewVerdictKind::kCustom;
}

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

// One game on its road through the delivery: what each step reads and
// what it leaves for the next.
struct PostGame::Delivery {
  MatchIngestPayload record;
  bool handImport = false;
  bool push = false;
  bool remake = false;
  std::int64_t playedAtMs = 0;
  std::optional<GameId> gameID;
  // The client session and workspace it was captured for.
  std::uint64_t generation = 0;
  std::string workspace;
  bool autoSolo = false;
  std::string localID;
  ClientPtr client;
  std::shared_ptr<damage::Engine> damage;
  damage::IngestOptions opts;
  // Left by the settlement.
  Target target;
  bool forRoom = false;
  Result<damage::RoundResult> settled = fail("");
  std::optional<damage::PersistFailure> notSaved;
  MatchIngestPayload pushed;
};

Status PostGame::deliver(const Ctx& ctx, const ClientPtr& given, MatchIngestPayload record, bool handImport,
                         std::int64_t playedAtMs, const std::string& modeOverride, bool push,
                         std::optional<std::uint64_t> gen) {
  Working working(*this);
  if (record.Players.empty() && record.MatchOutcome != "remake") return fail("战绩中没有玩家数据");
  Delivery g;
  g.remake = record.MatchOutcome == "remake";
  g.gameID = GameId::parse(record.GameID);
  g.record = std::move(record);
  g.handImport = handImport;
  g.push = push;
  g.playedAtMs = playedAtMs;

  if (!takeFirstDelivery(g, gen)) return {};
  beginDelivery(g, given, modeOverride);
  if (!passRemakeGate(ctx, g) || !passCrewGate(ctx, g)) return {};
  if (!settleAndQueue(g)) return dropStale(g);
  if (!g.settled) return dropUnsettled(g);
  announceSettled(g);
  if (g.remake) return {};  // remakes never reach the room
  pushSettled(g);
  return {};
}

bool PostGame::takeFirstDelivery(Delivery& g, std::optional<std::uint64_t> gen) {
  // The game belongs to this client session and this workspace: both are
  // checked again before it is settled and before it is pushed. The first
  // delivery of a game wins, and a task of an ended session delivers nothing.
  g.generation = games_.generation();
  if (gen && *gen != g.generation) return false;
  g.workspace = night_.active();
  if (!g.gameID) return true;
  if (g.handImport) {
    (void)games_.markCaptured(*g.gameID);
    return true;
  }
  return games_.captureIfNewIn(g.generation, *g.gameID);
}

void PostGame::beginDelivery(Delivery& g, const ClientPtr& given, const std::string& modeOverride) {
  host_.endLiveView();
  games_.setSettled(true);
  g.autoSolo = host_.autoRecordSolo();
  g.localID = CleanPUUID(session_.local().puuid);
  g.client = given ? given : session_.client();
  services_.redrawHUD();

  if (!g.remake && !g.handImport) recordCoplayFromIngest(g.playedAtMs, g.record);

  g.opts.Imported = g.handImport;
  g.opts.ForceDecoupled = g.handImport;
  g.opts.PlayedAtMs = g.playedAtMs;
  g.opts.ModeOverride = modeOverride;
  g.damage = night_.damage();
}

bool PostGame::rosterTypedByHand(const Delivery& g) const {
  const auto snap = g.damage->SharedSnapshot();
  return snap->RosterSource == "manual" && !snap->Placeholder && snap->Players.size() >= 2;
}

void PostGame::holdSolo(const Delivery& g, std::string notice, const std::string& logLine, bool keepRecord) {
  crew_.noteSoloSkip(std::move(notice), keepRecord ? std::optional<MatchIngestPayload>(g.record) : std::nullopt);
  services_.log("info", logLine);
  services_.redrawHUD();
}

bool PostGame::passRemakeGate(const Ctx& ctx, Delivery& g) {
  if (g.handImport || !g.remake || g.localID.empty()) return true;
  const MatchIngestPayload& record = g.record;
  if (record.Players.size() < 2) {
    services_.log("info", fmt::format("检测到单人自定义中止局 (gameId={})，未计入今晚总榜", record.GameID));
    return false;
  }
  const bool typed = rosterTypedByHand(g);
  const bool custom = text::contains(record.QueueName, "自定义") || record.Players.size() > 5;
  const auto ev = crewVerdict(ctx, g.client, record.GameID, g.playedAtMs, custom, true, record.Players, true);
  if (isSoloOrSuspected(ev)) {
    if (!(g.autoSolo || (typed && ev.Source != "L1_solo_lobby"))) {
      holdSolo(g, fmt::format("刚才的{}重开局判定为{}，已自动拦截未计入今晚总榜", record.QueueName, ev.BadgeLabel),
               fmt::format("单排防污染门禁已拦截单排重开局 ({} · {})：不写入车队历史与最近战绩", record.GameID,
                           ev.Reason),
               false);
      return false;
    }
  } else if (isCrewOrCustom(ev)) {
    takeCrew(g.opts, ev, typed);
  }
  return true;
}

bool PostGame::passCrewGate(const Ctx& ctx, Delivery& g) {
  if (g.remake || g.localID.empty()) return true;
  const MatchIngestPayload& record = g.record;
  const bool typed = rosterTypedByHand(g);
  const auto ev = crewVerdict(ctx, g.client, record.GameID, g.playedAtMs, record.MatchOutcome == "custom", false,
                              record.Players, !g.handImport);
  if (g.handImport) {
    g.opts.CrewSummary = ev.BadgeLabel;
    g.opts.CrewSource = ev.Source;
    if (isCrewOrCustom(ev)) giveCrew(g.opts, ev);
  } else if (ev.Kind == CrewVerdictKind::kSolo) {
    if (g.autoSolo) {
      g.opts.ForceDecoupled = true;
      g.opts.CrewSummary = "单排(已开启自动算分)";
      g.opts.CrewSource = "solo_override";
    } else if (ev.Source == "L1_solo_lobby" || !typed) {
      holdSolo(g,
               fmt::format("刚才的{}判定为{}，已自动拦截未计入今晚总榜与云端房间（若实际为开黑可点右侧「立刻计入」）",
                           record.QueueName, ev.BadgeLabel),
               fmt::format("单排防污染门禁已拦截本局 ({} · {})：不计入总榜也不推云端", record.GameID, ev.Reason),
               true);
      return false;
    }
  } else if (isCrewOrCustom(ev)) {
    takeCrew(g.opts, ev, typed);
    crew_.clearSoloSkip();  // a crew game replaces the solo notice
  } else if (ev.Kind == CrewVerdictKind::kSuspected) {
    if (!g.autoSolo && !typed) {
      holdForConfirmation(g, ev);
      return false;
    }
  }
  return true;
}

void PostGame::holdForConfirmation(const Delivery& g, const CrewEvaluation& ev) {
  const auto tm = platform::toLocal(services_.now());
  PendingCrewConfirmation pc;
  pc.GameID = g.record.GameID;
  pc.QueueName = g.record.QueueName;
  pc.SuspectedNames = ev.SuspectedNames;
  pc.Reason = ev.Reason;
  pc.CreatedAt = fmt::format("{:02}:{:02}", tm.hour, tm.minute);
  pc.PlayerCount = static_cast<int>(g.record.Players.size());
  pc.payload = g.record;
  pc.crewEval = ev;
  crew_.holdForConfirmation(std::move(pc));
  services_.log("warn", fmt::format("检测到疑似车友（{} · 连同 2 场）：等待顶部确认条确认后再计入",
                             text::join(ev.SuspectedNames, "、")));
  services_.redrawHUD();
}

bool PostGame::settleAndQueue(Delivery& g) {
  g.pushed = g.record;
  bool stale = false;
  // The session end and the account switch hold the account lock: between
  // this check and the annotated record's place in the outbox neither can
  // hand the night to another workspace.
  night_.underAccountLock([&] {
    stale = games_.generation() != g.generation || night_.active() != g.workspace;
    if (stale) return;
    // The room bound now: a bind since the capture has the game wait for
    // the new room, not the one left behind.
    g.target = room_.target();
    g.forRoom = g.push && !g.remake && protocol::IsValidRoomCode(g.target.room) && g.gameID;
    queueUnsettledLocked(g);
    auto applied = g.damage->ApplyMatchIngestWithOptions(g.record, g.opts);
    g.notSaved = applied.Outcome.NotSaved;
    g.settled = std::move(applied);
    if (!g.settled) return;
    if (!g.settled->IsRemake) annotateIngestWithRoundAndRoster(g.pushed, *g.settled, g.damage->Snapshot().Players);
    queueAnnotatedLocked(g);
  });
  return !stale;
}

void PostGame::queueUnsettledLocked(const Delivery& g) {
  // In the outbox before the round is on disk, as a game still to be
  // settled: a kill after any write leaves the next start what it needs.
  if (!g.forRoom) return;
  if (auto queued = room_.queuePending(g.workspace, g.target, g.record, encodeSettleOptions(g.opts, services_.now()));
      !queued) {
    services_.log("error", "保存待推送战绩失败: " + queued.error().message);
  }
}

void PostGame::queueAnnotatedLocked(const Delivery& g) {
  // Only a round on disk lets the annotated record replace the pending
  // one; otherwise the game stays pending and the re-send loop saves it
  // again before the room gets it.
  if (!g.forRoom || g.notSaved) return;
  MatchIngestPayload queued = g.pushed;
  queued.ForceRepush = g.handImport;
  if (auto put = room_.queue(g.workspace, g.target, queued); !put) {
    services_.log("error", "保存待推送战绩失败: " + put.error().message);
  }
}

Status PostGame::dropStale(const Delivery& g) {
  // Unseen for its workspace: its next session takes it while the night lasts.
  if (g.gameID) (void)games_.noteNotTaken(g.workspace, *g.gameID, damage::GameNightDate(services_.now()));
  services_.log("warn", fmt::format("客户端已关闭或已切换账号，本局 (gameId={}) 没有记进今晚；可在「最近战绩」里手动拉取",
                             g.record.GameID));
  services_.redrawHUD();
  return g.handImport ? fail("客户端已关闭或已切换账号，本局没有导入") : Status{};
}

Status PostGame::dropUnsettled(const Delivery& g) {
  if (g.forRoom) (void)room_.remove(g.workspace, g.record.GameID);
  services_.changed();
  services_.log("warn", "本局没有记进今晚：" + g.settled.error().message);
  services_.redrawHUD();
  return std::unexpected(g.settled.error());
}

void PostGame::announceSettled(const Delivery& g) {
  const damage::RoundResult& round = *g.settled;
  delivered_.show(std::make_shared<const Json>(g.record), g.record.GameID, LastDelivered::Push::kNotYet);
  if (round.IsRemake) {
    services_.log("warn", "检测到客户端提前重开，已自动作废本局（不计场次与胜场，个人系数原样保留）");
  } else {
    services_.log("ok", fmt::format("赛后伤害已自动结算：第 {} 局胜出 {}", round.RoundNumber,
                             text::join(round.WinnerLabels, " / ")));
    delivered_.replaceRecord(std::make_shared<const Json>(g.pushed));
  }
  if (g.notSaved) warnNotSaved(g.record.GameID, *g.notSaved, g.forRoom);
  services_.redrawHUD();
}

void PostGame::pushSettled(Delivery& g) {
  MatchIngestPayload& pushed = g.pushed;
  if (!g.push) {
    services_.log("info", fmt::format("已导入历史战绩到本地算分板（{} · {}人，未自动推送至云端房；如需同步可点「补推最近战绩」）",
                               pushed.QueueName, pushed.Players.size()));
    return;
  }
  if (!protocol::IsValidRoomCode(g.target.room)) {
    if (!g.notSaved) services_.log("info", fmt::format("本局精准伤害（{}人）已自动录入本地结算台", pushed.Players.size()));
    return;
  }
  pushed.ForceRepush = g.handImport;
  if (!g.gameID) {
    // Nothing to key it by in the outbox: one try, as before there was one.
    if (auto answer = room_.pushOnce(room_.target(), pushed); !answer) {
      services_.log("error", "云端战绩同步失败（可点「补推最近战绩」重试）: " + answer.error().message);
    }
    return;
  }
  if (g.notSaved) {
    // The re-send loop tries the save again and pushes once it holds.
    room_.letGo(g.record.GameID);
    return;
  }
  pushQueued(g.workspace, g.target, pushed, g.generation, [&pushed](const std::string& code) {
    return fmt::format("赛后精准战绩已同步至云端房间 {}（{} · {}人 · 禁选海克斯检出 {} 条）", code, pushed.QueueName,
                       pushed.Players.size(), pushed.BannedAugmentsDetected.size());
  });
}

void PostGame::warnNotSaved(const std::string& gameID, const damage::PersistFailure& failure, bool queued) {
  services_.log("warn", fmt::format("本局 (gameId={}) 已结算，但没能写入数据文件夹：{}；{}", gameID, failure.message,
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
  auto d = night_.damage();
  damage::RoundResult round;
  if (auto kept = d->RoundByGameID(entry.GameID); kept && !d->LastPersistError()) {
    round = std::move(*kept);  // the night holds it on disk
  } else {
    // Not in the night (a kill before its save), or its save failed: the
    // settlement takes it, or tries the save again.
    const damage::IngestOptions opts = decodeSettleOptions(entry.Settle, entry.QueuedAt);
    // A game of an earlier night never goes into tonight's.
    if (!kept && damage::GameNightDate(fromUnixMillis(opts.PlayedAtMs)) != damage::GameNightDate(services_.now())) {
      return Held{Held::Kind::kDrop, {}, "不是今晚的对局"};
    }
    auto applied = d->ApplyMatchIngestWithOptions(record, opts);
    if (!applied) return Held{Held::Kind::kDrop, {}, applied.error().message};
    if (applied.Outcome.NotSaved) return Held{};
    if (!kept) {
      services_.log("ok", fmt::format("已从待推送记录补记本局 (gameId={})：第 {} 局胜出 {}", entry.GameID, applied->RoundNumber,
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
  if (generation && (games_.generation() != *generation || night_.active() != workspace)) {
    room_.letGo(record.GameID);
    return;
  }
  // The room bound when it is pushed: a bind since the settlement sends it
  // to the new room, and an unbind leaves it local.
  const Target now = room_.target();
  if (!protocol::IsValidRoomCode(now.room)) {
    (void)room_.remove(workspace, record.GameID);
    services_.log("warn", fmt::format("房间已解绑：对局 (gameId={}) 未推送到房间 {}，已不再重推", record.GameID, target.room));
    return;
  }
  if (now.room != target.room || now.server != target.server) {
    if (auto queued = room_.queue(workspace, now, record); !queued) {
      services_.log("error", "保存待推送战绩失败: " + queued.error().message);
    }
  }
  const OutboxEntry entry{record.GameID, now.server, now.room, "", Json(record)};
  std::string error;
  if (room_.push(workspace, now, entry, successLog, &error) == RoomPushes::Outcome::kFailed) {
    services_.log("error", "云端战绩同步失败（稍后自动重推，也可点「补推最近战绩」）: " + error);
    room_.failed();
  }
}

}  // namespace vt::engine
