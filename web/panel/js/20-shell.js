// The control panel's shell: page state, the request function, the toast,
// markup diffing, two-click buttons, and the registries every view plugs into.
//
// How a view plugs in (each file under web/panel/js/ is joined, in file-name
// order, into one script of the page; `import` lines are for node's tests and
// are dropped by the join, `export` words too):
//   - a tab: registerTab({ index, render(refresh), onEnter() }); render writes
//     its pane, paneOf(index), through setHTML only, on every pass
//   - any other region: registerRenderer(RENDER.<slot>, (refresh) => ...);
//     renderAll runs the slots in ascending order (top bar, update display,
//     banners, 对局, factor drawer, 结算, 总榜, drawer, disclaimer gate)
//   - a banner: registerBanner(BANNER.<slot>, () => markup or "")
//   - a section of the management drawer: registerDrawerSection(DRAWER.<slot>, () => markup)
//   - clicks: registerAction("name", (el, event) => ...) handles elements with
//     data-action="name"; ids travel in data-player, data-round, data-hook,
//     data-vote, data-game, data-table, never inside handler text; the click
//     stops there unless registered with { bubble: true }
//   - Escape: registerEscape(order, isOpen, close); the first open one closes
//     (orders: remark dialog 10, rename 20, update dialog 30, recent matches
//     40, manual settlement 50, management drawer 60, factor drawer 70,
//     round hook form 80, hook form 90)
//   - an overlay that blocks the arrow keys: registerOverlay(isOpen)
//   - the arrow keys on 结算: setRoundStepper((step) => ...)
//   - view state to drop on an account switch or on entering the offline
//     checkout: onAccountSwitch(fn), onOfflineCheckout(fn); a new status
//     taken by a refresh: onStatusChange((previous, next) => ...)
//   - a destructive button: twoClick(key, action); label it by isArmed(key)
// Views read state.sys (engine status) and state.damage (damage snapshot),
// send changes with postJSON (or send, which toasts a refusal), and take
// damage answers through takeDamage or applyOwnDamage.
// Seams kept for the other views: disclaimer.content (the dialog's text),
// archiveHooks.reload (after a banner archives the night), roundHookForm.open
// (the settlement tab's round hook form), state.openUpdateOnStart (?update=1),
// relaunchElevated and elevateLabel, streamStatusText, avatar(player, size).
import { esc } from "../../common/format.js";
import { DISCLAIMER_VERSION } from "./00-constants.js";
import { isReadOnly, isSameOrNewerDamage, normTab } from "./10-rules.js";

export const state = {
  sys: null,
  damage: null,
  tab: 0,
  theme: "dark",
  backdrop: 0,
  sideDrawerOpen: false,
  initialLoaded: false,
  hasSeenRealState: false,
  knownRealRoundIds: new Set(),
  autoSwitchSettle: true,
  activeAccountId: "",
  activeSummonerPuuid: "",
  activeAccountMode: "",
  lastDamageAccountId: "",
  bootPid: 0,
  bootVersion: "",
  reloadingForUpdate: false,
  restartPollTimer: null,
  disclaimerVersion: DISCLAIMER_VERSION,
  disclaimerModalOpen: false,
  disclaimerCanDismiss: false,
  disclaimerLocalAccepted: false,
  lcuBackdropLoaded: false,
  lcuBackdropNextTry: 0,
  backdropObjectUrl: null,
  elevating: false,
  armed: new Map(),
};

export const live = {
  es: null,
  connected: false,
  everUpdated: false,
  timer: null,
  wantDamage: false,
  reqSeq: 0,
  appliedSysSeq: 0,
  lastSysKey: "",
  lastOkAt: 0,
  ownRoundRequests: 0,
  damageHeldBack: false,
};

export const RENDER = {
  topBar: 10,
  update: 20,
  banners: 30,
  match: 40,
  factorDrawer: 50,
  settle: 60,
  standings: 70,
  drawer: 80,
  disclaimer: 90,
};

