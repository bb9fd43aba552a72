// The root's wiring of the post-game and recent-match parts: each of their
// needs is met by the part that owns it (the client session, the live
// telemetry, the settings, the workspaces, the room link and its outbox),
// and the few root helpers those needs go through (the local player, the
// champion names, the end of the live view).

#include <mutex>
#include <shared_mutex>

#include "cloud/room_client.h"
#include "damage/engine.h"
#include "engine/coplay_warmup.h"
#include "engine/engine.h"
#include "engine/postgame.h"
#include "engine/recent.h"
#include "engine/room_call.h"

namespace vt::engine {

// Builds the post-game part and then the recent-match part, giving each a set of small callbacks
// in place of direct access to the engine. The callbacks hold the engine's address and reach the
// owning part when they run, so the engine must outlive both objects and those parts must exist by
// the first call, not yet at construction. The recent part's verdicts, augment backfill and
// deliveries go through the post-game part, so a hand import ends in the same delivery code. The
// helpers at the end give the callbacks the local identity, the champion names and the cancelling
// of a live view.
void Engine::wirePostGameParts(const EngineOptions& opts) {
  const engine::Timings& t = timings;
  // These values are matched by position, so their order has to follow that of the Waits members.
  // The attempt limit and the delays come from the engine's timings, while the sleep comes from
  // the options. The struct is moved into the new object below and must not be read after that.
  PostGame::Waits waits{t.eogMaxAttempts, t.eogRetryDelay, t.directGameBackoffs, t.mhRetryDelay,
                        t.backfillRetryDelay, opts.PostGameSleep};
  // Designated initializers must follow the order in which Wiring declares its members, so a new
  // callback goes in at its matching place and not simply at the end.
  post = std::make_unique<PostGame>(
      PostGame::Wiring{
          .sessionClient = [this] { return clientSession->client(); },
          .local = [this] { return localPlayer(); },
          .hydrateSummoner = [this](const Ctx& ctx, const LCUClientPtr& client) {
            clientSession->ensureSummonerHydrated(ctx, client, /*seed=*/false);
          },
          .floors = [this] { return Floors(); },
          .champions = [this] { return championsShared(); },
          .skipNotCounted = [this](const std::string& id,
                                   const lcu::GameModeVerdict& verdict) { skipNonCountedGame(id, verdict); },
          .endLiveView = [this] { endLiveViewForDelivery(); },
          .autoRecordSolo = [this] { return settings->autoRecordSolo(); },
          .damage = [this] { return DamageShared(); },
          .workspace = [this] { return workspaces->active(); },
          .underAccountLock =
              [this](const std::function<void()>& fn) {
                // The guard needs a name: it then lives until the callback returns, and all of fn
                // runs while the account switch is held off. An unnamed result would be destroyed
                // at the end of its own statement, before fn starts.
                auto account = workspaces->lockSwitch();
                fn();
              },
          .room = [this] { return roomLink->target(); },
          .queue = [this](const std::string& workspace, const RoomPushes::Target& target,
                          const MatchIngestPayload& record) { return roomPushes->queue(workspace, target, record); },
          .queuePending = [this](const std::string& workspace, const RoomPushes::Target& target,
                                 const MatchIngestPayload& record, Json settle) {
            // The settle value arrives by value and is moved on, so handing it to the outbox costs
            // no second copy of the JSON.
            return roomPushes->queuePending(workspace, target, record, std::move(settle));
          },
          .unqueue = [this](const std::string& workspace,
                            const std::string& gameID) { return roomPushes->remove(workspace, gameID); },
          .push = [this](const std::string& workspace, const RoomPushes::Target& target, const OutboxEntry& entry,
                         const std::function<std::string(const std::string&)>& successLog,
                         std::string* error) { return roomPushes->push(workspace, target, entry, successLog, error); },
          .pushFailed = [this] { roomPushes->failed(); },
          .letGo = [this](const std::string& gameID) { roomPushes->letGo(gameID); },
          .pushOnce =
              [this](const RoomPushes::Target& target, const MatchIngestPayload& record) {
                // Its own time limit on the engine's life, not the session's.
                return cloudClient->PushMatchIngest(roomCall(Ctx::child(lifetime, timings.outbox.pushLimit)),
                                                    target.server, target.room, target.pin, record);
              },
          .spawn = [this](std::string name,
                          std::function<void(std::stop_token)> fn) { return tasks.spawn(std::move(name), std::move(fn)); },
          .log = [this](const std::string& level, const std::string& message) { addLog(level, message); },
          .changed = [this] { notifyUI(); },
          .refreshHUD = [this] { syncHUD(); },
          .now = [this] { return now(); },
      },
      std::move(waits), games, delivered, crew);

  // The recent list's crew verdicts: a test's own, else the crew recognition's.
  CrewVerdictFn verdict = opts.RecentVerdict;
  // Here too the initializers must keep Wiring's declaration order. The callbacks that go through
  // the post-game part read its pointer at the time of the call, so they follow that member rather
  // than a saved address. The deliver callback fills in one argument itself: the fourth is always
  // true for games that come from this part.
  recent = std::make_unique<RecentMatches>(
      RecentMatches::Wiring{
          .client = [this] { return clientSession->client(); },
          .hydrate = [this](const Ctx& ctx, const LCUClientPtr& client) {
            clientSession->ensureSummonerHydrated(ctx, client, /*seed=*/false);
          },
          .local = [this] { return localPlayer(); },
          .champions = [this] { return championsShared(); },
          .floors = [this] { return Floors(); },
          .summoner = [this] { return Snapshot().Summoner; },
          .warmCoplay = [this](const Ctx& ctx, const LCUClientPtr& client, const std::vector<std::string>& ids,
                               std::chrono::milliseconds wait,
                               bool replaceOrder) { coplay->warm(ctx, client, ids, wait, replaceOrder); },
          .verdict =
              [this, verdict](const Ctx& ctx, const LCUClientPtr& client, const std::string& gameID,
                              std::int64_t refTimeMs, bool custom, bool remake,
                              const std::vector<MatchIngestPlayer>& players) {
                // The replacement verdict is captured by value because the options are a reference
                // that may be gone once this function returns. It is asked first and gets neither
                // the context nor the client. An empty function tests false, and the call then
                // falls through to the post-game part.
                if (verdict) return verdict(gameID, refTimeMs, custom, remake, players);
                return post->crewVerdict(ctx, client, gameID, refTimeMs, custom, remake, players, false);
              },
          .backfillAugments = [this](const Ctx& ctx, const LCUClientPtr& client,
                                     MatchIngestPayload& record) { post->backfillAugments(ctx, client, record); },
          .deliver = [this](const Ctx& ctx, const LCUClientPtr& client, const MatchIngestPayload& record,
                            std::int64_t playedAtMs, const std::string& modeOverride,
                            bool push) { return post->deliver(ctx, client, record, true, playedAtMs, modeOverride, push); },
          .forgetLastDelivered = [this] { ClearLastIngestForGame(""); },
          .damage = [this] { return DamageShared(); },
          .log = [this](const std::string& level, const std::string& message) { addLog(level, message); },
          .refreshHUD = [this] { syncHUD(); },
          .now = [this] { return now(); },
      },
      crew);
}

// ---- wiring to other parts ------------------------------------------------------

LocalPlayer Engine::localPlayer() const {
  // One copy is taken and read four times, so the returned fields belong to the same identity even
  // if the session changes meanwhile.
  const LocalIdentity me = clientSession->local();
  // Filled by position: two fields of the same type swapped here would still compile and mix up
  // the player's identity.
  return LocalPlayer{me.puuid, me.summonerID, me.name, me.tagLine};
}

// Returning shared ownership lets a caller go on using the table it was given even if the session
// replaces its own in the meantime.
std::shared_ptr<const lcu::ChampionLookup> Engine::championsShared() const { return clientSession->champions(); }

void Engine::endLiveViewForDelivery() {
  // The view is dropped first and its context cancelled after that call has returned. When no
  // context comes back there is nothing to cancel, so a delivery without a live view passes
  // through here unchanged.
  if (const std::optional<Ctx> cancelChamp = live->dropView()) cancelChamp->cancel();
}

}  // namespace vt::engine
