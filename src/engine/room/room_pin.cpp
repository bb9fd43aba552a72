/*
 * Moves a room PIN between JSON and the platform's sealed form, trimmed both ways.
 */
#include "engine/room/room_pin.h"

#include "common/text.h"
#include "platform/secret.h"

namespace vt::engine {

StoredPin readStoredPin(const Json& file, const char* sealedKey, const char* plainKey) {
  std::string sealed, plain;
  const bool hasSealed = getOpt(file, sealedKey, sealed);
  getOpt(file, plainKey, plain);
  StoredPin out;
  // A sealed key decides alone: one that is blank or fails to unseal gives an empty PIN, never the
  // plain one.
  if (hasSealed) {
    if (!sealed.empty()) out.pin = text::trim(platform::unprotectSecret(sealed).value_or(""));
  } else {
    out.pin = text::trim(plain);
  }
  // Set even when the sealed PIN was used, if plain text remains.
  out.plain = !text::isBlank(plain);
  return out;
}

Status writeStoredPin(Json& file, const char* sealedKey, std::string_view pin) {
  const std::string trimmed = text::trim(pin);
  if (trimmed.empty()) return {};
  auto sealed = platform::protectSecret(trimmed);
  if (!sealed) return std::unexpected(sealed.error());
  file[sealedKey] = *sealed;
  return {};
}

}  // namespace vt::engine
