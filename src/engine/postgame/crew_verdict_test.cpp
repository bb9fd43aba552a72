/*
 * Plants crew evidence by hand, has evaluateCrew judge a game and checks the kind, source, badge,
 * reason and members that come back. The fixture's judge overloads build the request and hand it
 * over with a Hooks object. Evidence goes in through CrewEvidenceProbe::edit or storeGames before
 * judge is called, and resetCrewState separates scenarios that share a test. Plain TEST cases call
 * selectCoplayWindow, isExemptLockstepRemake and isLocalCrewPlayer directly, without the fixture.
 */
#include "engine/postgame/crew_verdict.h"

#include <gtest/gtest.h>

#include "engine/postgame/crew_evidence.h"
#include "engine_support/crew.h"
#include "lcu/floors.h"

namespace vt::engine {
namespace {

using std::chrono::seconds;

// One minute in milliseconds, the unit of CreatedAtMs, so t - 60 * kMin is an hour before t.
constexpr std::int64_t kMin = 60'000;
// Both the evidence's own clock and Hooks::now return this moment, so the lobby ages and time
// spans below are exact to the second.
const TimePoint kNow = fromUnixMillis(1'700'000'000'000);

// Leaving the PUUID out makes a player who can be matched by name only.
MatchIngestPlayer player(std::string name, std::string puuid = {}) {
  MatchIngestPlayer p;
  p.SummonerName = std::move(name);
  p.PUUID = std::move(puuid);
  return p;
}

lcu::CoplayMember mate(std::string name, std::string puuid = {}) {
  lcu::CoplayMember m;
  m.PUUID = std::move(puuid);
  // Copied, not moved: the next line still needs the name for its key.
  m.DisplayName = name;
  m.NormName = lcu::normalizeMatchKey(name);
  return m;
}

lcu::MatchCoplayRecord game(std::string id, std::int64_t startMs, std::vector<lcu::CoplayMember> mates,
                            std::vector<lcu::CoplayMember> enemies = {}) {
  lcu::MatchCoplayRecord r;
  r.GameID = std::move(id);
  r.CreatedAtMs = startMs;
  // Twenty minutes, a full game; tests that need a remake overwrite this and set IsRemake.
  r.DurationSec = 1200;
  r.CoPlayers = std::move(mates);
  r.EnemyCoPlayers = std::move(enemies);
  // The teammates plus the local player; enemies are not counted, so four mates give the 5 of a
  // full team.
  r.HumanCount = static_cast<std::int64_t>(r.CoPlayers.size()) + 1;
  return r;
}

LobbyHandoffSnapshot lobbyOf(std::vector<LobbyMember> members, TimePoint observed, bool custom = false) {
  LobbySnapshot l;
  l.Members = std::move(members);
  l.IsCustom = custom;
  // The result is dereferenced, so the lobby must be one that makeLobbyHandoff accepts; the
  // callers here pass one member or more.
  return *makeLobbyHandoff(l, observed);
}

LobbyMember member(std::string puuid, std::string name) {
  LobbyMember m;
  m.PUUID = std::move(puuid);
  m.GameName = std::move(name);
  return m;
}

class CrewVerdictTest : public ::testing::Test {
 protected:
  // The local player has a PUUID and a name but no tag, so "Me#CN1" in a roster is recognised by
  // "pu-me".
  CrewVerdictTest() : crew([] { return kNow; }) {
    local.puuid = "pu-me";
    local.name = "me";
  }

  // The night knows `acquainted` by name; the clock stands at kNow.
  struct Hooks final : CrewVerdictHooks {
    explicit Hooks(const std::set<std::string>& names) : names(names) {}
    // An exact match on the name, with the PUUID ignored: a test must spell the entry just as the
    // hook receives it.
    bool isAcquaintance(const std::string&, const std::string& name) const override { return names.contains(name); }
    // The friends planted by a test stay as they are.
    void refreshFriends() override {}
    TimePoint now() const override { return kNow; }
    // Refers to the fixture's acquainted set; a Hooks object lives for one judge call only, so the
    // set outlives it.
    const std::set<std::string>& names;
  };
  CrewEvaluation judge(CrewVerdictRequest req) {
    Hooks hooks(acquainted);
    return evaluateCrew(crew, local, req, hooks);
  }
  CrewEvaluation judge(std::string gameID, std::vector<MatchIngestPlayer> players, bool useLive = true) {
    CrewVerdictRequest req;
    req.GameID = std::move(gameID);
    req.Players = std::move(players);
    req.UseLive = useLive;
    // The judged game starts at kNow, so stored games placed before kNow are earlier games.
    req.RefTimeMs = unixMillis(kNow);
    return judge(std::move(req));
  }
  // Newest first, as the client lists its matches.
  void storeGames(const std::vector<lcu::MatchCoplayRecord>& games) {
    // Walks the list backwards, so the oldest game is recorded first and the newest last, the
    // order in which they would have been played.
    for (auto it = games.rbegin(); it != games.rend(); ++it) crew.recordCoplayRecord(*it);
  }

