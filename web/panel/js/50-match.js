// The 对局 tab: format pills, toolbar, steps, the quick start and live
// cards, the roster by group with swapping, renaming and exclusion, and the
// shared avatar.
import { avatarLetter, esc, fmtDuration, fmtFactor, fmtNum, isNumeric, isPostGamePhase, modeLabel, nameKey } from "../../common/format.js";
import { countedPlayers } from "./10-rules.js";
import {
  $,
  applyOwnDamage,
  isReadOnlyCheckout,
  onAccountSwitch,
  onOfflineCheckout,
  paneOf,
  registerAction,
  registerEscape,
  registerTab,
  renderAll,
  send,
  setHTML,
  showToast,
  state,
  switchTab,
} from "./20-shell.js";

const MODES = [
  ["2+2+1", "212", "5 人：1-2楼一队、3楼单人×2、4-5楼一队；最低组给最高组，中间组不输不赢。不够 5 人自动各自为战"],
  ["2+2", "2+2", "4 人两两一队，第 5 人放场外把挂位"],
  ["solo", "各自为战", "每人单独比，最低的给其余每人记一份（5 人就是 4抓1）"],
  ["custom10", "十人自定义", ""],
];
const MAX_PLAYERS = 10;
const MAX_NAME = 24;

state.swapSourceId = null;
state.renamingPlayerId = null;
state.pendingMode = null;

function clearPicks() {
  state.swapSourceId = null;
  state.renamingPlayerId = null;
}
onAccountSwitch(clearPicks);
onOfflineCheckout(() => {
  state.renamingPlayerId = null;
});

export function clientConnected() {
  return state.sys?.lcuStatus === "connected";
}

export function playersOf(damage) {
  return Array.isArray(damage?.players) ? damage.players : [];
}

export function playerById(id) {
  return playersOf(state.damage).find((p) => p.id === id);
}

export function groupOf(playerId) {
  const groups = Array.isArray(state.damage?.groups) ? state.damage.groups : [];
  return groups.find((g) => Array.isArray(g.playerIds) && g.playerIds.includes(playerId));
}

export function currentPlayFormat(damage = state.damage) {
  return damage?.effectiveMode || damage?.mode || "";
}

function isClientRoster(d) {
  return d?.rosterSource === "lcu" && !d.isDemo && !d.placeholder;
}

// ---- avatar

export function avatar(p, size = 38) {
  const letter = avatarLetter(p?.name);
  const colour = /^#[0-9a-fA-F]{3,8}$/.test(p?.avatarColor ?? "") ? p.avatarColor : "#D97757";
  const connected = clientConnected();
  let inner = `<span class="avatar-letter">${esc(letter)}</span>`;
  if (connected && Number(p?.profileIconId) > 0) {
    inner += `<img class="avatar-img drop-on-error" alt="" src="/api/lcu-asset/profile-icon/${Number(p.profileIconId)}">`;
  }
  let badge = "";
  if (p?.championName || Number(p?.championId) > 0) {
    const short = p.championName ? Array.from(String(p.championName)).slice(0, 3).join("") : "英";
    const img = connected && Number(p.championId) > 0
      ? `<img class="drop-on-error" alt="" src="/api/lcu-asset/champion-icon/${Number(p.championId)}">`
      : "";
    badge = `<span class="avatar-badge" title="${esc(p.championName ?? "")}">${esc(short)}${img}</span>`;
  }
  return `<span class="avatar" style="--size:${size}px;--avatar:${colour}">${inner}${badge}</span>`;
}

// ---- header

