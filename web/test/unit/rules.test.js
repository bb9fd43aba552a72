import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  accountChange,
  addDismissedId,
  buildHookPreviewText,
  clampFactor,
  clientPill,
  getActiveNotice,
  isSameOrNewerDamage,
  newRoundText,
  parseDismissedIds,
  importedRoundCount,
  importedRoundsText,
  roundToAnnounce,
  viewPrefs,
} from "../../panel/js/10-rules.js";
import { PAGE_ROUTES, isPageRoute } from "../../panel/js/15-routes.js";

test("damage freshness: same instance goes by revision, a new instance always wins", () => {
  const held = { instance: "a", rev: 5, players: [] };
  assert.equal(isSameOrNewerDamage(held, { instance: "a", rev: 4, players: [] }), false);
  assert.equal(isSameOrNewerDamage(held, { instance: "a", rev: 5, players: [] }), true);
  assert.equal(isSameOrNewerDamage(held, { instance: "a", rev: 6, players: [] }), true);
  assert.equal(isSameOrNewerDamage(held, { instance: "b", rev: 1, players: [] }), true);
  assert.equal(isSameOrNewerDamage(held, { instance: "", rev: 1, players: [] }), true);
  assert.equal(isSameOrNewerDamage(null, { instance: "a", rev: 1 }), true, "missing players count as none");
  assert.equal(isSameOrNewerDamage(null, { instance: "a", rev: 1, players: {} }), false);
  assert.equal(isSameOrNewerDamage(null, null), false);
  assert.equal(isSameOrNewerDamage(null, [1]), false);
});

test("client pill: the first matching row decides", () => {
  const players = [{ id: "1" }, { id: "2", excluded: true }, { id: "3" }];
  const real = { players, isDemo: false, placeholder: false };
  const cases = [
    [null, null, "neutral", "连接检测中..."],
    [{ lcuStatus: "connected", summoner: { name: "甲" }, phase: "Lobby" }, real, "ok", "甲 · 大厅中 · 2 人"],
    [{ lcuStatus: "connected", phase: "Matchmaking" }, { ...real, isDemo: true }, "ok", "匹配中"],
    [{ lcuStatus: "connected", phase: "Nope" }, null, "ok", "未进房间"],
    [{ lcuStatus: "connected", phase: "InProgress", liveTelemetry: { active: true, phase: "InProgress", gameTimeSec: 65 } }, null, "ok", "对局中 01:05"],
    [{ lcuStatus: "connected", phase: "EndOfGame", liveTelemetry: { active: true, gameTimeSec: 65 } }, null, "ok", "已结算"],
    [{ lcuStatus: "connected", account: { mode: "offline_checkout", name: "乙" } }, real, "warn", "离线清分 · 乙"],
    [{ lcuStatus: "closed", account: { mode: "offline_checkout" } }, real, "warn", "离线清分"],
    [{ lcuStatus: "elevation_required" }, real, "warn", "WeGame 需管理员权限"],
    [{ lcuStatus: "elevation_required", liveTelemetry: { active: true, gameTimeSec: 600 } }, real, "warn", "对局中 10:00 · 需管理员"],
    [{ lcuStatus: "off", liveTelemetry: { active: true, phase: "InProgress", gameTimeSec: 3 } }, real, "ok", "对局中 00:03 · 2 人"],
    [{ lcuStatus: "off" }, { ...real, isDemo: true }, "warn", "示例数据（未连客户端）"],
    [{ lcuStatus: "off" }, real, "neutral", "未连客户端 · 手动名单 2 人"],
    [{ lcuStatus: "off" }, { ...real, placeholder: true }, "neutral", "未检测到客户端"],
  ];
  for (const [sys, damage, style, text] of cases) {
    const got = clientPill(sys, damage);
    assert.deepEqual([got.style, got.text], [style, text], JSON.stringify(sys));
  }
  assert.equal(clientPill({ lcuStatus: "elevation_required" }, null).elevation, true);
});

