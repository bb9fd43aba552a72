/*
 * Checks the ladder as a table: each case starts from one shared baseline, changes a few facts and
 * compares the verdict that comes back. Small builders make the seats, roster players, live lines,
 * co-play games and lobbies, and run() applies a case's setup before it calls decideLiveGate. The
 * baseline has no evidence and no source, so a case expecting the "strangers" verdict has to add a
 * source as well. The comparison includes the reason text, which tells the suppressing verdicts
 * apart.
 */
#include "engine/live/live_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/postgame/crew_keys.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;

// A fixed time well past the epoch, handed over as now, lets the cases set exact lobby ages
// without a real clock.
const TimePoint kNow = TimePoint{} + 1'000'000s;

lcu::FloorEntry seat(std::int64_t floor, std::string puuid, std::string name, std::string tag = "",
                     std::string champ = "") {
  lcu::FloorEntry e;
  e.Floor = floor;
  e.PUUID = std::move(puuid);
  e.SummonerName = std::move(name);
  e.TagLine = std::move(tag);
  e.ChampionName = std::move(champ);
  return e;
}

damage::Player rosterPlayer(std::string id, std::string puuid, std::string name, std::string tag = "") {
  damage::Player p;
  p.ID = std::move(id);
  p.PUUID = std::move(puuid);
  // The name fills both fields and is copied before the move below. A case that needs a remark
  // over the game name overwrites Name afterwards.
  p.Name = name;
  p.GameName = std::move(name);
  p.TagLine = std::move(tag);
  return p;
}

LiveTelemetryPlayer livePlayer(std::string name, std::int64_t floor = 0, std::string champ = "") {
  LiveTelemetryPlayer p;
  p.SummonerName = std::move(name);
  p.Floor = floor;
  p.ChampionName = std::move(champ);
  return p;
}

lcu::CoplayMember member(std::string puuid, std::string name, std::string tag = "") {
  lcu::CoplayMember m;
  m.PUUID = std::move(puuid);
  // Copied, not moved, because NormName is derived from the same string below. The ladder looks
  // names up through normCrewName, so the name-only case needs both normalisers to give the same
  // key for "Eve".
  m.DisplayName = name;
  m.TagLine = std::move(tag);
  m.NormName = lcu::normalizeMatchKey(name);
  return m;
}

lcu::MatchCoplayRecord game(std::string id, std::vector<lcu::CoplayMember> mates, std::vector<lcu::CoplayMember> foes,
                            bool remake = false, bool custom = false) {
  lcu::MatchCoplayRecord r;
  r.GameID = std::move(id);
  r.CoPlayers = std::move(mates);
  r.EnemyCoPlayers = std::move(foes);
  r.IsRemake = remake;
  r.IsCustom = custom;
  return r;
}

// Exactly one member marks the lobby as confirmed solo; other sizes leave the flag off. The
// members are blank because the ladder reads just their number, and an empty game id leaves the
// lobby unbound.
LobbyHandoffSnapshot lobby(std::size_t members, TimePoint observed, std::string gameID = "") {
  LobbyHandoffSnapshot l;
  l.GameID = std::move(gameID);
  l.ObservedAt = observed;
  for (std::size_t i = 0; i < members; ++i) l.Members.push_back(LobbyMember{});
  l.SoloConfirmed = members == 1;
  return l;
}

// The local player "Me" on floor 1 and a stranger "Bob" on floor 2, the
// client connected, a valid room bound, and no evidence source fetched yet.
struct Case {
  std::string name;
  // The setup may change the facts, the live lines and the set of known acquaintances, all by
  // reference.
  std::function<void(LiveGateFacts&, std::vector<LiveTelemetryPlayer>&, std::set<std::string>&)> setup;
  LiveGateVerdict want;
};

// The setup runs after the baseline is filled and before the decision, so a case states just what
// differs.
LiveGateVerdict run(const Case& c) {
  LiveGateFacts f;
  f.localPUUID = "p-me";
  f.roomCode = "ROOM1234";
  f.localNormName = "me";
  f.clientConnected = true;
  // Both live lines below resolve to these seats, which keeps them out of the live-name tests.
  // Cases about live names therefore clear the seats first.
  f.seats = {seat(1, "p-me", "Me", "CN1", "Ahri"), seat(2, "p-bob", "Bob", "CN1", "Lux")};
  f.mode = MatchMode::k221;
  f.expectedGameID = "900";
  f.now = kNow;
  std::vector<LiveTelemetryPlayer> live = {livePlayer("Me#CN1", 1, "Ahri"), livePlayer("Bob#CN1", 2, "Lux")};
  std::set<std::string> known;  // "puuid|name" pairs the damage engine knows
  c.setup(f, live, known);
  return decideLiveGate(f, live, [&known](const std::string& puuid, const std::string& name) {
    // An empty PUUID leaves the bar in front, so "|Dora#CN1" stands for a question asked by name
    // alone.
    return known.contains(puuid + "|" + name);
  });
}

