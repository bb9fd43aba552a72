#include "engine/room/outbox.h"
#include "engine/room/room_pushes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "engine/room/binding.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/gated_disk.h"
#include "engine_support/postgame.h"
#include "platform/files.h"

namespace vt::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;

TEST(OutboxBackoff, DoublesFromFirstToMostAndStartsOverAfterSuccess) {
  OutboxBackoff b(milliseconds(5'000), milliseconds(300'000));
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(static_cast<long>(b.failed().count()));
  EXPECT_EQ(waits, (std::vector<long>{5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000, 300'000}));
  b.succeeded();
  EXPECT_EQ(b.failed().count(), 5'000);
}

// The status counts the waiting games while a write of the list is still
// on the disk, without waiting for it.
TEST(RoomOutboxFile, TheCountIsReadWhileAWriteWaitsOnTheDisk) {
  GatedDisk disk;
  RoomOutbox box(disk.writer());
  (void)box.open("acc", "/nowhere/room_outbox.json", Clock::now());
  auto put = std::async(std::launch::async, [&] {
    return box.put("acc", {"11", "https://r.example", "ROOM1", "2026-12-26T15:00:00Z", Json{{"gameId", "11"}}});
  });
  disk.waitForWrites(1);
  auto count = std::async(std::launch::async, [&] { return box.size(); });
  ASSERT_EQ(count.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the count waited for the disk";
  EXPECT_EQ(count.get(), 0u) << "counted before the file holds it";
  disk.openGate();
  EXPECT_TRUE(put.get());
  EXPECT_EQ(box.size(), 1u);
  EXPECT_NE(disk.file("/nowhere/room_outbox.json").find("\"11\""), std::string::npos);
}

TEST(RoomOutboxFile, KeepsGamesInOrderAndMovesABrokenFileAside) {
  damage::TempDir dir{"vt_outbox_"};
  const std::string path = (dir.path() / "room_outbox.json").string();
  {
    RoomOutbox box;
    EXPECT_FALSE(box.open("acc", path, Clock::now()).has_value());  // none yet: empty, nothing to say
    ASSERT_TRUE(box.put("acc", {"11", "https://r.example", "ROOM1", "2026-12-26T15:00:00Z", Json{{"gameId", "11"}}}));
    ASSERT_TRUE(box.put("acc", {"12", "https://r.example", "ROOM1", "2026-12-26T15:20:00Z", Json{{"gameId", "12"}}}));
    // The same game again keeps its place and its first queue time.
    ASSERT_TRUE(box.put("acc", {"11", "https://r.example", "ROOM1", "2026-12-26T16:00:00Z", Json{{"a", 1}}}));
    EXPECT_FALSE(box.put("other", {"13", "", "ROOM1", "", Json::object()}).has_value());
  }
  RoomOutbox again;
  EXPECT_FALSE(again.open("acc", path, Clock::now()).has_value());
  const auto games = again.entries();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].GameID, "11");
  EXPECT_EQ(games[0].QueuedAt, "2026-12-26T15:00:00Z");
  EXPECT_EQ(games[0].Record, (Json{{"a", 1}}));
  EXPECT_EQ(games[1].GameID, "12");
  ASSERT_TRUE(again.remove("acc", "11"));
  EXPECT_EQ(again.size(), 1u);

  // A killed write's temporary copy goes when the list is opened.
  damage::writeFile(dir.path() / "room_outbox.json.123456.tmp", "{\"games\": [");
  RoomOutbox reopened;
  EXPECT_FALSE(reopened.open("acc", path, Clock::now()).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "room_outbox.json.123456.tmp"));
  EXPECT_EQ(reopened.size(), 1u);

  ASSERT_TRUE(platform::atomicWriteFile(path, "{\"games\": 3}", 0600));
  RoomOutbox broken;
  const auto note = broken.open("acc", path, Clock::now());
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("已另存为"), std::string::npos) << *note;
  EXPECT_EQ(broken.size(), 0u);
  bool keptAside = false;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    keptAside = keptAside || f.path().filename().string().starts_with("room_outbox.json.broken-");
  }
  EXPECT_TRUE(keptAside);
}

