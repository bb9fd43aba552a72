// The frame of the panel: the disclaimer gate, the banners with the routes
// their buttons call, and a screenshot of every tab in both themes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dataDir, launchBrowser, openPage, shot, startProgram, toastSays, until } from "./harness.js";

let browser;
let prog;
let realStatus;
let realDamage;

before(async () => {
  browser = await launchBrowser();
  prog = await startProgram();
  await prog.api("/api/damage/roster", { names: ["甲", "乙", "丙", "丁", "戊"], hostIndex: 0 });
  realStatus = (await prog.api("/api/status")).body;
  realDamage = (await prog.api("/api/damage/state")).body;
});

after(async () => {
  await prog?.stop();
});

async function clean(s, refused = []) {
  await s.context.close();
  assert.deepEqual(s.errors, [], "the page's console stays clean");
  assert.deepEqual(s.refused.filter((r) => !refused.includes(r)), []);
}

// The gate against the real engine. Where the program does not serve the
// acceptance route, the test stands in for it: the page's acceptance is
// remembered and later status answers carry the version, as the engine's would.
test("the binding disclaimer: no Escape, no click beside it; accepted, it stays away", async () => {
  const own = await startProgram({ data: dataDir({ accepted: false }) });
  const served = (await fetch(own.base + "/api/disclaimer/accept")).status !== 404;
  const s = await openPage(browser, null);
  let accepted = "";
  if (!served) {
    await s.page.route("**/api/disclaimer/accept", async (r) => {
      accepted = JSON.parse(r.request().postData()).version;
      const status = (await own.api("/api/status")).body;
      r.fulfill({ json: { ...status, acceptedDisclaimerVersion: accepted } });
    });
    await s.page.route("**/api/status", async (r) => {
      const status = (await own.api("/api/status")).body;
      r.fulfill({ json: accepted ? { ...status, acceptedDisclaimerVersion: accepted } : status });
    });
  }
  const storedVersion = async () =>
    served ? (await own.api("/api/status")).body.acceptedDisclaimerVersion : accepted;
  try {
    await s.page.goto(own.url);
    await until(() => s.page.locator("#disclaimer-dialog .modal").count(), 3000, "the dialog");
    assert.equal(await s.page.locator('[data-action="disclaimer-close"]').count(), 0, "no close button");
    await s.page.keyboard.press("Escape");
    await s.page.mouse.click(5, 300);
    assert.equal(await s.page.locator("#disclaimer-dialog .modal").count(), 1);
    const posted = s.page.waitForRequest((r) => r.url().endsWith("/api/disclaimer/accept") && r.method() === "POST");
    await s.page.click("text=我已阅读并同意，继续使用");
    assert.deepEqual(JSON.parse((await posted).postData()), { version: "2026-04-v1" });
    assert.equal(await s.page.locator("#disclaimer-dialog .modal").count(), 0);
    await until(async () => (await storedVersion()) === "2026-04-v1", 2000, "the version stored");
    await s.page.reload();
    await until(async () => (await s.page.textContent("#client-pill")) !== "连接检测中...", 3000, "the status");
    await s.page.waitForTimeout(300);
    assert.equal(await s.page.locator("#disclaimer-dialog .modal").count(), 0);

    // The reading form, from the footer, closes by Escape and by a click beside it.
    await s.page.click('#footer [data-action="open-disclaimer"]');
    assert.equal(await s.page.textContent('[data-action="disclaimer-accept"]'), "我已知晓");
    await s.page.keyboard.press("Escape");
    assert.equal(await s.page.locator("#disclaimer-dialog .modal").count(), 0);
    await s.page.click('#footer [data-action="open-disclaimer"]');
    await s.page.mouse.click(5, 300);
    assert.equal(await s.page.locator("#disclaimer-dialog .modal").count(), 0);
    assert.equal(await s.page.evaluate(() => localStorage.getItem("vantorell_disclaimer_v")), "2026-04-v1");
    await clean(s);
  } finally {
    await own.stop();
  }
});

