// The typed seams between the engine's parts: what a part needs of the rest
// of the engine, as small interfaces passed by reference. Each has one
// implementation in the product (named beside it) and fakes in the tests
// (testing/engine_support/), so a reader follows a call from one part to the
// next through a named function, not a stored lambda.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json.h"
#include "common/records.h"
#include "engine/room/room_link.h"
#include "engine/session/session_types.h"
#include "lcu/floors.h"
#include "lcu/lookups.h"

namespace vt::damage {
class Engine;
}

namespace vt::engine {

class ModeGate;
struct OutboxEntry;

// What every part takes of the engine: the log, the clock, the change
// notice, the HUD redraw and task spawning. The root implements it
// (Engine::RootServices).
class Services {
 public:
  virtual void log(const std::string& level, const std::string& message) = 0;
  [[nodiscard]] virtual TimePoint now() const = 0;
  // The status changed: the control panel's subscribers wake.
  virtual void changed() = 0;
  // The HUD is rebuilt from the current state, and the change announced.
  virtual void redrawHUD() = 0;
  // Runs `fn` as a task of the engine; false (nothing started) once the
  // engine stops.
  virtual bool spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;

 protected:
  ~Services() = default;
};

// What the other parts read of the game-client session, in one copy.
struct SessionView {
  std::string status;
  int port = 0;
  std::string phase;
  bool connected = false;
  lcu::FloorSnapshotPtr floors;
  LocalIdentity local;
};

// The client session as the other parts see it: its client, the logged-in
// summoner, the seats and dictionaries, the counted-mode labels, and the two
// facts live data tells it. ClientSession implements it.
class SessionReads {
 public:
  [[nodiscard]] virtual SessionView view() const = 0;
  // The REST client of the connected session; none without one.
  [[nodiscard]] virtual LCUClientPtr client() const = 0;
  [[nodiscard]] virtual LocalIdentity local() const = 0;
  [[nodiscard]] virtual std::string phase() const = 0;
  // Champion-select seats.
  [[nodiscard]] virtual lcu::FloorSnapshotPtr floors() const = 0;
  [[nodiscard]] virtual std::shared_ptr<const lcu::ChampionLookup> champions() const = 0;
  [[nodiscard]] virtual std::shared_ptr<const lcu::ItemPriceLookup> itemPrices() const = 0;
  [[nodiscard]] virtual ModeGate& modes() = 0;
  // Learns the logged-in summoner when unknown, then loads what this
  // client's dictionaries and history still lack (the history seeded only
  // with `seed`).
  virtual void ensureSummonerHydrated(const Ctx& ctx, const LCUClientPtr& client, bool seed) = 0;
  // Live data proves a game runs: "InProgress" unless in a post-game phase.
  virtual void liveDataSeen() = 0;
  // Live data went: a game of a client that is gone ends ("None"); gives
  // the phase before.
  virtual std::string liveDataGone() = 0;

 protected:
  ~SessionReads() = default;
};

// The night of the open workspace: its damage engine, the workspace's id,
// and the account lock under which no session end or switch changes them.
// Workspaces implements it.
class NightAccess {
 public:
  // The one damage engine; its storage follows the open workspace.
  [[nodiscard]] virtual const std::shared_ptr<damage::Engine>& damage() const = 0;
  // The open workspace's id ("_manual" without an account).
  [[nodiscard]] virtual std::string active() const = 0;
  // The night is an offline checkout, read-only.
  [[nodiscard]] virtual bool offlineCheckout() const = 0;
  // Runs `fn` while no session end or account switch can change the workspace.
  virtual void underAccountLock(const std::function<void()>& fn) = 0;

 protected:
  ~NightAccess() = default;
};

// Where finished games go to the room: the bound room, the open
// workspace's outbox and its pushes. RoomPushes implements it.
class RoomSink {
 public:
  enum class Outcome { kAcked, kRefused, kFailed, kBusy };

  // The open workspace's bound room now.
  [[nodiscard]] virtual RoomTarget target() const = 0;
  // The game into the outbox of `workspace`, held by the caller until its
  // own push, `remove` or `letGo`; refused when another workspace is open.
  virtual Status queue(const std::string& workspace, const RoomTarget& target, const MatchIngestPayload& record) = 0;
  // The same before the settlement: pending, with the options `settle` it
  // is settled with, never sent in that form.
  virtual Status queuePending(const std::string& workspace, const RoomTarget& target,
                              const MatchIngestPayload& record, Json settle) = 0;
  virtual Status remove(const std::string& workspace, const std::string& gameID) = 0;
  // One push of a queued game now; `successLog` gives the line for the room
  // code. Nothing is sent (kBusy) unless `entry` is still queued as it is
  // and settled.
  virtual Outcome push(const std::string& workspace, const RoomTarget& target, const OutboxEntry& entry,
                       const std::function<std::string(const std::string&)>& successLog,
                       std::string* errorText = nullptr) = 0;
  // After a push that failed: the next try waits the back-off.
  virtual void failed() = 0;
  // The caller will not push the game it holds: the re-send loop takes it.
  virtual void letGo(const std::string& gameID) = 0;
  // One push of a game without an id (nothing keys it in the outbox), on
  // its own time limit within the engine's life.
  virtual Result<IngestResponse> pushOnce(const RoomTarget& target, const MatchIngestPayload& record) = 0;

 protected:
  ~RoomSink() = default;
};

}  // namespace vt::engine
