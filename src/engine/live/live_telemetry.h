// The running game live: the live data loop, the champion-select telemetry,
// the room gate and the pushes to the bound room. It owns the record the
// panel and the HUD show, whether live data is attached, the sequence of
// local states, the pending champion-select push, whether the room holds
// live data of ours and the champion-select signature, behind its state
// lock (a leaf). Every new local state raises the sequence; a push or a
// withdrawal goes out only while its sequence is still the newest, checked
// under the push lock, which is held across the room call so neither can
// overtake the other. It takes the engine's services, the session's reads,
// the night, the crew and post-game records, and its host for the bound room
// and the solo setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/lock_rank.h"
#include "common/records.h"
#include "engine/room/room_link.h"
#include "engine/seams.h"
#include "lcu/floors.h"

namespace vt::liveclient {
class Client;
struct AllGameData;
}

namespace vt::engine {

class CrewEvidence;
class GameRecord;
struct Snapshot;

// Pushes one live telemetry record (or a withdrawal) to a room.
using LivePushFn = std::function<Status(const Ctx& ctx, const std::string& server, const std::string& room,
                                        const std::string& pin, const LiveTelemetryPayload& payload)>;

class LiveTelemetry {
 public:
  // The bound room as a live push goes to it (the room link's one target).
  using RoomTarget = LiveRoomTarget;
  // The room link and the settings as the live telemetry needs them; the
  // root implements it.
  class Host {
   public:
    [[nodiscard]] virtual RoomTarget liveRoom() const = 0;
    // The room refused live data: pauses the pushes (and, for a wrong room,
    // marks the room in error); true when they were paused already.
    virtual bool pauseLiveTelemetry(const std::string& reason, bool roomError) = 0;
    // Solo games are recorded and pushed like the crew's.
    [[nodiscard]] virtual bool autoRecordSolo() const = 0;

   protected:
    ~Host() = default;
  };
  struct Timings {
    std::chrono::milliseconds pollInterval{2'000};  // 0: 2 s
    std::chrono::milliseconds fetchTimeout{1'800};
    std::chrono::milliseconds pushTimeout{3'000};
  };
  struct Options {
    LivePushFn push;
    std::shared_ptr<const liveclient::Client> client;  // none: no live data
    Timings timings;
  };

  LiveTelemetry(Services& services, SessionReads& session, NightAccess& night, CrewEvidence& crew,
                const GameRecord& games, Host& host, Options o);

  // ---- the live data loop
  // Polls until `ctx` ends.
  void run(const Ctx& ctx);
  // One tick of the loop; the loop calls it every interval, tests step it.
  struct LoopState {
    bool attached = false;
    bool jsonWarned = false;
    std::uint64_t idle = 0;
  };
  void tick(const Ctx& ctx, LoopState& st);
  // One sample of the running game: shown, and pushed when the gate lets it.
  void apply(const Ctx& ctx, const liveclient::AllGameData& data);
  // Champion select's seats as telemetry: rebuilt when a seat, name or pick
  // changed or 4 s passed; the room push runs as a task a newer state cancels.
  void showChampSelect(const Ctx& ctx, const lcu::FloorSnapshotPtr& seats);

  // ---- the room's copy
  // The local view ends and the room's copy is withdrawn.
  void clear(const Ctx& ctx);
  // Withdraws the room's copy only; a non-zero `seq` overtaken by a newer
  // state makes it a no-op.
  void retract(const Ctx& ctx, std::uint64_t seq);
  // Whether this game's live telemetry stays off the room, and why.
  [[nodiscard]] std::pair<bool, std::string> gate(const std::vector<LiveTelemetryPlayer>& players) const;

  // ---- what others read and end
  [[nodiscard]] std::shared_ptr<const LiveTelemetryPayload> shown() const;
  [[nodiscard]] bool attached() const;  // live data of a running game is being read
  [[nodiscard]] bool roomHolds() const;  // the room holds live data of ours
  [[nodiscard]] bool hasActive() const;  // shown here or held by the room
  [[nodiscard]] std::uint64_t seq() const;
  // A new client session or summoner: the view and the seat signature go,
  // pending pushes and withdrawals are dropped.
  void forget();
  // A finished game was captured: the view goes; gives the pending
  // champion-select push for the caller to cancel once its locks are free.
  [[nodiscard]] std::optional<Ctx> dropView();
  // The seats went (back between games): the next champion select is
  // built at once.
  void seatsGone();
  // The room changed or went: it holds nothing of ours, pending pushes and
  // withdrawals are dropped.
  void roomGone();
  // The pending champion-select push, for the caller to cancel once its
  // locks are free.
  [[nodiscard]] std::optional<Ctx> takeChampPush();
  // The demo's frame (none: the demo ended), shown but never pushed from here.
  void showDemo(std::shared_ptr<const LiveTelemetryPayload> frame);
  void fillStatus(Snapshot& s) const;

 private:
  // A new local state: its sequence, the pending champion-select push it
  // overtook (already cancelled), and whether the room held live data.
  struct Installed {
    std::uint64_t seq = 0;
    bool cancelledPush = false;
    bool roomHeld = false;
  };
  Installed install(std::shared_ptr<const LiveTelemetryPayload> telemetry, bool fromLiveData);
  // The room refused a push.
  void pushFailed(const Error& err);
  // Under pushMu_: one push of a state whose sequence the caller checked.
  void pushLocked(const Ctx& ctx, const RoomTarget& link, const LiveTelemetryPayload& payload);
  void noteRoomHolds(const std::string& room);
  void withdraw(const Ctx& ctx, std::uint64_t seq);

  Services& services_;
  SessionReads& session_;
  NightAccess& night_;
  CrewEvidence& crew_;  // under its own lock
  const GameRecord& games_;
  Host& host_;
  Options o_;
  mutable RankedMutex pushMu_{LockRank::kLivePush, "engine.livePush"};
  mutable RankedMutex mu_{LockRank::kLive, "engine.live"};
  std::shared_ptr<const LiveTelemetryPayload> shown_;
  bool attached_ = false;
  std::uint64_t seq_ = 0;
  std::optional<Ctx> champPush_;  // the pending champion-select push
  bool roomHolds_ = false;
  std::string champSig_;
  TimePoint champBuiltAt_{};
};

}  // namespace vt::engine
