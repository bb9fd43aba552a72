/*
 * Checks the crew evidence record from outside through its operations and from inside through a
 * probe that reads or plants the record's fields. Small builders make lobbies, parties, friends
 * and co-play records, and a hand-moved clock makes every age limit exact to the second. The tests
 * that need ages pass that clock in, the others leave it out. Steps within a test build on each
 * other, since one evidence object usually carries its state from one block to the next, so moving
 * a call changes what the later expectations see.
 */
#include "engine/postgame/crew_evidence.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/lock_rank.h"
#include "engine_support/crew.h"

namespace vt::engine {
namespace {

using std::chrono::seconds;

// The returned function keeps a pointer to this object and reads t at each call, so a change to t
// is seen at once. The clock must stay in place and outlive the evidence using it; the tests get
// this by declaring it first.
struct FakeClock {
  TimePoint t = fromUnixMillis(1'700'000'000'000);
  NowFn fn() {
    return [this] { return t; };
  }
};

LobbyMember member(std::string puuid, std::string gameName, std::string display = {}) {
  LobbyMember m;
  m.PUUID = std::move(puuid);
  m.GameName = std::move(gameName);
  m.DisplayName = std::move(display);
  return m;
}

LobbySnapshot lobby(std::string party, std::vector<LobbyMember> members, bool custom = false) {
  LobbySnapshot l;
  l.PartyID = std::move(party);
  l.Members = std::move(members);
  l.IsCustom = custom;
  l.QueueID = 450;
  return l;
}

// The two members exercise the cleaning: the blanks around " pu-b " must go, and "Ann" and
// "Ann#TAG" must fold into the one name "ann". Two members also keep the lobby from counting as
// solo.
LobbySnapshot duo(std::string party = "p1") {
  return lobby(std::move(party), {member("pu-a", "Ann", "Ann#TAG"), member(" pu-b ", "Bob")});
}

// Returns a copy, so a lobby fetched here does not follow later changes to the record.
std::optional<LobbyHandoffSnapshot> active(const CrewEvidence& crew) {
  return CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.activeMatchLobby; });
}

// An empty game id is allowed here and makes a party that can be active but has no place in the
// history.
lcu::SessionPartySnapshot party(std::string gameID) {
  lcu::SessionPartySnapshot p;
  p.GameID = std::move(gameID);
  p.HasPartyData = true;
  p.SamePartyPUUIDs = {"pu-a"};
  return p;
}

TEST(CrewEvidence, LobbySnapshotSetsAndSoloFlag) {
  FakeClock clock;
  CrewEvidence crew(clock.fn());
  crew.noteLobbyHandoff(duo());
  auto latest = CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.latestLobby; });
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->MemberPUUIDs, (std::set<std::string>{"pu-a", "pu-b"}));
  EXPECT_EQ(latest->MemberNames, (std::set<std::string>{"ann", "bob"}));
  EXPECT_FALSE(latest->SoloConfirmed);
  EXPECT_EQ(latest->ObservedAt, clock.t);
  EXPECT_TRUE(latest->GameID.empty());

  // Empty or missing lobbies keep what was seen before.
  crew.noteLobbyHandoff(lobby("p2", {}));
  // Both calls must leave "p1" as the latest lobby: neither a memberless lobby nor a missing one
  // says that the party broke up.
  crew.noteLobbyHandoff(std::nullopt);
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.latestLobby->PartyID; }), "p1");
  EXPECT_FALSE(active(crew)) << "noting a lobby never latches it";

  EXPECT_TRUE(makeLobbyHandoff(lobby("s", {member("pu-a", "Ann")}), clock.t)->SoloConfirmed);
  // Only the custom flag differs from the line before, so it alone withholds the solo mark from a
  // single member.
  EXPECT_FALSE(makeLobbyHandoff(lobby("s", {member("pu-a", "Ann")}, true), clock.t)->SoloConfirmed);
  EXPECT_TRUE(makeLobbyHandoff(lobby("s", {member("00000000-0000-0000-0000-000000000000", "Ann")}), clock.t)
                  ->MemberPUUIDs.empty());
}