// Banner order, top to bottom.
// Keys render in this order; the numbers only name the slots.
export const BANNER = {
  notice: 1,
  saveFailing: 12,
  setAside: 13,
  offline: 2,
  justUpdated: 3,
  update: 4,
  elevation: 5,
  demo: 6,
  otherMode: 7,
  overnight: 8,
  tableSwitch: 9,
  crew: 10,
  soloSkip: 11,
};

export const TWO_CLICK_MS = 3200;
const TOAST_MS = 2400;

const renderers = [];
const banners = new Map();
const drawerSections = [];
const actions = new Map();
const escapes = [];
const overlays = [];
const accountSwitchHooks = [];
const offlineHooks = [];
const tabs = new Map();
let roundStepper = null;

function sortedInsert(list, item) {
  list.push(item);
  list.sort((a, b) => a.order - b.order);
}

export function registerRenderer(order, render) {
  sortedInsert(renderers, { order, render });
}

export function registerTab(tab) {
  tabs.set(tab.index, tab);
  registerRenderer(tab.index === 0 ? RENDER.match : tab.index === 1 ? RENDER.settle : RENDER.standings, (refresh) =>
    tab.render(refresh),
  );
}

export function registerBanner(slot, render) {
  banners.set(slot, render);
}

// `after(element)` runs once the section's markup is in place (to fill a
// field without rebuilding it).
export function registerDrawerSection(order, render, after) {
  sortedInsert(drawerSections, { order, render, after });
}

// Drawer section order, top to bottom.
export const DRAWER = {
  notice: 0,
  backdrop: 10,
  hud: 20,
  demo: 30,
  augments: 40,
  room: 50,
  update: 60,
  diagnostics: 70,
  about: 80,
};

export function registerAction(name, handle, options = {}) {
  actions.set(name, { handle, bubble: Boolean(options.bubble) });
}

export function registerEscape(order, isOpen, close) {
  sortedInsert(escapes, { order, isOpen, close });
}

export function registerOverlay(isOpen) {
  overlays.push(isOpen);
}

export function setRoundStepper(step) {
  roundStepper = step;
}

export function onAccountSwitch(fn) {
  accountSwitchHooks.push(fn);
}

export function onOfflineCheckout(fn) {
  offlineHooks.push(fn);
}

// fn(previous, next) after a new status has been taken by a refresh.
const statusHooks = [];
export function onStatusChange(fn) {
  statusHooks.push(fn);
}

export function runStatusHooks(previous, next) {
  for (const fn of statusHooks) fn(previous, next);
}

export function runAccountSwitchHooks() {
  for (const fn of accountSwitchHooks) fn();
}

export function runOfflineHooks() {
  for (const fn of offlineHooks) fn();
}

export function anyOverlayOpen() {
  return overlays.some((isOpen) => isOpen());
}

export function $(id) {
  return document.getElementById(id);
}

export function paneOf(index) {
  return $(`tab-${index}`);
}

// Writes markup only when it differs from what was written last, so an
// unchanged refresh keeps hover, focus, typed text and half-done clicks.
const lastMarkup = new WeakMap();
export function setHTML(el, markup) {
  if (!el) return false;
  if (lastMarkup.get(el) === markup) return false;
  lastMarkup.set(el, markup);
  el.innerHTML = markup;
  return true;
}

let toastTimer = null;
export function showToast(text) {
  const el = $("toast");
  if (!el) return;
  el.textContent = String(text ?? "");
  el.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove("show"), TOAST_MS);
}

// Requests whose answer can add or remove rounds. While one runs, refreshes
// leave the damage snapshot alone (see holdsDamageBack): what the request
// changes reaches the page once, with its answer, and never announces itself.
// An import raises a change for its archive step and for every game it pulls
// long before it answers.
const ROUND_ROUTES = new Set([
  "/api/damage/settle",
  "/api/damage/round/delete",
  "/api/damage/reset-tonight",
  "/api/damage/demo",
  "/api/crew/confirm",
  "/api/crew/accept-solo",
  "/api/pull-latest",
  "/api/import-table",
  "/api/account/exit-offline-checkout",
]);

let ownRoundsSettled = () => {};
export function onOwnRoundsSettled(fn) {
  ownRoundsSettled = fn;
}

