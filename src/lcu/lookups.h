// Champion names and item prices from the game client's catalogues. A
// champion lookup starts from built-in names so players are named before the
// client answers; item prices exist only after the first good refresh. Both
// guard themselves and may be shared between tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "lcu/value.h"

namespace vt::lcu {

// Reads one JSON resource of the game client; the refreshes are fed through
// it so they need no connection of their own. A blank answer is an absent
// value.
using JSONGetter = std::function<Result<Value>(std::string_view path)>;

inline constexpr std::string_view kChampionSummaryPath = "/lol-game-data/assets/v1/champion-summary.json";
inline constexpr std::string_view kItemsPath = "/lol-game-data/assets/v1/items.json";

// Champion id to Simplified Chinese name, as the client's own catalogue
// names them; fixed at start.
[[nodiscard]] const std::unordered_map<std::int64_t, std::string>& builtinChampionNames();

class ChampionLookup {
 public:
  ChampionLookup();

  // The stored name of a champion id of 1 or more.
  [[nodiscard]] std::optional<std::string> LookupKnown(std::int64_t id) const;
  // The stored name, "英雄#<id>" for an unknown id, empty for an id below 1.
  [[nodiscard]] std::string Lookup(std::int64_t id) const;

  // Merges the client's champion catalogue into the names; returns how many
  // names it stored, 0 when the read failed (the names stay as they were).
  std::size_t HydrateFromLCU(const JSONGetter& get);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::int64_t, std::string> names_;
};

using ItemPrices = std::unordered_map<std::int64_t, std::int64_t>;

class ItemPriceLookup {
 public:
  // Replaces the prices by the client's item catalogue; returns the number of
  // items priced, 0 when the read failed or gave nothing (the last good
  // prices stay).
  std::size_t HydrateFromLCU(const JSONGetter& get);
  // A copy of the prices for the caller to keep; none before any good refresh.
  [[nodiscard]] std::optional<ItemPrices> Snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  ItemPrices prices_;
};

}  // namespace vt::lcu