test("release notices: id, content, expiry and level", () => {
  const now = Date.parse("2026-06-01T00:00:00Z");
  assert.equal(getActiveNotice({ id: " ", title: "t" }, now), null);
  assert.equal(getActiveNotice({ id: "n1" }, now), null);
  assert.equal(getActiveNotice({ id: "n1", title: "t", expiresAt: "2026-05-31T00:00:00Z" }, now), null);
  assert.equal(getActiveNotice({ id: "n1", title: "t", expiresAt: "soon" }, now), null);
  assert.equal(getActiveNotice({ id: " n1 ", body: "b", level: "IMPORTANT", expiresAt: "2026-06-02T00:00:00Z" }, now).level, "important");
  assert.deepEqual(getActiveNotice({ id: "n1", title: "t", level: "x" }, now), { id: "n1", level: "info", title: "t", body: "" });
});

test("dismissed notices keep the newest 32, once each", () => {
  let list = [];
  for (let i = 1; i <= 33; i++) list = addDismissedId(list, ` n${i} `);
  assert.equal(list.length, 32);
  assert.equal(list[0], "n2");
  assert.equal(list.at(-1), "n33");
  assert.deepEqual(addDismissedId(["a", "b"], "a"), ["b", "a"]);
  assert.deepEqual(parseDismissedIds("{\"a\":1}"), []);
  assert.deepEqual(parseDismissedIds("not json"), []);
  assert.deepEqual(parseDismissedIds(null), []);
});

test("account change: both sides must be known before a switch counts", () => {
  const none = { accountId: "", puuid: "", mode: "" };
  const first = accountChange(none, { account: { accountId: "a1", mode: "account" }, summoner: { puuid: "p1" } }, null);
  assert.equal(first.switched, false);
  assert.deepEqual(first.next, { accountId: "a1", puuid: "p1", mode: "account" });
  const other = accountChange(first.next, { account: { accountId: "a2", mode: "account" } }, null);
  assert.equal(other.switched, true);
  assert.equal(other.next.puuid, "", "the PUUID always follows, even to empty");
  const byPuuid = accountChange({ accountId: "", puuid: "p1", mode: "" }, { summoner: { puuid: "p2" } }, null);
  assert.equal(byPuuid.switched, true);
  const fromDamage = accountChange({ accountId: "a1", puuid: "", mode: "" }, {}, { accountId: "a3" });
  assert.equal(fromDamage.switched, true);
  const offline = accountChange({ accountId: "a1", puuid: "", mode: "account" }, { account: { accountId: "a1", mode: "offline_checkout" } }, null);
  assert.deepEqual([offline.switched, offline.modeChanged], [false, true]);
});

test("new rounds: announced once, never for a demo or before real state outside the post-game", () => {
  const damage = { history: [{ id: "r1" }, { id: "r2", roundNumber: 2, winnerLabels: ["A 组", "C 组"] }] };
  assert.equal(roundToAnnounce(damage, new Set(["r1"]), true, "Lobby").id, "r2");
  assert.equal(roundToAnnounce(damage, new Set(["r1", "r2"]), true, "Lobby"), null);
  assert.equal(roundToAnnounce({ ...damage, isDemo: true }, new Set(), true, "Lobby"), null);
  assert.equal(roundToAnnounce(damage, new Set(["r1"]), false, "Lobby"), null);
  assert.equal(roundToAnnounce(damage, new Set(["r1"]), false, "EndOfGame").id, "r2");
  assert.equal(newRoundText(damage.history[1]), "第 2 局赛后伤害已自动结算！胜出：A 组 / C 组");
  assert.equal(newRoundText({ roundNumber: 3, winnerLabels: [] }), "第 3 局赛后伤害已自动结算！胜出：已出炉");
  assert.equal(newRoundText({ roundNumber: 4, isRemake: true }), "第 4 局判定提前重开，已自动作废");
});

