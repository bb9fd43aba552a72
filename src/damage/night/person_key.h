// The person key: under which one person is counted across rounds, ledgers,
// standings and the archive. A shown name that differs from the game name (a
// remark) wins over the account, so two accounts of one remarked friend add
// up; then the PUUID; then, for ids the program made up, the name.
#pragma once

#include <string>
#include <string_view>

#include "damage/types.h"

namespace vt::damage {

inline constexpr std::string_view kPersonKeyName = "name:";
inline constexpr std::string_view kPersonKeyPUUID = "puuid:";
inline constexpr std::string_view kPersonKeyID = "id:";

// Made-up ids whose seats count as a person by name (damage/id_kinds.h).
[[nodiscard]] bool isLocalOnlyPlayerID(std::string_view id) noexcept;

// The key of a settled seat: "name:" + normName, "puuid:" + PUUID or "id:" + id.
[[nodiscard]] std::string personKey(const SettledPlayer& p);

// The key of a live roster player; the PUUID is cleaned first (the all-zero
// UUID is none) and an account id wins over the name.
[[nodiscard]] std::string personKeyForLivePlayer(const Player& p);

// "smaller|larger" of two keys, the same for both orders.
[[nodiscard]] std::string pairKey(std::string_view a, std::string_view b);

}  // namespace vt::damage
