/*
 * Runs the hook commands against a real engine and checks the returned hook, a fresh snapshot, the
 * revision number, the pending-change flag and the session file. Each test starts with its own
 * engine and temp folder, so hooks do not carry over between tests. Within a test the steps build
 * on each other: hooks made early are the obstacles that later calls must run into. The refusal
 * test records the state once and then compares it after every refused command.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::nullopt_t none = std::nullopt;

// The waiting roster slot_1..slot_5 ("1号玩家".."5号玩家"), backed by a session
// file in a temp folder.
class HookCommandsTest : public ::testing::Test {
 protected:
  // file is already set here, because member initializers run before SetUp.
  void SetUp() override { e = std::make_unique<Engine>("", file.string(), "", false); }
  void TearDown() override { e.reset(); }

  // Shorthand for adds that should succeed. A refusal is recorded as a failure without stopping
  // the test, and the caller gets a default SideHook.
  SideHook add(const std::string& a, const std::string& b, bool single = false, std::int64_t ra = 100,
               std::int64_t rb = 100) {
    auto r = e->AddHookWithOptions(a, b, ra, rb, false, single, "");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r.value_or(SideHook{});
  }

  // Order matters: file is built from dir, so dir must be declared first. Members are destroyed in
  // reverse, so the folder outlives the engine.
  TempDir dir{"vt_hooks_"};
  fs::path file = dir.path() / "damage_session.json";
  std::unique_ptr<Engine> e;
};

TEST_F(HookCommandsTest, AddStoresAnActiveHookAndPersists) {
  // Taken before the add, so that the check below can show one command moves the revision by
  // exactly one.
  const std::uint64_t rev = e->Rev();
  auto r = e->AddHookWithOptions("slot_1", "slot_2", 150, 100, true, false, "  输的请奶茶 \n");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->ID.starts_with("hook_")) << r->ID;
  EXPECT_EQ(r->PlayerAID, "slot_1");
  EXPECT_EQ(r->PlayerBID, "slot_2");
  EXPECT_EQ(r->RatioA, 150);
  EXPECT_EQ(r->RatioB, 100);
  EXPECT_TRUE(r->UsePersonalFactor);
  EXPECT_FALSE(r->SingleRound);
  EXPECT_TRUE(r->Active);
  EXPECT_EQ(r->Note, "输的请奶茶");
  ASSERT_EQ(freshSnapshot(*e).Hooks.size(), 1u);
  // Compares the whole hook, so the command must return just what it stored, trimmed note
  // included.
  EXPECT_EQ(freshSnapshot(*e).Hooks[0], *r);
  EXPECT_EQ(e->Rev(), rev + 1);
  EXPECT_TRUE(e->Changes().pending());
  // The id is already on disk when the command returns; no separate save call is needed.
  EXPECT_NE(readFile(file).find(r->ID), std::string::npos);

  // New hooks go to the end of the list.
  const SideHook second = add("slot_3", "slot_4");
  ASSERT_EQ(freshSnapshot(*e).Hooks.size(), 2u);
  EXPECT_EQ(freshSnapshot(*e).Hooks[1].ID, second.ID);
}

TEST_F(HookCommandsTest, RatiosAreClampedWithoutOverflow) {
  struct Case {
    // Zero and negatives become the default 100, not the lower limit: -1 gives 100 while 5 gives
    // 10. The extreme values show that no arithmetic overflows on the way.
    std::int64_t in, want;
  } cases[] = {{0, 100}, {-1, 100}, {kMin, 100}, {5, 10}, {10, 10}, {150, 150}, {1000, 1000}, {5000, 1000}, {kMax, 1000}};
  for (const Case& c : cases) {
    auto r = e->AddHookWithOptions("slot_1", "slot_2", c.in, c.in, false, false, "");
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(r->RatioA, c.want) << c.in;
    EXPECT_EQ(r->RatioB, c.want) << c.in;
    // Without this delete the next row would be refused, as the pair would still have an active
    // hook.
    ASSERT_TRUE(e->DeleteHook(r->ID).has_value());
  }
  // Updates clamp the same way; 0 or below keeps the stored ratio.
  const SideHook h = add("slot_1", "slot_2", false, 300, 400);
  struct Upd {
    // The rows run in order on one hook, so each starts from the ratios the row before left. Row
    // three stores 1000 and 10; row four then sets A to 250 and its 0 for B keeps that 10.
    std::int64_t a, b, wantA, wantB;
  } upds[] = {{0, -1, 300, 400}, {kMin, kMin, 300, 400}, {kMax, 5, 1000, 10}, {250, 0, 250, 10}};
  for (const Upd& u : upds) {
    auto r = e->UpdateHookWithOptions(h.ID, "", "", u.a, u.b, none, none, none, none);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->RatioA, u.wantA);
    EXPECT_EQ(r->RatioB, u.wantB);
  }
}

// The rule has three parts: the pair counts in either order, the two kinds are counted apart, and
// inactive hooks do not count.
TEST_F(HookCommandsTest, OneActiveHookPerUnorderedPairAndKind) {
  add("slot_1", "slot_2");
  // The same pair in the other order is the same pair.
  auto dup = e->AddHookWithOptions("slot_2", "slot_1", 100, 100, false, false, "");
  ASSERT_FALSE(dup.has_value());
  // The names follow the order of the refused call, not that of the stored hook, so player 2 comes
  // first.
  EXPECT_EQ(dup.error().message, "「2号玩家」与「1号玩家」已有生效中的把挂，可直接修改比例或对调");
  // A duel on the same pair may stand beside the standing hook, once.
  const SideHook duel = add("slot_1", "slot_2", /*single=*/true);
  auto dupDuel = e->AddHookWithOptions("slot_2", "slot_1", 100, 100, false, true, "");
  ASSERT_FALSE(dupDuel.has_value());
  EXPECT_EQ(dupDuel.error().message, "「2号玩家」与「1号玩家」本局已有生效中的单局单挑，可直接修改比例或对调");
  // Other pairs are free.
  add("slot_1", "slot_3");

  // An inactive duel blocks nothing, but switching it on again meets the rule.
  ASSERT_TRUE(e->UpdateHookWithOptions(duel.ID, "", "", 0, 0, none, none, false, none).has_value());
  // Accepted because the first duel is now off. This one takes its place, so switching the first
  // back on must collide with it.
  const SideHook duel2 = add("slot_2", "slot_1", /*single=*/true);
  auto again = e->UpdateHookWithOptions(duel.ID, "", "", 0, 0, none, none, true, none);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "这两位玩家已存在另一条同类生效把挂/单挑");
  // Switching off never trips over that check, even onto an occupied pair.
  auto off = e->UpdateHookWithOptions(duel2.ID, "", "", 0, 0, none, none, false, none);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->Active);

  // Moving a hook onto a pair that already has an active one of its kind.
  const SideHook other = add("slot_4", "slot_5");
  // The ids are given in the opposite order to the stored slot_1 and slot_3 hook, so the update
  // has to match pairs unordered as well.
  auto moved = e->UpdateHookWithOptions(other.ID, "slot_3", "slot_1", 0, 0, none, none, none, none);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "这两位玩家已存在另一条同类生效把挂/单挑");
  // Swapping the sides of a hook does not collide with itself.
  auto swapped = e->UpdateHookWithOptions(other.ID, "slot_5", "slot_4", 0, 0, none, none, none, none);
  ASSERT_TRUE(swapped.has_value()) << swapped.error().message;
  // Both ids were passed: with slot_5 alone for side A, side B would still be slot_5 and the
  // update would be refused.
  EXPECT_EQ(swapped->PlayerAID, "slot_5");
  EXPECT_EQ(swapped->PlayerBID, "slot_4");
}

