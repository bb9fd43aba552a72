/*
 * Turns load and save outcomes of the data files into log lines and dismissible notices, telling
 * each event once. Files set aside become stored notices with a fresh ID, while a failed-save run
 * leaves only its number behind in two counters. Those counters decide whether a later look at the
 * same run still has something to say. One mutex guards notices and counters, and lines are
 * returned to the caller rather than logged under it.
 */
#include "engine/data_files.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace vt::engine {
namespace {

std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

DataFileLogLine setAsideLine(const damage::SetAsideFile& f) {
  const bool session = f.what == "session";
  const std::string label(damage::persistFileLabel(f.what));
  // An empty copy path means the move failed, which raises the level to error.
  if (f.copy.empty()) {
    // Left in place: nothing is written over it, so changes stay unsaved.
    return {"error", fmt::format("{} {} 无法读取，也无法另存（{}）；{}", label, f.path, f.reason,
                                 session ? "为免覆盖原文件，此工作区的改动暂不保存" : "玩家备注暂未载入")};
  }
  return {"warn", fmt::format("{} {} 无法读取，已另存为 {}（{}）；{}", label, f.path, f.copy, f.reason,
                              session ? "此工作区从空白算分板开始，原内容留在副本里"
                                      : "玩家备注可能缺失，原内容留在副本里")};
}

}  // namespace

std::string saveFailureText(const damage::PersistFailure& f) {
  return fmt::format("{}未能保存：{}", damage::persistFileLabel(f.what), f.message);
}

std::vector<DataFileLogLine> DataFiles::setAside(const std::vector<damage::SetAsideFile>& files) {
  std::vector<DataFileLogLine> lines;
  std::lock_guard lock(mu_);
  for (const auto& f : files) {
    notices_.push_back({std::to_string(++nextID_), f.what, fileName(f.path), f.path, f.copy});
    lines.push_back(setAsideLine(f));
  }
  return lines;
}

std::vector<DataFileLogLine> DataFiles::saves(const damage::SaveRun& run) {
  std::vector<DataFileLogLine> lines;
  std::lock_guard lock(mu_);
  // Run numbers must grow for this to work. Run 1 passes 1 > 0 and sets toldRun_ to 1, so the next
  // look at it fails 1 > 1 and stays silent. Requiring number == toldRun_ below keeps a recovery
  // from being told for a run whose failure never was.
  if (run.number > toldRun_ && run.first) {
    toldRun_ = run.number;
    lines.push_back({"warn", fmt::format("{}；改动仍然有效，已暂存在内存中，之后每次改动都会再试着保存",
                                         saveFailureText(*run.first))});
  }
  // A run that began and ended between two looks is told both ways.
  if (!run.failing && run.number > toldRecovery_ && run.number == toldRun_) {
    toldRecovery_ = run.number;
    lines.push_back({"info", "数据文件已恢复正常保存，此前未保存的改动已写入"});
  }
  return lines;
}

bool DataFiles::dismiss(const std::string& id) {
  std::lock_guard lock(mu_);
  return std::erase_if(notices_, [&](const SetAsideNotice& n) { return n.ID == id; }) > 0;
}

std::vector<SetAsideNotice> DataFiles::notices() const {
  std::lock_guard lock(mu_);
  return notices_;
}

}  // namespace vt::engine
