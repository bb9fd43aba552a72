// The crew's state at a glance for the status record and the HUD, the
// solo-skip notice, the roster-bootstrap gate and the solo-guard switch.

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/postgame.h"
#include "engine/postgame/postgame_internal.h"
#include "engine/status.h"

namespace vt::engine {

void to_json(Json& j, const PendingCrewConfirmation& v) {
  j = Json::object();
  j["gameId"] = v.GameID;
  j["queueName"] = v.QueueName;
  // An empty list is written as null, not as an empty array, so a reader of the record has to
  // accept both forms.
  j["suspectedNames"] = v.SuspectedNames.empty() ? Json(nullptr) : Json(v.SuspectedNames);
  j["reason"] = v.Reason;
  j["createdAt"] = v.CreatedAt;
  j["playerCount"] = v.PlayerCount;
}

std::optional<PendingCrewConfirmation> PostGame::pendingConfirm() const {
  // A plain copy: the status record never shares a list with the crew state.
  return crew_.pendingConfirm();
}

CrewStatusFlags PostGame::crewFlags() const {
  // One call supplies all four fields. The result is a local value, so its strings can be moved
  // out.
  CrewNotices n = crew_.notices();
  return CrewStatusFlags{std::move(n.LastSoloSkip), std::move(n.LastSoloSkipGameID), n.LiveCloudPaused,
                         std::move(n.LivePauseReason)};
}

void PostGame::fillStatus(Snapshot& s) const {
  // The field is written only when a confirmation is pending. Otherwise it keeps whatever the
  // caller's snapshot already held.
  if (auto pending = pendingConfirm()) s.PendingCrewConfirm = std::make_shared<const Json>(*pending);
  auto flags = crewFlags();
  s.LastSoloSkipNotice = std::move(flags.LastSoloSkip);
  s.LastSoloSkipGameID = std::move(flags.LastSoloSkipGameID);
  s.LiveTelemetryCloudPaused = flags.LiveCloudPaused;
  s.LiveTelemetryCloudPauseReason = std::move(flags.LivePauseReason);
  const CrewCacheCounts counts = crew_.cacheCounts();
  s.CrewStats.FriendsCount = static_cast<int>(counts.friends);
  s.CrewStats.CoplayGamesCount = static_cast<int>(counts.coplayGames);
  s.CrewStats.Warming = counts.warming;
}

void PostGame::dismissSoloSkip() {
  // The notice is cleared before the change is announced, so a status built in answer to the
  // announcement no longer carries it.
  crew_.clearSoloSkip();
  services_.changed();
}

bool PostGame::seatsMayMakeRoster() const {
  // With solo recording on, the queue is not looked at. With it off, seats are refused for as long
  // as the crew state shows a solo queue at the present time.
  if (host_.autoRecordSolo()) return true;
  const TimePoint t = services_.now();
  return !crew_.showsSoloQueue(t);
}

CrewEvaluation PostGame::crewVerdict(const Ctx& ctx, const ClientPtr& client, const std::string& gameID,
                                     std::int64_t refTimeMs, bool custom, bool remake,
                                     const std::vector<MatchIngestPlayer>& players, bool useLive) {
  const LocalIdentity local = session_.local();
  // The acquaintances are the night's; the friends list comes from this client.
  class Hooks final : public CrewVerdictHooks {
   public:
    // The night's engine is fetched once and held by shared pointer, so all players of one verdict
    // are asked against the same engine, and it stays alive until the verdict is done.
    Hooks(const PostGame& post, const Ctx& ctx, const ClientPtr& client)
        : post_(post), ctx_(ctx), client_(client), night_(post.night_.damage()) {}
    bool isAcquaintance(const std::string& puuid, const std::string& name) const override {
      return night_->IsLocalAcquaintance(puuid, name).first;
    }
    void refreshFriends() override {
      // A null client skips the refresh, and the verdict then works with the friends already
      // stored.
      if (client_) post_.crew_.refreshFriendsIfStale(toNetCtx(ctx_), client_.get());
    }
    TimePoint now() const override { return post_.services_.now(); }

   private:
    // These references are to the arguments of crewVerdict. They hold because the hooks object is
    // a local that is used only during the evaluateCrew call below.
    const PostGame& post_;
    const Ctx& ctx_;
    const ClientPtr& client_;
    const std::shared_ptr<damage::Engine> night_;
  } hooks(*this, ctx, client);
  CrewVerdictRequest req{gameID, refTimeMs, custom, remake, players, useLive};
  return evaluateCrew(crew_, local, req, hooks);
}

CrewEvaluation PostGame::listVerdict(const std::string& gameID, std::int64_t refTimeMs, bool custom, bool remake,
                                     const std::vector<MatchIngestPlayer>& players) {
  // Without a client the friends refresh is skipped, so no scope is needed.
  return crewVerdict(Ctx::background(), nullptr, gameID, refTimeMs, custom, remake, players, /*useLive=*/false);
}

}  // namespace vt::engine
