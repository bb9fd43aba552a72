// The rest of the management drawer (the release notice, banned augments,
// the room, versions and updates, diagnostics, about) and the update display:
// the top-bar button, the update strip and the update dialog.
import { esc, modeLabel } from "../../common/format.js";
import { APP_VERSION } from "./00-constants.js";
import { getActiveNotice } from "./10-rules.js";
import {
  BANNER,
  DRAWER,
  RENDER,
  applyOwnDamage,
  isReadOnlyCheckout,
  onAccountSwitch,
  postJSON,
  registerAction,
  registerBanner,
  registerDrawerSection,
  registerEscape,
  registerOverlay,
  registerRenderer,
  renderAll,
  send,
  setHTML,
  showToast,
  state,
  switchTab,
} from "./20-shell.js";
import { refreshData, streamStatusText } from "./30-sync.js";
import { elevateLabel } from "./40-look.js";
import { unsyncedGamesText } from "./50-match.js";
import {
  currentVersionOf,
  drawerUpdateSummary,
  drawerUpdateTag,
  formatMB,
  isInGameForUpdate,
  isUpdateBusy,
  isUpdateOffered,
  isUpdateRestarting,
  manualDownloadUrl,
  shouldAutoOpenUpdate,
  updateCheckToast,
  updateProgress,
  updateStrip,
  updateTopButtonLabel,
} from "./61-update-rules.js";
import { singleImportToast } from "./64-recent-rules.js";
import { ensureModal, modalMarkup } from "./65-settle.js";

Object.assign(state, {
  updateModalOpen: false,
  updateModalAutoShownVer: "",
  pullingLatest: false,
});

// The room server a fresh install binds to, shown as the server field's hint.
const DEFAULT_ROOM_SERVER = "https://room.vantorell.app";
const TRADEMARK_NOTICE = "League of Legends and Riot Games are trademarks or registered trademarks of Riot Games, Inc.";
const BANNED_AUGMENT_CHIPS = ["1025 俯冲轰炸", "1310 小丑学院", "2032 鲨鱼诱饵"];
const LOG_LINES = 18;

function statusUpdate() {
  return state.sys && state.sys.update ? state.sys.update : null;
}

function drawerCard(title, tag, body) {
  return '<section class="drawer-card"><div class="drawer-card-head"><span>' + title + "</span>" + tag + "</div>" + body + "</section>";
}

function chip(text, tone) {
  return '<span class="chip' + (tone ? " " + tone : "") + '">' + esc(text) + "</span>";
}

function checked(on) {
  return on ? " checked" : "";
}

// Fields a person types into must outlive the section's markup: they are made
// once and moved back into their place whenever the section is drawn anew.
const keptNodes = new Map();
function keptNode(id, build) {
  let node = keptNodes.get(id);
  if (!node) {
    const box = document.createElement("div");
    box.innerHTML = build();
    node = box.firstElementChild;
    keptNodes.set(id, node);
  }
  return node;
}

function placeKept(sectionEl, slotClass, node) {
  const slot = sectionEl.querySelector("." + slotClass);
  if (slot && node.parentElement !== slot) slot.replaceChildren(node);
}

// ---- 0. an info-level release notice

registerDrawerSection(DRAWER.notice, () => {
  const notice = getActiveNotice(statusUpdate() && statusUpdate().notice, Date.now());
  if (!notice || notice.level !== "info") return "";
  return drawerCard(esc(notice.title || "公告通知"), chip("通知", "accent"), '<div class="muted">' + esc(notice.body) + "</div>");
});

// ---- 4. banned augments

