import test from "node:test";
import assert from "node:assert/strict";
import * as u from "../../panel/js/61-update-rules.js";

test("only http and https addresses from the update source may be opened", () => {
  const cases = [
    ["https://example.com/v2.6.0/vantorell.exe", "https://example.com/v2.6.0/vantorell.exe"],
    [" http://127.0.0.1:9/dl ", "http://127.0.0.1:9/dl"],
    ["HTTPS://Example.com/a", "https://example.com/a"],
    ["javascript:alert(document.cookie)", ""],
    ["  JavaScript:alert(1)", ""],
    ["java\tscript:alert(1)", ""],
    ["data:text/html,<script>alert(1)</script>", ""],
    ["vbscript:msgbox(1)", ""],
    ["file:///etc/passwd", ""],
    ["/relative/path", ""],
    ["//evil.example/x", ""],
    ["", ""],
    [null, ""],
    [42, ""],
  ];
  for (const [raw, want] of cases) assert.equal(u.safeExternalUrl(raw), want, String(raw));
});

test("manual download falls back to the built-in address for a missing or unsafe one", () => {
  assert.equal(u.manualDownloadUrl({ downloadUrl: "https://dl.example.com/x" }), "https://dl.example.com/x");
  assert.equal(u.manualDownloadUrl({ downloadUrl: "javascript:alert(1)" }), u.DEFAULT_MANUAL_DOWNLOAD_URL);
  assert.equal(u.manualDownloadUrl({}), u.DEFAULT_MANUAL_DOWNLOAD_URL);
  assert.equal(u.manualDownloadUrl(null), u.DEFAULT_MANUAL_DOWNLOAD_URL);
});

test("busy and offered states", () => {
  for (const phase of ["downloading", "verifying", "applying", "restarting"]) {
    assert.ok(u.isUpdateBusy({ phase }), phase);
  }
  for (const phase of ["idle", "checking", "available", "up_to_date", "error", "deferred", ""]) {
    assert.ok(!u.isUpdateBusy({ phase }), phase);
  }
  assert.ok(u.isUpdateOffered({ updateAvailable: true, latestVersion: "2.6.0" }));
  assert.ok(!u.isUpdateOffered({ updateAvailable: true, latestVersion: "" }));
  assert.ok(!u.isUpdateOffered({ updateAvailable: false, latestVersion: "2.6.0" }));
  assert.ok(u.isUpdateRestarting({ phase: "applying" }) && !u.isUpdateRestarting({ phase: "verifying" }));
});

test("sizes in megabytes", () => {
  assert.equal(u.formatMB(0), "");
  assert.equal(u.formatMB(-5), "");
  assert.equal(u.formatMB(undefined), "");
  assert.equal(u.formatMB(1048576), "1.00 MB");
  assert.equal(u.formatMB(15728640 + 524288), "15.50 MB");
});

test("the strip by phase", () => {
  const base = { updateAvailable: true, latestVersion: "2.6.0", currentVersion: "2.5.3" };
  assert.equal(u.updateStrip({ phase: "up_to_date", updateAvailable: false }), null);
  assert.deepEqual(u.updateStrip({ ...base, phase: "downloading", percent: 42, downloadedBytes: 2097152, totalBytes: 4194304 }), {
    bold: "正在下载新版本 v2.6.0（42%）",
    text: "2.00 MB / 4.00 MB",
    danger: false,
    button: "查看进度",
  });
  assert.equal(u.updateStrip({ ...base, phase: "downloading", downloadedBytes: 1048576 }).text, "1.00 MB");
  assert.equal(u.updateStrip({ ...base, phase: "verifying" }).button, "查看详情");
  const applying = u.updateStrip({ ...base, phase: "applying" });
  assert.equal(applying.button, "");
  assert.equal(applying.text, "页面将在 1~2 秒后自动刷新");
  assert.equal(u.updateStrip({ ...base, phase: "deferred" }).button, "查看 / 立即更新");
  const failed = u.updateStrip({ ...base, phase: "error", error: "校验失败" });
  assert.deepEqual([failed.bold, failed.text, failed.danger, failed.button], ["更新至 v2.6.0 未完成", "校验失败", true, "重试 / 手动下载"]);
  // An error without text reads as a plain offer.
  assert.equal(u.updateStrip({ ...base, phase: "error" }).button, "一键更新");
  assert.equal(u.updateStrip({ ...base, phase: "available", highlights: "更快" }).text, "当前 v2.5.3 · 更快");
});