function headerMarkup(d, counted, readOnly) {
  const shown = state.pendingMode ?? d.mode;
  const pills = MODES.map(([mode, label, tip]) => {
    const on = shown === mode ? " active" : "";
    return `<button type="button" class="mode-pill${on}" data-action="set-mode" data-mode="${mode}"${tip ? ` title="${esc(tip)}"` : ""}${readOnly ? " disabled" : ""}>${label}</button>`;
  }).join("");
  const play = currentPlayFormat(d);
  const autoSolo = play !== d.mode && counted.length > 0
    ? `<span class="chip warn" title="212 要 5 人、2+2 要 4 人；人不够时自动按各自为战算，人齐了自动回到你选的玩法">当前 ${counted.length} 人 · 自动各自为战</span>`
    : "";
  // The read-only checkout plays nothing: its title names the format its
  // pills mark, not the solo play an emptied lobby falls back to.
  const titled = readOnly ? shown : play;
  let title = "本局分组与系数";
  if (titled === "solo") title = "各自为战 · 参战名单与系数";
  else if (titled === "2+2") title = "2+2 分组与独立把挂";
  else if (titled === "2+2+1") title = d.floorOrdered ? "212 · 按选人楼层分组" : "212 · 分组与系数";
  const hooksActive = (Array.isArray(d.hooks) ? d.hooks : []).filter((h) => h.active).length;
  const solo = play === "solo" || counted.length < 2;
  const tools = [
    `<button type="button" class="btn" data-action="hook-creator" title="新增持续把挂或单局单挑"${readOnly ? " disabled" : ""}>⚔️ 把挂 / 单挑${hooksActive ? ` (${hooksActive})` : ""}</button>`,
    clientConnected() ? `<button type="button" class="btn${counted.length < 2 ? " primary" : ""}" data-action="open-recent">导入近期战绩</button>` : "",
    solo ? "" : d.groupsLocked
      ? `<button type="button" class="btn" data-action="unlock"${readOnly ? " disabled" : ""}>解除锁定</button>`
      : `<button type="button" class="btn" disabled>已解锁分组</button>`,
    solo ? "" : `<button type="button" class="btn primary" data-action="shuffle"${readOnly ? " disabled" : ""}>重新抽签</button>`,
  ].join("");
  const step = Math.min(4, Math.max(1, Number(d.currentStep) || 1));
  const steps = ["大厅自动同步", "昵称 / 系数", play === "solo" ? "独立参战就绪" : "抽签定组", "赛后自动结算"]
    .map((label, i) => {
      const cls = i + 1 < step ? "done" : i + 1 === step ? "current" : "";
      return `<div class="step ${cls}"><span class="step-no">${i + 1 < step ? "✓" : i + 1}</span>${label}</div>`;
    })
    .join("");
  const hint = play !== "solo" && counted.length >= 2 && !d.groupsLocked
    ? `<div class="hint">分组已解锁：点任意两位召唤师即可互换分组（含场外把挂位），或点右上角「重新抽签」随机分组。212 进选人后会自动按楼层分组（1-2楼 / 3楼 / 4-5楼），抽签锁定后点「解除锁定」就回到按楼层分组。</div>`
    : "";
  // The formula and the steps describe the live lobby, which the read-only
  // checkout has cleared; its roster card says what the view holds instead.
  const lobbyLines = readOnly
    ? ""
    : `<div class="formula"><span>计分口径：${esc(d.modeFormula || "原始对英雄伤害 × 个人系数")}</span><span class="muted">点玩家名旁 ✏️ 可自定义主播/好友昵称 · 路人点「路人」即不计入</span></div>
    <div class="steps">${steps}</div>${hint}`;
  return `<div class="card match-head">
    <div class="match-head-row"><div class="mode-pills">${pills}</div>${autoSolo}</div>
    <div class="match-head-row"><h2 class="match-title">${title}</h2>${roomSyncTag(d)}<div class="toolbar">${tools}</div></div>
    ${lobbyLines}</div>`;
}

// Finished games the room has not acknowledged yet, as the tags say it.
export function unsyncedGamesText(n) {
  return `${n} 局未同步到房间`;
}

function roomSyncTag(d) {
  const sys = state.sys;
  if (sys?.cloudStatus !== "connected" || !sys.roomCode || d.isDemo) return "";
  const room = esc(sys.roomCode);
  if (sys.pendingPushCount > 0) {
    return `<span class="chip warn" title="这些局的战绩房间还没收到，正在自动重推">${unsyncedGamesText(sys.pendingPushCount)}</span>`;
  }
  const tip = ' title="分组 / 模式是否已同步到云端房间（朋友手机上的网页）"';
  switch (sys.setupSync) {
    case "synced":
      return `<span class="chip ok"${tip}>已同步到网页房间 ${room}</span>`;
    case "unsupported":
      return `<span class="chip warn"${tip}>房间 ${room} · 网页版较旧，仅同步赛后战绩</span>`;
    case "error":
      return `<span class="chip warn"${tip}>房间 ${room} · 同步失败，自动重试中</span>`;
    default:
      return d.placeholder ? "" : `<span class="chip"${tip}>正在同步到房间 ${room}…</span>`;
  }
}

