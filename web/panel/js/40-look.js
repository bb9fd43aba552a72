// The frame around the tabs: theme and backdrop, the top bar with its client
// pill, the banners with their actions, the elevated relaunch, the
// disclaimer gate and the footer.
import { esc } from "../../common/format.js";
import { APP_VERSION } from "./00-constants.js";
import { addDismissedId, clientPill, getActiveNotice, parseDismissedIds } from "./10-rules.js";
import {
  $,
  BANNER,
  RENDER,
  applyOwnDamage,
  isArmed,
  isReadOnlyCheckout,
  onAccountSwitch,
  onOfflineCheckout,
  postJSON,
  registerAction,
  registerBanner,
  registerRenderer,
  renderAll,
  send,
  setDisclaimerCloser,
  setHTML,
  showToast,
  state,
  storageGet,
  storageSet,
  switchTab,
  syncKnownRoundFromDamage,
  takeDamage,
  twoClick,
} from "./20-shell.js";
import { handleAccountContextChange, refreshData } from "./30-sync.js";

const THEME_COLOURS = { dark: "#262624", light: "#FAF9F5" };
const BACKDROP_RETRY_MS = 15000;

export function applyTheme(theme, store) {
  state.theme = theme === "light" ? "light" : "dark";
  document.documentElement.dataset.theme = state.theme;
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", THEME_COLOURS[state.theme]);
  const b = $("theme-button");
  if (b) b.textContent = state.theme === "dark" ? "☀️" : "🌙";
  if (store) storageSet("vantorell_theme", state.theme);
}

export function applyBackdrop(mode, store) {
  state.backdrop = mode === 1 || mode === 2 ? mode : 0;
  document.documentElement.dataset.backdrop = String(state.backdrop);
  if (store) storageSet("vantorell_backdrop", String(state.backdrop));
}

registerAction("toggle-theme", () => {
  applyTheme(state.theme === "dark" ? "light" : "dark", true);
  renderAll(false);
});

// ---- client art

export function backdropTag() {
  return state.lcuBackdropLoaded ? "已同步客户端个人原画" : "自动读取本机原画";
}

export function dropClientArt() {
  if (state.backdropObjectUrl) URL.revokeObjectURL(state.backdropObjectUrl);
  state.backdropObjectUrl = null;
  state.lcuBackdropLoaded = false;
  state.lcuBackdropNextTry = 0;
  const art = $("backdrop-art");
  if (art) art.style.backgroundImage = "";
}

function clientUsable(sys) {
  return sys?.lcuStatus === "connected" && sys?.account?.mode !== "offline_checkout";
}

async function probeLcuBackdrop() {
  const sys = state.sys;
  if (!clientUsable(sys)) {
    if (state.lcuBackdropLoaded || state.backdropObjectUrl) dropClientArt();
    return;
  }
  if (state.lcuBackdropLoaded || Date.now() < state.lcuBackdropNextTry) return;
  state.lcuBackdropNextTry = Date.now() + BACKDROP_RETRY_MS;
  const account = sys.summoner?.puuid || sys.account?.accountId || "";
  const url = "/api/lcu-asset/backdrop" + (account ? `?account=${encodeURIComponent(account)}` : "");
  try {
    const res = await fetch(url, { cache: "no-store" });
    if (res.status !== 200) return;
    const blob = await res.blob();
    const now = state.sys;
    const nowAccount = now?.summoner?.puuid || now?.account?.accountId || "";
    if (!clientUsable(now) || nowAccount !== account) return;
    if (state.backdropObjectUrl) URL.revokeObjectURL(state.backdropObjectUrl);
    state.backdropObjectUrl = URL.createObjectURL(blob);
    state.lcuBackdropLoaded = true;
    const art = $("backdrop-art");
    if (art) art.style.backgroundImage = `url("${state.backdropObjectUrl}")`;
    renderAll(false);
  } catch {
    // The next retry tries again.
  }
}

onAccountSwitch(dropClientArt);
onOfflineCheckout(dropClientArt);

// ---- top bar

function needsElevation() {
  return state.sys?.lcuStatus === "elevation_required";
}

