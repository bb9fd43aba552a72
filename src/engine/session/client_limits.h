// How long each query of the game client may take, in one table so the
// session's start, its phase machine and its event handlers read the same
// figures.
#pragma once

#include <chrono>

namespace vt::engine {

// Any single request of a session's client, when its caller sets no less.
inline constexpr std::chrono::milliseconds kSessionRequestLimit{4000};
// The first reads after connecting, all together.
inline constexpr std::chrono::milliseconds kHydrationLimit{6000};
// The game-flow phase, at the start and on every read of the phase machine.
inline constexpr std::chrono::milliseconds kStartPhaseLimit{3000};
inline constexpr std::chrono::milliseconds kPhaseLimit{3000};
// The lobby: at the start, and on a lobby event.
inline constexpr std::chrono::milliseconds kStartLobbyLimit{3000};
inline constexpr std::chrono::milliseconds kLobbyLimit{2500};
// The champion-select session, and the game-flow session read beside it.
inline constexpr std::chrono::milliseconds kChampSelectLimit{2000};
inline constexpr std::chrono::milliseconds kChampSelectSessionLimit{1500};
// The game-flow session, for the game id and the mode.
inline constexpr std::chrono::milliseconds kSessionLimit{2000};
// The logged-in summoner: after a change, and on a check.
inline constexpr std::chrono::milliseconds kSummonerChangeLimit{4000};
inline constexpr std::chrono::milliseconds kSummonerCheckLimit{2500};
// One player's profile.
inline constexpr std::chrono::milliseconds kProfileLimit{1500};

}  // namespace vt::engine
