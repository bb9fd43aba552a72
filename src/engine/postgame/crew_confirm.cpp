// The user's decisions on games the solo guard held back: accept or ignore
// the pending suspected-crew game, and count the last game stopped as solo.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/annotate.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

std::string winners(const damage::RoundResult& round) { return text::join(round.WinnerLabels, " / "); }

}  // namespace

Result<std::optional<damage::RoundResult>> PostGame::resolvePendingConfirm(const std::string& gameID, bool accept) {
  Working working(*this);  // a settlement and a push: no install meanwhile
  const std::string wanted = text::trim(gameID);
  std::optional<PendingCrewConfirmation> pending;
  MatchIngestPayload annotated;
  damage::IngestOptions opts;
  Result<damage::RoundResult> round = fail("");
  Settled at;
  // Taken, settled and placed under the account lock: an account switch
  // either came first and emptied the held game with the old account's
  // crew state, or waits until the game is in the night it was held for.
  night_.underAccountLock([&] {
    // Taken and cleared in one section: of two decisions on one game only the first gets it.
    pending = crew_.takePendingConfirm(wanted);
    if (!pending || !accept) return;
    const LocalIdentity self = session_.local();
    opts.ForceDecoupled = true;
    if (auto p = CleanPUUID(self.puuid); !p.empty()) opts.CrewPUUIDs[p] = true;
    if (auto n = normCrewName(self.name); !n.empty()) opts.CrewNames[n] = true;
    at = settledHere();
    for (const auto& ref : pending->crewEval.SuspectedRefs) {
      at.damage->AddKnownCrew(ref.PUUID, ref.Name, "confirm_banner");
      if (auto p = CleanPUUID(ref.PUUID); !p.empty()) opts.CrewPUUIDs[p] = true;
      if (auto n = normCrewName(ref.Name); !n.empty()) opts.CrewNames[n] = true;
    }
    opts.CrewSummary = fmt::format("{}人车队 · 已确认车友", pending->crewEval.SuspectedRefs.size() + 1);
    opts.CrewSource = "confirm_banner";
    round = at.damage->ApplyMatchIngestWithOptions(pending->payload, opts);
    if (round) annotated = annotateAndQueueLocked(pending->payload, *round, at);
  });
  if (!pending) return fail(kNoPendingConfirmMessage);
  if (!accept) {
    services_.log("info", fmt::format("已按路人忽略本局 (gameId={})，未计入今晚总榜", pending->GameID));
    services_.changed();
    return std::optional<damage::RoundResult>{};
  }
  if (!round) return std::unexpected(round.error());
  services_.log("ok", fmt::format("已确认车友并计入：第 {} 局胜出 {}", round->RoundNumber, winners(*round)));
  return std::optional<damage::RoundResult>(
      recordAndPushAccepted(annotated, *round, at, [&](const std::string& code) {
        return fmt::format("已同步至云端房间 {}（{}）", code, opts.CrewSummary);
      }));
}

Result<damage::RoundResult> PostGame::acceptLastSoloSkip(const std::string& gameID) {
  Working working(*this);
  const std::string wanted = text::trim(gameID);
  std::optional<MatchIngestPayload> kept;
  MatchIngestPayload annotated;
  Result<damage::RoundResult> round = fail("");
  Settled at;
  // As above: the game settles into the night it was stopped in, or not at all.
  night_.underAccountLock([&] {
    kept = crew_.takeSoloSkip(wanted);
    if (!kept) return;
    damage::IngestOptions opts;
    opts.ForceDecoupled = true;
    opts.CrewSummary = "手动确认开黑";
    opts.CrewSource = "solo_accept";
    at = settledHere();
    round = at.damage->ApplyMatchIngestWithOptions(*kept, opts);
    if (round) annotated = annotateAndQueueLocked(*kept, *round, at);
  });
  if (!kept) return fail(kNoSoloSkipMessage);
  if (!round) return std::unexpected(round.error());
  services_.log("ok", fmt::format("已补记该局至今晚算分板：第 {} 局胜出 {}", round->RoundNumber, winners(*round)));
  return recordAndPushAccepted(annotated, *round, at,
                               [](const std::string& code) { return fmt::format("已补推该局战绩至云端房间 {}", code); });
}

PostGame::Settled PostGame::settledHere() const {
  return Settled{night_.damage(), night_.active(), room_.target(), games_.generation()};
}

namespace {

bool goesToRoom(const MatchIngestPayload& record, const RoomTarget& room) {
  return protocol::IsValidRoomCode(room.room) && record.MatchOutcome != "remake" && !record.GameID.empty();
}

}  // namespace

MatchIngestPayload PostGame::annotateAndQueueLocked(const MatchIngestPayload& record, const damage::RoundResult& round,
                                                    const Settled& at) {
  MatchIngestPayload annotated = record;
  annotateIngestWithRoundAndRoster(annotated, round, at.damage->Snapshot().Players);
  // In the outbox in the settlement's own step: a switch that waits for the
  // lock finds the game on its way to this account's room.
  if (goesToRoom(annotated, at.room)) {
    if (auto queued = room_.queue(at.workspace, at.room, annotated); !queued) {
      services_.log("error", "保存待推送战绩失败: " + queued.error().message);
    }
  }
  return annotated;
}

damage::RoundResult PostGame::recordAndPushAccepted(const MatchIngestPayload& annotated,
                                                    const damage::RoundResult& round, const Settled& at,
                                                    const std::function<std::string(const std::string&)>& successLog) {
  delivered_.show(std::make_shared<const Json>(annotated), annotated.GameID, LastDelivered::Push::kNotYet);
  services_.redrawHUD();
  if (goesToRoom(annotated, at.room)) pushQueued(at.workspace, at.room, annotated, at.generation, successLog);
  services_.changed();
  return round;
}

}  // namespace vt::engine