registerRenderer(RENDER.topBar, () => {
  const sys = state.sys;
  const damage = state.damage;
  const pill = $("client-pill");
  if (pill) {
    const p = clientPill(sys, damage);
    pill.className = `client-pill ${p.style}`;
    if (pill.textContent !== p.text) pill.textContent = p.text;
  }
  const badge = $("standings-badge");
  if (badge) {
    const valid = Number(damage?.leaderboard?.validRounds ?? 0);
    badge.hidden = !(valid > 0);
    if (valid > 0 && badge.textContent !== String(valid)) badge.textContent = String(valid);
  }
  const dot = $("manage-dot");
  if (dot) dot.hidden = !(needsElevation() || sys?.hudVisible || sys?.update?.updateAvailable);
  if (state.elevating && sys?.isElevated) state.elevating = false;
  probeLcuBackdrop();
});

// ---- banners

function strip(kind, body, buttons = "") {
  return `<div class="banner ${kind}"><div class="banner-text">${body}</div>${buttons ? `<div class="banner-actions">${buttons}</div>` : ""}</div>`;
}

function btn(label, action, cls = "btn", extra = "") {
  return `<button type="button" class="${cls}" data-action="${action}"${extra}>${label}</button>`;
}

function armedBtn(key, idle, armedLabel, action) {
  const armed = isArmed(key);
  return btn(armed ? armedLabel : idle, action, armed ? "btn danger armed" : "btn");
}

function whoOf(sys) {
  return sys?.account?.name ? `「${esc(sys.account.name)}」` : "当前账号";
}

function historyCount(damage) {
  return Array.isArray(damage?.history) ? damage.history.length : 0;
}

function dismissedIds() {
  return parseDismissedIds(storageGet("vantorell_dismissed_notice_ids"));
}

registerBanner(BANNER.notice, () => {
  const notice = getActiveNotice(state.sys?.update?.notice, Date.now());
  if (!notice || notice.level !== "important" || dismissedIds().includes(notice.id)) return "";
  const tip = esc(`${notice.title} — ${notice.body}`);
  return `<div class="banner notice" title="${tip}"><div class="banner-text one-line"><strong>${esc(notice.title)}</strong> ${esc(notice.body)}</div>` +
    `<button type="button" class="icon-btn" data-action="dismiss-notice" data-notice="${esc(notice.id)}" title="关闭通知">×</button></div>`;
});

registerAction("dismiss-notice", (el) => {
  storageSet("vantorell_dismissed_notice_ids", JSON.stringify(addDismissedId(dismissedIds(), el.dataset.notice)));
  renderAll(false);
});

// While the program's saves fail: the change is shown but not on disk.
registerBanner(BANNER.saveFailing, () => {
  const failure = state.sys?.saveError;
  if (!failure) return "";
  return strip(
    "danger",
    `<strong>改动未能保存</strong> ${esc(failure)}。改动仍然有效，但还没写进数据文件；腾出磁盘空间或恢复数据文件夹的写入权限后，下一次改动会一并保存。在此之前关闭程序，未保存的改动会丢失。`,
  );
});

// A data file a start could not read: where the original went.
registerBanner(BANNER.setAside, () => {
  const files = Array.isArray(state.sys?.setAsideFiles) ? state.sys.setAsideFiles : [];
  return files
    .map((f) => {
      const what = f.what === "remarks" ? "玩家备注可能缺失" : "此工作区从空白算分板开始";
      const body = f.copy
        ? `<strong>数据文件已损坏 · ${esc(f.file)}</strong> 读不懂的原文件没有被覆盖，已另存为 ${esc(f.copy)}；${what}。`
        : `<strong>数据文件无法读取 · ${esc(f.file)}</strong> ${esc(f.path)} 读不懂，也无法另存；为免覆盖原文件，此工作区的改动暂不保存。`;
      return strip("warn", body, `<button type="button" class="btn" data-action="dismiss-set-aside" data-file="${esc(f.id)}">知道了</button>`);
    })
    .join("");
});

registerAction("dismiss-set-aside", async (el) => {
  const answer = await send("/api/data-files/dismiss", { id: el.dataset.file ?? "" });
  if (answer) {
    state.sys = answer;
    renderAll(false);
  }
});

