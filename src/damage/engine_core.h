// The damage engine's state and the steps its operations are made of. Only
// this folder includes it: damage::Engine holds the core behind a pointer,
// and each public operation, written on Engine, works on the core's state
// and steps, so other folders see the operations alone, while the folder's
// own code (and its tests, through EngineTestPeer) works on the state
// directly. Methods ending in Locked expect the caller to hold `mu`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/lobby.h"
#include "common/signal.h"
#include "damage/roster/floors.h"
#include "damage/night/ledger.h"
#include "damage/roster/modes.h"
#include "damage/night/prompts.h"
#include "damage/files/saver.h"
#include "damage/settle/settle.h"
#include "damage/snapshot.h"
#include "damage/settle/standings.h"
#include "damage/types.h"

namespace vt::damage {

// One table's night: everything a demo replaces and leaving it brings back.
// The demo stash is a copy of it, a fresh night an assignment, and the
// snapshot and the saver read it. The live table's marks (lobbySig,
// lcuRosterUnconfirmed, tableSwitchDismissedSig) live beside it and are not
// stashed.
struct NightState {
  vt::MatchMode mode = vt::MatchMode::k221;
  std::string rosterSource = "manual";
  bool groupsLocked = false;
  std::vector<Player> players;
  std::vector<Group> groups;
  std::vector<SideHook> hooks;
  RoundList history;
  std::string activeRoundID;
  std::map<std::string, Factor> factorMemory;
  std::map<std::string, std::string> aliasMemory;
  std::map<std::string, bool> excludedMemory;
  std::map<std::string, KnownCrewEntry> knownCrew;
  std::string sessionDate;
  std::string lastRoundAt;
  std::string overnightDismissedDate;
  // Each workspace's night is priced under its own rule: a demo, or a switch
  // made while one is shown, must not hand one workspace's rule to another.
  LedgerRule ledgerRule = DefaultLedgerRule();
};

// to_json's bytes for the snapshot, compact, with the rounds of its history
// taken from `historyJson` (the compact text of each, in order) instead of
// being encoded again.
[[nodiscard]] std::string encodeSnapshot(const StateSnapshot& s, std::span<const RoundText> historyJson);

class EngineCore {
 public:
  EngineCore(std::string accountID, std::string storagePath, std::string remarksPath, bool lcuRoster);
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;
  ~EngineCore();

  // The write lock of one public operation: a change persisted under it is
  // saved once the lock is released (below, after the class).
  class WriteOp;

  // ---- core (engine.cpp) ---------------------------------------------------
  void bumpLocked();
  // A new id from the id source: "<prefix>_<clock ns>_<count>" unless a test
  // put its own source in.
  std::string nextIDLocked(std::string_view prefix);
  // nextIDLocked as a function, for steps that take their id source.
  NextID nextIDFnLocked();
  std::vector<Player> activePlayersLocked() const;
  TimePoint now() const;
  std::string todayDateStr() const;
  void recordPersistFailureLocked(std::string what, const Error& err);
  // A file this load could not read: kept as its notice until the file is
  // written, and handed out once (TakeSetAsideFiles).
  void noteSetAsideLocked(SetAsideFile file, const Error& notice);
  void clearPersistFailureLocked(std::string_view what);

  // ---- remarks and session file (session_file.cpp) ----
  void loadSharedRemarksLocked();
  void persistLocked();
  void loadFromDisk();

  // ---- stake rule and ledger (ledger.cpp, night_ledger.cpp) ----
  void applyLedgerLocked(RoundResult& round);
  void refreshLedgerLocked();

  // ---- night clock and prompts (prompts.cpp, night.cpp) ----
  PromptSource promptSourceLocked() const;
  std::optional<TableSwitchInfo> computeTableSwitchLocked() const;
  void stampRoundPlayedAtLocked(RoundResult& round, std::int64_t playedAtMs, bool setLabel) const;

  // ---- settlement (settle.cpp, report.cpp) ----
  // Settles the live table with one game's numbers (settleRound); the round
  // comes back with ledger and report, not yet in the history. A live layout
  // that no longer fits the roster or mode is replaced first.
  RoundResult settleLiveTableLocked(const GameNumbers& game);
  // Appends a voided game and makes it the shown round; the caller persists.
  RoundResult recordRemakeLocked(const std::string& gameID, const std::string& queueName, std::int64_t durationSec,
                                 const std::string& reason);
  // sessionDate and lastRoundAt from the round played last.
  void syncSessionTimestampsLocked();

  // ---- side hooks (hook_commands.cpp) ----
  // Switches off the single-round duels that `round` scored; no persist.
  void completeSingleRoundHooksLocked(const RoundResult& round);

