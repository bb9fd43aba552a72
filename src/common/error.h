#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace vt {

// A typed record an error may carry for callers that need more than its text
// (an HTTP status and body, say). Derive from it; find it with Error::detail.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// An error value. `message` is what a user or a log sees (Chinese for errors
// the control panel shows, the OS text for platform failures); `code` is set
// by the platform layer so callers can tell "not found" from other failures
// without parsing text; `cause` keeps the lower error when one is wrapped.
struct Error {
  std::string message;
  std::error_code code;
  std::shared_ptr<const Error> cause;
  std::shared_ptr<const ErrorDetail> info;  // see detail()

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::error_code ec) : message(std::move(msg)), code(ec) {}
  Error(std::string msg, Error inner)
      : message(std::move(msg)),
        code(inner.code),
        cause(std::make_shared<const Error>(std::move(inner))) {}

  // The message followed by each cause's, joined by ": ".
  [[nodiscard]] std::string fullText() const {
    std::string out = message;
    for (const Error* c = cause.get(); c != nullptr; c = c->cause.get()) {
      if (c->message.empty()) continue;
      if (!out.empty()) out += ": ";
      out += c->message;
    }
    return out;
  }

  [[nodiscard]] bool is(std::errc e) const { return code == std::make_error_code(e); }

  // The first record of type T in this error or any cause, or nullptr.
  template <class T>
  [[nodiscard]] const T* detail() const {
    for (const Error* e = this; e != nullptr; e = e->cause.get()) {
      if (auto* d = dynamic_cast<const T*>(e->info.get())) return d;
    }
    return nullptr;
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
[[nodiscard]] inline std::unexpected<Error> wrap(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}

}  // namespace vt
