// Game classification: whether a game (finished, live, a game-flow session or
// a lobby) belongs to the ARAM family the program counts, whether it is the
// augment mode, and the Chinese label that names it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "lcu/value.h"

namespace vt::lcu {

struct GameModeVerdict {
  bool IsAram = false;     // counted: the ARAM family, the augment mode included
  bool IsHextech = false;  // the augment mode (game mode KIWI); never without IsAram
  bool Known = false;      // false only when nothing identifies the mode
  std::string Label;       // empty when not Known
  bool operator==(const GameModeVerdict&) const = default;
};

// Queue ids of the ARAM family, for games whose mode is blank.
[[nodiscard]] const std::set<std::int64_t>& aramQueueIDs();
// Queues never counted, by the label they show.
[[nodiscard]] const std::map<std::int64_t, std::string>& queueLabels();
// Upper-case game modes outside the ARAM family, by their label.
[[nodiscard]] const std::map<std::string, std::string, std::less<>>& gameModeLabels();

// Decides from queue id, queue type, game mode and map id, in that order of
// rules; accepts an end-of-game payload, a match-history game or any object
// with those keys.
[[nodiscard]] GameModeVerdict ClassifyGame(const Value& payload);
// Decides from a game mode and a map id alone.
[[nodiscard]] GameModeVerdict ClassifyGameMode(std::string_view gameMode, std::int64_t mapID);

// The label of an upper-case game mode outside the ARAM family.
[[nodiscard]] std::string otherModeLabel(std::string_view mode);
// "KIWI" or "KIWI_…"; the caller has trimmed and upper-cased the mode.
[[nodiscard]] bool isHextechModeName(std::string_view mode) noexcept;

[[nodiscard]] bool IsHextechQueueOrMode(const Value& payload);
[[nodiscard]] bool IsAramOrHextechGame(const Value& payload);

}  // namespace vt::lcu
