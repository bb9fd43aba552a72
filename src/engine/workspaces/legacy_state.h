// The legacy migration: the one-time move of an older release's
// single-folder data (session, archive, remarks and its room) into the
// workspaces, and legacy_migration_state.json, which remembers what was
// handed to which workspace so that no legacy round or night is copied
// twice or into two accounts. It owns that record (read once, then this
// process trusts its copy), whether migration was closed for good, and the
// log lines made under its lock, which are logged once it is released.
// Takes the engine's services (the log, the clock) and the data folder.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/lock_rank.h"
#include "engine/room/binding.h"
#include "engine/settings.h"
#include "engine/workspaces/workspace_state.h"

namespace vt::engine {

class Services;

class LegacyMigration {
 public:
  // `dataDir` empty: nothing to migrate.
  LegacyMigration(Services& services, std::string dataDir)
      : services_(services), dataDir_(std::move(dataDir)) {}

  // At start: the shared remarks, the manual workspace's part and the older
  // settings file's room. True when that room's PIN is kept sealed
  // elsewhere, so the settings file may be written without it.
  bool prepareOnStart(const LegacyConfigRoom& room);
  // An account's own legacy rounds and nights into its workspace, once;
  // true when anything was copied.
  bool migrateAccount(const std::string& puuid, const std::string& accountID, const std::string& gameName);

 private:
  // The caller holds mu_ for each of these.
  bool migrateLocked(const std::string& puuid, const std::string& accountID, const std::string& gameName);
  [[nodiscard]] LegacyMigrationState readState();
  [[nodiscard]] LegacyMigrationState readStateFile();
  bool saveState(const LegacyMigrationState& state);
  void noteBindingSave(const Status& saved);
  void noteBindingSetAside(const std::optional<BindingSetAside>& aside);
  [[nodiscard]] bool hasLegacyRootFiles() const;
  // Logs the lines made under mu_, after it is released.
  void flushNotes();
  [[nodiscard]] TimePoint now() const;

  Services& services_;
  const std::string dataDir_;
  // Held across the migration's file reads and writes; taken only by a
  // switch and at start, never by a reader of the status.
  RankedMutex mu_{LockRank::kMigration, "engine.migrationMu"};
  std::optional<LegacyMigrationState> cache_;
  bool closed_ = false;  // the state file was lost: migrate nothing more
  bool held_ = false;    // an unreadable state file could not be moved aside
  std::vector<std::pair<std::string, std::string>> notes_;  // (level, message)
};

}  // namespace vt::engine
