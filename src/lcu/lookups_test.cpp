/*
 * Drives both lookups with canned getters in place of a client: one answers any path with a fixed
 * text, the other fails. The tests cover the built-in names, what a refresh merges or replaces,
 * which answers leave the old data standing, and use from several threads. Refresh counts are
 * checked along with the contents, because a repeated id counts twice for champions and once for
 * items.
 */
#include "lcu/lookups.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vt::lcu {
namespace {

// A getter answering every path with one JSON text, or failing.
JSONGetter answering(std::string body, std::string* askedPath = nullptr) {
  // The getter owns its text but just points at askedPath, so that string must outlive it. The
  // path is copied out, as a view need not last beyond the call.
  return [body = std::move(body), askedPath](std::string_view path) -> Result<Value> {
    if (askedPath != nullptr) *askedPath = std::string(path);
    // Mirrors the getter's contract: a blank answer is an absent value and not a parse error.
    if (body.empty()) return Value();
    return parseValue(body);
  };
}

JSONGetter failing() {
  return [](std::string_view) -> Result<Value> { return fail("LCU HTTP 503 on /x"); };
}

TEST(BuiltinChampionNames, HasEveryIdOnceWithItsOwnName) {
  const auto& names = builtinChampionNames();
  // Pins the size of the table: adding a champion means changing this number, and the upper bound
  // below if its id is above 950.
  EXPECT_EQ(names.size(), 173u);
  std::set<std::string> distinct;
  for (const auto& [id, name] : names) {
    EXPECT_FALSE(name.empty()) << id;
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 950);
    distinct.insert(name);
  }
  // Two ids sharing a name would make the set smaller than the table.
  EXPECT_EQ(distinct.size(), names.size());
  const std::pair<int, const char*> telling[] = {{1, "安妮"},   {2, "奥拉夫"},     {3, "加里奥"},
                                                 {11, "易"},    {21, "厄运小姐"},  {67, "薇恩"},
                                                 {134, "辛德拉"}, {236, "卢锡安"}, {805, "灰烬驱魔人"},
                                                 {950, "纳亚菲利"}};
  for (const auto& [id, name] : telling) EXPECT_EQ(names.at(id), name) << id;
}

TEST(ChampionLookup, NamesBeforeAnyRefresh) {
  ChampionLookup l;
  EXPECT_EQ(l.Lookup(1), "安妮");
  EXPECT_EQ(l.Lookup(9999), "英雄#9999");
  EXPECT_EQ(l.Lookup(0), "");
  EXPECT_EQ(l.Lookup(-4), "");
  EXPECT_FALSE(l.LookupKnown(0).has_value());
  EXPECT_FALSE(l.LookupKnown(-1).has_value());
  EXPECT_FALSE(l.LookupKnown(9999).has_value());
  EXPECT_EQ(l.LookupKnown(157).value_or(""), "亚索");
}

TEST(ChampionLookup, RefreshMergesTheCatalogue) {
  ChampionLookup l;
  std::string path;
  const auto n = l.HydrateFromLCU(answering(R"([
      {"id": -1, "name": "坏的"},
      {"id": 1, "name": " 黑暗之女 ", "alias": "Annie", "squarePortraitPath": "/x.png"},
      {"id": 9999, "name": "  ", "alias": " Newcomer "},
      {"id": 9998, "name": "", "alias": " "},
      {"ID": 9997, "Name": "大小写"},
      {"id": 9996, "name": "前"},
      {"id": 9996, "name": "后"},
      null
  ])", &path));
  EXPECT_EQ(path, "/lol-game-data/assets/v1/champion-summary.json");
  // The ids 1, 9999, 9997 and 9996 twice make five. The negative id, the null and 9998, which has
  // neither name nor alias, do not count.
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(l.Lookup(1), "黑暗之女");
  EXPECT_EQ(l.Lookup(9999), "Newcomer");
  // Nothing was stored for 9998, so the placeholder still answers.
  EXPECT_EQ(l.Lookup(9998), "英雄#9998");
  EXPECT_EQ(l.Lookup(9997), "大小写");
  EXPECT_EQ(l.Lookup(9996), "后");
  EXPECT_EQ(l.Lookup(2), "奥拉夫");  // not in the answer: kept
}