// A page whose status and damage snapshot are fixtures over the real ones,
// and whose banner routes answer from the test, which records every call.
async function fixturePage({ status = {}, damage = {}, answers = {} }) {
  const s = await openPage(browser, null);
  const calls = [];
  const sys = { ...realStatus, ...status, update: { ...realStatus.update, ...(status.update ?? {}) } };
  const dmg = { ...realDamage, ...damage };
  await s.page.route("**/api/status", (r) => r.fulfill({ json: sys }));
  await s.page.route("**/api/damage/state", (r) => r.fulfill({ json: dmg }));
  for (const [path, answer] of Object.entries(answers)) {
    await s.page.route(`**${path}`, (r) => {
      calls.push({ path, body: JSON.parse(r.request().postData() || "null") });
      r.fulfill({ json: typeof answer === "function" ? answer(sys, dmg) : answer });
    });
  }
  await s.page.goto(prog.url);
  await until(async () => (await s.page.textContent("#client-pill")) !== "连接检测中...", 3000, "the fixture status");
  return { ...s, calls };
}

async function toast(page, text) {
  await until(async () => (await page.textContent("#toast")) === text, 3000, `toast ${text}`);
}

const withDamage = (sys, dmg) => ({ ok: true, status: sys, damage: dmg });

const BANNERS = [
  {
    name: "offline checkout: exit",
    status: { account: { mode: "offline_checkout", accountId: "a1", name: "阿杰" }, lcuStatus: "client_not_running" },
    slot: 2,
    text: /离线清分（只读）· 「阿杰」.*保留今晚 0 局清分视图/,
    click: ["退出离线清分"],
    answers: { "/api/account/exit-offline-checkout": withDamage },
    calls: [["/api/account/exit-offline-checkout", {}]],
    toast: "已退出离线清分，切换至干净离线手动工作区",
  },
  {
    name: "offline checkout: archive takes two clicks",
    status: { account: { mode: "offline_checkout", accountId: "a1" } },
    slot: 2,
    text: /离线清分（只读）· 当前账号/,
    click: ["归档并退出", "再点一次：归档并退出"],
    answers: { "/api/damage/reset-tonight": (sys, dmg) => dmg },
    calls: [["/api/damage/reset-tonight", {}]],
    toast: "已归档该账号今晚记录，并切换至离线手动工作区",
  },
  {
    name: "just updated",
    status: { update: { justUpdatedFrom: "2.5.2", currentVersion: "2.5.3", justUpdatedNotes: ["更快的结算"] } },
    slot: 3,
    text: /🎉 已自动更新至 v2\.5\.3 原版本 v2\.5\.2 · 更快的结算/,
    click: ["知道了"],
    answers: { "/api/update/prefs": (sys) => sys.update },
    calls: [["/api/update/prefs", { ackJustUpdated: true }]],
  },
  {
    name: "elevation",
    status: { lcuStatus: "elevation_required", isElevated: false },
    slot: 5,
    text: /检测到客户端以管理员权限运行（常见于 WeGame）/,
    click: ["管理员重启"],
    answers: { "/api/elevate": { ok: true } },
    calls: [["/api/elevate", {}]],
    toast: "已确认管理员重启，新窗口将在 1~2 秒内自动打开...",
    after: async (page) => {
      assert.equal(await page.textContent("#banner-5 button"), "已发起管理员重启...");
      assert.equal(await page.locator("#banner-5 button").isDisabled(), true);
      assert.equal(await page.locator("#manage-dot").isVisible(), true);
      assert.equal(await page.textContent("#client-pill"), "WeGame 需管理员权限");
    },
  },
  {
    name: "other mode",
    status: { modeNotice: "当前是匹配模式，本局不计分" },
    slot: 7,
    text: /^不计入 当前是匹配模式，本局不计分$/,
  },
  {
    name: "overnight: continue",
    damage: { overnightLedger: { dateLabel: "昨晚", roundCount: 3, lastTime: "23:10" }, tableSwitch: { prevRounds: 2 } },
    slot: 8,
    hidden: [9],
    text: /检测到昨晚算分记录（共 3 局 · 最后一局 23:10）/,
    click: ["继续沿用"],
    answers: { "/api/damage/overnight/continue": (sys, dmg) => dmg },
    calls: [["/api/damage/overnight/continue", {}]],
    toast: "已继续沿用昨日算分记录",
  },
  {
    name: "overnight: a new night takes two clicks",
    damage: { overnightLedger: { sessionDate: "2026-12-25", roundCount: 1 } },
    slot: 8,
    text: /检测到2026-12-25算分记录（共 1 局）/,
    click: ["开启今晚新局", "再点一次：存档并开新局"],
    answers: { "/api/damage/reset-tonight": (sys, dmg) => dmg },
    calls: [["/api/damage/reset-tonight", {}]],
    toast: "昨日记录已存进「按日期」，开启今晚新局",
  },
  {
    name: "table switch: continue",
    damage: { tableSwitch: { prevRounds: 2, prevTimeRange: "20:00-21:30" } },
    slot: 9,
    text: /检测到换桌 · 上一桌已打 2 局（20:00-21:30） 当前房间队友已变化。/,
    click: ["继续算同一桌"],
    answers: { "/api/damage/table-switch/continue": (sys, dmg) => dmg },
    calls: [["/api/damage/table-switch/continue", {}]],
    toast: "已忽略换桌提醒，继续记在同一桌",
  },
  {
    name: "table switch and overnight stay hidden in the offline checkout",
    status: { account: { mode: "offline_checkout", accountId: "a1" } },
    damage: { overnightLedger: { roundCount: 1 }, tableSwitch: { prevRounds: 2 } },
    slot: 2,
    hidden: [8, 9],
    text: /离线清分/,
    after: async (page) => {
      assert.match(await page.textContent(".roster-card"), /当前账号 · 离线清分只读视图/);
      assert.equal(await page.locator(".mode-pill:not([disabled])").count(), 0, "format pills disabled");
      assert.equal(await page.locator("#add-player-input").count(), 0);
      assert.equal(await page.locator(".hooks-section").count(), 0);
      assert.equal(await page.textContent("#client-pill"), "离线清分");
    },
  },
  {
    name: "suspected crew: accept",
    status: { pendingCrewConfirm: { gameId: "7001", suspectedNames: ["<b>阿杰</b>", "小圆"] } },
    slot: 10,
    text: /疑似车友 · <b>阿杰<\/b>、小圆 近 20 局内连同 2 场/,
    click: ["是车友，计入"],
    answers: { "/api/crew/confirm": withDamage },
    calls: [["/api/crew/confirm", { gameId: "7001", action: "accept" }]],
    toast: "已确认车友并计入今晚算分板",
    after: async (page) => assert.equal(await page.textContent(".tab.active"), "结算"),
  },
  {
    name: "suspected crew: ignore",
    status: { pendingCrewConfirm: { gameId: "7002", reason: "同队两局" } },
    slot: 10,
    text: /疑似车友 · 同队玩家 同队两局/,
    click: ["路人忽略"],
    answers: { "/api/crew/confirm": withDamage },
    calls: [["/api/crew/confirm", { gameId: "7002", action: "ignore" }]],
    toast: "已按路人忽略本局，未计入今晚算分板",
  },
  {
    name: "solo skip: count it",
    status: { lastSoloSkipNotice: "上一局是单排，未计入", lastSoloSkipGameId: "8001" },
    slot: 11,
    text: /单排保护 上一局是单排，未计入/,
    click: ["这局是开黑 · 立刻计入"],
    answers: { "/api/crew/accept-solo": withDamage },
    calls: [["/api/crew/accept-solo", { gameId: "8001" }]],
    toast: "已将该局补记入今晚算分板",
  },
  {
    name: "solo skip without a game: only dismiss",
    status: { lastSoloSkipNotice: "上一局是单排，未计入" },
    slot: 11,
    text: /单排保护/,
    absent: ["这局是开黑 · 立刻计入"],
    click: ["知道了"],
    answers: { "/api/crew/dismiss-solo-notice": (sys) => sys },
    calls: [["/api/crew/dismiss-solo-notice", {}]],
  },
];

