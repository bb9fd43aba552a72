// What the user is told of the night's data files: a damaged session or
// remarks file moved aside at a load (log line and a notice until it is
// dismissed), and a run of failed saves (one warning, one recovery, a status
// field while it lasts).

#include "engine/data_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine_support/engine_peer.h"
#include "engine_support/workspace.h"

namespace vt::engine::testing {
namespace {

// The time is a fixed constant, as the expected log texts contain only the file label and the
// message.
damage::PersistFailure failure(std::string what, std::string message) {
  return {std::move(what), std::move(message), fromUnixMillis(1'798'300'000'000)};
}

TEST(DataFiles, ARunOfFailedSavesIsToldOnceEachWay) {
  DataFiles files;
  const auto full = failure("session", "No space left on device");
  const damage::SaveRun none;
  // The run began with the session file and now also carries a remarks failure. The expected
  // warning names the session, because the line is built from the run's first failure.
  const damage::SaveRun failing{1, true, full, failure("remarks", "Read-only file system")};
  const damage::SaveRun ended{1, false, full, std::nullopt};
  const std::string warn = "会话文件未能保存：No space left on device；改动仍然有效，已暂存在内存中，之后每次改动都会再试着保存";
  const std::string back = "数据文件已恢复正常保存，此前未保存的改动已写入";
  // A run that never failed has no first failure and must yield neither a warning nor a recovery.
  EXPECT_TRUE(files.saves(none).empty());
  EXPECT_EQ(files.saves(failing), (std::vector<DataFileLogLine>{{"warn", warn}}));
  // Every further change that fails, and the status read between them.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(files.saves(failing).empty());
  EXPECT_EQ(files.saves(ended), (std::vector<DataFileLogLine>{{"info", back}}));
  EXPECT_TRUE(files.saves(ended).empty());
  // A second run that began and ended between two looks.
  const damage::SaveRun second{2, false, failure("archive", "Permission denied"), std::nullopt};
  // Run 2 exceeds the told run 1, so the warning is added and toldRun_ becomes 2. The same call
  // then finds the run no longer failing and adds the recovery, which fixes the order of the two
  // lines.
  EXPECT_EQ(files.saves(second),
            (std::vector<DataFileLogLine>{
                {"warn", "存档文件未能保存：Permission denied；改动仍然有效，已暂存在内存中，之后每次改动都会再试着保存"},
                {"info", back}}));
}

class DataFilesTest : public WorkspaceTest {
 protected:
  // Returns full paths, because the log lines and notices are compared with them. Directory order
  // is unspecified, so callers check that there is exactly one copy before they use the first.
  std::vector<std::string> asides(const std::string& rel, const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / rel)) {
      const std::string n = entry.path().filename().string();
      if (n.starts_with(name + ".broken-")) out.push_back(entry.path().string());
    }
    return out;
  }
  // The match is copied into a thread-local entry, so the pointer does not depend on the snapshot
  // it came from. The next successful call on the same thread overwrites it, so check one result
  // before asking for another.
  const LogEntry* logLine(const std::string& text) const {
    static thread_local LogEntry found;
    for (const auto& l : engine->Snapshot().Logs) {
      if (l.Message.find(text) != std::string::npos) {
        found = l;
        return &found;
      }
    }
    return nullptr;
  }
};

TEST_F(DataFilesTest, DamagedNightAndRemarksAreToldAndShownUntilDismissed) {
  struct Case {
    const char* what;
    const char* session;
  } cases[] = {
      {"truncated", R"({"mode":"2+2","players":[)"},
      {"garbage", "\x01\x02 not json"},
      {"wrong types", R"({"mode":"2+2","players":{"a":1}})"},
      {"too deep", nullptr},
  };
  // Each case starts from a wiped workspace, otherwise copies from the case before would break the
  // counts of one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wipe();
    // The null case becomes 600 opening and 600 closing brackets. They balance, so it is the
    // nesting depth and not the syntax that has to be refused.
    const std::string bytes = c.session ? c.session : std::string(600, '[') + std::string(600, ']');
    // Both damaged files must be on disk before make(), since the checks right after it expect
    // them to have been loaded and moved. The remarks text breaks off inside a string.
    damage::writeFile(dir.path() / "accounts/_manual/damage_session.json", bytes);
    damage::writeFile(dir.path() / "remarks.json", R"({"version":1,"aliases":{"puuid:x":"阿)");
    make();

    const auto sessionCopies = asides("accounts/_manual", "damage_session.json");
    const auto remarksCopies = asides("", "remarks.json");
    ASSERT_EQ(sessionCopies.size(), 1u);
    ASSERT_EQ(remarksCopies.size(), 1u);
    // The copy must hold the original content byte for byte, as the log line promises the user.
    EXPECT_EQ(damage::readFile(sessionCopies[0]), bytes);
    const LogEntry* session = logLine("damage_session.json 无法读取，已另存为 " + sessionCopies[0]);
    ASSERT_TRUE(session) << ::testing::PrintToString(logMessages());
    EXPECT_EQ(session->Level, "warn");
    const LogEntry* remarks = logLine("remarks.json 无法读取，已另存为 " + remarksCopies[0]);
    ASSERT_TRUE(remarks) << ::testing::PrintToString(logMessages());
    EXPECT_EQ(remarks->Level, "warn");

    // The panel's notice names each copy until the user dismisses it.
    auto notices = engine->Snapshot().SetAsideFiles;
    // Notices keep the order in which they were set aside, here remarks first and session second.
    // The index into the JSON array below relies on the same order.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].File, "remarks.json");
    EXPECT_EQ(notices[0].Copy, remarksCopies[0]);
    EXPECT_EQ(notices[1].File, "damage_session.json");
    EXPECT_EQ(notices[1].Copy, sessionCopies[0]);
    const Json shown = Json(engine->Snapshot())["setAsideFiles"];
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1]["copy"], sessionCopies[0]);
    // The night is no failed save.
    EXPECT_EQ(engine->Snapshot().SaveError, "");
    // A mode change alters the night after the load, and must not remove a notice that the user
    // has not dismissed.
    ASSERT_TRUE(EngineTestPeer::Damage(*engine).SetMode(damage::kMode22));
    EXPECT_EQ(engine->Snapshot().SetAsideFiles.size(), 2u);
    // The first dismissal erases the entry, so repeating the same ID finds nothing and gives
    // false. The remarks notice stays, which shows that only the matching one goes.
    EXPECT_TRUE(engine->DismissSetAsideFile(notices[1].ID));
    EXPECT_FALSE(engine->DismissSetAsideFile(notices[1].ID));
    notices = engine->Snapshot().SetAsideFiles;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].File, "remarks.json");
  }
}