// A refresh that fetched the damage snapshot during such a request drops it;
// the page fetches it again once the last one has ended.
export function holdsDamageBack() {
  if (live.ownRoundRequests === 0) return false;
  live.damageHeldBack = true;
  return true;
}

function ownRoundsEnded() {
  // Released a task later: the caller takes the answer (and its rounds)
  // first, in the microtasks that follow the request's end.
  setTimeout(() => {
    live.ownRoundRequests -= 1;
    if (live.ownRoundRequests > 0 || !live.damageHeldBack) return;
    live.damageHeldBack = false;
    ownRoundsSettled();
  }, 0);
}

export async function postJSON(url, payload) {
  const own = ROUND_ROUTES.has(url);
  if (own) live.ownRoundRequests += 1;
  try {
    const res = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload ?? {}),
      cache: "no-store",
    });
    let body = {};
    try {
      body = JSON.parse(await res.text());
    } catch {
      body = {};
    }
    if (res.status < 200 || res.status > 299) {
      const message = body && typeof body.error === "string" && body.error ? body.error : `请求失败 (${res.status})`;
      throw new Error(message);
    }
    // A change that took effect but did not reach the disk: said after the
    // caller's own toast, which would otherwise hide it.
    if (body && typeof body.saveError === "string" && body.saveError) {
      const said = body.saveError;
      setTimeout(() => showToast(said), 0);
    }
    return body ?? {};
  } finally {
    if (own) ownRoundsEnded();
  }
}

// Runs a request and shows its failure in the toast; resolves to the answer or null.
export async function send(url, payload, successToast) {
  try {
    const answer = await postJSON(url, payload);
    if (successToast) showToast(typeof successToast === "function" ? successToast(answer) : successToast);
    return answer;
  } catch (err) {
    showToast(err.message);
    return null;
  }
}

// Every damage snapshot, from a refresh or an answer, passes the freshness test.
export function takeDamage(next) {
  if (!isSameOrNewerDamage(state.damage, next)) return false;
  if (!Array.isArray(next.players)) next.players = [];
  state.damage = next;
  return true;
}

export function syncKnownRoundFromDamage(d) {
  if (!d || d.isDemo || !Array.isArray(d.history)) return;
  state.knownRealRoundIds = new Set(d.history.map((r) => r.id));
}

// A damage answer to an own change: taken, its rounds known, the page drawn.
export function applyOwnDamage(d, rounds = false) {
  if (!d) return;
  takeDamage(d);
  if (rounds) syncKnownRoundFromDamage(d);
  renderAll(false);
}

export function isReadOnlyCheckout() {
  return isReadOnly(state.sys, state.damage);
}

export function isArmed(key) {
  return state.armed.has(key);
}

export function twoClick(key, action) {
  if (state.armed.has(key)) {
    clearTimeout(state.armed.get(key));
    state.armed.delete(key);
    renderAll(false);
    action();
    return;
  }
  state.armed.set(
    key,
    setTimeout(() => {
      state.armed.delete(key);
      renderAll(false);
    }, TWO_CLICK_MS),
  );
  renderAll(false);
}

export function disarm(key) {
  if (!state.armed.has(key)) return;
  clearTimeout(state.armed.get(key));
  state.armed.delete(key);
}

export function disarmAll() {
  for (const timer of state.armed.values()) clearTimeout(timer);
  state.armed.clear();
}

export function switchTab(index) {
  const next = normTab(Number(index));
  state.tab = next;
  document.querySelectorAll("[data-tab-button]").forEach((b) => {
    b.classList.toggle("active", Number(b.dataset.tabButton) === next);
  });
  document.querySelectorAll(".tab-pane").forEach((p) => {
    p.hidden = p.id !== `tab-${next}`;
  });
  const tab = tabs.get(next);
  if (tab?.onEnter) tab.onEnter();
  renderAll(false);
}

export function toggleSideDrawer(open) {
  state.sideDrawerOpen = open === undefined ? !state.sideDrawerOpen : Boolean(open);
  document.documentElement.toggleAttribute("data-drawer-open", state.sideDrawerOpen);
  renderAll(false);
}

