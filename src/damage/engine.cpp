#include "damage/engine.h"

#include "damage/engine_core.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/archive.h"
#include "damage/night/ledger.h"
#include "damage/roster/modes.h"
#include "damage/roster/names.h"
#include "platform/atomic_file.h"
#include "platform/random_seed.h"

namespace vt::damage {

Factor clampFactor(Factor f) { return std::clamp(f, kMinFactor, kMaxFactor); }

std::string FormatFactor(Factor f) {
  // Integer digits, so every value prints exactly; 128 bits keep INT64_MIN's
  // magnitude representable.
  __int128 v = f;
  const bool negative = v < 0;
  if (negative) v = -v;
  const auto whole = static_cast<unsigned long long>(v / 100);
  const auto cents = static_cast<unsigned>(v % 100);
  return fmt::format("{}{}.{:02d}", negative ? "-" : "", whole, cents);
}

namespace {

std::uint64_t systemNanos() { return static_cast<std::uint64_t>(unixNanos(Clock::now())); }

// Loading steps shared by construction and the account switch: shared
// remarks first (they win over the session file's copies), then the session
// file, then the waiting seats for an empty manual table.
void loadWorkspaceLocked(EngineCore& e) {
  // The files are read back below: nothing of the state before may still be
  // on its way to them.
  e.saver.drain();
  // A write killed before its rename leaves its temporary copy behind.
  for (const std::string& path : {e.storagePath, e.remarksPath, e.archivePathLocked()}) {
    (void)vt::platform::removeLeftoverTempFiles(path);
  }
  e.loadSharedRemarksLocked();
  if (!e.storagePath.empty()) {
    e.loadFromDisk();
    (void)e.completeInterruptedArchivingLocked();
  }
  if (e.night.players.empty() && e.night.rosterSource != "lcu") e.seedDefaultWaitingRosterLocked();
}

}  // namespace

EngineCore::EngineCore(std::string accountID_, std::string storagePath_, std::string remarksPath_,
                       bool lcuRoster) {
  const std::uint64_t t = systemNanos();
  storagePath = std::move(storagePath_);
  remarksPath = std::move(remarksPath_);
  accountID = vt::text::trim(accountID_);
  night.rosterSource = lcuRoster ? "lcu" : "manual";
  rng.seed(vt::platform::randomSeed());
  instance = fmt::format("{:x}", t);
  rev = 1;
  // A run of failed saves that begins or ends shows at once, even when the
  // change whose save it was has long been announced.
  persistFailures.onRunChange([this] { changeCh.raise(); });
  // Nobody else can see the engine yet; the lock only keeps the Locked
  // helpers' contract.
  std::unique_lock lock(mu);
  loadWorkspaceLocked(*this);
  publishLocked();
}

EngineCore::~EngineCore() { saver.drain(); }

Engine::Engine(std::string accountID, std::string storagePath, std::string remarksPath, bool lcuRoster)
    : core_(std::make_unique<EngineCore>(std::move(accountID), std::move(storagePath), std::move(remarksPath),
                                         lcuRoster)) {}

Engine::~Engine() = default;

ChangeSignal& Engine::Changes() { return core_->changeCh; }
const std::string& Engine::Instance() const { return core_->instance; }

// The operations, each on the core.
void Engine::SwitchAccountStorage(std::string accountID, std::string storagePath, std::string remarksPath,
                                  bool lcuRoster) {
  return core_->SwitchAccountStorage(std::move(accountID), std::move(storagePath), std::move(remarksPath), lcuRoster);
}
void Engine::SetReadOnly(bool readOnly) { return core_->SetReadOnly(readOnly); }
std::uint64_t Engine::Rev() const { return core_->Rev(); }
vt::damage::Mode Engine::Mode() const { return core_->Mode(); }
bool Engine::IsLCURosterUnconfirmed() const { return core_->IsLCURosterUnconfirmed(); }
std::string Engine::AccountID() const { return core_->AccountID(); }
bool Engine::IsReadOnly() const { return core_->IsReadOnly(); }
std::string Engine::StoragePath() const { return core_->StoragePath(); }
void Engine::SetSeed(std::int64_t seed) { return core_->SetSeed(seed); }
void Engine::SetNowFn(NowFn fn) { return core_->SetNowFn(std::move(fn)); }
void Engine::SetIDSource(NextID source) { return core_->SetIDSource(std::move(source)); }
void Engine::SetFileWriter(platform::FileWriter writer) { return core_->SetFileWriter(std::move(writer)); }
std::optional<PersistFailure> Engine::LastPersistError() const { return core_->LastPersistError(); }
SaveRun Engine::SaveRun() const { return core_->SaveRun(); }
std::vector<SetAsideFile> Engine::TakeSetAsideFiles() { return core_->TakeSetAsideFiles(); }
Saved<LedgerRule> Engine::SetLedgerRule(LedgerRule rule) { return core_->SetLedgerRule(std::move(rule)); }
Saved<LedgerRule> Engine::SetLedgerRule(std::string unit, std::int64_t mainStake, std::int64_t hookStake,
                                        bool allPairsHook) {
  return core_->SetLedgerRule(std::move(unit), mainStake, hookStake, allPairsHook);
}
void Engine::ContinueOvernightLedger() { return core_->ContinueOvernightLedger(); }
void Engine::ContinueCurrentTable() { return core_->ContinueCurrentTable(); }
Saved<Result<SideHook>> Engine::AddHookWithOptions(const std::string& playerAID, const std::string& playerBID,
                                                   std::int64_t ratioA, std::int64_t ratioB, bool usePersonalFactor,
                                                   bool singleRound, const std::string& note) {
  return core_->AddHookWithOptions(playerAID, playerBID, ratioA, ratioB, usePersonalFactor, singleRound, note);
}
Saved<Result<SideHook>> Engine::UpdateHookWithOptions(const std::string& hookID, const std::string& playerAID,
                                                      const std::string& playerBID, std::int64_t ratioA,
                                                      std::int64_t ratioB, std::optional<bool> usePersonalFactor,
                                                      std::optional<bool> singleRound, std::optional<bool> active,
                                                      std::optional<std::string> note) {
  return core_->UpdateHookWithOptions(hookID, playerAID, playerBID, ratioA, ratioB, std::move(usePersonalFactor),
                                      std::move(singleRound), std::move(active), std::move(note));
}
Saved<Status> Engine::DeleteHook(const std::string& hookID) { return core_->DeleteHook(hookID); }
Result<struct ArchiveView> Engine::ArchiveView() const { return core_->ArchiveView(); }
Status Engine::DeleteArchivedNight(std::string_view idOrDate) {
  return core_->DeleteArchivedNight(std::move(idOrDate));
}
std::optional<std::string> Engine::ArchivedGameDate(std::string_view gameID) const {
  return core_->ArchivedGameDate(std::move(gameID));
}
Saved<Result<RoundResult>> Engine::ApplyMatchIngestWithOptions(const MatchIngestPayload& payload,
                                                               IngestOptions options) {
  return core_->ApplyMatchIngestWithOptions(payload, std::move(options));
}
StateSnapshot Engine::Snapshot() const { return core_->Snapshot(); }
std::shared_ptr<const StateSnapshot> Engine::SharedSnapshot() const { return core_->SharedSnapshot(); }
EncodedSnapshot Engine::SharedEncodedSnapshot() const { return core_->SharedEncodedSnapshot(); }
Status Engine::SelectRound(const std::string& roundID) { return core_->SelectRound(roundID); }
Saved<Status> Engine::ResetTonight() { return core_->ResetTonight(); }
Saved<Status> Engine::SetMode(std::string_view mode) { return core_->SetMode(std::move(mode)); }
Saved<Status> Engine::ShuffleGroups() { return core_->ShuffleGroups(); }
void Engine::UnlockGroups() { return core_->UnlockGroups(); }
Saved<Status> Engine::SwapPlayers(const std::string& playerA, const std::string& playerB) {
  return core_->SwapPlayers(playerA, playerB);
}
void Engine::AddKnownCrew(const std::string& puuid, const std::string& name, const std::string& source) {
  return core_->AddKnownCrew(puuid, name, source);
}
std::pair<bool, std::string> Engine::IsLocalAcquaintance(const std::string& puuid, const std::string& riotName) const {
  return core_->IsLocalAcquaintance(puuid, riotName);
}
std::pair<std::string, std::string> Engine::ResolveDisplayAndPersonKey(const std::string& puuid,
                                                                       const std::string& riotName) const {
  return core_->ResolveDisplayAndPersonKey(puuid, riotName);
}
Saved<Result<FactorVote>> Engine::StartFactorVote(const std::string& targetPlayerID, Factor proposed) {
  return core_->StartFactorVote(targetPlayerID, proposed);
}
Saved<Result<FactorVote>> Engine::CastVote(const std::string& voterPlayerID, bool approve) {
  return core_->CastVote(voterPlayerID, approve);
}
void Engine::CancelVote() { return core_->CancelVote(); }
Saved<Status> Engine::RenamePlayer(const std::string& playerID, const std::string& name) {
  return core_->RenamePlayer(playerID, name);
}
Saved<Status> Engine::SetPlayerExcluded(const std::string& playerID, bool excluded) {
  return core_->SetPlayerExcluded(playerID, excluded);
}
Saved<Result<Player>> Engine::AddPlayer(const std::string& name) { return core_->AddPlayer(name); }
Saved<Status> Engine::RemovePlayer(const std::string& playerID) { return core_->RemovePlayer(playerID); }
Saved<Status> Engine::SetManualRoster(const std::vector<std::string>& names, std::int64_t hostIndex) {
  return core_->SetManualRoster(names, hostIndex);
}
SavedFlag Engine::SyncLobbyMembers(const LobbySnapshot& lobby) { return core_->SyncLobbyMembers(lobby); }
SavedFlag Engine::ClearLiveLobby() { return core_->ClearLiveLobby(); }
bool Engine::IsUntouchedDefaultRoster() const { return core_->IsUntouchedDefaultRoster(); }
SavedFlag Engine::ApplyChampSelectFloorsWithBootstrap(const std::vector<FloorSeat>& seats, bool bootstrap) {
  return core_->ApplyChampSelectFloorsWithBootstrap(seats, bootstrap);
}
SavedFlag Engine::ClearLiveFloors() { return core_->ClearLiveFloors(); }
Saved<Result<RoundResult>> Engine::SettleManual(const ManualSettleInput& input) { return core_->SettleManual(input); }
Saved<Result<RoundResult>> Engine::RecomputeRound(const std::string& roundID, const vt::damage::Mode& mode,
                                                  bool syncLiveMode, bool syncCurrentHooks) {
  return core_->RecomputeRound(roundID, mode, syncLiveMode, syncCurrentHooks);
}
std::optional<RoundResult> Engine::RoundByGameID(const std::string& gameID) const {
  return core_->RoundByGameID(gameID);
}
Saved<Result<RoundResult>> Engine::ExcludePlayerFromRound(const std::string& roundID, const std::string& playerKey) {
  return core_->ExcludePlayerFromRound(roundID, playerKey);
}
Saved<Result<RoundResult>> Engine::RestorePlayerToRound(const std::string& roundID, const std::string& playerID) {
  return core_->RestorePlayerToRound(roundID, playerID);
}
Saved<Result<std::string>> Engine::DeleteRound(const std::string& roundID) { return core_->DeleteRound(roundID); }
Saved<Result<RoundResult>> Engine::AddRoundHook(const std::string& roundID, const std::string& playerAID,
                                                const std::string& playerBID, std::int64_t ratioA, std::int64_t ratioB,
                                                bool usePersonalFactor, bool singleRound, const std::string& note) {
  return core_->AddRoundHook(roundID, playerAID, playerBID, ratioA, ratioB, usePersonalFactor, singleRound, note);
}
Saved<Result<RoundResult>> Engine::DeleteRoundHook(const std::string& roundID, const std::string& hookID) {
  return core_->DeleteRoundHook(roundID, hookID);
}
std::vector<struct TeamResolveResult> Engine::ResolveTeamDisplayNames(
    const std::vector<struct TeamResolveInput>& inputs) const {
  return core_->ResolveTeamDisplayNames(inputs);
}
void Engine::ApplyAliasesToLiveTelemetry(LiveTelemetryPayload& payload) const {
  return core_->ApplyAliasesToLiveTelemetry(payload);
}
Saved<Result<std::string>> Engine::SetAccountRemark(const std::string& puuid, const std::string& gameName,
                                                    const std::string& remark) {
  return core_->SetAccountRemark(puuid, gameName, remark);
}
bool Engine::ExitDemo() { return core_->ExitDemo(); }
Status Engine::LoadDemoPreset(const std::string& preset) { return core_->LoadDemoPreset(preset); }
void Engine::OpenDemoVote() { return core_->OpenDemoVote(); }

void EngineCore::SwitchAccountStorage(std::string accountID_, std::string storagePath_,
                                  std::string remarksPath_, bool lcuRoster) {
  std::unique_lock lock(mu);

  // A demo on screen stays on screen; only the session behind it changes.
  std::optional<NightState> demo;
  if (isDemo) demo = std::move(night);
  std::optional<FactorVote> demoVote = std::move(activeVote);
  const std::string preset = demoPreset;

  accountID = vt::text::trim(accountID_);
  storagePath = std::move(storagePath_);
  if (!remarksPath_.empty()) remarksPath = std::move(remarksPath_);

  readOnly = false;
  isDemo = false;
  demoPreset.clear();
  realStash.reset();
  activeVote.reset();
  night = NightState{};
  night.rosterSource = lcuRoster ? "lcu" : "manual";
  lobbySig.clear();
  lcuRosterUnconfirmed = false;
  tableSwitchDismissedSig.clear();
  sharedRemarksLoaded = false;
  remarksDirty = false;
  // Failures describe the files of the workspace being left.
  persistFailures.clearAll();

  loadWorkspaceLocked(*this);

  if (demo) {
    stashRealSessionLocked();
    // The demo's stage over the new workspace's memories and dates.
    night.mode = std::move(demo->mode);
    night.rosterSource = std::move(demo->rosterSource);
    night.groupsLocked = demo->groupsLocked;
    night.players = std::move(demo->players);
    night.groups = std::move(demo->groups);
    night.hooks = std::move(demo->hooks);
    night.history = std::move(demo->history);
    night.activeRoundID = std::move(demo->activeRoundID);
    night.ledgerRule = std::move(demo->ledgerRule);
    demoPreset = preset;
    activeVote = std::move(demoVote);
    isDemo = true;
  }

  bumpLocked();
}

void EngineCore::SetReadOnly(bool value) {
  std::unique_lock lock(mu);
  if (readOnly == value) return;
  readOnly = value;
  bumpLocked();
}

std::uint64_t EngineCore::Rev() const {
  std::lock_guard lock(snapshotMu);
  return published->rev;
}

vt::damage::Mode EngineCore::Mode() const {
  std::shared_lock lock(mu);
  return night.mode;
}

bool EngineCore::IsLCURosterUnconfirmed() const {
  std::shared_lock lock(mu);
  return night.rosterSource == "lcu" && lcuRosterUnconfirmed;
}

std::string EngineCore::AccountID() const {
  std::shared_lock lock(mu);
  return accountID;
}

bool EngineCore::IsReadOnly() const {
  std::shared_lock lock(mu);
  return readOnly;
}

std::string EngineCore::StoragePath() const {
  std::shared_lock lock(mu);
  return storagePath;
}

void EngineCore::SetSeed(std::int64_t seed) {
  std::unique_lock lock(mu);
  rng.seed(static_cast<std::uint64_t>(seed));
}

void EngineCore::SetNowFn(NowFn fn) {
  std::unique_lock lock(mu);
  nowFn = std::move(fn);
  publishLocked();  // the prompts are read on the new clock
}

void EngineCore::SetIDSource(NextID source) {
  std::unique_lock lock(mu);
  idSource = std::move(source);
}

void EngineCore::SetFileWriter(platform::FileWriter writer) { saver.setWriter(std::move(writer)); }

std::optional<PersistFailure> EngineCore::LastPersistError() const { return persistFailures.newest(); }

SaveRun EngineCore::SaveRun() const { return persistFailures.run(); }

std::vector<SetAsideFile> EngineCore::TakeSetAsideFiles() {
  std::lock_guard lock(setAsideMu);
  return std::exchange(setAside, {});
}

void EngineCore::bumpLocked() {
  ++rev;
  if (currentOp != nullptr) {
    publishPending = true;  // once, as the operation ends
    return;
  }
  publishLocked();
  changeCh.raise();
}

std::string EngineCore::nextIDLocked(std::string_view prefix) {
  if (idSource) return idSource(prefix);
  ++seq;
  return fmt::format("{}_{}_{}", prefix, unixNanos(now()), seq);
}

NextID EngineCore::nextIDFnLocked() {
  return [this](std::string_view prefix) { return nextIDLocked(prefix); };
}

std::vector<Player> EngineCore::activePlayersLocked() const { return countedPlayers(night.players); }

void EngineCore::recordPersistFailureLocked(std::string what, const Error& err) {
  persistFailures.record(std::move(what), err, now());
}

void EngineCore::clearPersistFailureLocked(std::string_view what) { persistFailures.clear(what); }

void EngineCore::noteSetAsideLocked(SetAsideFile file, const Error& notice) {
  persistFailures.recordAtLoad(file.what, notice, now());
  std::lock_guard lock(setAsideMu);
  setAside.push_back(std::move(file));
}

}  // namespace vt::damage
