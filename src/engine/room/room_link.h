// The room link: the room bound to the open workspace and the one target
// (server, room, PIN) every push reads, the link's state as the status shows
// it (unbound, connected or error, the room's name and PIN flag, the error,
// why live telemetry is paused), the bind a room link or the command line
// left for the next logged-in account, and the binding files
// (accounts/<id>/cloud_binding.json).
//
// Every change is one step under the part's lock, and a room check's answer
// lands only while the workspace and room that asked are still the bound
// ones. Its lock is a leaf but for the log; no file is written under it.
// Takes the engine's services (the log, the clock) and the data folder.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/lock_rank.h"
#include "common/records.h"
#include "engine/room/binding.h"

namespace vt::engine {

class Services;
struct Snapshot;

// A room as one push goes to it; the PIN is the binding's at that moment.
struct RoomTarget {
  std::string server;
  std::string room;
  std::string pin;
  bool operator==(const RoomTarget&) const = default;
};

// The target of a live telemetry push, and whether one may go now (the link
// is connected, not paused, and the room code is a valid one).
struct LiveRoomTarget {
  RoomTarget target;
  bool allowed = false;
};

class RoomLink {
 public:
  // `dataDir` empty: no binding files. `server`: the settings file's, until
  // a bind or a binding names another.
  RoomLink(Services& services, std::string dataDir, std::string server);

  // ---- reads ----
  [[nodiscard]] RoomTarget target() const;
  // The workspace whose room is bound, and the target.
  [[nodiscard]] std::pair<std::string, RoomTarget> current() const;
  [[nodiscard]] bool connected() const;
  // Connected, and to the room bound now: its last passed check was for it
  // (during a bind's check the link still shows the room before).
  [[nodiscard]] bool confirmed() const;
  [[nodiscard]] LiveRoomTarget liveTarget() const;
  [[nodiscard]] std::string pausedReason() const;
  // The room fields of the status.
  void fillStatus(Snapshot& s) const;

  // ---- binding files; a failed save is logged and returned ----
  [[nodiscard]] std::optional<AccountCloudBinding> readBinding(const std::string& workspace);
  Status saveBinding(const std::string& workspace, const AccountCloudBinding& binding);

  // ---- the workspace's room ----
  // At start: the command line's room (which the next account takes) or the
  // manual workspace's stored one, whose server wins over the file's.
  void start(const std::string& optServer, const std::string& optRoom, const std::string& optPin);

  // A switch to `workspace`. From the manual workspace, the pending bind is
  // taken: forced, or with no stored room, it replaces the stored binding
  // (returned, for the caller to save), and the link stays connected when
  // it is to the room already connected.
  struct Entered {
    std::optional<AccountCloudBinding> replaced;
    bool keptConnection = false;
    RoomTarget target;
  };
  Entered enter(const std::string& workspace, const std::optional<AccountCloudBinding>& stored, bool takePending);
  // The account of an offline checkout logged in again: its stored room
  // when none is bound. `verify`: a room to check.
  struct Resumed {
    bool verify = false;
    RoomTarget target;
  };
  Resumed resume(const std::optional<AccountCloudBinding>& stored);
  // The client closed and the night stays as an offline checkout.
  void goOffline();

  // A bind from the panel, a link or the command line: the typed server,
  // room (`clear` unbinds) and PIN. A PIN belongs to one room on one server.
  // Gives the workspace and the new target.
  std::pair<std::string, RoomTarget> bind(const std::string& server, const std::string& room, bool clear,
                                          const std::string& pin);
  // After a bind of the manual workspace: the room the next account takes
  // (forced: over its own stored room); an empty target forgets it.
  void setSessionBind(const RoomTarget& target, bool force);
  // A room link's bind of the manual workspace wins over the next account's room.
  void forceSessionBind();

  // A room check's answer for (workspace, room); false when the bound room
  // changed first. `pinDropped`: the room has no PIN and the bound one was
  // forgotten (the binding file wants saving without it).
  struct Checked {
    bool landed = false;
    bool pinDropped = false;
    std::string server;
  };
  // The background check of a bound room lands only while that room is still
  // bound; a bind's own check lands while its workspace is open.
  enum class Check { kBoundRoom, kBind };
  Checked checked(Check kind, const std::string& workspace, const std::string& room, const Result<RoomSummary>& got);
  // An unbind of `workspace`; false when another workspace is open now.
  bool unbound(const std::string& workspace);

  // A live push the room refused: telemetry pauses (a missing room or a
  // wrong PIN also marks the link in error). True when it was not paused.
  bool pauseTelemetry(const std::string& reason, bool linkError);

 private:
  // A binding file a read moved aside: the user must bind again.
  void logSetAside(const std::optional<BindingSetAside>& aside);
  void applyLocked(const AccountCloudBinding& b);

  Services& services_;
  const std::string dataDir_;
  mutable RankedMutex mu_{LockRank::kRoomLink, "engine.room"};
  std::string workspace_;
  RoomTarget target_;
  std::string state_ = "unbound";  // "unbound", "connected", "error"
  std::string name_;
  bool hasPin_ = false;
  std::string error_;
  std::string pausedReason_;
  RoomTarget checked_;  // server and room of the last passed check
  struct PendingBind {
    RoomTarget target;
    bool force = false;
  };
  std::optional<PendingBind> pending_;
};

}  // namespace vt::engine
