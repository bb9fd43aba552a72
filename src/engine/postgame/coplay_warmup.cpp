// The co-play warm-up (coplay_warmup.h).

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/postgame/coplay_warmup.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/session/session_internal.h"
#include "lcu/rest.h"
#include "lcu/social.h"

namespace vt::engine {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kUnpacedFirst = 20;
constexpr int kInFlight = 2;
// Counted in the order answers arrive. Failures other than 503 and 429 neither add to the run nor
// end it.
constexpr int kThrottledInARow = 3;
constexpr auto kGameFetchLimit = 3s;

// One batch's shared state: the run of throttled answers and the slots.
struct Batch {
  std::mutex mu;
  // The _any variant is needed because the wait also takes the budget's stop token.
  std::condition_variable_any cv;
  int throttled = 0;
  bool stop = false;
  int inFlight = 0;
};

}  // namespace

struct CoplayWarmup::Job {
  std::uint64_t gen = 0;
  LCUClientPtr client;
  std::string puuid;
  std::int64_t summonerID = 0;
  std::chrono::milliseconds pace{};
  std::vector<std::string> missing;
  Ctx budget = Ctx::background();
  std::shared_ptr<OneShot> done;
};

void CoplayWarmup::warm(const Ctx& ctx, const LCUClientPtr& client, const std::vector<std::string>& ids,
                        std::chrono::milliseconds wait, bool replaceOrder) {
  if (!client) return;
  auto job = std::make_shared<Job>();
  job->client = client;
  // The summoner is read once, here, so the whole run extracts its games for the same player.
  const LocalIdentity me = session_.local();
  job->puuid = me.puuid;
  job->summonerID = me.summonerID;
  job->pace = timings_.pace;
  const std::chrono::milliseconds budget = timings_.budget;
  // Only decimal ids: they become part of a client path.
  std::vector<std::string> clean = cleanWarmIDs(ids);

  CrewEvidence& crew = crew_;
  const Ctx budgetCtx = Ctx::fresh(budget);
  auto done = std::make_shared<OneShot>();
  // The callback gives the crew record a way to end the run by cancelling its budget.
  WarmupClaim claim = crew.claimWarmup(std::move(clean), replaceOrder, services_.now(), done,
                                       [b = budgetCtx] { b.cancel(); });
  job->gen = claim.generation;
  const std::shared_ptr<OneShot> waitOn = claim.waitOn;
  if (claim.start) {
    job->missing = std::move(claim.missing);
    job->budget = budgetCtx;
    job->done = std::move(done);
    const bool spawned = services_.spawn("coplay-warmup", [this, job](std::stop_token stop) {
      // The engine's own shutdown ends the budget too.
      std::stop_callback onStop(stop, [b = job->budget] { b.cancel(); });
      run(job);
    });
    // Without a task no Finish will run, so the claim is released and the waiters are woken here;
    // otherwise they would sit out their whole wait.
    if (!spawned) {
      crew.endWarmup(job->gen, std::nullopt);
      job->done->fire();
    }
  }
  // Waits until the earlier of the caller's deadline and now + wait. Giving up leaves the run
  // going.
  if (wait > 0ms && waitOn) {
    const auto until = std::min(ctx.deadline(), std::chrono::steady_clock::now() + wait);
    (void)waitOn->waitUntil(ctx.token(), until);
  }
}

void CoplayWarmup::run(const std::shared_ptr<Job>& job) {
  // Runs on every way out of run(). The claim ends before `done` fires, so a released waiter no
  // longer finds the warm-up marked as running.
  struct Finish {
    CoplayWarmup& self;
    const std::shared_ptr<Job>& job;
    ~Finish() {
      job->budget.cancel();
      self.crew_.endWarmup(job->gen, self.services_.now());
      job->done->fire();
      self.services_.changed();
    }
  } finish{*this, job};

  CrewEvidence& crew = crew_;
  // Comes before the games and runs even when none are missing, since stale friends alone can
  // start a warm-up.
  crew.refreshFriendsIfStale(session::netCtx(job->budget), job->client.get());

  const auto& ids = job->missing;
  // With 24 ids, 20 go out unpaced and 4 paced, with a change notice in between; with exactly 20
  // there is one unpaced batch.
  if (ids.size() > kUnpacedFirst) {
    fetchBatch(job, {ids.begin(), ids.begin() + kUnpacedFirst}, 0ms);
    services_.changed();
    fetchBatch(job, {ids.begin() + kUnpacedFirst, ids.end()}, job->pace);
  } else {
    fetchBatch(job, ids, 0ms);
  }

  // Ids queued by callers that joined while this ran.
  while (!job->budget.done()) {
    // Late ids are paced even if the first batch was small. The batch is a new one, so a stop
    // after throttling does not carry over.
    const std::vector<std::string> queued = crew.takeQueuedWarmIDs(job->gen);
    if (queued.empty()) break;
    fetchBatch(job, queued, job->pace);
  }
}

void CoplayWarmup::fetchBatch(const std::shared_ptr<Job>& job, const std::vector<std::string>& ids,
                              std::chrono::milliseconds pace) {
  if (ids.empty() || job->budget.done()) return;
  auto batch = std::make_shared<Batch>();
  std::vector<std::jthread> fetches;
  for (const std::string& id : ids) {
    if (job->budget.done()) break;
    {
      // Checked before the pause to spare a useless sleep, and again after the wait for a slot,
      // because answers may arrive during both.
      std::lock_guard lock(batch->mu);
      if (batch->stop) break;
    }
    if (pace > 0ms && !job->budget.sleepFor(pace)) break;
    {
      std::unique_lock lock(batch->mu);
      if (!batch->cv.wait_until(lock, job->budget.token(), job->budget.deadline(),
                                [&] { return batch->inFlight < kInFlight; })) {
        break;
      }
      if (batch->stop) break;
      // The slot is taken here and not in the new thread, which might start late and let the loop
      // launch too many.
      ++batch->inFlight;
    }
    fetches.emplace_back([this, job, batch, id] {
      // Frees the slot on every return of the fetch, then wakes the launching loop. The lock is
      // dropped first so the woken thread need not wait for it.
      struct Release {
        Batch& b;
        ~Release() {
          {
            std::lock_guard lock(b.mu);
            --b.inFlight;
          }
          b.cv.notify_all();
        }
      } release{*batch};
      if (job->budget.done()) return;
      lcu::Value detail;
      auto got = job->client->GetJSON(session::within(job->budget, kGameFetchLimit),
                                      "/lol-match-history/v1/games/" + id, detail);
      if (!got) {
        const lcu::HTTPError* http = lcu::asHTTPError(got.error());
        if (http != nullptr && (http->StatusCode == 503 || http->StatusCode == 429)) {
          std::lock_guard lock(batch->mu);
          // After 429, 429 and a good answer the count is back at 0; a third 429 instead sets
          // stop. Fetches already under way still finish.
          if (++batch->throttled >= kThrottledInARow) batch->stop = true;
        }
        return;
      }
      // An empty answer is not stored and leaves the throttled count as it was.
      if (!detail.isObject() || detail.members()->empty()) return;
      {
        std::lock_guard lock(batch->mu);
        batch->throttled = 0;
      }
      // Stored before the thread ends, so once fetchBatch has joined its threads, the games it
      // handed over have been passed to the crew record.
      crew_.storeCoplayRecordForGen(lcu::ExtractCoplayFromMatchDetail(detail, job->puuid, job->summonerID), job->gen);
    });
  }
  fetches.clear();  // every started fetch has ended
}

}  // namespace vt::engine