TEST(ChampionLookup, FailedOrMalformedRefreshKeepsTheNames) {
  // Most of these fail on a type: an object for the list, a text id, a fraction, a numeric name, a
  // bare number as element. The blank answer is a valid empty list and stores nothing either.
  for (const auto& get : {failing(), answering(R"({"not":"a list"})"), answering(R"([{"id":"1","name":"x"}])"),
                          answering(R"([{"id":1.5,"name":"x"}])"), answering(R"([{"id":1,"name":7}])"),
                          answering(R"([1])"), answering("")}) {
    // A fresh lookup for each answer, so one case cannot hide what another did.
    ChampionLookup l;
    EXPECT_EQ(l.HydrateFromLCU(get), 0u);
    EXPECT_EQ(l.Lookup(1), "安妮");
  }
  ChampionLookup l;
  // A null getter becomes an empty std::function, which would throw if it were called.
  EXPECT_EQ(l.HydrateFromLCU(nullptr), 0u);
}

TEST(ItemPriceLookup, PricesFromTheCatalogue) {
  ItemPriceLookup l;
  EXPECT_FALSE(l.Snapshot().has_value());
  std::string path;
  const auto n = l.HydrateFromLCU(answering(R"([
      {"id": 1001, "price": 300, "priceTotal": 0},
      {"id": 1002, "price": 300},
      {"id": 1003, "price": 300, "priceTotal": null},
      {"id": 1004, "price": -50},
      {"id": 1005, "priceTotal": 3000, "price": 100},
      {"id": 0, "price": 1},
      {"id": 1005, "priceTotal": 3100}
  ])", &path));
  EXPECT_EQ(path, "/lol-game-data/assets/v1/items.json");
  // Seven entries give five prices: id 0 is skipped and 1005 appears twice, the later 3100
  // winning. For 1001 the present total 0 beats the price 300, while the null total of 1003 counts
  // as missing and leaves 300.
  EXPECT_EQ(n, 5u);
  auto prices = l.Snapshot();
  ASSERT_TRUE(prices.has_value());
  EXPECT_EQ(*prices, (ItemPrices{{1001, 0}, {1002, 300}, {1003, 300}, {1004, 0}, {1005, 3100}}));

  // A copy: changing it leaves the lookup alone.
  (*prices)[1001] = 999;
  EXPECT_EQ(l.Snapshot()->at(1001), 0);

  // Nothing usable keeps the last good prices.
  EXPECT_EQ(l.HydrateFromLCU(answering(R"([{"id":0,"price":5},{"id":-3,"price":5}])")), 0u);
  EXPECT_EQ(l.HydrateFromLCU(failing()), 0u);
  EXPECT_EQ(l.HydrateFromLCU(answering(R"([{"id":"7","price":5}])")), 0u);
  EXPECT_EQ(l.Snapshot()->size(), 5u);

  EXPECT_EQ(l.HydrateFromLCU(answering(R"([{"id":7,"price":5}])")), 1u);
  // Replaced and not merged: the five earlier items are gone.
  EXPECT_EQ(*l.Snapshot(), (ItemPrices{{7, 5}}));
}

// One thread refreshes both lookups while three read. The checks themselves are weak; a race would
// show best under a thread sanitizer.
TEST(ChampionLookup, ReadersAndRefreshesMayRunTogether) {
  ChampionLookup l;
  ItemPriceLookup items;
  // Declared after the lookups, so the threads are joined before the lookups they refer to are
  // destroyed.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          l.HydrateFromLCU(answering(R"([{"id":1,"name":"安妮"},{"id":5000,"name":"新"}])"));
          items.HydrateFromLCU(answering(R"([{"id":1,"price":2}])"));
        } else {
          EXPECT_FALSE(l.Lookup(1).empty());
          (void)items.Snapshot();
        }
      }
    });
  }
}

}  // namespace
}  // namespace vt::lcu