  CrewEvidence crew;
  LocalIdentity local;
  std::set<std::string> acquainted;
};

// Puts the local player first and pads the team to five. Fillers are numbered by their position:
// with three others the team has 4 players, so the one filler is Filler4 with "pu-f4". Four others
// leave no room for a filler.
std::vector<MatchIngestPlayer> fiveWith(std::vector<MatchIngestPlayer> others) {
  std::vector<MatchIngestPlayer> out{player("Me#CN1", "pu-me")};
  for (auto& p : others) out.push_back(std::move(p));
  while (out.size() < 5) out.push_back(player("Filler" + std::to_string(out.size()), "pu-f" + std::to_string(out.size())));
  return out;
}

// One fixture per row of the outcome table.
TEST_F(CrewVerdictTest, CustomRows) {
  CrewVerdictRequest req;
  req.Custom = true;
  // Even an empty roster is decided by the custom flag; it differs from the one-player case only
  // in the size, 0 instead of 1.
  EXPECT_EQ(judge(req).Source, "L1_custom_solo");
  EXPECT_EQ(judge(req).CrewSize, 0);
  req.Players = {player("Me", "pu-me")};
  auto one = judge(req);
  EXPECT_EQ(one.Kind, CrewVerdictKind::kSolo);
  EXPECT_EQ(one.BadgeLabel, "单人自定义(未成桌)");
  EXPECT_EQ(one.CrewSize, 1);

  req.Players = {player("Me", "pu-me"), player("Ann#T1", "pu-a"), player("Bob")};
  auto ev = judge(req);
  EXPECT_EQ(ev.Kind, CrewVerdictKind::kCustom);
  EXPECT_EQ(ev.Source, "L1_custom");
  EXPECT_EQ(ev.BadgeLabel, "自定义内战 · 3人");
  EXPECT_EQ(ev.BadgeKind, "custom");
  EXPECT_EQ(ev.CrewSize, 3);
  EXPECT_EQ(ev.Reason, "自定义内战房间（共 3 名人类玩家），全体玩家均计入");
  // Bob has no PUUID, so he is missing here but still counts in the size and the names.
  EXPECT_EQ(ev.CrewPUUIDs, (std::set<std::string>{"pu-me", "pu-a"}));
  EXPECT_EQ(ev.CrewNames, (std::set<std::string>{"me", "ann", "bob"}));
  // The display list leaves out the local player and drops the tags.
  EXPECT_EQ(ev.CrewDisplay, (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(CrewVerdictTest, SoloLobbyWinsOverPartyAndFriends) {
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) {
    // A lobby of one outranks both the two-player party and the friend planted below, although Ann
    // is in the game.
    r.handoffByGameID["7"] = lobbyOf({member("pu-me", "Me")}, kNow);
    lcu::SessionPartySnapshot party;
    party.GameID = "7";
    party.HasPartyData = true;
    party.SamePartyPUUIDs = {"pu-me", "pu-a"};
    r.sessionPartyByGameID["7"] = party;
    r.friendsByPUUID["pu-a"] = lcu::FriendInfo{"pu-a", "Ann"};
  });
  auto ev = judge("7", fiveWith({player("Ann", "pu-a")}));
  EXPECT_EQ(ev.Kind, CrewVerdictKind::kSolo);
  EXPECT_EQ(ev.Source, "L1_solo_lobby");
  EXPECT_EQ(ev.BadgeLabel, "单排(大厅1人)");
  EXPECT_EQ(ev.CrewSize, 1);
  EXPECT_EQ(ev.Reason, "开排前客户端大厅仅你 1 人（实时大厅负向单排铁证）");
}

TEST_F(CrewVerdictTest, LobbyRowStripsFillers) {
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) {
    r.handoffByGameID["7"] =
        lobbyOf({member("pu-me", "Me"), member("pu-a", "Ann"), member("", "Bob"), member("pu-c", "Cat")}, kNow);
  });
  // Bob matches by name (no PUUID in the lobby); a "Cat" with a PUUID the
  // lobby does not know is a stranger using the name.
  auto ev = judge("7", fiveWith({player("Ann", "pu-a"), player("Bob#X", "pu-b"), player("Cat", "pu-other")}));
  EXPECT_EQ(ev.Kind, CrewVerdictKind::kConfirmed);
  EXPECT_EQ(ev.Source, "L1_lobby");
  EXPECT_EQ(ev.BadgeLabel, "3人车队 · 实时大厅");
  // The local player, Ann and Bob. The lobby held four, but Cat's PUUID does not match and Filler4
  // was never in it.
  EXPECT_EQ(ev.CrewSize, 3);
  EXPECT_EQ(ev.Reason, "开排前同大厅 3 人车队铁证，已自动剥离补位路人");
  // Bob's "pu-b" comes from the game's roster, since the lobby entry had no PUUID for him.
  EXPECT_EQ(ev.CrewPUUIDs, (std::set<std::string>{"pu-me", "pu-a", "pu-b"}));
  EXPECT_EQ(ev.CrewDisplay, (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(CrewVerdictTest, LobbyWithOnlyTheLocalPlayerFoundFallsThroughToParty) {
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) {
    // Zed was in the lobby but is not in the game, which leaves one member found: too few for a
    // crew, and no proof of a solo queue either.
    r.handoffByGameID["7"] = lobbyOf({member("pu-me", "Me"), member("pu-z", "Zed")}, kNow);
    lcu::SessionPartySnapshot party;
    party.HasPartyData = true;
    party.SamePartyPUUIDs = {"pu-me", "pu-a"};
    party.SamePartyNames = {"me", "ann", "dan"};
    // Stored as the active party, not under game "7", so it counts only because judge sets UseLive
    // by default.
    r.activeSessionParty = party;
  });
  // Dan has a PUUID and the party holds PUUIDs: no match by name.
  auto ev = judge("7", fiveWith({player("Ann", "pu-a"), player("Dan", "pu-d")}));
  EXPECT_EQ(ev.Source, "L2_session");
  EXPECT_EQ(ev.BadgeLabel, "2人车队 · 同队组排");
  EXPECT_EQ(ev.Reason, "对局会话 teamParticipantId 确认 2 人组排");
  EXPECT_EQ(ev.CrewSize, 2);
}

TEST_F(CrewVerdictTest, LiveLobbyAgeAndBinding) {
  // Replaces the active lobby on each call; an empty boundTo means it is not yet tied to a game.
  auto withActive = [this](TimePoint observed, std::string boundTo) {
    CrewEvidenceProbe::edit(crew, [&](CrewRecord& r) {
      r.activeMatchLobby = lobbyOf({member("pu-me", "Me"), member("pu-a", "Ann")}, observed);
      r.activeMatchLobby->GameID = boundTo;
    });
  };
  const auto players = fiveWith({player("Ann", "pu-a")});
  // Exactly kLiveLobbyMaxAge old still counts; one second more, as below, does not.
  withActive(kNow - seconds(5400), "");
  EXPECT_EQ(judge("7", players).Source, "L1_lobby");
  // The same lobby is ignored without UseLive, as nothing is stored under "7" itself.
  EXPECT_EQ(judge("7", players, /*useLive=*/false).Source, "solo");
  withActive(kNow - seconds(5401), "");
  EXPECT_EQ(judge("7", players).Source, "solo");
  // Fresh, but bound to game 8, so it says nothing about game 7.
  withActive(kNow, "8");
  EXPECT_EQ(judge("7", players).Source, "solo");
}

TEST_F(CrewVerdictTest, FriendsAndAcquaintances) {
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) {
    r.friendsByPUUID["pu-a"] = lcu::FriendInfo{"pu-a", "Ann"};
    // A friend without a PUUID can only be found through the name table, where the tag then
    // decides.
    r.friendsByNormName["bob"] = lcu::FriendInfo{"", "Bob", "T2"};
  });
  acquainted = {"Cat"};
  // Bob#T9 carries another tag than the friend Bob#T2: a stranger.
  auto ev = judge("7", fiveWith({player("Ann", "pu-a"), player("Cat", "pu-c"), player("Bob#T9", "pu-b")}));
  EXPECT_EQ(ev.Source, "L3_friends");
  // The size counts the local player, Ann and Cat, but only Ann is a friend; Cat comes from the
  // acquaintances.
  EXPECT_EQ(ev.BadgeLabel, "3人车队 · 含1好友");
  EXPECT_EQ(ev.CrewSize, 3);
  EXPECT_EQ(ev.Reason, "已识别 3人车队 · 含1好友，自动剥离补位路人");
  EXPECT_EQ(ev.CrewDisplay, (std::vector<std::string>{"Ann", "Cat"}));