// Covers both sides of the age limit, which is inclusive: 900 s still latches, 901 s does not. A
// forced latch drops the active party and replaces the active lobby, leaving none when the latest
// is too old. An unforced latch keeps the party and any lobby already latched, and fills only an
// empty place.
TEST(CrewEvidence, LatchHonoursTheLobbyAgeAndForce) {
  struct Case {
    int ageSec;
    bool force;
    bool hadActive;
    bool wantActive;
    bool wantParty;
    std::string_view wantParty_id;
  };
  // The active lobby, when one was there before, came from party "old".
  const Case cases[] = {
      {900, true, false, true, false, "p1"},   {901, true, false, false, false, ""},
      {901, true, true, false, false, ""},     {901, false, true, true, true, "old"},
      {900, false, true, true, true, "old"},   {900, false, false, true, true, "p1"},
      {900, true, true, true, false, "p1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ageSec << "s force=" << c.force << " hadActive=" << c.hadActive);
    FakeClock clock;
    CrewEvidence crew(clock.fn());
    crew.noteSessionParty(party("77"));
    // Latches "old" at age zero, before the clock moves. In the unforced 901 s case both lobbies
    // are past the limit, yet "old" stays, so a latched lobby is not dropped for its age by an
    // unforced latch.
    if (c.hadActive) {
      crew.noteLobbyHandoff(duo("old"));
      crew.latchLobbyForMatch(false);
      // Noted again so that the party is surely there for the latch under test, whatever the first
      // latch did with it.
      crew.noteSessionParty(party("77"));
    }
    crew.noteLobbyHandoff(duo("p1"));
    clock.t += seconds(c.ageSec);
    crew.latchLobbyForMatch(c.force);
    auto a = active(crew);
    ASSERT_EQ(a.has_value(), c.wantActive);
    if (a) {
      EXPECT_EQ(a->PartyID, c.wantParty_id);
      // A fresh latch starts unbound; the game id comes later through bindHandoffGameID.
      EXPECT_TRUE(a->GameID.empty());
    }
    EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.activeSessionParty.has_value(); }), c.wantParty);
  }
}

TEST(CrewEvidence, BindingFillsTheLobbyHistoryUpTo24Games) {
  FakeClock clock;
  CrewEvidence crew(clock.fn());
  crew.bindHandoffGameID("5");  // nothing latched, nothing seen
  EXPECT_FALSE(active(crew));

  // Binding latches a fresh lobby by itself when none was latched.
  crew.noteLobbyHandoff(duo());
  // Ids are trimmed before they are judged, so this is "0", which names no game. A refused id must
  // not latch the waiting lobby either, hence the check that none is active.
  crew.bindHandoffGameID("  0 ");
  crew.bindHandoffGameID("   ");
  EXPECT_FALSE(active(crew));
  crew.bindHandoffGameID(" 1 ");
  EXPECT_EQ(active(crew)->GameID, "1");
  crew.bindHandoffGameID("2");  // bound to another game: left alone
  EXPECT_EQ(active(crew)->GameID, "1");
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffOrder; }), std::vector<std::string>{"1"});

  // The forced latch is needed each round: the active lobby is still bound to the previous game,
  // and binding it to another id would do nothing. The clock stands still, so the lobby stays
  // fresh. With "1" from above this makes 25 games, one over the cap, so "1" is evicted.
  for (int g = 2; g <= 25; ++g) {
    crew.latchLobbyForMatch(true);
    crew.bindHandoffGameID(std::to_string(g));
  }
  auto order = CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffOrder; });
  ASSERT_EQ(order.size(), 24u);
  EXPECT_EQ(order.front(), "2");
  EXPECT_EQ(order.back(), "25");
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.size(); }), 24u);
  EXPECT_FALSE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.contains("1"); }));

  // Re-binding a known id replaces its copy in place.
  crew.noteLobbyHandoff(duo("newer"));
  crew.latchLobbyForMatch(true);
  // "3" is still in the full history, so binding it must neither move it in the order nor evict
  // another game.
  crew.bindHandoffGameID("3");
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffOrder; }), order);
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.at("3").PartyID; }), "newer");

  // Copies: changing the latest lobby shows in neither the active one nor the history.
  crew.noteLobbyHandoff(lobby("solo", {member("pu-z", "Zed")}));
  EXPECT_EQ(active(crew)->PartyID, "newer");
  // Two names are those of the pair in "newer"; the lobby just noted has only one, so a shared
  // copy would show here.
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.at("3").MemberNames.size(); }), 2u);
}

