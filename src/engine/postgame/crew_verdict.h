// The crew verdict of one game: custom, crew, suspected crew or solo, from
// the evidence layers in a fixed order (custom flag, lobby, game-flow party,
// friends and acquaintances, co-play around the game). The first layer that
// decides wins; missing evidence only moves the verdict to the next layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/records.h"
#include "engine/session/session_types.h"
#include "lcu/social.h"

namespace vt::engine {

class CrewEvidence;

// What the verdict found; only the badge texts beside it reach JSON.
enum class CrewVerdictKind { kSolo, kSuspected, kConfirmed, kCustom };

struct suspectedMemberRef {
  std::string PUUID;  // cleaned, may be empty
  std::string Name;
};

// One game's crew verdict; in memory only, never served as JSON.
struct CrewEvaluation {
  CrewVerdictKind Kind = CrewVerdictKind::kSolo;
  std::string Source;
  std::string BadgeLabel;
  std::string BadgeKind;
  int CrewSize = 0;
  std::set<std::string> CrewPUUIDs;
  std::set<std::string> CrewNames;
  std::vector<std::string> CrewDisplay;
  std::vector<std::string> SuspectedNames;
  std::vector<suspectedMemberRef> SuspectedRefs;
  std::string Reason;
};

// The crew verdicts of the recent list: the post-game part's (the cached
// friends as they are, no live game), or a test's.
class ListVerdicts {
 public:
  [[nodiscard]] virtual CrewEvaluation listVerdict(const std::string& gameID, std::int64_t refTimeMs, bool custom,
                                                   bool remake, const std::vector<MatchIngestPlayer>& players) = 0;

 protected:
  ~ListVerdicts() = default;
};

// The co-play window spans this many games around the judged one.
inline constexpr std::size_t kCoplayWindow = 20;
// An active lobby older than this is no evidence for a finished game.
inline constexpr std::chrono::seconds kLiveLobbyMaxAge{5400};
// The key of the judged game in the co-play tables when it has no id.
inline constexpr std::string_view kCurrentMatchKey = "__current_match__";

// Whether a player of a game is the logged-in one: by PUUID where both
// have one, else by the crew name key, and by the tag where both have one.
[[nodiscard]] bool isLocalCrewPlayer(const LocalIdentity& me, std::string_view puuid, std::string_view name);

struct CrewVerdictRequest {
  std::string GameID;
  std::int64_t RefTimeMs = 0;  // the game's start; 0 or less when unknown
  bool Custom = false;
  bool Remake = false;
  std::vector<MatchIngestPlayer> Players;
  // The active lobby, the active party and "now" may stand in for evidence
  // stored under the game id.
  bool UseLive = false;
};

// What the verdict needs from outside the crew record.
class CrewVerdictHooks {
 public:
  // Whether the damage engine knows the player as an acquaintance.
  [[nodiscard]] virtual bool isAcquaintance(const std::string& puuid, const std::string& name) const = 0;
  // Refreshes the friends cache when stale (nothing without a client).
  virtual void refreshFriends() = 0;
  [[nodiscard]] virtual TimePoint now() const = 0;

 protected:
  ~CrewVerdictHooks() = default;
};

// The verdict over `crew`; takes the crew lock twice, for copying only.
[[nodiscard]] CrewEvaluation evaluateCrew(const CrewEvidence& crew, const LocalIdentity& local,
                                          const CrewVerdictRequest& req, CrewVerdictHooks& hooks);

// "puuid:<cleaned>" or "name:<NormName>", else empty.
[[nodiscard]] std::string coplayMemberIdentityKey(const lcu::CoplayMember& m);

// Whether a remake still counts as co-play: a full five-stack that played
// the next (or previous) game with exactly the same four teammates, within
// 30 minutes and with no enemy in common.
[[nodiscard]] bool isExemptLockstepRemake(const lcu::MatchCoplayRecord* current,
                                          const std::vector<lcu::MatchCoplayRecord>& records);

// The ids of the co-play window around `gameID` in `order` (newest first).
[[nodiscard]] std::vector<std::string> selectCoplayWindow(const std::vector<std::string>& order,
                                                          const std::string& gameID);

}  // namespace vt::engine
