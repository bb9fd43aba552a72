/*
 * Runs the migrations on temporary copies of sample data folders and on small values built in
 * place, then checks both the returned result and the files left on disk. Since the samples are
 * copied, a test may rewrite the legacy files or plant a destination before it migrates. Tests
 * with several accounts feed the ids claimed by one call into the next, which is the caller's part
 * in real use.
 */
#include "damage/files/legacy_migration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.h"
#include "damage/files/remarks_file.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// The two ids differ only in their first group, so a comparison that looked at the tail alone
// would confuse the accounts and fail the tests.
constexpr const char* kAnn = "aaaaaaaa-1111-2222-3333-444444444444";
constexpr const char* kBen = "bbbbbbbb-1111-2222-3333-444444444444";

// A data folder of an older release, copied from testdata/<layout>.
struct LegacyFolder {
  // The members declared at the bottom are ready before this body runs, so dir already exists
  // here. copy_file does not copy directories, so a layout has to be a flat folder of files.
  explicit LegacyFolder(const std::string& layout) {
    for (const auto& entry : fs::directory_iterator(fs::path(VT_TESTDATA_DIR) / layout)) {
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
  }
  std::string root(const std::string& name) const { return dir.file(name); }
  // Only builds the path and creates nothing, so a migration that writes here has to make the
  // folders itself.
  std::string account(const std::string& id, const std::string& name) const {
    return (dir.path() / "accounts" / id / name).string();
  }
  // id chooses the destination folder and puuid the account. They are separate so that one account
  // can be migrated again into a fresh folder.
  LegacyAccountMigration migrate(const std::string& id, const std::string& puuid, const std::string& name,
                                 const std::set<std::string>& rounds = {},
                                 const std::set<std::string>& nights = {}) const {
    return MigrateLegacyForPUUID(root("damage_session.json"), root("damage_archive.json"),
                                 account(id, "damage_session.json"), account(id, "damage_archive.json"), rounds,
                                 root("remarks.json"), puuid, name, nights);
  }
  Json json(const std::string& path) const { return Json::parse(readFile(path)); }

  // The night of a round is worked out from its play time, which depends on the time zone. Fixing
  // the zone keeps the expected dates the same on every machine.
  ScopedTZ tz{kChinaTZ};
  TempDir dir{"vt_legacy_"};
};

// Anything but an object gives an empty list, so a missing section shows up as a failed comparison
// instead of an exception. The expected lists are written in the sorted order in which the keys
// come out.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> out;
  if (object.is_object()) {
    for (const auto& [k, _] : object.items()) out.push_back(k);
  }
  return out;
}

TEST(LegacyMigration, NoLegacyFilesWriteNothing) {
  TempDir dir;
  // Taken before the first call and compared at the end, so a stray remarks file or destination
  // from any of the three functions would show.
  const auto before = dir.files();
  EXPECT_TRUE(ExtractLegacySharedRemarks(dir.file("damage_session.json"), dir.file("remarks.json")));
  auto manual = MigratePureManualLegacy(dir.file("damage_session.json"), dir.file("damage_archive.json"),
                                        dir.file("m/s.json"), dir.file("m/a.json"));
  // The result wraps a bool: this line checks that there was no error, and the next that nothing
  // was written.
  ASSERT_TRUE(manual);
  EXPECT_FALSE(*manual);
  auto acct = MigrateLegacyForPUUID(dir.file("damage_session.json"), dir.file("damage_archive.json"),
                                    dir.file("x/s.json"), dir.file("x/a.json"), {}, dir.file("remarks.json"), kAnn,
                                    "Ann", {});
  EXPECT_FALSE(acct.error);
  EXPECT_FALSE(acct.sessionMigrated || acct.archiveMigrated);
  EXPECT_EQ(dir.files(), before);
}