TEST(CrewEvidence, PartyHistoryKeeps24GamesAndTheActivePartyWhateverItsId) {
  CrewEvidence crew;
  // 25 games against a cap of 24: the last one pushes out "1" and leaves "2" in front.
  for (int g = 1; g <= 25; ++g) crew.noteSessionParty(party(std::to_string(g)));
  crew.noteSessionParty(party("3"));  // known: keeps its place
  crew.noteSessionParty(party(""));   // no game id: active only
  // A missing party does not clear the active one, so the party without an id from the line before
  // is still active below.
  crew.noteSessionParty(std::nullopt);
  // The lambda returns nothing, which the ASSERT macros require. A failing one leaves only the
  // lambda, not the test around it.
  CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
    ASSERT_EQ(r.sessionPartyOrder.size(), 24u);
    EXPECT_EQ(r.sessionPartyOrder.front(), "2");
    EXPECT_EQ(r.sessionPartyOrder[1], "3");
    EXPECT_FALSE(r.sessionPartyByGameID.contains("1"));
    ASSERT_TRUE(r.activeSessionParty);
    EXPECT_EQ(r.activeSessionParty->GameID, "");
  });
}

TEST(CrewEvidence, ClearRules) {
  FakeClock clock;
  CrewEvidence crew(clock.fn());

  // Unbound active lobby: gone with the latest lobby.
  crew.noteLobbyHandoff(duo());
  crew.latchLobbyForMatch(true);
  crew.clearLatestLobbyHandoff();
  EXPECT_FALSE(active(crew));
  EXPECT_FALSE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.latestLobby.has_value(); }));

  // Bound to a game still in the history: gone, the history copy stays.
  crew.noteLobbyHandoff(duo());
  // No explicit latch is needed: the previous clear left nothing active, so binding latches the
  // lobby just noted.
  crew.bindHandoffGameID("100");
  crew.clearLatestLobbyHandoff();
  EXPECT_FALSE(active(crew));
  EXPECT_TRUE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.contains("100"); }));

  // Bound to a game evicted from the history: the last copy survives.
  crew.noteLobbyHandoff(duo("keep"));
  crew.bindHandoffGameID("200");
  // Plants the eviction directly instead of playing 24 more games. The map and its order list must
  // be changed together, since they describe the same set of games.
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) {
    r.handoffByGameID.erase("200");
    std::erase(r.handoffOrder, "200");
  });
  crew.clearLatestLobbyHandoff();
  ASSERT_TRUE(active(crew));
  EXPECT_EQ(active(crew)->PartyID, "keep");

  // Clearing the match context reports a paused live push once and keeps the histories.
  crew.noteSessionParty(party("200"));
  // Only the reason is planted and the paused flag stays false, so the first clear returns true
  // because of the reason alone. The second returns false because the first emptied it.
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) {
    r.livePauseReason = "solo";
    r.soloLiveLoggedKey = "200:5";
  });
  EXPECT_TRUE(crew.clearActiveMatchCrewContext());
  EXPECT_FALSE(crew.clearActiveMatchCrewContext());
  CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
    EXPECT_FALSE(r.activeMatchLobby);
    EXPECT_FALSE(r.activeSessionParty);
    EXPECT_TRUE(r.soloLiveLoggedKey.empty());
    EXPECT_TRUE(r.sessionPartyByGameID.contains("200"));
    EXPECT_TRUE(r.handoffByGameID.contains("100"));
  });

  // Reset forgets everything and raises the generation.
  crew.noteLobbyHandoff(duo());
  const auto gen = crew.generation();
  crew.resetCrewState();
  EXPECT_EQ(crew.generation(), gen + 1);
  CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
    EXPECT_FALSE(r.latestLobby);
    EXPECT_TRUE(r.handoffByGameID.empty() && r.handoffOrder.empty());
    EXPECT_TRUE(r.sessionPartyByGameID.empty() && r.sessionPartyOrder.empty());
  });
}

lcu::FriendInfo friendOf(std::string puuid, std::string name, std::string gameName, std::string tag = "T1") {
  lcu::FriendInfo f;
  f.PUUID = std::move(puuid);
  f.Name = std::move(name);
  f.GameName = std::move(gameName);
  f.TagLine = std::move(tag);
  return f;
}

