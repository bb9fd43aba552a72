/*
 * Checks, on a whole engine, that logging in to an account selects that account's workspace: its
 * folder under accounts/, its damage rounds and its cloud room. Without a recognised account the
 * engine works in "_manual". The tests seed binding files, build an engine with make(), call
 * login() and then read snapshots, stored files and log lines. A manual binding must be on disk
 * before make(), an account's before login(). The bound room can be read straight after login(),
 * while the outcome of a room check arrives in the background and is polled with eventually().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/room/outbox.h"
#include "engine_support/engine_peer.h"
#include "engine_support/workspace.h"

namespace vt::engine::testing {
namespace {

// Characters unfit for a folder name turn into underscores, dots and underscores are then trimmed
// from both ends, and the length is capped at 96. In "._ab c_." the space becomes an underscore
// and the ends fall away, leaving "ab_c". An empty result means there is no account to make a
// folder for.
TEST(AccountID, SanitizedForAFolder) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string("  ") + kAnnPUUID + " ", kAnnPUUID},
      {"._ab c_.", "ab_c"},
      {"\xC3\xA9" "1", "1"},  // a two-byte letter becomes two underscores, then trimmed away
      {"...", ""},
      {"00000000-0000-0000-0000-000000000000", ""},
      {"", ""},
      {std::string(120, 'a') + "-x", std::string(96, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeAccountID(c.in), c.want) << c.in;
}

// The returned pair says whether the workspace was switched and whether the summoner's details
// changed. A zero PUUID names no account, so number 42 and "Ann" are taken over but the workspace
// stays "_manual".
TEST_F(WorkspaceTest, AZeroPUUIDUpdatesOnlyTheSummoner) {
  make();
  EXPECT_EQ(engine->applyCurrentSummoner(Ctx::background(), "00000000-0000-0000-0000-000000000000", 42, "Ann", "",
                                         0, 0),
            std::make_pair(false, true));
  EXPECT_EQ(engine->Snapshot().Account.Mode, "manual");
  EXPECT_EQ(EngineTestPeer::Damage(*engine).AccountID(), "_manual");
  EXPECT_EQ(engine->applyCurrentSummoner(Ctx::background(), "", 0, "Ann", "", 0, 0), std::make_pair(false, false));
}

TEST_F(WorkspaceTest, EachAccountKeepsItsOwnNightAndRoom) {
  make();
  // Stored in lower case on purpose: the engine must bind it as "ROOMC".
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kBenPUUID, {"", "roomc", "", "", false}, {}));

  EXPECT_EQ(login(kAnnPUUID, "Ann"), std::make_pair(true, true));
  EXPECT_TRUE(logged("当前登录召唤师: Ann"));
  EXPECT_EQ(engine->Snapshot().Account.Mode, "account");
  EXPECT_EQ(EngineTestPeer::Damage(*engine).AccountID(), kAnnPUUID);
  // Gives Ann's history one round, so the switch to Ben has something to leave behind and the
  // switch back something to restore.
  playRounds(1);
  EXPECT_EQ(login(kAnnPUUID, "Ann"), std::make_pair(false, false));  // the same account again

  EXPECT_EQ(login(kBenPUUID, "Ben", 2), std::make_pair(true, true));
  EXPECT_TRUE(logged("检测到切换账号，已瞬间切换至「Ben」专属算分板"));
  EXPECT_EQ(engine->BoundRoom().room, "ROOMC");
  // Connected only after the room has answered, hence the wait; the room's name is read afterwards
  // because it comes with that answer.
  EXPECT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  EXPECT_EQ(engine->Snapshot().RoomName, "丙房");
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).Snapshot().History.empty());

  // A's night is in A's folder and comes back with A.
  EXPECT_NE(accountFile(kAnnPUUID, "damage_session.json").find("\"roundNumber\": 1"), std::string::npos);
  EXPECT_EQ(accountFile(kBenPUUID, "damage_session.json").find("\"roundNumber\""), std::string::npos);
  EXPECT_EQ(login(kAnnPUUID, "Ann"), std::make_pair(true, true));
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 1u);
  // Ann has no stored room, so returning to her must drop Ben's ROOMC instead of carrying it
  // along.
  EXPECT_EQ(engine->BoundRoom().room, "");
  EXPECT_EQ(engine->Snapshot().CloudStatus, "unbound");
}

TEST_F(WorkspaceTest, TheStartUpRoomWinsAndIsKeptWhenAlreadyConnected) {
  EngineOptions o;
  o.RoomCode = "rooma";
  make(o);
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "ROOMC", "", "", false}, {}));
  engine->VerifyActiveRoomInBackground();
  ASSERT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  // Counted only once connected, so the lookup made by the background check is already included.
  const int lookups = requestsTo("/api/rooms/ROOMA");

  login(kAnnPUUID, "Ann");
  EXPECT_EQ(engine->BoundRoom().room, "ROOMA");
  EXPECT_EQ(engine->Snapshot().CloudStatus, "connected");
  EXPECT_EQ(engine->Snapshot().RoomName, "甲房");
  EXPECT_EQ(requestsTo("/api/rooms/ROOMA"), lookups);  // kept, not checked again
  // The login also rewrites Ann's binding file: the ROOMC seeded above gives way to the start-up
  // room.
  auto stored = readAccountCloudBinding(dir.path().string(), kAnnPUUID, {});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->RoomCode, "ROOMA");
}

// A room bound before any login is only pending. Ann's own stored ROOMC beats it, while Ben, who
// has none, inherits ROOMA.
TEST_F(WorkspaceTest, APanelBindInTheManualWorkspaceYieldsToTheAccountsRoom) {
  make();
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), "", "ROOMA", "", std::nullopt));
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "ROOMC", "", "", false}, {}));
  login(kAnnPUUID, "Ann");
  EXPECT_EQ(engine->BoundRoom().room, "ROOMC");
  EXPECT_TRUE(eventually([&] { return engine->Snapshot().RoomName == "丙房"; }));

  // An account without a stored room takes the pending one.
  make();
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), "", "ROOMA", "", std::nullopt));
  login(kBenPUUID, "Ben");
  EXPECT_EQ(engine->BoundRoom().room, "ROOMA");
  // Read without waiting: the connection made by the bind carries over to Ben's workspace.
  EXPECT_EQ(engine->Snapshot().CloudStatus, "connected");
}

// A bind started in the manual workspace is still waiting for its answer when Ann logs in. The
// late answer belongs to a workspace no longer in use, so it must change neither her room, nor the
// status, nor her file.
TEST_F(WorkspaceTest, ASwitchRacingARoomCheckKeepsTheNewWorkspacesRoom) {
  room.addRoom("SLOW", "", "慢房");
  const std::string body = R"({"roomCode":"SLOW","hasPin":false,"room":{"name":"慢房"}})";
  // Holds the answer back for 400 ms, then sends a complete raw HTTP response. The length comes
  // from body.size(), which counts bytes, as Content-Length requires; the two Chinese characters
  // take six.
  fake::Reply slow = fake::Reply::script(
      {fake::Step::pause(400ms),
       fake::Step::write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)});
  room.script("GET", "/api/rooms/SLOW", {slow, 1});
  make();
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "ROOMC", "", "", false}, {}));
  std::thread bind([&] { (void)engine->BindRoom(Ctx::background(), "", "SLOW", "", std::nullopt); });
  // The login must fall inside the pause. Without this wait it could run before the bind had sent
  // its request, and nothing would race.
  ASSERT_TRUE(eventually([&] { return requestsTo("/api/rooms/SLOW") == 1; }));
  login(kAnnPUUID, "Ann");
  // Joined before the checks, so that the late answer has been dealt with by then.
  bind.join();
  EXPECT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  const auto s = engine->Snapshot();
  EXPECT_EQ(s.RoomCode, "ROOMC");
  EXPECT_EQ(s.RoomName, "丙房");
  EXPECT_FALSE(logged("已绑定云端房间 SLOW"));
  EXPECT_EQ(readAccountCloudBinding(dir.path().string(), kAnnPUUID, {})->RoomCode, "ROOMC");
}

// The older form keeps the PIN in plain text. Loading trims both values and upper-cases the room,
// so " roomb " becomes "ROOMB", and rewrites the file at once with the PIN under pinProtected.
TEST_F(WorkspaceTest, AnOlderBindingFileIsReadAndSealedAtOnce) {
  damage::writeFile(dir.path() / "accounts/_manual/cloud_binding.json",
                    R"({"serverUrl":"","roomCode":" roomb ","pin":" 1234 ","updatedAt":"2024-01-01T00:00:00Z"})");
  make();
  EXPECT_EQ(engine->BoundRoom().room, "ROOMB");
  EXPECT_EQ(engine->BoundRoom().pin, "1234");
  const Json j = Json::parse(accountFile("_manual", "cloud_binding.json"));
  EXPECT_FALSE(j.contains("pin"));
  EXPECT_EQ(platform::unprotectSecret(j["pinProtected"].get<std::string>()).value_or(""), "1234");
  EXPECT_EQ(accountFile("_manual", "cloud_binding.json").find("1234"), std::string::npos);
}

TEST_F(WorkspaceTest, APinOfARoomWithoutOneIsForgotten) {
  make();
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "ROOMA", "9999", "", false}, {}));
  login(kAnnPUUID, "Ann");
  ASSERT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  // The file may be rewritten a moment after the status turns to connected, so it is polled too.
  EXPECT_TRUE(eventually([&] { return !readAccountCloudBinding(dir.path().string(), kAnnPUUID, {})->Pin.size(); }));
  EXPECT_EQ(engine->BoundRoom().pin, "");
  EXPECT_TRUE(eventually([&] { return logged("已恢复当前账号绑定的云端房间 ROOMA「甲房」"); }));
}

TEST_F(WorkspaceTest, AFailedRoomCheckIsAnErrorStatus) {
  make();
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "NOSUCH", "", "", false}, {}));
  login(kAnnPUUID, "Ann");
  ASSERT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "error"; }));
  EXPECT_TRUE(logged("绑定房间 NOSUCH 失败"));
  EXPECT_FALSE(engine->Snapshot().CloudError.empty());
}

// A damaged binding file: moved aside (the next bind writes a new one
// beside it), a log line saying the room must be bound again, and the games
// waiting for that room still in the outbox, for it.
TEST_F(WorkspaceTest, ADamagedBindingFileIsMovedAsideAndTheRoomIsToldLost) {
  const std::string waiting = encodeOutbox({OutboxEntry{"7001", room.origin(), "ROOMA", "2026-12-26T15:00:00Z",
                                                        Json{{"gameId", "7001"}, {"players", Json::array()}}}});
  // Only the first case fails to parse. The other two are valid JSON of the wrong shape, so a
  // reader that checks the syntax alone would miss them.
  struct Case {
    const char* what;
    const char* id;
    std::string bytes;
  } cases[] = {
      {"truncated, manual", "_manual", R"({"roomCode":"ROOMA","updatedAt":)"},
      {"wrong types, account", kAnnPUUID, R"({"roomCode":["ROOMA"]})"},
      {"not an object, account", kAnnPUUID, "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two cases share a folder, and the checks below expect exactly one copy and one log
    // line per case.
    wipe();
    const std::filesystem::path folder = dir.path() / "accounts" / c.id;
    damage::writeFile(folder / "cloud_binding.json", c.bytes);
    damage::writeFile(folder / kOutboxFileName, waiting);
    make();
    // The manual binding is read during make(); an account's is read only when it logs in.
    if (std::string(c.id) != "_manual") login(kAnnPUUID, "Ann");
    EXPECT_EQ(engine->BoundRoom().room, "");

    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("cloud_binding.json.broken-")) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    // The copy keeps the damaged bytes unchanged, so whatever is still legible in them can be
    // recovered by hand.
    EXPECT_EQ(damage::readFile(copies[0]), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(folder / "cloud_binding.json"));
    EXPECT_TRUE(logged("房间绑定文件 " + (folder / "cloud_binding.json").string() + " 无法读取"))
        << ::testing::PrintToString(logMessages());
    EXPECT_TRUE(logged("已另存为 " + copies[0].string() + "；此工作区的房间绑定已丢失，请重新绑定房间"));
    // Told once: a later read of the workspace's binding finds no file.
    (void)EngineTestPeer::Room(*engine).readBinding(c.id);
    int told = 0;
    for (const auto& m : logMessages()) told += m.find("房间绑定已丢失") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1);
    // Leaves background work time to send or drop the waiting game; read at once, the outbox could
    // look intact before a late loss.
    std::this_thread::sleep_for(50ms);
    const auto outbox = decodeOutbox(damage::readFile(folder / kOutboxFileName));
    ASSERT_TRUE(outbox);
    ASSERT_EQ(outbox->size(), 1u);
    EXPECT_EQ((*outbox)[0].RoomCode, "ROOMA");
  }
}

}  // namespace
}  // namespace vt::engine::testing
