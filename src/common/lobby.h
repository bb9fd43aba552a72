// The game client's lobby as the program carries it: who is in the party and,
// for a custom game, on which team. Built by the lobby reader from the
// client's loose JSON, kept as crew evidence and merged into the damage
// roster. Plain values; JSON in lobby.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_fwd.h"

namespace vt {

struct LobbyMember {
  std::string PUUID;  // cleaned: trimmed, the all-zero UUID is none
  std::int64_t SummonerID = 0;
  std::string GameName;  // Riot ID game name without the tag line
  std::string TagLine;
  std::string DisplayName;  // the name to show
  std::int64_t ProfileIconID = 0;
  bool IsLeader = false;
  std::int64_t TeamID = 0;  // 100 or 200 in a custom lobby, else 0
  // The name came from neither a Riot ID nor a summoner name; the reader
  // should look it up. Never serialised.
  bool NeedsNameLookup = false;
  bool operator==(const LobbyMember&) const = default;
};

struct LobbySnapshot {
  std::string PartyID;
  // In the client's order; a custom lobby lists team 100 before team 200.
  std::vector<LobbyMember> Members;
  bool IsCustom = false;
  std::int64_t QueueID = 0;
  std::string GameMode;
  std::int64_t MapID = 0;
  bool operator==(const LobbySnapshot&) const = default;
};

void to_json(Json& j, const LobbyMember& v);
void from_json(const Json& j, LobbyMember& v);
void to_json(Json& j, const LobbySnapshot& v);
void from_json(const Json& j, LobbySnapshot& v);

// Strict field readers (see common/json.h).
void readJson(const Json& j, LobbyMember& v);
void readJson(const Json& j, LobbySnapshot& v);

}  // namespace vt
