/*
 * Turns JSON text into Value trees, writes them back as text, and converts them to and from the
 * program's strict Json type. Parsing streams the library's SAX events into Builder, which stores
 * each value straight into the innermost open container; the two parse functions differ only in
 * whether trailing text is an error. Reads of the wrong kind or a missing key give a neutral
 * result instead of failing. Changes go through mutableMembers and mutableItems, which detach a
 * container shared with a copy before handing out a reference.
 */
#include "lcu/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vt::lcu {

namespace {

// One shared instance, so operator[] can return a reference even when there is no member to refer
// to.
const Value& absentValue() noexcept {
  static const Value v;
  return v;
}

const std::string& emptyText() noexcept {
  static const std::string s;
  return s;
}

// Builds the value from the parser's events. Numbers arrive with their
// literal (floats) or their exact value (integers, whose decimal form is
// their literal), so no number ever passes through a double unasked.
class Builder {
 public:
  using Sax = nlohmann::json;

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(Sax::number_integer_t v) { return place(Value::number(std::to_string(v))); }
  bool number_unsigned(Sax::number_unsigned_t v) { return place(Value::number(std::to_string(v))); }
  bool number_float(Sax::number_float_t, const Sax::string_t& literal) { return place(Value::number(literal)); }
  bool string(Sax::string_t& s) { return place(Value(std::move(s))); }
  bool binary(Sax::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value(Value::Object{})); }
  bool key(Sax::string_t& k) {
    // Held until the member's value arrives: put() uses it for the next value placed in an object.
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Value::Array{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  [[nodiscard]] Value take() { return std::move(root_); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Stores v at the root or in the innermost open container and returns its final address, which
  // open() keeps on the stack. Those pointers hold because a parent gets no new element while one
  // of its children is open, so its vector cannot reallocate under them.
  Value* put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.isArray()) {
      auto& items = top.mutableItems();
      items.push_back(std::move(v));
      return &items.back();
    }
    // A repeated key keeps its last value.
    auto [it, inserted] = top.mutableMembers().insert_or_assign(std::move(key_), std::move(v));
    return &it->second;
  }
  bool place(Value v) {
    put(std::move(v));
    return true;
  }
  bool open(Value container) {
    // Checked before the container is stored: with 512 open, the 513th is refused. Returning false
    // stops the parser without a parse_error event, so the message has to be set here.
    if (stack_.size() >= kMaxValueDepth) {
      error_ = fmt::format("嵌套超过 {} 层", kMaxValueDepth);
      return false;
    }
    stack_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

// A failure is an exception, a refusal with a message in error_, or a refusal without one, which
// gets the generic text. The partly built tree is then dropped with the Builder.
Result<Value> parse(std::string_view text, bool whole) {
  Builder b;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, whole);
  } catch (const std::exception& e) {
    return fail(std::string("JSON 解析失败: ") + e.what());
  }
  if (!ok) {
    return fail("JSON 解析失败: " + (b.error().empty() ? std::string("无效的 JSON") : b.error()));
  }
  return b.take();
}

// Recurses once per nesting level. Object members come out in key order, since they sit in a
// std::map, not in the order they were read.
void dumpInto(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.boolValue() ? "true" : "false";
      return;
    case Value::Kind::String:
      out += dumpCompact(Json(v.text()));
      return;
    case Value::Kind::Number:
      out += v.text();
      return;
    case Value::Kind::Int:
      out += std::to_string(v.intValue());
      return;
    case Value::Kind::Double:
      // JSON has no spelling for infinity or NaN, so they are written as null.
      out += std::isfinite(v.doubleValue()) ? dumpCompact(Json(v.doubleValue())) : std::string("null");
      return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.items()) {
        if (!first) out += ',';
        first = false;
        dumpInto(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.members()) {
        if (!first) out += ',';
        first = false;
        out += dumpCompact(Json(k));
        out += ':';
        dumpInto(out, e);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// The literal is taken unchecked and dumpInto writes it unquoted, so it must already be a valid
// JSON number.
Value Value::number(std::string literal) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(literal);
  return v;
}

bool Value::boolValue() const noexcept { return kind_ == Kind::Bool && bool_; }

// A parsed 12 is a Number with the literal "12", not an Int, so it yields 0 here.
std::int64_t Value::intValue() const noexcept { return kind_ == Kind::Int ? int_ : 0; }

double Value::doubleValue() const noexcept { return kind_ == Kind::Double ? double_ : 0.0; }

const std::string& Value::text() const noexcept {
  if (kind_ == Kind::String || kind_ == Kind::Number) return text_;
  return emptyText();
}

std::span<const Value> Value::items() const noexcept {
  if (kind_ != Kind::Array) return {};
  return {array_->data(), array_->size()};
}

const Value::Object* Value::members() const noexcept { return kind_ == Kind::Object ? object_.get() : nullptr; }

// The reference leads into this value's map or to the shared absent value, so lookups can be
// chained: v["a"]["b"] is absent when "a" is missing.
const Value& Value::operator[](std::string_view key) const noexcept {
  const Object* m = members();
  if (m == nullptr) return absentValue();
  auto it = m->find(key);
  return it == m->end() ? absentValue() : it->second;
}

bool Value::contains(std::string_view key) const noexcept {
  const Object* m = members();
  return m != nullptr && m->contains(key);
}

void Value::set(std::string key, Value v) { mutableMembers().insert_or_assign(std::move(key), std::move(v)); }

// The clone copies one level: nested containers stay shared until they are changed through their
// own mutable call. Fetch the reference again after copying this value, because writing through an
// older one would change the copy too.
Value::Object& Value::mutableMembers() {
  if (kind_ != Kind::Object) *this = Value(Object{});
  if (object_.use_count() != 1) object_ = std::make_shared<Object>(*object_);
  return *object_;
}

Value::Array& Value::mutableItems() {
  if (kind_ != Kind::Array) *this = Value(Array{});
  if (array_.use_count() != 1) array_ = std::make_shared<Array>(*array_);
  return *array_;
}

// Kinds are compared first, so Int 5 differs from a parsed 5, and the literals "1.50" and "1.5"
// differ as well. Containers are compared by content, even when two values hold separate copies.
bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Absent:
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.bool_ == b.bool_;
    case Value::Kind::Int:
      return a.int_ == b.int_;
    case Value::Kind::Double:
      return a.double_ == b.double_;
    case Value::Kind::String:
    case Value::Kind::Number:
      return a.text_ == b.text_;
    case Value::Kind::Array:
      return std::equal(a.array_->begin(), a.array_->end(), b.array_->begin(), b.array_->end());
    case Value::Kind::Object:
      return *a.object_ == *b.object_;
  }
  return false;
}

