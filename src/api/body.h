#pragma once

// Request bodies: the first JSON value of the (possibly cut) body, anything
// after it ignored. A key matches its field exactly, else ignoring letter
// case; null or absent leaves a field at its default; a number field takes
// only an integer literal in range, a text only a string, a flag only a
// boolean, a list only an array.
//
// Strict routes refuse the whole body on any failure (failed() after the
// reads); lenient routes keep what could be read: nothing at all from a body
// that is not JSON, every well-typed field otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace vt::api {

class Body {
 public:
  // A body that is not JSON, or whose first value is neither an object nor
  // null, gives a Body that has failed and reads nothing.
  static Body parse(std::string_view bytes);
  static Body of(const Json& object);

  void text(const char* key, std::string& out);
  void integer(const char* key, std::int64_t& out);
  void flag(const char* key, bool& out);
  void optText(const char* key, std::optional<std::string>& out);
  void optFlag(const char* key, std::optional<bool>& out);
  void textList(const char* key, std::vector<std::string>& out);
  // A list of objects, each read by `item`; a failed element fails the body.
  void objectList(const char* key, const std::function<void(Body&)>& item);

  [[nodiscard]] bool failed() const { return failed_; }

 private:
  Body() = default;
  const Json* find(const char* key) const;
  template <class T>
  void read(const char* key, T& out);

  Json value_;  // an object, or null
  bool failed_ = false;
};

}  // namespace vt::api