test("rounds imported or pulled by hand are never announced as settled, only counted", () => {
  const played = { id: "r1", roundNumber: 1, winnerLabels: ["A 组"] };
  const imports = [2, 3, 4].map((n) => ({ id: `r${n}`, roundNumber: n, winnerLabels: ["A 组"], imported: true }));
  const damage = { history: [played, ...imports] };
  for (const phase of ["Lobby", "EndOfGame"]) {
    assert.equal(roundToAnnounce(damage, new Set(["r1"]), true, phase), null);
    assert.equal(roundToAnnounce(damage, new Set(["r1", "r2"]), false, phase), null);
  }
  assert.equal(importedRoundCount(damage, new Set(["r1"])), 3);
  assert.equal(importedRoundCount(damage, new Set(["r1", "r2", "r3"])), 1);
  assert.equal(importedRoundCount(damage, new Set(["r1", "r2", "r3", "r4"])), 0);
  assert.equal(importedRoundCount({ ...damage, isDemo: true }, new Set()), 0);
  // A game played after the import is announced as before.
  const after = { history: [...damage.history, { id: "r5", roundNumber: 5, winnerLabels: ["B 组"] }] };
  assert.equal(roundToAnnounce(after, new Set(["r1", "r2", "r3", "r4"]), true, "EndOfGame").id, "r5");
  assert.equal(importedRoundsText(3), "已导入 3 局历史战绩到今晚算分板");
});

test("hook rule text for equal, B-heavier and A-heavier ratios", () => {
  assert.equal(buildHookPreviewText("甲", "乙", 100, 100, false), "1 : 1 平手直比 · 甲 与 乙 按原始伤害高者胜");
  assert.equal(
    buildHookPreviewText("甲", "乙", 100, 150, true),
    "甲(个人计分(原始×个人系数)×1) vs 乙(个人计分(原始×个人系数)×1.5) · 等价于 甲 需超过 乙 的 1.50 倍才胜",
  );
  assert.equal(buildHookPreviewText("甲", "乙", 200, 100, false), "甲(原始伤害×2) vs 乙(原始伤害×1) · 等价于 乙 需超过 甲 的 2.00 倍才胜");
  assert.equal(buildHookPreviewText("甲", "乙", undefined, 5000, false), "甲(原始伤害×1) vs 乙(原始伤害×10) · 等价于 甲 需超过 乙 的 10.00 倍才胜");
  assert.deepEqual([clampFactor(99), clampFactor(501), clampFactor(127.4), clampFactor("x")], [100, 500, 127, 100]);
});

test("view preferences: the query wins for this load and is not stored", () => {
  const stored = { theme: "light", backdrop: "2", autoSettle: "0" };
  assert.deepEqual(viewPrefs(stored, ""), {
    theme: "light", storeTheme: true, backdrop: 2, storeBackdrop: true, tab: 0, drawer: false, update: false, autoSwitchSettle: false,
  });
  const q = viewPrefs({}, "?theme=light&tab=5&drawer=1&backdrop=1&update=1");
  assert.deepEqual([q.theme, q.storeTheme, q.tab, q.drawer, q.backdrop, q.storeBackdrop, q.update], ["light", false, 0, true, 1, false, true]);
  const odd = viewPrefs({ theme: "light", backdrop: "x" }, "?theme=blue&tab=2");
  assert.deepEqual([odd.theme, odd.storeTheme, odd.backdrop, odd.tab, odd.autoSwitchSettle], ["light", false, 0, 2, true]);
});

test("the panel's scripts call only the routes of its table", () => {
  const dir = join(dirname(fileURLToPath(import.meta.url)), "../../panel/js");
  const used = new Set();
  for (const f of readdirSync(dir).filter((n) => n.endsWith(".js") && n !== "15-routes.js")) {
    for (const m of readFileSync(join(dir, f), "utf8").matchAll(/["'`](\/api\/[A-Za-z0-9/_-]*)/g)) used.add(m[1]);
  }
  assert.ok(used.size > 10);
  for (const path of used) assert.ok(isPageRoute(path), `${path} is not in the page's route table`);
  for (const other of ["/api/damage/player/remove", "/api/connect-uri", "/api/demo", "/api/register-protocol", "/api/update/status"]) {
    assert.equal(isPageRoute(other), false, other);
  }
  assert.equal(new Set(PAGE_ROUTES).size, PAGE_ROUTES.length);
});
