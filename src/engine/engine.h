// The orchestration engine: one per process. It owns the damage engine of
// the active workspace, the game-client connectors, the room-server client
// and the update manager, keeps the settings file and the in-memory log, and
// announces every change to the open pages through the UI change hub.
//
// Lock order: accountMu, livePushMu, the crew lock, mu, migrationMu; the hub
// lock and the setup-sync lock are taken alone. mu is never held across a
// call to the game client or the room server, nor while logging.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json.h"
#include "common/lock_rank.h"
#include "common/signal.h"
#include "common/tasks.h"
#include "engine/collaborators.h"
#include "engine/workspace_state.h"

namespace vt::damage {
class Engine;
struct StateSnapshot;
struct RoundResult;
struct Player;
}

namespace vt::cloud {
class Client;
}

namespace vt::lcu {
class Client;
}

namespace vt::engine {

// The intervals and retry counts of the engine, injectable so tests can run
// a night in milliseconds.
struct Timings {
  std::chrono::milliseconds negCacheTTL{10'000};
  std::chrono::milliseconds eogRetryDelay{1'000};
  int eogMaxAttempts = 8;
  std::vector<std::chrono::milliseconds> directGameBackoffs{std::chrono::milliseconds(500), std::chrono::milliseconds(1'000),
                                                            std::chrono::milliseconds(2'000), std::chrono::milliseconds(3'000)};
  std::chrono::milliseconds mhRetryDelay{2'000};
  std::chrono::milliseconds backfillRetryDelay{350};
  std::chrono::milliseconds livePollInterval{0};  // 0: the live loop's own 2 s
  std::chrono::milliseconds coplayTailDelay{80};
  // setup sync: the debounce after a change and the re-send tick
  std::chrono::milliseconds setupDebounce{300};
  std::chrono::milliseconds setupTick{45'000};
};

struct EngineOptions {
  std::string DataDir;  // empty: DefaultDataDir()
  // The room-server client; tests hand one whose proxy rule suits the fake room.
  std::shared_ptr<cloud::Client> CloudClient;
  std::shared_ptr<engine::LiveClient> LiveClient;
  std::shared_ptr<HUDController> HUD;
  DiscoverOptions DiscoverOpts;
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
  UpdateManagerFactory MakeUpdater;
  // Whether the room-link scheme is registered for the user.
  std::function<bool()> ProtocolRegistered;
};

// The settings file config.json. RoomCode and Pin live only in memory (the
// bound room of the active workspace): the file always holds "roomCode": ""
// and never a PIN.
struct SavedConfig {
  std::string ServerURL;
  std::string RoomCode;
  std::string Pin;
  bool IncludeAllTeams = false;
  bool AutoOpenHUD = false;
  bool AutoRecordSolo = false;
  std::optional<bool> AutoCheckUpdate;
  bool AutoInstallUpdate = false;
  std::string SkippedUpdateVersion;
  std::string AcceptedDisclaimerVersion;
};
// The file's form: room code blanked, PIN left out.
[[nodiscard]] Json configFileJson(const SavedConfig& cfg);

struct LogEntry {
  std::string Time;  // local "HH:MM:SS"
  std::string Level;  // "info", "ok", "warn", "error"
  std::string Message;
};
void to_json(Json& j, const LogEntry& v);

inline constexpr std::size_t kMaxLogEntries = 50;

struct LocalSummoner {
  std::string PUUID;
  std::string Name;
  std::string TagLine;
  std::int64_t ProfileIconID = 0;
  std::int64_t Level = 0;
};
void to_json(Json& j, const LocalSummoner& v);

struct AccountContext {
  std::string Mode;
  std::string AccountID;
  std::string PUUID;
  std::string Name;
  std::string TagLine;
  bool ReadOnly = false;
};
void to_json(Json& j, const AccountContext& v);

struct CrewCacheSummary {
  int FriendsCount = 0;
  int CoplayGamesCount = 0;
  bool Warming = false;
};
void to_json(Json& j, const CrewCacheSummary& v);

// The engine's status record (GET /api/status). Nested game records are
// shared, never changed in place, so the record can be encoded lock-free.
struct Snapshot {
  std::string Version;
  int PID = 0;
  std::string ServerURL;
  std::string RoomCode;
  std::string RoomName;
  bool HasPin = false;
  bool PinSet = false;
  std::string CloudStatus;
  std::string CloudError;
  bool IncludeAllTeams = false;
  std::string LcuStatus;
  int LcuPort = 0;
  std::string LcuSource;
  bool IsElevated = false;
  bool ProcessFound = false;
  int ProcessPID = 0;
  std::string Phase;
  bool WSConnected = false;
  bool LiveClientActive = false;
  bool ProtocolRegistered = false;
  bool HUDVisible = false;
  std::optional<Json> Floors;  // none: null
  std::shared_ptr<const Json> LiveTelemetry;
  std::shared_ptr<const Json> LastIngest;
  std::string LastIngestAt;
  bool LastIngestPushed = false;
  int PushedCount = 0;
  std::vector<LogEntry> Logs;
  std::uint64_t StatusSeq = 0;
  std::optional<LocalSummoner> Summoner;
  AccountContext Account;
  std::string SetupSync;
  std::string ModeNotice;
  UpdateSnapshot Update;
  std::string AcceptedDisclaimerVersion;
  bool AutoRecordSolo = false;
  bool LiveTelemetryCloudPaused = false;
  std::string LiveTelemetryCloudPauseReason;
  std::shared_ptr<const Json> PendingCrewConfirm;
  std::string LastSoloSkipNotice;
  std::string LastSoloSkipGameID;
  CrewCacheSummary CrewStats;
};
void to_json(Json& j, const Snapshot& v);

// The default data folder: $XDG_DATA_HOME/Vantorell (else
// ~/.local/share/Vantorell), else ~/.vantorell, else ".".
[[nodiscard]] std::string DefaultDataDir();

// A failed write of the settings file, kept until the next one succeeds.
struct ConfigWriteFailure {
  std::string message;
  TimePoint at;
};

class Engine {
 public:
  // Never fails: every failure falls back to a default. Starts the damage
  // fan-out, nothing else; Run starts the rest.
  [[nodiscard]] static std::shared_ptr<Engine> New(EngineOptions opts);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- collaborators ----
  [[nodiscard]] damage::Engine& Damage() const;
  [[nodiscard]] std::shared_ptr<damage::Engine> DamageShared() const;
  [[nodiscard]] UpdateManager& Updater() const { return *upd; }
  [[nodiscard]] std::string DataDir() const { return dataDir; }

  // The run loop (game-client connection, update and live loops). Returns
  // when `ctx` ends.
  void Run(const Ctx& ctx);

  // ---- settings and log (engine.cpp) ----
  void addLog(const std::string& level, const std::string& message);
  // Writes cfg to config.json; the caller holds mu for writing. A failure is
  // logged by the caller's announcement path and stays readable.
  Status saveConfigLocked();
  [[nodiscard]] std::optional<ConfigWriteFailure> LastConfigWriteError() const;
  [[nodiscard]] bool IsSafeToAutoInstall() const;
  [[nodiscard]] SavedConfig Config() const;
  [[nodiscard]] const engine::Timings& Timings() const { return timings; }

  // ---- change hub (hub.cpp) ----
  struct Subscription {
    std::shared_ptr<Signal> signal;
    std::function<void()> unsubscribe;
  };
  // `onRaise` (optional) runs after each wake-up of this subscriber, outside
  // every lock; event loops use it to wake an asynchronous wait.
  [[nodiscard]] Subscription SubscribeUI(std::function<void()> onRaise = {});
  [[nodiscard]] bool HasActiveUI() const;
  [[nodiscard]] std::size_t UISubscriberCount() const;
  [[nodiscard]] std::uint64_t StatusSeq() const { return statusSeq.load(std::memory_order_acquire); }
  void notifyUI();

  // ---- status and small commands (status.cpp) ----
  [[nodiscard]] engine::Snapshot Snapshot() const;
  void ClearLastIngestForGame(const std::string& gameID);
  void SetProtocolRegistered(bool registered);
  // Fails only when the settings file could not be written.
  Status AcceptDisclaimer(const std::string& version);
  bool ToggleHUD();
  void ShowHUD();
  // Redraws the HUD from the current state and announces.
  void RefreshHUD();

  // ---- workspaces ----
  [[nodiscard]] bool IsOfflineCheckoutReadOnly() const;
  Status CompleteOfflineCheckoutArchive();

  // ---- account workspaces, offline checkout, room binding, setup sync ----
  // (workspaces.cpp, offline_checkout.cpp, legacy_state.cpp, room_binding.cpp, setup_sync.cpp)
  // Applies the summoner the client reports: (switched workspace, identity new to the engine).
  std::pair<bool, bool> applyCurrentSummoner(const Ctx& ctx, const std::string& puuid, std::int64_t summonerID,
                                             const std::string& gameName, const std::string& tagLine,
                                             std::int64_t profileIconID, std::int64_t level);
  // Reads the current summoner from the client and applies it; the caller
  // reloads the client's dictionaries when either flag is set.
  std::pair<bool, bool> applyCurrentSummonerFromClient(const Ctx& ctx, const lcu::Client& client);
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
  Status ApplyURI(const Ctx& ctx, const std::string& link);
  Status RepushLastIngest(const Ctx& ctx);
  Result<MatchIngestPayload> RunDemoSimulation(const Ctx& ctx, bool fast);
  [[nodiscard]] AssistantSetupPayload BuildAssistantSetup() const;
  void scheduleSetupPush(std::chrono::milliseconds delay);
  void resetSetupSyncForRebind();
  [[nodiscard]] SetupSyncView setupSyncSnapshot() const;
  // Seam until the live-telemetry area fills it: the room's live data
  // withdrawn on an account switch.
  void setLiveTelemetryRetraction(std::function<void(const Ctx&)> retract);

  // Stops the engine's background tasks and waits for them (tests, shutdown).
  void StopBackground();

  // Test seam: the account mode ("offline_checkout" makes the workspace read-only).
  void setAccountModeForTesting(std::string mode);
  // Test seam: installs the last delivered game as the status shows it.
  void setLastIngestForTesting(std::shared_ptr<const Json> payload, std::string gameID, bool pushed);

 private:
  Engine() = default;
  void loadConfig();
  void prepareLegacyStorageOnStart(const std::string& legacyServer, const std::string& legacyRoomCode,
                                   const std::string& legacyPin);
  void applyStartupRoom(const EngineOptions& opts);
  // Logs, after mu is released, what the last saveConfigLocked did wrong.
  void reportConfigSave(const Status& saved);
  void onPrefsChanged(bool autoCheck, bool autoInstall, const std::string& skippedVersion);
  void runDamageFanout(std::stop_token stop);
  // ---- account workspaces, offline checkout, room binding, setup sync ----
  bool saveLegacyMigrationStateOK(const LegacyMigrationState& state);
  [[nodiscard]] LegacyMigrationState readLegacyMigrationState();
  [[nodiscard]] LegacyMigrationState readLegacyMigrationStateFile();
  bool ensureAccountMigrated(const std::string& puuid, const std::string& accountID, const std::string& gameName);
  bool migrateAccount(const std::string& puuid, const std::string& accountID, const std::string& gameName);
  // Log lines made under migrationMu wait here until it is released.
  void noteBindingSave(const Status& saved);
  void flushMigrationNotes();
  [[nodiscard]] bool hasLegacyRootFiles() const;
  [[nodiscard]] std::optional<AccountCloudBinding> readBinding(const std::string& id);
  // Saves and logs a failure; the failure is also returned.
  Status saveBinding(const std::string& id, const AccountCloudBinding& binding);
  void applyBindingLocked(const AccountCloudBinding& b);
  // Per-summoner state forgotten on an account switch; areas add theirs here.
  void resetPerSummonerStateLocked(bool resetGameIDs);
  void switchToManualWorkspaceLocked();
  void clientSessionEndedLocked();
  void verifyBoundRoomForAccount(const std::string& id, const std::string& server, const std::string& roomCode,
                                 const std::string& pin);
  void startBoundRoomCheck(const std::string& id, const std::string& server, const std::string& roomCode,
                           const std::string& pin);
  void pushAssistantSetup(const Ctx& ctx, bool force);
  void syncHUD();
  [[nodiscard]] TimePoint now() const { return nowFrom(nowFn); }
  [[nodiscard]] std::string clockText(TimePoint t) const;

  // ---- main lock and what it guards ----
  mutable RankedSharedMutex mu{LockRank::kEngine, "engine.mu"};
  mutable RankedMutex accountMu{LockRank::kAccount, "engine.accountMu"};
  mutable RankedMutex migrationMu{LockRank::kMigration, "engine.migrationMu"};
  mutable RankedMutex livePushMu{LockRank::kLivePush, "engine.livePushMu"};

  // settings
  SavedConfig cfg;
  std::string configPath;
  std::string dataDir;
  bool disableAutoUpdate = false;
  // A settings file that could not be taken as it is: moved aside before
  // the first write replaces it.
  bool configNeedsMoveAside = false;
  std::string configMovedAsideTo;  // logged by reportConfigSave
  std::optional<ConfigWriteFailure> configWriteError;

  // collaborators
  std::shared_ptr<damage::Engine> damage;
  std::shared_ptr<cloud::Client> cloudClient;
  std::shared_ptr<LiveClient> liveClient;
  std::shared_ptr<HUDController> hudCtrl;
  std::unique_ptr<UpdateManager> upd;
  DiscoverOptions discoverOpts;

  // game-client connection
  std::string lcuStatus = "client_not_running";
  int lcuPort = 0;
  std::string lcuSource;
  bool isElevated = false;
  bool processFound = false;
  int processPID = 0;
  bool wsConnected = false;

  // room
  std::string roomName;
  bool hasPin = false;
  std::string cloudStatus = "unbound";
  std::string cloudError;
  std::string telemetryPausedReason;
  struct PendingBind {
    std::string ServerURL;
    std::string RoomCode;
    std::string Pin;
    bool Force = false;
  };
  std::optional<PendingBind> pendingSessionBind;
  // live pushes in flight drop their result when this moved on
  std::uint64_t liveTelemetrySeq = 0;
  bool cloudTelemetryActive = false;

  // game flow
  std::string phase = "None";
  std::optional<Json> floors;
  bool liveActive = false;
  std::shared_ptr<const Json> liveTelemetry;

  // delivered games
  std::shared_ptr<const Json> lastIngest;
  std::string lastIngestGameID;
  std::string lastIngestAt;
  bool lastIngestPushed = false;
  int pushedCount = 0;
  std::set<std::string> seenGameIDs;
  std::set<std::string> capturedGameIDs;

  // logged-in summoner
  std::string localPUUID;
  std::int64_t localSummonerID = 0;
  std::string localGameName;
  std::string localTagLine;
  std::int64_t localProfileIconID = 0;
  std::int64_t localLevel = 0;

  // account workspace
  std::string accountMode = "manual";
  std::string activeAccountID = "_manual";
  std::string accountPUUID;
  std::string accountName;
  std::string accountTagLine;
  TimePoint lastSummonerCheck{};
  // legacy migration (legacy_state.cpp), guarded by migrationMu
  std::optional<LegacyMigrationState> legacyStateCache;
  bool legacyMigrationClosed = false;     // the state file was lost: migrate nothing more
  bool legacyMigrationStateHeld = false;  // an unreadable state file could not be moved aside
  std::vector<std::pair<std::string, std::string>> migrationNotes;  // (level, message)
  std::function<void(const Ctx&)> retractLiveTelemetry;
  // setup sync (setup_sync.cpp): its lock is taken alone
  SetupSyncState setup;

  // change signalling (hub.cpp): the hub lock is a leaf
  mutable RankedMutex uiMu{LockRank::kUIHub, "engine.ui"};
  std::vector<std::shared_ptr<Signal>> uiSubs;
  std::atomic<std::uint64_t> statusSeq{0};

  bool protoRegistered = false;
  std::vector<LogEntry> logs;
  engine::Timings timings;
  NowFn nowFn;

  // Declared last: stopped and joined before the fields above go away.
  TaskGroup tasks;
  // After the tasks: its thread is joined first, and a timer that fires
  // once the tasks are stopped only has its spawn refused.
  TimerQueue setupTimers;
};

// The program's own texts the engine logs and answers.
inline constexpr const char* kDefaultDisclaimerVersion = "2026-04-v1";

}  // namespace vt::engine
