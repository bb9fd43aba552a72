#include "engine/collaborators.h"

#include <utility>

#include "common/json_fields.h"

namespace vt::engine {

bool IdleHUDController::Visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool IdleHUDController::Toggle() {
  std::lock_guard lock(mu_);
  visible_ = !visible_;
  return visible_;
}

void IdleHUDController::Show() {
  std::lock_guard lock(mu_);
  visible_ = true;
}

void IdleHUDController::Update(const HUDState& st) {
  std::lock_guard lock(mu_);
  state_ = st;
  ++updates_;
}

HUDState IdleHUDController::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::uint64_t IdleHUDController::Updates() const {
  std::lock_guard lock(mu_);
  return updates_;
}

}  // namespace vt::engine
