// The crew evidence of one client session: the lobbies seen and latched for
// a game, the game-flow session's party, and the friends list, with a
// generation that lets late results of background work be dropped after a
// reset. Everything sits under the crew lock, which is held only for
// in-memory work: no client call is made under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/lobby.h"
#include "common/lock_rank.h"
#include "common/records.h"
#include "engine/crew_confirm.h"
#include "lcu/social.h"
#include "lcu/value.h"
#include "net/http.h"

namespace vt::lcu {
class Client;
}

namespace vt::engine {

// One lobby as crew evidence; in memory only. Plain values, so a copy is a
// deep copy and a snapshot handed out never changes with the record.
struct LobbyHandoffSnapshot {
  std::string PartyID;
  std::string GameID;  // empty until bound
  std::int64_t QueueID = 0;
  bool IsCustom = false;
  TimePoint ObservedAt{};
  std::vector<LobbyMember> Members;
  std::set<std::string> MemberPUUIDs;  // cleaned, non-empty
  std::set<std::string> MemberNames;   // normCrewName of game and display names
  bool SoloConfirmed = false;          // not custom, exactly one member
  bool operator==(const LobbyHandoffSnapshot&) const = default;
};

// A lobby older than this is no evidence for the game about to start.
inline constexpr std::chrono::seconds kLobbyHandoffMaxAge{900};
inline constexpr std::size_t kHandoffHistoryCap = 24;
inline constexpr std::chrono::seconds kFriendsMaxAge{120};
inline constexpr std::chrono::milliseconds kFriendsFetchTimeout{2500};
inline constexpr std::size_t kCoplayStoreCap = 80;
inline constexpr std::size_t kRecentGameOrderCap = 40;

// The crew state record. Read it only through CrewEvidence::withLocked.
struct CrewRecord {
  std::uint64_t generation = 0;
  std::optional<LobbyHandoffSnapshot> latestLobby;
  std::optional<LobbyHandoffSnapshot> activeMatchLobby;
  std::map<std::string, LobbyHandoffSnapshot> handoffByGameID;
  std::vector<std::string> handoffOrder;  // oldest first
  std::map<std::string, lcu::SessionPartySnapshot> sessionPartyByGameID;
  std::vector<std::string> sessionPartyOrder;  // oldest first
  std::optional<lcu::SessionPartySnapshot> activeSessionParty;
  std::map<std::string, lcu::FriendInfo> friendsByPUUID;
  std::map<std::string, lcu::FriendInfo> friendsByFullID;
  std::map<std::string, lcu::FriendInfo> friendsByNormName;
  std::map<std::string, std::vector<lcu::FriendInfo>> friendsByNormList;
  std::int64_t friendsCount = 0;
  TimePoint friendsFetchedAt{};  // epoch: never
  // Co-play store: a stored record is never changed, only replaced.
  std::map<std::string, lcu::MatchCoplayRecord> coplayByGameID;
  std::vector<std::string> coplayCacheOrd;   // first insertion, oldest first
  std::vector<std::string> recentGameOrder;  // the client's match list, newest first
  bool liveCloudPaused = false;
  std::string livePauseReason;
  std::string soloLiveLoggedKey;  // "<game id>:<live players>" of the last logged solo pause

  // ---- games the solo guard held back (delivery, confirmations) ----
  std::optional<PendingCrewConfirmation> pendingConfirm;
  std::string lastSoloSkip;  // the notice shown to the user
  std::string lastSoloSkipGameID;
  std::optional<MatchIngestPayload> lastSoloSkipPayload;
};

// The four friend indexes of one friends list, built in the list's order.
struct FriendIndexes {
  std::map<std::string, lcu::FriendInfo> byPUUID;
  std::map<std::string, lcu::FriendInfo> byFullID;
  std::map<std::string, lcu::FriendInfo> byNormName;
  std::map<std::string, std::vector<lcu::FriendInfo>> byNormList;
};
[[nodiscard]] FriendIndexes buildFriendIndexes(const std::vector<lcu::FriendInfo>& friends);

// Game ids fit for a client path: trimmed, decimal digits only (so an id
// can never change the path it is put into), no "0", no repeats, the
// first 40 in order.
[[nodiscard]] std::vector<std::string> cleanWarmIDs(const std::vector<std::string>& ids);

// The snapshot of a client lobby; none for a missing or memberless lobby.
[[nodiscard]] std::optional<LobbyHandoffSnapshot> makeLobbyHandoff(const LobbySnapshot& lobby, TimePoint now);

class CrewEvidence {
 public:
  using FetchFriendsFn = std::function<Result<std::vector<lcu::FriendInfo>>(const net::Ctx&)>;

  explicit CrewEvidence(NowFn now = {});

  // Hooks of the client events and the phase machine; none of them fails.
  void noteLobbyHandoff(const std::optional<LobbySnapshot>& lobby);
  void clearLatestLobbyHandoff();
  void latchLobbyForMatch(bool force);
  void bindHandoffGameID(std::string_view gameID);
  // The caller reads the local identity under the engine's read lock first.
  void noteSessionParty(const lcu::Value& session, std::string_view localPUUID, std::int64_t localSummonerID);
  void noteSessionParty(const std::optional<lcu::SessionPartySnapshot>& party);
  // True when the live push had been paused, so the caller redraws the HUD.
  bool clearActiveMatchCrewContext();
  // Forgets every piece of evidence and raises the generation.
  void resetCrewState();

  // Refetches the friends list when it is missing or 120 s old. A failed
  // fetch keeps the old indexes, so the next call tries again.
  void refreshFriendsIfStale(const net::Ctx& ctx, const lcu::Client* client);
  void refreshFriendsIfStale(const net::Ctx& ctx, const FetchFriendsFn& fetch);

  // The co-play store. Records without a game id are ignored; a richer
  // stored record (enemies or humans counted) is kept over a poorer one.
  void storeCoplayRecord(const std::optional<lcu::MatchCoplayRecord>& rec);
  // Stores and puts the game in front of the recent game order.
  void recordCoplayRecord(const std::optional<lcu::MatchCoplayRecord>& rec);
  // Stores only while the generation is still `gen` (background results).
  void storeCoplayRecordForGen(const std::optional<lcu::MatchCoplayRecord>& rec, std::uint64_t gen);

  [[nodiscard]] std::uint64_t generation() const;

  // Runs `fn` on the record under the crew lock. Copy out what is needed;
  // never call the client or take the crew lock again inside.
  template <class F>
  decltype(auto) withLocked(F&& fn) const {
    std::lock_guard lock(mu_);
    return fn(static_cast<const CrewRecord&>(rec_));
  }
  template <class F>
  decltype(auto) withLockedMut(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(rec_);
  }

 private:
  [[nodiscard]] TimePoint now() const { return nowFrom(now_); }
  void storeCoplayRecordLocked(const lcu::MatchCoplayRecord& rec);
  void prependRecentGameOrderLocked(const std::string& gameID);
  [[nodiscard]] bool lobbyFresh(const std::optional<LobbyHandoffSnapshot>& lobby) const;

  NowFn now_;
  mutable RankedMutex mu_{LockRank::kCrew, "engine.crew"};
  CrewRecord rec_;
};

}  // namespace vt::engine
