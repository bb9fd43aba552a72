// The 对局 tab, its side bets and factor votes, and the drawer's roster and
// demo presets, worked by clicks against the real program.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";
import { launchBrowser, openPage, shot, startProgram, until } from "./harness.js";

let browser;
let prog;
let session;

before(async () => {
  browser = await launchBrowser();
  prog = await startProgram();
});

after(async () => {
  await prog?.stop();
});

afterEach(async () => {
  const s = session;
  session = null;
  if (!s) return;
  await s.context.close();
  assert.deepEqual(s.errors, [], "the page's console stays clean");
  assert.deepEqual(s.refused.filter((r) => !s.expectRefused?.includes(r)), [], "no request was refused unasked");
});

async function open(path = "") {
  session = await openPage(browser, prog.url + path);
  await until(() => session.page.locator("#match-head").count(), 3000, "the match tab");
  return session.page;
}

async function toast(page, text) {
  await until(async () => (await page.textContent("#toast")) === text && (await page.locator("#toast.show").count()), 3000, `toast ${text}`);
}

async function roster(names) {
  const r = await prog.api("/api/damage/roster", { names, hostIndex: 0 });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

async function damage() {
  return (await prog.api("/api/damage/state")).body;
}

test("a typed roster from the drawer gives three 212 groups", async () => {
  const page = await open();
  await page.click("#manage-button");
  await page.fill("#roster-input", "甲\n乙\n\n丙 \n丁\n戊");
  await page.click('[data-action="apply-roster"]');
  await toast(page, "已更新手动名单（共 5 人）");
  await page.click('[data-action="close-drawer"]');
  await until(async () => (await page.locator(".group-card").count()) === 3, 2000, "three groups");
  const names = await page.locator(".group-card .player-name > span:first-child").allTextContents();
  assert.deepEqual(names.sort(), ["丁", "丙", "乙", "戊", "甲"].sort());
  assert.equal(await page.textContent(".match-title"), "212 · 分组与系数");
});

test("format pill, draw, unlock and a swap of two players", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  await page.click('[data-action="set-mode"][data-mode="2+2"]');
  await until(async () => (await damage()).mode === "2+2", 2000, "2+2 picked");
  await until(async () => (await page.textContent(".match-title")) === "2+2 分组与独立把挂", 2000, "2+2 title");
  assert.equal(await page.locator(".mode-pill.active").textContent(), "2+2");

  await page.click('[data-action="shuffle"]');
  await toast(page, "已完成随机抽签并锁定分组");
  assert.equal((await damage()).groupsLocked, true);
  assert.equal(await page.locator(".player-row.swappable").count(), 0, "locked groups allow no swap");

  await page.click('[data-action="unlock"]');
  await toast(page, "已解除锁定，可互换位置或重新抽签");
  const before = await damage();
  const groupOf = (d, id) => d.groups.find((g) => g.playerIds.includes(id))?.id;
  const rows = page.locator(".player-row.swappable");
  const first = await rows.nth(0).getAttribute("data-player");
  let second = null;
  for (let i = 1; i < (await rows.count()); i++) {
    const id = await rows.nth(i).getAttribute("data-player");
    if (groupOf(before, id) !== groupOf(before, first)) {
      second = id;
      break;
    }
  }
  assert.ok(second, "two players of different groups");
  await page.click(`.player-row[data-player="${first}"] .player-main`);
  assert.equal(await page.locator(".player-row.picked").count(), 1);
  await page.click(`.player-row[data-player="${second}"] .player-main`);
  await toast(page, "已互换两位召唤师的分组");
  const afterSwap = await damage();
  assert.equal(groupOf(afterSwap, first), groupOf(before, second));
  assert.equal(groupOf(afterSwap, second), groupOf(before, first));
});

