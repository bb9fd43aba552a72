// The orchestration engine: one per process. A thin root that builds its
// parts (settings, the change hub and log, the workspaces and the legacy
// migration, the room link with its pushes and setup sync, the client
// session, the live telemetry and the HUD, post-game and recent matches),
// hands each the typed seams it takes (seams.h) and answers the steps they
// ask of it through their Host interfaces, holds the room-server client and
// the update manager, runs the steps that span several parts, and carries
// the stop signal. It keeps no lock of its own: each part owns its state and
// lock. The part headers are included, not declared: the root holds some
// parts by value and implements their Host interfaces as bases.
//
// Lock order: the workspace switch lock, the settings writer, the live push
// lock, the crew lock, the migration lock, then the parts' leaf locks
// (common/lock_rank.h). No part's lock is held across a call to the game
// client or the room server, nor across a file write a reader of the
// status could wait on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/hud_state.h"
#include "common/json.h"
#include "common/lock_rank.h"
#include "common/records.h"
#include "common/signal.h"
#include "common/tasks.h"
#include "damage/types.h"
#include "engine/collaborators.h"
#include "engine/data_files.h"
#include "engine/hub.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/postgame/crew_confirm.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_verdict.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "engine/recent/recent.h"
#include "engine/recent/tables.h"
#include "engine/room/room_link.h"
#include "engine/room/room_pushes.h"
#include "engine/room/setup_sync.h"
#include "engine/seams.h"
#include "engine/session/client_session.h"
#include "engine/session/mode_gate.h"
#include "engine/settings.h"
#include "engine/status.h"
#include "engine/workspaces/night.h"
#include "engine/workspaces/workspace_state.h"
#include "engine/workspaces/workspaces.h"
#include "lcu/classify.h"
#include "lcu/floors.h"
#include "lcu/lobby.h"
#include "lcu/lookups.h"
#include "lcu/rest.h"
#include "lcu/value.h"
#include "lcu/ws.h"
#include "liveclient/client.h"
#include "platform/atomic_file.h"
#include "updater/manager.h"

namespace vt::damage {
class Engine;
struct RoundResult;
}  // namespace vt::damage

namespace vt::cloud {
class Client;
}  // namespace vt::cloud

namespace vt::lcu {
class Client;
struct GameModeVerdict;
}  // namespace vt::lcu

namespace vt::engine {

using UpdateManager = updater::Manager;

class EngineTestPeer;
class HudSync;
class LegacyMigration;

// The update manager's form of a call's scope.
[[nodiscard]] updater::RequestContext updateRequestContext(const Ctx& ctx);

// The intervals and retry counts of the engine, injectable so tests can run
// a night in milliseconds.
struct Timings {
  // the post-game retrieval
  PostGame::Waits postGame;
  // the setup sync: the debounce after a change and the re-send tick
  SetupSync::Timings setupSync;

