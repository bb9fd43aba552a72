#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vt::platform {

// The variable's value, or none when it is not set.
[[nodiscard]] std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Sets (or, with none, unsets) a variable for as long as it lives, then puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)), old_(getEnv(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) {
      setEnv(name_, *v);
    } else {
      unsetEnv(name_);
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vt::platform
