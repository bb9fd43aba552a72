// A finished game's delivery writes the outbox (the game before its
// settlement), the session (the round), the outbox (the annotated record)
// and the outbox again (the room took it). A kill after any of these writes,
// or a session file that cannot be written, must leave the next start with
// the game once in tonight's night and once in the room, and the room must
// only ever get the annotated record.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "damage/files/session_file.h"
#include "engine/room/outbox.h"
#include "engine_support/engine_peer.h"
#include "engine_support/postgame.h"
#include "engine_support/rename_kill.h"
#include "platform/atomic_file.h"

namespace vt::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;

class DeliveryKillTest : public PostGameTest {
 protected:
  void SetUp() override {
    // Both the engine and the night it starts with read this clock: the
    // start-up settles games before a test could set the night's own.
    nowMs = unixMillis(Clock::now());
    PostGameTest::SetUp();
    previousSleep = platform::setRenameRetrySleep([](milliseconds) {});
  }
  void TearDown() override {
    allowRenames(-1);
    platform::setRenameRetrySleep(previousSleep);
    PostGameTest::TearDown();
  }

  // The program started on the data folder `name`, bound to the room, with
  // a short back-off for the re-sends.
  std::shared_ptr<Engine> start(const std::string& name, bool bound = true) {
    EngineOptions o;
    o.DataDir = (dir.path() / name).string();
    const bool firstStart = !std::filesystem::exists(o.DataDir);
    o.CloudClient = directRoomClient();
    o.Now = [this] { return fromUnixMillis(nowMs.load()); };
    o.Timings.outbox.retryFirst = milliseconds(20);
    o.Timings.outbox.retryMax = milliseconds(40);
    auto e = Engine::New(std::move(o));
    EngineTestPeer::Damage(*e).SetNowFn([this] { return fromUnixMillis(nowMs.load()); });
    loggedIn(*e, LocalIdentity{"pu-me", 42, "Me", "CN1"});
    EXPECT_TRUE(e->SetAutoRecordSolo(true));  // the five seats are no crew the program knows
    // A later start binds the room from its binding file.
    if (bound && firstStart) {
      EXPECT_TRUE(e->BindRoom(Ctx::background(), room.origin(), "ROOM1", "", std::nullopt));
    }
    made.push_back(e);
    engine = e;
    return e;
  }

