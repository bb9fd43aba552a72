// The settings part: config.json and the preferences it holds (teams,
// HUD, solo guard, updates, the accepted disclaimer), the move-aside of a
// file it could not read, the last failed write, and whether the room-link
// scheme is registered. The room and its PIN are not settings: they belong
// to the workspace's binding, and the file always holds "roomCode": "".
//
// A change is encoded under the part's lock and written outside it, one
// write at a time, newest last: a slow disk never holds up a reader of the
// settings (the status), and an older write never lands after a newer one.
//
// Takes the engine's services (the log, the clock), the bound room's server,
// which the file names as the one to use, and the file writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "common/lock_rank.h"
#include "platform/atomic_file.h"

namespace vt::engine {

class Services;
struct Snapshot;

// The disclaimer version accepted when the page names none.
inline constexpr const char* kDefaultDisclaimerVersion = "2026-04-v1";

// The settings file config.json.
struct SavedConfig {
  std::string ServerURL;
  bool IncludeAllTeams = false;
  bool AutoOpenHUD = false;
  bool AutoRecordSolo = false;
  std::optional<bool> AutoCheckUpdate;
  bool AutoInstallUpdate = false;
  std::string SkippedUpdateVersion;
  std::string AcceptedDisclaimerVersion;
};
// The file's form: room code blanked, PIN left out.
[[nodiscard]] Json configFileJson(const SavedConfig& cfg);

// A failed write of the settings file, kept until the next one succeeds.
struct ConfigWriteFailure {
  std::string message;
  TimePoint at;
};

// What a settings file of an older release held of its room, for the
// legacy migration to hand to a workspace.
struct LegacyConfigRoom {
  std::string server;  // empty when the file named none
  std::string roomCode;
  std::string pin;
};

class Settings {
 public:
  // The server of the room bound now, read each time the file is encoded:
  // the file holds no server of its own once a room is bound. Called under
  // the settings lock; it may take the room link's (ranked after ours).
  class BoundServer {
   public:
    [[nodiscard]] virtual std::string boundServer() const = 0;

   protected:
    ~BoundServer() = default;
  };

  // Reads `path` (empty: no file at all); never fails. `write`: none, the
  // atomic writer.
  Settings(std::string path, Services& services, const BoundServer& server, platform::FileWriter write = {});

  // The settings as the file would hold them now.
  [[nodiscard]] SavedConfig config() const;
  // The file's server and room as they were read, before anything was bound.
  [[nodiscard]] const std::string& loadedServer() const { return loadedServer_; }
  [[nodiscard]] const LegacyConfigRoom& legacyRoom() const { return legacy_; }
  // The file existed but could not be taken as it is.
  [[nodiscard]] bool unreadableAtStart() const { return unreadableAtStart_; }
  [[nodiscard]] bool autoRecordSolo() const;
  [[nodiscard]] bool includeAllTeams() const;
  [[nodiscard]] std::optional<ConfigWriteFailure> lastWriteError() const;
  [[nodiscard]] bool protocolRegistered() const;
  void setProtocolRegistered(bool registered);

  // Each change is saved at once; a failure is logged and returned, and the
  // setting holds in memory all the same.
  Status setAutoRecordSolo(bool on);
  Status setUpdatePrefs(bool autoCheck, bool autoInstall, const std::string& skippedVersion);
  // With a value, the teams setting changes too (a room bind saves the server).
  Status saveWithTeams(std::optional<bool> includeAllTeams);
  // The version accepted (blank: the program's own); a version the file does
  // not hold is not kept. Writes nothing when it is the stored one.
  Status acceptDisclaimer(const std::string& version);
  // Writes the file as it is now (after an older file's PIN found a safe place).
  Status save();

  void fillStatus(Snapshot& s) const;

 private:
  // Encodes under the lock (held by `lock`, released here) and writes outside it.
  Status commitLocked(std::unique_lock<RankedMutex>& lock);
  Status writeNewest();

  Services& services_;
  const BoundServer& server_;
  platform::FileWriter write_;
  const std::string path_;
  std::string loadedServer_;
  LegacyConfigRoom legacy_;
  bool unreadableAtStart_ = false;

  // Taken before mu_, held across a file write; nothing else is held then.
  RankedMutex writeMu_{LockRank::kSettingsWrite, "engine.settings.write"};
  mutable RankedMutex mu_{LockRank::kSettings, "engine.settings"};
  SavedConfig cfg_;  // its ServerURL is the bound server's, read when encoding
  bool protoRegistered_ = false;
  bool needsMoveAside_ = false;
  std::optional<ConfigWriteFailure> writeError_;
  // Bytes encoded last and their number; the number written last and its outcome.
  std::string encoded_;
  std::uint64_t encodedSeq_ = 0;
  std::uint64_t writtenSeq_ = 0;
  Status lastWrite_;
};

}  // namespace vt::engine
