// Linked into every test program: lock-order checks run in every test,
// optimised builds included.
#include "common/lock_rank.h"

namespace {
const bool kLockRanksOn = [] {
  vt::setLockRankChecking(true);
  return true;
}();
}  // namespace
