// The crew evidence of one client session: the lobbies seen and latched for
// a game, the game-flow session's party, and the friends list, with a
// generation that lets late results of background work be dropped after a
// reset. Everything sits under the crew lock, which is held only for
// in-memory work: no client call is made under it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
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
#include "common/one_shot.h"
#include "common/records.h"
#include "engine/postgame/crew_confirm.h"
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

// The crew state record; private to CrewEvidence, whose operations are
// the only way in.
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
  // the co-play warm-up: at most one runs
  TimePoint coplayWarmedAt{};
  bool warming = false;
  std::shared_ptr<OneShot> warmDoneCh;  // fired when the running warm-up ends
  std::function<void()> warmCancel;
  std::vector<std::string> pendingWarmIDs;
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

// The notices of the solo guard and the live push's pause.
struct CrewNotices {
  std::string LastSoloSkip;
  std::string LastSoloSkipGameID;
  bool LiveCloudPaused = false;
  std::string LivePauseReason;
};

// How much the crew caches hold.
struct CrewCacheCounts {
  std::int64_t friends = 0;
  std::size_t coplayGames = 0;
  bool warming = false;
};

// The lobby and game-flow party that speak for one game.
struct GameLayers {
  std::optional<LobbyHandoffSnapshot> lobby;
  std::optional<lcu::SessionPartySnapshot> party;
};

// The friends and the co-play records around one game.
struct CoplayWindowEvidence {
  std::map<std::string, lcu::FriendInfo> friendsByPUUID;
  std::map<std::string, lcu::FriendInfo> friendsByNormName;
  std::vector<lcu::MatchCoplayRecord> records;  // stored records never change, so copies are the records
  bool currentFound = false;                    // the judged game's own record is among them
};

// What the live gate weighs for the game being played.
struct ActiveMatchEvidence {
  std::optional<LobbyHandoffSnapshot> lobby;
  std::optional<lcu::SessionPartySnapshot> party;
  FriendIndexes friends;
  bool friendsFetched = false;
  std::vector<lcu::MatchCoplayRecord> coplayWindow;
};

// A caller's claim on the co-play warm-up.
struct WarmupClaim {
  std::uint64_t generation = 0;
  std::vector<std::string> missing;  // the ids the started warm-up fetches
  std::shared_ptr<OneShot> waitOn;   // fired when the running warm-up ends; none when nothing is to do
  bool start = false;                // the caller starts the warm-up
};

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

  // ---- reads: copies, so nothing handed out changes with the record
  [[nodiscard]] std::optional<lcu::MatchCoplayRecord> coplayRecord(const std::string& gameID) const;
  // The lobby and party stored for `gameID`; with `useLive` the active ones
  // stand in when they may belong to it.
  [[nodiscard]] GameLayers gameLayers(const std::string& gameID, bool useLive, TimePoint now) const;
  [[nodiscard]] CoplayWindowEvidence coplayWindow(const std::string& gameID) const;
  [[nodiscard]] ActiveMatchEvidence activeMatchEvidence(const std::string& expectedGameID) const;
  // Whether the lobby or the party at `now` shows the local player queued alone.
  [[nodiscard]] bool showsSoloQueue(TimePoint now) const;
  [[nodiscard]] CrewCacheCounts cacheCounts() const;

  // The client's match list, newest first, in place of the order known.
  void replaceRecentGameOrder(std::vector<std::string> order);

  // ---- games the solo guard held back
  // The notice shown for a stopped game; with `kept`, the game itself,
  // which "立刻计入" may settle later.
  void noteSoloSkip(std::string notice, std::optional<MatchIngestPayload> kept);
  void clearSoloSkip();
  // Takes the kept game and clears its notice when it is `wanted` (any
  // game when empty): of two acceptances only the first gets it.
  [[nodiscard]] std::optional<MatchIngestPayload> takeSoloSkip(std::string_view wanted);
  void holdForConfirmation(PendingCrewConfirmation pending);
  [[nodiscard]] std::optional<PendingCrewConfirmation> pendingConfirm() const;
  // As takeSoloSkip, for the suspected-crew game waiting for a decision.
  [[nodiscard]] std::optional<PendingCrewConfirmation> takePendingConfirm(std::string_view wanted);
  [[nodiscard]] CrewNotices notices() const;

  // ---- the live push's pause
  void setLivePause(bool paused, std::string reason);
  // As above; true when `soloKey` is not empty and differs from the last
  // one noted, so the caller logs the solo pause once per game and team.
  bool setLivePause(bool paused, std::string reason, const std::string& soloKey);
  // Lifts the pause and forgets the solo key logged.
  void clearLivePause();

  // ---- the co-play warm-up: at most one runs
  // Puts `ids` (cleaned) in the recent game order when `replaceOrder` or
  // takes the known order when `ids` is empty, then either claims the
  // warm-up for the missing games (with `done` and `cancel` as its latch
  // and its stop) or queues them for the one running.
  [[nodiscard]] WarmupClaim claimWarmup(std::vector<std::string> ids, bool replaceOrder, TimePoint now,
                                        std::shared_ptr<OneShot> done, std::function<void()> cancel);
  // The ids queued for the running warm-up and not yet stored; empty when
  // none are left or a reset took the record.
  [[nodiscard]] std::vector<std::string> takeQueuedWarmIDs(std::uint64_t generation);
  // The warm-up of `generation` ended; `warmedAt` when it ran.
  void endWarmup(std::uint64_t generation, std::optional<TimePoint> warmedAt);

 private:
  [[nodiscard]] TimePoint now() const { return nowFrom(now_); }
  void storeCoplayRecordLocked(const lcu::MatchCoplayRecord& rec);
  void prependRecentGameOrderLocked(const std::string& gameID);
  [[nodiscard]] bool lobbyFresh(const std::optional<LobbyHandoffSnapshot>& lobby) const;
  // The stored co-play records of the window around `gameID`, in order.
  [[nodiscard]] std::vector<const lcu::MatchCoplayRecord*> coplayWindowLocked(const std::string& gameID) const;

  friend struct CrewEvidenceProbe;  // tests read and plant the record

  NowFn now_;
  mutable RankedMutex mu_{LockRank::kCrew, "engine.crew"};
  CrewRecord rec_;
};

}  // namespace vt::engine
