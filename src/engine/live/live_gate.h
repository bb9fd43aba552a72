// Whether the live telemetry of the game being played may reach the bound
// room or stays on the local HUD. The room is for the crew's games: one
// piece of crew evidence lets the push through; a solo lobby, or sources
// that are available and show nobody known, keep it local.
//
// The ladder is a pure function of a copy of the evidence, so it can be
// read (and tested) as the table of rules it is; the engine gathers the
// copy under its locks one at a time and asks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/mode.h"
#include "common/records.h"
#include "damage/types.h"
#include "engine/postgame/crew_evidence.h"
#include "lcu/floors.h"
#include "lcu/social.h"

namespace vt::engine {

inline constexpr const char* kLiveGateSoloLobby = "单排模式：仅本机 HUD 显示，已暂停推送云端房间";
inline constexpr const char* kLiveGateSoloStrangers = "单排路人局：仅本机 HUD 显示，已暂停推送云端房间";
inline constexpr const char* kLiveGateRecognising = "正在识别车队：暂仅本机 HUD 显示，确认车队后自动同步云端";

// A latched lobby older than this says nothing about the game running now.
inline constexpr std::chrono::seconds kLiveGateLobbyMaxAge{5400};

// Everything the ladder reads, copied out of the engine, the damage engine
// and the crew record.
struct LiveGateFacts {
  // the engine
  std::string localPUUID;  // cleaned
  std::string roomCode;
  bool autoRecordSolo = false;
  std::string localNormName;  // normCrewName of the trimmed game name
  std::string localTagLine;
  bool clientConnected = false;
  std::vector<lcu::FloorEntry> seats;
  // the damage engine
  std::optional<MatchMode> mode;  // the set mode, not the effective one
  bool placeholderRoster = false;
  std::vector<damage::Player> players;
  std::string expectedGameID;
  // the crew record
  std::optional<LobbyHandoffSnapshot> lobby;
  std::optional<lcu::SessionPartySnapshot> party;
  FriendIndexes friends;
  bool friendsFetched = false;
  std::vector<lcu::MatchCoplayRecord> coplayWindow;  // the selected window's stored records
  TimePoint now{};
};

struct LiveGateVerdict {
  bool suppress = false;
  std::string reason;
  bool operator==(const LiveGateVerdict&) const = default;
};

// Asks the damage engine whether it knows the person (PUUID, or name).
using AcquaintanceFn = std::function<bool(const std::string& puuid, const std::string& name)>;

[[nodiscard]] LiveGateVerdict decideLiveGate(const LiveGateFacts& facts, const std::vector<LiveTelemetryPlayer>& live,
                                             const AcquaintanceFn& isAcquaintance);

}  // namespace vt::engine