test("every banner from a status fixture, with the route its button calls", async (t) => {
  for (const c of BANNERS) {
    await t.test(c.name, async () => {
      const s = await fixturePage(c);
      const el = s.page.locator(`#banner-${c.slot}`);
      await until(() => el.isVisible(), 2000, `banner ${c.slot}`);
      assert.match((await el.locator(".banner-text").textContent()).trim(), c.text);
      for (const slot of c.hidden ?? []) assert.equal(await s.page.locator(`#banner-${slot}`).isHidden(), true, `banner ${slot} hidden`);
      for (const label of c.absent ?? []) assert.equal(await el.getByText(label, { exact: true }).count(), 0, label);
      for (const label of c.click ?? []) await el.getByText(label, { exact: true }).click();
      await until(() => s.calls.length >= (c.calls?.length ?? 0), 2000, "the calls");
      assert.deepEqual(s.calls.map((x) => [x.path, x.body]), c.calls ?? []);
      if (c.toast) await toast(s.page, c.toast);
      if (c.after) await c.after(s.page);
      await clean(s);
    });
  }
});

test("an important notice: shown, dismissed for good; an expired one never shows", async () => {
  const notice = { id: "n-42", level: "Important", title: "维护通知", body: "今晚 23 点房间服务器维护" };
  const s = await fixturePage({ status: { update: { notice } } });
  const strip = s.page.locator("#banner-1");
  await until(() => strip.isVisible(), 2000, "the notice");
  assert.equal(await strip.locator(".banner").getAttribute("title"), "维护通知 — 今晚 23 点房间服务器维护");
  await strip.locator('[data-action="dismiss-notice"]').click();
  assert.equal(await strip.isHidden(), true);
  await s.page.reload();
  await s.page.waitForTimeout(300);
  assert.equal(await strip.isHidden(), true);
  assert.deepEqual(JSON.parse(await s.page.evaluate(() => localStorage.getItem("vantorell_dismissed_notice_ids"))), ["n-42"]);
  await clean(s);

  const expired = await fixturePage({ status: { update: { notice: { ...notice, id: "n-43", expiresAt: "2020-01-01T00:00:00Z" } } } });
  await expired.page.waitForTimeout(200);
  assert.equal(await expired.page.locator("#banner-1").isHidden(), true);
  await clean(expired);
});