  // game-client session
  ClientSession::Intervals session;
  std::chrono::milliseconds updateFirstDelay{2'000};
  std::chrono::milliseconds updateCheckInterval{4 * 3'600'000};
  std::chrono::milliseconds updateInstallInterval{15'000};
  CoplayWarmup::Timings coplay;

  // the running game live
  LiveTelemetry::Timings live;

  // the room outbox's re-sends and the push of one finished game
  RoomPushes::Timings outbox;
};


struct EngineOptions {
  std::string DataDir;  // empty: DefaultDataDir()
  // The room-server client; tests hand one whose proxy rule suits the fake room.
  std::shared_ptr<cloud::Client> CloudClient;
  // The game's live data client; none: the game's own endpoint.
  std::shared_ptr<const liveclient::Client> LiveClient;
  std::shared_ptr<HUDController> HUD;
  DiscoverOptions DiscoverOpts;
  // Which certificate the game client's REST and event stream must present;
  // empty: the client's own root (tests give their fake's).
  lcu::LoopbackTrust LCUTrust;
  std::string ServerURL;
  std::string RoomCode;
  std::string Pin;
  std::string UpdateURL;
  bool DisableAutoUpdate = false;
  std::int64_t MinUpdateBinarySize = 0;

  // Seams for tests and for the collaborators of later work; defaults
  // are the program's own.
  engine::Timings Timings;
  NowFn Now;
  // Adjusts the update manager's options before it is built: tests point
  // it at a fake release server here.
  std::function<void(updater::ManagerOptions&)> ConfigureUpdater;
  // Whether the room-link scheme is registered for the user.
  std::function<bool()> ProtocolRegistered;
  // Live telemetry to the room; none: the program's own room client.
  LivePushFn PushLiveTelemetry;
  // Writes the engine's own files (the room outbox); none: the atomic writer.
  platform::FileWriter WriteFile;
  // The retrieval's waits (tests count them instead of sleeping); none: a
  // plain wait on the scope.
  PostGameSleeper PostGameSleep;
  // The recent list's crew verdicts; none: the crew recognition's own.
  std::shared_ptr<ListVerdicts> RecentVerdicts;
};



// The default data folder: $XDG_DATA_HOME/Vantorell (else
// ~/.local/share/Vantorell), else ~/.vantorell, else ".".
[[nodiscard]] std::string DefaultDataDir();

class Engine : private Settings::BoundServer,
               private RoomPushes::Host,
               private NightOps::Host,
               private ClientSession::Host,
               private LiveTelemetry::Host,
               private PostGame::Host,
               private RecentMatches::Host {
 public:
  // Never fails: every failure falls back to a default. Starts the damage
  // fan-out, nothing else; Run starts the rest.
  [[nodiscard]] static std::shared_ptr<Engine> New(EngineOptions opts);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- collaborators ----
  // The night's operations for the control panel (engine/workspaces/night.h): they
  // redraw the HUD themselves where the change shows there.
  [[nodiscard]] NightOps& Night() const { return *night; }
  [[nodiscard]] UpdateManager& Updater() const { return *upd; }
  [[nodiscard]] std::string DataDir() const { return dataDir; }

  // The run loop (game-client connection, update and live loops). Returns
  // when `ctx` ends.
  void Run(const Ctx& ctx);

  // ---- settings, log and change hub (settings.h, hub.h) ----
  void addLog(const std::string& level, const std::string& message) { hub.log(level, message); }
  [[nodiscard]] std::optional<ConfigWriteFailure> LastConfigWriteError() const { return settings->lastWriteError(); }
  [[nodiscard]] bool IsSafeToAutoInstall() const;
  [[nodiscard]] SavedConfig Config() const { return settings->config(); }
  // The open workspace's room as every push reads it.
  [[nodiscard]] RoomTarget BoundRoom() const { return roomLink->target(); }
  [[nodiscard]] const engine::Timings& Timings() const { return timings; }

  using Subscription = ChangeHub::Subscription;
  // `onRaise` (optional) runs after each wake-up of this subscriber, outside
  // every lock; event loops use it to wake an asynchronous wait.
  [[nodiscard]] Subscription SubscribeUI(std::function<void()> onRaise = {}) { return hub.subscribe(std::move(onRaise)); }
  [[nodiscard]] bool HasActiveUI() const { return hub.subscribers() > 0; }
  [[nodiscard]] std::size_t UISubscriberCount() const { return hub.subscribers(); }
  [[nodiscard]] std::uint64_t StatusSeq() const { return hub.seq(); }
  void notifyUI() { hub.notify(); }

  // ---- status and small commands (status.cpp) ----
  [[nodiscard]] engine::Snapshot Snapshot() const;
  // Forgets the last delivered game when it is `gameID` (any, when empty); redraws the HUD.
  void ClearLastIngestForGame(const std::string& gameID) override;
  void SetProtocolRegistered(bool registered) { settings->setProtocolRegistered(registered); }
  // Hides the notice of a data file moved aside; false when none has that id.
  bool DismissSetAsideFile(const std::string& id);
  // Fails only when the settings file could not be written.
  Status AcceptDisclaimer(const std::string& version);
  bool ToggleHUD();
  void ShowHUD();
  // Redraws the HUD from the current state and announces.
  void RefreshHUD();

  // ---- workspaces ----
  [[nodiscard]] bool IsOfflineCheckoutReadOnly() const { return workspaces->offlineCheckout(); }
  // The open workspace's id ("_manual" without an account).
  [[nodiscard]] std::string activeWorkspace() const;
  Status CompleteOfflineCheckoutArchive() override;

  // ---- account workspaces, offline checkout, room binding, setup sync ----
  // (engine_workspaces.cpp, engine_checkout.cpp, engine_room.cpp, engine_run.cpp)
  // Applies the summoner the client reports: (switched workspace, identity new to the engine).
  std::pair<bool, bool> applyCurrentSummoner(const Ctx& ctx, const std::string& puuid, std::int64_t summonerID,
                                             const std::string& gameName, const std::string& tagLine,
                                             std::int64_t profileIconID, std::int64_t level);
  // The client session ended: a night with rounds stays as a read-only
  // offline checkout, otherwise the manual workspace takes over.
  void ClientSessionEnded();
  // Checks the active workspace's bound room in the background (the run
  // loop does so for the manual workspace when it starts).
  void VerifyActiveRoomInBackground();
  bool ExitOfflineCheckout();
  // Binds (or, with a blank room input, unbinds) the active workspace's room.
  Status BindRoom(const Ctx& ctx, const std::string& server, const std::string& roomInput, const std::string& pin,
                  std::optional<bool> includeAllTeams);
  // The same, with a bind that took effect but was not written told apart
  // from a bind that failed: `saveError` says which file and why.
  struct BindOutcome {
    std::string saveError;
  };
  Result<BindOutcome> BindRoomOutcome(const Ctx& ctx, const std::string& server, const std::string& roomInput,
                                      const std::string& pin, std::optional<bool> includeAllTeams);
  Status ApplyURI(const Ctx& ctx, const std::string& link);
  Status RepushLastIngest(const Ctx& ctx);
  Result<MatchIngestPayload> RunDemoSimulation(const Ctx& ctx, bool fast);
  void scheduleSetupPush(std::chrono::milliseconds delay);
  // ---- the client session (client_session.h) ----
  // Forgets everything that belonged to the client that went away (each
  // part its own).
  void resetLCUSessionState() override;
  // The game-flow phase and the team's seats as the session knows them.
  [[nodiscard]] std::string Phase() const;
  [[nodiscard]] lcu::FloorSnapshotPtr Floors() const;
  // The current match's game id, and that id while its game is not handled yet.
  [[nodiscard]] std::string getLastActiveGameID() const;
  [[nodiscard]] std::string getFreshExpectedGameID() const;
  void skipNonCountedGame(const std::string& gameID, const lcu::GameModeVerdict& verdict) override;

  // Stops the engine's background tasks and waits for them (tests, shutdown).
  void StopBackground();

  // ---- the client's images, recent matches and table import (engine_panel.cpp) ----
  // The control panel's forwards to the recent-match part (recent.h).
  Result<lcu::Binary> FetchLCUBackdrop(const Ctx& ctx);
  Result<lcu::Binary> FetchLCUProfileIcon(const Ctx& ctx, std::int64_t iconID);
  Result<lcu::Binary> FetchLCUChampionIcon(const Ctx& ctx, std::int64_t championID);
  Result<RecentMatchesResult> ListRecentMatches(const Ctx& ctx);
  // A blank id or "0" pulls the newest game instead.
  Result<MatchIngestPayload> PullMatchByID(const Ctx& ctx, const std::string& gameID);
  Result<MatchIngestPayload> PullLatestMatch(const Ctx& ctx);
  Result<ImportTableResult> ImportTable(const Ctx& ctx, const std::vector<std::string>& gameIDs,
                                        bool archiveCurrentFirst, const std::string& mode);


  // ---- crew status, solo guard and confirmations: forwards to the
  // post-game part (engine_panel.cpp) ----
  [[nodiscard]] CrewStatusFlags getCrewStatusFlags() const;
  void DismissSoloSkipNotice();
  // Whether champion-select seats may create tonight's roster.
  [[nodiscard]] bool canBootstrapRosterFromFloors() const override;
  // Fails only when the settings file could not be written; the setting
  // holds in memory either way.
  Status SetAutoRecordSolo(bool on);
  // Accepts (settles and pushes) or ignores the pending suspected-crew game;
  // a round only for an accepted game.
  Result<std::optional<damage::RoundResult>> ResolvePendingCrewConfirm(const Ctx& ctx, const std::string& gameID,
                                                                       bool accept);
  // Settles and pushes the last game the solo guard stopped.
  Result<damage::RoundResult> AcceptLastSoloSkip(const Ctx& ctx, const std::string& gameID);

  // ---- the session's seams of the post-game work (engine_session.cpp) ----
  // The session's tasks (the retrieval and the end-of-game event tasks)
  // belong to it: ending the session (or switching the account) cancels
  // them and forgets its games, and a task of an ended session never delivers.
  void beginPostGameSession(LCUClientPtr client);
  void endPostGameSession();
  // Forwards to the post-game part, for the session.
  bool startPostGameRetrieval(const LCUClientPtr& client = nullptr) override;
  void onEndOfGameEvent(lcu::Value block) override;

 private:
  friend class EngineTestPeer;
  Engine() = default;
  // The one damage engine; its storage follows the open workspace.
  [[nodiscard]] std::shared_ptr<damage::Engine> DamageShared() const;
  // Builds the client session's parts and the HUD sync (engine_session_parts.cpp).
  void wireSessionParts(const EngineOptions& opts);
  // ---- what the client session asks of the engine (engine_session_parts.cpp)
  std::pair<bool, bool> applySummoner(const Ctx& ctx, const LocalIdentity& summoner) override;
  void showChampSelect(const Ctx& ctx, const lcu::FloorSnapshotPtr& seats) override;
  void clearLive(const Ctx& ctx) override;
  [[nodiscard]] bool liveShown() const override;
  void seatsGone() override;
  void warmHistory(const LCUClientPtr& client, const std::vector<std::string>& gameIDs) override;
  // ---- what the live telemetry and the post-game part ask of the room
  // link and the settings
  [[nodiscard]] LiveRoomTarget liveRoom() const override;
  bool pauseLiveTelemetry(const std::string& reason, bool roomError) override;
  [[nodiscard]] bool autoRecordSolo() const override;

  void runDamageFanout(std::stop_token stop);
  // Logs (once each) the files the night's loads set aside and the run of
  // failed saves; after every load and on every change of the night.
  void reportDataFiles();
  // ---- account workspaces, offline checkout and room binding: the steps
  // that span parts (engine_workspaces.cpp, engine_checkout.cpp, engine_room.cpp);
  // the caller holds the switch lock where the name ends in Locked ----
  void switchToManualWorkspaceLocked();
  // True when the night stays as an offline checkout.
  bool clientSessionEndedLocked();
  void verifyBoundRoomForAccount(const std::string& id, const RoomTarget& target, std::stop_token stop);
  void startBoundRoomCheck(const std::string& id, const RoomTarget& target);
  // The workspace's outbox becomes the open one, its pending games decided.
  void openOutboxLocked(const std::string& workspace);
  // ---- the room pushes' steps (RoomPushes::Host; engine_outbox.cpp) ----
  // The room took the game: it is seen, and shown as the last delivered one.
  void gameAcknowledged(const std::string& gameID, bool duplicate) override;
  // The re-send loop's decision on a pending game, under the switch lock;
  // it waits when `workspace` is no longer the open one.
  RoomPushes::Held settleHeldGame(const std::string& workspace, const OutboxEntry& entry) override;
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> workspaceOutboxes() const override;
  [[nodiscard]] std::optional<RoomTarget> boundRoomOf(const std::string& workspace) override;
  // The settings file names the bound room's server (Settings::BoundServer).
  [[nodiscard]] std::string boundServer() const override;

  // ---- thin reads and steps of state the other parts own, for the root's
  // steps above (engine_parts.cpp) ----
  // Whether the room holds live telemetry of ours; forgetting it withdraws nothing.
  [[nodiscard]] bool liveInRoom() const;
  void forgetLiveInRoom();
  // The live state leaves the room link: no push is in the room any more,
  // a pending champion-select push is cancelled, a newer sequence begins.
  void leaveLiveRoom();
  // Ends the post-game work of the account that is left.
  [[nodiscard]] std::shared_ptr<std::stop_source> endPostGameWork();
  // Before a session end or an account switch: the games whose end-of-game
  // answer is still awaited are named in the log and left unseen for the
  // workspace, so its next session takes them while the night lasts.
  void noteGamesNotTaken();
  // Per-summoner state forgotten on an account switch, and the live state's
  // room flag; the champion-select push it had is returned for cancelling.
  [[nodiscard]] std::optional<Ctx> forgetSummonerState(bool resetGameIDs);
  // The logged-in summoner as the client reports it, and the summoner check
  // stamped: a new account sets every field, an offline checkout's account
  // logging in again its PUUID and tag and the known rest, otherwise only
  // the known fields change.
  enum class SummonerNote { kNewAccount, kRelogin, kUpdate };
  void noteLocalSummoner(const LocalIdentity& f, SummonerNote how);
  [[nodiscard]] std::string localSummonerPUUID() const;
  [[nodiscard]] std::string localSummonerName() const;
  void resetCrew();
  // The last delivered game as the status shows it.
  [[nodiscard]] std::shared_ptr<const Json> lastIngestRecord() const;
  // A game the room took outside the delivery: a re-push (the game is seen)
  // or the demo's (stamped with the time).
  enum class PushedBy { kRepush, kDemo };
  void noteIngestPushed(const MatchIngestPayload& record, bool duplicate, PushedBy by);
  // The demo's live frame (none: it ended) and phase.
  void showDemoState(std::shared_ptr<const LiveTelemetryPayload> frame, const std::string& phase);

  void syncHUD();
  // the run loop's own parts (engine_run.cpp)
  void runUpdateLoop(const Ctx& ctx);
  [[nodiscard]] TimePoint now() const { return nowFrom(nowFn); }
  [[nodiscard]] std::string clockText(TimePoint t) const { return localClockText(t); }

  // The services every part takes (engine/seams.h): the root's log, clock,
  // change hub, HUD and tasks.
  class RootServices final : public Services {
   public:
    explicit RootServices(Engine& e) : e_(e) {}
    void log(const std::string& level, const std::string& message) override;
    [[nodiscard]] TimePoint now() const override;
    void changed() override;
    void redrawHUD() override;
    bool spawn(std::string name, std::function<void(std::stop_token)> fn) override;

   private:
    Engine& e_;
  };
  RootServices services{*this};

  // ---- parts (each owns its state and lock) ----
  ChangeHub hub{[this] { return now(); }};
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Workspaces> workspaces;
  std::unique_ptr<LegacyMigration> migration;
  std::unique_ptr<RoomLink> roomLink;

  // what the user is told of the night's files
  DataFiles dataFiles;

  // set once by New
  std::string dataDir;
  bool disableAutoUpdate = false;

  // collaborators
  std::unique_ptr<NightOps> night;
  std::shared_ptr<cloud::Client> cloudClient;
  std::unique_ptr<UpdateManager> upd;

  // post-game's record of seen, captured and in-flight games with the
  // generation, and the last delivered game (each its own lock)
  GameRecord games;
  LastDelivered delivered{[this] { return clockText(now()); }};

  // the update's leftovers beside the executable, cleaned once by Run
  std::once_flag leftoverOnce;
  std::jthread leftoverCleanup;
  // the client session (client_session.h; its own lock)
  std::unique_ptr<ClientSession> clientSession;
  // crew evidence, under its own lock
  CrewEvidence crew{[this] { return now(); }};
  // the co-play warm-up of the crew record
  std::unique_ptr<CoplayWarmup> coplay;

  engine::Timings timings;
  NowFn nowFn;

  // the running game live (live_telemetry.h) and the HUD (hud_sync.h)
  std::unique_ptr<LiveTelemetry> live;
  std::unique_ptr<HudSync> hud;

  // ---- post-game and recent matches (engine_postgame_parts.cpp) ----
  void wirePostGameParts(const EngineOptions& opts);
  std::unique_ptr<PostGame> post;
  std::unique_ptr<RecentMatches> recent;
  std::shared_ptr<ListVerdicts> recentVerdicts;  // a test's, kept for the part

  // ---- what the post-game and recent-match parts ask of the root
  // (engine_postgame_parts.cpp) ----
  // Ends the live view as a finished game arrives, and its pending champion-select push.
  void endLiveView() override;
  // (autoRecordSolo: with the live telemetry's above)
  [[nodiscard]] std::optional<LocalIdentity> statusSummoner() const override;

  // ---- the room link's pushes of finished games (room_pushes.h) ----
  std::unique_ptr<RoomPushes> roomPushes;

  // After the parts: stopped and joined before the fields above go away.
  TaskGroup tasks;
  // After the tasks: its timer thread is joined first, and a timer that
  // fires once the tasks are stopped only has its spawn refused.
  std::unique_ptr<SetupSync> setupSync;
};

}  // namespace vt::engine
