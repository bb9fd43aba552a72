// The settlement tab against the real program: typed damage, stepping
// between rounds, re-settling, exclusions, a side bet in place, deletion with
// its two clicks, the report on the clipboard, and the round-selection race.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { launchBrowser, openPage, shot, startProgram, toastSays, until } from "./harness.js";

const NAMES = ["阿岚", "小北", "老周", "木木", "大飞"];

let browser;

before(async () => {
  browser = await launchBrowser();
});


async function fiveOnTheRoster(prog) {
  const r = await prog.api("/api/damage/roster", { names: NAMES, hostIndex: 0 });
  assert.equal(r.status, 200);
  return r.body.players.map((p) => p.id);
}

async function settleByApi(prog, ids, base) {
  const players = ids.map((playerId, i) => ({ playerId, rawDamage: base + i * 2500 }));
  const r = await prog.api("/api/damage/settle", { isRemake: false, mode: "2+2+1", players });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

const title = (page) => page.locator("#tab-1 h2").first();

test("结算: typed damage, stepping, re-settling, exclusions, side bet, deletion and the report", async () => {
  const prog = await startProgram();
  try {
    await fiveOnTheRoster(prog);
    const { page, context, errors } = await openPage(browser, prog.url + "?tab=1");
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: prog.base });
    await page.getByText("尚未产生结算记录").waitFor();
    await shot(page, "settle-empty-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "settle-empty-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));

    // Two rounds typed by hand, the second in the dialog's own format pill.
    for (const [round, base] of [[1, 9000], [2, 12000]]) {
      await page.getByRole("button", { name: "录入 / 重开" }).click();
      const fields = page.locator("#manual-settle-dialog input[type=number]");
      assert.equal(await fields.count(), 5);
      for (let i = 0; i < 5; i++) await fields.nth(i).fill(String(base + i * 3000));
      if (round === 1) await shot(page, "settle-manual-dialog-dark");
      await page.getByRole("button", { name: "按「212」结算" }).click();
      await toastSays(page, "已按「212」完成本局结算");
      await until(async () => (await title(page).textContent()) === `第 ${round} 局 · 212 伤害结算`, 3000, `round ${round}`);
    }
    assert.equal(await page.locator("#manual-settle-dialog .modal").count(), 0, "the dialog closes after settling");

    // The switcher: ‹ on the first is disabled, ArrowLeft and › step.
    const prev = page.locator('[data-action="settle-prev"]');
    const next = page.locator('[data-action="settle-next"]');
    assert.ok(await next.isDisabled());
    await page.locator("body").click({ position: { x: 5, y: 700 } });
    await page.keyboard.press("ArrowLeft");
    await until(async () => (await title(page).textContent()).startsWith("第 1 局"), 3000, "ArrowLeft to round 1");
    assert.ok(await prev.isDisabled());
    await next.click();
    await until(async () => (await title(page).textContent()).startsWith("第 2 局"), 3000, "› to round 2");
    await shot(page, "settle-round-dark");

    // The arrow keys do nothing while a dialog is open.
    await page.getByRole("button", { name: "录入 / 重开" }).click();
    await page.keyboard.press("ArrowLeft");
    await page.waitForTimeout(300);
    assert.ok((await title(page).textContent()).startsWith("第 2 局"), "no step behind the dialog");
    await page.keyboard.press("Escape");

    // ×路人 then ↺ on the stored round.
    await page.locator('[data-action="exclude-round-player"]').first().click();
    await toastSays(page, "已将该路人排除并重新计算本局排行");
    await page.getByRole("button", { name: "↺ 恢复计入" }).click();
    await toastSays(page, "已将该玩家恢复计入本局并重算");
    await until(async () => (await page.locator('[data-action="restore-round-player"]').count()) === 0, 3000, "restored");

    // Re-settle as 各自为战 from the round's own format bar.
    await page.locator('.format-bar [data-action="recompute-mode"][data-mode="solo"]').click();
    await toastSays(page, "已切换为「各自为战」并重新结算本局");
    await until(async () => (await title(page).textContent()) === "第 2 局 · 各自为战", 3000, "solo title");
    await page.locator('.format-bar [data-action="recompute-mode"][data-mode="2+2+1"]').click();
    await until(async () => (await title(page).textContent()) === "第 2 局 · 212 伤害结算", 3000, "back to 212");

    // A side bet hooked onto the round in place, then removed again.
    await page.getByRole("button", { name: "⚔️ 补挂把挂 / 单挑" }).click();
    await page.locator("#roundHookForm").waitFor();
    await page.locator("#rhNote").fill("昨晚补挂");
    await shot(page, "settle-round-hook-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "settle-round-hook-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await page.getByRole("button", { name: "立即计算并写入本局" }).click();
    await toastSays(page, "已在本局原地完成把挂补算");
    await page.getByText("⚔️ 本局独立把挂 / 单挑结算（几比几透明计算）").waitFor();
    await page.locator('[data-action="round-hook-delete"]').click();
    await toastSays(page, "已从本局移除该条把挂");
    await until(async () => (await page.locator('[data-action="round-hook-delete"]').count()) === 0, 3000, "hook removed");

    // 删除本局: armed and left alone it disarms after 3.2 s; armed and confirmed it deletes.
    const del = page.locator('[data-action="settle-delete-round"]');
    await del.click();
    assert.equal(await del.textContent(), "确认删除第 2 局？");
    await page.waitForTimeout(2500);
    assert.equal(await del.textContent(), "确认删除第 2 局？", "still armed before 3.2 s");
    await until(async () => (await del.textContent()) === "删除本局", 2000, "disarmed after 3.2 s");
    await del.click();
    await del.click();
    await toastSays(page, "已从算分板删除该局记录");
    const state = (await prog.api("/api/damage/state")).body;
    assert.deepEqual(state.history.map((r) => r.roundNumber), [1]);

    // 复制战绩 puts the active round's report on the clipboard.
    await until(async () => (await title(page).textContent()).startsWith("第 1 局"), 3000, "round 1 after deletion");
    await page.getByRole("button", { name: "复制战绩" }).click();
    await toastSays(page, "已复制本局伤害战报");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, state.activeRound.reportText);

    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "settle-round-light");
    await page.getByRole("button", { name: "录入 / 重开" }).click();
    await shot(page, "settle-manual-dialog-light");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#manual-settle-dialog .modal").count(), 0, "Escape closes the dialog");
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("结算 with short names and champions: remark buttons and badges keep their distance", async () => {
  const prog = await startProgram();
  try {
    const r = await prog.api("/api/damage/roster", { names: ["Me", "Ann", "Bob", "Cat", "Dan"], hostIndex: 0 });
    await settleByApi(prog, r.body.players.map((p) => p.id), 9000);
    const { page, context, errors } = await openPage(browser);
    // Champions as champion select gives them to the live roster.
    await page.route("**/api/damage/state", async (route) => {
      const response = await route.fetch();
      const d = await response.json();
      d.players = d.players.map((p, i) => ({ ...p, championName: ["寒冰射手", "盖伦", "安妮", "提莫", "亚索"][i] }));
      await route.fulfill({ response, json: d });
    });
    await page.goto(prog.url + "?tab=1");
    await until(async () => (await title(page).textContent()) === "第 1 局 · 212 伤害结算", 3000, "round 1");
    const gaps = await page.evaluate(() =>
      [...document.querySelectorAll(".player-pill .remark-btn, .player-pill [data-action='remark-open']")].map((btn) => {
        const name = btn.parentElement.querySelector("b").getBoundingClientRect();
        return [btn.parentElement.querySelector("b").textContent, Math.round(btn.getBoundingClientRect().left - name.right)];
      }),
    );
    assert.equal(gaps.length, 5);
    for (const [name, gap] of gaps) assert.ok(gap >= 4, `${name}: the remark button ${gap} px from the name`);
    await shot(page, "settle-short-names-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "settle-short-names-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));

    // The manual dialog: each champion badge hangs below its avatar, clear of the next row's.
    await page.getByRole("button", { name: "录入 / 重开" }).click();
    const clearance = await page.evaluate(() => {
      const rows = [...document.querySelectorAll("#manual-settle-dialog .manual-row")];
      return rows.slice(1).map((row, i) => {
        const badge = rows[i].querySelector(".avatar-badge").getBoundingClientRect();
        // The avatar's ring is a 2 px shadow outside its box.
        return Math.round(row.querySelector(".avatar").getBoundingClientRect().top - 2 - badge.bottom);
      });
    });
    assert.equal(clearance.length, 4);
    for (const c of clearance) assert.ok(c >= 3, `a badge ${c} px from the next avatar`);
    await shot(page, "settle-manual-dialog-champions-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "settle-manual-dialog-champions-light");
    assert.deepEqual(errors, []);
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("round selection: a stale answer never replaces newer state", async () => {
  const prog = await startProgram();
  try {
    const ids = await fiveOnTheRoster(prog);
    await settleByApi(prog, ids, 8000);
    await settleByApi(prog, ids, 9000);
    const third = await settleByApi(prog, ids, 10000);
    const [r1, r2, r3] = third.history.map((r) => r.id);

    const a = await openPage(browser, prog.url + "?tab=1");
    await until(async () => (await title(a.page).textContent()).startsWith("第 3 局"), 3000, "round 3 shown");

    // Quick clicks: the first answer is held back longer than the second.
    await prog.api("/api/damage/select-round", { roundId: r1 });
    await until(async () => (await title(a.page).textContent()).startsWith("第 1 局"), 3000, "round 1 shown");
    const delays = [900, 50];
    let answered = 0;
    await a.page.route("**/api/damage/select-round", async (route) => {
      const response = await route.fetch();
      await new Promise((r) => setTimeout(r, delays.shift() ?? 0));
      await route.fulfill({ response });
      answered += 1;
    });
    const next = a.page.locator('[data-action="settle-next"]');
    await next.click();
    await next.click();
    await until(async () => answered === 2, 5000, "both answers delivered");
    await a.page.waitForTimeout(200);
    assert.ok((await title(a.page).textContent()).startsWith("第 3 局"), "only the last selection counts");

    // A selection whose answer is late while another page settles a round:
    // the page follows the newer state, the late answer is dropped.
    delays.push(4000);
    await a.page.locator('[data-action="settle-prev"]').click(); // asks for round 2
    await new Promise((r) => setTimeout(r, 150));
    const b = await openPage(browser, prog.url + "?tab=1");
    await b.page.getByRole("button", { name: "录入 / 重开" }).click();
    const fields = b.page.locator("#manual-settle-dialog input[type=number]");
    for (let i = 0; i < 5; i++) await fields.nth(i).fill(String(20000 + i * 1000));
    await b.page.getByRole("button", { name: "按「212」结算" }).click();
    await until(async () => (await title(a.page).textContent()).startsWith("第 4 局"), 3000, "page A follows the new round");
    await until(async () => answered === 3, 8000, "the late answer delivered");
    await a.page.waitForTimeout(200);
    assert.ok((await title(a.page).textContent()).startsWith("第 4 局"), "the late answer of round 2 is dropped");
    const server = (await prog.api("/api/damage/state")).body;
    assert.equal(server.activeRound.roundNumber, 4);
    assert.ok(r2 && r3);
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
    await a.context.close();
    await b.context.close();
  } finally {
    await prog.stop();
  }
});

test("结算 and 总榜 in the read-only offline checkout", async () => {
  const prog = await startProgram();
  try {
    const ids = await fiveOnTheRoster(prog);
    await settleByApi(prog, ids, 8000);
    const { page, context, errors } = await openPage(browser);
    await page.route("**/api/status", async (route) => {
      const response = await route.fetch();
      const sys = await response.json();
      await route.fulfill({ response, json: { ...sys, account: { ...(sys.account || {}), mode: "offline_checkout", name: "阿岚" } } });
    });
    await page.goto(prog.url + "?tab=1");
    await until(async () => (await title(page).textContent()).startsWith("第 1 局"), 3000, "round 1");
    assert.equal(await page.locator('[data-action="settle-delete-round"]').count(), 0);
    assert.equal(await page.locator(".format-bar").count(), 0);
    assert.equal(await page.locator('[data-action="exclude-round-player"], [data-action="remark-open"]').count(), 0);
    assert.ok(await page.getByRole("button", { name: "录入 / 重开" }).isDisabled());
    assert.ok(await page.getByRole("button", { name: "⚔️ 补挂把挂 / 单挑" }).isDisabled());
    await page.locator('[data-tab-button="2"]').click();
    await page.getByRole("button", { name: "归档并退出离线清分" }).waitFor();
    assert.ok(await page.getByRole("button", { name: "算分规则" }).isDisabled());
    await shot(page, "standings-offline-dark");
    assert.deepEqual(errors, []);
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await context.close();
  } finally {
    await prog.stop();
  }
});
