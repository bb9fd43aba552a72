#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kA = "6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31";
constexpr const char* kB = "0b9e7d5c-3a1f-4e2d-9c8b-7a6f5e4d3c21";
constexpr const char* kZeroUUID = "00000000-0000-0000-0000-000000000000";

std::string key(const char* prefix, const char* rest) { return std::string(prefix) + rest; }

struct Table : SessionTable {
  // 2025-03-07 21:05:30 at UTC+8.
  Table() { e.SetNowFn([] { return fromUnixMillis(1741352730000); }); }
};

Player rosterPlayer(std::string id, std::string puuid, std::string name, std::string tag = "") {
  Player p;
  p.ID = std::move(id);
  p.PUUID = std::move(puuid);
  p.Name = name;
  p.GameName = std::move(name);
  p.TagLine = std::move(tag);
  return p;
}

TEST(AddKnownCrew, StoresUnderPUUIDAndGameNameAndLiftsTheExclusion) {
  Table t;
  for (const std::string& k : {key("puuid:", kA), key("id:", kA), std::string("gname:foo"),
                               std::string("gtag:foo#kr1"), std::string("name:foo")}) {
    core(t.e).night.excludedMemory[k] = true;
  }
  const std::uint64_t rev = t.e.Rev();

  t.e.AddKnownCrew(std::string("  ") + kA + " ", "  Foo#KR1 ", "lobby");

  const KnownCrewEntry want{kA, "Foo", "2025-03-07 21:05", "lobby"};
  EXPECT_EQ(core(t.e).night.knownCrew.size(), 2u);
  EXPECT_EQ(core(t.e).night.knownCrew[key("puuid:", kA)], want);
  EXPECT_EQ(core(t.e).night.knownCrew["gname:foo"], want);
  // Only the lobby-shaped keys go; the tagged key still marks the person.
  EXPECT_EQ(core(t.e).night.excludedMemory, (std::map<std::string, bool>{{"gtag:foo#kr1", true}, {"name:foo", true}}));
  {
    std::shared_lock lock(core(t.e).mu);
    EXPECT_TRUE(core(t.e).recallExcludedLocked(rosterPlayer("x1", kA, "Foo", "KR1")));
  }
  EXPECT_EQ(t.e.Rev(), rev + 1);
  Json j = Json::parse(readFile(t.file));
  EXPECT_EQ(j["knownCrew"]["gname:foo"]["confirmedAt"], "2025-03-07 21:05");
  EXPECT_EQ(j["knownCrew"]["gname:foo"]["source"], "lobby");
}

TEST(AddKnownCrew, ANewerConfirmationOverwritesAndTheOldNameStays) {
  Table t;
  t.e.AddKnownCrew(kA, "Foo", "lobby");
  t.e.SetNowFn([] { return fromUnixMillis(1741352730000 + 3600 * 1000); });
  t.e.AddKnownCrew(kA, "Bar", "confirm_banner");
  EXPECT_EQ(core(t.e).night.knownCrew[key("puuid:", kA)], (KnownCrewEntry{kA, "Bar", "2025-03-07 22:05", "confirm_banner"}));
  EXPECT_EQ(core(t.e).night.knownCrew["gname:bar"].Name, "Bar");
  EXPECT_EQ(core(t.e).night.knownCrew["gname:foo"].Name, "Foo");
}

TEST(AddKnownCrew, NothingToStoreStillPersists) {
  Table t;
  const std::uint64_t rev = t.e.Rev();
  ASSERT_EQ(readFile(t.file), "<absent>");
  t.e.AddKnownCrew(kZeroUUID, "  ", "manual");
  EXPECT_TRUE(core(t.e).night.knownCrew.empty());
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_NE(readFile(t.file), "<absent>");
}

TEST(AddKnownCrew, KeepsTheCaseAndALeadingHash) {
  Table t;
  t.e.AddKnownCrew("", " #Odd#X ", "manual");
  ASSERT_EQ(core(t.e).night.knownCrew.size(), 1u);
  EXPECT_EQ(core(t.e).night.knownCrew["gname:#odd#x"].Name, "#Odd#X");
  EXPECT_TRUE(core(t.e).night.knownCrew["gname:#odd#x"].PUUID.empty());
}

