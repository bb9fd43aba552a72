// Older releases kept one session file and one archive straight in the data
// folder. These functions move that data into the per-workspace files: what
// names no game account goes to the manual workspace, and each account takes
// its own rounds and nights, renumbered, the first time it logs in. They keep
// no state: the caller remembers which rounds and nights were claimed and
// serialises the calls. A destination file that exists is never overwritten.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "damage/archive.h"
#include "damage/files/session_file.h"

namespace vt::damage {

// Copies the legacy session's account remarks (shared keys of its alias
// memory, then roster remarks under their strong shared keys) into the
// remarks file; entries already there win. A missing or undecodable session
// is nothing to do; only another read error or the remarks file's own error
// is returned.
[[nodiscard]] Status ExtractLegacySharedRemarks(const std::string& legacySessionPath,
                                                const std::string& remarksPath);

// Copies the legacy files into the manual workspace when neither shows any
// account; only destination files that do not exist yet. True when something
// was written.
[[nodiscard]] Result<bool> MigratePureManualLegacy(const std::string& legacySessionPath,
                                                   const std::string& legacyArchivePath,
                                                   const std::string& destSessionPath,
                                                   const std::string& destArchivePath);

struct LegacyAccountMigration {
  bool sessionMigrated = false;
  bool archiveMigrated = false;
  std::vector<std::string> claimedRoundIDs;  // in legacy history order
  std::vector<std::string> claimedNightIDs;  // in legacy archive order (a night without id by its date)
  bool rosterOnly = false;                    // the session written holds the roster but no rounds
  std::optional<Error> error;                 // with whatever was done before it
};

// One account's share of the legacy data: the rounds and nights it played
// that no earlier account claimed, with the roster when it sat in it, and the
// memories of the people it played with. A blank or all-zero PUUID migrates
// nothing.
[[nodiscard]] LegacyAccountMigration MigrateLegacyForPUUID(
    const std::string& legacySessionPath, const std::string& legacyArchivePath,
    const std::string& destSessionPath, const std::string& destArchivePath,
    const std::set<std::string>& claimedRoundIDs, const std::string& remarksPath, const std::string& puuid,
    const std::string& gameName, const std::set<std::string>& claimedNightIDs);

// The account tests behind the migrations.
[[nodiscard]] bool sessionHasAnyPUUID(const persistedSession& s);
[[nodiscard]] bool archiveHasAnyPUUID(const archiveFile& a);
[[nodiscard]] bool playersContainPUUID(const std::vector<Player>& roster, const std::string& puuid);
[[nodiscard]] bool roundHasParticipant(const std::string& puuid, const std::string& gameName,
                                       const std::string& remark, const RoundResult& round);
[[nodiscard]] bool nightHasParticipant(const std::string& puuid, const std::string& gameName,
                                       const std::string& remark, const ArchivedNight& night);

}  // namespace vt::damage