registerBanner(BANNER.offline, () => {
  if (!isReadOnlyCheckout()) return "";
  const body = `<strong>离线清分（只读）· ${whoOf(state.sys)}</strong> 客户端已关闭，保留今晚 ${historyCount(state.damage)} 局清分视图（可切局回看、复制战报与总榜）。登录任意新号后将瞬间切换，或点击右侧归档/退出。`;
  return strip("warn", body, btn("退出离线清分", "exit-offline") + armedBtn("offlineArchive", "归档并退出", "再点一次：归档并退出", "offline-archive"));
});

registerAction("exit-offline", async () => {
  const answer = await send("/api/account/exit-offline-checkout", {});
  if (!answer) return;
  if (answer.status) state.sys = answer.status;
  if (answer.damage) {
    handleAccountContextChange(state.sys, answer.damage);
    takeDamage(answer.damage);
    if (answer.damage.accountId) state.lastDamageAccountId = answer.damage.accountId;
    syncKnownRoundFromDamage(answer.damage);
  }
  showToast("已退出离线清分，切换至干净离线手动工作区");
  renderAll(false);
});

function resetTonight(toast, after) {
  return async () => {
    const answer = await send("/api/damage/reset-tonight", {});
    if (!answer) return;
    applyOwnDamage(answer, true);
    if (after) await after();
    showToast(toast);
  };
}

// The standings tab reloads its archive when it has one; it sets this hook.
export const archiveHooks = { reload: async () => {} };

registerAction("offline-archive", () =>
  twoClick("offlineArchive", resetTonight("已归档该账号今晚记录，并切换至离线手动工作区", () => refreshData({ force: true }))),
);

registerBanner(BANNER.justUpdated, () => {
  const u = state.sys?.update;
  if (!u?.justUpdatedFrom) return "";
  const version = u.currentVersion || state.sys?.version || "";
  const note = Array.isArray(u.justUpdatedNotes) && u.justUpdatedNotes[0] ? ` · ${esc(u.justUpdatedNotes[0])}` : "";
  return strip("ok", `<strong>🎉 已自动更新至 v${esc(version)}</strong> 原版本 v${esc(u.justUpdatedFrom)}${note}`, btn("知道了", "ack-updated"));
});

registerAction("ack-updated", async () => {
  try {
    await postJSON("/api/update/prefs", { ackJustUpdated: true });
    await refreshData({ force: true, damage: false });
  } catch {
    // Silent by design: the banner stays until the program forgets the update.
  }
});

export function elevateLabel() {
  if (!state.elevating) return "管理员重启";
  return state.elevationHandedOver ? "已发起管理员重启..." : "正在请求 UAC...";
}

registerBanner(BANNER.elevation, () => {
  if (!needsElevation()) return "";
  const disabled = state.elevating ? " disabled" : "";
  return strip(
    "warn",
    "<strong>检测到客户端以管理员权限运行（常见于 WeGame）</strong> 一键以管理员身份重启助手即可恢复自动同步大厅与赛后伤害。",
    btn(elevateLabel(), "elevate", "btn primary elevate-btn", disabled),
  );
});

// Shared by the banner, the drawer and the update dialog.
export async function relaunchElevated() {
  if (state.elevating) return;
  state.elevating = true;
  state.elevationHandedOver = false;
  renderAll(false);
  showToast("正在请求管理员权限，请在系统弹出的 UAC 窗口中点击「是」...");
  try {
    await postJSON("/api/elevate", {});
    state.elevationHandedOver = true;
    showToast("已确认管理员重启，新窗口将在 1~2 秒内自动打开...");
  } catch (err) {
    state.elevating = false;
    showToast(`管理员重启未完成：${err.message || "已取消授权"}`);
  }
  renderAll(false);
}

registerAction("elevate", () => relaunchElevated());

registerBanner(BANNER.demo, () => {
  if (!state.damage?.isDemo) return "";
  return strip("accent", "<strong>正在看示例数据</strong> 只用于预览界面，不会保存，也不会同步到网页。", btn("退出示例，回到真实对局", "exit-demo", "btn primary"));
});

registerAction("exit-demo", async () => {
  const answer = await send("/api/damage/demo", { preset: "exit" }, "已退出示例，回到真实对局");
  if (answer) applyOwnDamage(answer, true);
});

registerBanner(BANNER.otherMode, () => {
  const notice = state.sys?.modeNotice;
  if (!notice) return "";
  return strip("warn", `<strong>不计入</strong> ${esc(notice)}`);
});