// The stored values differ from the defaults, so a field that is reset instead of kept shows up.
TEST_F(HookCommandsTest, UpdateChangesOnlyWhatIsGiven) {
  auto made = e->AddHookWithOptions("slot_1", "slot_2", 120, 130, true, false, "原注");
  ASSERT_TRUE(made.has_value());
  const SideHook h = *made;

  // Every argument here means no change, yet the call still succeeds and returns the hook as it
  // was.
  auto same = e->UpdateHookWithOptions(h.ID, "", "", 0, 0, none, none, none, none);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, h);

  // Mixes given and kept fields: side A, both flags and the note change, while side B, the ratios
  // and the active state must survive.
  auto r = e->UpdateHookWithOptions(h.ID, "slot_3", "", 0, 0, false, true, none, std::string("  新注 "));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->PlayerAID, "slot_3");
  EXPECT_EQ(r->PlayerBID, "slot_2");
  EXPECT_EQ(r->RatioA, 120);
  EXPECT_EQ(r->RatioB, 130);
  EXPECT_FALSE(r->UsePersonalFactor);
  EXPECT_TRUE(r->SingleRound);
  EXPECT_TRUE(r->Active);
  EXPECT_EQ(r->Note, "新注");
  EXPECT_EQ(freshSnapshot(*e).Hooks.at(0), *r);

  // A given empty note clears it.
  auto cleared = e->UpdateHookWithOptions(h.ID, "", "", 0, 0, none, none, none, std::string("   "));
  ASSERT_TRUE(cleared.has_value());
  // The blanks trim down to nothing, and a note that is present but empty replaces the old one,
  // unlike none.
  EXPECT_EQ(cleared->Note, "");
}

