// The game client's match history: the list of recent games or one game's
// detail. Each game is classified, normalised into the game record and read
// for the co-play evidence and its time, as the post-game retrieval and the
// recent-match browser do.

#include <string>

#include "engine/recent/recent.h"
#include "fuzz_support.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"
#include "lcu/normalize.h"
#include "match_checks.h"

namespace {

void readGame(const vt::lcu::Value& game) {
  namespace lcu = vt::lcu;
  static const lcu::ChampionLookup champions;
  if (!game.isObject()) return;
  vt::fuzz::checkVerdict(lcu::ClassifyGame(game));
  (void)lcu::ExtractGameCreationMs(game);
  (void)lcu::IsRemake(game);

  // The local player as the first identity names it, and no local player.
  const lcu::Value& first = lcu::asSlice(game["participantIdentities"]).empty()
                                ? lcu::asMap(lcu::Value())
                                : lcu::asMap(lcu::asSlice(game["participantIdentities"]).front()["player"]);
  const std::string puuid = lcu::asString(first["puuid"]);
  const std::int64_t summonerID = lcu::SafeInt64(first["summonerId"]);
  vt::fuzz::checkCoplay(lcu::ExtractCoplayFromMatchDetail(game, puuid, summonerID));
  vt::fuzz::checkCoplay(lcu::ExtractCoplayFromMatchDetail(game, "", 0));

  for (bool allTeams : {false, true}) {
    vt::MatchIngestPayload record = lcu::NormalizeMatchDetail(game, puuid, summonerID, nullptr, &champions, allTeams);
    vt::fuzz::checkRecord(record);
    const lcu::FloorSnapshotPtr seats = vt::fuzz::seatsOf(record);
    vt::MatchIngestPayload seated = lcu::NormalizeMatchDetail(game, puuid, summonerID, seats.get(), &champions, allTeams);
    vt::fuzz::checkRecord(seated);
    vt::fuzz::require(seated.Players.size() == record.Players.size(), "seats change no line count");
    for (auto& p : record.Players) p.Augments.clear();
    (void)lcu::BackfillAugmentsFromMatchDetail(record, game, &champions);
    vt::fuzz::checkRecord(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = vt::fuzz::clientAnswer(vt::fuzz::asText(data, size));
  if (!answer) return 0;
  for (const vt::lcu::Value& game : vt::engine::matchListGames(*answer)) readGame(game);
  readGame(*answer);
  return 0;
}
