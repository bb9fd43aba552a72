/*
 * Decides whether a finished game still needs taking, by keeping game ids in sets under one mutex.
 * Public calls lock it for their whole body, while the private helpers ending in Locked expect it
 * to be held. Work is given the generation number when it starts and hands it back later; endWork
 * raises the number, so late results and end reports of older work no longer match. What is fresh,
 * awaited or left to retrieve is worked out from the sets on each call, not stored.
 */
#include "engine/postgame/game_record.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vt::engine {

bool GameRecord::knownLocked(const GameId& id) const { return seen_.contains(id) || captured_.contains(id); }

std::string GameRecord::freshLocked() const {
  return !active_ || knownLocked(*active_) ? std::string() : active_->text();
}

bool GameRecord::seen(const GameId& id) const {
  std::lock_guard lock(mu_);
  return seen_.contains(id);
}

bool GameRecord::captured(const GameId& id) const {
  std::lock_guard lock(mu_);
  return captured_.contains(id);
}

bool GameRecord::known(const GameId& id) const {
  std::lock_guard lock(mu_);
  return knownLocked(id);
}

void GameRecord::markSeen(const GameId& id) {
  std::lock_guard lock(mu_);
  seen_.insert(id);
}

bool GameRecord::captureIfNew(const GameId& id) {
  std::lock_guard lock(mu_);
  // Test and insert share one lock, so two deliveries of the same game racing here cannot both get
  // true.
  if (knownLocked(id)) return false;
  captureLocked(id);
  return true;
}

bool GameRecord::captureIfNewIn(std::uint64_t generation, const GameId& id) {
  std::lock_guard lock(mu_);
  if (generation != generation_ || knownLocked(id)) return false;
  captureLocked(id);
  return true;
}

bool GameRecord::markCaptured(const GameId& id) {
  std::lock_guard lock(mu_);
  return captureLocked(id);
}

bool GameRecord::captureLocked(const GameId& id) {
  // Dropped for every workspace, so that after forgetGames the same night's history can mark the
  // game seen again.
  for (auto& [workspace, games] : notTaken_) games.erase(id);  // taken now
  return captured_.insert(id).second;
}

std::vector<GameId> GameRecord::awaited() const {
  std::lock_guard lock(mu_);
  std::vector<GameId> out;
  // Depends on retrieving_ and blocks_, both reset by endWork, so the list has to be read before
  // that call.
  if (retrieving_ && !settled_ && active_ && !knownLocked(*active_)) out.push_back(*active_);
  for (const GameId& id : blocks_) {
    // The active game may also have a claimed block; the search keeps it from being listed twice.
    if (!knownLocked(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

bool GameRecord::noteNotTaken(const std::string& workspace, const GameId& id, const std::string& night) {
  std::lock_guard lock(mu_);
  // A repeated note replaces the stored night but returns false.
  auto [it, added] = notTaken_[workspace].insert_or_assign(id, night);
  return added;
}

void GameRecord::markSeenFromHistory(const std::string& workspace, const GameId& id, const std::string& night) {
  std::lock_guard lock(mu_);
  if (auto ws = notTaken_.find(workspace); ws != notTaken_.end()) {
    if (auto game = ws->second.find(id); game != ws->second.end()) {
      if (game->second == night) return;  // still tonight's: taken as any game not yet seen
      ws->second.erase(game);
    }
  }
  seen_.insert(id);
}

bool GameRecord::claimBlock(const GameId& id) {
  std::lock_guard lock(mu_);
  return blocks_.insert(id).second;
}

void GameRecord::releaseBlock(const GameId& id) {
  std::lock_guard lock(mu_);
  blocks_.erase(id);
}

std::string GameRecord::activeGameID() const {
  std::lock_guard lock(mu_);
  return active_ ? active_->text() : std::string();
}

std::string GameRecord::freshExpected() const {
  std::lock_guard lock(mu_);
  return freshLocked();
}

void GameRecord::noteActive(const GameId& id, bool queried) {
  std::lock_guard lock(mu_);
  active_ = id;
  if (!knownLocked(id)) {
    // Sticky: a later note with queried false does not undo an earlier true. A known id skips both
    // flags, so naming a captured game again does not reopen it.
    queried_ = queried_ || queried;
    settled_ = false;
  }
}

bool GameRecord::queriedFresh() const {
  std::lock_guard lock(mu_);
  return queried_ && active_ && !knownLocked(*active_);
}

bool GameRecord::settled() const {
  std::lock_guard lock(mu_);
  return settled_;
}

void GameRecord::setSettled(bool settled) {
  std::lock_guard lock(mu_);
  settled_ = settled;
}

void GameRecord::newMatch() {
  std::lock_guard lock(mu_);
  queried_ = false;
  settled_ = false;
}

bool GameRecord::nothingToRetrieve() const {
  std::lock_guard lock(mu_);
  // Both parts matter: a fresh id keeps retrieval open even when settled_ is true, and an
  // unsettled match stays open without any id.
  return freshLocked().empty() && settled_;
}

std::optional<GameRecord::Started> GameRecord::startRetrieval() {
  std::lock_guard lock(mu_);
  if (retrieving_ || (freshLocked().empty() && settled_)) return std::nullopt;
  retrieving_ = true;
  // Generation and stop are read under one lock, so the pair belongs to the same session.
  return Started{generation_, stop_};
}

void GameRecord::retrievalEnded(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation == generation_) retrieving_ = false;  // a later session's flag is not ours
}

bool GameRecord::busy() const {
  std::lock_guard lock(mu_);
  return retrieving_ || !blocks_.empty();
}

std::uint64_t GameRecord::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::shared_ptr<std::stop_source> GameRecord::workStop() const {
  std::lock_guard lock(mu_);
  return stop_;
}

std::shared_ptr<std::stop_source> GameRecord::endWork() {
  std::lock_guard lock(mu_);
  ++generation_;
  retrieving_ = false;
  settled_ = false;
  blocks_.clear();
  // A stop source cannot be reset once stop is requested, so new work gets its own while holders
  // of the old pointer keep theirs.
  return std::exchange(stop_, std::make_shared<std::stop_source>());
}

void GameRecord::forgetGames() {
  std::lock_guard lock(mu_);
  // Generation and retrieving_ are untouched here; only endWork makes running work stale.
  seen_.clear();
  captured_.clear();
  blocks_.clear();
  active_.reset();
  queried_ = false;
  settled_ = false;
}

}  // namespace vt::engine