// What the root does around a push, for pushes built alone: no other
// workspace has an outbox, and a pending game waits unless the test
// settles it.
struct FakePushHost final : RoomPushes::Host {
  void gameAcknowledged(const std::string&, bool) override {}
  RoomPushes::Held settleHeldGame(const std::string& workspace, const OutboxEntry& e) override {
    return settle ? settle(workspace, e) : RoomPushes::Held{};
  }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> workspaceOutboxes() const override { return {}; }
  [[nodiscard]] std::optional<RoomTarget> boundRoomOf(const std::string&) override { return std::nullopt; }

  std::function<RoomPushes::Held(const std::string& workspace, const OutboxEntry&)> settle;
};

// Workspace "acc" bound to `target`, its check passed; every push is taken.
// A test replaces what it watches.
struct AccountRoom {
  explicit AccountRoom(const RoomPushes::Target& target) : link(services, "", target.server) {
    (void)link.enter("acc", AccountCloudBinding{target.server, target.room, target.pin, "", false}, false);
    EXPECT_TRUE(link.checked(RoomLink::Check::kBoundRoom, "acc", target.room, RoomSummary{}).landed);
    options.push = [](const Ctx&, const RoomPushes::Target&, const MatchIngestPayload&) -> Result<IngestResponse> {
      return IngestResponse{};
    };
  }

  FakeServices services;
  RoomLink link;
  FakePushHost host;
  RoomPushes::Options options;
};

