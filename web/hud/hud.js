// The browser HUD: a read-only card of what the native HUD shows over the
// game. It only reads the two snapshots and listens to the change stream.
import { esc, fmtDuration, fmtMultiplier, fmtNum, isNumeric, isPostGamePhase, modeLabel, shortName } from "../common/format.js";

const TICK_AFTER_EVENT_MS = 30;
const STALE_MS = 3000;

// Pure: { badge, body } for one status and damage snapshot.
export function hudView(sys, damage) {
  sys = sys && typeof sys === "object" ? sys : {};
  if (sys.account?.mode === "offline_checkout") {
    const who = sys.account?.name ? `「${esc(sys.account.name)}」` : "当前账号";
    return {
      badge: "离线清分",
      body: `<div class="headline">客户端已关闭 · 离线清分</div><div>主面板保留${who}只读清分视图，重新登录新号后将自动切换。</div>`,
    };
  }
  const live = sys.liveTelemetry;
  const livePlayers = Array.isArray(live?.players) ? live.players : [];
  if (!isPostGamePhase(sys.phase) && live?.active && livePlayers.length) return liveView(sys, live, livePlayers);
  if (sys.phase === "Reconnect") {
    return { badge: "重连中", body: `<div class="headline">对局断线重连中</div><div>检测到对局断线重连中，重回战场后将自动恢复实时追踪...</div>` };
  }
  const round = damage?.activeRound;
  if (round?.isRemake) {
    return { badge: "提前重开 · 作废", body: `<div class="headline">本局已判定提前重开 · 自动作废</div><div>不计入今晚场次与胜场，已通过的个人系数原样保留。</div>` };
  }
  const ranking = Array.isArray(round?.soloRanking) ? round.soloRanking : [];
  const groups = Array.isArray(round?.groups) ? round.groups : [];
  if (round && (ranking.length || groups.length)) return roundView(round, ranking, groups);
  return idleView(sys, damage);
}

function seatPrefix(p, i, ten) {
  if (ten) return p.team10p === "blue" ? "[蓝] " : p.team10p === "red" ? "[红] " : "";
  return `${isNumeric(p.floor) && p.floor > 0 ? p.floor : i + 1}F `;
}

function liveView(sys, live, players) {
  const ten = players.length > 5;
  const local = sys.liveTelemetryCloudPaused ? " · 仅本机" : "";
  const rows = players.slice(0, 5);
  if (live.phase === "ChampSelect") {
    const body = rows
      .map((p, i) => {
        const champ = p.championName ? ` · ${esc(p.championName)}` : "";
        return `<tr><td>${esc(seatPrefix(p, i, ten))}${esc(shortName(p.summonerName))}${champ}</td><td class="em">已锁楼层</td></tr>`;
      })
      .join("");
    return { badge: (ten ? "10人选人" : "选人 1F-5F") + local, body: `<table><tr><th>楼层 / 召唤师</th><th>状态</th></tr>${body}</table>` };
  }
  const damageOn = Boolean(live.damageAvailable);
  const badge = `${live.isDemo ? "演示 " : ""}${ten ? "10人 " : ""}${fmtDuration(live.gameTimeSec)}${local}`;
  const body = rows
    .map((p, i) => {
      const last = damageOn && isNumeric(p.damageDealtToChampions) ? fmtNum(p.damageDealtToChampions) : `${fmtNum(p.itemGold)}g`;
      return `<tr><td>${esc(seatPrefix(p, i, ten))}${esc(shortName(p.summonerName))} (${esc(p.championName ?? "")})</td>` +
        `<td class="num">${esc(p.kills ?? 0)}/${esc(p.deaths ?? 0)}/${esc(p.assists ?? 0)}</td><td class="num em">${last}</td></tr>`;
    })
    .join("");
  return {
    badge,
    body: `<table><tr><th>召唤师 / 英雄</th><th class="num">KDA</th><th class="num">${damageOn ? "实时伤害" : "装备经济"}</th></tr>${body}</table>`,
  };
}

function multiplierPill(m) {
  const n = Number(m ?? 1);
  return Number.isFinite(n) && n !== 1 ? `<span class="pill">×${esc(fmtMultiplier(n))}</span>` : "";
}

