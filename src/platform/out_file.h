#pragma once

// A file written piece by piece.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vt::platform {

class OutFile {
 public:
  // Creates a new file with `mode`, refusing a path that already exists,
  // also as a link, so nobody can have a file or link planted there for us.
  [[nodiscard]] static Result<OutFile> createNew(const std::string& path, unsigned mode);

  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  [[nodiscard]] Status write(std::string_view bytes);
  [[nodiscard]] Status sync();
  [[nodiscard]] Status close();

 private:
  explicit OutFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when the error says access was refused (permissions, read-only mount).
[[nodiscard]] bool isAccessDenied(const Error& err);

}  // namespace vt::platform