// A delivery queues its game before the settlement and pushes the annotated
// record after it; a re-send round in between must not send the raw one.
TEST(RoomPushesLoop, LeavesAGameItsDeliveryHoldsUntilTheDeliveryLetsGo) {
  damage::TempDir dir{"vt_pushes_"};
  std::mutex mu;
  std::vector<std::string> sent;  // the queue names the room got, in order
  const RoomPushes::Target target{"https://r.example", "ROOM1", ""};
  AccountRoom acc(target);
  acc.options.push = [&](const Ctx&, const RoomPushes::Target&, const MatchIngestPayload& r) -> Result<IngestResponse> {
    std::lock_guard lock(mu);
    sent.push_back(r.QueueName);
    return IngestResponse{};
  };
  acc.options.timings.retryFirst = milliseconds(10);
  acc.options.timings.retryMax = milliseconds(20);
  RoomPushes pushes(acc.services, acc.link, acc.host, acc.options);
  pushes.open("acc", (dir.path() / "room_outbox.json").string());
  std::jthread loop([&](std::stop_token stop) { pushes.run(std::move(stop)); });
  auto sentNow = [&] {
    std::lock_guard lock(mu);
    return sent;
  };
  auto waitSent = [&](std::size_t n) {
    for (int i = 0; i < 400 && sentNow().size() < n; ++i) std::this_thread::sleep_for(milliseconds(5));
    return sentNow();
  };

  MatchIngestPayload raw;
  raw.GameID = "11";
  raw.QueueName = "raw";
  ASSERT_TRUE(pushes.queue("acc", target, raw));
  pushes.schedule(milliseconds(0));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_TRUE(sentNow().empty()) << "the loop sent a game its delivery still holds";

  MatchIngestPayload annotated = raw;
  annotated.QueueName = "annotated";
  ASSERT_TRUE(pushes.queue("acc", target, annotated));
  EXPECT_EQ(pushes.push("acc", target, {"11", target.server, target.room, "", Json(annotated)},
                        [](const std::string&) { return std::string("ok"); }),
            RoomPushes::Outcome::kAcked);
  EXPECT_EQ(sentNow(), (std::vector<std::string>{"annotated"}));
  EXPECT_EQ(pushes.waiting(), 0u);

  // A delivery that gives its game up hands it to the loop at once.
  raw.GameID = "12";
  ASSERT_TRUE(pushes.queue("acc", target, raw));
  pushes.letGo("12");
  EXPECT_EQ(waitSent(2), (std::vector<std::string>{"annotated", "raw"}));
  // The room has the game once its push returns; the loop removes it after.
  for (int i = 0; i < 400 && pushes.waiting() != 0; ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(pushes.waiting(), 0u);
}

// A push sends the entry as it is queued now: a copy taken before the game
// was replaced or removed, or an entry still pending, sends nothing.
TEST(RoomPushesLoop, SendsOnlyTheSettledEntryStillQueued) {
  damage::TempDir dir{"vt_pushes_"};
  std::vector<std::string> sent;
  const RoomPushes::Target target{"https://r.example", "ROOM1", ""};
  AccountRoom acc(target);
  acc.options.push = [&](const Ctx&, const RoomPushes::Target&, const MatchIngestPayload& r) -> Result<IngestResponse> {
    sent.push_back(r.QueueName);
    return IngestResponse{};
  };
  RoomPushes pushes(acc.services, acc.link, acc.host, acc.options);
  pushes.open("acc", (dir.path() / "room_outbox.json").string());
  auto sendCopy = [&](const MatchIngestPayload& r) {
    return pushes.push("acc", target, {r.GameID, target.server, target.room, "", Json(r)},
                       [](const std::string&) { return std::string("ok"); });
  };

  MatchIngestPayload raw;
  raw.GameID = "21";
  raw.QueueName = "raw";
  ASSERT_TRUE(pushes.queuePending("acc", target, raw, Json::object()));
  EXPECT_EQ(sendCopy(raw), RoomPushes::Outcome::kBusy) << "sent the record from before the settlement";

  MatchIngestPayload annotated = raw;
  annotated.QueueName = "annotated";
  ASSERT_TRUE(pushes.queue("acc", target, annotated));
  ASSERT_TRUE(pushes.queuePending("acc", target, raw, Json::object()));  // the client offered the game again
  EXPECT_EQ(sendCopy(raw), RoomPushes::Outcome::kBusy) << "sent an older copy of the game";
  EXPECT_EQ(sendCopy(annotated), RoomPushes::Outcome::kAcked) << "a pending record replaced the settled one";
  EXPECT_EQ(sendCopy(annotated), RoomPushes::Outcome::kBusy) << "sent a game no longer queued";
  EXPECT_EQ(sent, (std::vector<std::string>{"annotated"}));
}

// A game not yet settled into the night is its only record until its save
// holds (a full disk): a bind to another room settles it there first and
// never drops it while it is pending.
TEST(RoomPushesLoop, APendingGameOutlivesABindToAnotherRoom) {
  damage::TempDir dir{"vt_pushes_"};
  const std::string path = (dir.path() / "room_outbox.json").string();
  const RoomPushes::Target left{"https://r.example", "ROOM1", ""};
  const RoomPushes::Target bound{"https://r.example", "ROOM2", ""};
  std::atomic<bool> diskFull{true};
  std::atomic<int> decided{0};
  AccountRoom acc(bound);
  acc.host.settle = [&](const std::string&, const OutboxEntry& e) {
    ++decided;
    if (diskFull) return RoomPushes::Held{};
    return RoomPushes::Held{RoomPushes::Held::Kind::kSettled, e.Record, {}};
  };
  acc.options.timings.retryFirst = milliseconds(5);
  acc.options.timings.retryMax = milliseconds(5);
  RoomPushes pushes(acc.services, acc.link, acc.host, acc.options);
  pushes.open("acc", path);
  MatchIngestPayload raw;
  raw.GameID = "31";
  ASSERT_TRUE(pushes.queuePending("acc", left, raw, Json::object()));
  pushes.letGo(raw.GameID);
  auto onDisk = [&] { return decodeOutbox(platform::readFile(path).value_or("")).value_or(std::vector<OutboxEntry>{}); };
  {
    std::jthread loop([&](std::stop_token stop) { pushes.run(std::move(stop)); });
    for (int i = 0; i < 400 && decided < 3; ++i) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GE(decided.load(), 3);
    const auto kept = onDisk();
    ASSERT_EQ(kept.size(), 1u) << "the pending game was dropped with the room left behind";
    EXPECT_TRUE(kept[0].Pending);
    // Space returns: settled, it is a game for a room left behind, and goes.
    diskFull = false;
    for (int i = 0; i < 400 && !onDisk().empty(); ++i) std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(onDisk().empty());
}

// A game whose record no longer reads as one is kept aside with the list's
// damaged copies, not thrown away, and the games behind it still go.
TEST(RoomPushesLoop, AnUnreadableGameIsKeptAsideAndTheOthersStillGo) {
  damage::TempDir dir{"vt_pushes_"};
  const std::string path = (dir.path() / "room_outbox.json").string();
  const RoomPushes::Target target{"https://r.example", "ROOM1", ""};
  MatchIngestPayload good;
  good.GameID = "12";
  good.QueueName = "good";
  const OutboxEntry damaged{"11", target.server, target.room, "2026-12-26T15:00:00Z",
                            Json{{"gameId", "11"}, {"players", "not a list"}}};
  ASSERT_TRUE(platform::atomicWriteFile(
      path, encodeOutbox({damaged, {"12", target.server, target.room, "2026-12-26T15:01:00Z", Json(good)}}), 0600));

  std::mutex mu;
  std::vector<std::string> sent;
  AccountRoom acc(target);
  acc.options.push = [&](const Ctx&, const RoomPushes::Target&, const MatchIngestPayload& r) -> Result<IngestResponse> {
    std::lock_guard lock(mu);
    sent.push_back(r.QueueName);
    return IngestResponse{};
  };
  RoomPushes pushes(acc.services, acc.link, acc.host, acc.options);
  pushes.open("acc", path);
  {
    std::jthread loop([&](std::stop_token stop) { pushes.run(std::move(stop)); });
    for (int i = 0; i < 400 && pushes.waiting() != 0; ++i) std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(pushes.waiting(), 0u);
  EXPECT_EQ(sent, (std::vector<std::string>{"good"}));

  std::vector<std::string> aside;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    if (f.path().filename().string().starts_with("room_outbox.json.broken-")) aside.push_back(f.path().string());
  }
  ASSERT_EQ(aside.size(), 1u) << "the damaged game was not kept";
  const auto kept = decodeOutbox(platform::readFile(aside[0]).value_or(""));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::vector<OutboxEntry>{damaged}));
  const auto logs = acc.services.lines();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const FakeServices::Line& l) {
    return l.message.find("(gameId=11)") != std::string::npos &&
           l.message.find("已另存为 " + aside[0]) != std::string::npos;
  }));
}

