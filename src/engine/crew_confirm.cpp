// The user's decisions on games the solo guard held back: accept or ignore
// the pending suspected-crew game, and count the last game stopped as solo.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/annotate.h"
#include "engine/crew_keys.h"
#include "cloud/room_client.h"
#include "engine/engine.h"
#include "engine/room_call.h"
#include "engine/postgame_internal.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {


std::string winners(const damage::RoundResult& round) { return text::join(round.WinnerLabels, " / "); }

}  // namespace

// Settles the pending game by the user's answer. Ignoring it succeeds with an empty optional,
// accepting it returns the counted round, and an error means nothing matched or the ingest failed.
// The pending entry is taken first, then the ingest runs, and only an accepted round goes on to
// recordAndPushAccepted.
Result<std::optional<damage::RoundResult>> Engine::ResolvePendingCrewConfirm(const Ctx& ctx, const std::string& gameID,
                                                                             bool accept) {
  WorkGuard working(postGameWork);  // a settlement and a push: no install meanwhile
  const std::string wanted = text::trim(gameID);
  // Taken and cleared in one section: of two decisions on one game only the first gets it.
  auto pending = crew.withLockedMut([&](CrewRecord& r) -> std::optional<PendingCrewConfirmation> {
    // A blank game id means whichever game is pending; any other id must match it exactly.
    if (!r.pendingConfirm || (!wanted.empty() && wanted != r.pendingConfirm->GameID)) return std::nullopt;
    return std::exchange(r.pendingConfirm, std::nullopt);
  });
  if (!pending) return fail(kNoPendingConfirmMessage);
  if (!accept) {
    addLog("info", fmt::format("已按路人忽略本局 (gameId={})，未计入今晚总榜", pending->GameID));
    notifyUI();
    return std::optional<damage::RoundResult>{};
  }

  std::string puuid, gameName, server, room, pin;
  {
    // Identity and room are copied in one section so they belong together. The push later uses
    // this copy, even if the room binding changes during the ingest.
    std::shared_lock lock(mu);
    puuid = localPUUID;
    gameName = localGameName;
    const RoomTarget bound = roomLink->target();
    server = bound.server;
    room = bound.room;
    pin = bound.pin;
  }
  damage::IngestOptions opts;
  opts.ForceDecoupled = true;
  // The local player is entered separately from the suspects, by id and by name. Empty keys are
  // skipped, so a player lacking one of the two is still listed under the other.
  if (auto p = CleanPUUID(puuid); !p.empty()) opts.CrewPUUIDs[p] = true;
  if (auto n = normCrewName(gameName); !n.empty()) opts.CrewNames[n] = true;
  auto d = DamageShared();
  for (const auto& ref : pending->crewEval.SuspectedRefs) {
    // Each suspect is also added to the damage engine's known crew, beyond the options of this one
    // ingest.
    d->AddKnownCrew(ref.PUUID, ref.Name, "confirm_banner");
    if (auto p = CleanPUUID(ref.PUUID); !p.empty()) opts.CrewPUUIDs[p] = true;
    if (auto n = normCrewName(ref.Name); !n.empty()) opts.CrewNames[n] = true;
  }
  // The one added is the local player: two suspects give "3人车队".
  opts.CrewSummary = fmt::format("{}人车队 · 已确认车友", pending->crewEval.SuspectedRefs.size() + 1);
  opts.CrewSource = "confirm_banner";
  MatchIngestPayload record = pending->payload;
  auto round = d->ApplyMatchIngestWithOptions(record, opts);
  if (!round) return std::unexpected(round.error());
  addLog("ok", fmt::format("已确认车友并计入：第 {} 局胜出 {}", round->RoundNumber, winners(*round)));
  RoomTarget target{server, room, pin};
  return std::optional<damage::RoundResult>(recordAndPushAccepted(
      ctx, record, *round, target, [&](const std::string& code) {
        return fmt::format("已同步至云端房间 {}（{}）", code, opts.CrewSummary);
      }));
}

