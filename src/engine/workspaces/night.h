// The night's operations as the control panel asks for them: each calls the
// damage engine of the active workspace and, where the change shows on the
// HUD, redraws it, so a caller never reaches the damage engine itself. It
// owns no state; the damage engine owns the night and its lock.
// Takes the engine's services (the HUD redraw), the night (its damage
// engine, whether it is an offline checkout) and the root's steps that span
// parts (its Host).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "engine/seams.h"

namespace vt::engine {

class NightOps {
 public:
  // The root's steps that reach past the night.
  class Host {
   public:
    // Forgets the last delivered game when it is `gameID` (any, when
    // empty); redraws the HUD.
    virtual void ClearLastIngestForGame(const std::string& gameID) = 0;
    // Archives the offline checkout's night to its account and leaves for
    // the manual workspace.
    virtual Status CompleteOfflineCheckoutArchive() = 0;

   protected:
    ~Host() = default;
  };

  NightOps(Services& services, const NightAccess& night, Host& host) : services_(services), night_(night), host_(host) {}

  // ---- what the night shows
  [[nodiscard]] damage::StateSnapshot Snapshot() const { return d()->Snapshot(); }
  // Shared until the night or a clock-dependent prompt changes.
  [[nodiscard]] auto SharedSnapshot() const { return d()->SharedSnapshot(); }
  // The same with its JSON text, encoded when the change was made.
  [[nodiscard]] auto SharedEncodedSnapshot() const { return d()->SharedEncodedSnapshot(); }
  [[nodiscard]] std::uint64_t Rev() const { return d()->Rev(); }
  [[nodiscard]] auto Instance() const { return d()->Instance(); }
  // The revision and the instance read from one night, so a workspace
  // switch between the two reads cannot pair one night's revision with
  // another's instance.
  struct Mark {
    std::uint64_t rev = 0;
    std::string instance;
  };
  [[nodiscard]] Mark ChangeMark() const {
    const auto dm = d();
    return Mark{dm->Rev(), dm->Instance()};
  }
  [[nodiscard]] damage::Mode Mode() const { return d()->Mode(); }
  [[nodiscard]] auto ArchiveView() const { return d()->ArchiveView(); }

  // ---- the format and the groups
  auto SetMode(const std::string& mode) { return d()->SetMode(mode); }
  auto ShuffleGroups() { return d()->ShuffleGroups(); }
  void UnlockGroups() { d()->UnlockGroups(); }
  auto SwapPlayers(const std::string& a, const std::string& b) { return d()->SwapPlayers(a, b); }

  // ---- the roster (all show on the HUD)
  auto SetManualRoster(const std::vector<std::string>& names, std::int64_t hostIndex) {
    return redrawn(d()->SetManualRoster(names, hostIndex));
  }
  auto RenamePlayer(const std::string& id, const std::string& name) { return redrawn(d()->RenamePlayer(id, name)); }
  auto SetPlayerExcluded(const std::string& id, bool excluded) { return redrawn(d()->SetPlayerExcluded(id, excluded)); }
  auto ExcludePlayerFromRound(const std::string& roundID, const std::string& id) {
    return redrawn(d()->ExcludePlayerFromRound(roundID, id));
  }
  auto AddPlayer(const std::string& name) { return redrawn(d()->AddPlayer(name)); }
  auto RemovePlayer(const std::string& id) { return redrawn(d()->RemovePlayer(id)); }
  auto SetAccountRemark(const std::string& puuid, const std::string& gameName, const std::string& remark) {
    return redrawn(d()->SetAccountRemark(puuid, gameName, remark));
  }

  // ---- side hooks and the factor vote
  auto AddHookWithOptions(const std::string& a, const std::string& b, std::int64_t ratioA, std::int64_t ratioB,
                          bool usePersonalFactor, bool singleRound, const std::string& note) {
    return d()->AddHookWithOptions(a, b, ratioA, ratioB, usePersonalFactor, singleRound, note);
  }
  auto UpdateHookWithOptions(const std::string& hookID, const std::string& a, const std::string& b,
                             std::int64_t ratioA, std::int64_t ratioB, std::optional<bool> usePersonalFactor,
                             std::optional<bool> singleRound, std::optional<bool> active,
                             std::optional<std::string> note) {
    return d()->UpdateHookWithOptions(hookID, a, b, ratioA, ratioB, usePersonalFactor, singleRound, active, note);
  }
  auto DeleteHook(const std::string& id) { return d()->DeleteHook(id); }
  auto StartFactorVote(const std::string& target, damage::Factor proposed) {
    return d()->StartFactorVote(target, proposed);
  }
  auto CastVote(const std::string& voter, bool approve) { return d()->CastVote(voter, approve); }
  void CancelVote() { d()->CancelVote(); }