registerDrawerSection(DRAWER.augments, () => {
  const sys = state.sys || {};
  const round = state.damage && state.damage.activeRound;
  const fromRound = round && Array.isArray(round.bannedAugments) ? round.bannedAugments : [];
  const fromIngest = sys.lastIngest && Array.isArray(sys.lastIngest.bannedAugmentsDetected) ? sys.lastIngest.bannedAugmentsDetected : [];
  const found = fromRound.length ? fromRound : fromIngest;
  const line = found.length
    ? '<div class="danger-text strong">最近一局检出：' + esc(found.map((a) => a.summonerName + "(" + a.cnName + ")").join("、")) + "</div>"
    : '<div class="muted">赛后自动扫描全队海克斯强化 ID，检出后直接在结算卡高亮提示。</div>';
  return drawerCard(
    "三禁海克斯自动检出",
    chip("自动启用", "ok"),
    '<div class="btn-row">' + BANNED_AUGMENT_CHIPS.map((c) => chip(c, "")).join("") + "</div>" + line,
  );
});

// ---- 5. room sync

function roomFields() {
  return keptNode(
    "room-fields",
    () =>
      '<div class="room-fields">' +
      '<input id="room-server-input" class="input" autocomplete="off" placeholder="' + DEFAULT_ROOM_SERVER + '（默认房间服务器）">' +
      '<input id="room-code-input" class="input" autocomplete="off" placeholder="输入 6 位云端房号">' +
      '<input id="room-pin-input" class="input" type="password" autocomplete="off" placeholder="房间口令(可选)">' +
      "</div>",
  );
}

registerDrawerSection(
  DRAWER.room,
  () => {
    const sys = state.sys || {};
    const readOnly = isReadOnlyCheckout();
    let tag;
    if (readOnly) tag = chip("离线清分（已暂停）", "warn");
    // Every account's games that wait, also while this one has no room.
    else if (sys.pendingPushCount > 0) tag = chip(unsyncedGamesText(sys.pendingPushCount), "warn");
    else if (sys.cloudStatus === "connected" && sys.roomCode) tag = chip("已连 " + sys.roomCode, "ok");
    else if (sys.cloudStatus === "error") tag = chip("连接异常", "danger");
    else tag = chip("单机模式（未绑定）", "");
    const ro = readOnly ? " disabled" : "";
    const unbind =
      !readOnly && (sys.roomCode || sys.cloudStatus === "connected" || sys.cloudStatus === "error")
        ? '<button type="button" class="btn" data-action="room-unbind">断开云端同步</button>'
        : "";
    return drawerCard(
      "可选 · 云端多设备同步",
      '<span id="room-tag">' + tag + "</span>",
      '<div class="muted">填上网页房间的房号，朋友在别处打开房间网页就能跟看每一局；不绑定也能完整离线使用。</div>' +
        '<div class="room-fields-slot"></div>' +
        '<div class="btn-row"><button type="button" class="btn primary" data-action="room-bind"' + ro + ">连接同步</button>" +
        '<button type="button" class="btn" data-action="room-repush"' + ro + ">补推最近战绩</button>" + unbind + "</div>" +
        '<label class="switch-row"><input type="checkbox" id="solo-guard-switch"' + checked(sys.autoRecordSolo) + "> 单排路人局也自动算分与推送云端（默认关闭）</label>",
    );
  },
  (el) => {
    const fields = roomFields();
    placeKept(el, "room-fields-slot", fields);
    const sys = state.sys || {};
    const server = fields.querySelector("#room-server-input");
    const room = fields.querySelector("#room-code-input");
    // The status fills an empty field nobody is typing in; never the PIN.
    if (server && !server.value && document.activeElement !== server && sys.serverUrl) server.value = sys.serverUrl;
    if (room && !room.value && document.activeElement !== room && sys.roomCode) room.value = sys.roomCode;
  },
);

function fieldValue(id) {
  const el = document.getElementById(id);
  return el ? el.value.trim() : "";
}

registerAction("room-bind", async () => {
  const answer = await send("/api/bind", {
    serverUrl: fieldValue("room-server-input"),
    roomInput: fieldValue("room-code-input"),
    pin: fieldValue("room-pin-input"),
  });
  if (!answer) return;
  await refreshData({ force: true, damage: true });
  showToast(answer.roomCode ? "已连接云端同步房间 " + answer.roomCode : "已断开云端房间绑定");
});

registerAction("room-repush", async () => {
  if (!(await send("/api/repush-last", {}))) return;
  await refreshData({ force: true, damage: true });
  showToast("已补推最近一局战绩至云端房间");
});

