// The recent-matches browser, the remark dialog and the disclaimer's content.
// The recent list comes from the engine's answer; without a game client it is
// served to the page from a fixture, and the imports' requests are checked.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { startFakeClient } from "./fake-client.js";
import { launchBrowser, openPage, shot, startProgram, toastSays, until } from "./harness.js";

let browser;

before(async () => {
  browser = await launchBrowser();
});

function game(id, extra = {}) {
  return {
    gameId: id,
    queueName: "海克斯大乱斗",
    championId: 0,
    championName: "安妮",
    win: true,
    kills: 7,
    deaths: 3,
    assists: 12,
    damage: 23456,
    durationSec: 1012,
    createdAt: "21:02",
    endAt: "21:19",
    crewLabel: "车队",
    crewBadgeKind: "crew",
    crewNames: ["小北", "老周"],
    ...extra,
  };
}

const RECENT = {
  summoner: { name: "阿岚", tagLine: "1234", level: 233 },
  matches: [
    game("9001"),
    game("9002", { win: false }),
    game("9003", { isRemake: true }),
    game("9004", { alreadyImported: true, importedRoundId: "round_x" }),
    game("9005", { crewLabel: "自定义", crewBadgeKind: "custom" }),
    game("9006", { crewLabel: "疑似车友", crewBadgeKind: "suspected" }),
    game("9007", { crewLabel: "单排", crewBadgeKind: "solo", crewNames: [] }),
    game("9008", { abortedSolo: true, crewLabel: "", crewNames: [] }),
    game("9009", { archivedDate: "2026-05-01" }),
  ],
  tables: [
    {
      id: "t1", tableNumber: 1, kind: "crew", title: "周五开黑", dateLabel: "05-02", timeRange: "20:30–22:10", gameCount: 4, remakeCount: 1,
      coreCrew: ["小北", "老周"], subCrew: ["木木"], evidenceLabel: "好友 + 共玩", mergeNote: "间隔不足 40 分钟", splitReason: "",
      gameIds: ["9001", "9002", "9003", "9004"], importedCount: 1, archivedCount: 0, suggestedMode: "2+2+1",
    },
    {
      id: "t2", tableNumber: 2, kind: "custom", title: "十人内战", dateLabel: "05-02", timeRange: "22:30–23:00", gameCount: 1, remakeCount: 0,
      coreCrew: ["大飞"], subCrew: [], evidenceLabel: "自定义房间", gameIds: ["9005"], importedCount: 0, archivedCount: 0, suggestedMode: "",
    },
    {
      id: "t3", tableNumber: 0, kind: "suspected", title: "疑似车友", dateLabel: "05-01", gameCount: 1, remakeCount: 0, coreCrew: ["路人甲"],
      subCrew: [], evidenceLabel: "连同 2 场", gameIds: ["9006"], importedCount: 0, archivedCount: 0,
    },
  ],
  confirmedTableCount: 2,
  soloMatches: ["9007"],
  abortedMatches: ["9008"],
  pendingMatches: [],
  skippedOtherCount: 3,
  skippedSummary: "峡谷 3 局",
};