  // ---- rounds (all show on the HUD)
  // A settlement typed for another format is scored in that format: a mode
  // that differs is set first, and its refusal settles nothing.
  auto SettleManual(const std::string& mode, const damage::ManualSettleInput& in)
      -> decltype(std::declval<damage::Engine&>().SettleManual(in)) {
    const auto dm = d();
    if (!mode.empty() && mode != dm->Mode()) {
      if (auto st = dm->SetMode(mode); !st) return std::unexpected(st.error());
    }
    return redrawn(dm->SettleManual(in));
  }
  // An empty mode recomputes under the current one.
  auto RecomputeRound(const std::string& roundID, std::string mode, bool syncLiveMode, bool syncHooks) {
    const auto dm = d();
    if (mode.empty()) mode = dm->Mode();
    return redrawn(dm->RecomputeRound(roundID, mode, syncLiveMode, syncHooks));
  }
  // The last delivered game goes with its round.
  auto DeleteRound(const std::string& roundID) {
    auto gameID = d()->DeleteRound(roundID);
    if (!gameID) return gameID;
    if (!gameID->empty()) {
      host_.ClearLastIngestForGame(*gameID);
    } else {
      services_.redrawHUD();
    }
    return gameID;
  }
  auto RestorePlayerToRound(const std::string& roundID, const std::string& id) {
    return redrawn(d()->RestorePlayerToRound(roundID, id));
  }
  auto AddRoundHook(const std::string& roundID, const std::string& a, const std::string& b, std::int64_t ratioA,
                    std::int64_t ratioB, bool usePersonalFactor, bool singleRound, const std::string& note) {
    return redrawn(d()->AddRoundHook(roundID, a, b, ratioA, ratioB, usePersonalFactor, singleRound, note));
  }
  auto DeleteRoundHook(const std::string& roundID, const std::string& hookID) {
    return redrawn(d()->DeleteRoundHook(roundID, hookID));
  }
  auto SelectRound(const std::string& roundID) { return d()->SelectRound(roundID); }

  // ---- the ledger, the prompts and the archive
  void ContinueOvernightLedger() { d()->ContinueOvernightLedger(); }
  void ContinueCurrentTable() { d()->ContinueCurrentTable(); }
  auto SetLedgerRule(const std::string& unit, std::int64_t mainStake, std::int64_t hookStake, bool allPairs) {
    return d()->SetLedgerRule(unit, mainStake, hookStake, allPairs);
  }
  // Archives and clears tonight and forgets the last delivered game; while
  // the offline checkout is shown it finishes that instead. The outcome of
  // the save, when there is one to tell.
  Result<damage::SaveOutcome> ResetTonightOrFinishCheckout() {
    if (night_.offlineCheckout()) {
      if (auto st = host_.CompleteOfflineCheckoutArchive(); !st) return std::unexpected(st.error());
      return damage::SaveOutcome{};
    }
    auto st = d()->ResetTonight();
    if (!st) return std::unexpected(st.error());
    host_.ClearLastIngestForGame("");
    return st.Outcome;
  }
  auto DeleteArchivedNight(const std::string& date) { return d()->DeleteArchivedNight(date); }

  // ---- demo data
  auto LoadDemoPreset(const std::string& preset) { return d()->LoadDemoPreset(preset); }
  void OpenDemoVote() { d()->OpenDemoVote(); }

 private:
  [[nodiscard]] std::shared_ptr<damage::Engine> d() const { return night_.damage(); }
  template <class R>
  R redrawn(R r) {
    if (r) services_.redrawHUD();
    return r;
  }

  Services& services_;
  const NightAccess& night_;
  Host& host_;
};

}  // namespace vt::engine