registerAction("room-unbind", async () => {
  if (!(await send("/api/bind", { serverUrl: "", roomInput: "", pin: "" }))) return;
  for (const id of ["room-code-input", "room-pin-input"]) {
    const el = document.getElementById(id);
    if (el) el.value = "";
  }
  await refreshData({ force: true, damage: true });
  showToast("已断开云端同步，当前为纯单机模式");
});

// An account switch empties the room and PIN fields unless they are being typed in.
export function resetRoomFields(roomCode) {
  const room = document.getElementById("room-code-input");
  const pin = document.getElementById("room-pin-input");
  if (room && document.activeElement !== room) room.value = roomCode || "";
  if (pin && document.activeElement !== pin) pin.value = "";
}

// ---- 6. versions and updates

registerDrawerSection(DRAWER.update, () => {
  const u = statusUpdate();
  const tag = drawerUpdateTag(state.sys ? u || {} : null);
  const current = currentVersionOf(u, state.sys && state.sys.version, APP_VERSION);
  const checking = u && u.phase === "checking";
  const busy = isUpdateBusy(u);
  const apply = isUpdateOffered(u)
    ? '<button type="button" class="btn primary" data-action="update-open">' + (busy ? "查看更新进度" : "一键更新 v" + esc(u.latestVersion)) + "</button>"
    : "";
  return drawerCard(
    "版本与自动更新",
    chip(tag.text, tag.tone === "muted" ? "" : tag.tone),
    '<div class="muted">' + esc(drawerUpdateSummary(u || {}, current)) + "</div>" +
      '<div class="btn-row"><button type="button" class="btn" data-action="update-check"' + (checking || busy ? " disabled" : "") + ">" +
      (checking ? "检查中…" : "检查更新") + "</button>" + apply + "</div>" +
      '<label class="switch-row"><input type="checkbox" id="auto-check-switch"' + checked(!(u && u.autoCheck === false)) + "> 启动时自动检查新版本</label>" +
      '<label class="switch-row"><input type="checkbox" id="auto-install-switch"' + checked(u && u.autoInstall) + "> 发现新版后空闲时自动更新（对局中延后）</label>",
  );
});

// ---- 7. diagnostics

function logsBox() {
  return keptNode("drawer-logs", () => '<details class="drawer-logs"><summary>查看运行日志</summary><div class="log-lines"></div></details>');
}

registerDrawerSection(
  DRAWER.diagnostics,
  () => {
    const sys = state.sys || {};
    const connected = sys.lcuStatus === "connected";
    const s = sys.summoner || {};
    const who = s.name
      ? s.name + (s.tagLine ? "#" + s.tagLine : "") + (s.level ? " · Lv." + s.level : "")
      : connected ? "读取中" : "未读取（客户端未登录）";
    const crew = sys.crewStats;
    const crewText = !connected
      ? "等待客户端连接"
      : crew
        ? (crew.friendsCount || 0) + " 好友 · 近 " + (crew.coplayGamesCount || 0) + " 局共现" + (crew.warming ? "（后台索引中）" : "")
        : "待机";
    const rows = [
      ["本机客户端 (LCU)", connected ? "已连接 (端口 " + (sys.lcuPort || "") + ")" : sys.lcuStatus === "elevation_required" ? "需管理员权限 (WeGame)" : "等待启动 LOL 客户端"],
      ["WebSocket 实时流", sys.wsConnected ? "已订阅实时事件" : "待机"],
      ["对局实时接口 (2999)", sys.liveClientActive ? "对局中实时同步" : "待机"],
      ["运行权限 (WeGame 适配)", sys.isElevated ? "管理员权限运行中" : "标准权限"],
      ["当前登录召唤师", who],
      ["好友与车队索引", crewText],
      ["界面实时同步", streamStatusText()],
    ];
    const elevate = sys.isElevated
      ? ""
      : '<button type="button" class="btn elevate-btn" data-action="elevate"' + (state.elevating ? " disabled" : "") + ">" +
        (state.elevating ? elevateLabel() : "管理员身份重启") + "</button>";
    return drawerCard(
      "客户端连接诊断",
      chip("v" + (sys.version || APP_VERSION), ""),
      '<div class="diag-rows">' + rows.map(([k, v]) => '<div class="diag-row"><span class="muted">' + k + "</span><span>" + esc(v) + "</span></div>").join("") + "</div>" +
        '<div class="btn-row"><button type="button" class="btn" data-action="pull-latest"' + (state.pullingLatest ? " disabled" : "") + ">" +
        (state.pullingLatest ? "拉取中..." : "拉取最近战绩") + "</button>" +
        '<button type="button" class="btn" data-action="open-recent">选历史战绩</button>' + elevate +
        '<button type="button" class="btn danger" data-action="quit-app">退出助手</button></div>' +
        '<div class="drawer-logs-slot"></div>',
    );
  },
  (el) => {
    const box = logsBox();
    placeKept(el, "drawer-logs-slot", box);
    const logs = (Array.isArray(state.sys && state.sys.logs) ? state.sys.logs : []).slice(-LOG_LINES).reverse();
    setHTML(box.querySelector(".log-lines"), logs.map((l) => "<div>[" + esc(l.time) + "] " + esc(l.message) + "</div>").join(""));
  },
);

