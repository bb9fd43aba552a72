// The panel's shell against the real program: loading, query parameters,
// storage, the two ways of staying in step, and a restart.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, test } from "node:test";
import { dataDir, launchBrowser, openPage, shot, startProgram, until } from "./harness.js";

let browser;
let prog;

before(async () => {
  browser = await launchBrowser();
  prog = await startProgram();
});

after(async () => {
  await prog?.stop();
});

async function clean(s) {
  await s.context.close();
  assert.deepEqual(s.errors, [], "the page's console stays clean");
  assert.deepEqual(s.refused, [], "no request was refused");
}

async function firstStatus(page) {
  await until(async () => (await page.textContent("#client-pill")) !== "连接检测中...", 3000, "the first status");
}

test("the page loads under its own policy and fills the top bar", async () => {
  const res = await fetch(prog.url);
  assert.match(res.headers.get("content-security-policy"), /default-src 'self'/);
  const s = await openPage(browser, prog.url);
  assert.equal(await s.page.title(), "海克斯大乱斗 · Vantorell");
  // A browser in another language must not offer to translate the Chinese page.
  assert.equal(await s.page.getAttribute("html", "translate"), "no");
  await firstStatus(s.page);
  assert.equal(await s.page.textContent("#client-pill"), "未检测到客户端");
  assert.match(await s.page.textContent("#footer"), /免责声明/);
  // A fresh night holds the waiting roster: the quick start shows beside it.
  const quick = await s.page.textContent(".quick-start");
  assert.match(quick, /三步开始/);
  assert.match(quick, /还没检测到客户端，登录游戏后这里会自动变绿/);
  await shot(s.page, "panel-fresh-dark");
  await clean(s);
});

test("theme: the toggle stores it, a query theme does not", async () => {
  const s = await openPage(browser, prog.url);
  await firstStatus(s.page);
  const theme = () => s.page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem("vantorell_theme")]);
  assert.deepEqual(await theme(), ["dark", "dark"]);
  await s.page.click("#theme-button");
  assert.deepEqual(await theme(), ["light", "light"]);
  assert.equal(await s.page.textContent("#theme-button"), "🌙");
  await s.page.click("#theme-button");
  assert.deepEqual(await theme(), ["dark", "dark"]);

  await s.page.goto(prog.url + "?theme=light");
  assert.deepEqual(await theme(), ["light", "dark"], "the query theme is for this load only");
  assert.equal(await s.page.evaluate(() => document.querySelector('meta[name="theme-color"]').content), "#FAF9F5");
  await s.page.click("#theme-button");
  await s.page.goto(prog.url + "?theme=purple");
  assert.deepEqual(await theme(), ["dark", "dark"], "an unknown query theme leaves the stored one");

  const backdrop = () => s.page.evaluate(() => [document.documentElement.dataset.backdrop, localStorage.getItem("vantorell_backdrop")]);
  await s.page.click("#manage-button");
  await s.page.click('[data-action="set-backdrop"][data-mode="2"]');
  assert.deepEqual(await backdrop(), ["2", "2"]);
  assert.equal(await s.page.locator(".backdrop").isHidden(), true, "纯色极简 hides the backdrop");
  await s.page.goto(prog.url + "?backdrop=1");
  assert.deepEqual(await backdrop(), ["1", "2"], "the query backdrop is for this load only");
  await s.page.evaluate(() => localStorage.setItem("vantorell_backdrop", "soft"));
  await s.page.goto(prog.url);
  assert.deepEqual(await backdrop(), ["0", "0"], "a stored value that is no mode counts as 0");
  await clean(s);
});