Result<Value> parseValue(std::string_view text) { return parse(text, true); }

Result<Value> parseFirstValue(std::string_view text) { return parse(text, false); }

std::string dumpValue(const Value& v) {
  std::string out;
  dumpInto(out, v);
  return out;
}

Json toJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.boolValue();
    case Value::Kind::String:
      return v.text();
    case Value::Kind::Number: {
      const std::string& s = v.text();
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
      // The whole literal has to be consumed: "1.50" stops at the point and "1E3" at the E, so
      // both end up as doubles. 18446744073709551615 overflows int64 but fits uint64. A literal
      // outside double's range leaves d at 0.
      if (ec == std::errc() && p == s.data() + s.size()) return i;
      std::uint64_t u = 0;
      auto [pu, ecu] = std::from_chars(s.data(), s.data() + s.size(), u);
      if (ecu == std::errc() && pu == s.data() + s.size()) return u;
      double d = 0;
      std::from_chars(s.data(), s.data() + s.size(), d);
      return d;
    }
    case Value::Kind::Int:
      return v.intValue();
    case Value::Kind::Double:
      return v.doubleValue();
    case Value::Kind::Array: {
      Json out = Json::array();
      for (const Value& e : v.items()) out.push_back(toJson(e));
      return out;
    }
    case Value::Kind::Object: {
      Json out = Json::object();
      for (const auto& [k, e] : *v.members()) out[k] = toJson(e);
      return out;
    }
  }
  return nullptr;
}

Value fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return nullptr;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::string:
      return j.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return Value::number(std::to_string(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return Value::number(std::to_string(j.get<std::uint64_t>()));
    // A Json float no longer has its literal, so this becomes a Double instead of a Number.
    case Json::value_t::number_float:
      return j.get<double>();
    case Json::value_t::array: {
      Value::Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(fromJson(e));
      return a;
    }
    case Json::value_t::object: {
      Value::Object o;
      for (const auto& [k, e] : j.items()) o.insert_or_assign(k, fromJson(e));
      return o;
    }
    case Json::value_t::binary:
      return nullptr;
  }
  return nullptr;
}

}  // namespace vt::lcu