// ---- 8. about

registerDrawerSection(DRAWER.about, () =>
  drawerCard(
    "关于与免责声明",
    "",
    '<ol class="about-list muted"><li>Vantorell 是朋友之间开黑记分的小工具，所有分数都是好友间的虚拟积分，没有任何现实价值。</li>' +
      "<li>它只读取本机 127.0.0.1 上游戏客户端与对局实时接口的数据，不修改客户端，也不自动操作游戏。</li>" +
      "<li>本工具非官方出品，是否使用以及使用的后果由使用者自行承担。</li></ol>" +
      '<div class="muted small">' + TRADEMARK_NOTICE + "</div>" +
      '<div class="btn-row"><button type="button" class="btn" data-action="open-disclaimer">查看使用须知弹窗</button></div>',
  ),
);

// ---- the top-bar button, the strip and the dialog

registerRenderer(RENDER.update, () => {
  const u = statusUpdate();
  const label = updateTopButtonLabel(u);
  setHTML(
    document.getElementById("update-button-slot"),
    label ? '<button type="button" class="btn primary small" data-action="update-open" title="查看新版本并一键更新">' + esc(label) + "</button>" : "",
  );
  if (state.openUpdateOnStart && state.sys) {
    state.openUpdateOnStart = false;
    state.updateModalOpen = true;
  }
  if (shouldAutoOpenUpdate(u, state.updateModalAutoShownVer, Boolean(state.damage && state.damage.isDemo))) {
    state.updateModalAutoShownVer = u.latestVersion;
    state.updateModalOpen = true;
  }
  renderUpdateModal();
});

registerBanner(BANNER.update, () => {
  const s = updateStrip(statusUpdate());
  if (!s) return "";
  const second = s.text ? " <span" + (s.danger ? ' class="danger-text"' : "") + ">" + esc(s.text) + "</span>" : "";
  const button = s.button ? '<div class="banner-actions"><button type="button" class="btn primary" data-action="update-open">' + esc(s.button) + "</button></div>" : "";
  return '<div class="banner accent"><div class="banner-text"><strong>' + esc(s.bold) + "</strong>" + second + "</div>" + button + "</div>";
});