  // ---- archive (archive.cpp, archive_view.cpp) ----
  std::string archivePathLocked() const;
  Result<struct archiveFile> readArchiveLocked() const;
  // readArchiveLocked for a caller about to write: a damaged file is moved
  // aside first, so that no later write can replace it.
  Result<struct archiveFile> readArchiveForWriteLocked();
  Status writeArchiveLocked(std::int64_t version, std::vector<struct ArchivedNight> nights);
  // The date of the archived night holding the game; none while a demo is
  // shown.
  std::optional<std::string> archivedGameDateLocked(std::string_view gameID) const;
  // The same from the archive file, demo or not: the real session's archive
  // lies beside the session file either way.
  std::optional<std::string> archiveFileGameDateLocked(std::string_view gameID) const;
  struct ArchivedNight buildArchivedNightLocked() const;
  struct ArchivedNight withCurrentRemarksLocked(struct ArchivedNight archived) const;
  // Stores tonight in the archive, merged into a stored table of the same
  // crew or added as a further night; the caller clears tonight.
  Status archiveNightLocked();
  // Before a game of a later game night is settled: archives and clears the
  // earlier night; a failure keeps it and stays readable as "archive".
  void rollNightIfNeededLocked();
  // Empties the history and the night's dates and dismissals; no persist.
  void clearNightLocked();
  // At load: when every game of tonight is already archived (a kill came
  // between the archive write and the cleared session), clears tonight and
  // persists; true when it did.
  bool completeInterruptedArchivingLocked();

  // ---- match ingest (ingest.cpp, ingest_decoupled.cpp) ----
  // The two settling roads, after the admission checks and the night
  // roll-over.
  RoundResult settleCoupledIngestLocked(const std::string& queueName, const MatchIngestPayload& payload,
                                        const IngestOptions& options, bool positional);
  RoundResult settleDecoupledIngestLocked(const std::string& queueName, const MatchIngestPayload& payload,
                                          const IngestOptions& options);

  // ---- standings and snapshot (standings.cpp, snapshot.cpp) ----
  // The snapshot without its clock-dependent prompts.
  StateSnapshot buildSnapshotLocked() const;
  // buildSnapshotLocked without what is made from the rest of the snapshot
  // (completeSnapshot).
  StateSnapshot gatherSnapshotLocked() const;
  // Makes the night as it stands now what the snapshot's readers get (see
  // Published). Called for every new revision, before the change is
  // signalled; an operation (WriteOp) publishes once, as it ends, however
  // often it bumped.
  void publishLocked();
  // The published snapshot with the prompts as of now, and its text when
  // `withJson`; never takes `mu`.
  EncodedSnapshot readPublished(bool withJson) const;

  // ---- groups and modes (group_commands.cpp, modes.cpp) ----
  // Pads a short manual roster to ten placeholder seats for "custom10".
  void padCustom10RosterLocked();
  vt::MatchMode playModeLocked() const;
  std::string modeFormulaLocked() const;
  bool groupsValidForLocked(const std::vector<Group>& groups) const;
  bool groupsValidLocked() const;
  bool groupsFollowFloorsLocked() const;
  void seedDefaultWaitingRosterLocked();
  void buildDefaultGroupsLocked(bool shuffle);

  // ---- known crew (crew.cpp) ----
  void rememberKnownCrewLocked(const std::string& puuid, const std::string& name, const std::string& source);
  void clearExcludedForMemberLocked(const std::string& puuid, std::int64_t summonerID, const std::string& name);

  // ---- votes (votes.cpp) ----
  // Counts the ballots, decides, and applies an approved factor to the roster.
  void evaluateVoteLocked(FactorVote& vote);
  // A renamed player's name wherever the open vote shows it.
  void renameInVoteLocked(const std::string& playerID, const std::string& name);
  // Drops the open vote when the player is its target or its abstainer.
  void dropVoteForPlayerLocked(const std::string& playerID);

  // ---- lobby (lobby.cpp) ----
  // "manual" source, unlocked groups, no hooks, and only untouched "slot_"
  // seats named "N号玩家" in order (an empty roster counts).
  bool isUntouchedDefaultSlotRosterLocked() const;

  // ---- identity memories (identity.cpp) ----
  bool hasConflictingPUUIDForNameLocked(const std::string& puuid, const std::string& name) const;
  bool hasConflictingTagLineForNameLocked(const std::string& tag, const std::string& name) const;
  void rememberFactorLocked(const Player& p);
  Factor recallFactorLocked(const Player& p) const;
  void rememberAliasLocked(const Player& p);
  std::string recallAliasLocked(const Player& p) const;
  void rememberExcludedLocked(const Player& p);
  bool recallExcludedLocked(const Player& p) const;
  // A newly seated player takes the factor, remark and exclusion remembered
  // for the person.
  void recallMemoriesLocked(Player& p) const;

  // ---- names and remarks (names.cpp, remarks.cpp) ----
  // The roster matcher behind ResolveTeamDisplayNames.
  std::vector<struct TeamResolveResult> resolveTeamDisplayNamesLocked(
      const std::vector<struct TeamResolveInput>& inputs) const;
  void backfillSettledIdentityLocked();
  void syncHistoryRemarksLocked();

  // ---- demo (demo.cpp) ----
  void stashRealSessionLocked();
  // Leaves a shown demo and brings the real session back; no bump, no write.
  void exitDemoLocked();

