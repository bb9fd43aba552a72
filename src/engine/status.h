// The engine's status record (GET /api/status), each part filling its own
// slice: a part includes this, not the root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "common/records.h"
#include "engine/data_files.h"
#include "engine/hub.h"
#include "engine/session/session_types.h"
#include "updater/manager.h"

namespace vt::engine {

using UpdateSnapshot = updater::UpdateSnapshot;

struct AccountContext {
  std::string Mode;
  std::string AccountID;
  std::string PUUID;
  std::string Name;
  std::string TagLine;
  bool ReadOnly = false;
};
void to_json(Json& j, const AccountContext& v);

struct CrewCacheSummary {
  int FriendsCount = 0;
  int CoplayGamesCount = 0;
  bool Warming = false;
};
void to_json(Json& j, const CrewCacheSummary& v);

// The engine's status record (GET /api/status). Nested game records are
// shared, never changed in place, so the record can be encoded lock-free.
struct Snapshot {
  std::string Version;
  int PID = 0;
  std::string ServerURL;
  std::string RoomCode;
  std::string RoomName;
  bool HasPin = false;
  bool PinSet = false;
  std::string CloudStatus;
  std::string CloudError;
  bool IncludeAllTeams = false;
  std::string LcuStatus;
  int LcuPort = 0;
  std::string LcuSource;
  bool IsElevated = false;
  bool ProcessFound = false;
  int ProcessPID = 0;
  std::string Phase;
  bool WSConnected = false;
  bool LiveClientActive = false;
  bool ProtocolRegistered = false;
  bool HUDVisible = false;
  std::optional<Json> Floors;  // none: null
  std::shared_ptr<const LiveTelemetryPayload> LiveTelemetry;
  std::shared_ptr<const Json> LastIngest;
  std::string LastIngestAt;
  bool LastIngestPushed = false;
  int PushedCount = 0;
  int PendingPushCount = 0;  // finished games the room has not acknowledged yet
  std::vector<LogEntry> Logs;
  std::uint64_t StatusSeq = 0;
  std::optional<LocalIdentity> Summoner;
  AccountContext Account;
  std::string SetupSync;
  std::string ModeNotice;
  UpdateSnapshot Update;
  std::string AcceptedDisclaimerVersion;
  bool AutoRecordSolo = false;
  bool LiveTelemetryCloudPaused = false;
  std::string LiveTelemetryCloudPauseReason;
  std::shared_ptr<const Json> PendingCrewConfirm;
  std::string LastSoloSkipNotice;
  std::string LastSoloSkipGameID;
  CrewCacheSummary CrewStats;
  // Data files a load moved aside, until the user dismisses each.
  std::vector<SetAsideNotice> SetAsideFiles;
  // While the night's saves fail: the failure they stand at.
  std::string SaveError;
};
void to_json(Json& j, const SetAsideNotice& v);
void to_json(Json& j, const Snapshot& v);

}  // namespace vt::engine
