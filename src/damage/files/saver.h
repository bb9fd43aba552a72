// Writing the session and shared remarks files outside the engine's lock.
// A change is made under the lock and queued here as a copy of the state it
// leaves; the thread that made it then writes it after releasing the lock
// (or waits while another thread writes a newer one), so readers never wait
// for a disk. Saves happen in revision order, and when changes queue up
// behind a slow write only the newest state is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/error.h"
#include "damage/files/remarks_file.h"
#include "damage/files/session_file.h"
#include "platform/atomic_file.h"

namespace vt::damage {

// A write that failed; the failure stays readable for the panel and the log
// until a write of the same file succeeds.
struct PersistFailure {
  std::string what;     // "session", "remarks", "archive"
  std::string message;  // what went wrong, the OS error text last
  TimePoint at;
  bool operator==(const PersistFailure&) const = default;
};

// The file a PersistFailure names, as the user reads it: "会话文件",
// "备注文件" or "存档文件".
[[nodiscard]] std::string_view persistFileLabel(std::string_view what);

// A data file that a load could not read: moved aside to `copy`, or left
// where it is when even that failed (`copy` empty; nothing is written over
// it then).
struct SetAsideFile {
  std::string what;    // "session", "remarks"
  std::string path;
  std::string copy;
  std::string reason;  // why it could not be read, and why it could not be moved
  bool operator==(const SetAsideFile&) const = default;
};

// The night's saves as a run of failures: from the first failed write to
// the next write after which no file is failing. A workspace switch ends no
// run: only a save that succeeds does.
struct SaveRun {
  std::uint64_t number = 0;  // runs of failures so far; 0 while none began
  bool failing = false;
  std::optional<PersistFailure> first;   // the run's first failure
  std::optional<PersistFailure> latest;  // its newest, while failing
};

// How the save of a change ended: with NotSaved set the change is in the
// engine (and shown) but not on disk.
struct SaveOutcome {
  std::optional<PersistFailure> NotSaved;
  [[nodiscard]] bool saved() const { return !NotSaved; }
};

// The answer of an operation as before (a Result, a Status or a record),
// plus the outcome of saving the change it made. It is used exactly like
// the answer itself: `if (!r)`, `*r`, `r->`, `r.error()`.
template <class T>
class Saved : public T {
 public:
  using T::T;
  Saved() = default;
  Saved(T value) : T(std::move(value)) {}  // NOLINT: implicit on purpose, like the answer itself
  Saved(T value, SaveOutcome outcome) : T(std::move(value)), Outcome(std::move(outcome)) {}
  SaveOutcome Outcome;
};

// A yes/no answer plus the outcome of saving the change it made.
struct SavedFlag {
  SavedFlag() = default;
  SavedFlag(bool value, SaveOutcome outcome = {}) : Value(value), Outcome(std::move(outcome)) {}  // NOLINT
  bool Value = false;
  SaveOutcome Outcome;
  operator bool() const { return Value; }  // NOLINT: reads like the flag it replaces
};

// The newest failure of each file, safe to use from any thread, and the
// run of failed writes they make.
class FailureLog {
 public:
  // A failed write of the file.
  void record(std::string what, const Error& err, TimePoint at);
  void record(PersistFailure failure);
  // What a load found wrong with the file (moved aside, say): kept like a
  // failure until the file is written, but no failed save.
  void recordAtLoad(std::string what, const Error& err, TimePoint at);
  // The file was written.
  void clear(std::string_view what);
  void clearAll();
  [[nodiscard]] std::optional<PersistFailure> newest() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] SaveRun run() const;
  // Called, outside the log's lock, when a run begins or ends.
  void onRunChange(std::function<void()> fn);

 private:
  struct Entry {
    PersistFailure failure;
    bool atLoad = false;
  };
  // Ends the run when no failed write is left; true when it did.
  bool settleRunLocked();
  void runChanged();

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> failures_;
  SaveRun run_;
  std::function<void()> onRunChange_;
};

// One change's state as it goes to disk.
struct SaveJob {
  std::uint64_t rev = 0;
  std::string sessionPath;  // blank: no session file
  std::optional<SessionDraft> session;
  // The session file could be neither read nor moved aside at load: it is
  // left alone, and the change is reported as not saved.
  bool sessionHeld = false;
  std::string remarksPath;
  std::optional<RemarksTable> remarks;  // set when remarks.json must be written
  NowFn now;
};

class Saver {
 public:
  explicit Saver(FailureLog& log) : log_(log) {}

  // Tests put a slow or failing disk here; the default is the atomic writer.
  void setWriter(platform::FileWriter writer);

  // Queues the state of a change; a queued one not yet taken is replaced.
  void enqueue(SaveJob job);
  // Whether the next save must carry remarks.json although no remark
  // changed: a queued or running save carries it, or its last write failed.
  [[nodiscard]] bool remarksOwed() const;

  // Returns once revision `rev` or a newer one is saved (or failed), with
  // that save's outcome; writes what is queued itself when no other thread
  // is writing. A revision never queued (nothing to write) is saved.
  SaveOutcome waitFor(std::uint64_t rev);
  // Everything queued so far is on disk (or failed).
  void drain();

 private:
  SaveOutcome write(const SaveJob& job);

  FailureLog& log_;
  platform::FileWriter writer_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::optional<SaveJob> pending_;
  bool writing_ = false;
  bool writingRemarks_ = false;
  bool remarksFailed_ = false;
  std::uint64_t queuedRev_ = 0;
  std::uint64_t doneRev_ = 0;
  SaveOutcome lastOutcome_;
};

}  // namespace vt::damage