function promptsShown() {
  return !isReadOnlyCheckout() && state.damage && !state.damage.isDemo;
}

registerBanner(BANNER.overnight, () => {
  const o = state.damage?.overnightLedger;
  if (!promptsShown() || !o) return "";
  const label = o.dateLabel || o.sessionDate || "昨日";
  const time = o.lastTime ? ` · 最后一局 ${esc(o.lastTime)}` : "";
  const body = `<strong>检测到${esc(label)}算分记录（共 ${esc(o.roundCount ?? 0)} 局${time}）</strong> 继续沿用这份记录，还是把它存进「按日期」再开今晚新局？不选的话，今晚第一局结算时会自动存档。`;
  return strip("accent", body, btn("继续沿用", "overnight-continue") + armedBtn("overnightReset", "开启今晚新局", "再点一次：存档并开新局", "overnight-reset"));
});

registerAction("overnight-continue", async () => {
  const answer = await send("/api/damage/overnight/continue", {}, "已继续沿用昨日算分记录");
  if (answer) applyOwnDamage(answer, true);
});

registerAction("overnight-reset", () =>
  twoClick("overnightReset", resetTonight("昨日记录已存进「按日期」，开启今晚新局", () => archiveHooks.reload())),
);

registerBanner(BANNER.tableSwitch, () => {
  const t = state.damage?.tableSwitch;
  if (!promptsShown() || state.damage?.overnightLedger || !t) return "";
  const range = t.prevTimeRange ? `（${esc(t.prevTimeRange)}）` : "";
  const body = `<strong>检测到换桌 · 上一桌已打 ${esc(t.prevRounds ?? 0)} 局${range}</strong> ${esc(t.reason || "当前房间队友已变化")}。建议先将上一桌独立存档再开新桌，防止两桌数据混算。`;
  return strip("warn", body, btn("继续算同一桌", "table-continue") + armedBtn("tableSwitch", "存档上一桌 · 开新桌", "再点一次：存档上一桌并开新桌", "table-reset"));
});

registerAction("table-continue", async () => {
  const answer = await send("/api/damage/table-switch/continue", {}, "已忽略换桌提醒，继续记在同一桌");
  if (answer) applyOwnDamage(answer, true);
});

registerAction("table-reset", () =>
  twoClick("tableSwitch", resetTonight("上一桌已独立存档，已开启新桌", () => archiveHooks.reload())),
);

function takeStatusAndDamage(answer) {
  if (answer?.status) state.sys = answer.status;
  if (answer?.damage) {
    takeDamage(answer.damage);
    syncKnownRoundFromDamage(answer.damage);
  }
}

registerBanner(BANNER.crew, () => {
  const p = state.sys?.pendingCrewConfirm;
  if (!p) return "";
  const names = Array.isArray(p.suspectedNames) && p.suspectedNames.length ? p.suspectedNames.map(esc).join("、") : "同队玩家";
  const reason = esc(p.reason || "近 20 局内连同 2 场，是否作为车友计入今晚算分板？");
  return strip("accent", `<strong>疑似车友 · ${names}</strong> ${reason}`, btn("是车友，计入", "crew-accept", "btn primary") + btn("路人忽略", "crew-ignore"));
});

async function crewDecision(action) {
  const gameId = state.sys?.pendingCrewConfirm?.gameId ?? "";
  const answer = await send("/api/crew/confirm", { gameId, action });
  if (!answer) return;
  takeStatusAndDamage(answer);
  if (action === "accept") {
    if (state.autoSwitchSettle) switchTab(1);
    showToast("已确认车友并计入今晚算分板");
  } else {
    showToast("已按路人忽略本局，未计入今晚算分板");
  }
  renderAll(false);
}

registerAction("crew-accept", () => crewDecision("accept"));
registerAction("crew-ignore", () => crewDecision("ignore"));

registerBanner(BANNER.soloSkip, () => {
  const sys = state.sys;
  if (!sys?.lastSoloSkipNotice) return "";
  const accept = sys.lastSoloSkipGameId && !isReadOnlyCheckout() ? btn("这局是开黑 · 立刻计入", "solo-accept", "btn primary") : "";
  return strip("warn", `<strong>单排保护</strong> ${esc(sys.lastSoloSkipNotice)}`, accept + btn("导入近期战绩", "open-recent") + btn("知道了", "solo-dismiss"));
});