// A night against a room that fails and then recovers.
class OutboxTest : public PostGameTest {
 protected:
  void SetUp() override {
    PostGameTest::SetUp();
    engine = makeOutboxEngine("night");
  }
  std::shared_ptr<Engine> makeOutboxEngine(const std::string& name, milliseconds retry = milliseconds(40),
                                           platform::FileWriter write = {}) {
    EngineOptions o;
    o.DataDir = (dir.path() / name).string();
    o.WriteFile = std::move(write);
    o.CloudClient = directRoomClient();
    o.Now = [this] { return fromUnixMillis(nowMs.load()); };
    o.Timings.outbox.retryFirst = retry;
    o.Timings.outbox.retryMax = retry * 4;
    o.Timings.outbox.pushLimit = milliseconds(300);
    auto e = Engine::New(std::move(o));
    EngineTestPeer::Damage(*e).SetNowFn([this] { return fromUnixMillis(nowMs.load()); });
    loggedIn(*e, LocalIdentity{"pu-me", 42, "Me", "CN1"});
    EXPECT_TRUE(e->BindRoom(Ctx::background(), room.origin(), "ROOM1", "", std::nullopt));
    EXPECT_TRUE(e->SetAutoRecordSolo(true));  // every game settles and goes to the room
    made.push_back(e);
    return e;
  }
  std::set<std::string> heldIDs() const { return room.held("ROOM1"); }
  [[nodiscard]] Json status() const { return Json(engine->Snapshot()); }
  void waitFor(const std::function<bool()>& done, milliseconds limit = milliseconds(5'000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
  }
  std::string outboxFile(const std::string& name = "night") const {
    auto bytes = platform::readFile((dir.path() / name / "accounts" / "_manual" / "room_outbox.json").string());
    return bytes ? *bytes : "";
  }
};

TEST_F(OutboxTest, GamesTheRoomDidNotTakeReachItOnceItRecovers) {
  // Game 1 while the room answers 500, game 2 while it hangs past the push's limit.
  room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(500, R"({"message":"服务器忙"})"), 1});
  ASSERT_TRUE(deliver(record("1001", fiveSeats())));
  EXPECT_EQ(status()["pendingPushCount"], 1);
  EXPECT_TRUE(logged("云端战绩同步失败（稍后自动重推，也可点「补推最近战绩」）"));
  EXPECT_FALSE(logged("重推最近战绩」重试"));
  EXPECT_NE(outboxFile().find("\"1001\""), std::string::npos);

  // The re-send loop must not sneak game 1 through before the hang.
  fake::Reply hang = fake::Reply::script({fake::Step::pause(milliseconds(2'000))});
  room.script("POST", "/api/rooms/ROOM1/ingest", {hang, 0});
  nowMs += 1'800'000;
  ASSERT_TRUE(deliver(record("1002", fiveSeats())));
  EXPECT_EQ(status()["pendingPushCount"], 2);
  EXPECT_EQ(rounds().size(), 2u);

  // Recovered: game 3 goes at once, and the two waiting follow, oldest first.
  room.unscript("POST", "/api/rooms/ROOM1/ingest");
  nowMs += 1'800'000;
  ASSERT_TRUE(deliver(record("1003", fiveSeats())));
  waitFor([&] { return engine->Snapshot().PendingPushCount == 0; });
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 0);
  EXPECT_FALSE(status().contains("pendingPushCount"));
  EXPECT_EQ(engine->Snapshot().PushedCount, 3);
  for (const char* id : {"1001", "1002", "1003"}) EXPECT_TRUE(heldIDs().contains(id)) << id;
  EXPECT_EQ(outboxFile().find("\"100"), std::string::npos) << outboxFile();
}

// A good push shows the room answers again: what waits goes with it, not
// when a long back-off ends.
TEST_F(OutboxTest, AGoodPushSendsWhatWaitsWithoutWaitingOutTheBackOff) {
  engine = makeOutboxEngine("long", milliseconds(3'600'000));
  room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(500, "{}"), 1});
  ASSERT_TRUE(deliver(record("5001", fiveSeats())));
  ASSERT_EQ(engine->Snapshot().PendingPushCount, 1);

  room.unscript("POST", "/api/rooms/ROOM1/ingest");
  nowMs += 1'800'000;
  ASSERT_TRUE(deliver(record("5002", fiveSeats())));
  waitFor([&] { return engine->Snapshot().PendingPushCount == 0; });
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 0);
  EXPECT_TRUE(heldIDs().contains("5001"));
  EXPECT_TRUE(heldIDs().contains("5002"));
}

