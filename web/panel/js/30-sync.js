// Keeping the page in step with the program: two snapshots, the change
// stream, the polling fallback, account switches and restarts.
import { accountChange, damageKey, importedRoundCount, importedRoundsText, newRoundText, roundToAnnounce } from "./10-rules.js";
import {
  RENDER,
  disarmAll,
  live,
  registerRenderer,
  renderAll,
  runAccountSwitchHooks,
  disarm,
  holdsDamageBack,
  onOwnRoundsSettled,
  runOfflineHooks,
  runStatusHooks,
  showToast,
  state,
  switchTab,
  syncKnownRoundFromDamage,
  takeDamage,
} from "./20-shell.js";

const STREAM_UP_POLL_MS = 6000;
const STREAM_DOWN_POLL_MS = 1800;
const RESTART_PING_MS = 350;
const RESTART_PING_LIMIT_MS = 18000;

async function getJSON(url) {
  try {
    const res = await fetch(url, { cache: "no-store" });
    if (res.status < 200 || res.status > 299) return null;
    return await res.json();
  } catch {
    return null;
  }
}

// Runs with the new status and a damage snapshot; returns whether the
// account switched. Views reset their own state through onAccountSwitch.
export function handleAccountContextChange(sys, damage) {
  const change = accountChange(
    { accountId: state.activeAccountId, puuid: state.activeSummonerPuuid, mode: state.activeAccountMode },
    sys,
    damage,
  );
  state.activeAccountId = change.next.accountId;
  state.activeSummonerPuuid = change.next.puuid;
  state.activeAccountMode = change.next.mode;
  if (change.switched) {
    disarmAll();
    runAccountSwitchHooks();
    const sameAccount = !damage?.accountId || !change.next.accountId || damage.accountId === change.next.accountId;
    if (damage && !damage.isDemo && sameAccount) {
      syncKnownRoundFromDamage(damage);
      state.hasSeenRealState = true;
      if (damage.accountId) state.lastDamageAccountId = damage.accountId;
    }
  } else if (change.modeChanged && change.next.mode === "offline_checkout") {
    runOfflineHooks();
    disarm("deleteRound");
  }
  return change.switched;
}

// Rounds another page imports arrive one change at a time while its import
// runs; they are told once, when none has come for a while.
const IMPORT_QUIET_MS = 1500;
const imported = { count: 0, timer: null };
function noteImportedRounds(n) {
  if (n <= 0) return;
  imported.count += n;
  clearTimeout(imported.timer);
  imported.timer = setTimeout(() => {
    showToast(importedRoundsText(imported.count));
    imported.count = 0;
    imported.timer = null;
  }, IMPORT_QUIET_MS);
}

function takeDamageIfFresh(d) {
  const before = damageKey(state.damage);
  const held = state.damage;
  if (!takeDamage(d)) return false;
  const switched = handleAccountContextChange(state.sys, d);
  let damageSwitched = false;
  if (d.accountId && d.accountId !== state.lastDamageAccountId) {
    state.lastDamageAccountId = d.accountId;
    damageSwitched = true;
  }
  if (!state.initialLoaded || switched || damageSwitched) {
    state.initialLoaded = true;
    if (!d.isDemo) {
      state.hasSeenRealState = true;
      syncKnownRoundFromDamage(d);
    }
  } else if (!d.isDemo) {
    const round = roundToAnnounce(d, state.knownRealRoundIds, state.hasSeenRealState, state.sys?.phase);
    if (round) {
      showToast(newRoundText(round));
      if (state.autoSwitchSettle && state.tab !== 1) switchTab(1);
    } else {
      noteImportedRounds(importedRoundCount(d, state.knownRealRoundIds));
    }
    state.hasSeenRealState = true;
    syncKnownRoundFromDamage(d);
  }
  return before !== damageKey(d) || held !== d;
}