  // With no friend in the game, the acquaintance alone still makes a crew, under a badge of its
  // own.
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) { r.friendsByPUUID.clear(); });
  auto acq = judge("7", fiveWith({player("Cat", "pu-c")}));
  EXPECT_EQ(acq.Source, "L3_friends");
  EXPECT_EQ(acq.BadgeLabel, "2人车队 · 熟人簿");
}

TEST_F(CrewVerdictTest, CoplayStrongPoolAndNothing) {
  const std::int64_t t = unixMillis(kNow);
  storeGames({game("3", t - 60 * kMin, {mate("Zed", "pu-z")}), game("2", t - 120 * kMin, {mate("Zed", "pu-z")}),
              game("1", t - 180 * kMin, {}, {mate("Zed", "pu-z")})});
  // Three team games (the current one included) and one against: strong.
  auto ev = judge("9", fiveWith({player("Zed", "pu-z")}));
  EXPECT_EQ(ev.Kind, CrewVerdictKind::kConfirmed);
  EXPECT_EQ(ev.Source, "L4_coplay");
  EXPECT_EQ(ev.BadgeLabel, "2人车队 · 常玩同队");
  EXPECT_EQ(ev.CrewSize, 2);

  // Without the reset, the three games above would add to the counts below.
  crew.resetCrewState();
  // Zed is a teammate in 6 and 5 and an enemy in 4, 3 and 2. With the current game that is 3
  // together and 3 against, so the layer only suspects.
  storeGames({game("6", t - 60 * kMin, {mate("Zed", "pu-z")}), game("5", t - 70 * kMin, {mate("Zed", "pu-z")}),
              game("4", t - 80 * kMin, {}, {mate("Zed", "pu-z")}), game("3", t - 90 * kMin, {}, {mate("Zed", "pu-z")}),
              game("2", t - 100 * kMin, {}, {mate("Zed", "pu-z")})});
  auto pool = judge("9", fiveWith({player("Zed", "pu-z")}));
  EXPECT_EQ(pool.Kind, CrewVerdictKind::kSuspected);
  EXPECT_EQ(pool.BadgeLabel, "疑似同池撞车");
  EXPECT_EQ(pool.CrewSize, 2);
  EXPECT_EQ(pool.Reason, "与非好友 Zed 同队与对位次数相近（疑似高分段同池撞车），请确认是否为车友");
  // A suspicion sets the size to 2 but names nobody as crew.
  EXPECT_TRUE(pool.CrewPUUIDs.empty());

  crew.resetCrewState();
  // With no stored games, only the current one has Zed on the team, and one game together proves
  // nothing.
  auto solo = judge("9", fiveWith({player("Zed", "pu-z")}));
  EXPECT_EQ(solo.Kind, CrewVerdictKind::kSolo);
  EXPECT_EQ(solo.Source, "solo");
  EXPECT_EQ(solo.BadgeLabel, "单排(全路人)");
  EXPECT_EQ(solo.Reason, "未检测到同房车友、好友或常玩队友，判定为单排路人局");
}

