// Game records that travel between areas: a finished game as the game-client
// readers build it, the damage engine settles it and the room server gets it,
// a frame of a running game, the night's group setup as the room shows it, and
// the room server's answers. Plain values; JSON in records.cpp keeps the
// wire's key order and omitted-when-empty rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_fwd.h"

namespace vt {

struct BannedAugmentHit {
  std::string SummonerName;
  std::string PUUID;
  std::int64_t AugmentID = 0;
  std::string CNName;
  bool operator==(const BannedAugmentHit&) const = default;
};

struct MatchIngestPlayer {
  std::string SummonerName;
  std::string PUUID;
  std::int64_t ProfileIconID = 0;
  std::int64_t ChampionID = 0;
  std::string ChampionName;
  std::int64_t Floor = 0;
  std::string Team10p;  // "blue" or "red"
  std::int64_t Damage = 0;
  std::int64_t DamageTaken = 0;
  std::int64_t Gold = 0;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  std::int64_t Healing = 0;
  std::int64_t Pentakills = 0;
  std::vector<std::int64_t> Augments;
  // Written by the annotation after settlement.
  std::string DisplayName;
  std::string Group;
  std::int64_t GroupMultiplier = 0;
  std::int64_t FactorPct = 0;
  bool Excluded = false;
  bool operator==(const MatchIngestPlayer&) const = default;
};

struct MatchIngestPayload {
  std::string Source;
  std::string GameID;
  std::string QueueName;
  std::int64_t GameDurationSec = 0;
  std::string MatchOutcome;  // "win", "loss", "custom" or "remake"
  std::vector<MatchIngestPlayer> Players;
  std::vector<BannedAugmentHit> BannedAugmentsDetected;
  std::string AssistantMode;
  std::string AssistantModeLabel;
  std::vector<std::string> WinnerLabels;
  bool ForceRepush = false;
  std::string AssistantVersion;
  bool operator==(const MatchIngestPayload&) const = default;
};

struct LiveTelemetryPlayer {
  std::string SummonerName;
  std::string ChampionName;
  std::string Team10p;
  std::int64_t Floor = 0;
  std::int64_t Level = 0;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  std::int64_t CS = 0;
  std::int64_t ItemGold = 0;
  bool IsDead = false;
  double RespawnTimerSec = 0;
  std::int64_t Pentakills = 0;
  std::optional<std::int64_t> DamageDealtToChampions;
  bool operator==(const LiveTelemetryPlayer&) const = default;
};

struct LiveTelemetryEvent {
  std::string EventName;
  std::int64_t EventTimeSec = 0;
  std::string KillerName;
  std::string VictimName;
  std::int64_t KillStreak = 0;
  std::string Summary;
  bool operator==(const LiveTelemetryEvent&) const = default;
};

struct LiveTelemetryPayload {
  bool Active = false;
  std::string Phase;
  std::string Source;
  std::string GameMode;
  std::string MapName;
  std::int64_t GameTimeSec = 0;
  bool IsDemo = false;
  bool DamageAvailable = false;
  std::string ActivePlayerName;
  std::string SenderName;
  std::string UpdatedAt;
  std::string AssistantVersion;
  // A list never filled is written as null: the withdraw frame has no lines.
  std::optional<std::vector<LiveTelemetryPlayer>> Players;
  std::optional<std::vector<LiveTelemetryEvent>> RecentEvents;
  bool operator==(const LiveTelemetryPayload&) const = default;
};

struct AssistantSetupPlayer {
  std::string Name;
  std::string GameName;
  std::string TagLine;
  std::int64_t ProfileIconID = 0;
  std::string Group;
  std::string GroupLabel;
  std::int64_t Floor = 0;
  std::int64_t Multiplier = 0;
  std::int64_t FactorPct = 0;
  bool IsHost = false;
  bool Excluded = false;
  bool operator==(const AssistantSetupPlayer&) const = default;
};

struct AssistantSetupHook {
  std::string PlayerA;
  std::string PlayerB;
  std::int64_t RatioA = 0;
  std::int64_t RatioB = 0;
  std::string RatioLabel;
  bool UsePersonalFactor = false;
  bool SingleRound = false;
  bool Active = false;
  bool operator==(const AssistantSetupHook&) const = default;
};

struct AssistantSetupPayload {
  bool Active = false;
  std::string Mode;
  std::string ModeLabel;
  std::string Formula;
  bool GroupsLocked = false;
  bool FloorOrdered = false;
  std::string RosterSource;  // "lcu" or "manual"
  // Never filled (an inactive setup) is written as null.
  std::optional<std::vector<AssistantSetupPlayer>> Players;
  std::vector<AssistantSetupHook> Hooks;
  std::uint64_t Rev = 0;
  std::string SenderName;
  std::string UpdatedAt;
  std::string AssistantVersion;
  bool operator==(const AssistantSetupPayload&) const = default;
};

// The room server's answer to a room lookup.
struct RoomSummary {
  struct RoomInfo {
    std::string Name;
    bool operator==(const RoomInfo&) const = default;
  };
  std::string RoomCode;
  bool HasPin = false;
  std::string Status;
  RoomInfo Room;
  bool operator==(const RoomSummary&) const = default;
};

// The room server's answer to a match ingest push.
struct IngestResponse {
  struct IngestInfo {
    std::string ID;
    bool operator==(const IngestInfo&) const = default;
  };
  bool Duplicate = false;
  IngestInfo Ingest;
  bool operator==(const IngestResponse&) const = default;
};

void to_json(Json& j, const BannedAugmentHit& v);
void from_json(const Json& j, BannedAugmentHit& v);
void to_json(Json& j, const MatchIngestPlayer& v);
void from_json(const Json& j, MatchIngestPlayer& v);
void to_json(Json& j, const MatchIngestPayload& v);
void from_json(const Json& j, MatchIngestPayload& v);
void to_json(Json& j, const LiveTelemetryPlayer& v);
void from_json(const Json& j, LiveTelemetryPlayer& v);
void to_json(Json& j, const LiveTelemetryEvent& v);
void from_json(const Json& j, LiveTelemetryEvent& v);
void to_json(Json& j, const LiveTelemetryPayload& v);
void from_json(const Json& j, LiveTelemetryPayload& v);
void to_json(Json& j, const AssistantSetupPlayer& v);
void from_json(const Json& j, AssistantSetupPlayer& v);
void to_json(Json& j, const AssistantSetupHook& v);
void from_json(const Json& j, AssistantSetupHook& v);
void to_json(Json& j, const AssistantSetupPayload& v);
void from_json(const Json& j, AssistantSetupPayload& v);
void to_json(Json& j, const RoomSummary& v);
void to_json(Json& j, const IngestResponse& v);

// The room server's answers, read as a server's JSON is read: keys match
// without regard to letter case, unknown keys are ignored and missing ones
// leave the zero value. Text that is not JSON, or a known key holding a value
// of the wrong type, is an error.
[[nodiscard]] Result<RoomSummary> decodeRoomSummary(std::string_view body);
[[nodiscard]] Result<IngestResponse> decodeIngestResponse(std::string_view body);

// Field readers behind from_json, found by vt::getOpt and vt::readStrict
// (common/json.h) so lists of these records read strictly too.
void readJson(const Json& j, BannedAugmentHit& v);
void readJson(const Json& j, MatchIngestPlayer& v);
void readJson(const Json& j, MatchIngestPayload& v);
void readJson(const Json& j, LiveTelemetryPlayer& v);
void readJson(const Json& j, LiveTelemetryEvent& v);
void readJson(const Json& j, LiveTelemetryPayload& v);
void readJson(const Json& j, AssistantSetupPlayer& v);
void readJson(const Json& j, AssistantSetupHook& v);
void readJson(const Json& j, AssistantSetupPayload& v);

}  // namespace vt
