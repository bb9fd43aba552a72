// Any answer body of the game client, through the lenient decoding every
// REST answer and event goes through, the coercions the readers look at it
// with, and the strict JSON reading the rest of the program uses.

#include <string>

#include "client_checks.h"
#include "fuzz_support.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"

namespace {

using vt::fuzz::require;
using vt::lcu::Value;

// Every coercion on every value of the tree. Integers read are never
// negative, and a literal reads as its text.
void coerceAll(const Value& v) {
  namespace lcu = vt::lcu;
  (void)lcu::asString(v);
  (void)lcu::AsIDString(v);
  require(lcu::safeInt(v) >= 0, "safeInt is never negative");
  require(lcu::safeInt64(v) >= 0, "safeInt64 is never negative");
  (void)lcu::isEmptyFieldValue(v);
  if (v.isNumber()) require(lcu::asString(v) == v.text(), "a number reads as its literal");
  require(lcu::asMap(v).isObject() == v.isObject(), "asMap keeps objects only");
  for (const Value& e : lcu::asSlice(v)) coerceAll(e);
  if (const Value::Object* members = v.members()) {
    for (const auto& [key, e] : *members) {
      require(&v[key] == &e, "a member is found by its key");
      coerceAll(e);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = vt::fuzz::asText(data, size);
  namespace lcu = vt::lcu;

  auto first = lcu::DecodeJSONUseNumber(bytes);
  auto whole = lcu::parseValue(bytes);
  if (whole) require(first.has_value() && *first == *whole, "a whole value is also the first value");
  (void)lcu::isValidLCUErrorJSON(bytes);

  if (first) {
    coerceAll(*first);
    // What the program writes back (event data, logs) reads as the same value.
    const std::string text = lcu::dumpValue(*first);
    auto again = lcu::parseValue(text);
    require(again.has_value() && *again == *first, "dumped value reads back the same");
    require(vt::fuzz::isValidUtf8(text), "dumped value is UTF-8");
    // The strict form the rest of the program takes it in.
    const vt::Json strict = lcu::toJson(*first);
    require(vt::dumpCompact(lcu::toJson(lcu::fromJson(strict))) == vt::dumpCompact(strict),
            "strict conversion is stable");
  }

  // The strict reader (files, live data, the room) on the same bytes.
  if (auto strict = vt::parseJson(bytes)) {
    auto again = vt::parseJson(vt::dumpCompact(*strict));
    require(again.has_value() && *again == *strict, "strict JSON reads back the same");
  }
  return 0;
}