TEST_F(CrewVerdictTest, PairSuspectSpanText) {
  const std::int64_t t = unixMillis(kNow);
  struct Case {
    std::int64_t earlierStart;
    const char* span;
  };
  // The span is measured from the earlier start to the judged game: 120 minutes still reads as
  // within two hours, 121 does not.
  for (const Case& c : {Case{t - 120 * kMin, "2 小时内"}, Case{t - 121 * kMin, "跨时段"}}) {
    crew.resetCrewState();
    // One stored game plus the current one gives the two team games shown in the badge.
    storeGames({game("1", c.earlierStart, {mate("Zed", "pu-z")})});
    auto ev = judge("9", fiveWith({player("Zed#EUW", "pu-z")}));
    EXPECT_EQ(ev.Kind, CrewVerdictKind::kSuspected);
    EXPECT_EQ(ev.Source, "L4_suspected");
    EXPECT_EQ(ev.BadgeLabel, "疑似车友 (同队2场)");
    // The tag of "Zed#EUW" is dropped for display, while the PUUID is kept in SuspectedRefs.
    EXPECT_EQ(ev.SuspectedNames, (std::vector<std::string>{"Zed"}));
    ASSERT_EQ(ev.SuspectedRefs.size(), 1u);
    EXPECT_EQ(ev.SuspectedRefs[0].PUUID, "pu-z");
    EXPECT_EQ(ev.Reason, std::string("与非好友 Zed 在近 20 局内同队 2 场（") + c.span + "），请确认是否为车友");
  }
}