function updateOfferBody(u, sys) {
  const busy = isUpdateBusy(u);
  const size = formatMB(u.downloadSize);
  let body =
    '<div class="version-row">' + chip("当前 v" + (u.currentVersion || sys.version || APP_VERSION), "") + '<span class="muted">→</span>' +
    chip("最新 v" + u.latestVersion, "accent") + (size ? '<span class="muted">' + size + "</span>" : "") +
    chip(u.source === "github" ? "GitHub 镜像源" : "官网高速直连", "") + "</div>";
  if (u.highlights) body += '<p class="strong">' + esc(u.highlights) + "</p>";
  if (Array.isArray(u.notes) && u.notes.length) body += '<ul class="update-notes">' + u.notes.map((n) => "<li>" + esc(n) + "</li>").join("") + "</ul>";
  if (u.phase === "deferred") {
    body += '<div class="notice warn">已开启「空闲时自动更新」：当前处于对局、投票或示例演示中，更新已自动延后，将在空闲后自动完成（也可直接点下方按钮立即更新）。</div>';
  } else if (isInGameForUpdate(sys) && !busy) {
    body += '<div class="notice warn">检测到当前正在选人或对局中，建议本局结算后再点击更新（配置与今晚战绩会自动保留）。</div>';
  }
  if (u.canSelfUpdate === false && u.selfUpdateHint) body += '<div class="notice warn">' + esc(u.selfUpdateHint) + "</div>";
  if (busy) {
    const p = updateProgress(u);
    body +=
      '<div class="progress-box"><div class="progress-line"><span>' + esc(p.text) + "</span><strong>" + p.percent + "%</strong></div>" +
      '<div class="progress"><i style="width:' + p.barWidth + '%"></i></div></div>';
  }
  if (u.phase === "error" && u.error) body += '<div class="notice danger">更新失败：' + esc(u.error) + "</div>";
  return body;
}

function updateOfferFoot(u, sys) {
  if (isUpdateBusy(u)) return "";
  const elevateInstead = u.canSelfUpdate === false && !sys.isElevated;
  return (
    '<label class="switch-row"><input type="checkbox" id="modal-auto-install"' + checked(u.autoInstall) + "> 以后有新版本时，在空闲状态自动完成更新</label>" +
    '<div class="btn-row"><button type="button" class="btn" data-action="update-skip">跳过此版本</button>' +
    '<a class="btn" data-action="update-manual" href="' + esc(manualDownloadUrl(u)) + '" target="_blank" rel="noopener noreferrer">手动下载</a>' +
    '<span class="grow"></span>' +
    (elevateInstead
      ? '<button type="button" class="btn primary" data-action="elevate">管理员身份重启</button>'
      : '<button type="button" class="btn primary" data-action="update-apply"' + (u.canSelfUpdate === false ? " disabled" : "") + ">立即一键更新并重启</button>") +
    "</div>"
  );
}

function renderUpdateModal() {
  const host = ensureModal("update-dialog");
  if (!state.updateModalOpen) {
    setHTML(host, "");
    return;
  }
  const sys = state.sys;
  const u = statusUpdate() || {};
  const offered = isUpdateOffered(u);
  let title;
  let body = "";
  let foot = "";
  if (!sys) {
    title = "发现Vantorell新版本";
  } else if (offered) {
    title = "发现新版本 v" + u.latestVersion;
    body = updateOfferBody(u, sys);
    foot = updateOfferFoot(u, sys);
  } else {
    title = "版本与更新状态";
    const version = u.currentVersion || sys.version || APP_VERSION;
    body =
      "<p>" + (u.phase === "error" ? "当前版本 v" + esc(version) + " （检查更新失败）。" : "当前版本 v" + esc(version) + " 已是最新版本。") + "</p>" +
      (u.error ? '<div class="notice danger">' + esc(u.error) + "</div>" : "");
    foot =
      '<div class="btn-row"><span class="grow"></span><button type="button" class="btn" data-action="update-check">重新检查</button>' +
      '<button type="button" class="btn primary" data-action="update-close">知道了</button></div>';
  }
  const close = isUpdateRestarting(u) ? "" : '<button type="button" class="btn ghost small" data-action="update-close">' + (offered ? "稍后提醒" : "关闭") + "</button>";
  setHTML(
    host,
    modalMarkup(
      "update-close",
      520,
      '<div class="modal-head"><strong>' + esc(title) + "</strong>" + close + '</div><div class="modal-body">' + body + "</div>" +
        (foot ? '<div class="modal-foot column">' + foot + "</div>" : ""),
    ),
  );
}