function roundView(round, ranking, groups) {
  let badge;
  let table;
  if (round.mode === "solo" && ranking.length) {
    badge = `第 ${esc(round.roundNumber)} 局 · 各自为战`;
    const rows = ranking
      .map((r) => {
        const p = r.player ?? {};
        const head = r.isWinner ? "🏆 " : `#${esc(r.rank)} `;
        const champ = p.championName ? ` (${esc(p.championName)})` : "";
        return `<tr><td>${head}${esc(shortName(p.name))}${champ}</td><td class="num">${fmtNum(p.rawDamage)}</td><td class="num${r.isWinner ? " em" : ""}">${fmtNum(p.scoredDamage)}</td></tr>`;
      })
      .join("");
    table = `<table><tr><th>个人排行</th><th class="num">原始伤害</th><th class="num">最终计分</th></tr>${rows}</table>`;
  } else {
    badge = `第 ${esc(round.roundNumber)} 局结算`;
    const rows = groups
      .map(
        (g) =>
          `<tr><td>${g.isWinner ? "🏆 " : ""}${esc(g.label)}${multiplierPill(g.multiplier)}</td><td class="num">${fmtNum(g.rawDamage)}</td><td class="num${g.isWinner ? " em" : ""}">${fmtNum(g.scoredDamage)}</td></tr>`,
      )
      .join("");
    table = `<table><tr><th>分组</th><th class="num">原始伤害</th><th class="num">最终计分</th></tr>${rows}</table>`;
  }
  const hooks = Array.isArray(round.hookResults) ? round.hookResults : [];
  const hookLines = hooks
    .map((h) => {
      const kind = h.singleRound ? "⚔️ 单局单挑" : "⚔️ 把挂";
      const result = h.winnerId === "draw" ? "平局" : `${esc(h.winnerName)} 胜`;
      return `<div>${kind}(${esc(h.ratioLabel)})：${esc(h.playerAName)} vs ${esc(h.playerBName)} → <span class="em">${result}</span></div>`;
    })
    .join("");
  return { badge, body: table + (hookLines ? `<div class="hooks">${hookLines}</div>` : "") };
}

function groupName(g) {
  if (g.outsideMain) return "场外";
  if (g.id === "BLUE") return "蓝方";
  if (g.id === "RED") return "红方";
  return `${g.id} 组`;
}

function setupView(damage) {
  const players = Array.isArray(damage?.players) ? damage.players : [];
  if (!damage || damage.placeholder || !players.length) return "";
  const counted = players.filter((p) => !p.excluded);
  if (damage.rosterSource === "lcu" && !damage.isDemo && counted.length === 1) {
    return `<div class="headline">当前仅你 1 人，等待车友进房</div><div>单排路人局默认不自动计入，车友进房后名单自动同步。</div>`;
  }
  const format = damage.effectiveMode || damage.mode || "2+2+1";
  let headline = `${damage.isDemo ? "示例数据 · " : "当前模式 "}${esc(modeLabel(format))}`;
  if (format !== "solo") headline += damage.groupsLocked ? " · 已抽签锁定" : damage.floorOrdered ? " · 按选人楼层" : " · 尚未抽签";
  let rows;
  if (format === "solo") {
    rows = counted.map((p, i) => `<tr><td>#${i + 1}</td><td>${esc(shortName(p.name))}</td></tr>`).join("");
  } else {
    const byId = new Map(counted.map((p) => [p.id, p]));
    rows = (Array.isArray(damage.groups) ? damage.groups : [])
      .map((g) => {
        const names = (g.playerIds ?? []).map((id) => byId.get(id)).filter(Boolean).map((p) => esc(shortName(p.name)));
        if (!names.length) return "";
        return `<tr><td>${esc(groupName(g))}${multiplierPill(g.multiplier)}</td><td>${names.join(" / ")}</td></tr>`;
      })
      .join("");
  }
  return `<div class="headline">${headline}</div><table>${rows}</table>`;
}

function idleView(sys, damage) {
  const connected = sys.lcuStatus === "connected";
  const badge = connected ? (sys.summoner?.name ? String(sys.summoner.name) : "LOL 已连接") : "待机中";
  let body;
  if (sys.lcuStatus === "elevation_required") body = "检测到 WeGame 管理员运行，请在主界面点击「管理员重启」";
  else if (sys.modeNotice) body = esc(sys.modeNotice);
  else body = setupView(damage) || "等待进入海克斯大乱斗对局...";
  return { badge: esc(badge), body };
}

// ---- page

let lastTickAt = 0;
let pending = null;

async function fetchJSON(url) {
  const res = await fetch(url, { cache: "no-store" });
  return res.json();
}

async function tick() {
  try {
    const [sys, damage] = await Promise.all([fetchJSON("/api/status"), fetchJSON("/api/damage/state")]);
    const view = hudView(sys, damage);
    const badge = document.getElementById("badge");
    const body = document.getElementById("body");
    if (badge.innerHTML !== view.badge) badge.innerHTML = view.badge;
    if (body.dataset.markup !== view.body) {
      body.dataset.markup = view.body;
      body.innerHTML = view.body;
    }
  } catch {
    // The card stays as it was; the next event or the stale check tries again.
  }
}

function scheduleTick() {
  if (pending) return;
  pending = setTimeout(() => {
    pending = null;
    lastTickAt = Date.now();
    tick();
  }, TICK_AFTER_EVENT_MS);
}

function boot() {
  lastTickAt = Date.now();
  tick();
  if (typeof window.EventSource === "function") {
    new EventSource("/api/events").addEventListener("change", scheduleTick);
  }
  setInterval(() => {
    if (Date.now() - lastTickAt >= STALE_MS) {
      lastTickAt = Date.now();
      tick();
    }
  }, 1000);
}

if (typeof document !== "undefined") boot();