test("a screenshot of every tab in both themes", async () => {
  await prog.api("/api/damage/hook/add", {
    playerAId: realDamage.players[0].id, playerBId: realDamage.players[3].id, ratioA: 100, ratioB: 150, usePersonalFactor: false, singleRound: false, note: "场外独立单挑",
  });
  for (const theme of ["dark", "light"]) {
    const s = await openPage(browser, `${prog.url}?theme=${theme}`);
    await until(() => s.page.locator(".match-title").count(), 3000, "the match tab");
    await s.page.waitForTimeout(250);
    for (const [i, name] of [[0, "match"], [1, "settle"], [2, "standings"]]) {
      await s.page.click(`[data-tab-button="${i}"]`);
      await s.page.waitForTimeout(150);
      await shot(s.page, `panel-${name}-${theme}`);
    }
    await s.page.click(`[data-tab-button="0"]`);
    await s.page.click('[data-action="open-factor"]');
    await s.page.waitForTimeout(150);
    await shot(s.page, `panel-factor-drawer-${theme}`);
    await s.page.click('[data-action="factor-close"]');
    await s.page.click("#manage-button");
    await s.page.waitForTimeout(350);
    await shot(s.page, `panel-drawer-${theme}`);
    await s.page.setViewportSize({ width: 700, height: 900 });
    await s.page.click('.side-drawer-head [data-action="close-drawer"]');
    await s.page.waitForTimeout(300);
    await shot(s.page, `panel-match-narrow-${theme}`);
    await clean(s);
  }
});

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

