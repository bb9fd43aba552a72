/*
 * Checks settings read back from a program against what its answers to earlier requests allow.
 * Answers enter through settle; readBackSettings passes each look to servedUntouched, then to
 * mismatch.
 */
#include "crash_harness/settings_ledger.h"

#include <algorithm>

#include <fmt/format.h>

namespace vt::crash {

void SettingLedger::servedUntouched(const Json& value) {
  if (!asked_ && !held_) held_ = value;
}

void SettingLedger::settle(const Json& value, SettingAnswer answer) {
  // Set on a refusal too, so no look after a request can become held_.
  asked_ = true;
  switch (answer) {
    case SettingAnswer::kAcknowledged:
      held_ = value;
      // Older doubts end here: 7 unsaved, then 9 acknowledged, leaves only 9 acceptable.
      unacknowledged_.clear();
      break;
    case SettingAnswer::kUnsaved:
    case SettingAnswer::kUnanswered:
      // A retry of the same value would otherwise make mismatch say "1 or 7 or 7".
      if (std::find(unacknowledged_.begin(), unacknowledged_.end(), value) == unacknowledged_.end()) {
        unacknowledged_.push_back(value);
      }
      break;
    case SettingAnswer::kRefused: break;
  }
}

std::optional<std::string> SettingLedger::mismatch(const Json& served) const {
  if (!held_) return std::nullopt;  // neither acknowledged nor seen before a request
  if (served == *held_) return std::nullopt;
  if (std::find(unacknowledged_.begin(), unacknowledged_.end(), served) != unacknowledged_.end()) return std::nullopt;
  std::string want = held_->dump();
  for (const Json& v : unacknowledged_) want += " or " + v.dump();
  return want;
}

std::vector<std::string> readBackSettings(NightSettings& night, const std::map<std::string, nlohmann::json>& served) {
  std::vector<std::string> out;
  for (const auto& [name, value] : served) {
    // A name not seen before gets an empty ledger here, which the next call fills, so a first look
    // matches itself.
    SettingLedger& ledger = night[name];
    ledger.servedUntouched(value);
    if (const auto want = ledger.mismatch(value)) {
      out.push_back(fmt::format("{} is {} but should be {}", name, value.dump(), *want));
    }
  }
  return out;
}

}  // namespace vt::crash
