// The damage engine: one table's night of friendly damage matches for one
// workspace. One read-write lock guards the whole state; every public
// operation takes it once, and a change ends with persistLocked (revision
// raised, the new snapshot published, change signalled, the new state queued
// for the disk) or bumpLocked alone. The snapshot's readers (Snapshot, Rev)
// never take the lock. The files are written after the lock is released
// (damage/files/saver.h):
// an operation that changes something returns once its state (or a newer
// one) is on disk, and its answer carries the outcome of that save
// (Saved<...>::Outcome, SavedFlag::Outcome): a change can be made but not
// saved, and the caller is told so.
//
// The methods below are the whole interface; the state and the steps they
// are built from sit in the core behind `core_` (damage/engine_core.h,
// which only this folder includes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/lobby.h"
#include "common/signal.h"
#include "damage/roster/floors.h"
#include "damage/files/saver.h"
#include "damage/settle/settle.h"
#include "damage/snapshot.h"
#include "damage/settle/standings.h"
#include "damage/types.h"

namespace vt::damage {

// The ten badge colours; a player coloured by position takes entry i % 10.
inline constexpr std::string_view avatarPalette[10] = {
    "#D97757", "#5BB98C", "#6B9BD2", "#C99A4E", "#A97BD6",
    "#D46E8A", "#5BAEB7", "#8BB35B", "#CF7F4E", "#7C8EDB",
};

class EngineCore;

Factor clampFactor(Factor f);
// 125 -> "1.25", 100 -> "1.00".
std::string FormatFactor(Factor f);

class Engine {
 public:
  Engine(std::string accountID, std::string storagePath, std::string remarksPath, bool lcuRoster);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // ---- workspace and revision --------------------------------------------
  void SwitchAccountStorage(std::string accountID, std::string storagePath, std::string remarksPath,
                            bool lcuRoster);
  // The workspace is shown read-only (an offline checkout): a flag for the
  // panel, which refuses changing requests while it is on. The engine itself
  // keeps accepting and saving changes.
  void SetReadOnly(bool readOnly);
  // The published snapshot's revision; never waits for a change in progress.
  std::uint64_t Rev() const;
  ChangeSignal& Changes();
  const std::string& Instance() const;
  vt::damage::Mode Mode() const;
  bool IsLCURosterUnconfirmed() const;
  std::string AccountID() const;
  bool IsReadOnly() const;
  std::string StoragePath() const;
  // The shuffle's generator starts from the system's random source; tests
  // seed it so a draw repeats.
  void SetSeed(std::int64_t seed);
  // Tests fix the engine's clock; nothing in the program sets it. Ids of
  // rounds, hooks and votes come from this clock and a counter, so a night
  // replays with the same ids under a fixed clock.
  void SetNowFn(NowFn fn);
  // Tests give ids of their own; an empty source brings the clock-and-counter
  // ids back.
  void SetIDSource(NextID source);
  // Tests put a slow or failing disk under the session and remarks files;
  // the program uses the atomic writer.
  void SetFileWriter(platform::FileWriter writer);
  // The newest failed write of the session, remarks or archive file, if any
  // since the last successful one.
  std::optional<PersistFailure> LastPersistError() const;
  // The failed saves of the night's files (session, remarks, archive) as a
  // run: it begins with a failed write and ends with the next write after
  // which no file is failing; a workspace switch does not end it.
  vt::damage::SaveRun SaveRun() const;
  // The files the loads since the last call moved aside (or could not);
  // each is handed out once.
  std::vector<SetAsideFile> TakeSetAsideFiles();

