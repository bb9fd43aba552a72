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

void Engine::SwitchAccountStorage(std::string accountID_, std::string storagePath_, std::string remarksPath_,
                                  bool lcuRoster) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);

  // A demo on screen stays on screen; only the session behind it changes.
  std::optional<NightState> demo;
  if (c.isDemo) demo = std::move(c.night);
  std::optional<FactorVote> demoVote = std::move(c.activeVote);
  const std::string preset = c.demoPreset;

  c.accountID = vt::text::trim(accountID_);
  c.storagePath = std::move(storagePath_);
  if (!remarksPath_.empty()) c.remarksPath = std::move(remarksPath_);

  c.readOnly = false;
  c.isDemo = false;
  c.demoPreset.clear();
  c.realStash.reset();
  c.activeVote.reset();
  c.night = NightState{};
  c.night.rosterSource = lcuRoster ? "lcu" : "manual";
  c.lobbySig.clear();
  c.lcuRosterUnconfirmed = false;
  c.tableSwitchDismissedSig.clear();
  c.sharedRemarksLoaded = false;
  c.remarksDirty = false;
  // Failures describe the files of the workspace being left.
  c.persistFailures.clearAll();

  loadWorkspaceLocked(c);

  if (demo) {
    c.stashRealSessionLocked();
    // The demo's stage over the new workspace's memories and dates.
    c.night.mode = demo->mode;
    c.night.rosterSource = std::move(demo->rosterSource);
    c.night.groupsLocked = demo->groupsLocked;
    c.night.players = std::move(demo->players);
    c.night.groups = std::move(demo->groups);
    c.night.hooks = std::move(demo->hooks);
    c.night.history = std::move(demo->history);
    c.night.activeRoundID = std::move(demo->activeRoundID);
    c.night.ledgerRule = std::move(demo->ledgerRule);
    c.demoPreset = preset;
    c.activeVote = std::move(demoVote);
    c.isDemo = true;
  }

  c.bumpLocked();
}

void Engine::SetReadOnly(bool value) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  if (c.readOnly == value) return;
  c.readOnly = value;
  c.bumpLocked();
}

std::uint64_t Engine::Rev() const {
  const EngineCore& c = *core_;
  std::lock_guard lock(c.snapshotMu);
  return c.published->rev;
}

vt::damage::Mode Engine::Mode() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return std::string(modeText(c.night.mode));
}

bool Engine::IsLCURosterUnconfirmed() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.night.rosterSource == "lcu" && c.lcuRosterUnconfirmed;
}

std::string Engine::AccountID() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.accountID;
}

bool Engine::IsReadOnly() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.readOnly;
}

std::string Engine::StoragePath() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.storagePath;
}

void Engine::SetSeed(std::int64_t seed) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  c.rng.seed(static_cast<std::uint64_t>(seed));
}

void Engine::SetNowFn(NowFn fn) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  c.nowFn = std::move(fn);
  c.publishLocked();  // the prompts are read on the new clock
}

void Engine::SetIDSource(NextID source) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  c.idSource = std::move(source);
}

void Engine::SetFileWriter(platform::FileWriter writer) { core_->saver.setWriter(std::move(writer)); }

std::optional<PersistFailure> Engine::LastPersistError() const { return core_->persistFailures.newest(); }

SaveRun Engine::SaveRun() const { return core_->persistFailures.run(); }

std::vector<SetAsideFile> Engine::TakeSetAsideFiles() {
  EngineCore& c = *core_;
  std::lock_guard lock(c.setAsideMu);
  return std::exchange(c.setAside, {});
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
