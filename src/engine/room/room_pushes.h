// The room link's pushes of finished games. It owns the outbox of the open
// workspace (room_outbox.json), the outboxes of the other workspaces, the
// back-off and the re-send loop: a game is queued before it is settled
// (pending: never sent in that form), replaced by its annotated record
// once its round is on disk, tried once at once on its own time limit, and
// sent again, oldest first, until the room acknowledges it or refuses it
// for good; another workspace's games go to that workspace's own bound
// room. Takes the engine's services (log, clock, change notice), the room
// link (the open workspace, its room and whether its check passed), the
// room server's push, and the root's steps around a push (its Host).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "cloud/room_client.h"
#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/records.h"
#include "common/signal.h"
#include "engine/room/outbox.h"
#include "engine/room/room_link.h"
#include "engine/seams.h"
#include "platform/atomic_file.h"

namespace vt::engine {

class RoomPushes final : public RoomSink {
 public:
  using Target = RoomTarget;
  // What becomes of a game queued before its round was on disk.
  struct Held {
    enum class Kind { kWait, kSettled, kDrop };
    Kind kind = Kind::kWait;
    Json record;         // kSettled: the annotated record the room gets
    std::string reason;  // kDrop: why, for the log line
  };
  using SettleHeld = std::function<Held(const OutboxEntry&)>;

  // The wait before re-sending after a failed push, doubled after each
  // further failure up to the most, and the time limit of one push.
  struct Timings {
    std::chrono::milliseconds retryFirst{5'000};
    std::chrono::milliseconds retryMax{300'000};
    std::chrono::milliseconds pushLimit{8'000};
  };
  // The room server's push of one finished game.
  using PushFn = std::function<Result<IngestResponse>(const Ctx&, const Target&, const MatchIngestPayload&)>;
  struct Options {
    PushFn push;
    platform::FileWriter write;  // none: the atomic writer
    Timings timings;
  };

  // What the pushes need of the parts around them: the record of pushed
  // games, the night a pending game settles into and the workspaces' own
  // files. The root implements it.
  class Host {
   public:
    // The room took the game: the engine's own record of pushed games.
    virtual void gameAcknowledged(const std::string& gameID, bool duplicate) = 0;
    // Decides a pending game of `workspace` while no switch can change the
    // night: kWait when that workspace is no longer the open one.
    virtual Held settleHeldGame(const std::string& workspace, const OutboxEntry& entry) = 0;
    // Every workspace folder holding an outbox file: (workspace, path).
    [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> workspaceOutboxes() const = 0;
    // A workspace's own bound room as its binding file has it; none when unbound.
    [[nodiscard]] virtual std::optional<Target> boundRoomOf(const std::string& workspace) = 0;

   protected:
    ~Host() = default;
  };
  using Outcome = RoomSink::Outcome;

  RoomPushes(Services& services, const RoomLink& room, Host& host, Options o);

  // The workspace's outbox becomes the open one (the caller serialises
  // workspace switches); what waits there is sent soon. The outboxes of the
  // other workspaces are sent too, each to its own bound room.
  void open(const std::string& workspace, const std::string& path);
  // The game into the outbox of `workspace`; refused when another is open.
  // The caller holds it until its own push, `remove` or `letGo`: the
  // re-send loop leaves it alone meanwhile, so the room never gets the
  // record queued before the settlement ahead of the one the settlement
  // annotates.
  Status queue(const std::string& workspace, const Target& target, const MatchIngestPayload& record) override;
  // The same for a game not yet settled: held as pending with the options
  // `settle` it is settled with, never sent in this form.
  Status queuePending(const std::string& workspace, const Target& target, const MatchIngestPayload& record,
                      Json settle) override;
  // Each pending game of `workspace` that no delivery holds, decided by
  // `decide`: replaced by its annotated record, dropped with a log line, or
  // left to wait. True when none is left waiting.
  bool settlePending(const std::string& workspace, const SettleHeld& decide);
  Status remove(const std::string& workspace, const std::string& gameID) override;
  // The caller will not push the game it holds: the re-send loop takes it
  // over now. Nothing happens for a game not held.
  void letGo(const std::string& gameID) override;
  // One push of a queued game now; `successLog` gives the line for the room
  // code. Nothing is sent (kBusy) unless `entry` is still queued as it is
  // and settled.
  Outcome push(const std::string& workspace, const Target& target, const OutboxEntry& entry,
               const std::function<std::string(const std::string&)>& successLog,
               std::string* errorText = nullptr) override;
  // After a push that failed: the next try waits the back-off.
  void failed() override;
  // The open workspace's bound room now.
  [[nodiscard]] Target target() const override { return room_.target(); }
  Result<IngestResponse> pushOnce(const Target& target, const MatchIngestPayload& record) override {
    return o_.push(Ctx::child(lifetime_, o_.timings.pushLimit), target, record);
  }
  // A re-send round at the latest `in` from now.
  void schedule(std::chrono::milliseconds in);
  // The user unbound `workspace`'s room: what waits there leaves at the next
  // round. A room that is merely missing (a binding file that did not read)
  // drops nothing.
  void unbound(const std::string& workspace);
  // The games waiting for the bound room, and those of the other
  // workspaces waiting for theirs (games queued for a room left behind are
  // not counted: they will not go). Takes no lock a write holds.
  [[nodiscard]] std::size_t waiting() const;

  // The re-send loop, until `stop`.
  void run(std::stop_token stop);
  // Ends the pushes under way (their scope is the engine's life, not a
  // client session's).
  void stop() { lifetime_.cancel(); }

 private:
  // One re-send round, the open outbox first; false after a failure that waits.
  bool resend();
  bool resendOpen();
  // A queued game whose record cannot be read: kept aside, out of the list.
  void setAsideUnreadable(const std::string& workspace, const std::string& gameID);
  // Games queued for a room other than the bound, confirmed one (or for any
  // room once the user unbound it) leave, with one write and a line for
  // each; the games a delivery holds are its own to re-queue, and a pending
  // game leaves only once it is settled.
  void dropLeftRooms(const std::string& workspace, const Target& target);

  // The other workspaces' outboxes, each with its own bound room. Only the
  // re-send loop pushes from them; `parkedMu_` is held across their file
  // writes (never across a push), so a switch that opens one of them as
  // the open outbox never meets a write of it from here.
  struct Parked {
    std::unique_ptr<RoomOutbox> box;
    std::optional<Target> target;
  };
  void parkOthers(const std::string& open);
  // One round over the parked outboxes; false after a failure that waits.
  bool resendParked();
  // A parked game the room answered for: out of whichever outbox holds it now.
  void parkedDone(const std::string& workspace, const std::string& gameID);
  void countParkedLocked();

  Services& services_;
  const RoomLink& room_;
  Host& host_;
  Options o_;
  RoomOutbox outbox_;
  std::mutex dueMu_;  // a leaf: nothing is called under it
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::set<std::string> held_;  // queued by a delivery that has yet to push them
  std::optional<std::string> unbound_;  // the workspace the user just unbound
  OutboxBackoff backoff_;
  Signal wake_;
  Ctx lifetime_ = Ctx::background();
  std::mutex parkedMu_;  // see Parked
  std::map<std::string, Parked> parked_;
  std::atomic<std::size_t> parkedWaiting_{0};
};

}  // namespace vt::engine