function openUpdateModal() {
  state.updateModalOpen = true;
  renderUpdateModal();
}

// Refused while the new version is swapped in: the page reloads by itself.
function closeUpdateModal() {
  if (isUpdateRestarting(statusUpdate())) return;
  state.updateModalOpen = false;
  renderUpdateModal();
}

registerOverlay(() => Boolean(state.updateModalOpen));
registerEscape(30, () => Boolean(state.updateModalOpen), () => closeUpdateModal());

async function checkForUpdates() {
  try {
    const answer = await postJSON("/api/update/check", {});
    await refreshData({ force: true, damage: false });
    if (isUpdateOffered(answer)) openUpdateModal();
    showToast(updateCheckToast(answer, currentVersionOf(answer, state.sys && state.sys.version, APP_VERSION)));
  } catch (e) {
    showToast("检查更新失败：" + e.message);
  }
}

async function postUpdatePrefs(body, toast) {
  if ((await send("/api/update/prefs", body)) && toast) showToast(toast);
  await refreshData({ force: true, damage: false });
}

registerAction("update-open", () => openUpdateModal());
registerAction("update-close", () => closeUpdateModal());
registerAction("update-check", () => checkForUpdates());
registerAction("update-skip", () => {
  const version = (statusUpdate() && statusUpdate().latestVersion) || "";
  state.updateModalOpen = false;
  renderUpdateModal();
  postUpdatePrefs({ skippedVersion: version }, "已暂时跳过 v" + version + " 弹窗提醒，下个版本发布时会自动提示");
});
registerAction("update-apply", async () => {
  try {
    await postJSON("/api/update/apply", { reopenWindow: false });
  } catch (e) {
    showToast(e.message || "启动更新失败");
  }
  await refreshData({ force: true, damage: false });
});
// The address was checked when the link was drawn; checked again here, since
// the status may have changed since.
registerAction("update-manual", (el, ev) => {
  if (ev) ev.preventDefault();
  window.open(manualDownloadUrl(statusUpdate()), "_blank", "noopener,noreferrer");
});

document.addEventListener("change", (ev) => {
  const t = ev.target;
  if (!(t instanceof HTMLInputElement)) return;
  if (t.id === "solo-guard-switch") {
    const on = t.checked;
    send("/api/prefs/solo-guard", { autoRecordSolo: on }).then((answer) => {
      if (!answer) {
        renderAll(false);
        return;
      }
      state.sys = answer;
      showToast(on ? "已开启：单排路人局也会自动计入并推送云端" : "已恢复单排防污染门禁：纯单排仅本机 HUD 显示，不自动计入与推云端");
      renderAll(false);
    });
  } else if (t.id === "auto-check-switch") {
    postUpdatePrefs({ autoCheck: t.checked }, "");
  } else if (t.id === "auto-install-switch" || t.id === "modal-auto-install") {
    postUpdatePrefs({ autoInstall: t.checked }, t.checked ? "已开启：发现新版本后将在空闲时自动更新" : "已关闭自动安装，新版本将仅弹窗提醒");
  }
});

// ---- pull latest and quit

async function pullLatestMatch() {
  if (state.pullingLatest) return;
  state.pullingLatest = true;
  renderAll(false);
  try {
    const answer = await postJSON("/api/pull-latest", {});
    if (answer.damage) applyOwnDamage(answer.damage, true);
    await refreshData({ force: true, damage: true });
    const active = state.damage && state.damage.activeRound;
    showToast(singleImportToast(answer, modeLabel(active ? active.mode : ""), false, true));
    if (active) switchTab(1);
  } catch (e) {
    showToast(e.message);
  } finally {
    state.pullingLatest = false;
    renderAll(false);
  }
}

registerAction("pull-latest", () => pullLatestMatch());

registerAction("quit-app", async () => {
  try {
    await postJSON("/api/quit", {});
    showToast("助手已安全退出，可关闭窗口");
  } catch {
    // The process may be gone before it answers: nothing to say.
  }
});

onAccountSwitch(() => resetRoomFields(state.sys && state.sys.roomCode));