// ---- quick start and live cards

function quickStartMarkup(d) {
  const emptyClientRoster = d.rosterSource === "lcu" && !d.isDemo && playersOf(d).length === 0;
  if (d.isDemo || emptyClientRoster || !(d.placeholder || playersOf(d).length === 0)) return "";
  const sys = state.sys ?? {};
  const connected = clientConnected();
  let line1;
  if (connected) {
    const s = sys.summoner ?? {};
    line1 = s.name
      ? `已读取：${esc(s.name)}${s.tagLine ? `#${esc(s.tagLine)}` : ""}${s.level ? ` · Lv.${esc(s.level)}` : ""}`
      : "已连接客户端";
  } else if (sys.lcuStatus === "elevation_required") {
    line1 = "客户端以管理员运行（WeGame 常见），点上方「管理员重启」";
  } else {
    line1 = "还没检测到客户端，登录游戏后这里会自动变绿";
  }
  const step = (cls, title, line) => `<div class="qs-step ${cls}"><strong>${title}</strong><span>${line}</span></div>`;
  return `<div class="card quick-start">
    <div class="qs-head"><strong>三步开始</strong><span class="muted">进了游戏房间，名单会自动读取，不用手动填</span></div>
    <div class="qs-steps">
      ${step(connected ? "done" : "current", "1 打开英雄联盟并登录", line1)}
      ${step(connected ? "current" : "", "2 创建或加入大乱斗房间", connected ? "在客户端建好房间后，房间里的人会自动出现在下方" : "房间里的人会自动出现在下方")}
      ${step("", "3 选模式 → 抽签 → 开打", "打完自动读取伤害并结算")}
    </div>
    <div class="muted qs-foot">没开客户端也能用：点下面玩家旁的 ✏️ 改成朋友的名字，赛后到「结算 → 录入 / 重开」手动填伤害。朋友想用手机看：点右上「管理 → 云端多设备同步」填网页上的房号。</div></div>`;
}

function liveMarkup() {
  const sys = state.sys;
  const live = sys?.liveTelemetry;
  const players = Array.isArray(live?.players) ? live.players : [];
  if (!live?.active || !players.length || isPostGamePhase(sys.phase)) return "";
  const select = live.phase === "ChampSelect";
  const ten = players.length > 5;
  const badge = select
    ? ten ? "选人中 · 10人内战" : "选人阶段 · 1F-5F 楼层已锁定"
    : `${live.isDemo ? "演示 " : ""}对局中 ${fmtDuration(live.gameTimeSec)}`;
  const map = live.mapName && live.mapName !== badge ? live.mapName : "嚎哭深渊 · 海克斯大乱斗";
  const pills = [];
  if (sys.liveTelemetryCloudPaused && sys.cloudStatus === "connected") {
    pills.push(`<span class="chip warn" title="${esc(sys.liveTelemetryCloudPauseReason || "纯单排不打扰好友共用房间")}">单排 · 仅本机显示（已暂停推送云端）</span>`);
  }
  const events = Array.isArray(live.recentEvents) ? live.recentEvents : [];
  const lastEvent = events[events.length - 1];
  if (lastEvent?.summary) pills.push(`<span class="chip accent">${esc(lastEvent.summary)}</span>`);
  const note = live.damageAvailable ? "本地只读接口实时同步" : "只读 127.0.0.1:2999 实时 KDA/装备经济 · 局末自动结算精准对英雄伤害";
  const cards = players.slice(0, 10).map((p, i) => {
    const prefix = ten
      ? p.team10p === "blue" ? "[蓝] " : p.team10p === "red" ? "[红] " : ""
      : `${isNumeric(p.floor) && p.floor > 0 ? p.floor : i + 1}F `;
    const raw = String(p.summonerName ?? "");
    const name = raw ? raw.split("#")[0] || raw : `玩家${i + 1}`;
    let status = "存活";
    if (select) status = "已锁楼层";
    else if (Number(p.pentakills) > 0) status = `🔥 五杀×${Number(p.pentakills)}`;
    else if (p.isDead) status = `复活 ${Math.ceil(Number(p.respawnTimerSec) || 0)}s`;
    let line2;
    let line3;
    if (select) {
      line2 = esc(p.championName || "等待选人");
      line3 = "准备载入";
    } else {
      line2 = `${esc(p.championName || "对局中")} · Lv.${esc(p.level ?? 1)} · ${esc(p.kills ?? 0)}/${esc(p.deaths ?? 0)}/${esc(p.assists ?? 0)}`;
      line3 = live.damageAvailable && isNumeric(p.damageDealtToChampions)
        ? `实时对英雄伤害 <b>${fmtNum(p.damageDealtToChampions)}</b>`
        : `实时装备经济 <b>${fmtNum(p.itemGold)}g</b>`;
    }
    return `<div class="live-player${p.isDead && !select ? " dead" : ""}"><div class="live-name">${esc(prefix)}${esc(name)}<span class="live-state">${status}</span></div><div class="muted">${line2}</div><div>${line3}</div></div>`;
  });
  return `<div class="card live-card"><div class="live-head"><span class="chip ok">${esc(badge)}</span><span>${esc(map)}</span>${pills.join("")}<span class="muted live-note">${note}</span></div><div class="live-grid">${cards.join("")}</div></div>`;
}

