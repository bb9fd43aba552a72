// The record the native HUD paints. The engine assembles it after every
// visible change and hands a copy to the HUD's controller; the painter reads
// it. It lives here, beside the other shared records, because the engine
// builds it and the desktop shell paints it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/records.h"

namespace vt {

// One row of a solo round's ranking.
struct HUDSoloRow {
  std::int64_t Rank = 0;  // 1 first
  std::string Name;
  std::string ChampionName;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  std::int64_t RawDamage = 0;
  std::int64_t ScoredDamage = 0;
  bool IsWinner = false;
  bool operator==(const HUDSoloRow&) const = default;
};

struct HUDState {
  std::string RoomCode;
  std::string LCUStatus;
  std::string Phase;
  std::string MatchMode;
  bool OfflineCheckout = false;
  bool LiveCloudPaused = false;
  std::string WinnerSummary;
  std::string BannedAlert;
  // Shared with the engine and never changed after they are handed over: the
  // engine publishes a new record for every sample, so the HUD thread reads
  // them without a lock.
  std::shared_ptr<const LiveTelemetryPayload> Live;
  std::shared_ptr<const MatchIngestPayload> LastIngest;
  std::vector<HUDSoloRow> SoloRows;
  std::string StatusDetail;
  std::string SetupTitle;
  std::string SetupGroups;
};

// Every key in field order; "live" and "lastIngest" are left out when
// absent, "soloRows" when empty. The record never travels on a wire: the
// form is for logs and tests that pin what the HUD is given.
void to_json(Json& j, const HUDSoloRow& v);
void to_json(Json& j, const HUDState& v);

}  // namespace vt
