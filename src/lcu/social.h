// Evidence of who plays together: the chat friend list, the party grouping
// of the local team in the game-flow session, and who sat on either side of
// a finished game. Pure readers of the client's JSON; none of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "lcu/rest.h"
#include "lcu/value.h"

namespace vt::lcu {

struct FriendInfo {
  std::string PUUID;     // cleaned
  std::string GameName;  // cut before a "#"
  std::string TagLine;
  std::string Name;  // the chat name, trimmed, never cut
  std::string Note;
  std::int64_t GroupID = 0;
  bool operator==(const FriendInfo&) const = default;
};

void to_json(Json& j, const FriendInfo& v);

// The chat friend list (one request). No client gives an empty list.
[[nodiscard]] Result<std::vector<FriendInfo>> FetchFriends(const Ctx& ctx, const Client* client);

// The friends of a "/lol-chat/v1/friends" reply. A null entry is skipped;
// any other entry that is not an object fails the whole list. An absent
// value (a blank reply) is an empty list.
[[nodiscard]] Result<std::vector<FriendInfo>> friendsFromReply(const Value& reply);

struct SessionPartySnapshot {
  std::string GameID;        // empty when absent or "0"
  std::string LocalPartyID;  // cleaned; empty when the client gave none
  std::set<std::string> SamePartyPUUIDs;  // the local player included
  std::set<std::string> SamePartyNames;   // normalizeMatchKey of the names
  bool HasPartyData = false;
  std::int64_t LocalTeamCount = 0;  // humans in the local team
  bool operator==(const SessionPartySnapshot&) const = default;
};

// A party id as text; empty, "0" and the all-zero UUID are no party.
[[nodiscard]] std::string cleanPartyID(const Value& v);

// Who of the local player's team came as the local player's party. None
// without game data or when the local player is in neither team.
[[nodiscard]] std::optional<SessionPartySnapshot> ExtractSessionPartyGroups(const Value& session,
                                                                            std::string_view localPUUID,
                                                                            std::int64_t localSummonerID);

// Milliseconds since the epoch from "gameCreation" (milliseconds, or
// seconds) or an RFC 3339 "gameCreationDate"; 0 when neither gives a time.
[[nodiscard]] std::int64_t ExtractGameCreationMs(const Value& game);

struct CoplayMember {
  std::string PUUID;  // cleaned
  std::string DisplayName;
  std::string TagLine;
  std::string NormName;  // normalizeMatchKey(DisplayName)
  std::int64_t TeamID = 0;
  bool operator==(const CoplayMember&) const = default;
};

struct MatchCoplayRecord {
  std::string GameID;  // never empty or "0"
  std::int64_t QueueID = 0;
  bool IsCustom = false;
  std::int64_t CreatedAtMs = 0;
  std::int64_t DurationSec = 0;
  bool IsRemake = false;
  std::string EndOfGameResult;
  // CoPlayers, plus one when the local player was seen on the local side.
  std::int64_t HumanCount = 0;
  std::int64_t LocalTeamID = 0;
  // Teammates; in a custom game every other human of both teams.
  std::vector<CoplayMember> CoPlayers;
  std::vector<CoplayMember> EnemyCoPlayers;  // never filled in a custom game
  bool operator==(const MatchCoplayRecord&) const = default;
};

// From a match-history game with "participants" and "participantIdentities".
// None without a game id, or for a non-custom game without the local player.
[[nodiscard]] std::optional<MatchCoplayRecord> ExtractCoplayFromMatchDetail(const Value& game,
                                                                            std::string_view localPUUID,
                                                                            std::int64_t localSummonerID);

// From an end-of-game statistics block (unwrapped first). None without a game
// id or teams, or for a non-custom game without the local player.
[[nodiscard]] std::optional<MatchCoplayRecord> ExtractCoplayFromEog(const Value& payload,
                                                                    std::string_view localPUUID,
                                                                    std::int64_t localSummonerID);

}  // namespace vt::lcu
