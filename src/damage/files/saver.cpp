/*
 * Turns a change's state into files and keeps track of the writes that failed. Under the mutex,
 * Saver holds at most one pending job; a thread in waitFor takes it, writes it with the mutex
 * released, then publishes the outcome to every waiter. The write puts remarks before session and
 * reports each result to FailureLog. That log keeps one entry per file and groups failed writes
 * into runs, calling its listener when a run begins or ends.
 */
#include "damage/files/saver.h"

#include <algorithm>
#include <utility>

namespace vt::damage {
namespace {

constexpr unsigned kDataFileMode = 0600;

}  // namespace

std::string_view persistFileLabel(std::string_view what) {
  if (what == "remarks") return "备注文件";
  if (what == "archive") return "存档文件";
  return "会话文件";
}

void FailureLog::record(std::string what, const Error& err, TimePoint at) {
  record(PersistFailure{std::move(what), err.fullText(), at});
}

// The listener is called only after the block releases mu_, because runChanged locks the same
// non-recursive mutex.
void FailureLog::record(PersistFailure failure) {
  bool began = false;
  {
    std::lock_guard lock(mu_);
    if (!run_.failing) {
      ++run_.number;
      run_.failing = true;
      run_.first = failure;
      began = true;
    }
    run_.latest = failure;
    // The key is copied first: failure is moved in the same call, and the order in which arguments
    // are evaluated is unspecified.
    std::string what = failure.what;
    failures_.insert_or_assign(std::move(what), Entry{std::move(failure), false});
  }
  if (began) runChanged();
}

void FailureLog::recordAtLoad(std::string what, const Error& err, TimePoint at) {
  std::lock_guard lock(mu_);
  PersistFailure failure{what, err.fullText(), at};
  failures_.insert_or_assign(std::move(what), Entry{std::move(failure), true});
}

void FailureLog::clear(std::string_view what) {
  bool ended = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = failures_.find(what); it != failures_.end()) failures_.erase(it);
    // Settled even when no entry was erased: after clearAll the map is empty while the run still
    // goes on, and this write ends it.
    ended = settleRunLocked();
  }
  if (ended) runChanged();
}

void FailureLog::clearAll() {
  // The files of another workspace come next; the run goes on until one of
  // them is written.
  std::lock_guard lock(mu_);
  failures_.clear();
}

// The caller holds mu_. Entries from a load don't keep a run going. If session failed at 21:30 and
// remarks at 21:31, clearing remarks sets latest back to the session failure and the run
// continues.
bool FailureLog::settleRunLocked() {
  if (!run_.failing) return false;
  const PersistFailure* left = nullptr;
  for (const auto& [what, entry] : failures_) {
    if (!entry.atLoad && (left == nullptr || entry.failure.at > left->at)) left = &entry.failure;
  }
  if (left != nullptr) {
    run_.latest = *left;
    return false;
  }
  run_.failing = false;
  run_.latest.reset();
  return true;
}

std::optional<PersistFailure> FailureLog::newest() const {
  std::lock_guard lock(mu_);
  const PersistFailure* newest = nullptr;
  for (const auto& [what, entry] : failures_) {
    if (newest == nullptr || entry.failure.at > newest->at) newest = &entry.failure;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

bool FailureLog::empty() const {
  std::lock_guard lock(mu_);
  return failures_.empty();
}

SaveRun FailureLog::run() const {
  std::lock_guard lock(mu_);
  return run_;
}

void FailureLog::onRunChange(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  onRunChange_ = std::move(fn);
}

void FailureLog::runChanged() {
  // Calling a copy with mu_ free lets the listener read the log without deadlock.
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = onRunChange_;
  }
  if (fn) fn();
}

void Saver::setWriter(platform::FileWriter writer) {
  std::lock_guard lock(mu_);
  writer_ = std::move(writer);
}

void Saver::enqueue(SaveJob job) {
  std::lock_guard lock(mu_);
  queuedRev_ = std::max(queuedRev_, job.rev);
  pending_ = std::move(job);
}

bool Saver::remarksOwed() const {
  std::lock_guard lock(mu_);
  return remarksFailed_ || writingRemarks_ || (pending_ && pending_->remarks);
}

SaveOutcome Saver::waitFor(std::uint64_t rev) {
  std::unique_lock lock(mu_);
  for (;;) {
    // With 4 being written and 5 then 6 queued, job 6 replaces 5; once it is done, doneRev_ is 6
    // and both waiters get its outcome.
    if (doneRev_ >= rev || queuedRev_ < rev) {
      return doneRev_ >= rev ? lastOutcome_ : SaveOutcome{};
    }
    if (!writing_ && pending_) {
      SaveJob job = std::move(*pending_);
      // A moved-from optional still holds a value, so without the reset the job would be taken
      // again.
      pending_.reset();
      writing_ = true;
      writingRemarks_ = job.remarks.has_value();
      // write locks mu_ itself, so it must be free here; writing_ keeps other threads from
      // starting a second write.
      lock.unlock();
      SaveOutcome outcome = write(job);
      lock.lock();
      // A job without remarks leaves the flag as it was.
      if (job.remarks) remarksFailed_ = outcome.NotSaved && outcome.NotSaved->what == "remarks";
      writing_ = false;
      writingRemarks_ = false;
      doneRev_ = job.rev;
      lastOutcome_ = std::move(outcome);
      done_.notify_all();
      continue;
    }
    done_.wait(lock);
  }
}

void Saver::drain() {
  std::uint64_t rev = 0;
  {
    std::lock_guard lock(mu_);
    rev = queuedRev_;
  }
  (void)waitFor(rev);
}

SaveOutcome Saver::write(const SaveJob& job) {
  platform::FileWriter writer;
  {
    std::lock_guard lock(mu_);
    writer = writer_;
  }
  if (!writer) writer = &platform::atomicWriteFile;
  const TimePoint at = nowFrom(job.now);

  if (job.remarks) {
    if (auto st = WriteSharedRemarksFile(job.remarksPath, *job.remarks, job.now, writer)) {
      log_.clear("remarks");
    } else {
      log_.record("remarks", st.error(), at);
      // remarks.json wins over the session file's copies at the next load, so
      // a session file holding a remark the shared file lacks would bring
      // the old remark back: neither file takes this change.
      return SaveOutcome{PersistFailure{"remarks", st.error().fullText(), at}};
    }
  }

  // Checked after the remarks, which are therefore still written while the session file is held.
  if (job.sessionHeld) {
    PersistFailure held{"session", "会话文件无法读取，也无法移开，改动暂不写入", at};
    log_.record(held);
    return SaveOutcome{std::move(held)};
  }
  if (!job.session || job.sessionPath.empty()) return {};
  const std::string bytes = encodeSessionFile(*job.session);
  if (auto st = writer(job.sessionPath, bytes, kDataFileMode)) {
    log_.clear("session");
    return {};
  } else {
    log_.record("session", st.error(), at);
    return SaveOutcome{PersistFailure{"session", st.error().fullText(), at}};
  }
}

}  // namespace vt::damage