TEST(CrewEvidence, FriendIndexesAndTheirAge) {
  FakeClock clock;
  CrewEvidence crew(clock.fn());
  int fetches = 0;
  bool fail = false;
  // The names cross on purpose: "Ann" is the first friend's chat name and the second's game name.
  // The second has no PUUID, so two friends give one PUUID entry, while the list under "ann" holds
  // both.
  const std::vector<lcu::FriendInfo> list = {friendOf("pu-1", "Ann", "Bob"), friendOf("", "", "Ann", "")};
  CrewEvidence::FetchFriendsFn fetch = [&](const net::Ctx&) -> Result<std::vector<lcu::FriendInfo>> {
    ++fetches;
    if (fail) return std::unexpected(Error("refused"));
    return list;
  };
  const net::Ctx ctx;

  // The clock does not move between this failure and the next call, so the second fetch can only
  // come from the failure not being recorded as a fetch.
  fail = true;
  crew.refreshFriendsIfStale(ctx, fetch);  // a failure leaves "never fetched"
  fail = false;
  crew.refreshFriendsIfStale(ctx, fetch);
  EXPECT_EQ(fetches, 2);
  CrewEvidenceProbe::read(crew, [&](const CrewRecord& r) {
    EXPECT_EQ(r.friendsCount, 2);
    EXPECT_EQ(r.friendsByPUUID.size(), 1u);
    EXPECT_TRUE(r.friendsByFullID.contains("bob#t1"));
    EXPECT_EQ(r.friendsByNormList.at("ann").size(), 2u);
    EXPECT_EQ(r.friendsByNormList.at("bob").size(), 1u);
    EXPECT_EQ(r.friendsByNormName.at("bob").PUUID, "pu-1");
    // The second friend's game name claims "ann" over the first's chat name.
    EXPECT_EQ(r.friendsByNormName.at("ann").PUUID, "");
  });

  clock.t += seconds(119);
  crew.refreshFriendsIfStale(ctx, fetch);
  EXPECT_EQ(fetches, 2);
  // Exactly 120 s after the last good fetch already counts as stale; 119 s did not.
  clock.t += seconds(1);
  crew.refreshFriendsIfStale(ctx, fetch);
  EXPECT_EQ(fetches, 3);

  // A failed refresh keeps the old indexes and retries next time.
  clock.t += seconds(120);
  fail = true;
  crew.refreshFriendsIfStale(ctx, fetch);
  crew.refreshFriendsIfStale(ctx, fetch);
  EXPECT_EQ(fetches, 5);
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.friendsCount; }), 2);

  // A list that arrives after a reset belongs to the old session.
  fail = false;
  // The failures above left the list stale, so this fetch runs without moving the clock. Resetting
  // from inside it works only because the crew lock is not held during a fetch. The generation
  // then differs from the one the fetch began with, and the list is dropped.
  crew.refreshFriendsIfStale(ctx, [&](const net::Ctx&) -> Result<std::vector<lcu::FriendInfo>> {
    crew.resetCrewState();
    return list;
  });
  CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
    EXPECT_EQ(r.friendsCount, 0);
    EXPECT_TRUE(r.friendsByPUUID.empty());
    EXPECT_EQ(r.friendsFetchedAt, TimePoint{});
  });
  // The reset left the list as never fetched, so a fetch is due here; with a null client the call
  // only has to return.
  crew.refreshFriendsIfStale(ctx, static_cast<const lcu::Client*>(nullptr));  // no client: nothing
}

// A game name takes its key even from an earlier entry, while a chat name only fills a free one.
// With "Ann" as pu-2's game name listed first, pu-1's chat name "Ann" does not displace it, but
// the list index still keeps both.
TEST(CrewEvidence, ChatNameKeyIsTakenOnlyWhenFree) {
  auto ix = buildFriendIndexes({friendOf("pu-1", "Ann", "Bob")});
  EXPECT_EQ(ix.byNormName.at("ann").PUUID, "pu-1");
  EXPECT_EQ(ix.byNormName.at("bob").PUUID, "pu-1");
  ix = buildFriendIndexes({friendOf("pu-2", "", "Ann"), friendOf("pu-1", "Ann", "Bob")});
  EXPECT_EQ(ix.byNormName.at("ann").PUUID, "pu-2");
  EXPECT_EQ(ix.byNormList.at("ann").size(), 2u);
}

