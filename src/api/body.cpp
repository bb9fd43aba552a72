/*
 * Turns the JSON body of a request into typed fields without letting malformed input throw out to
 * the route. A Body holds either an object or null; the typed readers look a key up in it, convert
 * the value strictly and write the caller's variable only on success. Failures gather in one flag
 * that later good reads do not clear, so a route can do all its reads first and test once.
 */
#include "api/body.h"

#include <sstream>

namespace vt::api {
namespace {

// Only ASCII letters are folded, whatever the locale; bytes of other characters must match
// exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Body Body::parse(std::string_view bytes) {
  Body b;
  // The library's copies and our readers recurse once per level: a hostile
  // body stops at the depth the file readers allow, long before the stack.
  if (json_detail::nestsDeeperThan(bytes, kMaxJsonDepth, true)) {
    b.failed_ = true;
    return b;
  }
  // A stream read takes the first value and leaves the rest unread.
  std::istringstream in{std::string(bytes)};
  // An empty body ends in the catch too, since it holds no value. Setting the value to null there
  // makes every later lookup come back empty.
  try {
    in >> b.value_;
  } catch (const Json::exception&) {
    b.value_ = nullptr;
    b.failed_ = true;
    return b;
  }
  // "[1]" or "5" is valid JSON but fails here, while a bare null passes as a body with no fields.
  if (!b.value_.is_object() && !b.value_.is_null()) {
    b.value_ = nullptr;
    b.failed_ = true;
  }
  return b;
}

Body Body::of(const Json& object) {
  Body b;
  if (object.is_object() || object.is_null()) {
    b.value_ = object;
  } else {
    b.failed_ = true;
  }
  return b;
}

// The exact spelling wins: with both "Action" and "action" present, a lookup of "action" takes the
// latter. If the exact key holds null the search ends there, and no other spelling is tried. The
// pointer leads into this Body's own value, so it must not outlive it.
const Json* Body::find(const char* key) const {
  if (!value_.is_object()) return nullptr;
  if (auto it = value_.find(key); it != value_.end()) return it->is_null() ? nullptr : &*it;
  for (const auto& [k, v] : value_.items()) {
    if (equalFold(k, key)) return v.is_null() ? nullptr : &v;
  }
  return nullptr;
}

template <class T>
void Body::read(const char* key, T& out) {
  const Json* v = find(key);
  if (v == nullptr) return;
  try {
    // Decoding into a temporary keeps the caller's value whole on failure: a list such as ["a",1]
    // does not leave "a" behind.
    T tmp{};
    readStrict(*v, tmp, key);
    out = std::move(tmp);
  } catch (const JsonTypeError&) {
    failed_ = true;
  }
}

void Body::text(const char* key, std::string& out) { read(key, out); }
void Body::integer(const char* key, std::int64_t& out) { read(key, out); }
void Body::flag(const char* key, bool& out) { read(key, out); }
void Body::textList(const char* key, std::vector<std::string>& out) { read(key, out); }

void Body::optText(const char* key, std::optional<std::string>& out) {
  std::string v;
  if (find(key) == nullptr) return;
  // The flag is cleared for this one read, so that an earlier field's failure does not stop a good
  // value from being stored; the earlier failure is put back afterwards.
  const bool before = failed_;
  failed_ = false;
  read(key, v);
  if (!failed_) out = std::move(v);
  failed_ = failed_ || before;
}

void Body::optFlag(const char* key, std::optional<bool>& out) {
  bool v = false;
  if (find(key) == nullptr) return;
  const bool before = failed_;
  failed_ = false;
  read(key, v);
  if (!failed_) out = v;
  failed_ = failed_ || before;
}

void Body::objectList(const char* key, const std::function<void(Body&)>& item) {
  const Json* v = find(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    failed_ = true;
    return;
  }
  for (const auto& e : *v) {
    // A null element is read as an empty object, so the callback still runs and sees defaults. An
    // element of another type is skipped and fails the list, but those after it are still read.
    Body inner = Body::of(e.is_null() ? Json::object() : e);
    if (!inner.failed_) item(inner);
    failed_ = failed_ || inner.failed_;
  }
}

}  // namespace vt::api
