// Post-game: a finished game from the client to tonight's rounds and the
// bound room. The retrieval reads the end-of-game block, else the match
// detail, else the match list; the delivery takes each game once, passes it
// through the remake and crew gates, settles it, annotates it and hands it
// to the room link; the user's decisions on games the solo guard held back
// settle and push them later. It owns the count of work under way and the
// retrieval's waits; the game record (seen, captured and in-flight games,
// the generation), the last delivered game and the crew evidence are parts
// of their own that it is given. It takes the engine's services, the client
// session's reads, the night, the room sink and the root's few steps (Host).
// It has no lock: its own state is set once or atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/game_id.h"
#include "common/records.h"
#include "engine/postgame/crew_confirm.h"
#include "engine/postgame/crew_verdict.h"
#include "engine/room/room_pushes.h"
#include "engine/seams.h"
#include "engine/session/session_types.h"
#include "lcu/classify.h"
#include "lcu/floors.h"
#include "lcu/lookups.h"
#include "lcu/value.h"

namespace vt::damage {
class Engine;
struct PersistFailure;
struct RoundResult;
}  // namespace vt::damage

namespace vt::lcu {
class Client;
}

namespace vt::engine {

class CrewEvidence;
class GameRecord;
class LastDelivered;
struct Snapshot;

// The solo guard's notices and the live gate's pause, as the status shows them.
struct CrewStatusFlags {
  std::string LastSoloSkip;
  std::string LastSoloSkipGameID;
  bool LiveCloudPaused = false;
  std::string LivePauseReason;
};

// The waits of the post-game retrieval; false when the scope ended first.
using PostGameSleeper = std::function<bool(const Ctx&, std::chrono::milliseconds)>;

class PostGame final : public ListVerdicts {
 public:
  using ClientPtr = std::shared_ptr<const lcu::Client>;
  using Target = RoomPushes::Target;

  // The root's steps a finished game takes beyond this part, and the
  // setting the solo guard reads. The engine implements it.
  class Host {
   public:
    // A finished game of a mode that does not count: closed, logged once.
    virtual void skipNonCountedGame(const std::string& gameID, const lcu::GameModeVerdict& verdict) = 0;
    // The live view of the game ends as its statistics arrive, with its
    // pending champion-select push.
    virtual void endLiveView() = 0;
    // Whether games without a crew are counted and pushed too.
    [[nodiscard]] virtual bool autoRecordSolo() const = 0;

