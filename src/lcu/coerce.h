// Lenient readers of the game client's loosely typed JSON. None of them fails
// or throws: a value of an unexpected kind reads as the empty text, 0, false,
// an absent object or an empty list, and integers read are never negative.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/records.h"
#include "lcu/value.h"

namespace vt::lcu {

// Text of a text (unchanged), of a number literal (as written), of an integer,
// or of a double (whole values as integers, others in plain decimal notation
// with the fewest digits that read back; NaN as "NaN"). Empty for the rest.
[[nodiscard]] std::string asString(const Value& v);
// asString trimmed: game ids and summoner ids.
[[nodiscard]] std::string AsIDString(const Value& v);

// A count or id, 0 or more, rounded half away from zero. A text is read as a
// floating-point number.
[[nodiscard]] std::int64_t safeInt(const Value& v);
// The same, except that a text must be a plain decimal integer.
[[nodiscard]] std::int64_t safeInt64(const Value& v);
[[nodiscard]] inline std::int64_t SafeInt64(const Value& v) { return safeInt64(v); }

// The value itself when it is an object, else an absent value (in which every
// lookup is absent too).
[[nodiscard]] const Value& asMap(const Value& v) noexcept;
// The elements of an array; empty for anything else.
[[nodiscard]] inline std::span<const Value> asSlice(const Value& v) noexcept { return v.items(); }
// True only for the JSON boolean true (the text "true" is false).
[[nodiscard]] inline bool asBool(const Value& v) noexcept { return v.boolValue(); }
// True only for the JSON boolean false.
[[nodiscard]] inline bool isExplicitFalse(const Value& v) noexcept { return v.isBool() && !v.boolValue(); }

// The first text that is not blank, trimmed; empty when all are blank.
[[nodiscard]] std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
// The first integer of 1 or more; 0 when there is none.
[[nodiscard]] std::int64_t firstPositiveInt(std::initializer_list<std::int64_t> values) noexcept;
// "blue" for team 100, "red" for team 200, empty otherwise.
[[nodiscard]] std::string_view teamIDToSide(std::int64_t teamID) noexcept;

// Whether any player took an augment.
[[nodiscard]] bool HasAnyAugments(const std::vector<MatchIngestPlayer>& players) noexcept;

}  // namespace vt::lcu