export async function refreshData({ force = false, damage = true } = {}) {
  try {
    const wantDamage = damage || !state.damage;
    const seq = ++live.reqSeq;
    const [sys, fetched] = await Promise.all([getJSON("/api/status"), wantDamage ? getJSON("/api/damage/state") : null]);
    const dmg = fetched && !holdsDamageBack() ? fetched : null;
    let changed = false;
    if (sys && typeof sys === "object" && seq > live.appliedSysSeq) {
      live.appliedSysSeq = seq;
      live.lastOkAt = Date.now();
      const key = JSON.stringify(sys);
      if (key !== live.lastSysKey) {
        live.lastSysKey = key;
        const previous = state.sys;
        state.sys = sys;
        changed = true;
        handleAccountContextChange(sys, dmg ?? state.damage);
        runStatusHooks(previous, sys);
      }
    }
    if (dmg && takeDamageIfFresh(dmg)) changed = true;
    if (changed || force) renderAll(true);
  } catch (err) {
    // A failed refresh changes nothing; the fallback check tries again.
    console.warn("refresh", err);
  }
}

export function scheduleRefresh(delay, wantDamage) {
  if (wantDamage) live.wantDamage = true;
  if (live.timer) return;
  live.timer = setTimeout(() => {
    live.timer = null;
    const withDamage = live.wantDamage;
    live.wantDamage = false;
    refreshData({ damage: withDamage });
  }, delay);
}

// The damage snapshot a refresh dropped during an own request is fetched again.
onOwnRoundsSettled(() => scheduleRefresh(10, true));

export function streamStatusText() {
  if (live.connected) return "实时推送（点击立即生效）";
  return live.everUpdated ? "轮询中（每 2 秒）" : "连接中";
}

function streamChanged() {
  live.everUpdated = true;
  renderAll(false);
}

export function connectLiveEvents() {
  if (typeof window.EventSource !== "function") {
    streamChanged();
    return;
  }
  const es = new EventSource("/api/events");
  live.es = es;
  es.onopen = () => {
    live.connected = true;
    streamChanged();
  };
  es.onerror = () => {
    live.connected = false;
    streamChanged();
  };
  es.addEventListener("change", (ev) => {
    live.connected = true;
    let data = null;
    try {
      data = JSON.parse(ev.data);
    } catch {
      data = null;
    }
    const held = state.damage;
    const wantDamage =
      !data ||
      typeof data !== "object" ||
      !held ||
      String(data.instance ?? "") !== String(held.instance ?? "") ||
      Number(data.rev) !== Number(held.rev);
    scheduleRefresh(10, wantDamage);
  });
}

export function startFallbackLoop() {
  setInterval(() => {
    const since = Date.now() - live.lastOkAt;
    if (since >= (live.connected ? STREAM_UP_POLL_MS : STREAM_DOWN_POLL_MS)) refreshData({ damage: true });
  }, 1000);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") refreshData({ damage: true });
  });
}

function reloadOnce() {
  if (state.reloadingForUpdate) return;
  state.reloadingForUpdate = true;
  window.location.reload();
}

// A new process id or version means another program serves the page now:
// reload once so that its own markup and script run.
export function checkRestart(sys) {
  if (!sys) return;
  if (!state.bootPid && sys.pid) state.bootPid = sys.pid;
  if (!state.bootVersion && sys.version) state.bootVersion = sys.version;
  const versionMoved = sys.version && sys.version !== state.bootVersion;
  const pidMoved = state.bootPid > 0 && sys.pid && sys.pid !== state.bootPid;
  if (versionMoved || pidMoved) reloadOnce();
}

export function startRestartReconnectPoll(target) {
  if (state.restartPollTimer) return;
  const started = Date.now();
  state.restartPollTimer = setInterval(async () => {
    if (Date.now() - started > RESTART_PING_LIMIT_MS) {
      clearInterval(state.restartPollTimer);
      showToast("新版本已在独立窗口启动，可安全关闭此旧窗口");
      return;
    }
    const ping = await getJSON("/api/ping");
    if (!ping || ping.ok !== true || ping.app !== "Vantorell") return;
    const moved =
      (state.bootPid && ping.pid !== state.bootPid) ||
      (state.bootVersion && ping.version !== state.bootVersion) ||
      (target && ping.version === target);
    if (moved) {
      clearInterval(state.restartPollTimer);
      reloadOnce();
    }
  }, RESTART_PING_MS);
}

// Runs right after the update display, which owns the phases it reacts to.
registerRenderer(RENDER.update + 1, () => {
  const sys = state.sys;
  if (!sys?.update) return;
  checkRestart(sys);
  const phase = sys.update?.phase;
  if (phase === "applying" || phase === "restarting") startRestartReconnectPoll(sys.update?.latestVersion ?? "");
});