TEST_F(CrewVerdictTest, ThreeReturningStrangersArePromotedUnlessAFriendPlayed) {
  const std::int64_t t = unixMillis(kNow);
  // Each of the three has two games with the local player, which alone would only be a suspicion;
  // returning together confirms them, a crew of 4.
  storeGames({game("1", t - 60 * kMin, {mate("Ann", "pu-a"), mate("Bob", "pu-b"), mate("Cat", "pu-c")})});
  const auto players = fiveWith({player("Ann", "pu-a"), player("Bob", "pu-b"), player("Cat", "pu-c")});
  auto ev = judge("9", players);
  EXPECT_EQ(ev.Source, "L4_coplay");
  EXPECT_EQ(ev.CrewSize, 4);
  EXPECT_EQ(ev.CrewDisplay, (std::vector<std::string>{"Ann", "Bob", "Cat"}));

  // Filler4 is the player fiveWith adds to this roster. As a friend he decides the verdict in the
  // earlier layer, and the other three stay suspects outside the crew of 2.
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) { r.friendsByPUUID["pu-f4"] = lcu::FriendInfo{"pu-f4", "Filler4"}; });
  auto withFriend = judge("9", players);
  EXPECT_EQ(withFriend.Source, "L3_friends");
  EXPECT_EQ(withFriend.CrewSize, 2);
  EXPECT_EQ(withFriend.SuspectedNames, (std::vector<std::string>{"Ann", "Bob", "Cat"}));
}

TEST_F(CrewVerdictTest, CurrentGameCountedOnceAndEmptyIDUsesItsOwnKey) {
  const std::int64_t t = unixMillis(kNow);
  // The finished game's own record is already in the window: one team game
  // in all, not two.
  storeGames({game("9", t, {mate("Zed", "pu-z")})});
  EXPECT_EQ(judge("9", fiveWith({player("Zed", "pu-z")})).Kind, CrewVerdictKind::kSolo);
  // Without an id the current game still counts once beside the window.
  EXPECT_EQ(judge("", fiveWith({player("Zed", "pu-z")})).Kind, CrewVerdictKind::kSuspected);
}

TEST(CoplayWindow, AroundTheGameOrTheFirstTwenty) {
  std::vector<std::string> order;
  for (int i = 0; i < 30; ++i) order.push_back(std::to_string(i));
  EXPECT_EQ(selectCoplayWindow(order, "").front(), "0");
  EXPECT_EQ(selectCoplayWindow(order, "x").front(), "0");
  // Ten newer games come before the judged one: the window runs from 5 to 24.
  EXPECT_EQ(selectCoplayWindow(order, "15").front(), "5");
  EXPECT_EQ(selectCoplayWindow(order, "28").front(), "10");  // moved back to end at the last id
  // Fewer than ten newer games exist, so the window starts at the front.
  EXPECT_EQ(selectCoplayWindow(order, "3").front(), "0");
  EXPECT_EQ(selectCoplayWindow(order, "15").size(), 20u);
  order.resize(12);
  // With fewer ids than the window holds, the whole list comes back.
  EXPECT_EQ(selectCoplayWindow(order, "5"), order);
}