// ---- roster

function liveChampionByName() {
  const players = state.sys?.liveTelemetry?.players;
  const map = new Map();
  if (Array.isArray(players)) for (const p of players) if (p.championName) map.set(nameKey(p.summonerName), p.championName);
  return map;
}

function playerRow(p, { counted, swappable, doubled, liveChamps }) {
  if (state.renamingPlayerId === p.id) return renameEditor(p);
  const renamed = p.customName && p.gameName && p.customName !== p.gameName;
  const nameTip = renamed ? ` title="${esc(`${p.name}（原ID：${p.gameName}）`)}"` : "";
  const chips = [];
  if (Number(p.floor) > 0) chips.push(`<span class="chip" title="选人阶段楼层（1楼在最上面）">${esc(p.floor)}楼</span>`);
  const factor = Number(p.factor ?? 100);
  chips.push(`<span class="chip${factor > 100 || doubled ? " accent" : ""}">系数 ${fmtFactor(factor)}×</span>`);
  const champ = liveChamps.get(nameKey(p.name)) || p.championName;
  if (champ) chips.push(`<span class="chip" title="当前使用英雄">${esc(champ)}</span>`);
  const n = counted.length;
  const actions = [
    `<button type="button" class="icon-btn" data-action="rename-start" data-player="${esc(p.id)}" title="自定义主播/好友昵称">✏️</button>`,
    `<button type="button" class="btn small" data-action="open-factor" data-player="${esc(p.id)}">调系数</button>`,
    n >= 2 ? `<button type="button" class="btn small" data-action="quick-hook" data-player="${esc(p.id)}" title="${esc(`为 ${p.name} 新增把挂或单局单挑`)}">挂</button>` : "",
    n > 2 ? `<button type="button" class="btn small" data-action="exclude-player" data-player="${esc(p.id)}" title="标记为路人不算（不计入分组与结算）">路人</button>` : "",
  ].join("");
  const picked = state.swapSourceId === p.id ? " picked" : "";
  const rowAttrs = swappable ? ` data-action="player-row" data-player="${esc(p.id)}"` : "";
  return `<div class="player-row${swappable ? " swappable" : ""}${picked}"${rowAttrs}>${avatar(p)}
    <div class="player-main"><div class="player-name"><span${nameTip}>${esc(p.name)}</span>${p.isHost ? '<span title="房主">👑</span>' : ""}${renamed ? '<span class="muted">(已改名)</span>' : ""}</div>
    <div class="player-chips">${chips.join("")}</div></div><div class="player-actions">${actions}</div></div>`;
}

