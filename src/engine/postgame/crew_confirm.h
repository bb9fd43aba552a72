// Games the solo guard held back for the user: the one suspected-crew game
// waiting for a confirmation, and the last game stopped as solo.
#pragma once

#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "common/records.h"
#include "engine/postgame/crew_verdict.h"

namespace vt::engine {

struct PendingCrewConfirmation {
  std::string GameID;
  std::string QueueName;
  std::vector<std::string> SuspectedNames;
  std::string Reason;
  std::string CreatedAt;  // local "HH:MM"
  int PlayerCount = 0;
  // Kept out of JSON: the record as it reached the delivery, and its verdict.
  MatchIngestPayload payload;
  CrewEvaluation crewEval;
};

// The six served keys, "suspectedNames" null when empty.
void to_json(Json& j, const PendingCrewConfirmation& v);

inline constexpr const char* kNoPendingConfirmMessage = "当前没有待确认的疑似车友对局";
inline constexpr const char* kNoSoloSkipMessage = "当前没有待补记的被拦截对局，请点击「导入近期战绩」手动选取";

}  // namespace vt::engine