  // ---- stake rule (ledger.cpp) ----
  // Stores the rule, normalised (never refused), re-prices every round of the
  // night with it and persists; gives the rule as stored.
  Saved<LedgerRule> SetLedgerRule(LedgerRule rule);
  Saved<LedgerRule> SetLedgerRule(std::string unit, std::int64_t mainStake, std::int64_t hookStake,
                                  bool allPairsHook);
  // ---- night clock and prompts (night.cpp) ----
  // Keeps an earlier night's ledger running through today's game night.
  void ContinueOvernightLedger();
  // Dismisses the table-switch prompt standing now; without one nothing changes.
  void ContinueCurrentTable();
  // ---- side hook commands (hook_commands.cpp) ----
  Saved<Result<SideHook>> AddHookWithOptions(const std::string& playerAID, const std::string& playerBID,
                                             std::int64_t ratioA, std::int64_t ratioB, bool usePersonalFactor,
                                             bool singleRound, const std::string& note);
  // Empty ids and ratios <= 0 keep the stored value; absent options too.
  Saved<Result<SideHook>> UpdateHookWithOptions(const std::string& hookID, const std::string& playerAID,
                                                const std::string& playerBID, std::int64_t ratioA, std::int64_t ratioB,
                                                std::optional<bool> usePersonalFactor, std::optional<bool> singleRound,
                                                std::optional<bool> active, std::optional<std::string> note);
  Saved<Status> DeleteHook(const std::string& hookID);
  // ---- archive (archive.cpp) ----
  // Records in damage/archive.h; named here through their class keys so
  // this header need not include it.
  // Every archived night (newest first, relabelled with the current remarks)
  // and everyone's totals over them and tonight's games. Fails when the
  // archive file cannot be read.
  Result<struct ArchiveView> ArchiveView() const;
  // Removes the archived night with this id, else the first night of this
  // date; "没有 %s 这场存档记录" when none matches.
  Status DeleteArchivedNight(std::string_view idOrDate);
  // The date of the archived night holding this game id, if any.
  std::optional<std::string> ArchivedGameDate(std::string_view gameID) const;
  // ---- match ingest (ingest.cpp) ----
  // Settles one finished game into tonight's rounds: a remake is recorded,
  // any other game is matched against the live roster or, when the roster
  // does not fit it (or the options say so), settled from its own players.
  // A game already in tonight's history comes back as stored (shown, no
  // write). Refused: a record without players that is no remake, an unknown
  // mode override, and a game of an archived night.
  Saved<Result<RoundResult>> ApplyMatchIngestWithOptions(const MatchIngestPayload& payload, IngestOptions options);
  // ---- standings and snapshot (standings.cpp, snapshot.cpp) ----
  // The whole damage state as one value. Built once per revision, when the
  // change is made: SharedSnapshot hands out that one read-only copy,
  // Snapshot a copy of it, SharedEncodedSnapshot it with its JSON text,
  // encoded then too. The two prompts are checked against the clock at every
  // call. None of them waits for a change in progress, however long that
  // holds the night (a slow disk under the archive, say).
  StateSnapshot Snapshot() const;
  std::shared_ptr<const StateSnapshot> SharedSnapshot() const;
  EncodedSnapshot SharedEncodedSnapshot() const;
  // Chooses the round the panel shows; bumps without a write.
  Status SelectRound(const std::string& roundID);
  // Archives tonight and starts an empty night; on an archive failure
  // nothing is cleared. Roster, hooks, memories and the rule stay.
  Saved<Status> ResetTonight();
  // ---- group commands (group_commands.cpp) ----
  Saved<Status> SetMode(std::string_view mode);
  Saved<Status> ShuffleGroups();
  void UnlockGroups();
  Saved<Status> SwapPlayers(const std::string& playerA, const std::string& playerB);
  // ---- known crew (crew.cpp) ----
  void AddKnownCrew(const std::string& puuid, const std::string& name, const std::string& source);
  // (known, reason); reason is "熟人备注", "已设系数", "曾同房车友" or empty.
  std::pair<bool, std::string> IsLocalAcquaintance(const std::string& puuid,
                                                   const std::string& riotName) const;
  // (display, personKey) with the remark applied.
  std::pair<std::string, std::string> ResolveDisplayAndPersonKey(const std::string& puuid,
                                                                 const std::string& riotName) const;
  // ---- votes (votes.cpp) ----
  Saved<Result<FactorVote>> StartFactorVote(const std::string& targetPlayerID, Factor proposed);
  Saved<Result<FactorVote>> CastVote(const std::string& voterPlayerID, bool approve);
  void CancelVote();
  // ---- roster editing (roster.cpp) ----
  // An empty name clears the remark and shows the game name again.
  Saved<Status> RenamePlayer(const std::string& playerID, const std::string& name);
  Saved<Status> SetPlayerExcluded(const std::string& playerID, bool excluded);
  Saved<Result<Player>> AddPlayer(const std::string& name);
  Saved<Status> RemovePlayer(const std::string& playerID);
  // Replaces the roster by 2..10 typed names; a host index out of range means 0.
  Saved<Status> SetManualRoster(const std::vector<std::string>& names, std::int64_t hostIndex);
  // ---- lobby and floors (lobby.cpp, floors.cpp) ----
  // Merges the game client's lobby into the roster. True when other people
  // (in the ten-player form also other teams) sit at the table or the mode
  // switched to or from "custom10"; a roster of the same people with new
  // details is still replaced and persisted, but gives false. No lobby, or
  // one without members, changes nothing.
  SavedFlag SyncLobbyMembers(const LobbySnapshot& lobby);
  // Empties a lobby-made roster after putting everybody's factor, remark and
  // exclusion away; true when it did.
  SavedFlag ClearLiveLobby();
  // Whether the roster is still the numbered waiting placeholder.
  bool IsUntouchedDefaultRoster() const;
  // Writes champion-select floors onto the roster, or, with `bootstrap` and
  // no real roster yet, builds the roster from 2 to 5 seats. True when the
  // roster, a floor or the groups changed (and the session was persisted).
  SavedFlag ApplyChampSelectFloorsWithBootstrap(const std::vector<FloorSeat>& seats, bool bootstrap);
  // Forgets every floor; true when some player had one.
  SavedFlag ClearLiveFloors();
  // ---- manual settlement (manual.cpp) ----
  // Settles typed damage, or records the game as a remake; gives the stored round.
  Saved<Result<RoundResult>> SettleManual(const ManualSettleInput& input);
  // ---- stored-round edits (round_edits.cpp) ----
  // Each settles one stored round again on a table rebuilt from the round
  // itself; the round keeps its id, number and times and becomes the shown
  // round. A blank round id means the shown round, else the newest.
  // Settles the round again under `mode`; `syncLiveMode` switches the live
  // table to it too, `syncCurrentHooks` uses the live side hooks instead of
  // the round's own and closes the single-round ones it settled.
  Saved<Result<RoundResult>> RecomputeRound(const std::string& roundID, const vt::damage::Mode& mode, bool syncLiveMode,
                                            bool syncCurrentHooks);
  // The newest stored round with exactly this game id; none for a blank id.
  std::optional<RoundResult> RoundByGameID(const std::string& gameID) const;
  // Takes a participant (player id or PUUID) out of the round and remembers
  // the person as not counted; the layout before is kept for a restore.
  Saved<Result<RoundResult>> ExcludePlayerFromRound(const std::string& roundID, const std::string& playerKey);
  // Brings an excluded participant back, forgets the exclusion and records
  // the person as known crew.
  Saved<Result<RoundResult>> RestorePlayerToRound(const std::string& roundID, const std::string& playerID);
  // delete and round hooks (round_ops.cpp)
  // Removes the round with exactly this (trimmed) id, numbers the rest again
  // and moves the selection off it; gives the removed round's game id.
  Saved<Result<std::string>> DeleteRound(const std::string& roundID);
  // Settles a side bet between two participants of a stored round from the
  // damage it recorded; a result over the same pair and single-round flag is
  // replaced in place. The round becomes the shown one.
  Saved<Result<RoundResult>> AddRoundHook(const std::string& roundID, const std::string& playerAID,
                                          const std::string& playerBID, std::int64_t ratioA, std::int64_t ratioB,
                                          bool usePersonalFactor, bool singleRound, const std::string& note);
  Saved<Result<RoundResult>> DeleteRoundHook(const std::string& roundID, const std::string& hookID);
  // ---- names and remarks (names.cpp, remarks.cpp) ----
  // In-game players (damage/roster/names.h) mapped onto the roster: one result per
  // input, in order. Read-only.
  std::vector<struct TeamResolveResult> ResolveTeamDisplayNames(
      const std::vector<struct TeamResolveInput>& inputs) const;
  // Shows the roster's names on a live telemetry record's player lines and
  // marks strangers; only SummonerName is rewritten.
  void ApplyAliasesToLiveTelemetry(LiveTelemetryPayload& payload) const;
  // remarks (remarks.cpp)
  // Sets (or, with an empty remark, clears) the remark of one game account,
  // named by PUUID or else by game name, in the roster, the memories and
  // every stored round; gives the account's shown name. Refused, with
  // nothing changed, when another person of the roster or of a round the
  // account played already shows the remark.
  Saved<Result<std::string>> SetAccountRemark(const std::string& puuid, const std::string& gameName,
                                              const std::string& remark);
  // ---- demo (demo.cpp) ----
  // Leaves a shown demo; false (and no revision) when none was shown.
  bool ExitDemo();
  // Shows a built-in demo night ("5p", "2+2+1", "solo", "2+2", "22", "hook",
  // "10p", "custom10"), adds a remake to it ("remake"), or goes back to the
  // real night ("real", "off", "exit"). Names are trimmed and compared
  // ignoring case; nothing is ever written. An unknown name is refused
  // without any change.
  Status LoadDemoPreset(const std::string& preset);
  // Opens a ready-made pending factor vote, first showing the five-player
  // demo when fewer than four players are counted. Never persisted.
  void OpenDemoVote();

 private:
  // This folder's white-box tests reach the core through it alone.
  friend class EngineTestPeer;
  std::unique_ptr<EngineCore> core_;
};

}  // namespace vt::damage
