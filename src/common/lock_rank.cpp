#include "common/lock_rank.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vt {
namespace {

#ifdef NDEBUG
std::atomic<bool> checking{false};
#else
std::atomic<bool> checking{true};
#endif

void abortOnViolation(std::string_view taking, int takingRank, int heldRank) {
  std::fprintf(stderr, "lock order violated: taking %.*s (rank %d) while holding rank %d\n",
               static_cast<int>(taking.size()), taking.data(), takingRank, heldRank);
  std::abort();
}

std::atomic<LockRankViolationFn> onViolation{&abortOnViolation};

// Ranks this thread holds, in the order taken. Kept even while checking is
// off, so switching it on mid-run never sees a release without its acquire.
thread_local std::vector<int> held;

}  // namespace

void setLockRankChecking(bool on) { checking.store(on, std::memory_order_relaxed); }
bool lockRankChecking() { return checking.load(std::memory_order_relaxed); }

LockRankViolationFn setLockRankViolationHandler(LockRankViolationFn fn) {
  return onViolation.exchange(fn ? fn : &abortOnViolation);
}

void checkNotHeld(std::string_view what, std::initializer_list<LockRank> ranks) {
  if (!checking.load(std::memory_order_relaxed)) return;
  for (const int h : held) {
    for (const LockRank r : ranks) {
      if (h == static_cast<int>(r)) onViolation.load()(what, 0, h);
    }
  }
}

namespace lock_rank_detail {

void acquire(LockRank r, std::string_view name) {
  const int rank = static_cast<int>(r);
  if (checking.load(std::memory_order_relaxed) && !held.empty()) {
    const int top = *std::max_element(held.begin(), held.end());
    if (rank <= top) onViolation.load()(name, rank, top);
  }
  held.push_back(rank);
}

void release(LockRank r) {
  const int rank = static_cast<int>(r);
  // Locks may be released in any order; drop the newest hold of this rank.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (*it == rank) {
      held.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace lock_rank_detail
}  // namespace vt
