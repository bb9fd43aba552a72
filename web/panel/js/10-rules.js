// The panel's decisions that need no document: which snapshot is fresh,
// what the client pill says, whether the account switched, which notice
// counts, what a new round announces. Tested under node.
import { clampRatio, fmtDuration, fmtRatio, isNumeric, isPostGamePhase } from "../../common/format.js";

export function damageKey(d) {
  if (!d || typeof d !== "object") return "";
  return `${d.instance ?? ""}:${d.rev ?? ""}`;
}

// A snapshot is taken when it is an object with a player list and it is not
// older than the one held; a new damage engine (another instance) always wins.
export function isSameOrNewerDamage(held, next) {
  if (!next || typeof next !== "object" || Array.isArray(next)) return false;
  if (next.players !== undefined && !Array.isArray(next.players)) return false;
  if (!held) return true;
  const a = String(held.instance ?? "");
  const b = String(next.instance ?? "");
  if (!a || !b || a !== b) return true;
  return Number(next.rev ?? 0) >= Number(held.rev ?? 0);
}

export function countedPlayers(damage) {
  const players = Array.isArray(damage?.players) ? damage.players : [];
  return players.filter((p) => !p.excluded);
}

// The read-only offline checkout: either snapshot may say so first.
export function isReadOnly(sys, damage) {
  return Boolean(damage?.readOnly) || sys?.account?.mode === "offline_checkout";
}

const PHASE_LABELS = {
  Lobby: "大厅中",
  Matchmaking: "匹配中",
  ReadyCheck: "待确认",
  ChampSelect: "选人中",
  GameStart: "载入中",
  InProgress: "对局中",
  Reconnect: "重连中",
  WaitingForStats: "等待结算",
  PreEndOfGame: "结算中",
  EndOfGame: "已结算",
};

function liveInGame(sys) {
  const live = sys?.liveTelemetry;
  return Boolean(live?.active) && live.phase !== "ChampSelect" && isNumeric(live.gameTimeSec);
}

export function phaseLabel(sys) {
  if (!isPostGamePhase(sys?.phase) && liveInGame(sys)) return `对局中 ${fmtDuration(sys.liveTelemetry.gameTimeSec)}`;
  return PHASE_LABELS[sys?.phase] ?? "未进房间";
}

// { style: "ok" | "warn" | "neutral", text, elevation } for the top bar's pill.
export function clientPill(sys, damage) {
  if (!sys) return { style: "neutral", text: "连接检测中...", elevation: false };
  const n = damage && !damage.isDemo && !damage.placeholder ? countedPlayers(damage).length : 0;
  const withCount = n > 0 ? ` · ${n} 人` : "";
  const offline = sys.account?.mode === "offline_checkout";
  if (sys.lcuStatus === "connected" && !offline) {
    const name = sys.summoner?.name ? `${sys.summoner.name} · ` : "";
    return { style: "ok", text: `${name}${phaseLabel(sys)}${withCount}`, elevation: false };
  }
  if (offline) {
    const who = sys.account?.name ? ` · ${sys.account.name}` : "";
    return { style: "warn", text: `离线清分${who}`, elevation: false };
  }
  if (sys.lcuStatus === "elevation_required") {
    const live = sys.liveTelemetry;
    const text = live?.active && isNumeric(live.gameTimeSec)
      ? `对局中 ${fmtDuration(live.gameTimeSec)} · 需管理员`
      : "WeGame 需管理员权限";
    return { style: "warn", text, elevation: true };
  }
  if (liveInGame(sys)) return { style: "ok", text: `对局中 ${fmtDuration(sys.liveTelemetry.gameTimeSec)} · ${n} 人`, elevation: false };
  if (damage?.isDemo) return { style: "warn", text: "示例数据（未连客户端）", elevation: false };
  return { style: "neutral", text: n > 0 ? `未连客户端 · 手动名单 ${n} 人` : "未检测到客户端", elevation: false };
}

// The release notice that counts, or null; `now` in ms.
export function getActiveNotice(notice, now) {
  if (!notice || typeof notice !== "object") return null;
  const id = String(notice.id ?? "").trim();
  if (!id || !(notice.title || notice.body)) return null;
  if (notice.expiresAt) {
    const t = Date.parse(notice.expiresAt);
    if (!Number.isFinite(t) || t <= now) return null;
  }
  const level = String(notice.level ?? "").toLowerCase() === "important" ? "important" : "info";
  return { id, level, title: String(notice.title ?? ""), body: String(notice.body ?? "") };
}

export const MAX_DISMISSED_NOTICES = 32;

export function parseDismissedIds(text) {
  try {
    const list = JSON.parse(text ?? "");
    return Array.isArray(list) ? list.map((v) => String(v)) : [];
  } catch {
    return [];
  }
}

