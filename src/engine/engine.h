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
#include <map>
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
#include "common/records.h"
#include "common/signal.h"
#include "common/tasks.h"
#include "engine/collaborators.h"
#include "engine/crew_evidence.h"
#include "engine/tables.h"
#include "lcu/rest.h"
#include "updater/manager.h"

namespace vt::damage {
class Engine;
}

namespace vt::engine {

using UpdateSnapshot = updater::UpdateSnapshot;
using UpdateManager = updater::Manager;

struct RecentMatchesResult;
struct ImportTableResult;

// The update manager's form of a call's scope.
[[nodiscard]] updater::RequestContext updateRequestContext(const Ctx& ctx);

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
};

struct EngineOptions {
  std::string DataDir;  // empty: DefaultDataDir()
  std::shared_ptr<RoomClient> CloudClient;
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
  // Adjusts the update manager's options before it is built: tests point
  // it at a fake release server here.
  std::function<void(updater::ManagerOptions&)> ConfigureUpdater;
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

  // Stops the engine's background tasks and waits for them (tests, shutdown).
  void StopBackground();

  // ---- the client's images, recent matches and table import (assets.cpp, recent.cpp, import_table.cpp) ----
  // Each image is served from a small time-limited cache; the client is
  // asked with no lock held.
  Result<lcu::Binary> FetchLCUBackdrop(const Ctx& ctx);
  Result<lcu::Binary> FetchLCUProfileIcon(const Ctx& ctx, std::int64_t iconID);
  Result<lcu::Binary> FetchLCUChampionIcon(const Ctx& ctx, std::int64_t championID);
  // The client's last 40 games with verdicts, import state and tables.
  Result<RecentMatchesResult> ListRecentMatches(const Ctx& ctx);
  // One game of the client's history into tonight's board (no room push);
  // a blank id or "0" pulls the newest game instead.
  Result<MatchIngestPayload> PullMatchByID(const Ctx& ctx, const std::string& gameID);
  Result<MatchIngestPayload> pullMatchByIDWithMode(const Ctx& ctx, const std::string& gameID,
                                                   const std::string& mode);
  // The newest ARAM-family game, from the end-of-game data else the history.
  Result<MatchIngestPayload> PullLatestMatch(const Ctx& ctx);
  Result<ImportTableResult> ImportTable(const Ctx& ctx, const std::vector<std::string>& gameIDs,
                                        bool archiveCurrentFirst, const std::string& mode);
  // The people counted for one game of a table.
  [[nodiscard]] std::vector<tableMember> extractEvalTableMembers(const std::optional<lcu::MatchCoplayRecord>& rec,
                                                                 const CrewEvaluation& eval) const;
  using CrewVerdictFn = std::function<CrewEvaluation(const std::string& gameID, std::int64_t refTimeMs, bool custom,
                                                     bool remake, const std::vector<MatchIngestPlayer>& players)>;
  // Test seams: the client session with its logged-in summoner, and a fixed
  // crew verdict for the recent list.
  void setLCUSessionForTesting(std::shared_ptr<const lcu::Client> client, LocalSummoner local);
  void setCrewVerdictForTesting(CrewVerdictFn verdict);

  // Test seam: the account mode ("offline_checkout" makes the workspace read-only).
  void setAccountModeForTesting(std::string mode);
  // Test seam: installs the last delivered game as the status shows it.
  void setLastIngestForTesting(std::shared_ptr<const Json> payload, std::string gameID, bool pushed);

 private:
  Engine() = default;
  void loadConfig();
  void prepareLegacyStorageOnStart(const std::string& legacyServer, const std::string& legacyRoomCode,
                                   const std::string& legacyPin);
  // Keeps an older settings file's room (the PIN sealed) in the migration
  // state; true when the room is kept there, now or from before.
  bool recordLegacyRoom(const std::string& legacyServer, const std::string& legacyRoomCode,
                        const std::string& legacyPin);
  void applyStartupRoom(const EngineOptions& opts);
  // Logs, after mu is released, what the last saveConfigLocked did wrong.
  void reportConfigSave(const Status& saved);
  void onPrefsChanged(bool autoCheck, bool autoInstall, const std::string& skippedVersion);
  void runDamageFanout(std::stop_token stop);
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
  std::shared_ptr<RoomClient> cloudClient;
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

  // change signalling (hub.cpp): the hub lock is a leaf
  mutable RankedMutex uiMu{LockRank::kUIHub, "engine.ui"};
  std::vector<std::shared_ptr<Signal>> uiSubs;
  std::atomic<std::uint64_t> statusSeq{0};

  bool protoRegistered = false;
  std::vector<LogEntry> logs;
  engine::Timings timings;
  NowFn nowFn;

  // ---- the client's images, recent matches and table import ----
  struct cachedAsset {
    std::string data;
    std::string contentType;
    TimePoint fetchedAt{};
  };
  std::map<std::string, cachedAsset> assetCache;  // under mu; emptied with the client session
  Result<lcu::Binary> fetchCachedAsset(const Ctx& ctx, const std::string& key, std::chrono::seconds lifetime,
                                       const std::function<Result<lcu::Binary>(const lcu::Client&)>& fetch);
  // What the recent list, the pulls and the import use of the client
  // session, the crew verdict, the co-play warm-up and the delivery
  // (recent_seams.cpp).
  [[nodiscard]] std::shared_ptr<const lcu::Client> recentClient() const;
  [[nodiscard]] CrewEvidence& recentCrew();
  // The logged-in summoner's PUUID and summoner id.
  [[nodiscard]] std::pair<std::string, std::int64_t> recentLocalIdentity() const;
  void recentHydrate(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client);
  [[nodiscard]] const lcu::ChampionLookup* recentChampions() const;
  void recentWarmCoplay(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client,
                        const std::vector<std::string>& ids, std::chrono::milliseconds wait, bool replaceOrder);
  [[nodiscard]] CrewEvaluation recentVerdict(const Ctx& ctx, const lcu::Client* client, const std::string& gameID,
                                             std::int64_t refTimeMs, bool custom, bool remake,
                                             const std::vector<MatchIngestPlayer>& players);
  void recentBackfillAugments(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client,
                              MatchIngestPayload& record);
  Status recentDeliver(const Ctx& ctx, const lcu::Client* client, const MatchIngestPayload& record,
                       std::int64_t playedAtMs, const std::string& modeOverride, bool push);
  std::shared_ptr<const lcu::Client> sessionClientStandIn;  // under mu
  CrewEvidence crewStandIn;
  CrewVerdictFn crewVerdictOverride;  // under mu

  // Declared last: stopped and joined before the fields above go away.
  TaskGroup tasks;
};

// The program's own texts the engine logs and answers.
inline constexpr const char* kDefaultDisclaimerVersion = "2026-04-v1";

}  // namespace vt::engine