// Neither sample file shows an account, which is the condition for copying both of them whole.
TEST(LegacyMigration, PureManualDataGoesToTheManualWorkspaceWithItsArchiveVersion) {
  LegacyFolder legacy("legacy_manual");
  auto got = MigratePureManualLegacy(legacy.root("damage_session.json"), legacy.root("damage_archive.json"),
                                     legacy.account("_manual", "damage_session.json"),
                                     legacy.account("_manual", "damage_archive.json"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(*got);
  const Json session = legacy.json(legacy.account("_manual", "damage_session.json"));
  EXPECT_EQ(session["history"].size(), 1u);
  EXPECT_EQ(session["players"][0]["customName"], "强哥");
  // The archive had no version and keeps 0.
  EXPECT_EQ(legacy.json(legacy.account("_manual", "damage_archive.json"))["version"], 0);

  // A second run finds both files there and copies nothing.
  auto again = MigratePureManualLegacy(legacy.root("damage_session.json"), legacy.root("damage_archive.json"),
                                       legacy.account("_manual", "damage_session.json"),
                                       legacy.account("_manual", "damage_archive.json"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(LegacyMigration, PureManualCopiesOnlyTheMissingFile) {
  LegacyFolder legacy("legacy_manual");
  // The planted text differs from the legacy session, so finding it unchanged afterwards proves
  // that it was not overwritten. The true result therefore comes from the archive alone.
  writeFile(legacy.account("_manual", "damage_session.json"), "{\"mode\": \"solo\"}");
  auto got = MigratePureManualLegacy(legacy.root("damage_session.json"), legacy.root("damage_archive.json"),
                                     legacy.account("_manual", "damage_session.json"),
                                     legacy.account("_manual", "damage_archive.json"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  EXPECT_EQ(readFile(legacy.account("_manual", "damage_session.json")), "{\"mode\": \"solo\"}");
  EXPECT_NE(readFile(legacy.account("_manual", "damage_archive.json")), "<absent>");
}

TEST(LegacyMigration, OneRoundPlayerWithAPUUIDKeepsEverythingForTheAccounts) {
  LegacyFolder legacy("legacy_manual");
  std::string text = readFile(legacy.root("damage_session.json"));
  // The text must appear in the sample exactly as spelled here, spaces included. If it is not
  // found, replace throws out_of_range and the test fails at once.
  const std::string seat = "{\"playerId\": \"manual_2_mei\", \"name\": \"小美\"";
  text.replace(text.find(seat), seat.size(),
               std::string("{\"playerId\": \"manual_2_mei\", \"puuid\": \"") + kAnn + "\", \"name\": \"小美\"");
  writeFile(legacy.root("damage_session.json"), text);
  auto manual = MigratePureManualLegacy(legacy.root("damage_session.json"), legacy.root("damage_archive.json"),
                                        legacy.account("_manual", "damage_session.json"),
                                        legacy.account("_manual", "damage_archive.json"));
  ASSERT_TRUE(manual);
  // One seat in one round is enough to hold back both files, including the archive, which was not
  // edited.
  EXPECT_FALSE(*manual);
  EXPECT_FALSE(fs::exists(legacy.dir.path() / "accounts"));

  // The same data is then claimed by the account whose id was put into that seat.
  const auto ann = legacy.migrate(kAnn, kAnn, "Ann");
  ASSERT_FALSE(ann.error);
  EXPECT_TRUE(ann.sessionMigrated);
  EXPECT_EQ(ann.claimedRoundIDs, std::vector<std::string>{"round_1"});
}

TEST(LegacyMigration, AnAccountClaimsItsRoundsRenumberedWithNewReports) {
  LegacyFolder legacy("legacy_accounts");
  const auto got = legacy.migrate(kAnn, kAnn, "Ann");
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_TRUE(got.sessionMigrated);
  EXPECT_FALSE(got.rosterOnly);
  // Round 2 by PUUID, the remake 4 by a PUUID-like id, 5 by the remark "老A"
  // on a seat without PUUID; round 3's "老A" carries another PUUID.
  EXPECT_EQ(got.claimedRoundIDs, (std::vector<std::string>{"round_2", "round_4", "round_5"}));

  const Json s = legacy.json(legacy.account(kAnn, "damage_session.json"));
  ASSERT_EQ(s["history"].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s["history"][i]["roundNumber"], i + 1);
  // The remake was the fourth round of the legacy history and is the second one here, so both its
  // number and its text must have been made anew.
  EXPECT_EQ(s["history"][1]["reportText"], "【海克斯大乱斗 · 第 2 局】重开作废（不计胜场，个人系数保留）");
  EXPECT_NE(s["history"][0]["reportText"].get<std::string>().find("第 1 局"), std::string::npos);
  // The latest round has no session date of its own: its play time's night.
  EXPECT_EQ(s["sessionDate"], "2026-12-25");
  // This is the CreatedAt text of the latest claimed round, trimmed but not converted.
  EXPECT_EQ(s["lastRoundAt"], "22:00");
  EXPECT_EQ(s["overnightDismissedDate"], "2026-12-24");
  EXPECT_EQ(s["ledgerRule"]["unit"], "元");
  // The roster holds the account, so it and the groups come along.
  EXPECT_EQ(s["players"].size(), 3u);
  EXPECT_EQ(s["rosterSource"], "lcu");
  EXPECT_EQ(s["groupsLocked"], true);

  // Only what concerns the people the account played with or sat beside.
  ASSERT_EQ(s["hooks"].size(), 1u);
  EXPECT_EQ(s["hooks"][0]["id"], "hook_1");
  // Seats add no summoner ids to the identity sets, so sid:7002 can only be here because the
  // roster was included.
  EXPECT_EQ(keysOf(s["factorMemory"]),
            (std::vector<std::string>{std::string("name:carol"), "name:zed", std::string("puuid:") + kAnn, "sid:7002"}));
  // id:slot_4 is owned through a round's seat, not through the roster; the roster-only test below
  // loses it for that reason.
  EXPECT_EQ(keysOf(s["aliasMemory"]), (std::vector<std::string>{"id:slot_4", "name:carol"}));
  EXPECT_EQ(keysOf(s["excludedMemory"]), (std::vector<std::string>{"name:carol", "name:zed"}));
  EXPECT_EQ(keysOf(s["knownCrew"]), std::vector<std::string>{std::string("puuid:") + kBen});

  // Nights: by PUUID, by remark (a night without id, reported by its date),
  // by game name; another PUUID's night named "Ann" is not taken.
  EXPECT_TRUE(got.archiveMigrated);
  EXPECT_EQ(got.claimedNightIDs, (std::vector<std::string>{"2026-12-20", "2026-12-21", "2026-12-23"}));
  const Json a = legacy.json(legacy.account(kAnn, "damage_archive.json"));
  EXPECT_EQ(a["version"], 1);
  EXPECT_EQ(a["nights"].size(), 3u);
}

TEST(LegacyMigration, SharedRemarksGoToTheRemarksFileWhereExistingEntriesWin) {
  LegacyFolder legacy("legacy_accounts");
  // No separate extraction is called, because migrating an account seeds the remarks file as its
  // first step.
  ASSERT_TRUE(legacy.migrate(kAnn, kAnn, "Ann").sessionMigrated);
  const RemarksTable remarks = ReadSharedRemarksFile(legacy.root("remarks.json")).remarks;
  EXPECT_EQ(remarks.at(std::string("puuid:") + kBen), "大B");  // already there
  // One roster remark is offered under several keys and the seeding decides key by key: the PUUID
  // key above keeps its older value while these two take the new one.
  EXPECT_EQ(remarks.at("sid:7002"), "老B");                     // from the roster remark
  EXPECT_EQ(remarks.at("gtag:ben#cn1"), "老B");
  EXPECT_FALSE(remarks.contains("id:slot_4"));                  // local ids stay in the session
}

TEST(LegacyMigration, ClaimedRoundsAndNightsNeverGoToASecondAccount) {
  LegacyFolder legacy("legacy_accounts");
  const auto ann = legacy.migrate(kAnn, kAnn, "Ann");
  ASSERT_FALSE(ann.error);
  // The result lists ids in legacy order, but the next call wants sets, so they are converted as a
  // caller would have to do.
  const std::set<std::string> rounds(ann.claimedRoundIDs.begin(), ann.claimedRoundIDs.end());
  const std::set<std::string> nights(ann.claimedNightIDs.begin(), ann.claimedNightIDs.end());
  const auto ben = legacy.migrate(kBen, kBen, "Ben", rounds, nights);
  ASSERT_FALSE(ben.error);
  EXPECT_EQ(ben.claimedRoundIDs, (std::vector<std::string>{"round_1", "round_3"}));
  // Ben played 2026-12-23 too, but Ann took it.
  EXPECT_EQ(ben.claimedNightIDs, std::vector<std::string>{"2026-12-22"});

  // A round in the claimed set is skipped even by the account that played it.
  const auto annAgain = legacy.migrate("ann2", kAnn, "Ann", {"round_2", "round_4"});
  // The folder "ann2" is needed because Ann's first destination now exists, which would skip the
  // session part altogether. With rounds 2 and 4 marked as claimed, only round 5 of her three
  // remains.
  EXPECT_EQ(annAgain.claimedRoundIDs, std::vector<std::string>{"round_5"});
}

TEST(LegacyMigration, AnExistingDestinationSessionSkipsOnlyTheSessionPart) {
  LegacyFolder legacy("legacy_accounts");
  writeFile(legacy.account(kAnn, "damage_session.json"), "{}");
  const auto got = legacy.migrate(kAnn, kAnn, "Ann");
  EXPECT_FALSE(got.sessionMigrated);
  // With no ids reported, the caller does not mark rounds as taken that were never written.
  EXPECT_TRUE(got.claimedRoundIDs.empty());
  EXPECT_TRUE(got.archiveMigrated);
  EXPECT_EQ(readFile(legacy.account(kAnn, "damage_session.json")), "{}");
}

TEST(LegacyMigration, RosterOnlyAndNoRoundsOfTheAccount) {
  LegacyFolder legacy("legacy_accounts");
  // Rounds, none the account's: nothing written even though the roster holds it.
  const auto stranger = legacy.migrate("c", "cccccccc-1111-2222-3333-444444444444", "Nobody");
  EXPECT_FALSE(stranger.sessionMigrated);

  Json s = legacy.json(legacy.root("damage_session.json"));
  // Emptying the history while the roster stays is what opens the roster-only path. Ann's folder
  // is still free, since the call before used folder "c".
  s["history"] = Json::array();
  writeFile(legacy.root("damage_session.json"), dumpIndented(s));
  const auto ann = legacy.migrate(kAnn, kAnn, "Ann");
  ASSERT_FALSE(ann.error);
  EXPECT_TRUE(ann.sessionMigrated);
  EXPECT_TRUE(ann.rosterOnly);
  const Json out = legacy.json(legacy.account(kAnn, "damage_session.json"));
  EXPECT_EQ(out["players"].size(), 3u);
  // An empty history is encoded as null and not as an empty array.
  EXPECT_TRUE(out["history"].is_null());
  EXPECT_FALSE(out.contains("overnightDismissedDate"));
  // The roster's sets alone: seat 4 never sat in it.
  EXPECT_EQ(keysOf(out["aliasMemory"]), std::vector<std::string>{"name:carol"});
}

TEST(LegacyMigration, ABlankOrZeroPUUIDMigratesNothing) {
  LegacyFolder legacy("legacy_accounts");
  const auto before = legacy.dir.files();
  for (const char* id : {"", "  ", "00000000-0000-0000-0000-000000000000"}) {
    // The id is checked before the remarks are extracted, so not even the remarks file is touched,
    // although the name "Ann" would match by itself.
    const auto got = legacy.migrate("z", id, "Ann");
    EXPECT_FALSE(got.error || got.sessionMigrated || got.archiveMigrated) << id;
  }
  EXPECT_EQ(legacy.dir.files(), before);
}

TEST(LegacyMigration, AFailedWriteIsReturnedAndLeavesNoFile) {
  LegacyFolder legacy("legacy_accounts");
  // A name the folder can hold but its temporary sibling cannot: the
  // destination is missing, yet the write fails.
  const std::string longName(250, 's');
  // 250 characters fit under the usual limit of 255 bytes for a file name but leave only 5 for a
  // temporary suffix. The lookup has to answer "not found" for this name; with any other error the
  // session part would be skipped and no failure would come back.
  const auto got = MigrateLegacyForPUUID(legacy.root("damage_session.json"), legacy.root("damage_archive.json"),
                                         legacy.account("x", longName), legacy.account("x", "damage_archive.json"),
                                         {}, legacy.root("remarks.json"), kAnn, "Ann", {});
  ASSERT_TRUE(got.error);
  EXPECT_FALSE(got.sessionMigrated);
  EXPECT_FALSE(got.archiveMigrated);  // the archive part is not tried
  EXPECT_FALSE(fs::exists(legacy.account("x", "damage_archive.json")));
  EXPECT_FALSE(fs::exists(legacy.account("x", longName)));
}

TEST(LegacyMigration, ParticipantTestsByKeyKind) {
  ArchivedNight night;
  night.People = std::vector<ArchivedPerson>{};
  // Each call replaces the whole list with one person, so every expectation below tests a single
  // key and name. The account is always Ann, with the game name "Ann#CN1" and the remark "老A".
  auto withKey = [&](std::string key, std::string name) {
    night.People = std::vector<ArchivedPerson>{ArchivedPerson{.Key = std::move(key), .Name = std::move(name)}};
    return nightHasParticipant(kAnn, "Ann#CN1", "老A", night);
  };
  EXPECT_TRUE(withKey(std::string("puuid:") + kAnn, "x"));
  EXPECT_TRUE(withKey(std::string("id:") + kAnn, "x"));
  EXPECT_TRUE(withKey(std::string("puuid: ") + kAnn + " ", "x"));  // cleaned
  // Ben's PUUID decides here: the shown name equals Ann's and still must not count. The next line
  // checks the same for an id key and the remark.
  EXPECT_FALSE(withKey(std::string("puuid:") + kBen, "Ann"));
  EXPECT_FALSE(withKey(std::string("id:") + kBen, "老A"));
  // This id does not look like a PUUID, so the shown name is compared, and normalising makes "老a"
  // equal to the remark "老A".
  EXPECT_TRUE(withKey("id:manual_1_x", "老a"));
  // "Ann#CN1" normalises to "ann", so the key matches by itself while the shown name does not.
  EXPECT_TRUE(withKey("name:ann", "whoever"));
  EXPECT_FALSE(withKey("name:bob", "Bob"));

  persistedSession s;
  EXPECT_FALSE(sessionHasAnyPUUID(s));
  // The key names no account, so the hit has to come from the PUUID inside the entry.
  s.KnownCrew["name:x"] = KnownCrewEntry{.PUUID = kBen};
  EXPECT_TRUE(sessionHasAnyPUUID(s));
  s = {};
  s.Players.push_back(Player{.ID = "slot_1", .PUUID = "00000000-0000-0000-0000-000000000000"});
  EXPECT_FALSE(sessionHasAnyPUUID(s));
  // The player is the same as in the check before; the roster source alone turns the answer to
  // true.
  s.RosterSource = "lcu";
  EXPECT_TRUE(sessionHasAnyPUUID(s));
}

}  // namespace
}  // namespace vt::damage
