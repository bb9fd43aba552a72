// The management drawer's frame and its first sections: the backdrop, the
// native HUD with the auto-switch preference, and demo data with a typed roster.
import {
  DRAWER,
  applyOwnDamage,
  isReadOnlyCheckout,
  onAccountSwitch,
  registerAction,
  registerDrawerSection,
  renderAll,
  send,
  showToast,
  state,
  storageSet,
} from "./20-shell.js";
import { applyBackdrop, backdropTag } from "./40-look.js";
import { refreshData } from "./30-sync.js";

const BACKDROPS = ["柔和氛围", "清晰原画", "纯色极简"];
const DEMO_PRESETS = [
  ["5p", "5人 212"],
  ["2+2", "2+2+把挂"],
  ["solo", "4人各自为战"],
  ["10p", "10人自定义"],
  ["remake", "重开示例"],
];

function card(title, tag, body) {
  return `<section class="drawer-card"><div class="drawer-card-head"><span>${title}</span>${tag}</div>${body}</section>`;
}

registerDrawerSection(DRAWER.backdrop, () => {
  const buttons = BACKDROPS.map(
    (label, i) => `<button type="button" class="btn${state.backdrop === i ? " active-choice" : ""}" data-action="set-backdrop" data-mode="${i}">${label}</button>`,
  ).join("");
  return card("客户端原画背景", `<span class="chip">${backdropTag()}</span>`, `<div class="btn-row">${buttons}</div>`);
});

registerAction("set-backdrop", (el) => {
  applyBackdrop(Number(el.dataset.mode), true);
  renderAll(false);
});

registerDrawerSection(DRAWER.hud, () => {
  const visible = Boolean(state.sys?.hudVisible);
  const tag = visible ? '<span class="chip ok">已开启置顶</span>' : '<span class="chip">未开启</span>';
  return card(
    "游戏内原生置顶悬浮窗 (HUD)",
    tag,
    `<div class="muted">无边框模式下悬浮在游戏角落，实时查看选人楼层与赛后伤害，纯只读零遮挡。</div>
    <div class="btn-row"><button type="button" class="btn primary" data-action="toggle-hud">${visible ? "隐藏置顶 HUD" : "开启置顶 HUD"}</button><a class="btn" href="/hud" target="_blank" rel="noopener">独立 HUD 窗口</a></div>
    <label class="switch-row"><input type="checkbox" id="auto-settle-switch"${state.autoSwitchSettle ? " checked" : ""}> 赛后自动切换到「结算」标签页</label>`,
  );
});

registerAction("toggle-hud", async () => {
  const answer = await send("/api/hud/toggle", {});
  if (!answer) return;
  await refreshData({ force: true, damage: true });
  showToast(answer.visible ? "已开启游戏内置顶悬浮窗 (HUD)" : "已隐藏置顶悬浮窗");
});

document.addEventListener("change", (ev) => {
  if (!(ev.target instanceof HTMLInputElement) || ev.target.id !== "auto-settle-switch") return;
  state.autoSwitchSettle = ev.target.checked;
  storageSet("vantorell_auto_settle_tab", state.autoSwitchSettle ? "1" : "0");
  showToast(state.autoSwitchSettle ? "已开启：赛后自动切换到「结算」页" : "已关闭赛后自动切页（仍会弹出提示）");
  renderAll(false);
});

registerDrawerSection(
  DRAWER.demo,
  () => {
    const ro = isReadOnlyCheckout() ? " disabled" : "";
    const presets = DEMO_PRESETS.map(([p, label]) => `<button type="button" class="btn" data-action="demo-preset" data-preset="${p}"${ro}>${label}</button>`).join("");
    const exit = state.damage?.isDemo ? '<button type="button" class="btn danger" data-action="exit-demo">退出示例</button>' : "";
    return card(
      "快速体验示例 / 手动名单",
      "",
      `<div class="btn-row">${presets}${exit}</div>
      <textarea id="roster-input" rows="4" placeholder="手动输入召唤师名单（每行一位，第 1 行为房主）"${ro}></textarea>
      <div class="btn-row"><button type="button" class="btn primary" data-action="apply-roster"${ro}>应用手动名单</button></div>`,
    );
  },
  () => {
    const input = document.getElementById("roster-input");
    if (!input || !state.sideDrawerOpen || input.value || document.activeElement === input) return;
    const names = (Array.isArray(state.damage?.players) ? state.damage.players : []).map((p) => p.name);
    input.value = names.join("\n");
  },
);

// Another account's roster is not this one's: the field starts afresh.
onAccountSwitch(() => {
  const input = document.getElementById("roster-input");
  if (input && document.activeElement !== input) input.value = "";
});

registerAction("demo-preset", async (el) => {
  const answer = await send("/api/damage/demo", { preset: el.dataset.preset }, "已载入示例数据（不会保存，也不会同步到网页）");
  if (answer) applyOwnDamage(answer, true);
});

// The names typed, one a line, blank lines dropped; the first is the host.
export function rosterNames(text) {
  return String(text ?? "")
    .split(/\r?\n/)
    .map((s) => s.trim())
    .filter(Boolean);
}

registerAction("apply-roster", async () => {
  const names = rosterNames(document.getElementById("roster-input")?.value);
  const answer = await send("/api/damage/roster", { names, hostIndex: 0 }, (a) => `已更新手动名单（共 ${Array.isArray(a?.players) ? a.players.length : names.length} 人）`);
  if (answer) applyOwnDamage(answer, true);
});

