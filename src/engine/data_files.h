// What the user is told about the night's data files: a file a load could
// not read and moved aside (a log line, and a notice the panel shows until
// the user dismisses it), and a run of failed saves (one log line when it
// begins, one when a save succeeds again; the status shows the failure
// while it lasts). The damage engine keeps the facts; this part turns them
// into words once each. Its lock is a leaf; the caller logs the lines it
// gives, outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/lock_rank.h"
#include "damage/files/saver.h"

namespace vt::engine {

struct Snapshot;

// A file moved aside, as the status shows it until dismissed.
struct SetAsideNotice {
  std::string ID;
  std::string What;  // "session", "remarks"
  std::string File;  // its name: "damage_session.json", "remarks.json"
  std::string Path;
  std::string Copy;  // empty: it could not be moved and stays where it is
  bool operator==(const SetAsideNotice&) const = default;
};

struct DataFileLogLine {
  std::string level;
  std::string message;
  bool operator==(const DataFileLogLine&) const = default;
};

// "会话文件未能保存：{reason}" for the failure a run of failed saves stands at.
[[nodiscard]] std::string saveFailureText(const damage::PersistFailure& f);

class DataFiles {
 public:
  // Files a load set aside: each becomes a notice; gives their log lines.
  [[nodiscard]] std::vector<DataFileLogLine> setAside(const std::vector<damage::SetAsideFile>& files);
  // The run of failed saves as it stands now: a warning for a run not told
  // yet, and the recovery once when it has ended.
  [[nodiscard]] std::vector<DataFileLogLine> saves(const damage::SaveRun& run);
  // False when no notice has that id.
  bool dismiss(const std::string& id);
  [[nodiscard]] std::vector<SetAsideNotice> notices() const;

 private:
  mutable RankedMutex mu_{LockRank::kDataFiles, "engine.dataFiles"};
  std::vector<SetAsideNotice> notices_;
  std::uint64_t nextID_ = 0;
  std::uint64_t toldRun_ = 0;       // the run whose first failure was logged
  std::uint64_t toldRecovery_ = 0;  // the run whose end was logged
};

}  // namespace vt::engine