  // ---- state ---------------------------------------------------------------
  mutable std::shared_mutex mu;
  std::string storagePath;
  std::string remarksPath;
  std::string accountID;
  bool readOnly = false;
  bool sharedRemarksLoaded = false;
  bool remarksDirty = false;
  NightState night;
  bool isDemo = false;
  std::string demoPreset;
  std::optional<FactorVote> activeVote;
  // The real night while a demo is shown.
  std::optional<NightState> realStash;
  std::string lobbySig;
  bool lcuRosterUnconfirmed = false;
  std::string tableSwitchDismissedSig;
  // The session file could be neither read nor moved aside: persisting
  // leaves it alone until the workspace is loaded again.
  bool sessionFileHeld = false;
  NowFn nowFn;
  NextID idSource;  // empty: the clock and `seq`
  std::mt19937_64 rng;
  std::uint64_t seq = 0;
  std::uint64_t rev = 1;
  std::string instance;
  ChangeSignal changeCh;
  // Guarded by their own locks, not by `mu`: saves end outside it.
  FailureLog persistFailures;
  Saver saver{persistFailures};
  // Files the loads moved aside, not yet handed out; a leaf lock.
  std::mutex setAsideMu;
  std::vector<SetAsideFile> setAside;
  // The stored rounds' texts as the last save and the last published
  // snapshot took them (under `mu`).
  RoundTexts roundTexts;
  WriteOp* currentOp = nullptr;  // the operation holding `mu` for writing, if any
  // The operation raised the revision: it publishes as it ends.
  bool publishPending = false;
  // Game id -> date of the archived night holding it, for the file as it was
  // when indexed.
  struct ArchiveGameIndex {
    std::string path;
    std::uint64_t fileID = 0;
    std::uint64_t size = 0;
    TimePoint modTime{};
    std::map<std::string, std::string> dates;
  };
  mutable std::mutex archiveIndexMu;
  mutable ArchiveGameIndex archiveIndex;
  // What the last change published (publishLocked), for readers that never
  // take `mu`. The change only gathers the night, its rounds shared with
  // their compact texts, and the dates, dismissals and clock the prompts are
  // read from; the first reader that asks makes the standings, the ledger
  // and the prompts, and the first that asks for it the text, each once.
  struct Published {
    std::uint64_t rev = 0;
    std::vector<RoundText> historyJson;
    std::string sessionDate, lastRoundAt, overnightDismissedDate, tableSwitchDismissedSig;
    NowFn now;

    [[nodiscard]] const std::shared_ptr<const StateSnapshot>& snapshot() const;
    [[nodiscard]] const std::shared_ptr<const std::string>& json() const;

    // The night as gathered, until the first reader completes it.
    mutable StateSnapshot draft;
    mutable std::once_flag snapshotDone, jsonDone;
    mutable std::shared_ptr<const StateSnapshot> completed;
    mutable std::shared_ptr<const std::string> text;
  };
  // The published snapshot again with prompts the clock has changed since,
  // and its text once asked for. Dropped by every publish.
  struct Reprompted {
    const Published* of = nullptr;  // compared, never followed
    std::shared_ptr<const StateSnapshot> snapshot;
    std::shared_ptr<const std::string> json;
  };
  // Taken under `mu` by the publisher and alone by the readers.
  mutable std::mutex snapshotMu;
  std::shared_ptr<const Published> published;
  mutable std::shared_ptr<const Reprompted> reprompted;
};

class EngineCore::WriteOp {
 public:
  explicit WriteOp(EngineCore& e) : e_(e), lock_(e.mu) { e_.currentOp = this; }
  ~WriteOp() { (void)finish(); }
  WriteOp(const WriteOp&) = delete;
  WriteOp& operator=(const WriteOp&) = delete;

  // persistLocked under this operation: its revision is saved at the end.
  void wantSave(std::uint64_t rev) { rev_ = rev; }

  // Publishes and signals the change, if any, releases the lock, then waits
  // for the save of the change.
  SaveOutcome finish() {
    if (lock_.owns_lock()) {
      e_.currentOp = nullptr;
      if (std::exchange(e_.publishPending, false)) {
        e_.publishLocked();
        e_.changeCh.raise();
      }
      lock_.unlock();
    }
    if (rev_ != 0) outcome_ = e_.saver.waitFor(std::exchange(rev_, 0));
    return outcome_;
  }

  // The answer together with the outcome of saving the change.
  template <class U>
  struct Answer {
    U value;
    SaveOutcome outcome;
    template <class T>
    operator Saved<T>() && {  // NOLINT: converts to whichever Saved the operation returns
      return Saved<T>(T(std::move(value)), std::move(outcome));
    }
    operator SavedFlag() &&
      requires std::is_same_v<U, bool>
    {  // NOLINT
      return SavedFlag{value, std::move(outcome)};
    }
  };
  template <class U>
  Answer<std::decay_t<U>> done(U&& value) {
    SaveOutcome outcome = finish();
    return {std::forward<U>(value), std::move(outcome)};
  }

 private:
  EngineCore& e_;
  std::unique_lock<std::shared_mutex> lock_;
  std::uint64_t rev_ = 0;
  SaveOutcome outcome_;
};

}  // namespace vt::damage
