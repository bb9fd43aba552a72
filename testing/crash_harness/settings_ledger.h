// What the crash harness may expect of a setting the night changes while
// kills cut its requests: the value the program acknowledged last (or, before
// any request, the value it served then) and the values of requests it never
// acknowledged, any of which it may have kept.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt::crash {

// How the program answered one request that carried a setting's new value.
enum class SettingAnswer {
  kAcknowledged,  // 200: it holds the value and its file does
  kUnsaved,       // 200 with "saveError": it may hold the value, its file does not
  kRefused,       // another status: it did not take the value
  kUnanswered,    // no answer (killed, or too slow): it may have taken it or not
};

class SettingLedger {
 public:
  using Json = nlohmann::json;

  // The program served `value` at a look: the first look before any request
  // of this setting gives its own value, which it keeps until one goes out.
  void servedUntouched(const Json& value);
  // A request carrying `value` went out and was answered so.
  void settle(const Json& value, SettingAnswer answer);
  // Whether a request of this setting has gone out.
  [[nodiscard]] bool asked() const { return asked_; }
  // Empty when the program may hold `served` now; otherwise what it should
  // hold instead ("x" or "x or y"). Nothing is expected of a setting whose
  // value the harness has not learnt yet.
  [[nodiscard]] std::optional<std::string> mismatch(const Json& served) const;

 private:
  std::optional<Json> held_;        // acknowledged last, or served before any request
  std::vector<Json> unacknowledged_;  // sent since, never acknowledged
  bool asked_ = false;
};

// Setting name -> ledger: "autoCheck", "disclaimer", "mainStake", "remark".
using NightSettings = std::map<std::string, SettingLedger>;

// Compares what the program serves now (name -> value, for the settings it
// shows) with the night's ledgers; the first look at a setting never asked
// for gives its own value. One text per mismatch. Call it only
// while no request of the night is under way.
[[nodiscard]] std::vector<std::string> readBackSettings(NightSettings& night,
                                                        const std::map<std::string, nlohmann::json>& served);

}  // namespace vt::crash
