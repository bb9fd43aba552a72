// The management drawer and the update display against the real program,
// with a fake room server and a fake release origin on loopback beside it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, shot, startProgram, toastSays, until } from "./harness.js";

const PEERS = process.env.VT_FAKE_PEERS;

let browser;
let peers;
let peerProc;

before(async () => {
  browser = await launchBrowser();
  peerProc = spawn(PEERS, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: peerProc.stdout });
  peers = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("fake peers did not start")), 5000);
    lines.once("line", (l) => {
      clearTimeout(timer);
      resolve(JSON.parse(l));
    });
  });
});

after(() => {
  peerProc?.stdin.end();
});


function statusWith(real, update) {
  return { ...real, update: { ...(real.update || {}), ...update } };
}

// Whether the program serves a route yet: a POST-only route answers a GET
// with 405, an unknown path with 404.
async function serves(prog, path) {
  return (await fetch(prog.base + path)).status !== 404;
}

// Answers a route the program does not serve yet with the engine's answer as
// the control API defines it, and records what the page sent.
async function standIn(page, prog, path, answer) {
  const sent = [];
  if (await serves(prog, path)) return { real: true, sent };
  await page.route("**" + path, async (route) => {
    sent.push(route.request().postDataJSON());
    await route.fulfill({ json: typeof answer === "function" ? answer(route.request().postDataJSON()) : answer });
  });
  return { real: false, sent };
}

test("drawer: room binding, solo switch, update check and dialog, pull latest", async () => {
  const prog = await startProgram({ args: ["-update-url", peers.release] });
  try {
    const { page, context, errors } = await openPage(browser);
    const bind = await standIn(page, prog, "/api/bind", (b) => ({ ok: true, roomCode: b.roomInput ? "AB12CD" : "", roomName: b.roomInput ? "周五开黑房" : "" }));
    const repush = await standIn(page, prog, "/api/repush-last", { ok: true });
    let solo = false;
    const soloGuard = await standIn(page, prog, "/api/prefs/solo-guard", (b) => {
      solo = b.autoRecordSolo;
      return { ...lastStatus, autoRecordSolo: solo };
    });
    const offer = { currentVersion: "2.5.3", phase: "available", updateAvailable: true, latestVersion: "9.9.0", notes: ["结算页支持原地补挂"], canSelfUpdate: true, autoCheck: true, autoInstall: false };
    const check = await standIn(page, prog, "/api/update/check", offer);
    const prefs = await standIn(page, prog, "/api/update/prefs", (b) => ({ ...offer, ...b }));
    let lastStatus = (await prog.api("/api/status")).body;
    if (!check.real) {
      // Without the update routes the status carries no offer; it does once "checked".
      let checked = false;
      page.on("request", (r) => {
        if (r.url().endsWith("/api/update/check")) checked = true;
      });
      await page.route("**/api/status", async (route) => {
        const response = await route.fetch();
        lastStatus = await response.json();
        await route.fulfill({ response, json: checked ? statusWith(lastStatus, offer) : lastStatus });
      });
    }
    await page.goto(prog.url + "?drawer=1");
    await page.locator("#room-code-input").waitFor();
    await shot(page, "drawer-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "drawer-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));

    // Bind the room (on the fake room server when the program serves binding), then disconnect.
    await page.locator("#room-server-input").fill(" " + peers.room + " ");
    await page.locator("#room-code-input").fill(" ab12cd ");
    await page.locator("#room-pin-input").fill("2468");
    await page.getByRole("button", { name: "连接同步" }).click();
    await toastSays(page, "已连接云端同步房间 AB12CD");
    if (bind.real) {
      await until(async () => (await page.locator("#room-tag").textContent()) === "已连 AB12CD", 3000, "room tag");
      const status = (await prog.api("/api/status")).body;
      assert.equal(status.roomCode, "AB12CD");
      assert.ok(!JSON.stringify(status).includes("2468"), "the status never carries the PIN");
    } else {
      assert.deepEqual(bind.sent.shift(), { serverUrl: peers.room, roomInput: "ab12cd", pin: "2468" });
    }
    assert.equal(await page.locator("#room-pin-input").inputValue(), "2468", "the PIN field is never filled from the status");
    await page.getByRole("button", { name: "补推最近战绩" }).click();
    await until(async () => ((await page.locator("#toast").textContent()) || "").length > 0, 5000, "repush answer");
    if (!repush.real) await toastSays(page, "已补推最近一局战绩至云端房间");
    if (bind.real) {
      await page.getByRole("button", { name: "断开云端同步" }).click();
      await toastSays(page, "已断开云端同步，当前为纯单机模式");
      assert.equal(await page.locator("#room-code-input").inputValue(), "");
      assert.equal((await prog.api("/api/status")).body.roomCode || "", "");
    }

    // The solo switch.
    await page.locator("#solo-guard-switch").check();
    await toastSays(page, "已开启：单排路人局也会自动计入并推送云端");
    if (soloGuard.real) assert.equal((await prog.api("/api/status")).body.autoRecordSolo, true);
    else assert.deepEqual(soloGuard.sent.shift(), { autoRecordSolo: true });
    await page.locator("#solo-guard-switch").uncheck();
    await toastSays(page, "已恢复单排防污染门禁");

    // An update check (against the fake release origin when served) opens the dialog.
    await page.getByRole("button", { name: "检查更新" }).click();
    await toastSays(page, "发现新版本 v9.9.0，可一键更新");
    const dialog = page.locator("#update-dialog .modal");
    await dialog.getByText("发现新版本 v9.9.0").first().waitFor();
    await shot(page, "update-dialog-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "update-dialog-light");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    // Applying for real would swap this very program: the request is checked, not run.
    let applyBody = null;
    await page.route("**/api/update/apply", async (route) => {
      applyBody = route.request().postDataJSON();
      await route.fulfill({ status: 400, json: { error: "测试中不真正安装" } });
    });
    await dialog.getByRole("button", { name: "立即一键更新并重启" }).click();
    await toastSays(page, "测试中不真正安装");
    assert.deepEqual(applyBody, { reopenWindow: false });
    await dialog.getByRole("button", { name: "跳过此版本" }).click();
    await toastSays(page, "已暂时跳过 v9.9.0 弹窗提醒");
    if (prefs.real) assert.equal((await prog.api("/api/status")).body.update.skippedVersion, "9.9.0");
    else assert.deepEqual(prefs.sent.shift(), { skippedVersion: "9.9.0" });
    await page.locator("#auto-check-switch").uncheck();
    if (prefs.real) await until(async () => (await prog.api("/api/status")).body.update.autoCheck === false, 3000, "autoCheck off");
    else await until(async () => prefs.sent.length === 1, 3000, "autoCheck sent").then(() => assert.deepEqual(prefs.sent.shift(), { autoCheck: false }));

    // Pull latest: no game client here, so the engine's answer is served.
    await page.route("**/api/pull-latest", (route) =>
      route.fulfill({ json: { ok: true, gameId: "77", queueName: "极地大乱斗", playerCount: 5, matchOutcome: "remake" } }),
    );
    await page.getByRole("button", { name: "拉取最近战绩" }).click();
    await toastSays(page, "已拉取最近一局（提前重开作废局）");
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await prog.stop();
  }
});

