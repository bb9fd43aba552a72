#pragma once

// A running SHA-256 over streamed pieces.

#include <memory>
#include <string>
#include <string_view>

namespace vt::updater::detail {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view piece);
  // 64 lower-case hex digits; the hash cannot be fed afterwards.
  [[nodiscard]] std::string hexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] std::string sha256Hex(std::string_view bytes);

}  // namespace vt::updater::detail