  [[nodiscard]] int roundsOf(Engine& e, const std::string& gameID) const {
    int n = 0;
    for (const auto& r : EngineTestPeer::Damage(e).Snapshot().History.toVector()) n += r.GameID == gameID ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::string outboxFile(const std::string& name) const {
    return damage::readFile(dir.path() / name / "accounts" / "_manual" / kOutboxFileName);
  }
  // Every record of the game the room was sent: the settled one only.
  void expectOnlyAnnotated(const std::string& gameID) const {
    int sent = 0;
    for (const auto& body : ingestBodies()) {
      if (body.value("gameId", "") != gameID) continue;
      ++sent;
      EXPECT_FALSE(body.value("assistantMode", "").empty()) << body.dump();
      EXPECT_FALSE(body.value("winnerLabels", Json::array()).empty()) << body.dump();
      for (const auto& p : body["players"]) EXPECT_GT(p.value("factorPct", 0), 0) << p.dump();
    }
    EXPECT_GT(sent, 0);
  }

  static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  platform::RenameRetrySleepFn previousSleep = nullptr;
};

TEST_F(DeliveryKillTest, AKillAfterAnyWriteOfADeliveryLeavesTheGameOnceInTheNightAndTheRoom) {
  // The writes of one delivery, counted on an undisturbed run.
  start("whole");
  resetRenamesSeen();
  ASSERT_TRUE(deliver(record("700", fiveSeats())));
  const int writes = renamesSeen();
  ASSERT_GE(writes, 4) << "outbox, session, outbox, outbox";
  ASSERT_TRUE(room.held("ROOM1").contains("700"));

  for (bool clientStillOffersIt : {false, true}) {
    for (int k = 0; k <= writes; ++k) {
      // A kill before the first write is a kill before the delivery: only
      // the client can offer the game again.
      if (k == 0 && !clientStillOffersIt) continue;
      SCOPED_TRACE(::testing::Message() << "killed after write " << k
                                        << (clientStillOffersIt ? ", the client still offers the game" : ""));
      const std::string id = std::to_string(710 + k + (clientStillOffersIt ? 100 : 0));
      const std::string folder = "k" + id;
      start(folder);
      allowRenames(k);
      (void)deliver(record(id, fiveSeats()));
      engine->StopBackground();
      allowRenames(-1);

      auto next = start(folder);  // the next start on what the kill left
      if (clientStillOffersIt) {
        ASSERT_TRUE(deliver(record(id, fiveSeats())));
      }
      EXPECT_TRUE(eventually([&] { return next->Snapshot().PendingPushCount == 0; }, std::chrono::seconds(5)))
          << outboxFile(folder);
      EXPECT_EQ(roundsOf(*next, id), 1);
      EXPECT_TRUE(room.held("ROOM1").contains(id));
      expectOnlyAnnotated(id);
      next->StopBackground();

      // And the night on disk holds it: a third start finds it there.
      auto third = start(folder);
      EXPECT_EQ(roundsOf(*third, id), 1);
      third->StopBackground();
    }
  }
}

// A session file that cannot be written (a full or read-only folder) is
// told, never reported as a success; the game waits in the outbox until the
// night holds it on disk, so a kill before space returns loses nothing.
TEST_F(DeliveryKillTest, ASaveThatFailsIsToldAndTheGameSurvivesAKillBeforeSpaceReturns) {
  const platform::FileWriter full = [](const std::string& path, std::string_view bytes, unsigned mode) -> Status {
    if (path.ends_with("damage_session.json")) return fail("No space left on device");
    return platform::atomicWriteFile(path, bytes, mode);
  };
  for (bool bound : {true, false}) {
    for (bool killed : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (bound ? "bound" : "no room") << (killed ? ", killed" : ", space returns"));
      const std::string id = std::to_string(800 + (bound ? 10 : 0) + (killed ? 1 : 0));
      const std::string folder = "full" + id;
      start(folder, bound);
      EngineTestPeer::Damage(*engine).SetFileWriter(full);
      ASSERT_TRUE(deliver(record(id, fiveSeats())));
      EXPECT_TRUE(logged("本局 (gameId=" + id + ") 已结算，但没能写入数据文件夹：No space left on device"));
      EXPECT_FALSE(logged("已自动录入本地结算台"));
      EXPECT_FALSE(logged("赛后精准战绩已同步至云端房间")) << "pushed a game the night on disk does not hold";
      if (!bound) {
        // Nothing else keeps the game: it is written with the next save.
        EngineTestPeer::Damage(*engine).SetFileWriter(nullptr);
        (void)EngineTestPeer::Damage(*engine).SetMode("2+2");
        engine->StopBackground();
        auto next = start(folder, bound);
        EXPECT_EQ(roundsOf(*next, id), 1);
        break;
      }
      EXPECT_EQ(ingestsOf(id), 0);
      EXPECT_NE(outboxFile(folder).find("\"pending\""), std::string::npos) << outboxFile(folder);
      if (killed) {
        engine->StopBackground();
        start(folder);
      } else {
        EngineTestPeer::Damage(*engine).SetFileWriter(nullptr);  // space is back; the re-send loop saves, then pushes
      }
      EXPECT_TRUE(eventually([&] { return room.held("ROOM1").contains(id); }, std::chrono::seconds(5)));
      EXPECT_EQ(roundsOf(*engine, id), 1);
      expectOnlyAnnotated(id);
      engine->StopBackground();
      auto again = start(folder);
      EXPECT_EQ(roundsOf(*again, id), 1) << "the night on disk holds the game";
      again->StopBackground();
    }
  }
}

// Entries of the earlier release's outbox carry no state: the one without
// the round's annotation is held as a game still to be settled.
TEST(RoomOutboxFile, AnEarlierReleasesEntryWithoutTheAnnotationIsPending) {
  const auto decoded = decodeOutbox(R"({"games":[
    {"gameId":"1","roomCode":"ROOM1","queuedAt":"","record":{"gameId":"1"}},
    {"gameId":"2","roomCode":"ROOM1","queuedAt":"","record":{"gameId":"2","assistantMode":"2+2+1"}},
    {"gameId":"3","roomCode":"ROOM1","queuedAt":"","record":{"gameId":"3"},"state":"settled"}]})");
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 3u);
  EXPECT_TRUE((*decoded)[0].Pending);
  EXPECT_FALSE((*decoded)[1].Pending);
  EXPECT_FALSE((*decoded)[2].Pending);

  OutboxEntry pending{"4", "", "ROOM1", "", Json{{"gameId", "4"}}, true, Json{{"playedAtMs", 5}}};
  const auto again = decodeOutbox(encodeOutbox({pending}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->at(0), pending);
}

}  // namespace
}  // namespace vt::engine