// With the defaults the record has neither enemies nor counted humans, which makes it the poorer
// kind that cannot replace a richer one.
lcu::MatchCoplayRecord coplay(std::string gameID, bool enemies = false, std::int64_t humans = 0) {
  lcu::MatchCoplayRecord r;
  r.GameID = std::move(gameID);
  r.HumanCount = humans;
  if (enemies) {
    lcu::CoplayMember e;
    e.PUUID = "pu-e";
    r.EnemyCoPlayers.push_back(e);
  }
  return r;
}

TEST(CoplayStore, KeepsTheRicherRecordAndEvictsTheFirstStored) {
  CrewEvidence crew;
  crew.storeCoplayRecord(coplay("1", true));
  crew.storeCoplayRecord(coplay("1"));  // poorer: kept out
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.coplayByGameID.at("1").EnemyCoPlayers.size(); }), 1u);
  // Either enemies or counted humans makes a record rich, and between two rich ones the later
  // wins. So 3 humans without enemies replace the enemy record, and the next store, with enemies
  // and 0 humans, replaces that in turn.
  crew.storeCoplayRecord(coplay("1", false, 3));  // counted humans: replaces
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.coplayByGameID.at("1").HumanCount; }), 3);
  crew.storeCoplayRecord(coplay("1", true, 0));
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.coplayByGameID.at("1").HumanCount; }), 0);
  crew.storeCoplayRecord(coplay(""));
  crew.storeCoplayRecord(std::nullopt);

  for (int g = 2; g <= 80; ++g) crew.storeCoplayRecord(coplay(std::to_string(g)));
  // The store is now full at 80. Replacing "1" does not renew its place, so "81" evicts it
  // although it was written last: eviction goes by first insertion, not by last use.
  crew.storeCoplayRecord(coplay("1", true, 9));  // replaced, keeps its first place
  crew.storeCoplayRecord(coplay("81"));
  CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
    EXPECT_EQ(r.coplayByGameID.size(), 80u);
    EXPECT_EQ(r.coplayCacheOrd.size(), 80u);
    EXPECT_FALSE(r.coplayByGameID.contains("1"));
    EXPECT_EQ(r.coplayCacheOrd.front(), "2");
    EXPECT_TRUE(r.recentGameOrder.empty()) << "storing alone never touches the recent order";
  });

  // Background results of an older generation are dropped.
  const auto gen = crew.generation();
  // The reset empties the store and raises the generation by one, so gen is outdated and gen + 1
  // is current; only "91" may land.
  crew.resetCrewState();
  crew.storeCoplayRecordForGen(coplay("90"), gen);
  crew.storeCoplayRecordForGen(coplay("91"), gen + 1);
  CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
    EXPECT_EQ(r.coplayCacheOrd, std::vector<std::string>{"91"});
  });
}

TEST(CoplayStore, RecordPutsNewGamesInFrontOfAtMost40) {
  CrewEvidence crew;
  for (int g = 1; g <= 40; ++g) crew.recordCoplayRecord(coplay(std::to_string(g)));
  auto order = CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; });
  ASSERT_EQ(order.size(), 40u);
  EXPECT_EQ(order.front(), "40");
  // "20" is already in the order, so a richer record for it updates the store without moving the
  // game to the front.
  crew.recordCoplayRecord(coplay("20", true));
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; }), order);
  crew.recordCoplayRecord(coplay("41"));
  order = CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; });
  ASSERT_EQ(order.size(), 40u);
  EXPECT_EQ(order.front(), "41");
  // The order ran from "40" down to "1"; "41" in front pushes "1" off the end.
  EXPECT_EQ(order.back(), "2");
}

TEST(CoplayStore, WarmIdsAreCleanDigitsOnly) {
  // " 123 " is trimmed first and so makes the second "123" a repeat. Ids with any character that
  // is not a digit are dropped whole, not shortened: "12a" does not become "12".
  EXPECT_EQ(cleanWarmIDs({" 123 ", "123", "0", "", "../x", "12a", "456"}), (std::vector<std::string>{"123", "456"}));
  std::vector<std::string> many;
  for (int i = 1; i <= 50; ++i) many.push_back(std::to_string(i));
  auto cut = cleanWarmIDs(many);
  ASSERT_EQ(cut.size(), 40u);
  EXPECT_EQ(cut.back(), "40");
}

