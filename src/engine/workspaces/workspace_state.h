#pragma once

// The small records of the account workspaces, the legacy migration and the
// group-setup sync, kept apart from engine.h so each area's state reads on
// its own.

#include <set>
#include <string>

#include "engine/room/binding.h"

namespace vt::engine {

inline constexpr const char* kManualWorkspace = "_manual";
inline constexpr const char* kModeManual = "manual";
inline constexpr const char* kModeAccount = "account";
inline constexpr const char* kModeOfflineCheckout = "offline_checkout";

// legacy_migration_state.json: what of an older release's single-folder
// data was already handed to which workspace.
struct LegacyMigrationState {
  bool ManualMigrated = false;
  std::set<std::string> MigratedAccounts;
  std::set<std::string> ClaimedRounds;
  std::set<std::string> ClaimedNights;
  bool LegacyCloudClaimed = false;
  std::string LegacyServerURL;
  std::string LegacyRoomCode;
  std::string LegacyPin;  // stored only sealed
  bool operator==(const LegacyMigrationState&) const = default;
};

struct SetupSyncView {
  std::string room;
  bool pushed = false;
  bool unsupported = false;
  std::string lastErr;
};

// The setup title and groups line of the HUD.
struct HUDSetupLines {
  std::string title;
  std::string groups;
};

}  // namespace vt::engine
