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
#include "damage/types.h"
#include "engine/collaborators.h"
#include "engine/crew_confirm.h"
#include "engine/crew_evidence.h"
#include "engine/crew_verdict.h"
#include "engine/tables.h"
#include "lcu/rest.h"
#include "lcu/value.h"
#include "updater/manager.h"

namespace vt::damage {
class Engine;
}

namespace vt::lcu {
class Client;
struct GameModeVerdict;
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

  // ---- crew status, solo guard and confirmations (crew_status.cpp, crew_confirm.cpp) ----
  struct CrewStatusFlags {
    std::string LastSoloSkip;
    std::string LastSoloSkipGameID;
    bool LiveCloudPaused = false;
    std::string LivePauseReason;
  };
  [[nodiscard]] CrewCacheSummary crewCacheSummary() const;
  [[nodiscard]] std::optional<PendingCrewConfirmation> getPendingCrewConfirm() const;
  [[nodiscard]] CrewStatusFlags getCrewStatusFlags() const;
  void DismissSoloSkipNotice();
  // Whether champion-select seats may create tonight's roster.
  [[nodiscard]] bool canBootstrapRosterFromFloors() const;
  // Fails only when the settings file could not be written; the setting
  // holds in memory either way.
  Status SetAutoRecordSolo(bool on);
  // Accepts (settles and pushes) or ignores the pending suspected-crew game;
  // a round only for an accepted game.
  Result<std::optional<damage::RoundResult>> ResolvePendingCrewConfirm(const Ctx& ctx, const std::string& gameID,
                                                                       bool accept);
  // Settles and pushes the last game the solo guard stopped.
  Result<damage::RoundResult> AcceptLastSoloSkip(const Ctx& ctx, const std::string& gameID);
  [[nodiscard]] CrewEvidence& Crew() { return crew; }
  [[nodiscard]] const CrewEvidence& Crew() const { return crew; }

  // ---- crew verdict (crew_verdict_engine.cpp) ----
  // `client` may be null: the cached friends are used as they are.
  [[nodiscard]] CrewEvaluation evaluateMatchCrewWithRemake(const Ctx& ctx, const lcu::Client* client,
                                                           const std::string& gameID, std::int64_t refTimeMs,
                                                           bool custom, bool remake,
                                                           const std::vector<MatchIngestPlayer>& players,
                                                           bool useLive);
  [[nodiscard]] CrewEvaluation evaluateMatchCrew(const Ctx& ctx, const lcu::Client* client, const std::string& gameID,
                                                 std::int64_t refTimeMs, bool custom,
                                                 const std::vector<MatchIngestPlayer>& players, bool useLive);

  // ---- post-game retrieval and delivery (retrieval.cpp, delivery.cpp) ----
  // One finished game into tonight's rounds and the bound room, at most once
  // per client session. Errors only for a record without players and a
  // refusal by the damage engine; duplicates, held-back games and failed
  // pushes are no error. `client` may be null (the session's client).
  Status deliverMatchIngestFullWithOptions(const Ctx& ctx, const lcu::Client* client, MatchIngestPayload record,
                                           bool handImport, std::int64_t playedAtMs, const std::string& modeOverride,
                                           bool push);
  Status deliverMatchIngestFull(const Ctx& ctx, const lcu::Client* client, MatchIngestPayload record,
                                bool handImport, std::int64_t playedAtMs, bool push);
  // The retrieval task of a post-game phase: end-of-game rounds, then the
  // direct detail, then match-list scans.
  void fetchAndPushPostGame(const Ctx& ctx, const lcu::Client* client);
  // One end-of-game block; true when it settled the question for this game.
  bool processEogPayload(const Ctx& ctx, const lcu::Client* client, const lcu::Value& block,
                         const std::string& expectedGameID);
  void deliverNormalizedMatchDetail(const Ctx& ctx, const lcu::Client* client, const lcu::Value& detail);
  // Fills missing augments of an augment-mode record in place.
  void backfillAugments(const Ctx& ctx, const lcu::Client* client, MatchIngestPayload& record);
  [[nodiscard]] bool isGameSeen(const std::string& gameID) const;
  [[nodiscard]] bool isGameCaptured(const std::string& gameID) const;
  void recordCoplayFromIngest(std::int64_t playedAtMs, const MatchIngestPayload& record);
  // The current match's game id unless it was already seen or captured.
  [[nodiscard]] std::string getFreshExpectedGameID() const;
  // Closes the post-game of a finished game outside the counted modes.
  void skipNonCountedGame(const std::string& gameID, const lcu::GameModeVerdict& verdict);