test("rename with Enter, exclude and restore, and the server's refusal of a duplicate name", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  const d = await damage();
  const id = d.players.find((p) => p.name === "乙").id;
  await page.click(`[data-action="rename-start"][data-player="${id}"]`);
  const input = page.locator("#rename-input");
  assert.equal(await input.evaluate((el) => el === document.activeElement), true, "the field has the focus");
  await input.fill("大乙");
  await input.press("Enter");
  await toast(page, "已改名为「大乙」");
  assert.equal((await damage()).players.find((p) => p.id === id).name, "大乙");

  session.expectRefused = ["400 /api/damage/player/rename"];
  await page.click(`[data-action="rename-start"][data-player="${id}"]`);
  await page.locator("#rename-input").fill("甲");
  await page.locator("#rename-input").press("Enter");
  await until(async () => {
    const t = await page.textContent("#toast");
    return t && t !== "已改名为「大乙」" ? t : null;
  }, 3000, "the refusal");
  const refusal = await page.textContent("#toast");
  assert.notEqual(refusal, "已改名为「甲」");
  assert.ok(!refusal.startsWith("请求失败"), `the server's own message: ${refusal}`);
  assert.equal(await page.locator("#rename-input").count(), 1, "the editor stays open");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#rename-input").count(), 0);

  await page.click(`[data-action="exclude-player"][data-player="${id}"]`);
  await toast(page, "已标记为路人（不计入分组与结算）");
  await page.click(`[data-action="restore-player"][data-player="${id}"]`);
  await toast(page, "已恢复参与分组与结算");
  assert.equal((await damage()).players.find((p) => p.id === id).excluded ?? false, false);

  await page.fill("#add-player-input", "");
  await page.click('[data-action="add-player"]');
  await toast(page, "请先输入玩家或主播昵称");
  await page.fill("#add-player-input", "己");
  await page.press("#add-player-input", "Enter");
  await toast(page, "已添加「己」到参战名单");
  assert.equal(await page.inputValue("#add-player-input"), "");
});

test("a name stays text however hostile it is", async () => {
  const hostile = `<img src=x onerror="window.__owned=1">'"`;
  await roster(["甲", hostile, "丙", "丁"]);
  const page = await open();
  await until(async () => (await page.locator(".player-name").allTextContents()).some((t) => t.includes("<img")), 2000, "the name shown");
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.locator("#tab-0 img[src='x']").count(), 0);
});

test("a typed field survives the refreshes that other changes bring", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  const id = (await damage()).players[0].id;
  await page.click(`[data-action="rename-start"][data-player="${id}"]`);
  await page.locator("#rename-input").fill("半截");
  await prog.api("/api/damage/mode", { mode: "solo" });
  await until(async () => (await page.textContent(".match-title")) === "各自为战 · 参战名单与系数", 2000, "the change shown");
  assert.equal(await page.inputValue("#rename-input"), "半截");
  assert.equal(await page.locator("#rename-input").evaluate((el) => el === document.activeElement), true);
  await page.click('[data-action="rename-cancel"]');
});

test("a side bet at 1 : 1.5: added, swapped, paused and deleted", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  await page.click('[data-action="hook-new"]');
  await page.click('[data-action="hook-preset"][data-a="100"][data-b="150"]');
  assert.match(await page.textContent("#hook-preview"), /需超过 .* 的 1\.50 倍才胜/);
  await page.fill("#hook-ra", "20");
  assert.match(await page.textContent("#hook-preview"), /1\.50 倍/, "an out-of-range field keeps the ratio");
  await page.click('[data-action="hook-save"]');
  await toast(page, "已添加持续把挂，每局赛后自动按比例结算");
  assert.equal(await page.textContent(".hook-card .hook-ratio"), "1 : 1.5");
  const [hook] = (await damage()).hooks;
  assert.deepEqual([hook.ratioA, hook.ratioB], [100, 150]);

  await page.click('[data-action="hook-swap"]');
  await toast(page, "已对调把挂双方与比例");
  assert.equal(await page.textContent(".hook-card .hook-ratio"), "1.5 : 1");
  const swapped = (await damage()).hooks[0];
  assert.deepEqual([swapped.playerAId, swapped.playerBId], [hook.playerBId, hook.playerAId]);

  await page.click('[data-action="hook-toggle"]');
  await toast(page, "已暂停该条把挂");
  assert.equal(await page.locator(".hook-card.faded").count(), 1);
  assert.equal(await page.textContent('[data-action="hook-toggle"]'), "启用");

  await page.click('[data-action="hook-delete"]');
  await toast(page, "已删除该条把挂");
  assert.equal(await page.locator(".hook-card").count(), 0);
});

test("ratios such as 1 : 1.5 stay on one line at every width", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  await until(() => page.locator("#hook-list .muted").count(), 2000, "the empty side-bet text");
  // Each "a : b" of the text, as the lines it is laid out on.
  const split = () =>
    page.locator("#hook-list .muted").evaluate((el) => {
      const nodes = [];
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let text = "";
      while (walk.nextNode()) {
        nodes.push([walk.currentNode, text.length]);
        text += walk.currentNode.data;
      }
      const at = (i) => {
        const [node, from] = nodes.filter(([, start]) => start <= i).pop();
        return [node, i - from];
      };
      const broken = [];
      for (const m of text.matchAll(/\d+(?:\.\d+)? : \d+(?:\.\d+)?/g)) {
        const range = document.createRange();
        range.setStart(...at(m.index));
        range.setEnd(...at(m.index + m[0].length - 1));
        range.setEnd(range.endContainer, range.endOffset + 1);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) broken.push(m[0]);
      }
      return broken;
    });
  for (let width = 700; width <= 1400; width += 25) {
    await page.setViewportSize({ width, height: 860 });
    assert.deepEqual(await split(), [], `at ${width} px`);
  }
});

