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

}  // namespace vt::engine