TEST_F(OutboxTest, AnAnswerThatRefusesTheGameForGoodDropsItWithALogLine) {
  struct Case {
    int status;
    bool kept;
  };
  const std::vector<Case> cases{{400, false}, {404, false}, {408, true}, {429, true}, {502, true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(2000 + n++);
    room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(c.status, R"({"message":"不收"})"), 0});
    ASSERT_TRUE(deliver(record(id, fiveSeats())));
    auto box = engine->Snapshot().PendingPushCount;
    EXPECT_EQ(box > 0, c.kept) << c.status;
    if (!c.kept) {
      EXPECT_TRUE(logged("拒收对局 (gameId=" + id + ")")) << c.status;
    }
    // Let the kept one through before the next case.
    room.unscript("POST", "/api/rooms/ROOM1/ingest");
    waitFor([&] { return engine->Snapshot().PendingPushCount == 0; });
    nowMs += 1'800'000;
  }
}

TEST_F(OutboxTest, UnbindingOrAnotherRoomDropsWhatWaitsNamingEachGame) {
  room.addRoom("ROOM2");
  room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(503, "{}"), 0});
  ASSERT_TRUE(deliver(record("3001", fiveSeats())));
  ASSERT_EQ(engine->Snapshot().PendingPushCount, 1);
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), room.origin(), "ROOM2", "", std::nullopt));
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 0);
  waitFor([&] { return logged("房间已更换：对局 (gameId=3001) 未推送到房间 ROOM1"); });
  EXPECT_TRUE(logged("房间已更换：对局 (gameId=3001) 未推送到房间 ROOM1"));

  room.script("POST", "/api/rooms/ROOM2/ingest", {fake::Reply::text(503, "{}"), 0});
  nowMs += 1'800'000;
  ASSERT_TRUE(deliver(record("3002", fiveSeats())));
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), "", "", "", std::nullopt));
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 0);
  waitFor([&] { return logged("房间已解绑：对局 (gameId=3002) 未推送到房间 ROOM2"); });
  EXPECT_TRUE(logged("房间已解绑：对局 (gameId=3002) 未推送到房间 ROOM2"));
  EXPECT_EQ(outboxFile().find("\"300"), std::string::npos) << outboxFile();
}