TEST_F(DataFilesTest, EveryAccountsDamagedNightIsToldAtItsSwitch) {
  make();
  // Written after make(), so startup cannot have met it and only the login that follows can report
  // it.
  damage::writeFile(dir.path() / "accounts" / kAnnPUUID / "damage_session.json", "{");
  EXPECT_EQ(login(kAnnPUUID, "Ann"), std::make_pair(true, true));
  const auto copies = asides(std::string("accounts/") + kAnnPUUID, "damage_session.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(logged("已另存为 " + copies[0]));
  const auto notices = engine->Snapshot().SetAsideFiles;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].Path, (dir.path() / "accounts" / kAnnPUUID / "damage_session.json").string());
  // Each is told once: the switch and the change that follows log nothing more.
  ASSERT_TRUE(EngineTestPeer::Damage(*engine).SetMode(damage::kMode22));
  // Absence can only be checked after a wait: this gives a late duplicate line time to arrive
  // before the count.
  std::this_thread::sleep_for(50ms);
  int lines = 0;
  for (const auto& m : logMessages()) lines += m.find("已另存为") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 1);
}

TEST_F(DataFilesTest, FailedSavesAreLoggedOnceAndShownWhileTheyLast) {
  make();
  auto& night = EngineTestPeer::Damage(*engine);
  // Replaces the file writer with one that refuses every write with the same message, so the
  // failure does not depend on the real disk.
  night.SetFileWriter([](const std::string&, std::string_view, unsigned) -> Status {
    return fail("No space left on device");
  });
  // Three failed changes form a single run, so three unsaved outcomes must still lead to one
  // warning.
  for (const char* mode : {damage::kMode22, damage::kModeSolo, damage::kMode221}) {
    ASSERT_FALSE(night.SetMode(mode).Outcome.saved());
  }
  // Only the part shared by the log line and the status field. The log line goes on after it,
  // while SaveError must equal it exactly.
  const std::string text = "会话文件未能保存：No space left on device";
  // Polled, so the test does not assume that the line is already there when SetMode returns.
  ASSERT_TRUE(eventually([&] { return logged(text); })) << ::testing::PrintToString(logMessages());
  EXPECT_EQ(engine->Snapshot().SaveError, text);
  EXPECT_EQ(Json(engine->Snapshot())["saveError"], text);
  std::this_thread::sleep_for(50ms);
  int warnings = 0;
  for (const auto& l : engine->Snapshot().Logs) warnings += l.Message.find(text) != std::string::npos ? 1 : 0;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(logLine(text)->Level, "warn");

  // An empty function takes the failing writer away, and the next change is expected to reach the
  // disk.
  night.SetFileWriter({});
  ASSERT_TRUE(night.SetMode(damage::kMode22).Outcome.saved());
  ASSERT_TRUE(eventually([&] { return logged("数据文件已恢复正常保存"); })) << ::testing::PrintToString(logMessages());
  EXPECT_EQ(engine->Snapshot().SaveError, "");
  // With no failure the key is left out of the JSON, although the struct field is an empty string.
  EXPECT_FALSE(Json(engine->Snapshot()).contains("saveError"));
  // One more good save after the recovery: its run number is already in toldRecovery_, so the
  // count below must stay at one.
  ASSERT_TRUE(night.SetMode(damage::kModeSolo).Outcome.saved());
  std::this_thread::sleep_for(50ms);
  int recoveries = 0;
  for (const auto& m : logMessages()) recoveries += m.find("数据文件已恢复正常保存") != std::string::npos ? 1 : 0;
  EXPECT_EQ(recoveries, 1);
}

}  // namespace
}  // namespace vt::engine::testing