TEST(ClearExcludedForMember, DeletesTheLobbyAndSeatKeysOnly) {
  Table t;
  for (const std::string& k : {key("puuid:", kA), key("id:", kA), std::string("sid:42"), std::string("id:sid_42"),
                               std::string("id:sid_420"), std::string("gname:foo"), std::string("gtag:foo#kr1"),
                               std::string("name:foo"), std::string("id:lcu_1_foo")}) {
    core(t.e).night.excludedMemory[k] = true;
  }
  {
    std::unique_lock lock(core(t.e).mu);
    core(t.e).clearExcludedForMemberLocked(kA, 42, "Foo#KR1");
  }
  EXPECT_EQ(core(t.e).night.excludedMemory, (std::map<std::string, bool>{{"gtag:foo#kr1", true},
                                                             {"id:lcu_1_foo", true},
                                                             {"id:sid_420", true},
                                                             {"name:foo", true}}));
}

TEST(IsLocalAcquaintance, AnswersFromRemarksFactorsAndCrew) {
  using Setup = std::function<void(Engine&)>;
  struct Case {
    std::string name;
    Setup setup;
    std::string puuid;
    std::string riotName;
    bool known;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"nothing known", [](Engine&) {}, kA, "Foo#KR1", false, ""},
      {"remark under the id key", [](Engine& e) { core(e).night.aliasMemory[key("id:", kA)] = "阿强"; }, kA, "", true,
       "熟人备注"},
      {"blank remark", [](Engine& e) { core(e).night.aliasMemory[key("puuid:", kA)] = " \t"; }, kA, "", false, ""},
      {"factor of 1.00", [](Engine& e) { core(e).night.factorMemory[key("puuid:", kA)] = 100; }, kA, "", false, ""},
      {"factor of 1.01", [](Engine& e) { core(e).night.factorMemory[key("puuid:", kA)] = 101; }, kA, "", true, "已设系数"},
      {"crew by PUUID", [](Engine& e) { core(e).night.knownCrew[key("puuid:", kA)] = {kA, "Foo", "", "lobby"}; }, kA, "Foo",
       true, "曾同房车友"},
      {"remark before factor before crew",
       [](Engine& e) {
         core(e).night.knownCrew[key("puuid:", kA)] = {kA, "Foo", "", "lobby"};
         core(e).night.factorMemory[key("puuid:", kA)] = 150;
         core(e).night.aliasMemory[key("puuid:", kA)] = "阿强";
       },
       kA, "Foo", true, "熟人备注"},
      {"account keys before name keys",
       [](Engine& e) {
         core(e).night.knownCrew[key("puuid:", kA)] = {kA, "Foo", "", "lobby"};
         core(e).night.aliasMemory["gname:foo"] = "阿强";
       },
       kA, "Foo", true, "曾同房车友"},
      {"the all-zero UUID is no PUUID", [](Engine& e) { core(e).night.knownCrew[key("puuid:", kZeroUUID)] = {}; }, kZeroUUID,
       "", false, ""},
      {"remark under the tagged name", [](Engine& e) { core(e).night.aliasMemory["gtag:foo#kr1"] = "阿强"; }, "", " Foo#KR1",
       true, "熟人备注"},
      {"tagged key needs a tag", [](Engine& e) { core(e).night.aliasMemory["gtag:foo#kr1"] = "阿强"; }, "", "Foo", false, ""},
      {"factor under the tagged name", [](Engine& e) { core(e).night.factorMemory["gtag:foo#kr1"] = 150; }, kA, "Foo#KR1",
       true, "已设系数"},
      {"remark under the game name", [](Engine& e) { core(e).night.aliasMemory["gname:foo"] = "阿强"; }, "", "FOO", true,
       "熟人备注"},
      {"remark under the shown name", [](Engine& e) { core(e).night.aliasMemory["name:foo"] = "阿强"; }, kA, "foo", true,
       "熟人备注"},
      {"factor under the shown name", [](Engine& e) { core(e).night.factorMemory["name:foo"] = 120; }, "", "foo", true,
       "已设系数"},
      {"name claimed by another PUUID",
       [](Engine& e) {
         core(e).night.aliasMemory["gname:foo"] = "阿强";
         core(e).night.players.push_back(rosterPlayer("p_b", kB, "foo"));
       },
       kA, "foo", false, ""},
      {"name claimed by the same PUUID",
       [](Engine& e) {
         core(e).night.aliasMemory["gname:foo"] = "阿强";
         core(e).night.players.push_back(rosterPlayer("p_b", kB, "foo"));
       },
       kB, "foo", true, "熟人备注"},
      {"name known under another tag",
       [](Engine& e) {
         core(e).night.aliasMemory["gname:foo"] = "阿强";
         core(e).night.players.push_back(rosterPlayer("p_b", "", "foo", "EUW"));
       },
       "", "foo#KR1", false, ""},
      {"name known under the same tag",
       [](Engine& e) {
         core(e).night.aliasMemory["gname:foo"] = "阿强";
         core(e).night.players.push_back(rosterPlayer("p_b", "", "foo", "EUW"));
       },
       "", "foo#euw", true, "熟人备注"},
      {"crew name of another PUUID", [](Engine& e) { core(e).night.knownCrew["gname:foo"] = {kB, "foo", "", "lobby"}; }, kA,
       "foo", false, ""},
      {"crew name of another PUUID, caller without one",
       [](Engine& e) { core(e).night.knownCrew["gname:foo"] = {kB, "foo", "", "lobby"}; }, "", "foo", true, "曾同房车友"},
      {"crew name without PUUID", [](Engine& e) { core(e).night.knownCrew["gname:foo"] = {"", "foo", "", "manual"}; }, kA,
       "Foo#KR1", true, "曾同房车友"},
      {"exclusions say nothing", [](Engine& e) { core(e).night.excludedMemory[key("puuid:", kA)] = true; }, kA, "Foo", false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    core(t.e).night.players.clear();
    core(t.e).night.groups.clear();
    c.setup(t.e);
    auto [known, reason] = t.e.IsLocalAcquaintance(c.puuid, c.riotName);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(ResolveDisplayAndPersonKey, AppliesTheRemark) {
  using Setup = std::function<void(Engine&)>;
  struct Case {
    std::string name;
    Setup setup;
    std::string puuid;
    std::string riotName;
    std::string display;
    std::string personKey;
  };
  const std::vector<Case> cases = {
      {"PUUID without remark", [](Engine&) {}, kA, "Foo#KR1", "Foo", key("puuid:", kA)},
      {"remark by PUUID", [](Engine& e) { core(e).night.aliasMemory[key("puuid:", kA)] = " 阿强 "; }, kA, "Foo#KR1", "阿强",
       "name:阿强"},
      {"remark by id", [](Engine& e) { core(e).night.aliasMemory[key("id:", kA)] = "阿强"; }, kA, "Foo", "阿强", "name:阿强"},
      {"no PUUID", [](Engine&) {}, "", " Foo#KR1 ", "Foo", "name:foo"},
      {"remark by game name", [](Engine& e) { core(e).night.aliasMemory["gname:foo"] = "Qiang"; }, "", "Foo", "Qiang",
       "name:qiang"},
      {"game-name remark of another account",
       [](Engine& e) {
         core(e).night.aliasMemory["gname:foo"] = "阿强";
         core(e).night.players.push_back(rosterPlayer("p_b", kB, "foo"));
       },
       kA, "Foo", "Foo", key("puuid:", kA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    c.setup(t.e);
    auto [display, personKey] = t.e.ResolveDisplayAndPersonKey(c.puuid, c.riotName);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(personKey, c.personKey);
  }
}

}  // namespace
}  // namespace vt::damage
