/*
 * Keeps, under one mutex, which workspace is current, the room target it is linked to, and the
 * state of that link. start() seeds the target, enter() replaces it on a workspace switch, and
 * bind() edits it in place. None of them contacts the room: the result of a check comes back
 * through checked(), which drops it if the workspace has changed since. A bind can also wait in
 * pending_ for a later enter() to carry it into another workspace. Binding files are read and
 * saved without the mutex held.
 */
#include "engine/room/room_link.h"

#include <mutex>

#include "common/text.h"
#include "engine/seams.h"
#include "engine/status.h"
#include "engine/workspaces/workspace_state.h"
#include "protocol/room.h"

namespace vt::engine {

RoomLink::RoomLink(Services& services, std::string dataDir, std::string server)
    : services_(services), dataDir_(std::move(dataDir)), workspace_(kManualWorkspace) {
  target_.server = std::move(server);
}

RoomTarget RoomLink::target() const {
  std::lock_guard lock(mu_);
  return target_;
}

// Both values come from one lock, so the target belongs to the workspace returned with it.
std::pair<std::string, RoomTarget> RoomLink::current() const {
  std::lock_guard lock(mu_);
  return {workspace_, target_};
}

bool RoomLink::connected() const {
  std::lock_guard lock(mu_);
  return state_ == "connected";
}

// Stricter than connected(), because bind() changes the target without touching state_. Linked to
// ROOM1 and rebound to ROOM2, connected() stays true while this turns false until a check for
// ROOM2 passes.
bool RoomLink::confirmed() const {
  std::lock_guard lock(mu_);
  return state_ == "connected" && checked_.room == target_.room && checked_.server == target_.server;
}

LiveRoomTarget RoomLink::liveTarget() const {
  std::lock_guard lock(mu_);
  return {target_, state_ == "connected" && pausedReason_.empty() && protocol::IsValidRoomCode(target_.room)};
}

std::string RoomLink::pausedReason() const {
  std::lock_guard lock(mu_);
  return pausedReason_;
}

// HasPin is what the room last reported; PinSet tells whether a PIN is stored in the target here.
void RoomLink::fillStatus(Snapshot& s) const {
  std::lock_guard lock(mu_);
  s.ServerURL = target_.server;
  s.RoomCode = target_.room;
  s.RoomName = name_;
  s.HasPin = hasPin_;
  s.PinSet = !text::isBlank(target_.pin);
  s.CloudStatus = state_;
  s.CloudError = error_;
}

// A failed re-save is logged, and the binding that was read is still returned.
std::optional<AccountCloudBinding> RoomLink::readBinding(const std::string& workspace) {
  Status resaved;
  std::optional<BindingSetAside> aside;
  auto b = readAccountCloudBinding(dataDir_, workspace, services_.now(), &resaved, &aside);
  if (!resaved) services_.log("error", "保存账号房间绑定失败: " + resaved.error().message);
  logSetAside(aside);
  return b;
}

void RoomLink::logSetAside(const std::optional<BindingSetAside>& aside) {
  if (!aside) return;
  const auto [level, message] = bindingSetAsideLine(*aside);
  services_.log(level, message);
}

Status RoomLink::saveBinding(const std::string& workspace, const AccountCloudBinding& binding) {
  Status saved = saveAccountCloudBinding(dataDir_, workspace, binding, services_.now());
  if (!saved) services_.log("error", "保存账号房间绑定失败: " + saved.error().message);
  return saved;
}

// The caller must hold mu_. Room and PIN are replaced even by empty values, but an empty server
// keeps the current one.
void RoomLink::applyLocked(const AccountCloudBinding& b) {
  target_.room = b.RoomCode;
  target_.pin = b.Pin;
  if (!b.ServerURL.empty()) target_.server = b.ServerURL;
}

void RoomLink::start(const std::string& optServer, const std::string& optRoom, const std::string& optPin) {
  // Read before the lock: the binding file may be saved again sealed.
  const std::string code = protocol::NormalizeRoomCode(optRoom);
  std::optional<AccountCloudBinding> stored;
  std::optional<BindingSetAside> aside;
  // A room code given in the options wins, so the stored binding is not read at all.
  if (code.empty()) stored = readAccountCloudBinding(dataDir_, kManualWorkspace, services_.now(), nullptr, &aside);
  logSetAside(aside);
  std::lock_guard lock(mu_);
  if (!text::isBlank(optServer)) target_.server = protocol::NormalizeServerURL(optServer);
  if (!code.empty()) {
    target_.room = code;
    target_.pin = text::trim(optPin);
    pending_ = PendingBind{target_, true};
  } else if (stored && !stored->RoomCode.empty()) {
    applyLocked(*stored);
  }
  // With no room in the options, a PIN given there fills in only where the stored binding brought
  // none.
  if (!text::isBlank(optPin) && target_.pin.empty()) target_.pin = text::trim(optPin);
}

RoomLink::Entered RoomLink::enter(const std::string& workspace, const std::optional<AccountCloudBinding>& stored,
                                  bool takePending) {
  Entered out;
  std::lock_guard lock(mu_);
  if (takePending && pending_ && !pending_->target.room.empty()) {
    // Taken out of pending_ even if the stored room wins below, so one bind is offered to a single
    // workspace.
    const PendingBind taken = *std::exchange(pending_, std::nullopt);
    // An unforced bind yields to a room the workspace already has stored; a forced one replaces
    // it.
    if (taken.force || !stored || stored->RoomCode.empty()) {
      out.replaced = AccountCloudBinding{taken.target.server, taken.target.room, taken.target.pin, "", taken.force};
      // Must be worked out before target_ is overwritten below, since it compares with the room
      // being left.
      out.keptConnection = state_ == "connected" && target_.room == taken.target.room;
    }
  }
  workspace_ = workspace;
  // The previous workspace's room and PIN must not carry over; its server stays unless the applied
  // binding names one.
  target_.room.clear();
  target_.pin.clear();
  if (out.replaced) {
    applyLocked(*out.replaced);
  } else if (stored && !stored->RoomCode.empty()) {
    applyLocked(*stored);
  }
  if (out.keptConnection) {
    state_ = "connected";
  } else {
    state_ = "unbound";
    name_.clear();
    hasPin_ = false;
  }
  error_.clear();
  pausedReason_.clear();
  out.target = target_;
  return out;
}

// The flag is true when there is a room but no connection, as after goOffline(), which keeps the
// target.
RoomLink::Resumed RoomLink::resume(const std::optional<AccountCloudBinding>& stored) {
  std::lock_guard lock(mu_);
  if (target_.room.empty() && stored && !stored->RoomCode.empty()) applyLocked(*stored);
  return {!target_.room.empty() && state_ != "connected", target_};
}

void RoomLink::goOffline() {
  std::lock_guard lock(mu_);
  state_ = "unbound";
  error_.clear();
  pausedReason_.clear();
}

std::pair<std::string, RoomTarget> RoomLink::bind(const std::string& server, const std::string& room, bool clear,
                                                  const std::string& pin) {
  std::lock_guard lock(mu_);
  const RoomTarget before = target_;
  if (!server.empty()) target_.server = protocol::NormalizeServerURL(server);
  if (!room.empty()) {
    target_.room = protocol::NormalizeRoomCode(room);
  } else if (clear) {
    target_.room.clear();
  }
  // A PIN never follows the room code to another room or server.
  if (!text::isBlank(pin)) {
    target_.pin = text::trim(pin);
  } else if (target_.room.empty() || target_.room != before.room || target_.server != before.server) {
    // Rebinding the same room and server with a blank PIN keeps the stored one; going from ROOM1
    // to ROOM2 clears it.
    target_.pin.clear();
  }
  pausedReason_.clear();
  return {workspace_, target_};
}

void RoomLink::setSessionBind(const RoomTarget& target, bool force) {
  std::lock_guard lock(mu_);
  if (target.room.empty()) {
    pending_.reset();
  } else {
    pending_ = PendingBind{target, force};
  }
}

// Makes the manual workspace's room win over a stored one at the next enter() that takes the
// pending bind.
void RoomLink::forceSessionBind() {
  std::lock_guard lock(mu_);
  if (workspace_ == kManualWorkspace && !target_.room.empty()) pending_ = PendingBind{target_, true};
}

RoomLink::Checked RoomLink::checked(Check kind, const std::string& workspace, const std::string& room,
                                    const Result<RoomSummary>& got) {
  Checked out;
  std::lock_guard lock(mu_);
  if (workspace_ != workspace) return out;  // a switch came first
  // A kBind result is not compared with the target's room, so later steps that depend on the room
  // test it themselves.
  if (kind == Check::kBoundRoom && target_.room != room) return out;
  out.landed = true;
  if (!got) {
    state_ = "error";
    error_ = got.error().message;
    pausedReason_ = error_;
    return out;
  }
  state_ = "connected";
  checked_ = {target_.server, room, ""};
  error_.clear();
  pausedReason_.clear();
  name_ = got->Room.Name;
  hasPin_ = got->HasPin;
  if (!got->HasPin && !target_.pin.empty() && target_.room == room) {
    target_.pin.clear();
    out.pinDropped = true;
    // Without this, the next enter() to take the pending bind would bring the dropped PIN back.
    if (kind == Check::kBind && pending_ && pending_->target.room == room) pending_->target.pin.clear();
  }
  out.server = target_.server;
  return out;
}

// Resets the link state only; clearing the room from the target is bind()'s part.
bool RoomLink::unbound(const std::string& workspace) {
  std::lock_guard lock(mu_);
  if (workspace_ != workspace) return false;
  state_ = "unbound";
  error_.clear();
  name_.clear();
  hasPin_ = false;
  return true;
}

// Returns true just for the step from running to paused; later calls replace the reason. Without
// linkError the link stays "connected", but liveTarget() reports it as not live.
bool RoomLink::pauseTelemetry(const std::string& reason, bool linkError) {
  std::lock_guard lock(mu_);
  const bool wasPaused = !pausedReason_.empty();
  pausedReason_ = reason;
  if (linkError) {
    state_ = "error";
    error_ = reason;
  }
  return !wasPaused;
}

}  // namespace vt::engine
