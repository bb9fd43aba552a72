// End-of-game payloads: the statistics block flattened into one object, the
// early-end signals that make a game a remake, and the banned augments a
// player took.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "lcu/value.h"

namespace vt::lcu {

// One flat end-of-game object: the nested "statsBlock" merged into the top
// level (a non-empty top-level value wins), teams built from a flat player
// list when there are none, and augment lists copied onto team players that
// lack them. Works on copies: the payload is never changed. Absent for a
// payload that is not an object.
[[nodiscard]] Value UnwrapEogPayload(const Value& payload);

// Whether a top-level value may give way to the nested block's: absent,
// null, a blank text, a number literal that is blank or exactly 0, a zero
// number, an empty array.
[[nodiscard]] bool isEmptyFieldValue(const Value& v);

// Whether this one object carries an early-surrender flag.
[[nodiscard]] bool hasEarlySurrenderFlag(const Value& obj);
// A remake, an early surrender or an abort, from the payload's own signals
// (no length threshold).
[[nodiscard]] bool IsRemake(const Value& payload);

// One hit per banned augment among `augmentIDs`, each reported once, in the
// order taken.
[[nodiscard]] std::vector<BannedAugmentHit> detectBannedAugments(std::string_view summonerName,
                                                                 std::string_view puuid,
                                                                 const std::vector<std::int64_t>& augmentIDs);

}  // namespace vt::lcu
