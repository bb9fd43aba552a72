// The panel's shell against the real program: loading, query parameters,
// storage, the two ways of staying in step, and a restart.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startProgram, until } from "./harness.js";

let browser;
let prog;

before(async () => {
  browser = await launchBrowser();
  prog = await startProgram();
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test("the page loads under its own policy and fills the top bar", async () => {
  const res = await fetch(prog.url);
  const policy = res.headers.get("content-security-policy");
  assert.match(policy, /default-src 'self'/);
  const { page, context, errors } = await openPage(browser, prog.url);
  assert.equal(await page.title(), "海克斯大乱斗 · Vantorell");
  await until(async () => (await page.textContent("#client-pill")) !== "连接检测中...", 3000, "the first status");
  assert.equal(await page.textContent("#client-pill"), "未检测到客户端");
  assert.deepEqual(errors, []);
  await context.close();
});