TEST(LockstepRemake, ExemptWhenTheNextGameFollowsWithinThirtyMinutes) {
  const std::int64_t t0 = 1'700'000'000'000;
  const std::vector<lcu::CoplayMember> four{mate("A", "pu-a"), mate("B", "pu-b"), mate("C", "pu-c"), mate("D", "pu-d")};
  auto remake = game("r", t0, four, {mate("E1", "pu-e1")});
  remake.IsRemake = true;
  remake.DurationSec = 180;
  // The gap runs from the remake's end, its start plus 180 seconds, to the next game's start; 30
  // minutes is still inside.
  const std::int64_t ended = t0 + 180'000;
  for (auto [minutes, exempt] : {std::pair{20, true}, std::pair{30, true}, std::pair{31, false}}) {
    auto next = game("n", ended + minutes * kMin, four, {mate("X", "pu-x")});
    // The remake is in its own record list, as it would be in the store, and must not serve as its
    // own neighbour.
    EXPECT_EQ(isExemptLockstepRemake(&remake, {remake, next}), exempt) << minutes;
  }
  auto next = game("n", ended + 20 * kMin, four, {mate("E1", "pu-e1")});
  EXPECT_FALSE(isExemptLockstepRemake(&remake, {remake, next})) << "an enemy in common";
  // Three of the four teammates return, which is not enough.
  auto other = game("n", ended + 20 * kMin, {mate("A", "pu-a"), mate("B", "pu-b"), mate("C", "pu-c"), mate("Q", "pu-q")});
  EXPECT_FALSE(isExemptLockstepRemake(&remake, {remake, other})) << "another teammate";
  EXPECT_FALSE(isExemptLockstepRemake(&remake, {remake})) << "no neighbour";
}

// The exemption as the verdict sees it. A friend in the game keeps pair
// promotion out, so only the exempt remake makes the other three strong.
TEST_F(CrewVerdictTest, ExemptRemakeCountsAsCoplay) {
  const std::int64_t t = unixMillis(kNow);
  const std::vector<lcu::CoplayMember> four{mate("A", "pu-a"), mate("B", "pu-b"), mate("C", "pu-c"), mate("D", "pu-d")};
  auto remake = game("1", t - 60 * kMin, four);
  remake.IsRemake = true;
  remake.DurationSec = 180;
  // At 20 minutes the remake counts, so B, C and D each reach three team games with the next and
  // the current one: a crew of 5. At 31 they have two, and only the friend A joins the local
  // player.
  for (auto [gapMin, size] : {std::pair{20, 5}, std::pair{31, 2}}) {
    crew.resetCrewState();
    CrewEvidenceProbe::edit(crew, [](CrewRecord& r) { r.friendsByPUUID["pu-a"] = lcu::FriendInfo{"pu-a", "A"}; });
    auto next = game("2", t - 60 * kMin + 180'000 + gapMin * kMin, four);
    storeGames({next, remake});
    auto ev = judge("9", fiveWith({player("A", "pu-a"), player("B", "pu-b"), player("C", "pu-c"), player("D", "pu-d")}));
    EXPECT_EQ(ev.Source, "L3_friends") << gapMin;
    EXPECT_EQ(ev.CrewSize, size) << gapMin;
  }
}

TEST(LocalCrewPlayer, PUUIDFirstThenNameAndTag) {
  const LocalIdentity me{.puuid = "pu-me", .name = "Me", .tagLine = "CN1"};
  EXPECT_TRUE(isLocalCrewPlayer(me, "pu-me", "Other"));
  // Two different PUUIDs settle it, even under the same name.
  EXPECT_FALSE(isLocalCrewPlayer(me, "pu-x", "Me"));
  EXPECT_TRUE(isLocalCrewPlayer(me, "", "Me#cn1"));
  // A tag on one side only does not stop a name match.
  EXPECT_TRUE(isLocalCrewPlayer(me, "", "Me"));
  EXPECT_FALSE(isLocalCrewPlayer(me, "", "Me#KR2"));
  // An identity with nothing filled in matches nobody, not even an equally empty player.
  EXPECT_FALSE(isLocalCrewPlayer(LocalIdentity{}, "", ""));
}

}  // namespace
}  // namespace vt::engine
