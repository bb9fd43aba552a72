// The standings tab against the real program: the stake rule re-prices the
// night, the ledger's transfers, the end of the night with its two clicks, and
// the archive with its own two-click deletion.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { launchBrowser, openPage, shot, startProgram, toastSays, until } from "./harness.js";

let browser;

before(async () => {
  browser = await launchBrowser();
});

test("总榜: stake rule, transfers, end of night and the archive", async () => {
  const prog = await startProgram();
  try {
    const roster = await prog.api("/api/damage/roster", { names: ["阿岚", "小北", "老周", "木木", "大飞"], hostIndex: 0 });
    const ids = roster.body.players.map((p) => p.id);
    for (const base of [9000, 11000]) {
      const players = ids.map((playerId, i) => ({ playerId, rawDamage: base + i * 2000 }));
      assert.equal((await prog.api("/api/damage/settle", { isRemake: false, mode: "2+2+1", players })).status, 200);
    }
    const { page, context, errors } = await openPage(browser, prog.url + "?tab=2");
    await page.getByText("召唤师排名").waitFor();
    await page.getByText("散场最少步数清分（").waitFor();
    await page.getByText("还没有存档。").waitFor();
    await shot(page, "standings-dark");

    // The stake rule in 鸡, 2 a main share, saved: every round re-priced.
    await page.getByRole("button", { name: "算分规则" }).click();
    await page.locator('[data-action="rule-unit"][data-unit="鸡"]').click();
    assert.equal(await page.locator("#ruleUnit").inputValue(), "鸡");
    await page.locator("#ruleMain").fill("2");
    await page.locator("#ruleHook").fill("-3");
    await shot(page, "standings-rule-form-dark");
    await page.getByRole("button", { name: "保存并重算今晚" }).click();
    await toastSays(page, "算分规则已保存，今晚每一局已按新规则重算");
    const state = (await prog.api("/api/damage/state")).body;
    assert.deepEqual(state.ledgerRule, { unit: "鸡", mainStake: 200, hookStake: 0, allPairsHook: false });
    await page.getByText("主局 2鸡 · 单挑 0鸡 · 每局自动累计").waitFor();
    const transfers = state.nightLedger.transfers;
    assert.ok(transfers.length > 0);
    const line = page.locator(".transfers .ledger-line").first();
    assert.equal(await line.locator("span").textContent(), `${transfers[0].fromName} → ${transfers[0].toName}`);
    assert.match(await line.locator("b").textContent(), / 鸡$/);

    // End of the night: the first click only arms.
    const reset = page.locator('[data-action="reset-tonight"]');
    await reset.click();
    assert.equal(await reset.textContent(), "再点一次：存档并开始新的一晚");
    await reset.click();
    await toastSays(page, "今晚已存进「按日期」，开始新的一晚");
    const night = page.locator(".night").first();
    await night.waitFor();
    await page.getByText("今晚还没有有效对局数据").waitFor();
    const nightDate = (await night.locator(".night-head b").textContent()).trim();
    assert.match(nightDate, /^\d{4}-\d{2}-\d{2}/);
    await shot(page, "standings-archive-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "standings-archive-light");

    // Deleting the archived night takes two clicks too.
    const del = night.locator('[data-action="archive-delete"]');
    await del.click();
    assert.equal(await del.textContent(), "再点一次确认删除");
    await del.click();
    await toastSays(page, "的存档");
    await page.getByText("还没有存档。").waitFor();
    const archive = (await prog.api("/api/damage/archive")).body;
    assert.equal((archive.nights || []).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("总榜 nets: positive in the accent colour, negative in the danger colour, the note clear of the table", async () => {
  const prog = await startProgram();
  try {
    const roster = await prog.api("/api/damage/roster", { names: ["阿岚", "小北", "老周", "木木", "大飞"], hostIndex: 0 });
    const players = roster.body.players.map((p, i) => ({ playerId: p.id, rawDamage: 9000 + i * 2000 }));
    assert.equal((await prog.api("/api/damage/settle", { isRemake: false, mode: "2+2+1", players })).status, 200);
    for (const theme of ["dark", "light"]) {
      const { page, context, errors } = await openPage(browser, `${prog.url}?tab=2&theme=${theme}`);
      const cells = page.locator(".ledger-cols tbody td.num");
      await until(async () => (await cells.count()) === 5, 3000, "the night's balances");
      const colours = await page.evaluate(() => {
        const probe = (v) => {
          const el = document.createElement("span");
          el.style.color = `var(${v})`;
          document.body.appendChild(el);
          const c = getComputedStyle(el).color;
          el.remove();
          return c;
        };
        const of = (sel) => [...document.querySelectorAll(sel)].map((el) => getComputedStyle(el).color);
        return { accent: probe("--accent"), danger: probe("--danger"), pos: of(".ledger-cols td.pos"), neg: of(".ledger-cols td.neg") };
      });
      assert.ok(colours.pos.length > 0 && colours.neg.length > 0);
      assert.deepEqual(new Set(colours.pos), new Set([colours.accent]), theme);
      assert.deepEqual(new Set(colours.neg), new Set([colours.danger]), theme);
      const gap = await page.evaluate(() => {
        const table = document.querySelector(".ledger-cols table").getBoundingClientRect();
        return Math.round(document.querySelector(".ledger-cols .table-note, .ledger-cols table + div").getBoundingClientRect().top - table.bottom);
      });
      assert.ok(gap >= 6, `the note ${gap} px below the table`);
      await shot(page, `standings-nets-${theme}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await prog.stop();
  }
});