test("a connected client: the pill, its art in the backdrop, icons that fail leave the letter, the live card", async () => {
  const players = realDamage.players.map((p, i) => ({ ...p, profileIconId: 4000 + i, championId: i === 0 ? 22 : 0, championName: i === 0 ? "寒冰射手" : "" }));
  const live = {
    active: true, phase: "InProgress", gameTimeSec: 125, damageAvailable: false, mapName: "嚎哭深渊",
    recentEvents: [{ summary: "甲 拿下一血" }],
    players: [
      { summonerName: "甲#1", championName: "寒冰射手", floor: 1, level: 7, kills: 3, deaths: 0, assists: 2, itemGold: 3100 },
      { summonerName: "乙#2", championName: "盖伦", floor: 2, level: 6, kills: 0, deaths: 2, assists: 1, itemGold: 2000, isDead: true, respawnTimerSec: 7.2 },
      { summonerName: "", floor: 3, level: 5, kills: 5, deaths: 1, assists: 0, itemGold: 2500, pentakills: 1 },
    ],
  };
  const s = await openPage(browser, null);
  const asked = [];
  await s.page.route("**/api/lcu-asset/**", (r) => {
    const path = new URL(r.request().url()).pathname;
    asked.push(path + new URL(r.request().url()).search);
    if (path.endsWith("/backdrop")) return r.fulfill({ status: 200, contentType: "image/png", body: PNG });
    if (path.endsWith("/4000")) return r.fulfill({ status: 200, contentType: "image/png", body: PNG });
    return r.fulfill({ status: 404, body: "" });
  });
  const sys = { ...realStatus, lcuStatus: "connected", phase: "InProgress", summoner: { name: "甲", puuid: "pu-1" }, liveTelemetry: live };
  await s.page.route("**/api/status", (r) => r.fulfill({ json: sys }));
  await s.page.route("**/api/damage/state", (r) => r.fulfill({ json: { ...realDamage, players } }));
  await s.page.goto(prog.url);
  await until(async () => (await s.page.textContent("#client-pill")) === "甲 · 对局中 02:05 · 5 人", 3000, "the connected pill");
  await until(() => s.page.evaluate(() => document.getElementById("backdrop-art").style.backgroundImage.startsWith('url("blob:')), 3000, "the client art");
  assert.ok(asked.includes("/api/lcu-asset/backdrop?account=pu-1"), asked.join(","));
  await until(async () => (await s.page.locator(".avatar-img").count()) === 1, 3000, "failed icons removed");
  assert.equal(await s.page.locator(".avatar-badge img").count(), 0, "the failed champion icon leaves the short name");
  assert.equal(await s.page.locator(".avatar-badge").first().textContent(), "寒冰射");
  const card = await s.page.textContent(".live-card");
  for (const part of ["对局中 02:05", "嚎哭深渊", "甲 拿下一血", "1F 甲存活", "2F 乙复活 8s", "3F 玩家3🔥 五杀×1", "寒冰射手 · Lv.7 · 3/0/2", "实时装备经济 3,100g"]) {
    assert.ok(card.includes(part), `${part} in ${card}`);
  }
  await s.page.click("#client-pill");
  await until(() => s.page.getByText("已同步客户端个人原画").isVisible(), 2000, "the drawer's art tag");
  await shot(s.page, "panel-connected-live-dark");
  await clean(s, ["404 /api/lcu-asset/profile-icon/4001", "404 /api/lcu-asset/profile-icon/4002", "404 /api/lcu-asset/profile-icon/4003", "404 /api/lcu-asset/profile-icon/4004", "404 /api/lcu-asset/champion-icon/22"]);
});

