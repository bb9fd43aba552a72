/*
 * Runs the crew memory and the two name lookups through an engine opened on a stored night. Each
 * test seeds that night, calls the engine, and reads the outcome from its answers, memories,
 * revision, snapshot or file. A fixed clock makes the confirmation times exact. The two
 * table-driven tests open a new Table for each case, so nothing one case remembers reaches the
 * next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kA = "6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31";
constexpr const char* kB = "0b9e7d5c-3a1f-4e2d-9c8b-7a6f5e4d3c21";
constexpr const char* kZeroUUID = "00000000-0000-0000-0000-000000000000";

std::string key(const char* prefix, const char* rest) { return std::string(prefix) + rest; }

// A stored night with what `tweak` puts in it, at 2025-03-07 21:05:30 UTC+8.
struct Table : StoredTable {
  explicit Table(const std::function<void(persistedSession&)>& tweak = {}) : StoredTable(tweak) {
    // The base has already opened the stored night by now, so the fixed time governs only what a
    // test does afterwards. Entries keep minutes, not seconds, which is why 21:05:30 is expected
    // as 21:05.
    e.SetNowFn([] { return fromUnixMillis(1741352730000); });
  }
};

FloorSeat seatOf(std::int64_t floor, std::string puuid, std::string name) {
  return FloorSeat{.Floor = floor, .PUUID = std::move(puuid), .Name = std::move(name)};
}

Player rosterPlayer(std::string id, std::string puuid, std::string name, std::string tag = "") {
  Player p;
  p.ID = std::move(id);
  p.PUUID = std::move(puuid);
  // This must copy, because the next use of the string moves it away; swapping the two would leave
  // Name with a moved-from value.
  p.Name = name;
  p.GameName = std::move(name);
  p.TagLine = std::move(tag);
  return p;
}

TEST(AddKnownCrew, StoresUnderPUUIDAndGameNameAndLiftsTheExclusion) {
  Table t([](persistedSession& night) {
    // Five exclusions all fit the same person. Only the first three have the shape that
    // AddKnownCrew erases.
    for (const std::string& k : {key("puuid:", kA), key("id:", kA), std::string("gname:foo"),
                                 std::string("gtag:foo#kr1"), std::string("name:foo")}) {
      night.ExcludedMemory[k] = true;
    }
  });
  // Read after the night is open, so the difference below counts only the call under test.
  const std::uint64_t rev = t.e.Rev();

  // Both arguments are padded and the name carries a tag; the entry must come out trimmed and
  // without it.
  t.e.AddKnownCrew(std::string("  ") + kA + " ", "  Foo#KR1 ", "lobby");

  const KnownCrewEntry want{kA, "Foo", "2025-03-07 21:05", "lobby"};
  Memories m = memories(t.e);
  EXPECT_EQ(m.knownCrew.size(), 2u);
  EXPECT_EQ(m.knownCrew[key("puuid:", kA)], want);
  EXPECT_EQ(m.knownCrew["gname:foo"], want);
  // Only the lobby-shaped keys go; the tagged key still marks the person.
  EXPECT_EQ(m.excluded, (std::map<std::string, bool>{{"gtag:foo#kr1", true}, {"name:foo", true}}));
  // Lifting the exclusion and storing the crew entry are one write, so the revision rises by one,
  // not two.
  EXPECT_EQ(t.e.Rev(), rev + 1);
  // Reading the file back shows that the entry reached the disk and not just the memory.
  Json j = Json::parse(readFile(t.file));
  EXPECT_EQ(j["knownCrew"]["gname:foo"]["confirmedAt"], "2025-03-07 21:05");
  EXPECT_EQ(j["knownCrew"]["gname:foo"]["source"], "lobby");

  // Seated again from champion select, the person is still not counted.
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(
      {seatOf(1, kA, "Foo#KR1"), seatOf(2, kB, "Bar"), seatOf(3, "", "Baz")}, true));
  // The seat is confirmed first; otherwise the next check could read the flag of another player.
  ASSERT_EQ(freshSnapshot(t.e).Players[0].PUUID, kA);
  EXPECT_TRUE(freshSnapshot(t.e).Players[0].Excluded);
}

TEST(AddKnownCrew, ANewerConfirmationOverwritesAndTheOldNameStays) {
  Table t;
  t.e.AddKnownCrew(kA, "Foo", "lobby");
  // 3600 * 1000 ms is one hour, which moves the expected time from 21:05 to 22:05.
  t.e.SetNowFn([] { return fromUnixMillis(1741352730000 + 3600 * 1000); });
  t.e.AddKnownCrew(kA, "Bar", "confirm_banner");
  Memories m = memories(t.e);
  // Both calls share the PUUID key, so the newer entry replaces the older one there. The game-name
  // keys differ, so the entry for the first name survives beside the new one.
  EXPECT_EQ(m.knownCrew[key("puuid:", kA)], (KnownCrewEntry{kA, "Bar", "2025-03-07 22:05", "confirm_banner"}));
  EXPECT_EQ(m.knownCrew["gname:bar"].Name, "Bar");
  EXPECT_EQ(m.knownCrew["gname:foo"].Name, "Foo");
}

// Neither argument yields a key, so no entry is made, yet the call still raises the revision and
// rewrites the file. Callers can rely on a write whatever they pass.
TEST(AddKnownCrew, NothingToStoreStillPersists) {
  Table t;
  const std::uint64_t rev = t.e.Rev();
  const FileState stored = fileState(t.file);
  t.e.AddKnownCrew(kZeroUUID, "  ", "manual");
  EXPECT_TRUE(memories(t.e).knownCrew.empty());
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_NE(fileState(t.file), stored);
}

TEST(AddKnownCrew, KeepsTheCaseAndALeadingHash) {
  Table t;
  t.e.AddKnownCrew("", " #Odd#X ", "manual");
  Memories m = memories(t.e);
  // Without a PUUID only the game-name key is written, hence one entry.
  ASSERT_EQ(m.knownCrew.size(), 1u);
  // A name that starts with a hash is not cut at a tag, so "#Odd#X" stays whole. Only the key is
  // folded to lower case; the stored name keeps its case.
  EXPECT_EQ(m.knownCrew["gname:#odd#x"].Name, "#Odd#X");
  EXPECT_TRUE(m.knownCrew["gname:#odd#x"].PUUID.empty());
}

TEST(ClearExcludedForMember, DeletesTheLobbyAndSeatKeysOnly) {
  Table t([](persistedSession& night) {
    // Nine keys go in and five must go: the two with the PUUID, the two for summoner 42 and the
    // bare game name.
    for (const std::string& k : {key("puuid:", kA), key("id:", kA), std::string("sid:42"), std::string("id:sid_42"),
                                 std::string("id:sid_420"), std::string("gname:foo"), std::string("gtag:foo#kr1"),
                                 std::string("name:foo"), std::string("id:lcu_1_foo")}) {
      night.ExcludedMemory[k] = true;
    }
  });
  // The member joins the client's lobby, shown under a name no key holds, so
  // that seating him recalls (and so remembers) no exclusion.
  ASSERT_TRUE(t.e.SyncLobbyMembers(
      lobbyOf({LobbyMember{.PUUID = kA, .SummonerID = 42, .GameName = "Foo#KR1", .DisplayName = "阿强"},
               lobbyMember(kB, "Bob")})));
  ASSERT_FALSE(freshSnapshot(t.e).Players[0].Excluded);
  // Comparing the whole map catches a key erased by mistake as well as one left behind. The entry
  // with 420 shows that keys match in full and not by their beginning.
  EXPECT_EQ(memories(t.e).excluded, (std::map<std::string, bool>{{"gtag:foo#kr1", true},
                                                             {"id:lcu_1_foo", true},
                                                             {"id:sid_420", true},
                                                             {"name:foo", true}}));
}

TEST(IsLocalAcquaintance, AnswersFromRemarksFactorsAndCrew) {
  using Setup = std::function<void(persistedSession&)>;
  // The setup edits the stored night before the engine opens it, while the optional remark goes
  // straight into the running engine. The expected reason is part of each case because it tells
  // which check gave the answer.
  struct Case {
    std::string name;
    Setup setup;
    std::string puuid;
    std::string riotName;
    bool known;
    std::string reason;
    // Kept as is, blank or padded: no file read keeps that.
    std::optional<std::pair<std::string, std::string>> remark = {};
  };
  // The cases follow the order of the lookup: account keys first, then the tagged name, then the
  // bare name with its conflicts.
  const std::vector<Case> cases = {
      {"nothing known", [](persistedSession&) {}, kA, "Foo#KR1", false, ""},
      {"remark under the id key", [](persistedSession& n) { n.AliasMemory[key("id:", kA)] = "阿强"; }, kA, "", true,
       "熟人备注"},
      {"blank remark", [](persistedSession&) {}, kA, "", false, "", std::pair(key("puuid:", kA), std::string(" \t"))},
      {"factor of 1.00", [](persistedSession& n) { n.FactorMemory[key("puuid:", kA)] = 100; }, kA, "", false, ""},
      {"factor of 1.01", [](persistedSession& n) { n.FactorMemory[key("puuid:", kA)] = 101; }, kA, "", true, "已设系数"},
      {"crew by PUUID", [](persistedSession& n) { n.KnownCrew[key("puuid:", kA)] = {kA, "Foo", "", "lobby"}; }, kA, "Foo",
       true, "曾同房车友"},
      {"remark before factor before crew",
       [](persistedSession& n) {
         // All three kinds of evidence sit under one key, so the answer can only show their rank:
         // the remark is reported.
         n.KnownCrew[key("puuid:", kA)] = {kA, "Foo", "", "lobby"};
         n.FactorMemory[key("puuid:", kA)] = 150;
         n.AliasMemory[key("puuid:", kA)] = "阿强";
       },
       kA, "Foo", true, "熟人备注"},
      {"account keys before name keys",
       [](persistedSession& n) {
         // The crew entry under the PUUID answers before any name key is read, so the remark under
         // the name goes unreported.
         n.KnownCrew[key("puuid:", kA)] = {kA, "Foo", "", "lobby"};
         n.AliasMemory["gname:foo"] = "阿强";
       },
       kA, "Foo", true, "曾同房车友"},
      {"the all-zero UUID is no PUUID", [](persistedSession& n) { n.KnownCrew[key("puuid:", kZeroUUID)] = {}; }, kZeroUUID,
       "", false, ""},
      {"remark under the tagged name", [](persistedSession& n) { n.AliasMemory["gtag:foo#kr1"] = "阿强"; }, "", " Foo#KR1",
       true, "熟人备注"},
      {"tagged key needs a tag", [](persistedSession& n) { n.AliasMemory["gtag:foo#kr1"] = "阿强"; }, "", "Foo", false, ""},
      {"factor under the tagged name", [](persistedSession& n) { n.FactorMemory["gtag:foo#kr1"] = 150; }, kA, "Foo#KR1",
       true, "已设系数"},
      {"remark under the game name", [](persistedSession& n) { n.AliasMemory["gname:foo"] = "阿强"; }, "", "FOO", true,
       "熟人备注"},
      {"remark under the shown name", [](persistedSession& n) { n.AliasMemory["name:foo"] = "阿强"; }, kA, "foo", true,
       "熟人备注"},
      {"factor under the shown name", [](persistedSession& n) { n.FactorMemory["name:foo"] = 120; }, "", "foo", true,
       "已设系数"},
      {"name claimed by another PUUID",
       [](persistedSession& n) {
         // The remark would match by name, but a player on the roster holds that name with another
         // PUUID, so the name proves nothing for the caller.
         n.AliasMemory["gname:foo"] = "阿强";
         n.Players.push_back(rosterPlayer("p_b", kB, "foo"));
       },
       kA, "foo", false, ""},
      {"name claimed by the same PUUID",
       [](persistedSession& n) {
         // Same roster and remark as the case before, but the caller now has the roster player's
         // own PUUID, so there is no conflict and the remark counts.
         n.AliasMemory["gname:foo"] = "阿强";
         n.Players.push_back(rosterPlayer("p_b", kB, "foo"));
       },
       kB, "foo", true, "熟人备注"},
      {"name known under another tag",
       [](persistedSession& n) {
         // Neither side has a PUUID here; the tags alone, EUW against KR1, make the name
         // ambiguous.
         n.AliasMemory["gname:foo"] = "阿强";
         n.Players.push_back(rosterPlayer("p_b", "", "foo", "EUW"));
       },
       "", "foo#KR1", false, ""},
      {"name known under the same tag",
       [](persistedSession& n) {
         // The caller writes the tag as "euw" and the roster has "EUW": case must not turn one
         // account into two.
         n.AliasMemory["gname:foo"] = "阿强";
         n.Players.push_back(rosterPlayer("p_b", "", "foo", "EUW"));
       },
       "", "foo#euw", true, "熟人备注"},
      {"crew name of another PUUID", [](persistedSession& n) { n.KnownCrew["gname:foo"] = {kB, "foo", "", "lobby"}; }, kA,
       "foo", false, ""},
      {"crew name of another PUUID, caller without one",
       [](persistedSession& n) { n.KnownCrew["gname:foo"] = {kB, "foo", "", "lobby"}; }, "", "foo", true, "曾同房车友"},
      {"crew name without PUUID", [](persistedSession& n) { n.KnownCrew["gname:foo"] = {"", "foo", "", "manual"}; }, kA,
       "Foo#KR1", true, "曾同房车友"},
      {"exclusions say nothing", [](persistedSession& n) { n.ExcludedMemory[key("puuid:", kA)] = true; }, kA, "Foo", false,
       ""},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    Table t([&c](persistedSession& night) {
      // The stored roster is emptied first, so that only players a case adds itself can claim a
      // name and cause a conflict.
      night.Players.clear();
      c.setup(night);
    });
    // Has to come after the night is opened: reading it from the file would not keep a blank or
    // padded remark as it is.
    if (c.remark) putRemark(t.e, c.remark->first, c.remark->second);
    auto [known, reason] = t.e.IsLocalAcquaintance(c.puuid, c.riotName);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(ResolveDisplayAndPersonKey, AppliesTheRemark) {
  using Setup = std::function<void(persistedSession&)>;
  // The display text and the person key are checked separately, because a remark replaces both
  // while a PUUID without one changes only the key.
  struct Case {
    std::string name;
    Setup setup;
    std::string puuid;
    std::string riotName;
    std::string display;
    std::string personKey;
    std::optional<std::pair<std::string, std::string>> remark = {};
  };
  // A padded remark is expected back trimmed. "Qiang" keeps its capital on display and becomes
  // "qiang" in the key, so the spelling shown does not split a person.
  const std::vector<Case> cases = {
      {"PUUID without remark", [](persistedSession&) {}, kA, "Foo#KR1", "Foo", key("puuid:", kA)},
      {"remark by PUUID", [](persistedSession&) {}, kA, "Foo#KR1", "阿强", "name:阿强",
       std::pair(key("puuid:", kA), std::string(" 阿强 "))},
      {"remark by id", [](persistedSession& n) { n.AliasMemory[key("id:", kA)] = "阿强"; }, kA, "Foo", "阿强", "name:阿强"},
      {"no PUUID", [](persistedSession&) {}, "", " Foo#KR1 ", "Foo", "name:foo"},
      {"remark by game name", [](persistedSession& n) { n.AliasMemory["gname:foo"] = "Qiang"; }, "", "Foo", "Qiang",
       "name:qiang"},
      {"game-name remark of another account",
       [](persistedSession& n) {
         // The remark belongs to a name that a roster player holds under another PUUID. It must
         // not be lent to the caller, who falls back to the plain name and his own PUUID key.
         n.AliasMemory["gname:foo"] = "阿强";
         n.Players.push_back(rosterPlayer("p_b", kB, "foo"));
       },
       kA, "Foo", "Foo", key("puuid:", kA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored roster stays in place here, unlike in the acquaintance cases, so the names used
    // must not clash with it by accident.
    Table t([&c](persistedSession& night) { c.setup(night); });
    if (c.remark) putRemark(t.e, c.remark->first, c.remark->second);
    auto [display, personKey] = t.e.ResolveDisplayAndPersonKey(c.puuid, c.riotName);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(personKey, c.personKey);
  }
}

}  // namespace
}  // namespace vt::damage
