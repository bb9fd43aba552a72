// The game client's lobby read into the program's LobbySnapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/lobby.h"
#include "lcu/rest.h"
#include "lcu/value.h"

namespace vt::lcu {

// The lobby's human members (custom team lists first when the lobby has
// them), party, queue, mode and map. None for a value that is not an object
// or a lobby without any usable human member. Never fails.
[[nodiscard]] std::optional<LobbySnapshot> ExtractLobbySnapshot(const Value& lobby);

struct SummonerProfile {
  std::string GameName;
  std::string TagLine;
  std::int64_t ProfileIconID = 0;
  bool operator==(const SummonerProfile&) const = default;
};

// One summoner resource's reply read into a profile: none for a mistyped
// reply or one that names no one and shows no icon.
[[nodiscard]] std::optional<SummonerProfile> SummonerProfileFromReply(const Value& reply);

// A player's Riot ID and icon, asked by PUUID and then by summoner id (at
// most two requests). Request failures are not reported: the answer is only
// found or not. No client asks nothing.
[[nodiscard]] std::optional<SummonerProfile> ResolveSummonerProfile(const Ctx& ctx, const Client* client,
                                                                    std::string_view puuid,
                                                                    std::int64_t summonerID);

}  // namespace vt::lcu