// A bind lands while the game is being settled: the game goes to the room
// bound when it is pushed, never to the one just left.
TEST_F(OutboxTest, AGameGoesToTheRoomBoundWhenItIsPushedNotTheOneAtCapture) {
  room.addRoom("ROOM2");
  std::atomic<bool> bound{false};
  std::shared_ptr<Engine> e;
  std::thread binder;
  e = makeOutboxEngine("rebind", milliseconds(40), [&](const std::string& path, std::string_view bytes, unsigned mode) -> Status {
    // The first write of a delivery is the game's queueing, after its capture.
    if (path.ends_with("room_outbox.json") && bytes.find("\"6001\"") != std::string_view::npos && !bound.exchange(true)) {
      std::promise<void> done;
      auto landed = done.get_future();
      binder = std::thread([&, done = std::move(done)]() mutable {
        EXPECT_TRUE(e->BindRoom(Ctx::background(), room.origin(), "ROOM2", "", std::nullopt));
        done.set_value();
      });
      EXPECT_EQ(landed.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "the bind waited for the outbox";
    }
    return platform::atomicWriteFile(path, bytes, mode);
  });
  ASSERT_TRUE(deliverTo(*e, record("6001", fiveSeats())));
  ASSERT_TRUE(bound.load());
  binder.join();
  waitFor([&] { return room.held("ROOM2").contains("6001"); });
  EXPECT_TRUE(room.held("ROOM2").contains("6001"));
  EXPECT_FALSE(room.held("ROOM1").contains("6001")) << "pushed to the room just left";
  EXPECT_EQ(e->Snapshot().PendingPushCount, 0);
}

// Games that wait for a room the user then leaves: a bind whose check fails
// (a mistyped code) leaves them for that room and does not count them; a
// bind to another good room drops them all with one write, after the bind
// has answered.
TEST_F(OutboxTest, ABindTouchesTheWaitingGamesOnlyOnceItHoldsAndThenWithOneWrite) {
  room.addRoom("ROOM2");
  for (const std::size_t n : {std::size_t{200}, std::size_t{800}}) {
    SCOPED_TRACE(n);
    const std::string name = "many" + std::to_string(n);
    // The games of an earlier run, waiting for ROOM1, which now fails.
    std::vector<OutboxEntry> waiting;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = std::to_string(700'000 + i);
      MatchIngestPayload r = record(id, fiveSeats());
      waiting.push_back({id, room.origin(), "ROOM1", "2026-12-26T15:00:00Z", Json(r)});
    }
    const auto path = dir.path() / name / "accounts" / "_manual" / "room_outbox.json";
    ASSERT_TRUE(platform::atomicWriteFile(path.string(), encodeOutbox(waiting), 0600));
    ASSERT_TRUE(saveAccountCloudBinding((dir.path() / name).string(), "_manual",
                                        {room.origin(), "ROOM1", "", "", false}, Clock::now()));
    room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(503, "{}"), 0});
    std::atomic<int> writes{0};
    auto e = makeOutboxEngine(name, milliseconds(40), [&](const std::string& p, std::string_view bytes, unsigned mode) {
      if (p.ends_with("room_outbox.json")) ++writes;
      return platform::atomicWriteFile(p, bytes, mode);
    });
    waitFor([&] { return e->Snapshot().PendingPushCount == static_cast<int>(n); });
    ASSERT_EQ(e->Snapshot().PendingPushCount, static_cast<int>(n));

    // A mistyped room: the bind fails and the games stay, for ROOM1.
    EXPECT_FALSE(e->BindRoom(Ctx::background(), room.origin(), "NOSUCH", "", std::nullopt));
    EXPECT_EQ(e->Snapshot().PendingPushCount, 0) << "counted games that wait for another room";
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(writes.load(), 0);
    EXPECT_EQ(decodeOutbox(platform::readFile(path.string()).value_or(""))->size(), n);
    ASSERT_TRUE(e->BindRoom(Ctx::background(), room.origin(), "ROOM1", "", std::nullopt));
    EXPECT_EQ(e->Snapshot().PendingPushCount, static_cast<int>(n));

    // Another good room: the bind answers before the outbox is touched.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(e->BindRoom(Ctx::background(), room.origin(), "ROOM2", "", std::nullopt));
    const auto took = std::chrono::steady_clock::now() - began;
    const int duringBind = writes.load();
    EXPECT_LT(took, std::chrono::seconds(2));
    waitFor([&] { return decodeOutbox(platform::readFile(path.string()).value_or(""))->empty(); });
    EXPECT_TRUE(decodeOutbox(platform::readFile(path.string()).value_or(""))->empty());
    EXPECT_EQ(writes.load(), 1) << "the games were dropped one write at a time, " << duringBind
                                << " of them inside the bind";
    EXPECT_EQ(e->Snapshot().PendingPushCount, 0);
    room.unscript("POST", "/api/rooms/ROOM1/ingest");
    e->StopBackground();
  }
}

