// Starts the real program and one headless Chromium for the page tests.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const PROGRAM = process.env.VT_PROGRAM;
export const CHROMIUM = process.env.VT_CHROMIUM || "/usr/bin/chromium";
export const SHOTS = process.env.VT_SHOTS || join(tmpdir(), "vt-shots");
export const DISCLAIMER_VERSION = "2026-04-v1";

const BANNER = /^Vantorell v\S+ running at http:\/\/127\.0\.0\.1:(\d+)\/$/m;

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A data folder whose settings already hold the accepted disclaimer, so a
// test that is not about the gate meets no dialog.
export function dataDir({ accepted = true } = {}) {
  const dir = tempDir("vt_page_data_");
  if (accepted) writeFileSync(join(dir, "config.json"), JSON.stringify({ acceptedDisclaimerVersion: DISCLAIMER_VERSION }));
  return dir;
}

// One running program: `url` is its panel, `stop()` ends it; `env` adds to
// its environment (a fake game client's Wine prefix, say).
export async function startProgram({ data = dataDir(), port = 0, args = [], env: extra = {} } = {}) {
  const home = tempDir("vt_page_home_");
  mkdirSync(join(home, "bin"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    ...extra,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(PROGRAM, ["-headless", "-port", String(port), "-data-dir", data, "-no-auto-update", ...args], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stderr.on("data", (b) => (err += b));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const found = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no banner; out: ${out} err: ${err}`)), 10000);
    child.stdout.on("data", (b) => {
      out += b;
      const m = BANNER.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`program ended with ${code}: ${err}`));
    });
  });
  const base = `http://127.0.0.1:${found}`;
  return {
    port: found,
    url: `${base}/`,
    base,
    data,
    pid: child.pid,
    // Resolves to the exit code once the program has ended.
    exited,
    stderr: () => err,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
    async api(path, body) {
      const res = await fetch(base + path, body === undefined ? {} : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      return { status: res.status, body: await res.json().catch(() => null), headers: res.headers };
    },
  };
}

// The one browser of the run, started at the first call.
let shared = null;
export function launchBrowser() {
  const args = [];
  // Root in CI cannot use Chromium's sandbox; only this harness turns it off.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  shared ??= chromium.launch({ executablePath: CHROMIUM, args });
  return shared;
}

export async function closeBrowser() {
  if (shared) await (await shared).close();
  shared = null;
}

// A page in a fresh context (its own storage) that records every console
// error and uncaught exception; `errors` must stay empty.
export async function openPage(browser, url, { init, viewport = { width: 1280, height: 860 }, storage } = {}) {
  const context = await browser.newContext({ viewport, locale: "zh-CN" });
  if (storage) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  // Refused requests are the browser's own report, kept apart from the
  // page's console: a test that provokes a refusal expects it there.
  const refused = [];
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    if (/^Failed to load resource: the server responded with a status of \d+/.test(m.text())) return;
    errors.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => errors.push(`page: ${e.message}`));
  page.on("response", (r) => {
    if (r.status() >= 400) refused.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
  if (url) await page.goto(url);
  return { page, context, errors, refused };
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

// Waits until fn() is truthy, polling every 50 ms.
export async function until(fn, ms = 3000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits until the toast holds `text`.
export async function toastSays(page, text, ms = 3000) {
  await until(async () => ((await page.locator("#toast").textContent()) || "").includes(text), ms, `toast "${text}"`);
}
