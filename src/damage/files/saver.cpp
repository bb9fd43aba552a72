#include "damage/files/saver.h"

#include <algorithm>
#include <utility>

namespace vt::damage {
namespace {

constexpr unsigned kDataFileMode = 0600;

}  // namespace

void FailureLog::record(std::string what, const Error& err, TimePoint at) {
  record(PersistFailure{std::move(what), err.fullText(), at});
}

void FailureLog::record(PersistFailure failure) {
  std::lock_guard lock(mu_);
  std::string what = failure.what;
  failures_.insert_or_assign(std::move(what), std::move(failure));
}

void FailureLog::clear(std::string_view what) {
  std::lock_guard lock(mu_);
  if (auto it = failures_.find(what); it != failures_.end()) failures_.erase(it);
}

void FailureLog::clearAll() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

std::optional<PersistFailure> FailureLog::newest() const {
  std::lock_guard lock(mu_);
  const PersistFailure* newest = nullptr;
  for (const auto& [what, failure] : failures_) {
    if (newest == nullptr || failure.at > newest->at) newest = &failure;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

bool FailureLog::empty() const {
  std::lock_guard lock(mu_);
  return failures_.empty();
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
    if (doneRev_ >= rev || queuedRev_ < rev) {
      return doneRev_ >= rev ? lastOutcome_ : SaveOutcome{};
    }
    if (!writing_ && pending_) {
      SaveJob job = std::move(*pending_);
      pending_.reset();
      writing_ = true;
      writingRemarks_ = job.remarks.has_value();
      lock.unlock();
      SaveOutcome outcome = write(job);
      lock.lock();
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

  if (job.sessionHeld) {
    return SaveOutcome{PersistFailure{"session", "会话文件无法读取，也无法移开，改动暂不写入", at}};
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
