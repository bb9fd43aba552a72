// A decoded value of the game client's JSON. The client types its fields
// loosely, so readers look at values through the coercion helpers
// (lcu/coerce.h) rather than trusting a kind. Numbers keep their literal text:
// ids above 2^53 stay exact, "1.50" stays "1.50", and a number is still told
// apart from a numeric text. Containers are shared on copy and cloned on the
// first change, so copying a payload to adjust it is cheap and never touches
// the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace vt::lcu {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  enum class Kind : std::uint8_t {
    Absent,  // a missing key, or a lookup in something that is not an object
    Null,
    Bool,
    String,
    Number,  // a number as written in the JSON text
    Int,     // an integer the program built itself
    Double,
    Array,
    Object,
  };

  Value() = default;
  Value(std::nullptr_t) : kind_(Kind::Null) {}
  template <class B>
    requires std::is_same_v<B, bool>
  Value(B b) : kind_(Kind::Bool), bool_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) : kind_(Kind::Int), int_(static_cast<std::int64_t>(i)) {}
  Value(double d) : kind_(Kind::Double), double_(d) {}
  Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a) : kind_(Kind::Array), array_(std::make_shared<Array>(std::move(a))) {}
  Value(Object o) : kind_(Kind::Object), object_(std::make_shared<Object>(std::move(o))) {}

  // A number kept as its literal text, as the parser hands it over.
  [[nodiscard]] static Value number(std::string literal);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] bool isAbsent() const noexcept { return kind_ == Kind::Absent; }
  [[nodiscard]] bool isNull() const noexcept { return kind_ == Kind::Null; }
  [[nodiscard]] bool isAbsentOrNull() const noexcept { return isAbsent() || isNull(); }
  [[nodiscard]] bool isBool() const noexcept { return kind_ == Kind::Bool; }
  [[nodiscard]] bool isString() const noexcept { return kind_ == Kind::String; }
  [[nodiscard]] bool isNumber() const noexcept { return kind_ == Kind::Number; }
  [[nodiscard]] bool isInt() const noexcept { return kind_ == Kind::Int; }
  [[nodiscard]] bool isDouble() const noexcept { return kind_ == Kind::Double; }
  [[nodiscard]] bool isArray() const noexcept { return kind_ == Kind::Array; }
  [[nodiscard]] bool isObject() const noexcept { return kind_ == Kind::Object; }

  // The raw parts; each gives the kind's zero for a value of another kind.
  [[nodiscard]] bool boolValue() const noexcept;
  [[nodiscard]] std::int64_t intValue() const noexcept;
  [[nodiscard]] double doubleValue() const noexcept;
  // A text's characters or a number's literal.
  [[nodiscard]] const std::string& text() const noexcept;
  // The elements of an array; empty for anything else.
  [[nodiscard]] std::span<const Value> items() const noexcept;
  // The members of an object; nullptr for anything else.
  [[nodiscard]] const Object* members() const noexcept;

  // The member under `key`; absent when missing or when this is no object.
  [[nodiscard]] const Value& operator[](std::string_view key) const noexcept;
  [[nodiscard]] bool contains(std::string_view key) const noexcept;

  // Changing a value clones a container another value still shares. A value
  // that is not an object (or array) becomes an empty one first.
  void set(std::string key, Value v);
  [[nodiscard]] Object& mutableMembers();
  [[nodiscard]] Array& mutableItems();

  // Same kind and same contents; number literals compare by their text.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  // Plain members rather than a variant: only the kind's own member is set.
  Kind kind_ = Kind::Absent;
  bool bool_ = false;
  std::int64_t int_ = 0;
  double double_ = 0;
  std::string text_;  // a text, or a number's literal
  std::shared_ptr<Array> array_;
  std::shared_ptr<Object> object_;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the
// stack of the code that walks, copies or frees the value.
inline constexpr std::size_t kMaxValueDepth = 512;

// Parses one JSON text whole; anything but white space after the value is an
// error.
[[nodiscard]] Result<Value> parseValue(std::string_view text);
// Parses the first complete JSON value of `text` and ignores what follows.
[[nodiscard]] Result<Value> parseFirstValue(std::string_view text);

// Compact JSON text; number literals are written as they were read and an
// absent value as null.
[[nodiscard]] std::string dumpValue(const Value& v);

// Conversions to and from the strict JSON type of the rest of the program.
// A literal becomes an integer when it is one that fits, else a double.
[[nodiscard]] Json toJson(const Value& v);
// Integers become number literals, so values built from a Json read like
// parsed ones.
[[nodiscard]] Value fromJson(const Json& j);

}  // namespace vt::lcu