registerAction("solo-accept", async () => {
  const answer = await send("/api/crew/accept-solo", { gameId: state.sys?.lastSoloSkipGameId ?? "" });
  if (!answer) return;
  takeStatusAndDamage(answer);
  if (state.autoSwitchSettle) switchTab(1);
  showToast("已将该局补记入今晚算分板");
  renderAll(false);
});

registerAction("solo-dismiss", async () => {
  const answer = await send("/api/crew/dismiss-solo-notice", {});
  if (answer) {
    state.sys = answer;
    renderAll(false);
  }
});

// ---- disclaimer gate

// The dialog's text; the dialogs module may give a fuller one.
export const disclaimer = {
  content: () =>
    `<p>本工具是玩家自制的只读记分助手，只读取本机客户端公开的对局数据，不修改游戏、不注入、不自动操作。</p>` +
    `<p>记分与清分仅供好友间娱乐参考，请勿用于任何形式的赌博或违法用途；使用本工具产生的一切后果由使用者自行承担。</p>`,
};

function closeDisclaimerDialog() {
  state.disclaimerModalOpen = false;
  renderDisclaimer();
}
setDisclaimerCloser(closeDisclaimerDialog);

export function openDisclaimer(binding) {
  state.disclaimerModalOpen = true;
  state.disclaimerCanDismiss = !binding;
  renderDisclaimer();
}

function renderDisclaimer() {
  let host = $("disclaimer-dialog");
  if (!host) {
    host = document.createElement("div");
    host.id = "disclaimer-dialog";
    $("dialogs")?.appendChild(host);
  }
  if (!state.disclaimerModalOpen) {
    setHTML(host, "");
    return;
  }
  const close = state.disclaimerCanDismiss ? btn("关闭", "disclaimer-close", "btn ghost small") : "";
  const accept = state.disclaimerCanDismiss ? "我已知晓" : "我已阅读并同意，继续使用";
  setHTML(
    host,
    `<div class="modal-scrim" data-action="disclaimer-scrim"><div class="modal" role="dialog" aria-modal="true" aria-labelledby="disclaimer-title" data-action="modal-body">` +
      `<div class="modal-head"><strong id="disclaimer-title">使用前须知与免责声明</strong>${close}</div>` +
      `<div class="modal-body">${disclaimer.content()}</div>` +
      `<div class="modal-foot">${btn(accept, "disclaimer-accept", "btn primary")}</div></div></div>`,
  );
}

registerAction("modal-body", () => {});
registerAction("disclaimer-scrim", () => {
  if (state.disclaimerCanDismiss) closeDisclaimerDialog();
});
registerAction("disclaimer-close", () => closeDisclaimerDialog());
registerAction("open-disclaimer", () => openDisclaimer(false));

registerAction("disclaimer-accept", async () => {
  state.disclaimerLocalAccepted = true;
  storageSet("vantorell_disclaimer_v", state.disclaimerVersion);
  closeDisclaimerDialog();
  try {
    const answer = await postJSON("/api/disclaimer/accept", { version: state.disclaimerVersion });
    if (answer && typeof answer === "object" && answer.version !== undefined) {
      state.sys = answer;
      renderAll(false);
    }
  } catch {
    // The engine still lacks the version; the dialog returns at the next load.
  }
});

registerRenderer(RENDER.disclaimer, () => {
  renderFooter();
  if (state.disclaimerModalOpen || state.disclaimerLocalAccepted) return;
  if (!state.sys) return;
  if (state.sys.acceptedDisclaimerVersion === state.disclaimerVersion) {
    state.disclaimerLocalAccepted = true;
    return;
  }
  openDisclaimer(true);
});

function renderFooter() {
  setHTML(
    $("footer"),
    `<div>Vantorell v${esc(APP_VERSION)} · 好友娱乐记分的只读小工具，与游戏官方无关 · <a href="#" data-action="open-disclaimer">免责声明</a></div>` +
      `<div>League of Legends and Riot Games are trademarks or registered trademarks of Riot Games, Inc.</div>`,
  );
}