function renameEditor(p) {
  const renamed = p.customName && p.gameName && p.customName !== p.gameName;
  const restore = renamed
    ? `<button type="button" class="btn small" data-action="rename-restore" data-player="${esc(p.id)}" title="${esc(`还原为原游戏ID：${p.gameName}`)}">还原</button>`
    : "";
  return `<div class="player-row editing">${avatar(p)}<input class="input rename-input" id="rename-input" maxlength="${MAX_NAME}" placeholder="输入主播/自定义昵称" value="${esc(p.name)}" data-player="${esc(p.id)}">
    <div class="player-actions"><button type="button" class="btn small primary" data-action="rename-save" data-player="${esc(p.id)}">保存</button>${restore}<button type="button" class="btn small" data-action="rename-cancel">取消</button></div></div>`;
}

function rosterMarkup(d, counted) {
  const sys = state.sys ?? {};
  const history = Array.isArray(d.history) ? d.history.length : 0;
  const settleBtn = (label) => (history > 0 ? `<button type="button" class="btn" data-action="go-settle">${label}</button>` : "");
  const recentBtn = clientConnected() ? `<button type="button" class="btn" data-action="open-recent">导入近期战绩</button>` : "";
  const liveChamps = liveChampionByName();
  if (isReadOnlyCheckout()) {
    const who = sys.account?.name ? `「${esc(sys.account.name)}」` : "当前账号";
    const buttons = history > 0 ? `${settleBtn(`查看本局结算 (${history}局)`)}<button type="button" class="btn" data-action="go-standings">查看总榜与清分</button>` : "";
    return `<div class="card roster-card"><div class="card-head"><strong>${who} · 离线清分只读视图</strong><span class="chip warn">离线清分</span></div>
      <p class="muted">英雄联盟客户端已关闭，实时大厅与 HUD 已清空；保留今晚 ${history} 局记录供散场清分（只读）。重新登录任意账号后将瞬间切换，或点击上方「归档并退出」/「退出离线清分」。</p><div class="btn-row">${buttons}</div></div>`;
  }
  if (isClientRoster(d) && counted.length === 1) {
    const on = Boolean(sys.autoRecordSolo);
    const badge = on ? '<span class="chip ok">已开启单排自动算分</span>' : '<span class="chip warn">单排防污染已开启</span>';
    const text = on
      ? "你已在管理抽屉开启「单排路人局也自动算分与推送云端」，单排局结束后将自动计入并同步；车友进房后名单将自动同步。"
      : "单排路人局不会自动计入，也不会向好友共用云端房间推送局内状态（仅本机 HUD 显示）；车友进房后名单将自动同步。";
    return `<div class="card roster-card"><div class="card-head"><strong>当前仅你 1 人，等待车友进房</strong>${badge}</div><p class="muted">${text}</p>
      <div class="btn-row">${settleBtn(`去结算页复盘历史局 (${history}局)`)}${recentBtn}</div>
      <div class="roster-grid">${playerRow(counted[0], { counted, swappable: false, doubled: false, liveChamps })}</div></div>`;
  }
  if (d.rosterSource === "lcu" && !d.isDemo && playersOf(d).length === 0) {
    return `<div class="card roster-card"><div class="card-head"><strong>当前未加入客户端游戏房间</strong><span class="chip">大厅空闲</span></div>
      <p class="muted">在英雄联盟客户端创建或加入大乱斗房间后，真实成员名单将自动同步到这里；如需复盘昨晚对局可直接去「结算」页原地操作。</p>
      <div class="btn-row">${settleBtn(`去结算页复盘历史局 (${history}局)`)}${recentBtn}</div></div>`;
  }
  if (currentPlayFormat(d) === "solo") {
    const rows = counted.map((p) => playerRow(p, { counted, swappable: false, doubled: false, liveChamps })).join("");
    return `<div class="card roster-card"><div class="card-head"><strong>各自为战 · 参战名单</strong><span class="chip">共 ${counted.length} 人 · 不分组</span></div>
      <p class="muted">赛后按个人计分排名，最低的给其余每人记一份主局${counted.length === 5 ? "（4抓1）" : ""}</p>
      <div class="roster-grid">${rows || '<div class="muted">等待加入参战玩家...</div>'}</div></div>`;
  }
  const groups = Array.isArray(d.groups) ? d.groups : [];
  const byId = new Map(playersOf(d).map((p) => [p.id, p]));
  const cols = d.mode === "custom10" || groups.length <= 2 ? "cols-2" : "cols-3";
  const cards = groups.map((g) => {
    const members = (g.playerIds ?? []).map((id) => byId.get(id)).filter((p) => p && !p.excluded);
    const doubled = Number(g.multiplier) > 1;
    const rows = members
      .map((p) => playerRow(p, { counted, swappable: !d.groupsLocked, doubled, liveChamps }))
      .join("");
    let box = "";
    if (doubled && members.length === 1) {
      box = `<div class="group-box">单人迎战双人组，最终计分自动翻倍 <b>总计 ×${fmtFactor(Number(members[0].factor ?? 100) * 2)}</b></div>`;
    } else if (g.outsideMain) {
      const first = members[0];
      box = `<div class="group-box">不计入 A/B 组主局，可在下方绑定任意把挂${first ? ` <button type="button" class="btn small" data-action="quick-hook" data-player="${esc(first.id)}">+ 绑定把挂</button>` : ""}</div>`;
    }
    const cls = g.outsideMain ? " outside" : g.accent ? " accent" : "";
    return `<div class="group-card${cls}"><div class="card-head"><strong>${esc(g.label)}</strong>${doubled ? '<span class="chip accent">×2 单人双倍</span>' : ""}${g.outsideMain ? '<span class="chip">不计主局</span>' : ""}<span class="muted">${esc(g.subtitle || `${members.length} 人`)}</span></div>
      ${rows || '<div class="muted">等待加入...</div>'}${box}</div>`;
  });
  return `<div class="group-grid ${cols}">${cards.join("")}</div>`;
}