test("recent matches: tables, flat view, buckets, one game and a whole table imported", async () => {
  const prog = await startProgram();
  try {
    const { page, context, errors } = await openPage(browser, prog.url + "?drawer=1");
    const posted = [];
    await page.route("**/api/recent-matches", (route) => route.fulfill({ json: RECENT }));
    await page.route("**/api/pull-latest", async (route) => {
      posted.push(["pull", route.request().postDataJSON()]);
      await route.fulfill({ json: { ok: true, gameId: "9001", queueName: "海克斯大乱斗", playerCount: 5, matchOutcome: "win" } });
    });
    await page.route("**/api/import-table", async (route) => {
      posted.push(["table", route.request().postDataJSON()]);
      await route.fulfill({ json: { importedCount: 3, skippedImported: 1, skippedArchived: 0, failedCount: 0 } });
    });

    await page.getByRole("button", { name: "选历史战绩" }).click();
    const modal = page.locator("#recent-dialog .modal");
    await modal.getByText("坐过 2 桌（5 局） · 疑似车友 1 组（1 局） · 纯单排 1 局 · 未成桌/空房 1 局 · 过滤非大乱斗 3 局").waitFor();
    await modal.getByText("阿岚#1234 · Lv.233 · 自动按时间间隔与同玩车友分桌（当前玩法：212，人不够自动各自为战）").waitFor();
    assert.equal(await modal.getByText("第 1 桌", { exact: true }).count(), 1);
    // With tables the buckets start folded.
    assert.equal(await modal.locator(".recent-bucket .recent-game").count(), 0);
    await modal.locator('[data-action="toggle-recent-bucket"][data-bucket="solo"]').click();
    assert.equal(await modal.locator(".recent-bucket .recent-game").count(), 1);
    await modal.locator('[data-action="toggle-table-detail"][data-table="t1"]').click();
    assert.equal(await modal.locator(".recent-table .recent-game").count(), 4);
    // Its head buttons stand apart, and the foot line keeps off the dialog's edge.
    const layout = await modal.evaluate((m) => {
      const box = (sel) => m.querySelector(sel).getBoundingClientRect();
      return {
        between: box('.modal-head [data-action="recent-close"]').left - box('[data-action="recent-refresh"]').right,
        below: m.getBoundingClientRect().bottom - box("#recentFoot").bottom,
      };
    });
    assert.ok(layout.between >= 6, `刷新 and 关闭 ${layout.between} px apart`);
    assert.ok(layout.below >= 10, `the foot line ${layout.below} px above the edge`);
    await shot(page, "recent-tables-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "recent-tables-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));

    await modal.getByRole("button", { name: "按单局 (9)" }).click();
    assert.equal(await modal.locator(".recent-game").count(), 9);
    await modal.getByText("已存档 05-01").waitFor();
    await modal.getByText("未成桌", { exact: true }).waitFor();
    await shot(page, "recent-flat-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "recent-flat-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));

    // One game: the dialog closes and the toast names the game.
    await modal.locator('[data-action="import-recent-match"][data-game="9001"]').click();
    await toastSays(page, "已导入「海克斯大乱斗」（5人），按「212」结算");
    assert.equal(await page.locator("#recent-dialog .modal").count(), 0);
    assert.deepEqual(posted.shift(), ["pull", { gameId: "9001" }]);

    // A custom table goes in its own format (else custom10), other tables in the engine's.
    await page.getByRole("button", { name: "选历史战绩" }).click();
    // The chosen view outlives the list: back to the tables.
    await page.locator('#recent-dialog [data-action="set-recent-view"][data-view="tables"]').click();
    await page.locator('#recent-dialog [data-action="import-table"][data-table="t2"]').click();
    await toastSays(page, "已导入第 2 桌共 3 局到本地算分板 · 跳过已导入 1 局");
    assert.deepEqual(posted.shift(), ["table", { gameIds: ["9005"], archiveCurrentFirst: false, mode: "custom10" }]);
    await until(async () => (await page.evaluate(() => document.querySelector("#tab-2").hidden)) === false, 3000, "总榜 opened");
    await page.getByRole("button", { name: "选历史战绩" }).click();
    await page.locator('#recent-dialog [data-action="import-table"][data-table="t1"]').click();
    await toastSays(page, "已导入第 1 桌共 3 局");
    assert.deepEqual(posted.shift(), ["table", { gameIds: ["9001", "9002", "9003", "9004"], archiveCurrentFirst: false, mode: "" }]);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("every dialog's close button has one size", async () => {
  const prog = await startProgram();
  try {
    assert.equal((await prog.api("/api/damage/demo", { preset: "5p" })).status, 200);
    const { page, context, errors } = await openPage(browser, prog.url + "?tab=1&update=1");
    await page.route("**/api/recent-matches", (route) => route.fulfill({ json: RECENT }));
    const size = (sel) =>
      page.locator(sel).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.height), getComputedStyle(el).fontSize];
      });
    const sizes = {};
    sizes.update = await size('#update-dialog .modal-head [data-action="update-close"]');
    await page.keyboard.press("Escape");
    await page.click("#manage-button");
    await page.getByRole("button", { name: "选历史战绩" }).click();
    sizes.recent = await size('.modal-head [data-action="recent-close"]');
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "录入 / 重开" }).click();
    sizes.manual = await size('.modal-head [data-action="manual-close"]');
    await page.keyboard.press("Escape");
    await page.locator('#footer [data-action="open-disclaimer"]').click();
    sizes.disclaimer = await size('.modal-head [data-action="disclaimer-close"]');
    for (const [dialog, s] of Object.entries(sizes)) assert.deepEqual(s, sizes.update, `${dialog}: ${s} against ${sizes.update}`);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("remark dialog and the disclaimer's content", async () => {
  const prog = await startProgram();
  try {
    // Remarks name game accounts: the demo night's players have game names.
    assert.equal((await prog.api("/api/damage/demo", { preset: "5p" })).status, 200);
    const { page, context, errors } = await openPage(browser, prog.url + "?tab=1");
    await page.locator('[data-action="remark-open"][data-game="WuJun"]').click();
    const input = page.locator("#remarkInput");
    await until(async () => page.evaluate(() => document.activeElement && document.activeElement.id === "remarkInput"), 1000, "focus");
    await shot(page, "remark-dialog-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "remark-dialog-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await input.fill("  <b>岚岚</b>  ");
    await page.keyboard.press("Enter");
    await toastSays(page, "已备注为「<b>岚岚</b>」");
    await page.locator(".player-pill b", { hasText: "<b>岚岚</b>" }).first().waitFor();

    // Saving an empty remark removes it.
    await page.locator('[data-action="remark-open"][data-game="WuJun"]').click();
    assert.equal(await page.locator("#remarkInput").inputValue(), "<b>岚岚</b>");
    await page.locator("#remarkInput").fill("");
    await page.getByRole("button", { name: "保存" }).click();
    await toastSays(page, "已去掉备注，恢复显示游戏ID");
    await page.locator(".player-pill b", { hasText: "<b>岚岚</b>" }).waitFor({ state: "detached" });

    // The disclaimer in its reading form, from the footer.
    await page.locator('#footer [data-action="open-disclaimer"]').click();
    const dialog = page.locator("#disclaimer-dialog .modal");
    await dialog.getByText("使用前须知与免责声明").waitFor();
    const text = await dialog.textContent();
    for (const part of ["虚拟积分", "127.0.0.1", "2999", "自行", "Riot Games"]) assert.ok(text.includes(part), part);
    await shot(page, "disclaimer-reading-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "disclaimer-reading-light");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#disclaimer-dialog .modal").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("without a game client the list and a pull show the program's refusal", async () => {
  const prog = await startProgram();
  try {
    const { page, context, errors } = await openPage(browser, prog.url + "?drawer=1");
    await page.getByRole("button", { name: "选历史战绩" }).click();
    const modal = page.locator("#recent-dialog .modal");
    await modal.locator("#recentMeta", { hasText: "读取失败" }).waitFor();
    await modal.locator(".danger-text", { hasText: "未检测到运行中的英雄联盟客户端" }).waitFor();
    await modal.getByRole("button", { name: "刷新" }).click();
    await modal.locator("#recentMeta", { hasText: "读取失败" }).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#recent-dialog .modal").count(), 0);
    await page.getByRole("button", { name: "拉取最近战绩" }).click();
    await toastSays(page, "未检测到运行中的英雄联盟客户端");
    await page.getByRole("button", { name: "拉取最近战绩" }).waitFor();
    assert.ok(await page.getByRole("button", { name: "拉取最近战绩" }).isEnabled(), "the button gets its label back");
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

// Every toast text and every tab the page opens, in order (an init script).
function watchToastsAndTabs() {
  window.__seen = [];
  const note = (entry) => {
    if (window.__seen[window.__seen.length - 1] !== entry) window.__seen.push(entry);
  };
  const start = () => {
    const toast = document.getElementById("toast");
    new MutationObserver(() => note("toast " + toast.textContent)).observe(toast, { childList: true, characterData: true, subtree: true });
    for (const i of [0, 1, 2]) {
      const pane = document.getElementById("tab-" + i);
      new MutationObserver(() => pane.hidden || note("tab " + i)).observe(pane, { attributes: true, attributeFilter: ["hidden"] });
    }
  };
  document.addEventListener("DOMContentLoaded", start);
}

test("存档当前桌并导入 with two pages open: the importing page hears only its own toast", async () => {
  const client = await startFakeClient();
  const prog = await startProgram({ env: client.env });
  try {
    await until(async () => (await prog.api("/api/status")).body?.account?.mode === "account", 15000, "the account's workspace");
    const tonight = await prog.api("/api/import-table", { gameIds: client.tonightIds, archiveCurrentFirst: false, mode: "" });
    assert.equal(tonight.body.importedCount, 2, JSON.stringify(tonight.body));
    const a = await openPage(browser, prog.url, { init: watchToastsAndTabs });
    const b = await openPage(browser, prog.url, { init: watchToastsAndTabs });
    await a.page.locator('#tab-0 [data-action="open-recent"]').first().click();
    const archiveFirst = a.page.locator('#recent-dialog [data-action="import-table"][data-archive="1"]');
    await archiveFirst.waitFor({ timeout: 15000 });
    assert.equal(await archiveFirst.textContent(), "存档当前桌并导入 (5局)");
    for (const s of [a, b]) await s.page.evaluate(() => (window.__seen.length = 0));

    // The archive step and five pulls each raise a change while the request
    // runs; the page takes none of them as a round of its own arriving.
    await archiveFirst.click();
    await until(async () => (await archiveFirst.textContent()) === "导入中…", 3000, "the busy button");
    await toastSays(a.page, "已导入第 2 桌共 5 局到本地算分板", 20000);
    await a.page.waitForTimeout(600);
    assert.deepEqual(await a.page.evaluate(() => window.__seen), ["toast 已导入第 2 桌共 5 局到本地算分板", "tab 2"]);
    assert.equal(await a.page.locator("#standings-badge").textContent(), "5");
    const night = (await prog.api("/api/damage/state")).body;
    assert.deepEqual(night.history.map((r) => r.gameId).sort(), client.beforeIds);
    await shot(a.page, "recent-import-archive-first-dark");

    // The other page follows to the same night, and says once that rounds
    // came in; none of them is announced as a game just settled.
    await until(async () => (await b.page.locator("#standings-badge").textContent()) === "5", 5000, "the other page's night");
    await toastSays(b.page, "已导入 5 局历史战绩到今晚算分板", 5000);
    await b.page.waitForTimeout(600);
    const heard = (await b.page.evaluate(() => window.__seen)).filter((e) => e.startsWith("toast "));
    assert.deepEqual(heard, ["toast 已导入 5 局历史战绩到今晚算分板"]);
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
    await a.context.close();
    await b.context.close();
  } finally {
    await prog.stop();
    await client.stop();
  }
});
