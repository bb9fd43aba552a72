// The player ids the program makes up itself, one row per prefix, and what
// each kind is taken for. An id of no listed kind is an account's own id.
#pragma once

#include <string_view>

namespace vt::damage {

struct PlayerIDKind {
  std::string_view prefix;
  // The stake ledger and the archive count a seat of this kind as a person
  // by its name rather than by the id.
  bool personByName = false;
  // A remark kept under "id:<id>" goes to the shared remarks file and so
  // follows the person into every workspace.
  bool sharedRemark = false;
};

// None of these is ever an account's PUUID.
inline constexpr PlayerIDKind kPlayerIDKinds[] = {
    {.prefix = "slot_", .personByName = true, .sharedRemark = false},    // a waiting seat
    {.prefix = "manual_", .personByName = true, .sharedRemark = true},   // a typed name
    {.prefix = "custom_", .personByName = false, .sharedRemark = false}, // a typed name of a ten-player game
    {.prefix = "lcu_", .personByName = true, .sharedRemark = false},     // a lobby seat without an account id
    {.prefix = "ing_", .personByName = true, .sharedRemark = true},      // a game record without a PUUID
    {.prefix = "sid_", .personByName = false, .sharedRemark = true},     // a summoner id without a PUUID
};

// The kind of a made-up id (exact bytes), or null for an account's id.
[[nodiscard]] constexpr const PlayerIDKind* playerIDKind(std::string_view id) noexcept {
  for (const PlayerIDKind& k : kPlayerIDKinds) {
    if (id.starts_with(k.prefix)) return &k;
  }
  return nullptr;
}

}  // namespace vt::damage
