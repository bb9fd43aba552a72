// The co-play warm-up: fills the co-play store from the client's match
// history in the background, at most one at a time, two requests in flight,
// the first twenty games at once and the rest paced, on its own budget that
// the caller's cancellation does not reach. Its results carry the crew
// generation they started under and are dropped after a reset.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/session_internal.h"
#include "lcu/social.h"

namespace vt::engine {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kUnpacedFirst = 20;
constexpr int kInFlight = 2;
// Only a usable game answer resets the run, so 503, 404, 503, 429 also reaches three.
constexpr int kThrottledInARow = 3;
constexpr auto kGameFetchLimit = 3s;

bool contains(const std::vector<std::string>& v, const std::string& id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

// One batch's shared state: the run of throttled answers and the slots.
struct Batch {
  std::mutex mu;
  // The _any variant is needed because the slot wait also takes a stop token.
  std::condition_variable_any cv;
  int throttled = 0;
  bool stop = false;
  int inFlight = 0;
};

}  // namespace

// What one warm-up needs, copied at its start so that a later change of account cannot mix into
// it. The background task and its fetch threads share it.
struct Engine::WarmJob {
  std::uint64_t gen = 0;
  LCUClientPtr client;
  std::string puuid;
  std::int64_t summonerID = 0;
  std::chrono::milliseconds pace{};
  std::vector<std::string> missing;
  Ctx budget = Ctx::background();
  std::shared_ptr<OneShot> done;
};

void Engine::warmCoplayCache(const Ctx& ctx, const LCUClientPtr& client, const std::vector<std::string>& ids,
                             std::chrono::milliseconds wait) {
  warmCoplayCacheWithOptions(ctx, client, ids, wait, true);
}

// Leaves the recent game order alone when ids are given; with no usable ids it falls back on the
// stored order like the other entry point.
void Engine::warmCoplayRecordsOnly(const Ctx& ctx, const LCUClientPtr& client, const std::vector<std::string>& ids,
                                   std::chrono::milliseconds wait) {
  warmCoplayCacheWithOptions(ctx, client, ids, wait, false);
}

// Works out which games are missing, then starts a warm-up or joins the running one, and
// optionally waits. The engine lock is released before the crew lock is taken. Deciding and
// marking the record as warming happen in one crew section, so two callers cannot both start a
// job.
void Engine::warmCoplayCacheWithOptions(const Ctx& ctx, const LCUClientPtr& client,
                                        const std::vector<std::string>& ids, std::chrono::milliseconds wait,
                                        bool replaceOrder) {
  if (!client) return;
  auto job = std::make_shared<WarmJob>();
  job->client = client;
  std::chrono::milliseconds budget{};
  {
    std::shared_lock lock(mu);
    job->puuid = localPUUID;
    job->summonerID = localSummonerID;
    job->pace = timings.coplayTailDelay;
    budget = timings.coplayWarmBudget;
  }
  // Only decimal ids: they become part of a client path.
  std::vector<std::string> clean = cleanWarmIDs(ids);

  std::shared_ptr<OneShot> waitOn;
  bool start = false;
  crew.withLockedMut([&](CrewRecord& r) {
    job->gen = r.generation;
    // Given ids become the new order when replaceOrder is set. An empty list never wipes the
    // order; the stored one is warmed instead.
    if (replaceOrder || clean.empty()) {
      if (!clean.empty()) {
        r.recentGameOrder = clean;
      } else {
        clean = cleanWarmIDs(r.recentGameOrder);
      }
    }
    std::vector<std::string> missing;
    for (const auto& id : clean) {
      if (!r.coplayByGameID.contains(id)) missing.push_back(id);
    }
    const bool friendsStale = r.friendsFetchedAt == TimePoint{} || now() - r.friendsFetchedAt >= kFriendsMaxAge;
    // With every game already stored, a stale friends list is still reason enough to run.
    if (missing.empty() && !friendsStale) return;
    // A joining caller hands over its missing ids without repeats and waits on the running job's
    // signal; its own job object is dropped.
    if (r.warming) {
      for (const auto& id : missing) {
        if (!contains(r.pendingWarmIDs, id)) r.pendingWarmIDs.push_back(id);
      }
      waitOn = r.warmDoneCh;
      return;
    }
    job->missing = std::move(missing);
    job->budget = Ctx::fresh(budget);
    job->done = std::make_shared<OneShot>();
    r.warming = true;
    r.warmDoneCh = job->done;
    r.warmCancel = [b = job->budget] { b.cancel(); };
    waitOn = job->done;
    start = true;
  });

  if (start) {
    const bool spawned = tasks.spawn("coplay-warmup", [this, job](std::stop_token stop) {
      // The engine's own shutdown ends the budget too.
      std::stop_callback onStop(stop, [b = job->budget] { b.cancel(); });
      runCoplayWarmup(job);
    });
    if (!spawned) {
      // Undoes the start so that later calls are not held up by a job that never ran. After a
      // reset the record belongs to a newer generation and is left alone. The signal fires in both
      // cases, since others may already be waiting on it.
      crew.withLockedMut([&](CrewRecord& r) {
        if (r.generation != job->gen) return;
        r.warming = false;
        r.warmCancel = nullptr;
        r.pendingWarmIDs.clear();
      });
      job->done->fire();
    }
  }
  if (wait > 0ms && waitOn) {
    // The wait ends at the caller's deadline or after the given time, whichever is earlier.
    // Running out of time does not stop the warm-up.
    const auto until = std::min(ctx.deadline(), std::chrono::steady_clock::now() + wait);
    (void)waitOn->waitUntil(ctx.token(), until);
  }
}

void Engine::runCoplayWarmup(const std::shared_ptr<WarmJob>& job) {
  // Runs on every way out of the function. The record is cleared before the signal fires, so a
  // woken waiter no longer finds this job marked as warming.
  struct Finish {
    Engine* e;
    const std::shared_ptr<WarmJob>& job;
    ~Finish() {
      job->budget.cancel();
      e->crew.withLockedMut([&](CrewRecord& r) {
        if (r.generation != job->gen) return;  // a reset owns the record now
        r.warming = false;
        r.warmCancel = nullptr;
        r.pendingWarmIDs.clear();
        r.coplayWarmedAt = e->now();
      });
      job->done->fire();
      e->notifyUI();
    }
  } finish{this, job};

  crew.refreshFriendsIfStale(session::netCtx(job->budget), job->client.get());

  const auto& ids = job->missing;
  // With 35 missing games, 20 are fetched without pauses and shown by the first notifyUI, then 15
  // follow with a pause before each. The limit on requests in flight holds for both batches.
  if (ids.size() > kUnpacedFirst) {
    fetchWarmBatch(job, {ids.begin(), ids.begin() + kUnpacedFirst}, 0ms);
    notifyUI();
    fetchWarmBatch(job, {ids.begin() + kUnpacedFirst, ids.end()}, job->pace);
  } else {
    fetchWarmBatch(job, ids, 0ms);
  }

  // Ids queued by callers that joined while this ran.
  while (!job->budget.done()) {
    std::vector<std::string> queued;
    bool over = false;
    crew.withLockedMut([&](CrewRecord& r) {
      if (r.generation != job->gen || r.pendingWarmIDs.empty()) {
        over = true;
        return;
      }
      for (const auto& id : r.pendingWarmIDs) {
        // Checked again because the batches before may have stored an id after it was queued.
        if (!r.coplayByGameID.contains(id)) queued.push_back(id);
      }
      r.pendingWarmIDs.clear();
    });
    // A queue holding nothing but stored games ends the job as well.
    if (over || queued.empty()) break;
    fetchWarmBatch(job, queued, job->pace);
  }
}

// Starts one thread per id but lets only kInFlight of them run at a time, and returns once all
// started threads have ended. That lets the caller's next look at the store see their results.
void Engine::fetchWarmBatch(const std::shared_ptr<WarmJob>& job, const std::vector<std::string>& ids,
                            std::chrono::milliseconds pace) {
  if (ids.empty() || job->budget.done()) return;
  auto batch = std::make_shared<Batch>();
  std::vector<std::jthread> fetches;
  for (const std::string& id : ids) {
    if (job->budget.done()) break;
    {
      std::lock_guard lock(batch->mu);
      if (batch->stop) break;
    }
    if (pace > 0ms && !job->budget.sleepFor(pace)) break;
    {
      std::unique_lock lock(batch->mu);
      // Waits for a free slot; false means the budget was cancelled or ran out first.
      if (!batch->cv.wait_until(lock, job->budget.token(), job->budget.deadline(),
                                [&] { return batch->inFlight < kInFlight; })) {
        break;
      }
      // Tested again because the fetches this one waited for may have set it meanwhile.
      if (batch->stop) break;
      ++batch->inFlight;
    }
    fetches.emplace_back([this, job, batch, id] {
      // Frees the slot on every return, after the record has been stored. The mutex is let go
      // before notifying, so the woken loop can take it at once.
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
          if (++batch->throttled >= kThrottledInARow) batch->stop = true;
        }
        return;
      }
      // An answer without content is skipped and leaves the throttle count as it is.
      if (!detail.isObject() || detail.members()->empty()) return;
      {
        std::lock_guard lock(batch->mu);
        batch->throttled = 0;
      }
      crew.storeCoplayRecordForGen(lcu::ExtractCoplayFromMatchDetail(detail, job->puuid, job->summonerID), job->gen);
    });
  }
  // Destroying a jthread joins it.
  fetches.clear();  // every started fetch has ended
}

}  // namespace vt::engine