// Adds an id (trimmed, once) and keeps the newest 32.
export function addDismissedId(list, id) {
  const key = String(id ?? "").trim();
  const next = list.filter((v) => v !== key);
  if (key) next.push(key);
  return next.slice(-MAX_DISMISSED_NOTICES);
}

// What the page remembers of the account it shows, and what a new status and
// damage snapshot make of it.
export function accountChange(remembered, sys, damage) {
  const nextId = sys?.account?.accountId || damage?.accountId || "";
  const nextPuuid = sys?.summoner?.puuid || "";
  const nextMode = sys?.account?.mode || "";
  const switched = Boolean(
    (remembered.accountId && nextId && remembered.accountId !== nextId) ||
      (remembered.puuid && nextPuuid && remembered.puuid !== nextPuuid),
  );
  const modeChanged = Boolean(remembered.mode && nextMode && remembered.mode !== nextMode);
  return {
    switched,
    modeChanged,
    next: {
      accountId: nextId || remembered.accountId,
      puuid: nextPuuid,
      mode: nextMode || remembered.mode,
    },
  };
}

// The toast for a round that arrived on its own.
export function newRoundText(round) {
  if (round.isRemake) return `第 ${round.roundNumber} 局判定提前重开，已自动作废`;
  const winners = Array.isArray(round.winnerLabels) && round.winnerLabels.length ? round.winnerLabels.join(" / ") : "已出炉";
  return `第 ${round.roundNumber} 局赛后伤害已自动结算！胜出：${winners}`;
}

// Should this damage snapshot announce its last round? `known` is a Set of
// ids. A round imported or pulled by hand (on this page or another) was not
// just played: it is never announced as settled on its own.
export function roundToAnnounce(damage, known, hasSeenRealState, phase) {
  if (!damage || damage.isDemo) return null;
  const history = Array.isArray(damage.history) ? damage.history : [];
  const last = history[history.length - 1];
  if (!last || known.has(last.id) || last.imported) return null;
  if (!hasSeenRealState && !isPostGamePhase(phase)) return null;
  return last;
}

// How many rounds of this snapshot were imported by hand and are not known yet.
export function importedRoundCount(damage, known) {
  if (!damage || damage.isDemo || !Array.isArray(damage.history)) return 0;
  return damage.history.filter((r) => r?.imported && !known.has(r.id)).length;
}

// The one toast for rounds another page imported.
export function importedRoundsText(count) {
  return `已导入 ${count} 局历史战绩到今晚算分板`;
}

// The rule a side bet is settled by, in words.
export function buildHookPreviewText(a, b, ratioA, ratioB, usePersonalFactor) {
  const ra = clampRatio(ratioA ?? 100);
  const rb = clampRatio(ratioB ?? 100);
  const base = usePersonalFactor ? "个人计分(原始×个人系数)" : "原始伤害";
  if (ra === rb) return `1 : 1 平手直比 · ${a} 与 ${b} 按${base}高者胜`;
  const head = `${a}(${base}×${fmtRatio(ra)}) vs ${b}(${base}×${fmtRatio(rb)})`;
  if (rb > ra) return `${head} · 等价于 ${a} 需超过 ${b} 的 ${(rb / ra).toFixed(2)} 倍才胜`;
  return `${head} · 等价于 ${b} 需超过 ${a} 的 ${(ra / rb).toFixed(2)} 倍才胜`;
}

// Factors in hundredths, rounded and kept to 1.00–5.00.
export function clampFactor(hundredths) {
  const n = Math.round(Number(hundredths));
  if (!Number.isFinite(n)) return 100;
  return Math.min(500, Math.max(100, n));
}

// Start-up view preferences from storage and the page address.
export function viewPrefs(stored, query) {
  const q = query instanceof URLSearchParams ? query : new URLSearchParams(query ?? "");
  let theme = stored.theme === "light" ? "light" : "dark";
  const qTheme = q.get("theme");
  if (qTheme === "light" || qTheme === "dark") theme = qTheme;
  let backdrop = normBackdrop(stored.backdrop);
  if (q.has("backdrop")) backdrop = normBackdrop(q.get("backdrop"));
  const tabValue = Number(q.get("tab"));
  return {
    theme,
    storeTheme: !q.has("theme"),
    backdrop,
    storeBackdrop: !q.has("backdrop"),
    tab: tabValue === 1 || tabValue === 2 ? tabValue : 0,
    drawer: q.get("drawer") === "1",
    update: q.get("update") === "1",
    autoSwitchSettle: stored.autoSettle !== "0",
  };
}

export function normBackdrop(v) {
  const n = Number(v);
  return n === 1 || n === 2 ? n : 0;
}

export function normTab(i) {
  return i === 1 || i === 2 ? i : 0;
}
