/*
 * Stands in for the real collaborators: a push is refused with an error instead of being silently
 * lost, while the app version and the HUD visibility are only remembered, each under its object's
 * own mutex.
 */
#include "engine/collaborators.h"

#include <utility>

#include "common/json_fields.h"

namespace vt::engine {

Result<IngestResponse> RoomClient::PushMatchIngest(const Ctx&, std::string_view, std::string_view, std::string_view,
                                                   MatchIngestPayload) {
  return fail("未接入云端房间客户端");
}

void NullRoomClient::SetAppVersion(std::string_view version) {
  std::lock_guard lock(mu_);
  version_ = std::string(version);
}

std::string NullRoomClient::AppVersion() const {
  std::lock_guard lock(mu_);
  return version_;
}

bool IdleHUDController::Visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool IdleHUDController::Toggle() {
  std::lock_guard lock(mu_);
  // Flipped and read under one lock, so concurrent toggles each return their own result.
  visible_ = !visible_;
  return visible_;
}

void IdleHUDController::Show() {
  std::lock_guard lock(mu_);
  visible_ = true;
}

}  // namespace vt::engine