TEST(CrewEvidence, HeldGamesAreTakenOnceAndOnlyWhenWanted) {
  CrewEvidence crew;
  MatchIngestPayload game;
  game.GameID = "71";
  crew.noteSoloSkip("stopped 71", game);
  // A later notice without a game leaves the kept one acceptable.
  crew.noteSoloSkip("stopped a remake", std::nullopt);
  EXPECT_EQ(crew.notices().LastSoloSkip, "stopped a remake");
  EXPECT_EQ(crew.notices().LastSoloSkipGameID, "71");
  // Asking for another game takes nothing and leaves the kept one, which the next call gets with
  // an empty id, meaning any game.
  EXPECT_FALSE(crew.takeSoloSkip("72"));
  auto kept = crew.takeSoloSkip("");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GameID, "71");
  EXPECT_TRUE(crew.notices().LastSoloSkip.empty());
  EXPECT_FALSE(crew.takeSoloSkip("71")) << "a second acceptance finds nothing";

  PendingCrewConfirmation pc;
  pc.GameID = "80";
  crew.holdForConfirmation(pc);
  EXPECT_FALSE(crew.takePendingConfirm("81"));
  EXPECT_TRUE(crew.pendingConfirm());
  EXPECT_TRUE(crew.takePendingConfirm("80"));
  EXPECT_FALSE(crew.takePendingConfirm(""));
  EXPECT_FALSE(crew.pendingConfirm());
}

// A key joins the game and its count of live players, so "9:5" and "9:4" are separate log entries
// for one game. An empty key is never reported.
TEST(CrewEvidence, TheSoloPauseIsLoggedOncePerKeyUntilCleared) {
  CrewEvidence crew;
  EXPECT_FALSE(crew.setLivePause(true, "solo", ""));
  EXPECT_TRUE(crew.setLivePause(true, "solo", "9:5"));
  EXPECT_FALSE(crew.setLivePause(true, "solo", "9:5"));
  EXPECT_TRUE(crew.setLivePause(true, "solo", "9:4"));
  crew.setLivePause(false, {});  // lifting the pause alone keeps the key
  EXPECT_FALSE(crew.notices().LiveCloudPaused);
  // Still false after the pause was lifted and set again, so a pause that flickers does not log
  // the same key twice. Only clearLivePause, called next, makes the key new again.
  EXPECT_FALSE(crew.setLivePause(true, "solo", "9:4"));
  crew.clearLivePause();
  EXPECT_TRUE(crew.notices().LivePauseReason.empty());
  EXPECT_TRUE(crew.setLivePause(true, "solo", "9:4"));
}

// At namespace scope so that the handler, a lambda without captures, can count into it.
std::atomic<int> violations{0};

TEST(CrewEvidence, CrewLockRanksBeforeThePartsLocks) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "takes the locks in the wrong order on purpose, which the thread sanitizer reports too";
#endif
  // Without rank checking the zero expected further down would prove nothing. It stands before the
  // handler is swapped, so leaving the test here changes no global state.
  ASSERT_TRUE(lockRankChecking());
  violations = 0;
  auto prev = setLockRankViolationHandler([](std::string_view, int, int) { ++violations; });
  CrewEvidence crew;
  RankedMutex sessionMu(LockRank::kSession, "engine.session");
  // Right order: the probe runs the lambda under the crew lock, and the session lock is taken
  // inside it.
  CrewEvidenceProbe::read(crew, [&](const CrewRecord&) { std::lock_guard inner(sessionMu); });
  EXPECT_EQ(violations.load(), 0);
  {
    // Wrong order: generation() takes the crew lock while the session lock is held. The counting
    // handler returns, so the call goes on and the test can check the count.
    std::lock_guard held(sessionMu);
    (void)crew.generation();
  }
  EXPECT_EQ(violations.load(), 1) << "taking the crew lock under a part's lock must be caught";
  // The handler is shared by the whole process, so the previous one is put back for the tests that
  // follow.
  setLockRankViolationHandler(prev);
}

}  // namespace
}  // namespace vt::engine