test("the hook form: a second click of its kind closes it, the other kind switches it", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  await page.click('[data-action="hook-new-single"]');
  assert.match(await page.textContent(".hook-form-title"), /新建单局单挑/);
  assert.equal(await page.inputValue("#hook-note"), "本局单挑");
  await page.click('[data-action="hook-new"]');
  assert.match(await page.textContent(".hook-form-title"), /新建持续把挂/);
  assert.equal(await page.inputValue("#hook-note"), "");
  await page.click('[data-action="hook-new"]');
  assert.equal(await page.locator(".hook-form").count(), 0);
});

test("a factor vote at 1.25×: every voter approves", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  const target = (await damage()).players[1];
  await page.click(`[data-action="open-factor"][data-player="${target.id}"]`);
  await until(() => page.locator("#vote-start").isDisabled(), 2000, "no vote for the same factor");
  await page.click('[data-action="factor-set"][data-factor="125"]');
  assert.equal(await page.textContent("#factor-readout"), "1.25×");
  await page.click("#vote-start");
  await until(() => page.locator('[data-action="cast-vote"]').count(), 2000, "the vote view");
  assert.match(await page.textContent(".fd-head"), /系数投票 · 乙 \(1\.00× → 1\.25×\)/);
  while (await page.locator('[data-action="cast-vote"][data-approve="1"]').count()) {
    await page.locator('[data-action="cast-vote"][data-approve="1"]').first().click();
    await page.waitForTimeout(60);
  }
  await toast(page, "投票通过！个人系数已即时生效");
  assert.equal((await damage()).players.find((p) => p.id === target.id).factor, 125);
  await page.click('[data-action="factor-close"]');
  await until(async () => !(await damage()).activeVote, 2000, "the finished vote closed quietly");
  await until(() => page.locator("#factor-drawer").isHidden(), 2000, "the factor drawer closed");
});

test("a second 调系数 during a pending vote unfolds the vote; folding keeps the pill", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const d = await damage();
  await prog.api("/api/damage/vote/start", { targetPlayerId: d.players[2].id, proposedFactor: 150 });
  const page = await open();
  await until(() => page.locator('[data-action="cast-vote"]').count(), 2000, "the vote view");
  await page.click('[data-action="factor-close"]');
  assert.equal(await page.locator("#vote-pill").isVisible(), true);
  await page.click(`[data-action="open-factor"][data-player="${d.players[0].id}"]`);
  await toast(page, "当前有一项系数投票进行中，请先完成或撤销");
  assert.equal(await page.locator("#factor-drawer").isVisible(), true);
  await page.click('[data-action="vote-cancel"]');
  await toast(page, "已关闭当前系数投票");
});

test("a demo preset shows the demo banner until 退出示例", async () => {
  const page = await open();
  await page.click("#manage-button");
  await page.click('[data-action="demo-preset"][data-preset="5p"]');
  await toast(page, "已载入示例数据（不会保存，也不会同步到网页）");
  await page.click('[data-action="close-drawer"]');
  await until(() => page.locator("#banner-6 .banner").count(), 2000, "the demo banner");
  assert.equal(await page.textContent("#client-pill"), "示例数据（未连客户端）");
  await page.click('#banner-6 [data-action="exit-demo"]');
  await toast(page, "已退出示例，回到真实对局");
  assert.equal(await page.locator("#banner-6").isHidden(), true);
  assert.equal((await damage()).isDemo, false);
});


test("the read-only checkout drops the side bets and the lobby's formula and steps, however often it comes", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  // The page meets the checkout, the account logs in again, and its client closes once more.
  let offline = true;
  session = await openPage(browser, null);
  const page = session.page;
  await page.route("**/api/status", async (route) => {
    const response = await route.fetch();
    const sys = await response.json();
    await route.fulfill({ response, json: offline ? { ...sys, account: { ...(sys.account || {}), mode: "offline_checkout", name: "阿岚" } } : sys });
  });
  const refresh = () => page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  await page.goto(prog.url);
  await until(() => page.locator(".roster-card", { hasText: "离线清分只读视图" }).count(), 3000, "the read-only card");
  offline = false;
  await refresh();
  await until(() => page.locator("#match-hooks .hooks-section").count(), 3000, "the side bets");
  assert.equal(await page.locator("#match-head .formula, #match-head .steps").count(), 2);
  offline = true;
  await refresh();
  await until(() => page.locator(".roster-card", { hasText: "「阿岚」 · 离线清分只读视图" }).count(), 3000, "the read-only card");
  assert.equal(await page.locator("#match-hooks *").count(), 0, "no side bets while read-only");
  assert.equal(await page.locator('[data-action="hook-new"], [data-action="hook-new-single"]').count(), 0);
  assert.equal(await page.locator("#match-head .formula, #match-head .steps, #match-head .hint").count(), 0);
  assert.ok(await page.locator('[data-action="hook-creator"]').isDisabled());
  await shot(page, "panel-match-offline-dark");
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
  await shot(page, "panel-match-offline-light");
  await page.unrouteAll({ behavior: "ignoreErrors" });
});