test("tab and drawer from the query", async () => {
  const s = await openPage(browser, prog.url + "?tab=5");
  await firstStatus(s.page);
  assert.equal(await s.page.textContent(".tab.active"), "对局");
  assert.equal(await s.page.locator("#tab-0").isVisible(), true);
  await s.page.goto(prog.url + "?tab=2&drawer=1");
  await firstStatus(s.page);
  assert.match(await s.page.textContent(".tab.active"), /^总榜/);
  assert.equal(await s.page.evaluate(() => document.documentElement.hasAttribute("data-drawer-open")), true);
  await s.page.keyboard.press("Escape");
  assert.equal(await s.page.evaluate(() => document.documentElement.hasAttribute("data-drawer-open")), false);
  await clean(s);
});

async function followsWithin(ms, init) {
  await prog.api("/api/damage/roster", { names: ["甲", "乙", "丙", "丁", "戊"], hostIndex: 0 });
  await prog.api("/api/damage/mode", { mode: "2+2+1" });
  const a = await openPage(browser, prog.url);
  const b = await openPage(browser, prog.url, { init });
  for (const s of [a, b]) await until(() => s.page.locator(".match-title").count(), 3000, "the match tab");
  // Let the polling page settle into its rhythm before the change.
  await b.page.waitForTimeout(300);
  await a.page.click('[data-action="set-mode"][data-mode="solo"]');
  const start = Date.now();
  await until(async () => (await b.page.textContent(".match-title")) === "各自为战 · 参战名单与系数", ms, "the other page to follow");
  const took = Date.now() - start;
  await clean(a);
  await clean(b);
  return took;
}

test("a change in one page shows in another through the event stream", async () => {
  const took = await followsWithin(1000);
  assert.ok(took < 1000, `${took} ms`);
});

test("without EventSource the page follows by polling", async () => {
  const took = await followsWithin(3000, () => {
    delete window.EventSource;
  });
  assert.ok(took < 3000, `${took} ms`);
});

function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

test("a program restarted on the same port makes the page reload once", async () => {
  const port = await freePort();
  const data = dataDir();
  let first = await startProgram({ data, port });
  const s = await openPage(browser, first.url, {
    init: () => {
      sessionStorage.setItem("loads", String(Number(sessionStorage.getItem("loads") ?? 0) + 1));
    },
  });
  await firstStatus(s.page);
  const loads = () => s.page.evaluate(() => Number(sessionStorage.getItem("loads")));
  assert.equal(await loads(), 1);
  await first.stop();
  // The page polls a dead server meanwhile: its failed requests are expected.
  const second = await startProgram({ data, port });
  try {
    await until(async () => (await loads().catch(() => 0)) === 2, 8000, "the reload");
    await firstStatus(s.page);
    await s.page.waitForTimeout(2500);
    assert.equal(await loads(), 2, "exactly once");
    await s.context.close();
    assert.deepEqual(s.errors.filter((e) => !/ERR_CONNECTION_REFUSED|net::ERR/.test(e)), []);
  } finally {
    await second.stop();
  }
});

test("a round settled elsewhere is announced once and opens 结算; rounds known at load are not", async () => {
  await prog.api("/api/damage/roster", { names: ["甲", "乙", "丙", "丁", "戊"], hostIndex: 0 });
  const settle = async () => {
    const d = (await prog.api("/api/damage/state")).body;
    const players = d.players.map((p, i) => ({ playerId: p.id, rawDamage: 10000 + i * 5000 }));
    const r = await prog.api("/api/damage/settle", { isRemake: false, mode: "2+2+1", players });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    return r.body;
  };
  await settle();
  const s = await openPage(browser, prog.url);
  await firstStatus(s.page);
  await s.page.waitForTimeout(400);
  assert.equal(await s.page.locator("#toast.show").count(), 0, "no toast for a known round");
  const after = await settle();
  const round = after.history.at(-1);
  const want = `第 ${round.roundNumber} 局赛后伤害已自动结算！胜出：${round.winnerLabels.join(" / ") || "已出炉"}`;
  await until(async () => (await s.page.textContent("#toast")) === want, 2000, "the announcement");
  await until(async () => (await s.page.textContent(".tab.active")) === "结算", 1000, "结算 opened");
  assert.match(await s.page.textContent("#standings-badge"), /^\d+$/);
  await clean(s);
});