function belowMarkup(d, counted, readOnly) {
  // The read-only card stands in for the roster: nothing below it to count,
  // exclude or restore.
  if (readOnly) return "";
  const excluded = playersOf(d).filter((p) => p.excluded);
  let line;
  if (excluded.length) {
    line = `<div class="excluded-line">已排除路人（不计分组与结算）：${excluded
      .map((p) => `<button type="button" class="chip restore-chip" data-action="restore-player" data-player="${esc(p.id)}" title="点击恢复参与本局">${esc(p.name)} ↺ 恢复</button>`)
      .join("")}</div>`;
  } else {
    let follow = "";
    if (clientConnected() && !d.isDemo && !d.placeholder) {
      follow = d.rosterSource === "lcu" ? " · 名单跟随客户端大厅（好友进大厅会自动加入）" : " · 手动名单：你加的人会保留，大厅有人进出时重新跟随大厅";
    }
    // The hint points at the rows' 「路人」, which shows only while more than two count.
    const hint = counted.length > 2 ? " · 如 4 人排到路人，点行末「路人」即可排除" : "";
    line = `<div class="muted">当前共 ${counted.length} 位参战玩家${hint}${follow}</div>`;
  }
  const add = readOnly || playersOf(d).length >= MAX_PLAYERS
    ? ""
    : `<div class="add-row"><input class="input" id="add-player-input" maxlength="${MAX_NAME}" placeholder="临时加人（主播/好友名）"><button type="button" class="btn" data-action="add-player">+ 添加玩家</button></div>`;
  return `<div class="below-roster">${line}${add}</div>`;
}

function ensureLayout(pane) {
  if ($("match-head")) return;
  pane.innerHTML =
    '<div id="match-head"></div><div id="match-quick"></div><div id="match-live"></div><div id="match-roster"></div><div id="match-below"></div><div id="match-hooks"></div>';
}

registerTab({
  index: 0,
  render(refresh) {
    const pane = paneOf(0);
    const d = state.damage;
    if (!pane || !d) return;
    ensureLayout(pane);
    const counted = countedPlayers(d);
    const readOnly = isReadOnlyCheckout();
    setHTML($("match-head"), headerMarkup(d, counted, readOnly));
    setHTML($("match-quick"), quickStartMarkup(d));
    setHTML($("match-live"), liveMarkup());
    // Typing is never interrupted: a refresh leaves the roster alone while a name is edited.
    if (!(refresh && state.renamingPlayerId)) {
      const wasEditing = document.activeElement?.id === "rename-input";
      setHTML($("match-roster"), rosterMarkup(d, counted));
      if (!wasEditing && state.renamingPlayerId && state.focusRename) {
        state.focusRename = false;
        const input = $("rename-input");
        input?.focus();
        input?.select();
      }
    }
    setHTML($("match-below"), belowMarkup(d, counted, readOnly));
  },
});