test("top-bar button and drawer tag", () => {
  assert.equal(u.updateTopButtonLabel({ phase: "available", updateAvailable: true, latestVersion: "2.6.0" }), "⬆ 更新 v2.6.0");
  assert.equal(u.updateTopButtonLabel({ phase: "downloading", percent: 7.6, updateAvailable: true, latestVersion: "2.6.0" }), "更新中 8%");
  assert.equal(u.updateTopButtonLabel({ phase: "restarting", updateAvailable: true, latestVersion: "2.6.0" }), "重启中…");
  assert.equal(u.updateTopButtonLabel({ phase: "up_to_date" }), "");
  assert.deepEqual(u.drawerUpdateTag(null), { text: "检测中", tone: "muted" });
  assert.deepEqual(u.drawerUpdateTag({ phase: "checking" }), { text: "检查中…", tone: "accent" });
  assert.deepEqual(u.drawerUpdateTag({ phase: "up_to_date" }), { text: "已是最新", tone: "ok" });
  assert.deepEqual(u.drawerUpdateTag({ phase: "error" }), { text: "检查失败", tone: "danger" });
  assert.deepEqual(u.drawerUpdateTag({ phase: "available", updateAvailable: true, latestVersion: "3.0.0" }), { text: "可更新至 v3.0.0", tone: "accent" });
  assert.deepEqual(u.drawerUpdateTag({ phase: "idle" }), { text: "待检测", tone: "muted" });
});

test("drawer summary", () => {
  assert.equal(
    u.drawerUpdateSummary({ updateAvailable: true, latestVersion: "2.6.0", downloadSize: 2097152, checkedAt: "12:00:01" }, "2.5.3"),
    "当前 v2.5.3 → 最新 v2.6.0 (2.00 MB) · 上次检查 12:00:01",
  );
  assert.equal(u.drawerUpdateSummary({ phase: "error", error: "网络异常" }, "2.5.3"), "当前 v2.5.3 · 网络异常");
  assert.equal(u.drawerUpdateSummary({ phase: "up_to_date" }, "2.5.3"), "当前 v2.5.3 · 支持 SHA-256 校验原地热更新");
  assert.equal(u.currentVersionOf({}, "", "2.5.3"), "2.5.3");
  assert.equal(u.currentVersionOf({}, "2.5.4", "2.5.3"), "2.5.4");
});

test("the dialog opens by itself once per offered version, never for a skipped one or in demo data", () => {
  const offer = { updateAvailable: true, latestVersion: "2.6.0" };
  assert.ok(u.shouldAutoOpenUpdate(offer, "", false));
  assert.ok(!u.shouldAutoOpenUpdate(offer, "2.6.0", false));
  assert.ok(u.shouldAutoOpenUpdate({ ...offer, latestVersion: "2.7.0" }, "2.6.0", false));
  assert.ok(!u.shouldAutoOpenUpdate({ ...offer, skippedVersion: "2.6.0" }, "", false));
  assert.ok(!u.shouldAutoOpenUpdate(offer, "", true));
  assert.ok(!u.shouldAutoOpenUpdate({ updateAvailable: false }, "", false));
});

test("in a game for the update dialog", () => {
  assert.ok(u.isInGameForUpdate({ phase: "InProgress" }));
  assert.ok(u.isInGameForUpdate({ phase: "Lobby", liveTelemetry: { active: true } }));
  assert.ok(!u.isInGameForUpdate({ phase: "EndOfGame" }));
  assert.ok(!u.isInGameForUpdate(null));
});

test("progress box and check toast", () => {
  assert.deepEqual(u.updateProgress({ phase: "downloading", percent: 2, downloadedBytes: 1048576, totalBytes: 2097152 }), {
    text: "正在下载更新包… 2% (1.00 MB / 2.00 MB)",
    percent: 2,
    barWidth: 4,
  });
  assert.equal(u.updateProgress({ phase: "downloading", percent: 150 }).barWidth, 100);
  assert.equal(u.updateProgress({ phase: "restarting", percent: 100 }).text, "新版本已启动，窗口将在 1~2 秒内自动刷新…");
  assert.equal(u.updateCheckToast({ updateAvailable: true, latestVersion: "2.6.0" }, "2.5.3"), "发现新版本 v2.6.0，可一键更新");
  assert.equal(u.updateCheckToast({ phase: "error" }, "2.5.3"), "检查更新失败：网络异常");
  assert.equal(u.updateCheckToast({ phase: "up_to_date" }, "2.5.3"), "当前 v2.5.3 已是最新版本");
});
