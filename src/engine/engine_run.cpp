// The root's long-running tasks: the run loop that starts them (the update
// loop, the manual workspace's room check, the live telemetry loop, then the
// client session), and the damage fan-out that passes the night's changes on
// to the status, the HUD and the setup sync.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/live/live_telemetry.h"
#include "engine/room/room_link.h"
#include "engine/room/setup_sync.h"
#include "engine/session/client_session.h"
#include "engine/session/session_internal.h"
#include "updater/swap.h"

namespace vt::engine {

using namespace std::chrono_literals;
using session::LinkedScope;

namespace {

constexpr auto kUpdateCheckLimit = 25s;

}  // namespace

updater::RequestContext updateRequestContext(const Ctx& ctx) {
  updater::RequestContext rc{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) rc.deadline = ctx.deadline();
  return rc;
}

void Engine::Run(const Ctx& ctx) {
  // 1. Leftovers of an earlier update beside the executable.
  std::call_once(leftoverOnce, [this] {
    leftoverCleanup = updater::CleanupOldBinariesAsync(updater::ResolveExecutablePath(), dataDir);
  });
  // 2. The update loop.
  if (!disableAutoUpdate) {
    tasks.spawn("update-loop", [this, ctx](std::stop_token stop) {
      LinkedScope scope(ctx, std::move(stop));
      runUpdateLoop(scope.ctx);
    });
  }
  // 3. The room check of the manual workspace.
  if (const RoomTarget bound = roomLink->target(); !bound.room.empty()) {
    tasks.spawn("verify-manual-room",
                [this, bound](std::stop_token stop) { verifyBoundRoomForAccount(kManualWorkspace, bound, stop); });
  }
  // 4. The live telemetry loop.
  tasks.spawn("live-client", [this, ctx](std::stop_token stop) {
    LinkedScope scope(ctx, std::move(stop));
    live->run(scope.ctx);
  });

  // 5. Discovery and one session at a time.
  clientSession->run(ctx);
}

void Engine::runUpdateLoop(const Ctx& ctx) {
  if (!ctx.sleepFor(timings.updateFirstDelay)) return;
  auto check = [&] {
    if (upd->Snapshot().AutoCheck) upd->CheckNow(updateRequestContext(Ctx::child(ctx, kUpdateCheckLimit)));
    upd->TryAutoInstallIfIdle();
  };
  check();
  using Steady = std::chrono::steady_clock;
  auto nextCheck = Steady::now() + timings.updateCheckInterval;
  auto nextInstall = Steady::now() + timings.updateInstallInterval;
  while (!ctx.done()) {
    const auto next = std::min(nextCheck, nextInstall);
    if (!ctx.sleepFor(next - Steady::now()) && ctx.done()) return;
    const auto at = Steady::now();
    if (at >= nextCheck) {
      check();
      nextCheck = at + timings.updateCheckInterval;
    } else if (at >= nextInstall) {
      upd->TryAutoInstallIfIdle();
      nextInstall = at + timings.updateInstallInterval;
    }
  }
}

void Engine::runDamageFanout(std::stop_token stop) {
  // The change signal and a steady tick, whichever comes first.
  auto d = DamageShared();
  auto next = std::chrono::steady_clock::now() + timings.setupSync.tick;
  for (;;) {
    const bool changedNow = d->Changes().wait_until(stop, next);
    if (stop.stop_requested()) return;
    if (changedNow) {
      // A load (a demo left, say) or a save that began or ended a run.
      reportDataFiles();
      syncHUD();
      scheduleSetupPush(timings.setupSync.debounce);
      continue;
    }
    if (std::chrono::steady_clock::now() >= next) {
      next += timings.setupSync.tick;
      scheduleSetupPush(0ms);
    }
  }
}

void Engine::scheduleSetupPush(std::chrono::milliseconds delay) { setupSync->schedule(delay); }

}  // namespace vt::engine
