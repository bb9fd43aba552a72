// The post-game part built alone for a test: the engine's services, a
// session the test sets, tonight's damage engine in a folder of the test's,
// a room that records what reaches it, and the root's steps as a host that
// records them; the game record, the last delivered game and the crew
// evidence are the real parts.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "engine/room/outbox.h"
#include "engine/status.h"
#include "engine_support/fake_services.h"
#include "engine_support/session_stubs.h"

namespace vt::engine::testing {

// The bound room as the post-game part hands games to it: every queue and
// push kept, and every push taken.
class RecordingRoom final : public RoomSink {
 public:
  struct Sent {
    std::string workspace;
    std::string gameID;
    Json record;
  };

  explicit RecordingRoom(RoomTarget target) : target_(std::move(target)) {}

  [[nodiscard]] RoomTarget target() const override {
    std::lock_guard lock(mu_);
    return target_;
  }
  Status queue(const std::string& workspace, const RoomTarget&, const MatchIngestPayload& record) override {
    std::lock_guard lock(mu_);
    queued_.push_back(workspace + " " + record.GameID);
    return {};
  }
  Status queuePending(const std::string& workspace, const RoomTarget&, const MatchIngestPayload& record,
                      Json) override {
    std::lock_guard lock(mu_);
    queued_.push_back(workspace + " " + record.GameID + " pending");
    return {};
  }
  Status remove(const std::string&, const std::string&) override { return {}; }
  Outcome push(const std::string& workspace, const RoomTarget&, const OutboxEntry& entry,
               const std::function<std::string(const std::string&)>&, std::string*) override {
    std::lock_guard lock(mu_);
    sent_.push_back({workspace, entry.GameID, entry.Record});
    return Outcome::kAcked;
  }
  void failed() override {}
  void letGo(const std::string&) override {}
  Result<IngestResponse> pushOnce(const RoomTarget&, const MatchIngestPayload& record) override {
    std::lock_guard lock(mu_);
    sent_.push_back({"", record.GameID, Json(record)});
    return IngestResponse{};
  }

  void setTarget(RoomTarget t) {
    std::lock_guard lock(mu_);
    target_ = std::move(t);
  }
  // The pushes of game `gameID`.
  [[nodiscard]] int ingestsOf(const std::string& gameID) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const Sent& s : sent_) n += s.gameID == gameID ? 1 : 0;
    return n;
  }
  // The records pushed, in order.
  [[nodiscard]] std::vector<Json> bodies() const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const Sent& s : sent_) out.push_back(s.record);
    return out;
  }
  [[nodiscard]] std::vector<std::string> queued() const {
    std::lock_guard lock(mu_);
    return queued_;
  }

 private:
  mutable std::mutex mu_;
  RoomTarget target_;
  std::vector<std::string> queued_;  // "workspace id", " pending" before the settlement
  std::vector<Sent> sent_;
};

class PostGamePart final : public PostGame::Host {
 public:
  // The night's date and the crew verdict follow `now`; the retrieval waits
  // `waits` through `sleep` (none: a plain wait on the scope).
  PostGamePart(const std::filesystem::path& dir, NowFn now, PostGame::Waits waits, PostGameSleeper sleep)
      : services(now),
        session(SessionView{"connected", 0, "", true, nullptr, LocalIdentity{"pu-me", 42, "Me", "CN1"}}),
        night(std::make_shared<damage::Engine>("_t", (dir / "session.json").string(), (dir / "rounds.json").string(),
                                               false)),
        post(services, session, night, room, *this, games, delivered, crew, std::move(waits), std::move(sleep)) {
    night.damage()->SetNowFn(std::move(now));
  }
  // The retrieval's tasks run on the part: they end before it goes.
  ~PostGamePart() { services.stopTasks(); }

  // ---- the root's steps
  void skipNonCountedGame(const std::string& gameID, const lcu::GameModeVerdict&) override {
    std::lock_guard lock(mu_);
    skipped.push_back(gameID);
  }
  void endLiveView() override { ++liveViewsEnded; }
  [[nodiscard]] bool autoRecordSolo() const override { return solo; }

  Status deliver(MatchIngestPayload r, std::int64_t playedAtMs, bool handImport = false, bool push = true) {
    return post.deliver(Ctx::background(), nullptr, std::move(r), handImport, playedAtMs, "", push);
  }
  [[nodiscard]] damage::Engine& damage() const { return *night.damage(); }
  [[nodiscard]] std::vector<damage::RoundResult> rounds() const { return damage().Snapshot().History.toVector(); }
  // The log as "level message" lines.
  [[nodiscard]] std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& l : services.lines()) out.push_back(l.level + " " + l.message);
    return out;
  }
  [[nodiscard]] bool logged(std::string_view part) const {
    for (const auto& l : logs()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The post-game's and the last delivered game's slices of the status.
  [[nodiscard]] Snapshot status() const {
    Snapshot s;
    post.fillStatus(s);
    delivered.fillStatus(s);
    return s;
  }

  FakeServices services;
  StubSession session;
  StubNight night;
  RecordingRoom room{RoomTarget{"https://room.test", "ROOM1", ""}};
  GameRecord games;
  LastDelivered delivered{[] { return std::string("23:46:40"); }};
  CrewEvidence crew;
  std::atomic<bool> solo{false};
  std::atomic<int> liveViewsEnded{0};
  std::vector<std::string> skipped;  // under mu_

 private:
  mutable std::mutex mu_;

 public:
  PostGame post;  // last: built on the rest
};

}  // namespace vt::engine::testing
