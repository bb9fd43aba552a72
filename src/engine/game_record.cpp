/*
 * Keeps, behind one mutex, which games were seen or captured, which game is active, and whether
 * post-game work is running. startRetrieval hands out the current generation and stop source, and
 * retrievalEnded takes that generation back; endWork replaces both, so work begun earlier can no
 * longer change the running flag. Methods ending in Locked expect the caller to hold the mutex.
 */
#include "engine/game_record.h"

#include <mutex>
#include <utility>

namespace vt::engine {

bool GameRecord::knownLocked(std::string_view id) const {
  return !id.empty() && (seen_.contains(id) || captured_.contains(id));
}

std::string GameRecord::freshLocked() const { return knownLocked(active_) ? std::string() : active_; }

bool GameRecord::seen(std::string_view id) const {
  std::lock_guard lock(mu_);
  return !id.empty() && seen_.contains(id);
}

bool GameRecord::captured(std::string_view id) const {
  std::lock_guard lock(mu_);
  return !id.empty() && captured_.contains(id);
}

bool GameRecord::known(std::string_view id) const {
  std::lock_guard lock(mu_);
  return knownLocked(id);
}

void GameRecord::markSeen(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  seen_.insert(id);
}

// Check and insert share one lock, so of two tasks holding the same new id just one gets true.
bool GameRecord::captureIfNew(const std::string& id) {
  std::lock_guard lock(mu_);
  if (knownLocked(id)) return false;
  captured_.insert(id);
  return true;
}

// Looks at captured games alone: a game that was merely seen still returns true here, where
// captureIfNew returns false.
bool GameRecord::markCaptured(const std::string& id) {
  std::lock_guard lock(mu_);
  return captured_.insert(id).second;
}

bool GameRecord::claimBlock(const std::string& id) {
  std::lock_guard lock(mu_);
  return blocks_.insert(id).second;
}

void GameRecord::releaseBlock(const std::string& id) {
  std::lock_guard lock(mu_);
  blocks_.erase(id);
}

std::string GameRecord::activeGameID() const {
  std::lock_guard lock(mu_);
  return active_;
}

std::string GameRecord::freshExpected() const {
  std::lock_guard lock(mu_);
  return freshLocked();
}

void GameRecord::noteActive(const std::string& id, bool queried) {
  std::lock_guard lock(mu_);
  active_ = id;
  if (!knownLocked(id)) {
    // Latches: a later note with queried false does not undo it before newMatch or forgetGames. A
    // known id leaves both flags alone.
    queried_ = queried_ || queried;
    settled_ = false;
  }
}

bool GameRecord::queriedFresh() const {
  std::lock_guard lock(mu_);
  return queried_ && !active_.empty() && !knownLocked(active_);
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
  return freshLocked().empty() && settled_;
}

std::optional<GameRecord::Started> GameRecord::startRetrieval() {
  std::lock_guard lock(mu_);
  // With the active game already captured, a retrieval still starts as long as settled_ is false.
  if (retrieving_ || (freshLocked().empty() && settled_)) return std::nullopt;
  retrieving_ = true;
  return Started{generation_, stop_};
}

void GameRecord::retrievalEnded(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  // Work started at generation 4 that ends after endWork moved to 5 changes nothing.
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
  // The old source is returned without being stopped; requesting the stop is left to the caller.
  return std::exchange(stop_, std::make_shared<std::stop_source>());
}

// Leaves the generation, the stop source and the running flag alone; endWork handles those.
void GameRecord::forgetGames() {
  std::lock_guard lock(mu_);
  seen_.clear();
  captured_.clear();
  blocks_.clear();
  active_.clear();
  queried_ = false;
  settled_ = false;
}

}  // namespace vt::engine