  // Session seams of the post-game work. The session's tasks (the retrieval
  // and the end-of-game event tasks) belong to it: ending the session (or
  // switching the account) cancels them, resets the in-flight flag and the
  // sets, and a task of an ended session never delivers.
  void beginPostGameSession(std::shared_ptr<const lcu::Client> client);
  void endPostGameSession();
  // A post-game phase report: starts the retrieval task unless one runs or
  // the game is settled; true when it started one.
  bool startPostGameRetrieval();
  // An end-of-game event's block, processed on a task of its own with the
  // fresh expected game id taken now.
  void onEndOfGameEvent(lcu::Value block);
  // The phase machine's view of the current match.
  void noteActiveGameID(const std::string& gameID);
  void clearPostGameSettled();
  // Test seam: the game-flow phase as the phase machine would leave it.
  void setPhaseForTesting(std::string phase);
  // Waits of the retrieval go through this (tests count them instead of sleeping).
  using PostGameSleeper = std::function<bool(const Ctx&, std::chrono::milliseconds)>;
  void setPostGameSleeperForTesting(PostGameSleeper sleeper);
  // Test seam: the local summoner the verdict and the normalisers use.
  void setLocalSummonerForTesting(std::string puuid, std::int64_t summonerID, std::string gameName,
                                  std::string tagLine);
  // Test seam: the bound room (server, code, PIN) as a binding would leave it.
  void setRoomForTesting(std::string server, std::string code, std::string pin);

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

  // ---- crew recognition (crew_*.cpp) ----
  CrewEvidence crew{[this] { return now(); }};
  void fillCrewStatus(engine::Snapshot& s) const;

  // ---- post-game retrieval and delivery (retrieval.cpp, delivery.cpp), under mu ----
  std::string lastActiveGameID;
  bool postGameInFlight = false;
  bool postGameSettled = false;
  std::set<std::string> inFlightEog;
  std::shared_ptr<const lcu::Client> lcuClient;
  // Raised by every session end and account switch: work of an older
  // generation never delivers.
  std::uint64_t postGameGen = 0;
  std::shared_ptr<std::stop_source> postGameStop = std::make_shared<std::stop_source>();
  std::uint64_t liveTelemetrySeq = 0;
  std::function<void()> cancelChampPush;
  // Retrievals, end-of-game tasks and deliveries running now (no lock).
  std::atomic<int> postGameWork{0};
  PostGameSleeper postGameSleeper;
  Status deliverForGeneration(const Ctx& ctx, const lcu::Client* client, MatchIngestPayload record,
                              bool handImport, std::int64_t playedAtMs, const std::string& modeOverride, bool push,
                              std::optional<std::uint64_t> gen);
  bool processEogPayloadFor(const Ctx& ctx, const lcu::Client* client, const lcu::Value& block,
                            const std::string& expectedGameID, std::optional<std::uint64_t> gen);
  void deliverDetailFor(const Ctx& ctx, const lcu::Client* client, const lcu::Value& detail,
                        std::optional<std::uint64_t> gen);
  void fetchAndPushPostGameFor(const Ctx& ctx, const lcu::Client* client, std::optional<std::uint64_t> gen);
  bool postGameSleep(const Ctx& ctx, std::chrono::milliseconds d) const;
  // The local identity the normalisers read, and whether every team counts.
  struct NormaliserLocal {
    std::string puuid;
    std::int64_t summonerID = 0;
    bool allTeams = false;
  };
  [[nodiscard]] NormaliserLocal normaliserLocal() const;
  // A finished game's own co-play record, put in front of the recent games.
  void recordFinishedCoplay(std::optional<lcu::MatchCoplayRecord> rec);
  [[nodiscard]] std::string freshExpectedLocked() const;
  struct RoomTarget {
    std::string server;
    std::string room;
    std::string pin;
  };
  // Common tail of the two acceptances: annotate, record, push. Without a
  // target the bound room is read while the game is recorded.
  damage::RoundResult recordAndPushAccepted(const Ctx& ctx, const MatchIngestPayload& record,
                                            const damage::RoundResult& round, std::optional<RoomTarget> target,
                                            const std::function<std::string(const std::string&)>& successLog);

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
  CrewVerdictFn crewVerdictOverride;  // under mu

  // Declared last: stopped and joined before the fields above go away.
  TaskGroup tasks;
};

// The program's own texts the engine logs and answers.
inline constexpr const char* kDefaultDisclaimerVersion = "2026-04-v1";

}  // namespace vt::engine
