// The last delivered game as the status and the HUD show it (its record,
// when it was settled, whether the room has it) and the count of games the
// room took. It owns these and its lock, a leaf: nothing is called under it.
// It needs only the local clock's "HH:MM:SS" for the time it shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/lock_rank.h"

namespace vt::engine {

struct Snapshot;

class LastDelivered {
 public:
  explicit LastDelivered(std::function<std::string()> clock) : clock_(std::move(clock)) {}

  enum class Push {
    kNotYet,     // settled; the room has not answered yet
    kPushed,     // the room took it now: counted
    kRepeated,   // the room had it already: shown as pushed, not counted again
  };
  // The game now shown; `stamp` gives it the time of now.
  void show(std::shared_ptr<const Json> record, std::string gameID, Push push, bool stamp = true);
  // The shown record replaced by its annotated form, nothing else changed.
  void replaceRecord(std::shared_ptr<const Json> record);
  // The room took `gameID`: shown as pushed when it is the one shown.
  void acknowledged(std::string_view gameID, bool duplicate);
  // Forgets the shown game when it is `gameID` (any, when empty).
  void forget(std::string_view gameID = {});

  [[nodiscard]] std::shared_ptr<const Json> record() const;
  void fillStatus(Snapshot& s) const;

 private:
  std::function<std::string()> clock_;
  mutable RankedMutex mu_{LockRank::kDelivered, "engine.delivered"};
  std::shared_ptr<const Json> record_;
  std::string gameID_;
  std::string at_;
  bool pushed_ = false;
  int pushedCount_ = 0;
};

}  // namespace vt::engine