// A default verdict: not suppressed, with an empty reason.
const LiveGateVerdict kAllow{};
const LiveGateVerdict kSoloLobby{true, kLiveGateSoloLobby};
const LiveGateVerdict kStrangers{true, kLiveGateSoloStrangers};
const LiveGateVerdict kRecognising{true, kLiveGateRecognising};

// Carol sits in no baseline seat and on no baseline live line, so this makes the friends list an
// available source without adding evidence.
void friendsArrived(LiveGateFacts& f) {
  f.friendsFetched = true;
  lcu::FriendInfo fr;
  fr.PUUID = "p-carol";
  fr.GameName = "Carol";
  fr.TagLine = "CN2";
  f.friends = buildFriendIndexes({fr});
}

TEST(LiveGate, Ladder) {
  const std::vector<Case> cases = {
      {"nothing known yet and a room bound: wait for the crew", [](auto&, auto&, auto&) {}, kRecognising},
      {"the friends list arrived and nobody in it plays: solo strangers",
       [](auto& f, auto&, auto&) { friendsArrived(f); }, kStrangers},
      {"auto-record-solo opens the gate whatever the evidence",
       [](auto& f, auto&, auto&) {
         f.autoRecordSolo = true;
         // This lobby would suppress by itself, so the case shows that the setting is tested
         // before it.
         f.lobby = lobby(1, kNow);
       },
       kAllow},
      {"custom10 set in the damage engine opens the gate",
       [](auto& f, auto&, auto&) {
         f.mode = MatchMode::kCustom10;
         f.lobby = lobby(1, kNow);
       },
       kAllow},
      {"a latched solo lobby wins over a friend in the seats",
       [](auto& f, auto&, auto&) {
         // The id equals the baseline's expected game and the age is 60 s, so the lobby applies
         // and answers before the seat rule can find Bob among the friends.
         f.lobby = lobby(1, kNow - 60s, "900");
         f.friendsFetched = true;
         lcu::FriendInfo bob;
         bob.PUUID = "p-bob";
         f.friends = buildFriendIndexes({bob});
       },
       kSoloLobby},
      {"a solo lobby 5401 s old is ignored",
       [](auto& f, auto&, auto&) {
         // One second over the limit drops the lobby. The friends list then counts as a source,
         // which gives strangers instead of recognising.
         f.lobby = lobby(1, kNow - 5401s);
         friendsArrived(f);
       },
       kStrangers},
      {"a solo lobby exactly 5400 s old still counts", [](auto& f, auto&, auto&) { f.lobby = lobby(1, kNow - 5400s); },
       kSoloLobby},
      {"a solo lobby bound to another game is ignored",
       [](auto& f, auto&, auto&) {
         // "899" differs from the expected "900", so this solo lobby gives no answer although it
         // is fresh.
         f.lobby = lobby(1, kNow, "899");
         friendsArrived(f);
       },
       kStrangers},
      {"a lobby of three is pushed at once", [](auto& f, auto&, auto&) { f.lobby = lobby(3, kNow); }, kAllow},
      {"a custom lobby is pushed",
       [](auto& f, auto&, auto&) {
         f.lobby = lobby(1, kNow);
         // The builder confirmed this one-member lobby as solo, and solo is tested before custom,
         // so the flag has to be cleared for the custom branch to be reached.
         f.lobby->SoloConfirmed = false;
         f.lobby->IsCustom = true;
       },
       kAllow},
      {"the local player and a roster friend in the seats by PUUID",
       [](auto& f, auto&, auto&) {
         // "Bobby" differs from the seat's "Bob", which leaves the PUUID as what matches.
         f.players = {rosterPlayer("a", "p-me", "Me"), rosterPlayer("b", "p-bob", "Bobby")};
       },
       kAllow},
      {"a roster of the local player alone skips the roster rules",
       [](auto& f, auto&, auto&) {
         friendsArrived(f);
         f.players = {rosterPlayer("a", "p-me", "Me")};
       },
       kStrangers},
      {"a placeholder roster is no evidence",
       [](auto& f, auto&, auto&) {
         friendsArrived(f);
         f.placeholderRoster = true;
         // Both names are in the baseline seats, so without the placeholder flag Bob would match
         // and open the gate.
         f.players = {rosterPlayer("a", "", "Me"), rosterPlayer("b", "", "Bob")};
       },
       kStrangers},
      {"a seat whose PUUID differs from the roster player's never matches by name",
       [](auto& f, auto& live, auto&) {
         friendsArrived(f);
         // Name and tag line both agree with the seat, but "p-bob" against "p-other-bob" settles
         // it as a mismatch.
         f.players = {rosterPlayer("a", "p-me", "Me"), rosterPlayer("b", "p-other-bob", "Bob", "CN1")};
         live.clear();
       },
       kStrangers},
      {"a seat without PUUID matches a roster player by full id",
       [](auto& f, auto&, auto&) {
         // With the PUUID gone the comparison moves to the full id, and "bob" with "cn1" against
         // "Bob" with "CN1" shows that letter case doesn't matter.
         f.seats[1].PUUID.clear();
         f.players = {rosterPlayer("a", "p-me", "Me"), rosterPlayer("b", "", "bob", "cn1")};
       },
       kAllow},
      {"a seat named as a roster player is shown (a remark over its game name) matches by that name",
       [](auto& f, auto& live, auto&) {
         friendsArrived(f);
         live.clear();
         // The second seat has neither PUUID nor tag line, so the name comparison is what remains.
         f.seats = {seat(1, "p-me", "Me", "CN1"), seat(2, "", "Bobby")};
         auto bob = rosterPlayer("b", "", "Bob");
         bob.Name = "Bobby";
         f.players = {rosterPlayer("a", "p-me", "Me"), bob};
       },
       kAllow},
      {"a tag line that disagrees keeps the live name from matching",
       [](auto& f, auto& live, auto&) {
         friendsArrived(f);
         f.seats.clear();
         // Both sides have a full id and they differ, so the roster rule moves on without
         // comparing the bare name "Bob".
         live = {livePlayer("Me#CN1"), livePlayer("Bob#EUW")};
         f.players = {rosterPlayer("a", "p-me", "Me"), rosterPlayer("b", "", "Bob", "CN1")};
       },
       kStrangers},
      {"a live name matches a roster name when the seats are unknown",
       [](auto& f, auto& live, auto&) {
         f.seats.clear();
         // No tag lines and no seats, so the match rests on the bare game name.
         live = {livePlayer("Me"), livePlayer("Bob")};
         f.players = {rosterPlayer("a", "p-me", "Me"), rosterPlayer("b", "", "Bob")};
       },
       kAllow},
      {"a party of two in the game-flow session",
       [](auto& f, auto&, auto&) {
         f.party = lcu::SessionPartySnapshot{};
         f.party->HasPartyData = true;
         f.party->SamePartyPUUIDs = {"p-me", "p-bob"};
       },
       kAllow},
      {"party data with only the local player is a source, not evidence",
       [](auto& f, auto&, auto&) {
         f.party = lcu::SessionPartySnapshot{};
         f.party->HasPartyData = true;
         // One entry is below the two the party rule needs, yet HasPartyData makes the party a
         // source, so the verdict is strangers even without a friends list.
         f.party->SamePartyPUUIDs = {"p-me"};
       },
       kStrangers},
      {"a friend in the seats by PUUID",
       [](auto& f, auto&, auto&) {
         f.friendsFetched = true;
         lcu::FriendInfo bob;
         bob.PUUID = "p-bob";
         f.friends = buildFriendIndexes({bob});
       },
       kAllow},
      {"a seat the damage engine knows as an acquaintance (name with tag)",
       [](auto&, auto&, auto& known) { known.insert("p-bob|Bob#CN1"); }, kAllow},
      {"a live name the damage engine knows",
       [](auto& f, auto& live, auto& known) {
         f.seats.clear();
         // Dora has no seat and no friends list has arrived, which shows that the acquaintance
         // question doesn't wait for other sources.
         live = {livePlayer("Me#CN1"), livePlayer("Dora#CN1")};
         known.insert("|Dora#CN1");
       },
       kAllow},
      {"a live friend by full id once the friends arrived",
       [](auto& f, auto& live, auto&) {
         friendsArrived(f);
         f.seats.clear();
         live = {livePlayer("Me#CN1"), livePlayer("Carol#CN2")};
       },
       kAllow},
      {"a live friend's name with another tag line is not the friend",
       [](auto& f, auto& live, auto&) {
         friendsArrived(f);
         f.seats.clear();
         // The name finds Carol among the friends, but her "CN2" conflicts with "EUW".
         live = {livePlayer("Me#CN1"), livePlayer("Carol#EUW")};
       },
       kStrangers},
      {"teammate 3 games, enemy 4: not a crew member",
       [](auto& f, auto&, auto&) {
         // Three games together meet the minimum, but four against outnumber them. The seven
         // counted games still make the window a source.
         for (int i = 0; i < 3; ++i) f.coplayWindow.push_back(game("t" + std::to_string(i), {member("p-bob", "Bob")}, {}));
         for (int i = 0; i < 4; ++i) f.coplayWindow.push_back(game("e" + std::to_string(i), {}, {member("p-bob", "Bob")}));
       },
       kStrangers},
      {"teammate 2 games, enemy 2: a strong co-player",
       [](auto& f, auto&, auto&) {
         for (int i = 0; i < 2; ++i) f.coplayWindow.push_back(game("t" + std::to_string(i), {member("p-bob", "Bob")}, {}));
         for (int i = 0; i < 2; ++i) f.coplayWindow.push_back(game("e" + std::to_string(i), {}, {member("p-bob", "Bob")}));
       },
       kAllow},
      {"remakes add no teammate games and count as no source",
       [](auto& f, auto&, auto&) {
         for (int i = 0; i < 2; ++i) {
           // With both games skipped countedGames stays 0, so there is no source and the verdict
           // remains recognising.
           f.coplayWindow.push_back(game("r" + std::to_string(i), {member("p-bob", "Bob")}, {}, /*remake=*/true));
         }
       },
       kRecognising},
      {"custom games add no enemy games",
       [](auto& f, auto&, auto&) {
         for (int i = 0; i < 2; ++i) f.coplayWindow.push_back(game("t" + std::to_string(i), {member("p-bob", "Bob")}, {}));
         for (int i = 0; i < 3; ++i) {
           // If these three counted, 3 against would outweigh 2 together and the gate would stay
           // shut.
           f.coplayWindow.push_back(game("c" + std::to_string(i), {}, {member("p-bob", "Bob")}, false, /*custom=*/true));
         }
       },
       kAllow},
      {"a live name co-played by full id",
       [](auto& f, auto& live, auto&) {
         f.seats.clear();
         live = {livePlayer("Me#CN1"), livePlayer("Eve#CN3")};
         // No PUUID is given, so the two games are found under the full id.
         for (int i = 0; i < 2; ++i) f.coplayWindow.push_back(game("t" + std::to_string(i), {member("", "Eve", "CN3")}, {}));
       },
       kAllow},
      {"a live name co-played by name alone",
       [](auto& f, auto& live, auto&) {
         f.seats.clear();
         live = {livePlayer("Me#CN1"), livePlayer("Eve")};
         // Without PUUID or tag line both games fall under one shared identity for the name, which
         // reaches the minimum of two.
         for (int i = 0; i < 2; ++i) f.coplayWindow.push_back(game("t" + std::to_string(i), {member("", "Eve")}, {}));
       },
       kAllow},
      {"the same game name with another tag line among teammates: the name test is skipped",
       [](auto& f, auto& live, auto&) {
         f.seats.clear();
         live = {livePlayer("Me#CN1"), livePlayer("Eve#CN9")};
         for (int i = 0; i < 2; ++i) {
           // Two games with Eve#CN3 would satisfy the name test, so the strangers verdict depends
           // on the ambiguity check stopping Eve#CN9 first.
           f.coplayWindow.push_back(game("t" + std::to_string(i), {member("p-eve", "Eve", "CN3")}, {}));
         }
       },
       kStrangers},
      {"no valid room and no evidence: nothing reaches a room anyway",
       [](auto& f, auto&, auto&) {
         f.roomCode = "";
         f.clientConnected = false;
       },
       kAllow},
      {"sources seen but the local PUUID unknown: still recognising",
       [](auto& f, auto&, auto&) {
         friendsArrived(f);
         // The friends list is a source, but the strangers verdict also needs the local PUUID, so
         // the valid room leads to recognising.
         f.localPUUID.clear();
       },
       kRecognising},
  };
  // EXPECT_EQ carries on after a failure, so one run reports each failing case, and the streamed
  // name says which it was.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.name;
}

}  // namespace
}  // namespace vt::engine