test("update display: strip by phase, locked dialog while restarting, only http(s) download links", async () => {
  const prog = await startProgram();
  const { page, context, errors } = await openPage(browser);
  try {
    let update = {
      phase: "available",
      updateAvailable: true,
      latestVersion: "9.9.0",
      currentVersion: "2.5.3",
      downloadUrl: "javascript:alert(document.domain)",
      canSelfUpdate: true,
    };
    await page.route("**/api/status", async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, json: statusWith(await response.json(), update) });
    });
    // A change of the night makes every open page read the status again.
    let mode = "2+2+1";
    const nudge = async () => {
      mode = mode === "2+2+1" ? "2+2" : "2+2+1";
      await prog.api("/api/damage/mode", { mode });
    };
    const opened = [];
    await context.exposeFunction("__opened", (u) => opened.push(u));
    await page.addInitScript(() => {
      window.open = (u) => {
        window.__opened(String(u));
        return null;
      };
    });
    await page.goto(prog.url);
    const dialog = page.locator("#update-dialog .modal");
    await dialog.getByText("发现新版本 v9.9.0").first().waitFor(); // opens by itself once
    const link = dialog.locator('[data-action="update-manual"]');
    const href = await link.getAttribute("href");
    assert.ok(/^https:\/\//.test(href), href);
    await link.click();
    await until(async () => opened.length === 1, 2000, "window.open");
    assert.equal(opened[0], href, "the javascript: address of the release is never opened");
    await dialog.getByRole("button", { name: "稍后提醒" }).click();
    assert.equal(await page.locator("#update-dialog .modal").count(), 0);
    const banners = page.locator("#banners");
    await banners.getByText("发现新版本 v9.9.0").waitFor();
    await page.locator("#update-button-slot").getByText("⬆ 更新 v9.9.0").waitFor();
    await shot(page, "update-strip-dark");
    await nudge();
    await page.waitForTimeout(300);
    assert.equal(await page.locator("#update-dialog .modal").count(), 0, "it opens by itself only once per version");

    update = { ...update, phase: "downloading", percent: 42, downloadedBytes: 2097152, totalBytes: 4194304 };
    await nudge();
    await banners.getByText("正在下载新版本 v9.9.0（42%）").waitFor();
    await banners.getByText("2.00 MB / 4.00 MB").waitFor();
    await page.locator("#update-button-slot").getByText("更新中 42%").waitFor();

    update = { ...update, phase: "applying", percent: 100 };
    await nudge();
    await banners.getByText("v9.9.0 校验通过，正在原地热替换并无缝重启…").waitFor();
    assert.equal(await banners.locator('[data-action="update-open"]').count(), 0, "the strip has no button while swapping");
    await page.locator("#update-button-slot button").click();
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 400);
    assert.equal(await page.locator("#update-dialog .modal").count(), 1, "the dialog stays while the new version is swapped in");
    assert.equal(await dialog.getByRole("button", { name: "稍后提醒" }).count(), 0);
    await dialog.getByText("校验通过，正在原地热替换程序文件…").waitFor();
    await shot(page, "update-applying-dark");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await shot(page, "update-applying-light");
    assert.deepEqual(errors, []);
  } finally {
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await context.close();
    await prog.stop();
  }
});

test("退出助手 ends the program with code 0", async () => {
  const prog = await startProgram();
  const { page, context } = await openPage(browser, prog.url + "?drawer=1");
  await page.getByRole("button", { name: "退出助手" }).click();
  const code = await prog.exited;
  assert.equal(code, 0);
  await context.close();
  await prog.stop();
});
