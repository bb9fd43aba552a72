// The game client's end-of-game statistics block (REST answer or event):
// unwrapped, classified, normalised into the game record and read for the
// co-play evidence, as the post-game retrieval does.

#include <string>

#include "fuzz_support.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"
#include "lcu/normalize.h"
#include "match_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  using vt::fuzz::require;
  static const lcu::ChampionLookup champions;

  auto block = vt::fuzz::clientAnswer(vt::fuzz::asText(data, size));
  if (!block) return 0;
  const lcu::Value eog = lcu::UnwrapEogPayload(*block);
  require(block->isObject() == eog.isObject(), "only an object unwraps to one");
  if (!eog.isObject()) return 0;
  (void)lcu::IsRemake(*block);
  vt::fuzz::checkVerdict(lcu::ClassifyGame(eog));
  (void)lcu::IsHextechQueueOrMode(eog);

  // The local player as the block names it, and no local player at all.
  const lcu::Value& local = lcu::asMap(eog["localPlayer"]);
  const std::string puuid = lcu::asString(local["puuid"]);
  const std::int64_t summonerID = lcu::SafeInt64(local["summonerId"]);
  vt::fuzz::checkCoplay(lcu::ExtractCoplayFromEog(*block, puuid, summonerID));
  vt::fuzz::checkCoplay(lcu::ExtractCoplayFromEog(*block, "", 0));

  for (bool allTeams : {false, true}) {
    vt::MatchIngestPayload record =
        lcu::NormalizeEogStatsBlockWithLocal(*block, puuid, summonerID, nullptr, &champions, allTeams);
    vt::fuzz::checkRecord(record);
    // Some readers are handed the block already unwrapped (the recent
    // matches); the second unwrap may add fields but no other game.
    const vt::MatchIngestPayload again =
        lcu::NormalizeEogStatsBlockWithLocal(eog, puuid, summonerID, nullptr, &champions, allTeams);
    require(vt::Json(again).dump() == vt::Json(record).dump(), "an unwrapped block normalises to the same game");
    // Once more with the seats of champion select.
    const lcu::FloorSnapshotPtr seats = vt::fuzz::seatsOf(record);
    vt::MatchIngestPayload seated =
        lcu::NormalizeEogStatsBlockWithLocal(*block, puuid, summonerID, seats.get(), &champions, allTeams);
    vt::fuzz::checkRecord(seated);
    require(seated.Players.size() == record.Players.size(), "seats change no line count");
    // The augment backfill from a second copy of the same block.
    for (auto& p : record.Players) p.Augments.clear();
    (void)lcu::BackfillAugmentsFromEog(record, *block, &champions);
    vt::fuzz::checkRecord(record);
  }
  return 0;
}
