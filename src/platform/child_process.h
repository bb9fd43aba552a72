#pragma once

// A child process with its standard output and error captured, for programs
// that start and watch another program.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace vt::platform {

enum class ProcessSignal { kInterrupt, kTerminate, kKill };

class ChildProcess {
 public:
  // Starts `path` with `args` (without the program name). `env` entries
  // ("NAME=value") are added to this process's environment for the child.
  [[nodiscard]] static Result<std::unique_ptr<ChildProcess>> start(
      const std::string& path, const std::vector<std::string>& args,
      const std::vector<std::string>& env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child still running and reaps it.
  ~ChildProcess();

  [[nodiscard]] long pid() const;
  void sendSignal(ProcessSignal sig);

  // The exit code once the child has ended within `timeout` (128 + the
  // signal number when a signal ended it), else none. Output the child wrote
  // before it ended has been captured by then.
  [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);

  // Waits until standard output holds `needle` (or the child closed it, or
  // the time ran out); true when it does.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout);

  // Everything captured so far.
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

}  // namespace vt::platform