// Counts the last game stopped as solo. Unlike the pending confirmation it passes no crew keys and
// no room, so the push goes to the room bound when the game is recorded.
Result<damage::RoundResult> Engine::AcceptLastSoloSkip(const Ctx& ctx, const std::string& gameID) {
  WorkGuard working(postGameWork);
  const std::string wanted = text::trim(gameID);
  auto kept = crew.withLockedMut([&](CrewRecord& r) -> std::optional<MatchIngestPayload> {
    if (!r.lastSoloSkipPayload || (!wanted.empty() && wanted != r.lastSoloSkipGameID)) return std::nullopt;
    // Payload, notice and id go together, so a second call for the same game gets the error
    // instead of counting it twice.
    auto out = std::exchange(r.lastSoloSkipPayload, std::nullopt);
    r.lastSoloSkip.clear();
    r.lastSoloSkipGameID.clear();
    return out;
  });
  if (!kept) return fail(kNoSoloSkipMessage);
  damage::IngestOptions opts;
  opts.ForceDecoupled = true;
  opts.CrewSummary = "手动确认开黑";
  opts.CrewSource = "solo_accept";
  auto round = DamageShared()->ApplyMatchIngestWithOptions(*kept, opts);
  if (!round) return std::unexpected(round.error());
  addLog("ok", fmt::format("已补记该局至今晚算分板：第 {} 局胜出 {}", round->RoundNumber, winners(*round)));
  return recordAndPushAccepted(ctx, *kept, *round, std::nullopt,
                               [](const std::string& code) { return fmt::format("已补推该局战绩至云端房间 {}", code); });
}

// Shared tail of both decisions: annotates a copy of the game, makes it the last ingest, then
// delivers it. The round is already counted by now, so delivery problems are only logged and the
// round is returned regardless.
damage::RoundResult Engine::recordAndPushAccepted(const Ctx& /*ctx*/, const MatchIngestPayload& record,
                                                  const damage::RoundResult& round, std::optional<RoomTarget> target,
                                                  const std::function<std::string(const std::string&)>& successLog) {
  MatchIngestPayload annotated = record;
  // The snapshot is taken after the ingest, which is why callers must apply the round first.
  annotateIngestWithRoundAndRoster(annotated, round, DamageShared()->Snapshot().Players);
  std::string workspace;
  {
    std::unique_lock lock(mu);
    lastIngest = std::make_shared<const Json>(annotated);
    lastIngestGameID = annotated.GameID;
    lastIngestAt = clockText(now());
    lastIngestPushed = false;
    // Target and workspace are read in the same section, so the queued game is filed under the
    // workspace that was active with that room.
    if (!target) target = roomLink->target();
    workspace = activeWorkspace();
  }
  syncHUD();
  // A remake, a game without an id or a missing valid room code stays local: it is recorded above
  // but neither queued nor pushed.
  if (protocol::IsValidRoomCode(target->room) && annotated.MatchOutcome != "remake" && !annotated.GameID.empty()) {
    // Queued before the push, so a game whose push fails is already waiting for a retry. If
    // queueing itself fails, the push is still attempted.
    if (auto queued = roomPushes->queue(workspace, *target, annotated); !queued) {
      addLog("error", "保存待推送战绩失败: " + queued.error().message);
    }
    std::string error;
    const OutboxEntry entry{annotated.GameID, target->server, target->room, "", Json(annotated)};
    // Only kFailed is logged and passed on to failed() here; other outcomes need no action at this
    // point.
    if (roomPushes->push(workspace, *target, entry, successLog, &error) == RoomPushes::Outcome::kFailed) {
      addLog("error", "云端战绩同步失败（稍后自动重推，也可点「补推最近战绩」）: " + error);
      roomPushes->failed();
    }
  }
  notifyUI();
  return round;
}

}  // namespace vt::engine
