// Side bets (把挂 / 单挑) on the 对局 tab, their form and the toolbar's
// creator, and the bottom drawer that edits a personal factor and shows the
// open factor vote.
import { esc, fmtFactor, fmtRatio, fmtRatioPair, modeLabel } from "../../common/format.js";
import { buildHookPreviewText, clampFactor, clampRatio, countedPlayers } from "./10-rules.js";
import {
  $,
  RENDER,
  applyOwnDamage,
  isReadOnlyCheckout,
  onAccountSwitch,
  onOfflineCheckout,
  registerAction,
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
import { groupOf, playerById } from "./50-match.js";

const RATIO_PRESETS = [[100, 100], [100, 120], [100, 150], [100, 200], [150, 100], [200, 100]];
const FACTOR_PRESETS = [100, 115, 125, 150, 200, 300];

state.editingPlayerId = null;
state.draftFactor = 100;
state.voteDrawerCollapsed = false;
state.lastVoteId = null;
state.drawerRenderKey = "";
state.hookFormOpen = false;
state.editingHookId = null;
state.hookDraft = freshDraft();

function freshDraft() {
  return { a: "", b: "", ratioA: 100, ratioB: 150, usePersonalFactor: false, singleRound: false, note: "" };
}

function closeHookForm() {
  state.hookFormOpen = false;
  state.editingHookId = null;
}

onAccountSwitch(() => {
  closeHookForm();
  state.editingPlayerId = null;
});
onOfflineCheckout(() => {
  closeHookForm();
  state.editingPlayerId = null;
});

// The settlement tab offers its own round hook form; it sets this hook.
export const roundHookForm = { open: () => {} };

function counted() {
  return countedPlayers(state.damage);
}

function isSoloPicked() {
  return state.damage?.mode === "solo";
}

function groupLabel(playerId) {
  const g = groupOf(playerId);
  if (!g) return "";
  return g.outsideMain ? "场外位" : String(g.label ?? "");
}

function hooksOf(d) {
  return Array.isArray(d?.hooks) ? d.hooks : [];
}

function validActiveRound(d) {
  const r = d?.activeRound;
  return r && r.id && !r.isRemake ? r : null;
}

function thinClientRoster(d) {
  return d?.rosterSource === "lcu" && !d.isDemo && !d.placeholder && counted().length < 2;
}

function outsideGroup(d) {
  return (Array.isArray(d?.groups) ? d.groups : []).find((g) => g.outsideMain);
}

// ---- hooks section

function hookScore(h, d) {
  const entries = Array.isArray(d?.leaderboard?.hookEntries) ? d.leaderboard.hookEntries : [];
  const e = entries.find(
    (x) =>
      Boolean(x.singleRound) === Boolean(h.singleRound) &&
      ((x.playerAId === h.playerAId && x.playerBId === h.playerBId) || (x.playerAId === h.playerBId && x.playerBId === h.playerAId)),
  );
  if (!e) return "";
  const same = e.playerAId === h.playerAId;
  const a = same ? e.winsA : e.winsB;
  const b = same ? e.winsB : e.winsA;
  const draws = Number(e.draws) > 0 ? ` (${Number(e.draws)}平)` : "";
  return `<span class="chip">今晚 ${Number(a) || 0} : ${Number(b) || 0}${draws}</span>`;
}

function hookCard(h, d) {
  const a = playerById(h.playerAId);
  const b = playerById(h.playerBId);
  if (!a || !b) return "";
  const withGroup = (p) => (isSoloPicked() || !groupLabel(p.id) ? esc(p.name) : `${esc(p.name)} [${esc(groupLabel(p.id))}]`);
  const excluded = a.excluded || b.excluded;
  const faded = !h.active || excluded ? " faded" : "";
  const kind = h.singleRound
    ? '<span class="chip accent" title="单局单挑：下一局结算完成后自动停用">单局单挑</span>'
    : '<span class="chip ok" title="持续把挂：每局自动结算并累计今晚比分">持续把挂</span>';
  const tags = [
    h.usePersonalFactor ? '<span class="chip">叠加个人系数</span>' : "",
    hookScore(h, d),
    !h.active ? `<span class="chip warn">${h.singleRound ? "本局已结" : "已暂停"}</span>` : "",
    excluded ? '<span class="chip danger">含已排除路人</span>' : "",
    h.note ? `<span class="muted">· ${esc(h.note)}</span>` : "",
  ].join("");
  const toggle = h.active ? "暂停" : h.singleRound ? "再挂一局" : "启用";
  const id = esc(h.id);
  return `<div class="hook-card${faded}">
    <div class="hook-line">${kind}<span class="hook-players">${withGroup(a)} <span class="muted">vs</span> ${withGroup(b)}</span><span class="hook-ratio">${fmtRatioPair(h.ratioA, h.ratioB)}</span>${tags}</div>
    <div class="hook-actions"><button type="button" class="btn small" data-action="hook-swap" data-hook="${id}" title="对调双方">⇄ 对调</button><button type="button" class="btn small" data-action="hook-edit" data-hook="${id}">改比例</button><button type="button" class="btn small" data-action="hook-toggle" data-hook="${id}">${toggle}</button><button type="button" class="btn small danger" data-action="hook-delete" data-hook="${id}">删除</button></div>
    <div class="muted hook-rule">计算公式：${esc(buildHookPreviewText(a.name, b.name, h.ratioA, h.ratioB, h.usePersonalFactor))}</div></div>`;
}

function repairDraftPlayers() {
  const list = counted();
  const draft = state.hookDraft;
  if (!list.some((p) => p.id === draft.a)) draft.a = list[0]?.id ?? "";
  if (draft.b === draft.a || !list.some((p) => p.id === draft.b)) draft.b = list.find((p) => p.id !== draft.a)?.id ?? "";
}

function formTitle() {
  if (state.editingHookId) return "修改把挂 / 单挑（类型 · 对象 · 几比几）";
  return state.hookDraft.singleRound ? "新建单局单挑（只算下一局，打完自动停）" : "新建持续把挂（每局自动结算，累计今晚比分）";
}

function draftRule() {
  const d = state.hookDraft;
  return buildHookPreviewText(playerById(d.a)?.name ?? "A", playerById(d.b)?.name ?? "B", d.ratioA, d.ratioB, d.usePersonalFactor);
}

function hookFormMarkup(d) {
  const list = counted();
  if (list.length < 2) return `<div class="hook-form card-inset"><div class="muted">至少需要 2 位有效参战玩家才能新增把挂。</div></div>`;
  repairDraftPlayers();
  const draft = state.hookDraft;
  const option = (p, chosen) => {
    const label = isSoloPicked() || !groupLabel(p.id) ? p.name : `${p.name} · ${groupLabel(p.id)}`;
    return `<option value="${esc(p.id)}"${p.id === chosen ? " selected" : ""}>${esc(label)}</option>`;
  };
  const presets = RATIO_PRESETS.map(
    ([a, b]) => `<button type="button" class="chip preset${draft.ratioA === a && draft.ratioB === b ? " active" : ""}" data-action="hook-preset" data-a="${a}" data-b="${b}">${fmtRatio(a)} : ${fmtRatio(b)}</button>`,
  ).join("");
  const round = validActiveRound(d);
  const applyBtn = round
    ? `<button type="button" class="btn" data-action="hook-save-apply" title="保存并立即套用到第 ${esc(round.roundNumber)} 局结算">保存并套用到第 ${esc(round.roundNumber)} 局</button>`
    : "";
  const primary = state.editingHookId ? "保存修改" : draft.singleRound ? "确认添加单局单挑" : "确认添加持续把挂";
  return `<div class="hook-form card-inset">
    <div class="hook-form-title"><strong>${formTitle()}</strong></div>
    <div class="btn-row"><button type="button" class="mode-pill${draft.singleRound ? "" : " active"}" data-action="hook-kind" data-kind="persistent">⚔️ 持续把挂（每局自动算 · 累计比分）</button><button type="button" class="mode-pill${draft.singleRound ? " active" : ""}" data-action="hook-kind" data-kind="single">⚔️ 单局单挑 / 临挂（只算这一局）</button></div>
    <div class="hook-pick"><label>玩家 A<select class="input" id="hook-a">${list.map((p) => option(p, draft.a)).join("")}</select></label>
    <button type="button" class="icon-btn" data-action="hook-form-swap" title="对调双方">⇄</button>
    <label>玩家 B（对手）<select class="input" id="hook-b">${list.filter((p) => p.id !== draft.a).map((p) => option(p, draft.b)).join("")}</select></label></div>
    <div class="hook-ratio-row">几比几伤害比：<input class="input ratio" id="hook-ra" type="number" min="0.1" max="10" step="0.1" value="${draft.ratioA / 100}"> : <input class="input ratio" id="hook-rb" type="number" min="0.1" max="10" step="0.1" value="${draft.ratioB / 100}"><span class="presets" id="hook-presets">${presets}</span></div>
    <label class="switch-row"><input type="checkbox" id="hook-pf"${draft.usePersonalFactor ? " checked" : ""}> 叠加个人系数（默认关闭，仅按原始伤害 × 几比几）</label>
    <input class="input" id="hook-note" maxlength="24" placeholder="备注（如 场外把挂 / 本局单挑）" value="${esc(draft.note)}">
    <div class="hook-preview" id="hook-preview">📐 ${esc(draftRule())}</div>
    <div class="btn-row end"><button type="button" class="btn" data-action="hook-cancel">取消</button>${applyBtn}<button type="button" class="btn primary" data-action="hook-save">${primary}</button></div></div>`;
}

// The form is rebuilt only when what it offers changes, never while typing.
function hookFormKey(d) {
  const list = counted();
  return JSON.stringify([
    state.hookFormOpen, state.editingHookId, state.hookDraft.singleRound, state.hookDraft.a, state.hookDraft.b,
    list.map((p) => [p.id, p.name, groupLabel(p.id)]), d?.mode, validActiveRound(d)?.roundNumber ?? 0, state.hookFormNonce ?? 0,
  ]);
}

function updateFormInPlace() {
  const preview = $("hook-preview");
  if (preview) preview.textContent = `📐 ${draftRule()}`;
  document.querySelectorAll("#hook-presets .preset").forEach((el) => {
    el.classList.toggle("active", Number(el.dataset.a) === state.hookDraft.ratioA && Number(el.dataset.b) === state.hookDraft.ratioB);
  });
}

registerRenderer(RENDER.match + 1, () => {
  const host = $("match-hooks");
  const d = state.damage;
  if (!host || !d) return;
  const hooks = hooksOf(d);
  // The frame is written through setHTML too: it only clears what it wrote,
  // and the read-only checkout must not keep the section's buttons.
  if (isReadOnlyCheckout() || (thinClientRoster(d) && !hooks.length)) {
    setHTML(host, "");
    return;
  }
  setHTML(host, '<div class="card hooks-section" id="hooks-section"><div id="hooks-head"></div><div id="hook-form-host"></div><div id="hook-list"></div></div>');
  const round = validActiveRound(d);
  const anyActive = hooks.some((h) => h.active);
  const applyAll = round && anyActive && !thinClientRoster(d)
    ? `<button type="button" class="btn" data-action="hook-apply-round" title="将当前已启用的把挂/单挑立即套用到本局结算中重新验算">套用到第 ${esc(round.roundNumber)} 局重算</button>`
    : "";
  const newOpen = state.hookFormOpen && !state.editingHookId;
  setHTML(
    $("hooks-head"),
    `<div class="card-head"><div><strong>⚔️ 把挂 / 单挑（1v1 伤害单挑 · 不限分组）</strong><div class="muted">持续把挂每局自动累计比分；单局单挑只算下一局，均支持任意几比几</div></div>
    <div class="btn-row">${applyAll}<button type="button" class="btn" data-action="hook-new-single">+ 单局单挑</button><button type="button" class="btn primary" data-action="hook-new">${newOpen ? "收起编辑" : "+ 新增把挂"}</button></div></div>`,
  );
  const formHost = $("hook-form-host");
  if (state.hookFormOpen) {
    const key = hookFormKey(d);
    if (formHost.dataset.key !== key) {
      formHost.dataset.key = key;
      formHost.innerHTML = hookFormMarkup(d);
    }
  } else if (formHost.dataset.key !== "") {
    formHost.dataset.key = "";
    formHost.innerHTML = "";
  }
  const cards = hooks.map((h) => hookCard(h, d)).join("");
  setHTML(
    $("hook-list"),
    hooks.length
      ? `<div class="hook-list">${cards}</div>`
      : '<div class="muted">暂未设置把挂 / 单挑。点右上角「+ 新增把挂」（跨局累计比分）或「+ 单局单挑」（只算下一局），也可点任意玩家行末的「挂」快速绑定任意几比几伤害比（如 <span class="nowrap">1 : 1</span>、<span class="nowrap">1 : 1.5</span>、<span class="nowrap">1 : 2</span>）。</div>',
  );
});

function scrollToHooks() {
  requestAnimationFrame(() => $("hooks-section")?.scrollIntoView({ block: "center", behavior: "instant" }));
}

function openNewHook(single) {
  const d = state.damage;
  if (state.hookFormOpen && !state.editingHookId && state.hookDraft.singleRound === single) {
    closeHookForm();
    renderAll(false);
    return;
  }
  const list = counted();
  if (list.length < 2) {
    showToast("当前实时大厅不足 2 人，车友进房后可在对局页挂把挂；补挂历史局请到「结算」页原地操作");
    return;
  }
  const wasOpenNew = state.hookFormOpen && !state.editingHookId;
  const outside = outsideGroup(d);
  const outsideFirst = outside ? list.find((p) => outside.playerIds?.includes(p.id)) : null;
  if (wasOpenNew) {
    // The open form only switches its kind, keeping what was chosen.
    setKind(single);
  } else {
    const a = outsideFirst?.id ?? list[0].id;
    state.hookDraft = {
      ...freshDraft(),
      a,
      b: list.find((p) => p.id !== a)?.id ?? "",
      ratioA: 100,
      ratioB: 100,
      singleRound: single,
      note: single ? "本局单挑" : outside ? "场外独立单挑" : "",
    };
  }
  state.hookFormOpen = true;
  state.editingHookId = null;
  bumpForm();
  renderAll(false);
}

function bumpForm() {
  state.hookFormNonce = (state.hookFormNonce ?? 0) + 1;
}

function setKind(single) {
  const draft = state.hookDraft;
  if (!state.editingHookId) {
    if (single && (!draft.note || draft.note === "场外独立单挑")) draft.note = "本局单挑";
    if (!single && draft.note === "本局单挑") draft.note = "";
  }
  draft.singleRound = single;
}

registerAction("hook-new", () => openNewHook(false));
registerAction("hook-new-single", () => openNewHook(true));
registerAction("hook-kind", (el) => {
  setKind(el.dataset.kind === "single");
  bumpForm();
  renderAll(false);
});

registerAction("quick-hook", (el) => {
  const list = counted();
  if (list.length < 2) {
    showToast("至少需要 2 位有效参战玩家");
    return;
  }
  const a = el.dataset.player;
  state.hookDraft = { ...freshDraft(), a, b: list.find((p) => p.id !== a)?.id ?? "", ratioA: 100, ratioB: 100 };
  state.hookFormOpen = true;
  state.editingHookId = null;
  bumpForm();
  renderAll(false);
  scrollToHooks();
});

registerAction("hook-creator", () => {
  const d = state.damage;
  if (!state.hookFormOpen) {
    if (counted().length >= 2) {
      openNewHook(false);
    } else if (validActiveRound(d)) {
      switchTab(1);
      roundHookForm.open();
      showToast("当前大厅不足 2 人，已切换到「结算」页原地补挂");
      return;
    } else {
      showToast("当前大厅不足 2 人，车友进房后可在对局页挂把挂；补挂历史局请先导入战绩后在「结算」页操作");
      return;
    }
  }
  scrollToHooks();
});

registerAction("hook-edit", (el) => {
  const h = hooksOf(state.damage).find((x) => x.id === el.dataset.hook);
  if (!h) return;
  state.hookDraft = {
    a: h.playerAId,
    b: h.playerBId,
    ratioA: clampRatio(h.ratioA ?? 100),
    ratioB: clampRatio(h.ratioB ?? 100),
    usePersonalFactor: Boolean(h.usePersonalFactor),
    singleRound: Boolean(h.singleRound),
    note: h.note ?? "",
  };
  state.hookFormOpen = true;
  state.editingHookId = h.id;
  bumpForm();
  renderAll(false);
  scrollToHooks();
});

registerAction("hook-cancel", () => {
  closeHookForm();
  renderAll(false);
});
registerEscape(90, () => state.hookFormOpen, () => {
  closeHookForm();
  renderAll(false);
});

registerAction("hook-form-swap", () => {
  const d = state.hookDraft;
  [d.a, d.b] = [d.b, d.a];
  [d.ratioA, d.ratioB] = [d.ratioB, d.ratioA];
  bumpForm();
  renderAll(false);
});

registerAction("hook-preset", (el) => {
  state.hookDraft.ratioA = Number(el.dataset.a);
  state.hookDraft.ratioB = Number(el.dataset.b);
  const ra = $("hook-ra");
  const rb = $("hook-rb");
  if (ra) ra.value = String(state.hookDraft.ratioA / 100);
  if (rb) rb.value = String(state.hookDraft.ratioB / 100);
  updateFormInPlace();
});

// A ratio field counts only inside 0.1 to 10; otherwise the form keeps its ratio.
function ratioFromField(value, previous) {
  const n = Math.round(Number(value) * 100);
  return Number.isFinite(n) && n >= 10 && n <= 1000 ? n : previous;
}

document.addEventListener("input", (ev) => {
  const el = ev.target;
  if (!(el instanceof HTMLElement)) return;
  const draft = state.hookDraft;
  switch (el.id) {
    case "hook-ra":
      draft.ratioA = ratioFromField(el.value, draft.ratioA);
      break;
    case "hook-rb":
      draft.ratioB = ratioFromField(el.value, draft.ratioB);
      break;
    case "hook-note":
      draft.note = el.value;
      return;
    case "hook-pf":
      draft.usePersonalFactor = el.checked;
      break;
    case "factor-slider":
      setDraftFactor(Number(el.value));
      return;
    default:
      return;
  }
  updateFormInPlace();
});

document.addEventListener("change", (ev) => {
  const el = ev.target;
  if (!(el instanceof HTMLElement)) return;
  if (el.id === "hook-a") state.hookDraft.a = el.value;
  else if (el.id === "hook-b") state.hookDraft.b = el.value;
  else if (el.id === "hook-pf") state.hookDraft.usePersonalFactor = el.checked;
  else return;
  repairDraftPlayers();
  bumpForm();
  renderAll(false);
});

async function recomputeWithHooks() {
  const d = state.damage;
  const round = validActiveRound(d);
  if (!round) return;
  const mode = d.mode || round.mode || "2+2+1";
  const live = d && !d.isDemo && !d.placeholder && counted().length >= 2;
  const answer = await send("/api/damage/round/recompute", { roundId: round.id, mode, syncLiveMode: live, syncCurrentHooks: true }, (a) =>
    `已按当前把挂与「${modeLabel(a?.activeRound?.mode || mode)}」重新结算本局`,
  );
  if (!answer) return;
  applyOwnDamage(answer, true);
  switchTab(1);
}

async function saveHook(apply) {
  const draft = state.hookDraft;
  if (!draft.a || !draft.b || draft.a === draft.b) {
    showToast("请选择两位不同的参战玩家");
    return;
  }
  const body = {
    playerAId: draft.a,
    playerBId: draft.b,
    ratioA: draft.ratioA,
    ratioB: draft.ratioB,
    usePersonalFactor: draft.usePersonalFactor,
    singleRound: draft.singleRound,
    note: draft.note.trim().slice(0, 24),
  };
  const editing = state.editingHookId;
  const answer = editing
    ? await send("/api/damage/hook/update", { hookId: editing, ...body }, "已更新把挂 / 单挑设置")
    : await send("/api/damage/hook/add", body, draft.singleRound ? "已添加单局单挑，下一局结算后自动停用" : "已添加持续把挂，每局赛后自动按比例结算");
  if (!answer) return;
  closeHookForm();
  applyOwnDamage(answer);
  if (apply) await recomputeWithHooks();
}

registerAction("hook-save", () => saveHook(false));
registerAction("hook-save-apply", () => saveHook(true));
registerAction("hook-apply-round", () => recomputeWithHooks());

registerAction("hook-swap", async (el) => {
  const h = hooksOf(state.damage).find((x) => x.id === el.dataset.hook);
  if (!h) return;
  const answer = await send(
    "/api/damage/hook/update",
    { hookId: h.id, playerAId: h.playerBId, playerBId: h.playerAId, ratioA: h.ratioB ?? 100, ratioB: h.ratioA ?? 100 },
    "已对调把挂双方与比例",
  );
  if (answer) applyOwnDamage(answer);
});

registerAction("hook-toggle", async (el) => {
  const h = hooksOf(state.damage).find((x) => x.id === el.dataset.hook);
  if (!h) return;
  const answer = await send("/api/damage/hook/update", { hookId: h.id, active: !h.active }, h.active ? "已暂停该条把挂" : "已重新启用该条把挂");
  if (answer) applyOwnDamage(answer);
});

registerAction("hook-delete", async (el) => {
  const id = el.dataset.hook;
  const answer = await send("/api/damage/hook/delete", { hookId: id }, "已删除该条把挂");
  if (!answer) return;
  if (state.editingHookId === id) closeHookForm();
  applyOwnDamage(answer);
});

// ---- factor and vote drawer

function vote() {
  return state.damage?.activeVote ?? null;
}

function multiplierOf(playerId) {
  return Number(groupOf(playerId)?.multiplier ?? 1);
}

function setDraftFactor(v) {
  state.draftFactor = clampFactor(v);
  updateFactorInPlace();
}

function factorHint(p) {
  const chosen = state.draftFactor;
  return multiplierOf(p.id) > 1 ? `单人双倍预览：${fmtFactor(chosen)}× × 2 = ${fmtFactor(chosen * 2)}×` : "发起后需严格超过 2/3 赞成";
}

function updateFactorInPlace() {
  const p = playerById(state.editingPlayerId);
  if (!p) return;
  const readout = $("factor-readout");
  if (readout) readout.textContent = `${fmtFactor(state.draftFactor)}×`;
  const hint = $("factor-hint");
  if (hint) hint.textContent = factorHint(p);
  const slider = $("factor-slider");
  if (slider && Number(slider.value) !== state.draftFactor) slider.value = String(state.draftFactor);
  const start = $("vote-start");
  if (start) start.disabled = state.draftFactor === Number(p.factor ?? 100);
  document.querySelectorAll("#factor-drawer .factor-preset").forEach((el) => {
    el.classList.toggle("active", Number(el.dataset.factor) === state.draftFactor);
  });
}

function factorEditorMarkup(p) {
  const current = Number(p.factor ?? 100);
  const presets = FACTOR_PRESETS.map(
    (f) => `<button type="button" class="chip factor-preset${f === state.draftFactor ? " active" : ""}" data-action="factor-set" data-factor="${f}">${fmtFactor(f)}×</button>`,
  ).join("");
  return `<div class="fd-head"><strong>调整个人系数 · ${esc(p.name)}</strong><span class="chip">当前 ${fmtFactor(current)}×</span><button type="button" class="btn ghost" data-action="factor-close">收起</button></div>
    <div class="fd-body"><div class="factor-readout" id="factor-readout">${fmtFactor(state.draftFactor)}×</div>
    <input type="range" id="factor-slider" min="100" max="500" step="5" value="${state.draftFactor}">
    <div class="btn-row"><button type="button" class="chip" data-action="factor-step" data-step="-5">-0.05</button>${presets}<button type="button" class="chip" data-action="factor-step" data-step="5">+0.05</button></div>
    <div class="muted" id="factor-hint">${esc(factorHint(p))}</div>
    <div class="btn-row end"><button type="button" class="btn primary" id="vote-start" data-action="vote-start"${state.draftFactor === current ? " disabled" : ""}>发起系数投票</button></div></div>`;
}

function voteMarkup(v) {
  const pending = v.status === "pending";
  const doubled = multiplierOf(v.targetPlayerId) > 1;
  const chip = v.status === "approved"
    ? '<span class="chip ok">已通过生效</span>'
    : v.status === "rejected"
      ? '<span class="chip danger">已提前否决</span>'
      : `<span class="chip">需 ${esc(v.needed)}/${esc(v.totalVoters)} 票 (>2/3)</span>`;
  const pct = Math.min(100, Math.round((Number(v.yesCount) / Math.max(1, Number(v.needed))) * 100));
  const voters = (Array.isArray(v.voters) ? v.voters : []).map((x) => {
    const name = `${esc(x.name)}${x.isHost ? " 👑" : ""}`;
    let tail;
    if (x.choice === "yes") tail = `<span class="chip ok">${x.isHost ? "房主自动赞成" : "已赞成"}</span>`;
    else if (x.choice === "no") tail = '<span class="chip danger">已反对</span>';
    else if (pending) tail = `<button type="button" class="btn small primary" data-action="cast-vote" data-vote="${esc(x.playerId)}" data-approve="1">赞成</button><button type="button" class="btn small" data-action="cast-vote" data-vote="${esc(x.playerId)}" data-approve="0">反对</button>`;
    else tail = '<span class="muted">未投票</span>';
    return `<div class="voter">${name} ${tail}</div>`;
  });
  if (v.excludedPlayerId) voters.push(`<div class="voter muted">${esc(v.excludedName)} 当事非房主回避</div>`);
  return `<div class="fd-head"><strong>系数投票 · ${esc(v.targetName)} (${fmtFactor(v.oldFactor)}× → ${fmtFactor(v.proposedFactor)}×)</strong>${doubled ? `<span class="chip accent">单人双倍综合 ${fmtFactor(Number(v.proposedFactor) * 2)}×</span>` : ""}${chip}<button type="button" class="btn ghost" data-action="factor-close">收起</button></div>
    <div class="fd-body">${v.reason ? `<div class="muted">${esc(v.reason)}</div>` : ""}
    <div class="vote-bar ${esc(v.status)}"><span style="width:${pct}%"></span></div>
    <div class="voters">${voters.join("")}</div>
    <div class="btn-row end"><button type="button" class="btn" data-action="vote-cancel">${pending ? "撤销投票" : "完成关闭"}</button></div></div>`;
}

registerOverlay(() => !$("factor-drawer")?.hidden);

registerRenderer(RENDER.factorDrawer, () => {
  const el = $("factor-drawer");
  const pill = $("vote-pill");
  if (!el || !pill) return;
  const v = vote();
  if (v?.id && v.id !== state.lastVoteId) {
    state.lastVoteId = v.id;
    state.voteDrawerCollapsed = false;
  }
  if (!v) state.voteDrawerCollapsed = false;
  const onTab = state.tab === 0;
  // Leaving 对局 drops the factor editor's target unless a vote is open.
  if (!onTab && !v) state.editingPlayerId = null;
  const target = !v && state.editingPlayerId ? playerById(state.editingPlayerId) : null;
  if (!v && state.editingPlayerId && !target) state.editingPlayerId = null;
  let key = "";
  let markup = "";
  if (onTab && v && !state.voteDrawerCollapsed) {
    key = JSON.stringify(["vote", v, multiplierOf(v.targetPlayerId)]);
    if (key !== state.drawerRenderKey) markup = voteMarkup(v);
  } else if (onTab && target) {
    key = JSON.stringify(["factor", target.id, target.factor ?? 100, multiplierOf(target.id)]);
    if (key !== state.drawerRenderKey) markup = factorEditorMarkup(target);
  }
  if (key !== state.drawerRenderKey) {
    state.drawerRenderKey = key;
    el.innerHTML = markup;
  } else if (target) {
    updateFactorInPlace();
  }
  el.hidden = !key;
  document.documentElement.toggleAttribute("data-bottom-drawer", Boolean(key));
  const showPill = v?.status === "pending" && (state.voteDrawerCollapsed || !onTab);
  pill.hidden = !showPill;
  if (showPill) {
    const text = `投票进行中：${v.targetName} (${v.yesCount}/${v.needed}) · 点击展开`;
    if (pill.textContent !== text) pill.textContent = text;
  }
});

registerAction("open-factor", (el) => {
  const v = vote();
  if (v?.status === "pending") {
    state.voteDrawerCollapsed = false;
    showToast("当前有一项系数投票进行中，请先完成或撤销");
    renderAll(false);
    return;
  }
  const p = playerById(el.dataset.player);
  if (!p) return;
  state.editingPlayerId = p.id;
  state.draftFactor = clampFactor(p.factor ?? 100);
  state.drawerRenderKey = "";
  renderAll(false);
});

registerAction("factor-set", (el) => setDraftFactor(Number(el.dataset.factor)));
registerAction("factor-step", (el) => setDraftFactor(state.draftFactor + Number(el.dataset.step)));

async function closeFactorDrawer() {
  state.editingPlayerId = null;
  const v = vote();
  if (v && v.status !== "pending") {
    const answer = await send("/api/damage/vote/cancel", {});
    if (answer) applyOwnDamage(answer);
    return;
  }
  if (v) state.voteDrawerCollapsed = true;
  renderAll(false);
}

registerAction("factor-close", () => closeFactorDrawer());
registerEscape(70, () => !$("factor-drawer")?.hidden, () => closeFactorDrawer());

registerAction("vote-pill", () => {
  state.voteDrawerCollapsed = false;
  if (state.tab !== 0) switchTab(0);
  else renderAll(false);
});

registerAction("vote-start", async () => {
  const id = state.editingPlayerId;
  if (!id) return;
  const answer = await send("/api/damage/vote/start", { targetPlayerId: id, proposedFactor: state.draftFactor });
  if (!answer) return;
  state.editingPlayerId = null;
  applyOwnDamage(answer);
});

registerAction(
  "cast-vote",
  async (el) => {
    const answer = await send("/api/damage/vote/cast", { voterId: el.dataset.vote, approve: el.dataset.approve === "1" });
    if (!answer) return;
    const status = answer.activeVote?.status;
    if (status === "approved") showToast("投票通过！个人系数已即时生效");
    else if (status === "rejected") showToast("赞成票已无法超过 2/3，投票提前否决");
    applyOwnDamage(answer);
  },
  { bubble: true },
);

registerAction("vote-cancel", async () => {
  const answer = await send("/api/damage/vote/cancel", {}, "已关闭当前系数投票");
  if (answer) applyOwnDamage(answer);
});