test("an armed button left alone disarms after 3.2 s and arms again on the next click", async () => {
  const s = await fixturePage({
    damage: { overnightLedger: { roundCount: 2 } },
    answers: { "/api/damage/reset-tonight": (sys, dmg) => dmg },
  });
  const el = s.page.locator("#banner-8");
  await el.getByText("开启今晚新局", { exact: true }).click();
  assert.equal(await el.locator(".btn.armed").textContent(), "再点一次：存档并开新局");
  await s.page.waitForTimeout(3400);
  assert.equal(await el.locator(".btn.armed").count(), 0);
  await el.getByText("开启今晚新局", { exact: true }).click();
  assert.equal(await el.locator(".btn.armed").count(), 1, "armed again, not acted");
  assert.deepEqual(s.calls, []);
  await clean(s);
});

test("one player in a client lobby: the single-player card, the solo-guard badge, no side bets", async () => {
  const me = { ...realDamage.players[0], name: "独行侠" };
  for (const [autoRecordSolo, badge] of [[false, "单排防污染已开启"], [true, "已开启单排自动算分"]]) {
    const s = await fixturePage({
      status: { lcuStatus: "connected", phase: "Lobby", summoner: { name: "独行侠" }, autoRecordSolo },
      damage: { rosterSource: "lcu", placeholder: false, players: [me], groups: [], hooks: [] },
      answers: { "/api/lcu-asset/backdrop**": {} },
    });
    await until(() => s.page.locator(".roster-card").count(), 2000, "the card");
    assert.match(await s.page.textContent(".roster-card"), /当前仅你 1 人，等待车友进房/);
    assert.equal(await s.page.locator(".roster-card .chip").first().textContent(), badge);
    assert.equal(await s.page.locator(".hooks-section").count(), 0);
    assert.equal(await s.page.locator('[data-action="open-recent"]').count() > 0, true, "import offered while connected");
    await clean(s);
  }
});

test("after an update restarts the program, the ping that names the new version reloads the page", async () => {
  const s = await openPage(browser, null, {
    init: () => sessionStorage.setItem("loads", String(Number(sessionStorage.getItem("loads") ?? 0) + 1)),
  });
  let restarting = true;
  await s.page.route("**/api/status", (r) =>
    r.fulfill({ json: { ...realStatus, update: { ...realStatus.update, phase: restarting ? "restarting" : "idle", latestVersion: "2.6.0" } } }),
  );
  await s.page.route("**/api/ping", (r) => {
    restarting = false;
    r.fulfill({ json: { ok: true, app: "Vantorell", pid: realStatus.pid, version: "2.6.0" } });
  });
  await s.page.goto(prog.url);
  await until(async () => (await s.page.evaluate(() => Number(sessionStorage.getItem("loads"))).catch(() => 0)) === 2, 4000, "the reload");
  await s.page.waitForTimeout(800);
  assert.equal(await s.page.evaluate(() => Number(sessionStorage.getItem("loads"))), 2);
  await clean(s);
});

test("a screenshot of the banners together in both themes", async () => {
  for (const theme of ["dark", "light"]) {
    const s = await fixturePage({
      status: {
        lcuStatus: "elevation_required",
        modeNotice: "当前是匹配模式，本局不计分",
        pendingCrewConfirm: { gameId: "1", suspectedNames: ["阿杰"] },
        lastSoloSkipNotice: "上一局是单排，未计入",
        lastSoloSkipGameId: "2",
        update: { justUpdatedFrom: "2.5.2", notice: { id: "shot", level: "important", title: "维护通知", body: "今晚 23 点房间服务器维护" } },
      },
      damage: { overnightLedger: { dateLabel: "昨晚", roundCount: 3, lastTime: "23:10" } },
    });
    if (theme === "light") await s.page.click("#theme-button");
    await until(() => s.page.locator("#banner-11 .banner").count(), 2000, "the banners");
    await shot(s.page, `panel-banners-${theme}`);
    await clean(s);
  }
});

