/*
 * Builds the JSON form of the HUD record in an object that keeps insertion order, so the order of
 * the assignments is the order of the keys. The state's writer reaches the row's writer through
 * the conversion in push_back.
 */
#include "common/hud_state.h"

namespace vt {

void to_json(Json& j, const HUDSoloRow& v) {
  j = Json::object();
  j["rank"] = v.Rank;
  j["name"] = v.Name;
  j["championName"] = v.ChampionName;
  j["kills"] = v.Kills;
  j["deaths"] = v.Deaths;
  j["assists"] = v.Assists;
  j["rawDamage"] = v.RawDamage;
  j["scoredDamage"] = v.ScoredDamage;
  j["isWinner"] = v.IsWinner;
}

void to_json(Json& j, const HUDState& v) {
  j = Json::object();
  j["roomCode"] = v.RoomCode;
  j["lcuStatus"] = v.LCUStatus;
  j["phase"] = v.Phase;
  j["matchMode"] = v.MatchMode;
  j["offlineCheckout"] = v.OfflineCheckout;
  j["liveCloudPaused"] = v.LiveCloudPaused;
  j["winnerSummary"] = v.WinnerSummary;
  j["bannedAlert"] = v.BannedAlert;
  // Dereferencing writes the record itself, and the test keeps a null pointer from being read.
  if (v.Live) j["live"] = *v.Live;
  if (v.LastIngest) j["lastIngest"] = *v.LastIngest;
  if (!v.SoloRows.empty()) {
    Json rows = Json::array();
    for (const auto& r : v.SoloRows) rows.push_back(r);
    j["soloRows"] = std::move(rows);
  }
  j["statusDetail"] = v.StatusDetail;
  j["setupTitle"] = v.SetupTitle;
  j["setupGroups"] = v.SetupGroups;
}

}  // namespace vt
