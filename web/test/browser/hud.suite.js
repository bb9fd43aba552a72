// The browser HUD page against the real program.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, shot, startProgram, until } from "./harness.js";

let browser;
let prog;

before(async () => {
  browser = await launchBrowser();
  prog = await startProgram();
  await prog.api("/api/damage/roster", { names: ["甲", "乙", "丙", "丁", "戊"], hostIndex: 0 });
});

after(async () => {
  await prog?.stop();
});

const headline = (page) => page.textContent("#body .headline").catch(() => "");

test("the HUD reads the table's setup and follows a change within a second", async () => {
  const res = await fetch(prog.base + "/hud");
  assert.match(res.headers.get("content-security-policy"), /default-src 'self'/);
  const s = await openPage(browser, prog.base + "/hud", { viewport: { width: 420, height: 320 } });
  assert.equal(await s.page.title(), "海克斯大乱斗 · 游戏内悬浮窗 HUD");
  // A browser in another language must not offer to translate the Chinese page.
  assert.equal(await s.page.getAttribute("html", "translate"), "no");
  await until(async () => (await headline(s.page)) === "当前模式 212 · 尚未抽签", 3000, "the setup");
  await shot(s.page, "hud-setup");
  await prog.api("/api/damage/shuffle", {});
  const start = Date.now();
  await until(async () => (await headline(s.page)) === "当前模式 212 · 已抽签锁定", 1000, "the draw shown");
  assert.ok(Date.now() - start < 1000);
  await prog.api("/api/damage/unlock", {});
  await s.context.close();
  assert.deepEqual(s.errors, []);
  assert.deepEqual(s.refused, []);
});

test("without EventSource the HUD still refreshes about every 3 s", async () => {
  const s = await openPage(browser, prog.base + "/hud", {
    init: () => {
      delete window.EventSource;
    },
  });
  await until(async () => (await headline(s.page)) === "当前模式 212 · 尚未抽签", 3000, "the setup");
  await prog.api("/api/damage/mode", { mode: "solo" });
  await until(async () => (await headline(s.page)) === "当前模式 各自为战", 4500, "the stale check");
  await prog.api("/api/damage/mode", { mode: "2+2+1" });
  await s.context.close();
  assert.deepEqual(s.errors, []);
});
