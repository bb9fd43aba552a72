// The post-game record: the one memory of which finished games this client
// session has seen (history known or pushed), captured (handed to the
// delivery or closed) and is processing now, the current match's game id
// with its flags, and the generation of the post-game work. It owns these
// and its lock; the engine asks it, never its sets. A client session's end
// and an account switch end the work of the old generation here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "common/game_id.h"
#include "common/lock_rank.h"

namespace vt::engine {

class GameRecord {
 public:
  // ---- the sets
  [[nodiscard]] bool seen(const GameId& id) const;
  [[nodiscard]] bool captured(const GameId& id) const;
  [[nodiscard]] bool known(const GameId& id) const;  // seen or captured
  void markSeen(const GameId& id);
  // Captured now unless it was seen or captured before: the first delivery
  // of a game wins.
  bool captureIfNew(const GameId& id);
  // The same, only while `generation` is still the current one: a task of
  // an ended session captures nothing.
  bool captureIfNewIn(std::uint64_t generation, const GameId& id);
  // Captured whatever it was (a hand import, a game closed as not counted);
  // true when it was not captured before.
  bool markCaptured(const GameId& id);
  // One task normalises a game's end-of-game block at a time.
  bool claimBlock(const GameId& id);
  void releaseBlock(const GameId& id);

  // ---- games a session end or an account switch cut off
  // The games whose end-of-game answer the work in flight still waits for:
  // the match's game while a retrieval runs, and every block in hand.
  [[nodiscard]] std::vector<GameId> awaited() const;
  // `id` was not taken into `workspace`'s night of `night` (a game-night
  // date); true the first time. Until it is captured, that workspace's
  // history marks it seen only once its night is over.
  bool noteNotTaken(const std::string& workspace, const GameId& id, const std::string& night);
  // A game of the client's history, known from now on unless `workspace`
  // did not take it and `night` is still its night.
  void markSeenFromHistory(const std::string& workspace, const GameId& id, const std::string& night);

  // ---- the current match (the ids as text for the session; empty: none)
  [[nodiscard]] std::string activeGameID() const;
  // The active game's id unless it was seen or captured; else empty.
  [[nodiscard]] std::string freshExpected() const;
  // The match's game is `id`: a fresh one is not settled, and counts as
  // queried for the match when the game-flow session named it.
  void noteActive(const GameId& id, bool queried);
  // The active game is fresh and its id was read for this match.
  [[nodiscard]] bool queriedFresh() const;
  [[nodiscard]] bool settled() const;
  void setSettled(bool settled);
  // A new match (or between games): no id read for it, nothing settled.
  void newMatch();
  // Whether the post-game phases have nothing left to retrieve.
  [[nodiscard]] bool nothingToRetrieve() const;

  // ---- the retrieval and the generations
  // Starts the one retrieval: the generation it runs in and the stop of the
  // session's work, or none when one runs or the game is settled.
  struct Started {
    std::uint64_t generation = 0;
    std::shared_ptr<std::stop_source> stop;
  };
  [[nodiscard]] std::optional<Started> startRetrieval();
  void retrievalEnded(std::uint64_t generation);
  [[nodiscard]] bool busy() const;  // a retrieval or an end-of-game block in flight
  [[nodiscard]] std::uint64_t generation() const;
  [[nodiscard]] std::shared_ptr<std::stop_source> workStop() const;
  // The session or account that is going: a new generation, nothing in
  // flight, nothing settled; the old work's stop for the caller to request.
  [[nodiscard]] std::shared_ptr<std::stop_source> endWork();
  // Every game forgotten (a new client session, another summoner).
  void forgetGames();

 private:
  [[nodiscard]] bool knownLocked(const GameId& id) const;
  bool captureLocked(const GameId& id);
  [[nodiscard]] std::string freshLocked() const;

  mutable RankedMutex mu_{LockRank::kGameRecord, "engine.games"};
  std::set<GameId> seen_;
  std::set<GameId> captured_;
  std::set<GameId> blocks_;
  std::optional<GameId> active_;
  bool queried_ = false;
  bool settled_ = false;
  bool retrieving_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<std::stop_source> stop_ = std::make_shared<std::stop_source>();
  // workspace -> game -> its night: kept across sessions, not by forgetGames.
  std::map<std::string, std::map<GameId, std::string>> notTaken_;
};

}  // namespace vt::engine
