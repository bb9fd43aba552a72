#pragma once

// Lock-order checking. Each lock of an object gets a rank; a thread may take
// a lock only when its rank is above every rank it already holds, so a wrong
// order fails at once in a test instead of deadlocking a user some night.
// The check costs a thread-local vector push per lock; it is on in debug
// builds and in every test program (setLockRankChecking), off otherwise.

#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace vt {

// Higher ranks are taken later (inner locks).
enum class LockRank : int {
  kAccount = 10,    // engine account workspace (held across a switch)
  kSettingsWrite = 15,  // settings file writer, held across the write (nothing else is held)
  kLivePush = 20,   // engine live push, held across a room push
  kCrew = 30,       // crew evidence caches
  kGameRecord = 45, // engine post-game record of seen and captured games (a leaf)
  kMigration = 50,  // engine legacy migration
  kSetupSync = 60,  // group-setup sync (taken alone)
  kOutbox = 70,     // room outbox of finished games (its file is written under it; the status reads none of it)
  kWorkspace = 75,  // the open workspace's record (a leaf)
  kSettings = 76,   // settings (reads the room link's server while held)
  kRoomLink = 78,   // the bound room and its state (a leaf but for the hub)
  // post-game and recent matches: leaves, taken inside `mu` or alone
  kDelivered = 80,  // the last delivered game and the pushed count
  kImageCache = 82, // the client's images for the panel
  // the client session and the live telemetry: leaves, nothing is called under them
  kSession = 84,    // engine client session (connection, summoner, phase, seats)
  kModeGate = 85,   // engine counted-mode labels
  kLive = 86,       // engine live telemetry state (the push lock is kLivePush)
  kDataFiles = 88,  // engine notices of the data files set aside or failing to save (a leaf)
  kUIHub = 90,      // UI change hub (a leaf)
};

void setLockRankChecking(bool on);
[[nodiscard]] bool lockRankChecking();

// What happens on a violation; the default prints both ranks and aborts.
using LockRankViolationFn = void (*)(std::string_view taking, int takingRank, int heldRank);
LockRankViolationFn setLockRankViolationHandler(LockRankViolationFn fn);

// Called where a thread is about to wait on a peer: holding any of `ranks`
// there is reported like an order violation (`what` names the wait, the
// ranks given are 0 and the one held).
void checkNotHeld(std::string_view what, std::initializer_list<LockRank> ranks);

namespace lock_rank_detail {
void acquire(LockRank r, std::string_view name);
void release(LockRank r);
}  // namespace lock_rank_detail

// A mutex that checks its rank on every hold, shared holds included.
// Meets Lockable (and SharedLockable over a shared mutex), so lock_guard,
// unique_lock and shared_lock work as usual.
template <class M>
class BasicRankedMutex {
 public:
  BasicRankedMutex(LockRank rank, std::string_view name) : rank_(rank), name_(name) {}
  void lock() {
    lock_rank_detail::acquire(rank_, name_);
    mu_.lock();
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    lock_rank_detail::acquire(rank_, name_);
    return true;
  }
  void unlock() {
    mu_.unlock();
    lock_rank_detail::release(rank_);
  }
  void lock_shared()
    requires requires(M m) { m.lock_shared(); }
  {
    lock_rank_detail::acquire(rank_, name_);
    mu_.lock_shared();
  }
  bool try_lock_shared()
    requires requires(M m) { m.try_lock_shared(); }
  {
    if (!mu_.try_lock_shared()) return false;
    lock_rank_detail::acquire(rank_, name_);
    return true;
  }
  void unlock_shared()
    requires requires(M m) { m.unlock_shared(); }
  {
    mu_.unlock_shared();
    lock_rank_detail::release(rank_);
  }

 private:
  M mu_;
  LockRank rank_;
  std::string_view name_;
};

using RankedMutex = BasicRankedMutex<std::mutex>;
using RankedSharedMutex = BasicRankedMutex<std::shared_mutex>;

}  // namespace vt
