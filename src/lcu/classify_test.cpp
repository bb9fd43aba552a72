/*
 * Checks the classification against tables of small inputs, each paired with the complete verdict
 * expected, so a wrong flag fails just as a wrong label does. The first test sets queue, queue
 * type, mode and map against each other, and the second covers mode and map alone. The last pins
 * the sizes of the lookup tables.
 */
#include "lcu/classify.h"

#include <gtest/gtest.h>

#include <string>

#include "lcu_support/test_support.h"

namespace vt::lcu {
namespace {

using testing::json;

// Several rows satisfy two rules at once and so fix their order: queue 860 with mode KIWI must
// give the bot label, while queue 2400 with mode ARAM must give plain ARAM.
TEST(ClassifyGame, RulesInOrder) {
  // The fields are IsAram, IsHextech, Known and Label, in that order.
  const GameModeVerdict hextech{true, true, true, "海克斯大乱斗"};
  const GameModeVerdict aram{true, false, true, "极地大乱斗"};
  const GameModeVerdict bot{false, false, true, "极地大乱斗人机"};
  const GameModeVerdict duel{false, false, true, "极地大乱斗 1v1"};
  const GameModeVerdict other{false, false, true, "其他模式"};
  const GameModeVerdict rift{false, false, true, "召唤师峡谷"};
  const struct {
    const char* doc;
    GameModeVerdict want;
  } cases[] = {
      {R"({"queueId":452,"gameMode":"ARAM"})", duel},
      {R"({"queueId":860,"gameMode":"KIWI"})", bot},
      {R"({"queueType":"ARAM_BOT","gameMode":"ARAM"})", bot},
      {R"({"queueType":"aram_1x1","gameMode":"ARAM","queueId":450})", duel},
      {R"({"gameMode":"ARAM","queueId":2400})", aram},
      {R"({"gameMode":"CLASSIC","queueId":450})", rift},
      {R"({"gameMode":" kiwi_2026 ","queueId":0})", hextech},
      {R"({"queueId":3200})", aram},
      {R"({"queueId":"3240"})", hextech},
      {R"({"queueType":"ARAM_MAYHEM_5x5","queueId":999})", hextech},
      {R"({"queueType":"KIWI_X"})", hextech},
      {R"({"queueType":"ARAM_UNRANKED_5x5","queueId":999})", aram},
      {R"({"queueId":4451})", aram},
      {R"({"queueId":0,"mapId":12})", aram},
      {R"({"queueId":0,"mapId":11})", other},
      {R"({"queueId":0,"mapId":0})", GameModeVerdict{}},
      {R"({"queueId":430})", other},
      {R"({})", GameModeVerdict{}},
      {R"({"statsBlock":{"gameMode":"KIWI"}})", hextech},
  };
  for (const auto& c : cases) {
    const auto got = ClassifyGame(json(c.doc));
    EXPECT_EQ(got, c.want) << c.doc << " gave " << got.Label;
  }
  // An absent value is not an object, so it gets the same unknown verdict as an empty object.
  EXPECT_EQ(ClassifyGame(Value()), GameModeVerdict{});
  EXPECT_TRUE(IsHextechQueueOrMode(json(R"({"queueId":2400})")));
  EXPECT_FALSE(IsHextechQueueOrMode(json(R"({"queueId":450})")));
  EXPECT_TRUE(IsAramOrHextechGame(json(R"({"queueId":450})")));
  // The duel queue has an ARAM label and still is not counted.
  EXPECT_FALSE(IsAramOrHextechGame(json(R"({"queueId":452})")));
}

// Map 12 appears with "KIWIX" and with a blank mode: only the blank one falls through to the map
// and becomes ARAM.
TEST(ClassifyGameMode, ModeThenMap) {
  const struct {
    const char* mode;
    std::int64_t map;
    GameModeVerdict want;
  } cases[] = {
      {"KIWI", 0, {true, true, true, "海克斯大乱斗"}},
      {" kiwi_anything ", 11, {true, true, true, "海克斯大乱斗"}},
      {"KIWIX", 12, {false, false, true, "其他模式（KIWIX）"}},
      {"aram", 0, {true, false, true, "极地大乱斗"}},
      {"ARAM_X", 12, {false, false, true, "其他模式（ARAM_X）"}},
      {"CHERRY", 30, {false, false, true, "斗魂竞技场"}},
      {"TUTORIAL_MODULE_1", 0, {false, false, true, "新手教程"}},
      {"PURF", 0, {false, false, true, "无限火力"}},
      {"  ", 12, {true, false, true, "极地大乱斗"}},
      {"", 0, {}},
      {"", -3, {}},
      {"", 11, {false, false, true, "其他模式"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyGameMode(c.mode, c.map), c.want) << c.mode;
  EXPECT_EQ(otherModeLabel("KINGPORO"), "魄罗王");
  // The underscore is enough without a suffix. Lower case is refused because this helper leaves
  // trimming and upper-casing to its caller.
  EXPECT_TRUE(isHextechModeName("KIWI_"));
  EXPECT_FALSE(isHextechModeName("kiwi"));
}

// A set or map silently drops a repeated key from its initialiser list, so a duplicated id would
// show up here as a smaller size.
TEST(ClassificationTables, Sizes) {
  EXPECT_EQ(aramQueueIDs().size(), 16u);
  EXPECT_EQ(queueLabels().size(), 4u);
  EXPECT_EQ(gameModeLabels().size(), 11u);
}

}  // namespace
}  // namespace vt::lcu
