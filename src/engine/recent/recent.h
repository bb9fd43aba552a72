// Recent matches: the client's last 40 games with their crew verdicts and
// tables, the manual pulls (one game by id, the newest game), the import of
// a whole table, and the client's images for the panel. It owns the image
// cache (its own lock, a leaf). It takes the engine's services, the client
// session's reads, the night, the post-game part (verdicts, backfill and
// delivery), the co-play warm-up, the crew evidence, the last delivered game
// and the root's view of the status (Host).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/game_id.h"
#include "common/json_fwd.h"
#include "common/lock_rank.h"
#include "damage/snapshot.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/crew_verdict.h"
#include "engine/postgame/postgame.h"
#include "engine/recent/tables.h"
#include "engine/seams.h"
#include "engine/session/session_types.h"
#include "lcu/rest.h"
#include "net/http.h"

namespace vt::engine {

class CoplayWarmup;
class CrewEvidence;
class LastDelivered;

// One ARAM-family game of the client's list.
struct RecentMatchSummary {
  std::string GameID;
  std::int64_t QueueID = 0;
  std::string QueueName;
  bool Hextech = false;
  std::int64_t ChampionID = 0;
  std::string ChampionName;
  bool Win = false;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  std::int64_t Damage = 0;
  std::int64_t DurationSec = 0;
  std::string CreatedAt;  // local "MM-DD HH:MM"
  std::int64_t CreatedAtMs = 0;
  std::string EndAt;  // local "HH:MM"
  bool IsRemake = false;
  bool AbortedSolo = false;
  std::string EndOfGameResult;
  bool AlreadyImported = false;
  std::string ImportedRoundID;
  std::string ArchivedDate;
  std::string TableID;
  std::string CrewLabel;
  std::string CrewBadgeKind;
  int CrewSize = 0;
  std::vector<std::string> CrewNames;
};
void to_json(Json& j, const RecentMatchSummary& v);

struct RecentMatchesResult {
  std::optional<LocalIdentity> Summoner;
  std::vector<RecentMatchSummary> Matches;
  std::vector<RecentTableSummary> Tables;
  int ConfirmedTableCount = 0;
  std::vector<std::string> SoloMatches;
  std::vector<std::string> AbortedMatches;
  std::vector<std::string> PendingMatches;
  int SkippedOtherCount = 0;
  std::string SkippedSummary;
};
void to_json(Json& j, const RecentMatchesResult& v);

struct ImportTableResult {
  int ImportedCount = 0;
  int SkippedImported = 0;
  int SkippedArchived = 0;
  int FailedCount = 0;
  std::vector<std::string> Errors;
  std::string Mode;
  damage::StateSnapshot Damage;
};
void to_json(Json& j, const ImportTableResult& v);

// A call's scope as the client connectors take it, no longer than `limit`.
[[nodiscard]] net::Ctx clientCtx(const Ctx& ctx, std::chrono::milliseconds limit);

// "%s ×%d" per label, most frequent first, equal counts by label, joined with "、".
[[nodiscard]] std::string skippedModesSummary(const std::map<std::string, int>& counts);

// The match list's games: "games"."games", else "games" when it is a list.
[[nodiscard]] std::vector<lcu::Value> matchListGames(const lcu::Value& list);


// The client's images, each kept for a while: a small cache that is emptied
// whole when it is full and when the client session or the account goes.
class ImageCache {
 public:
  explicit ImageCache(const Services& services) : services_(services) {}
  // The image under `key` while younger than `lifetime`, else `fetch`'s
  // answer (asked with no lock held), kept when it is one.
  Result<lcu::Binary> get(const std::string& key, std::chrono::seconds lifetime,
                          const std::function<Result<lcu::Binary>()>& fetch);
  void clear();

  static constexpr std::size_t kCap = 96;

 private:
  struct Entry {
    std::string data;
    std::string contentType;
    TimePoint fetchedAt{};
  };
  const Services& services_;
  mutable RankedMutex mu_{LockRank::kImageCache, "engine.images"};
  std::map<std::string, Entry> entries_;
};

class RecentMatches {
 public:
  using ClientPtr = std::shared_ptr<const lcu::Client>;
  // What the root tells of the rest of the status.
  class Host {
   public:
    // The logged-in summoner as the status shows it.
    [[nodiscard]] virtual std::optional<LocalIdentity> statusSummoner() const = 0;

   protected:
    ~Host() = default;
  };

  // `verdicts`: the crew verdicts of the list (the post-game part, or a test's).
  RecentMatches(Services& services, SessionReads& session, NightAccess& night, PostGame& post, CoplayWarmup& coplay,
                CrewEvidence& crew, LastDelivered& delivered, Host& host, ListVerdicts& verdicts);

  // The client's last 40 games with verdicts, import state and tables.
  Result<RecentMatchesResult> list(const Ctx& ctx);
  // One game of the client's history into tonight's board (no room push);
  // no id pulls the newest game instead. `mode`: the format to score it in.
  Result<MatchIngestPayload> pullByID(const Ctx& ctx, const std::optional<GameId>& id, const std::string& mode = "");
  // The newest ARAM-family game, from the end-of-game data else the history.
  Result<MatchIngestPayload> pullLatest(const Ctx& ctx);
  Result<ImportTableResult> importTable(const Ctx& ctx, const std::vector<std::string>& gameIDs,
                                        bool archiveCurrentFirst, const std::string& mode);
  // The people counted for one game of a table.
  [[nodiscard]] std::vector<tableMember> tableMembers(const std::optional<lcu::MatchCoplayRecord>& rec,
                                                      const CrewEvaluation& eval) const;

  // ---- images (assets.cpp)
  Result<lcu::Binary> backdrop(const Ctx& ctx);
  Result<lcu::Binary> profileIcon(const Ctx& ctx, std::int64_t iconID);
  Result<lcu::Binary> championIcon(const Ctx& ctx, std::int64_t championID);
  void forgetImages() { images_.clear(); }

 private:
  Result<lcu::Binary> image(const std::string& key, std::chrono::seconds lifetime,
                            const std::function<Result<lcu::Binary>(const lcu::Client&)>& fetch);

  // The last delivered game is forgotten (the table it was in is archived).
  void forgetLastDelivered();

  Services& services_;
  SessionReads& session_;
  NightAccess& night_;
  PostGame& post_;
  CoplayWarmup& coplay_;
  CrewEvidence& crew_;
  LastDelivered& delivered_;
  Host& host_;
  ListVerdicts& verdicts_;
  ImageCache images_;
};

inline constexpr const char* kRecentMatchListPath =
    "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
inline constexpr const char* kGameDetailPathPrefix = "/lol-match-history/v1/games/";

}  // namespace vt::engine