// The middle one of three hooks is deleted, so a wrong index or a reordering of the rest would be
// noticed.
TEST_F(HookCommandsTest, DeleteRemovesOnlyThatHookAndKeepsOrder) {
  const SideHook a = add("slot_1", "slot_2");
  const SideHook b = add("slot_1", "slot_3");
  const SideHook c = add("slot_1", "slot_4");
  const std::uint64_t rev = e->Rev();
  ASSERT_TRUE(e->DeleteHook(b.ID).has_value());
  ASSERT_EQ(freshSnapshot(*e).Hooks.size(), 2u);
  EXPECT_EQ(freshSnapshot(*e).Hooks[0].ID, a.ID);
  EXPECT_EQ(freshSnapshot(*e).Hooks[1].ID, c.ID);
  EXPECT_EQ(e->Rev(), rev + 1);
  EXPECT_EQ(readFile(file).find(b.ID), std::string::npos);
}

// Every refusal answers with its message and leaves hooks, revision and the
// session file exactly as they were.
TEST_F(HookCommandsTest, RefusalsChangeNothing) {
  // Ids handed out, counted: a refused add must spend none.
  int idsSpent = 0;
  // The counter is captured by reference, so the test can read directly how many ids the engine
  // has asked for.
  e->SetIDSource([&idsSpent](std::string_view prefix) { return std::string(prefix) + "_" + std::to_string(++idsSpent); });
  ASSERT_TRUE(e->SetPlayerExcluded("slot_5", true));  // 5号玩家 is "路人不算"
  const SideHook standing = add("slot_1", "slot_2");
  const SideHook duel = add("slot_1", "slot_3", /*single=*/true);
  // A standing hook on slot_2 and slot_3. The collision row moves its side B to slot_1, which
  // gives the pair that the first standing hook already holds.
  const SideHook toBreak = add("slot_2", "slot_3");
  // Marked as an outsider after the hook was made.
  const SideHook withLater = add("slot_4", "slot_1");
  // This has to come after the add above, since an add with an excluded player is refused.
  ASSERT_TRUE(e->SetPlayerExcluded("slot_4", true));
  // One more successful change so the file holds the state we compare with.
  ASSERT_TRUE(e->UpdateHookWithOptions(toBreak.ID, "", "", 200, 0, none, none, none, none).has_value());

  struct Case {
    const char* name;
    // Empty means the command was accepted, which the loop treats as a failure.
    std::function<std::optional<std::string>()> run;  // the error message, if refused
    const char* want;
  };
  auto addErr = [&](std::string a, std::string b, bool single) {
    return [this, a, b, single]() -> std::optional<std::string> {
      // The zero ratios cannot cause the refusal, because an add turns them into 100. The reason
      // must lie in the players or the pair.
      auto r = e->AddHookWithOptions(a, b, 0, 0, true, single, "note");
      return r ? std::nullopt : std::optional(r.error().message);
    };
  };
  auto updErr = [&](std::string id, std::string a, std::string b, std::optional<bool> active,
                    std::optional<std::string> note) {
    return [this, id, a, b, active, note]() -> std::optional<std::string> {
      // Ratios of 999 and a true personal factor differ from what is stored, so a refused update
      // that wrote part of its input would show in the comparison of hooks.
      auto r = e->UpdateHookWithOptions(id, a, b, 999, 999, true, none, active, note);
      return r ? std::nullopt : std::optional(r.error().message);
    };
  };
  auto delErr = [&](std::string id) {
    return [this, id]() -> std::optional<std::string> {
      auto r = e->DeleteHook(id);
      return r ? std::nullopt : std::optional(r.error().message);
    };
  };
  // All rows share one engine and one recorded state. That works because each of them must be
  // refused and so leaves nothing behind for the next.
  const Case cases[] = {
      {"add: empty A", addErr("", "slot_2", false), "请选择两位不同的参战玩家绑定把挂/单挑"},
      {"add: empty B", addErr("slot_1", "", false), "请选择两位不同的参战玩家绑定把挂/单挑"},
      {"add: same player", addErr("slot_1", "slot_1", false), "请选择两位不同的参战玩家绑定把挂/单挑"},
      {"add: not on roster", addErr("slot_1", "slot_9", false), "所选玩家不在当前名单内"},
      {"add: excluded player", addErr("slot_5", "slot_1", false), "已标记为「路人不算」的玩家无法绑定把挂/单挑"},
      {"add: standing exists", addErr("slot_2", "slot_1", false),
       "「2号玩家」与「1号玩家」已有生效中的把挂，可直接修改比例或对调"},
      {"add: duel exists", addErr("slot_3", "slot_1", true),
       "「3号玩家」与「1号玩家」本局已有生效中的单局单挑，可直接修改比例或对调"},
      {"update: unknown id", updErr("hook_nope", "", "", none, none), "未找到指定的把挂"},
      {"update: same player", updErr(standing.ID, "slot_2", "", none, none), "把挂双方不能是同一位玩家"},
      {"update: not on roster", updErr(standing.ID, "slot_9", "", none, none), "把挂双方必须是有效参战玩家"},
      {"update: onto an excluded player", updErr(standing.ID, "", "slot_5", none, none), "把挂双方必须是有效参战玩家"},
      {"update: player excluded since, note only", updErr(withLater.ID, "", "", none, std::string("x")),
       "把挂双方必须是有效参战玩家"},
      {"update: player excluded since, switching off", updErr(withLater.ID, "", "", false, none),
       "把挂双方必须是有效参战玩家"},
      {"update: collides with another active hook", updErr(toBreak.ID, "", "slot_1", none, none),
       "这两位玩家已存在另一条同类生效把挂/单挑"},
      {"delete: unknown id", delErr("hook_nope"), "未找到指定的把挂"},
      {"delete: empty id", delErr(""), "未找到指定的把挂"},
  };

  // Recorded after the last setup change; anything changed later than this would count against the
  // first row.
  const std::vector<SideHook> hooksBefore = freshSnapshot(*e).Hooks;
  const std::uint64_t revBefore = e->Rev();
  const std::string fileBefore = readFile(file);
  ASSERT_FALSE(fileBefore.empty());
  const int idsBefore = idsSpent;
  // The setup leaves a change pending. Consuming it here means that a pending change seen in the
  // loop comes from the refused command.
  e->Changes().tryConsume();

  for (const Case& c : cases) {
    // Adds the row's name to a failure message, as the checks are the same for every row.
    SCOPED_TRACE(c.name);
    const std::optional<std::string> err = c.run();
    // Must stop the test on failure, because the next line reads the optional.
    ASSERT_TRUE(err.has_value()) << "accepted";
    EXPECT_EQ(*err, c.want);
    EXPECT_EQ(freshSnapshot(*e).Hooks, hooksBefore);
    EXPECT_EQ(e->Rev(), revBefore);
    EXPECT_EQ(readFile(file), fileBefore);
    EXPECT_EQ(idsSpent, idsBefore);  // no id spent on a refused add
    EXPECT_FALSE(e->Changes().pending());
  }
  (void)duel;
}

// Each call breaks two rules at once, so the message tells which check came first.
TEST_F(HookCommandsTest, AddChecksInTheStatedOrder) {
  ASSERT_TRUE(e->SetPlayerExcluded("slot_5", true));
  // Same id beats "not on roster"; missing beats excluded.
  auto r1 = e->AddHookWithOptions("slot_9", "slot_9", 100, 100, false, false, "");
  // slot_9 is given twice and is also not on the roster; the complaint about the same id has to
  // win.
  EXPECT_EQ(r1.error().message, "请选择两位不同的参战玩家绑定把挂/单挑");
  auto r2 = e->AddHookWithOptions("slot_5", "slot_9", 100, 100, false, false, "");
  // slot_5 is excluded and slot_9 is missing. Checking each player fully in turn would report the
  // exclusion first, so both lookups must come before either exclusion test.
  EXPECT_EQ(r2.error().message, "所选玩家不在当前名单内");
}

}  // namespace
}  // namespace vt::damage