let rendering = false;
export function renderAll(refresh = false) {
  if (rendering) return;
  rendering = true;
  try {
    for (const r of renderers) {
      try {
        r.render(refresh);
      } catch (err) {
        // One broken region must not take the others down with it.
        console.warn("render", r.order, err);
      }
    }
  } finally {
    rendering = false;
  }
}

registerRenderer(RENDER.banners, () => {
  const host = $("banners");
  if (!host) return;
  for (const slot of Object.values(BANNER)) {
    let el = $(`banner-${slot}`);
    if (!el) {
      el = document.createElement("div");
      el.id = `banner-${slot}`;
      el.className = "banner-slot";
      host.appendChild(el);
    }
    const render = banners.get(slot);
    let markup = "";
    try {
      markup = render ? render() : "";
    } catch (err) {
      console.warn("banner", slot, err);
    }
    setHTML(el, markup);
    el.hidden = !markup;
  }
});

// Each drawer section has an element of its own, so a change in one never
// rebuilds another (a half-typed field stays as it is).
registerRenderer(RENDER.drawer, () => {
  const host = $("drawer-sections");
  if (!host) return;
  for (const s of drawerSections) {
    let el = document.getElementById(`drawer-section-${s.order}`);
    if (!el) {
      el = document.createElement("div");
      el.id = `drawer-section-${s.order}`;
      const next = [...host.children].find((c) => Number(c.id.split("-").pop()) > s.order);
      host.insertBefore(el, next ?? null);
    }
    let markup = "";
    try {
      markup = s.render();
    } catch (err) {
      console.warn("drawer section", s.order, err);
    }
    setHTML(el, markup);
    el.hidden = !markup;
    if (s.after) s.after(el);
  }
});

// One listener for every generated control.
export function installEventHandlers() {
  document.addEventListener("click", (ev) => {
    const el = ev.target instanceof Element ? ev.target.closest("[data-action]") : null;
    if (!el || el.disabled) return;
    const entry = actions.get(el.dataset.action);
    if (!entry) return;
    if (!entry.bubble) ev.stopPropagation();
    if (el.tagName === "A") ev.preventDefault();
    entry.handle(el, ev);
  });
  // Icons that fail to load leave the letter avatar.
  document.addEventListener(
    "error",
    (ev) => {
      const el = ev.target;
      if (el instanceof HTMLImageElement && el.classList.contains("drop-on-error")) el.remove();
    },
    true,
  );
  document.addEventListener("keydown", onKey);
}

function typingTarget() {
  const el = document.activeElement;
  if (!el || el === document.body) return false;
  return el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName);
}

function onKey(ev) {
  if (ev.key === "Escape") {
    if (state.disclaimerModalOpen) {
      if (state.disclaimerCanDismiss) closeDisclaimer();
      ev.preventDefault();
      return;
    }
    for (const e of escapes) {
      if (e.isOpen()) {
        e.close();
        ev.preventDefault();
        return;
      }
    }
    return;
  }
  if ((ev.key === "ArrowLeft" || ev.key === "ArrowRight") && !ev.altKey && !ev.ctrlKey && !ev.metaKey && !ev.shiftKey) {
    if (typingTarget() || state.tab !== 1 || !roundStepper) return;
    if (state.disclaimerModalOpen || state.sideDrawerOpen || anyOverlayOpen()) return;
    const history = Array.isArray(state.damage?.history) ? state.damage.history : [];
    if (history.length < 2) return;
    ev.preventDefault();
    roundStepper(ev.key === "ArrowLeft" ? -1 : 1);
  }
}

// The disclaimer gate's dialog lives in the look module; the shell only needs
// to close it from the keyboard.
let disclaimerCloser = () => {};
export function setDisclaimerCloser(fn) {
  disclaimerCloser = fn;
}
function closeDisclaimer() {
  disclaimerCloser();
}

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A storage that refuses leaves the defaults.
  }
}

export function button(label, action, data = {}, cls = "btn") {
  const attrs = Object.entries(data)
    .map(([k, v]) => ` data-${k}="${esc(v)}"`)
    .join("");
  return `<button type="button" class="${cls}" data-action="${action}"${attrs}>${label}</button>`;
}
