// The game client's game-flow session (REST answer or event data), read as
// the session does: the game's id and mode, the local player's party and,
// when champion select was missed, the local team's seats.

#include <string>

#include "common/game_id.h"
#include "engine/engine.h"
#include "floor_checks.h"
#include "fuzz_support.h"
#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/social.h"

namespace {

using vt::fuzz::require;

void readAs(const vt::lcu::Value& session, const std::string& puuid, std::int64_t summonerID) {
  namespace lcu = vt::lcu;
  static const lcu::ChampionLookup champions;
  if (auto party = lcu::ExtractSessionPartyGroups(session, puuid, summonerID)) {
    require(party->GameID != "0", "no game id reads as none");
    require(party->LocalTeamCount >= 0, "a team count is never negative");
    require(party->HasPartyData == !party->LocalPartyID.empty(), "party data means a party id");
  }
  const lcu::FloorSnapshotPtr seats = lcu::ExtractSessionTeamFloors(session, puuid, summonerID, &champions);
  vt::fuzz::checkSeats(seats);
  if (seats) require(seats->Entries().size() >= 2 && seats->Entries().size() <= 5, "a session team has 2 to 5 seats");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  auto session = vt::fuzz::clientAnswer(vt::fuzz::asText(data, size));
  if (!session || !session->isObject()) return 0;
  const lcu::Value& gameData = (*session)["gameData"];
  (void)vt::GameId::parse(lcu::AsIDString(gameData["gameId"]));
  const lcu::GameModeVerdict verdict = vt::engine::sessionGameVerdict(*session);
  require(!verdict.IsHextech || verdict.IsAram, "the augment mode is always counted");
  (void)lcu::asString((*session)["phase"]);

  // As each member of either team would be the local player, and as nobody.
  int tried = 0;
  for (const char* team : {"teamOne", "teamTwo"}) {
    for (const lcu::Value& m : lcu::asSlice(gameData[team])) {
      if (++tried > 10) break;
      readAs(*session, lcu::asString(m["puuid"]), lcu::SafeInt64(m["summonerId"]));
    }
  }
  readAs(*session, "", 0);
  return 0;
}