test("the read-only checkout of an emptied lobby is titled by the format its pill marks and hints at nothing below", async () => {
  // Four players under 212 play solo; the checkout then holds the client's emptied lobby.
  await roster(["甲", "乙", "丙", "丁"]);
  await prog.api("/api/damage/mode", { mode: "2+2+1" });
  session = await openPage(browser, null);
  const page = session.page;
  await page.route("**/api/status", async (route) => {
    const response = await route.fetch();
    const sys = await response.json();
    await route.fulfill({ response, json: { ...sys, account: { ...(sys.account || {}), mode: "offline_checkout", name: "阿岚" } } });
  });
  await page.route("**/api/damage/state", async (route) => {
    const response = await route.fetch();
    const d = await response.json();
    await route.fulfill({ response, json: { ...d, players: [], groups: [], rosterSource: "lcu" } });
  });
  await page.goto(prog.url);
  await until(() => page.locator(".roster-card", { hasText: "离线清分只读视图" }).count(), 3000, "the read-only card");
  assert.equal(await page.locator(".mode-pill.active").textContent(), "212");
  assert.equal(await page.textContent(".match-title"), "212 · 分组与系数");
  assert.equal((await page.textContent("#match-below")).trim(), "", "nothing to count or exclude below the card");
  await shot(page, "panel-match-offline-empty");
  await page.unrouteAll({ behavior: "ignoreErrors" });
});

test("the ten seats of a custom table show their numbers on the avatars", async () => {
  await roster(["甲", "乙"]);
  await prog.api("/api/damage/mode", { mode: "custom10" });
  const page = await open();
  await until(async () => (await page.locator(".player-row").count()) === 10, 2000, "ten seats");
  const rows = page.locator(".player-row");
  const seen = [];
  for (let i = 0; i < 10; i++) {
    const row = rows.nth(i);
    seen.push([await row.locator(".player-name > span:first-child").textContent(), await row.locator(".avatar-letter").textContent()]);
  }
  const seats = seen.filter(([name]) => /号玩家$/.test(name));
  assert.equal(seats.length, 8, JSON.stringify(seen));
  for (const [name, letter] of seats) assert.equal(letter, name.replace("号玩家", ""), name);
  assert.ok(seats.some(([name]) => name === "10号玩家"));
  await shot(page, "panel-match-custom10");
});

test("four players under 212 play solo; ten players leave no room to add", async () => {
  await roster(["甲", "乙", "丙", "丁"]);
  await prog.api("/api/damage/mode", { mode: "2+2+1" });
  const page = await open();
  await until(async () => (await page.textContent(".match-title")) === "各自为战 · 参战名单与系数", 2000, "solo play");
  assert.match(await page.textContent("#match-head"), /当前 4 人 · 自动各自为战/);
  assert.equal(await page.locator('[data-action="shuffle"], [data-action="unlock"]').count(), 0);
  assert.equal(await page.locator(".roster-card").count(), 1);
  assert.match(await page.textContent(".roster-card .chip"), /共 4 人 · 不分组/);
  await roster(["一", "二", "三", "四", "五", "六", "七", "八", "九", "十"]);
  await until(async () => (await page.locator("#add-player-input").count()) === 0, 2000, "the add field hidden");
});

test("refreshes never rebuild the factor slider under the pointer", async () => {
  await roster(["甲", "乙", "丙", "丁", "戊"]);
  const page = await open();
  const target = (await damage()).players[0];
  await page.click(`[data-action="open-factor"][data-player="${target.id}"]`);
  await page.locator("#factor-slider").evaluate((el) => {
    el.dataset.mark = "kept";
    el.value = "150";
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  assert.equal(await page.textContent("#factor-readout"), "1.50×");
  await prog.api("/api/damage/mode", { mode: "2+2" });
  await until(async () => (await page.textContent(".match-title")) === "2+2 分组与独立把挂", 2000, "the refresh");
  assert.equal(await page.locator("#factor-slider").getAttribute("data-mark"), "kept");
  assert.equal(await page.textContent("#factor-readout"), "1.50×");
  assert.equal(await page.locator("#vote-start").isDisabled(), false);
  await page.click('[data-action="factor-close"]');
});