// ---- actions

registerAction("set-mode", async (el) => {
  const mode = el.dataset.mode;
  if (isReadOnlyCheckout()) return;
  state.pendingMode = mode;
  state.swapSourceId = null;
  renderAll(false);
  const answer = await send("/api/damage/mode", { mode });
  state.pendingMode = null;
  if (answer) applyOwnDamage(answer);
  else renderAll(false);
});

registerAction("shuffle", async () => {
  state.swapSourceId = null;
  const answer = await send("/api/damage/shuffle", {}, "已完成随机抽签并锁定分组");
  if (answer) applyOwnDamage(answer);
});

registerAction("unlock", async () => {
  state.swapSourceId = null;
  const answer = await send("/api/damage/unlock", {}, "已解除锁定，可互换位置或重新抽签");
  if (answer) applyOwnDamage(answer);
});

registerAction(
  "player-row",
  async (el, ev) => {
    if (ev.target instanceof Element && ev.target.closest("button, input")) return;
    if (state.damage?.groupsLocked || isReadOnlyCheckout()) return;
    const id = el.dataset.player;
    if (!state.swapSourceId) {
      state.swapSourceId = id;
      renderAll(false);
      return;
    }
    if (state.swapSourceId === id) {
      state.swapSourceId = null;
      renderAll(false);
      return;
    }
    const playerA = state.swapSourceId;
    state.swapSourceId = null;
    const answer = await send("/api/damage/swap", { playerA, playerB: id }, "已互换两位召唤师的分组");
    if (answer) applyOwnDamage(answer);
    else renderAll(false);
  },
  { bubble: true },
);

registerAction("rename-start", (el) => {
  state.renamingPlayerId = el.dataset.player;
  state.focusRename = true;
  renderAll(false);
});

function closeRename() {
  state.renamingPlayerId = null;
  renderAll(false);
}

async function saveName(playerId, name, toast) {
  const answer = await send("/api/damage/player/rename", { playerId, name }, toast);
  if (!answer) return;
  state.renamingPlayerId = null;
  applyOwnDamage(answer);
}

function saveRename() {
  const input = $("rename-input");
  if (!input) return;
  const name = input.value.trim();
  if (!name) {
    showToast("昵称不能为空");
    input.focus();
    return;
  }
  saveName(input.dataset.player, name, (a) => `已改名为「${playerNameIn(a, input.dataset.player) || name}」`);
}

function playerNameIn(damage, id) {
  return playersOf(damage).find((p) => p.id === id)?.name ?? "";
}

registerAction("rename-save", () => saveRename());
registerAction("rename-restore", (el) => saveName(el.dataset.player, "", "已还原为原游戏 ID"));
registerAction("rename-cancel", () => closeRename());
registerEscape(20, () => Boolean(state.renamingPlayerId), closeRename);

async function setExcluded(playerId, excluded) {
  state.swapSourceId = null;
  state.renamingPlayerId = null;
  const answer = await send(
    "/api/damage/player/exclude",
    { playerId, excluded, recomputeRoundId: "" },
    excluded ? "已标记为路人（不计入分组与结算）" : "已恢复参与分组与结算",
  );
  if (answer) applyOwnDamage(answer);
}

registerAction("exclude-player", (el) => setExcluded(el.dataset.player, true));
registerAction("restore-player", (el) => setExcluded(el.dataset.player, false));

async function addPlayer() {
  const input = $("add-player-input");
  if (!input) return;
  const name = input.value.trim();
  if (!name) {
    showToast("请先输入玩家或主播昵称");
    input.focus();
    return;
  }
  const answer = await send("/api/damage/player/add", { name }, `已添加「${name}」到参战名单`);
  if (!answer) return;
  input.value = "";
  applyOwnDamage(answer);
}

registerAction("add-player", () => addPlayer());
registerAction("go-settle", () => switchTab(1));
registerAction("go-standings", () => switchTab(2));

document.addEventListener("keydown", (ev) => {
  if (ev.key !== "Enter" || ev.isComposing) return;
  const id = ev.target instanceof Element ? ev.target.id : "";
  if (id === "rename-input") {
    ev.preventDefault();
    saveRename();
  } else if (id === "add-player-input") {
    ev.preventDefault();
    addPlayer();
  }
});
