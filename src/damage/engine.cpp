#include "damage/engine.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/ledger.h"
#include "damage/modes.h"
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

Engine::Engine(std::string accountID_, std::string storagePath_, std::string remarksPath_,
               bool lcuRoster) {
  const std::uint64_t t = systemNanos();
  storagePath = std::move(storagePath_);
  remarksPath = std::move(remarksPath_);
  accountID = vt::text::trim(accountID_);
  night.rosterSource = lcuRoster ? "lcu" : "manual";
  rng.seed(vt::platform::randomSeed());
  instance = fmt::format("{:x}", t);
  rev = 1;
  // Nobody else can see the engine yet; the lock only keeps the Locked
  // helpers' contract.
  std::unique_lock lock(mu);
  loadWorkspaceLocked(*this);
}

Engine::~Engine() { saver.drain(); }

void Engine::SwitchAccountStorage(std::string accountID_, std::string storagePath_,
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

void Engine::SetReadOnly(bool value) {
  std::unique_lock lock(mu);
  if (readOnly == value) return;
  readOnly = value;
  bumpLocked();
}

std::uint64_t Engine::Rev() const {
  std::shared_lock lock(mu);
  return rev;
}

vt::damage::Mode Engine::Mode() const {
  std::shared_lock lock(mu);
  return night.mode;
}

bool Engine::IsLCURosterUnconfirmed() const {
  std::shared_lock lock(mu);
  return night.rosterSource == "lcu" && lcuRosterUnconfirmed;
}

std::string Engine::AccountID() const {
  std::shared_lock lock(mu);
  return accountID;
}

bool Engine::IsReadOnly() const {
  std::shared_lock lock(mu);
  return readOnly;
}

std::string Engine::StoragePath() const {
  std::shared_lock lock(mu);
  return storagePath;
}

void Engine::SetSeed(std::int64_t seed) {
  std::unique_lock lock(mu);
  rng.seed(static_cast<std::uint64_t>(seed));
}

void Engine::SetNowFn(NowFn fn) {
  std::unique_lock lock(mu);
  nowFn = std::move(fn);
}

void Engine::SetIDSource(NextID source) {
  std::unique_lock lock(mu);
  idSource = std::move(source);
}

void Engine::SetFileWriter(platform::FileWriter writer) { saver.setWriter(std::move(writer)); }

std::optional<PersistFailure> Engine::LastPersistError() const { return persistFailures.newest(); }

void EngineCore::bumpLocked() {
  ++rev;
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

}  // namespace vt::damage