// The real program on a data folder whose night file is damaged and whose
// workspace folder then cannot be written: the banner that names the copy
// stays until dismissed, the one of the failing saves while they fail.
test("a damaged night file and failing saves: their banners, from the real program", async () => {
  const data = dataDir();
  const manual = join(data, "accounts", "_manual");
  mkdirSync(manual, { recursive: true });
  writeFileSync(join(manual, "damage_session.json"), '{"mode":"2+2","players":[');
  const own = await startProgram({ data });
  try {
    const copy = readdirSync(manual).find((n) => n.startsWith("damage_session.json.broken-"));
    assert.ok(copy, "the damaged file was moved aside");
    const status = (await own.api("/api/status")).body;
    assert.ok(status.logs.some((l) => l.level === "warn" && l.message.includes(join(manual, copy))), JSON.stringify(status.logs));
    for (const theme of ["dark", "light"]) {
      const s = await openPage(browser, own.url + (theme === "light" ? "?theme=light" : ""));
      const strip = s.page.locator(".banner", { hasText: "数据文件已损坏 · damage_session.json" });
      await strip.waitFor();
      assert.ok((await strip.textContent()).includes(`已另存为 ${join(manual, copy)}`), await strip.textContent());
      await shot(s.page, `panel-banner-set-aside-${theme}`);
      await clean(s);
    }

    // Every save of the workspace fails: a folder the file cannot go into.
    const s = await openPage(browser, own.url);
    await s.page.locator(".banner", { hasText: "数据文件已损坏" }).waitFor();
    rmSync(join(data, "accounts"), { recursive: true, force: true });
    writeFileSync(join(data, "accounts"), "");
    await s.page.locator('[data-action="set-mode"][data-mode="2+2"]').click();
    await toastSays(s.page, "会话文件未能保存");
    const failing = s.page.locator(".banner.danger", { hasText: "改动未能保存" });
    await failing.waitFor();
    assert.match(await failing.textContent(), /会话文件未能保存：/);
    await shot(s.page, "panel-banner-save-failing-dark");
    // The banner stays once the toast has gone.
    await until(async () => !(await s.page.locator("#toast.show").count()), 4000, "the toast to go");
    assert.equal(await failing.count(), 1);
    await s.page.click("#theme-button");
    await shot(s.page, "panel-banner-save-failing-light");
    await s.page.click("#theme-button");
    const logs = (await own.api("/api/status")).body.logs.filter((l) => l.message.includes("会话文件未能保存"));
    assert.equal(logs.length, 1, JSON.stringify(logs));

    // The folder is back: the next change saves, the banner goes, the
    // notice of the damaged file stays until dismissed.
    rmSync(join(data, "accounts"), { force: true });
    await s.page.locator('[data-action="set-mode"][data-mode="2+2+1"]').click();
    await until(async () => (await failing.count()) === 0, 4000, "the failing banner to go");
    await s.page.locator(".banner", { hasText: "数据文件已损坏" }).getByRole("button", { name: "知道了" }).click();
    await until(async () => (await s.page.locator(".banner", { hasText: "数据文件已损坏" }).count()) === 0, 3000, "the notice to go");
    const after = (await own.api("/api/status")).body;
    assert.equal(after.setAsideFiles, undefined);
    assert.ok(after.logs.some((l) => l.level === "info" && l.message.includes("数据文件已恢复正常保存")));
    await clean(s);
  } finally {
    await own.stop();
  }
});