// A workspace that starts without a room (its binding file gone or
// unreadable) keeps what waits: only the user's unbind lets it go.
TEST_F(OutboxTest, GamesWaitingWithoutARoomStayUntilTheUserUnbinds) {
  const auto path = dir.path() / "lost" / "accounts" / "_manual" / "room_outbox.json";
  MatchIngestPayload r = record("9001", fiveSeats());
  ASSERT_TRUE(platform::atomicWriteFile(
      path.string(), encodeOutbox({{"9001", room.origin(), "ROOM1", "2026-12-26T15:00:00Z", Json(r)}}), 0600));
  EngineOptions o;
  o.DataDir = (dir.path() / "lost").string();
  o.CloudClient = directRoomClient();
  auto e = Engine::New(std::move(o));
  made.push_back(e);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_NE(platform::readFile(path.string()).value_or("").find("\"9001\""), std::string::npos)
      << "dropped for a room the user never left";

  ASSERT_TRUE(e->BindRoom(Ctx::background(), "", "", "", std::nullopt));
  waitFor([&] { return platform::readFile(path.string()).value_or("").find("\"9001\"") == std::string::npos; });
  EXPECT_EQ(platform::readFile(path.string()).value_or("").find("\"9001\""), std::string::npos);
}

// A game that waits in one account's outbox goes to that account's own room
// while another account is logged in, and the count shows it meanwhile.
TEST_F(OutboxTest, AnotherAccountsWaitingGamesGoToItsOwnRoomInTheBackground) {
  room.addRoom("ROOM2");
  (void)engine->applyCurrentSummoner(Ctx::background(), "pu-me", 42, "Me", "CN1", 1, 1);
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), room.origin(), "ROOM1", "", std::nullopt));
  room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(503, "{}"), 0});
  ASSERT_TRUE(deliver(record("8001", fiveSeats())));
  ASSERT_EQ(engine->Snapshot().PendingPushCount, 1);

  // Another account, bound to a room of its own that takes its games.
  (void)engine->applyCurrentSummoner(Ctx::background(), "pu-other", 77, "Other", "X", 1, 1);
  ASSERT_EQ(engine->Snapshot().Account.AccountID, "pu-other");
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), room.origin(), "ROOM2", "", std::nullopt));
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 1) << "the first account's game is not counted";
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(room.held("ROOM2").contains("8001")) << "sent to the room of the account logged in";

  room.unscript("POST", "/api/rooms/ROOM1/ingest");
  waitFor([&] { return room.held("ROOM1").contains("8001"); });
  EXPECT_TRUE(room.held("ROOM1").contains("8001")) << "waits for its account's next login";
  waitFor([&] { return engine->Snapshot().PendingPushCount == 0; });
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 0);
  const auto left = platform::readFile((dir.path() / "night" / "accounts" / "pu-me" / "room_outbox.json").string());
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->find("\"8001\""), std::string::npos) << *left;
  EXPECT_TRUE(logged("已补推对局 (gameId=8001) 到云端房间 ROOM1"));
}

