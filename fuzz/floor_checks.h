#pragma once
// What a seat list read from the client must be.

#include "client_checks.h"
#include "common/identity.h"
#include "lcu/floors.h"

namespace vt::fuzz {

inline void checkSeats(const lcu::FloorSnapshotPtr& seats) {
  if (!seats) return;
  const auto& entries = seats->Entries();
  require(!entries.empty(), "a seat list is never empty");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const lcu::FloorEntry& e = entries[i];
    require(e.Floor == static_cast<std::int64_t>(i + 1), "floors count from 1 in order");
    require(e.PUUID == CleanPUUID(e.PUUID), "a seat's PUUID is clean");
    require(e.SummonerID >= 0 && e.ChampionID >= 0, "ids are never negative");
    // Whoever a seat names resolves to a seat of the same identity.
    if (!e.PUUID.empty()) {
      const std::int64_t f = lcu::ResolveFloor(seats.get(), e.PUUID, 0, "", 0, "");
      require(f >= 1 && entries[static_cast<std::size_t>(f - 1)].PUUID == e.PUUID, "a PUUID finds its seat");
    }
    const std::int64_t any = lcu::ResolveFloor(seats.get(), e.PUUID, e.SummonerID, e.SummonerName, e.ChampionID,
                                               e.ChampionName);
    require(any >= 0 && any <= static_cast<std::int64_t>(entries.size()), "a resolved floor is a seat");
    requireJsonRoundTrip(e, "a seat reads back the same");
  }
}

}  // namespace vt::fuzz
