/*
 * Keeps champion names and item prices in memory and refreshes them from the client's catalogues.
 * A refresh fetches through the given getter and decodes the whole answer into local data without
 * holding a lock; it takes the exclusive lock just to publish a fully decoded result. Champions
 * are merged over the existing names, while items replace the whole table. Readers take a shared
 * lock and return copies, so nothing they hand out points into a table.
 */
#include "lcu/lookups.h"

#include <charconv>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"

namespace vt::lcu {

namespace {

// Catalogue elements are decoded as typed records: a value of the wrong type
// fails the whole read, like any malformed answer, and keys match in any
// letter case.
struct Decode {
  // Sticky: one mistyped value turns it false for the rest of the read, so callers decode on and
  // test it once before storing.
  bool ok = true;

  // The last matching key wins: {"id":1,"ID":2} reads as 2. The result refers into obj or to a
  // shared absent value, so obj must outlive it.
  const Value& field(const Value& obj, std::string_view key) {
    const Value* found = nullptr;
    if (const auto* m = obj.members()) {
      for (const auto& [k, v] : *m) {
        if (text::equalFold(k, key)) found = &v;
      }
    }
    static const Value none;
    return found != nullptr ? *found : none;
  }

  // Absent and null leave `out` alone; present reports whether it was set.
  bool integer(const Value& v, std::int64_t& out) {
    if (v.isAbsentOrNull()) return false;
    if (v.isInt()) {
      out = v.intValue();
      return true;
    }
    if (v.isNumber()) {
      const std::string& s = v.text();
      // The whole text must be consumed: 1.5 stops at the point and is refused. out may hold 1 by
      // then, which does no harm because ok turns false and the callers discard the read.
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec == std::errc() && p == s.data() + s.size()) return true;
    }
    ok = false;
    return false;
  }

  void textField(const Value& v, std::string& out) {
    if (v.isAbsentOrNull()) return;
    if (!v.isString()) {
      ok = false;
      return;
    }
    out = v.text();
  }

  // The list of elements; null and a blank answer give none.
  std::span<const Value> list(const Value& v) {
    if (!v.isAbsentOrNull() && !v.isArray()) ok = false;
    return v.items();
  }

  // Null elements are skipped without failing the read. Returning the sticky flag also skips the
  // elements after a failure.
  bool element(const Value& v) {
    if (v.isAbsentOrNull()) return false;
    if (!v.isObject()) ok = false;
    return ok;
  }
};

struct ChampionEntry {
  std::int64_t id = 0;
  std::string name;
};

}  // namespace

// Copies the built-in table, so later merges leave the shared one unchanged.
ChampionLookup::ChampionLookup() : names_(builtinChampionNames()) {}

std::optional<std::string> ChampionLookup::LookupKnown(std::int64_t id) const {
  if (id <= 0) return std::nullopt;
  std::shared_lock lock(mu_);
  auto it = names_.find(id);
  if (it == names_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Takes no lock itself: LookupKnown locks, and locking a shared_mutex twice on one thread is
// undefined.
std::string ChampionLookup::Lookup(std::int64_t id) const {
  if (id <= 0) return {};
  if (auto known = LookupKnown(id)) return *std::move(known);
  return fmt::format("英雄#{}", id);
}

std::size_t ChampionLookup::HydrateFromLCU(const JSONGetter& get) {
  if (!get) return 0;
  auto answer = get(kChampionSummaryPath);
  if (!answer) return 0;

  Decode d;
  std::vector<ChampionEntry> entries;
  for (const Value& e : d.list(*answer)) {
    if (!d.element(e)) continue;
    ChampionEntry c;
    std::string alias;
    d.integer(d.field(e, "id"), c.id);
    d.textField(d.field(e, "name"), c.name);
    d.textField(d.field(e, "alias"), alias);
    if (c.id <= 0) continue;
    c.name = text::trim(c.name);
    if (c.name.empty()) c.name = text::trim(alias);
    if (!c.name.empty()) entries.push_back(std::move(c));
  }
  // Tested before the lock, so one malformed element leaves the old names whole.
  if (!d.ok) return 0;

  std::unique_lock lock(mu_);
  // For a repeated id the last name wins, but the returned count includes both entries.
  for (auto& c : entries) names_.insert_or_assign(c.id, std::move(c.name));
  return entries.size();
}

std::size_t ItemPriceLookup::HydrateFromLCU(const JSONGetter& get) {
  if (!get) return 0;
  auto answer = get(kItemsPath);
  if (!answer) return 0;

  Decode d;
  // A view into the answer, which lives until the function returns.
  const auto items = d.list(*answer);
  ItemPrices fresh;
  fresh.reserve(items.size());
  for (const Value& e : items) {
    if (!d.element(e)) continue;
    std::int64_t id = 0;
    std::int64_t price = 0;
    std::int64_t total = 0;
    d.integer(d.field(e, "id"), id);
    d.integer(d.field(e, "price"), price);
    // A present priceTotal counts even when it is 0.
    if (d.integer(d.field(e, "priceTotal"), total)) price = total;
    if (id <= 0) continue;
    fresh.insert_or_assign(id, price < 0 ? 0 : price);
  }
  // An answer without any usable item is treated like a failed read, so a filled table is not
  // emptied.
  if (!d.ok || fresh.empty()) return 0;

  // Counted before the swap, after which fresh holds the old prices. Those are freed once the lock
  // is released.
  const std::size_t n = fresh.size();
  std::unique_lock lock(mu_);
  prices_.swap(fresh);
  lock.unlock();
  return n;
}

std::optional<ItemPrices> ItemPriceLookup::Snapshot() const {
  std::shared_lock lock(mu_);
  // An empty table can stand for "no good refresh yet" because a refresh does not store an empty
  // one.
  if (prices_.empty()) return std::nullopt;
  return prices_;
}

}  // namespace vt::lcu
