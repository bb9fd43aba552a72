/*
 * Guards the shown game with one mutex: show sets its record, id and state together, acknowledged
 * marks it pushed only when the id matches, and fillStatus copies everything under one lock, so a
 * status never mixes two games.
 */
#include "engine/postgame/delivered.h"

#include <mutex>

#include "engine/status.h"

namespace vt::engine {

void LastDelivered::show(std::shared_ptr<const Json> record, std::string gameID, Push push, bool stamp) {
  // Read before locking, because the clock is a callback and must not run under mu_.
  std::string at = stamp ? clock_() : std::string();
  std::lock_guard lock(mu_);
  record_ = std::move(record);
  gameID_ = std::move(gameID);
  if (stamp) at_ = std::move(at);
  pushed_ = push != Push::kNotYet;
  if (push == Push::kPushed) ++pushedCount_;
}

void LastDelivered::replaceRecord(std::shared_ptr<const Json> record) {
  std::lock_guard lock(mu_);
  record_ = std::move(record);
}

void LastDelivered::acknowledged(std::string_view gameID, bool duplicate) {
  std::lock_guard lock(mu_);
  if (gameID_ == gameID) pushed_ = true;
  // Counted even when another game is shown by now.
  if (!duplicate) ++pushedCount_;
}

void LastDelivered::forget(std::string_view gameID) {
  std::lock_guard lock(mu_);
  if (!record_ || (!gameID.empty() && gameID != gameID_)) return;
  record_.reset();
  gameID_.clear();
  at_.clear();
  pushed_ = false;
}

std::shared_ptr<const Json> LastDelivered::record() const {
  std::lock_guard lock(mu_);
  return record_;
}

void LastDelivered::fillStatus(Snapshot& s) const {
  std::lock_guard lock(mu_);
  s.LastIngest = record_;
  s.LastIngestAt = at_;
  s.LastIngestPushed = pushed_;
  s.PushedCount = pushedCount_;
}

}  // namespace vt::engine