TEST_F(OutboxTest, AGameWaitingWhenTheProgramStopsGoesAtTheNextStart) {
  room.script("POST", "/api/rooms/ROOM1/ingest", {fake::Reply::text(500, "{}"), 0});
  ASSERT_TRUE(deliver(record("4001", fiveSeats())));
  engine->StopBackground();
  room.unscript("POST", "/api/rooms/ROOM1/ingest");
  ASSERT_FALSE(heldIDs().contains("4001"));
  ASSERT_NE(outboxFile().find("\"4001\""), std::string::npos);
  auto again = makeOutboxEngine("night");
  waitFor([&] { return again->Snapshot().PendingPushCount == 0; });
  EXPECT_TRUE(heldIDs().contains("4001"));
  EXPECT_EQ(again->Snapshot().PendingPushCount, 0);
}

// Every write the outbox makes lands on disk before the push it guards: a
// hanging room shows the game in the file while the push waits.
TEST_F(OutboxTest, TheGameIsOnDiskBeforeThePushIsTried) {
  fake::Reply hang = fake::Reply::script({fake::Step::pause(milliseconds(1'500))});
  room.script("POST", "/api/rooms/ROOM1/ingest", {hang, 1});
  std::jthread delivering([&] { (void)deliver(record("5001", fiveSeats())); });
  auto pushing = [&] {
    for (const auto& r : room.requests()) {
      if (r.target.ends_with("/ingest")) return true;
    }
    return false;
  };
  waitFor(pushing);
  ASSERT_TRUE(pushing());
  EXPECT_NE(outboxFile().find("\"5001\""), std::string::npos);
}

}  // namespace
}  // namespace vt::engine