   protected:
    ~Host() = default;
  };
  // The retrieval's waits and retries.
  struct Waits {
    int eogMaxAttempts = 8;
    std::chrono::milliseconds eogRetryDelay{1'000};
    std::vector<std::chrono::milliseconds> directBackoffs{std::chrono::milliseconds(500), std::chrono::milliseconds(1'000),
                                                          std::chrono::milliseconds(2'000), std::chrono::milliseconds(3'000)};
    std::chrono::milliseconds mhRetryDelay{2'000};
    std::chrono::milliseconds backfillRetryDelay{350};
  };

  // `sleep`: the retrieval's waits (none: a plain wait on the scope).
  PostGame(Services& services, SessionReads& session, NightAccess& night, RoomSink& room, Host& host, GameRecord& games,
           LastDelivered& delivered, CrewEvidence& crew, Waits waits, PostGameSleeper sleep = {});

  // ---- retrieval (retrieval.cpp)
  // A post-game phase report: starts the retrieval task unless one runs or
  // the game is settled; true when it started one. Without a client, the
  // session's.
  bool startRetrieval(const ClientPtr& client = nullptr);
  // An end-of-game event's block, processed on a task of its own with the
  // fresh expected game id taken now.
  void onEndOfGameEvent(lcu::Value block);
  // The retrieval itself: end-of-game rounds, then the direct detail, then
  // match-list scans. `gen`: the generation it was started in.
  void retrieve(const Ctx& ctx, const ClientPtr& client, std::optional<std::uint64_t> gen = std::nullopt);
  // One end-of-game block; true when it settled the question for this game.
  bool processEog(const Ctx& ctx, const ClientPtr& client, const lcu::Value& block,
                  const std::optional<GameId>& expected, std::optional<std::uint64_t> gen = std::nullopt);
  // Fills missing augments of an augment-mode record in place.
  void backfillAugments(const Ctx& ctx, const ClientPtr& client, MatchIngestPayload& record);
  // The session or the account is going: its work ends and never delivers,
  // and every game is forgotten.
  void endSession();

  // ---- delivery (delivery.cpp)
  // One finished game into tonight's rounds and the bound room, at most once
  // per client session. Errors only for a record without players and a
  // refusal by the damage engine; duplicates, held-back games and failed
  // pushes are no error. `client` may be null (the session's client).
  Status deliver(const Ctx& ctx, const ClientPtr& client, MatchIngestPayload record, bool handImport,
                 std::int64_t playedAtMs, const std::string& modeOverride, bool push,
                 std::optional<std::uint64_t> gen = std::nullopt);

  // A game queued for the room before its round was on disk (a kill, or a
  // save that failed, came in between): settled from its own record unless
  // the night holds it, and given its annotated record once the round is on
  // disk. The caller holds the account lock with the entry's workspace open.
  RoomPushes::Held settleHeld(const OutboxEntry& entry);

  // ---- the solo guard's held-back games (crew_confirm.cpp, crew_status.cpp)
  // Accepts (settles and pushes) or ignores the pending suspected-crew game;
  // a round only for an accepted game.
  Result<std::optional<damage::RoundResult>> resolvePendingConfirm(const std::string& gameID, bool accept);
  // Settles and pushes the last game the solo guard stopped.
  Result<damage::RoundResult> acceptLastSoloSkip(const std::string& gameID);
  void dismissSoloSkip();
  [[nodiscard]] std::optional<PendingCrewConfirmation> pendingConfirm() const;
  [[nodiscard]] CrewStatusFlags crewFlags() const;
  // Whether champion-select seats may create tonight's roster.
  [[nodiscard]] bool seatsMayMakeRoster() const;
  // The crew verdict of one game; `client` may be null (the cached friends
  // are used as they are).
  [[nodiscard]] CrewEvaluation crewVerdict(const Ctx& ctx, const ClientPtr& client, const std::string& gameID,
                                           std::int64_t refTimeMs, bool custom, bool remake,
                                           const std::vector<MatchIngestPlayer>& players, bool useLive);
  // The same for the recent list: no client, no live game.
  [[nodiscard]] CrewEvaluation listVerdict(const std::string& gameID, std::int64_t refTimeMs, bool custom, bool remake,
                                           const std::vector<MatchIngestPlayer>& players) override;

  // Retrievals, end-of-game tasks, deliveries and decisions running now.
  [[nodiscard]] bool working() const { return work_.load(std::memory_order_acquire) > 0; }
  // The pending confirmation, the solo notices, the live pause and the crew caches.
  void fillStatus(Snapshot& s) const;

 private:
  struct NormaliserLocal {
    LocalIdentity player;
    lcu::FloorSnapshotPtr floors;
    std::shared_ptr<const lcu::ChampionLookup> champions;
    bool allTeams = false;
  };
  [[nodiscard]] NormaliserLocal normaliserLocal(const Ctx& ctx, const ClientPtr& client);
  void deliverDetail(const Ctx& ctx, const ClientPtr& client, const lcu::Value& detail,
                     std::optional<std::uint64_t> gen);
  bool sleep(const Ctx& ctx, std::chrono::milliseconds d) const;
  // A finished game's own co-play record, put in front of the recent games.
  void recordFinishedCoplay(std::optional<lcu::MatchCoplayRecord> rec);
  void recordCoplayFromIngest(std::int64_t playedAtMs, const MatchIngestPayload& record);
  // Where a held-back game is settled: the night, its workspace and room,
  // and the generation, all read under the account lock.
  struct Settled {
    std::shared_ptr<damage::Engine> damage;
    std::string workspace;
    Target room;
    std::uint64_t generation = 0;
  };
  [[nodiscard]] Settled settledHere() const;
  // Under the account lock, right after an acceptance's settlement: the
  // annotated record, queued for the room when it goes there.
  MatchIngestPayload annotateAndQueueLocked(const MatchIngestPayload& record, const damage::RoundResult& round,
                                            const Settled& at);
  // Common tail of the two acceptances: record and push the annotated game.
  damage::RoundResult recordAndPushAccepted(const MatchIngestPayload& annotated, const damage::RoundResult& round,
                                            const Settled& at,
                                            const std::function<std::string(const std::string&)>& successLog);
  // ---- the steps of deliver(), in the order a game takes them
  struct Delivery;
  // The duplicate test: false for a game already taken or a task of an ended session.
  bool takeFirstDelivery(Delivery& g, std::optional<std::uint64_t> gen);
  // Ends the live view and reads what the gates and the settlement need.
  void beginDelivery(Delivery& g, const ClientPtr& given, const std::string& modeOverride);
  // The crew gates: false when the game is held back (solo, suspected crew)
  // or is no game for tonight.
  bool passRemakeGate(const Ctx& ctx, Delivery& g);
  bool passCrewGate(const Ctx& ctx, Delivery& g);
  [[nodiscard]] bool rosterTypedByHand(const Delivery& g) const;
  void holdSolo(const Delivery& g, std::string notice, const std::string& logLine, bool keepRecord);
  void holdForConfirmation(const Delivery& g, const CrewEvaluation& ev);
  // Under the account lock: queued, settled, annotated and queued again;
  // false when the session or the workspace changed since the capture.
  bool settleAndQueue(Delivery& g);
  void queueUnsettledLocked(const Delivery& g);
  void queueAnnotatedLocked(const Delivery& g);
  // The two ends of a game that is not settled, each told to the user.
  Status dropStale(const Delivery& g);
  Status dropUnsettled(const Delivery& g);
  void announceSettled(const Delivery& g);
  void pushSettled(Delivery& g);
  // A settled game whose round could not be written: a warning naming it.
  void warnNotSaved(const std::string& gameID, const damage::PersistFailure& failure, bool queued);
  // A settled game's push, queued in its settlement's step, once now; with
  // a `generation`, only while its session and `workspace` are still current.
  void pushQueued(const std::string& workspace, const Target& target, const MatchIngestPayload& record,
                  std::optional<std::uint64_t> generation,
                  const std::function<std::string(const std::string&)>& successLog);

  // Counts one piece of work for the idle test while it runs.
  class Working {
   public:
    explicit Working(const PostGame& p) : n_(p.work_) { n_.fetch_add(1, std::memory_order_acq_rel); }
    ~Working() { n_.fetch_sub(1, std::memory_order_acq_rel); }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

   private:
    std::atomic<int>& n_;
  };

  Services& services_;
  SessionReads& session_;
  NightAccess& night_;
  RoomSink& room_;
  Host& host_;
  Waits waits_;
  PostGameSleeper sleep_;
  GameRecord& games_;
  LastDelivered& delivered_;
  CrewEvidence& crew_;
  mutable std::atomic<int> work_{0};
};

}  // namespace vt::engine
