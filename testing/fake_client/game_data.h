#pragma once

// Scripted game-data routes of the fake game client: summoners looked up by
// PUUID and by id, the chat friend list and the champion and item
// catalogues, each with the odd replies a real client gives.

#include <cstdint>
#include <string_view>

#include "fake_client/fake_client.h"

namespace vt::fake {

// What the summoner routes hold (see game_data.cpp for the bodies):
//   by PUUID  "pu-alice"   Alice#CN1, icon 29
//             "pu-shown"   no game name, display name "Shown", icon 4
//             "pu-empty"   empty names and icon 0 (found as nothing)
//             "pu-blank"   a blank 200
//             "a/b?c"      (escaped as one segment) Slash#S1
//             anything else: 404
//   by id     42 ById#T42 icon 7; 43 a blank 200; 44 a 404;
//             45 no names, icon 12; 46 a reply with a mistyped name
inline constexpr std::int64_t kSummonerByID = 42;
void routeSummoners(FakeClient& fake);

enum class FriendsReply {
  kWithNull,    // three friends and a null entry
  kWithNumber,  // a friend and a bare number: not a list of objects
  kBlank,       // a blank 200
};
void routeFriends(FakeClient& fake, FriendsReply reply);

// A two-champion summary (one the built-in names do not know) and a
// three-item catalogue.
void routeCatalogues(FakeClient& fake);

}  // namespace vt::fake
