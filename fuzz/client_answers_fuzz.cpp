// The game client's smaller answers, each read by the reader the program
// uses on it: the logged-in summoner, the chat friend list, the champion and
// item catalogues, and the content type of an image it serves.

#include <string>

#include "client_checks.h"
#include "common/identity.h"
#include "engine/session/session_internal.h"
#include "fuzz_support.h"
#include "lcu/coerce.h"
#include "lcu/lookups.h"
#include "lcu/rest.h"
#include "lcu/social.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  using vt::fuzz::require;
  const std::string_view bytes = vt::fuzz::asText(data, size);

  // An image's bytes when the answer names no type.
  require(!lcu::sniffContentType(bytes).empty(), "every body gets a content type");

  auto answer = vt::fuzz::clientAnswer(bytes);
  if (!answer) return 0;

  const auto me = vt::engine::session::readCurrentSummoner(*answer);
  require(me.puuid == vt::CleanPUUID(me.puuid), "the summoner's PUUID is clean");
  require(me.summonerID >= 0 && me.iconID >= 0 && me.level >= 0, "summoner numbers are never negative");

  if (auto friends = lcu::friendsFromReply(*answer)) {
    for (const lcu::FriendInfo& f : *friends) {
      require(f.PUUID == vt::CleanPUUID(f.PUUID), "a friend's PUUID is clean");
      require(!f.PUUID.empty() || !f.GameName.empty() || !f.Name.empty(), "a friend can be told apart");
      require(f.GroupID >= 0, "a group id is never negative");
    }
    // The list goes to the panel as JSON: every text must stay UTF-8.
    try {
      (void)vt::Json(*friends).dump();
    } catch (const vt::Json::exception&) {
      vt::fuzz::broken("a friend list is written as UTF-8");
    }
  }

  // The catalogues, as the hydration reads them through its getter.
  const lcu::JSONGetter get = [&](std::string_view) -> vt::Result<lcu::Value> { return *answer; };
  lcu::ChampionLookup champions;
  const std::size_t named = champions.HydrateFromLCU(get);
  require(named <= lcu::asSlice(*answer).size(), "no more names than entries");
  lcu::ItemPriceLookup items;
  if (items.HydrateFromLCU(get) > 0) {
    const auto prices = items.Snapshot();
    require(prices.has_value(), "a good refresh keeps its prices");
    for (const auto& [id, price] : *prices) require(id > 0 && price >= 0, "an item has an id and a price");
  }
  return 0;
}
