// The settlement tab (结算): one stored round at a time, its re-settling and
// edits in place, the round hook form and the manual-settlement dialog.
import { esc, fmtDuration, fmtFactor, fmtLedger, fmtLedgerSigned, fmtNum, fmtRatio, modeLabel } from "../../common/format.js";
import { buildHookPreviewText } from "./10-rules.js";
import {
  applyOwnDamage,
  disarm,
  isArmed,
  isReadOnlyCheckout,
  onAccountSwitch,
  onOfflineCheckout,
  paneOf,
  postJSON,
  registerAction,
  registerEscape,
  registerOverlay,
  registerTab,
  renderAll,
  setHTML,
  setRoundStepper,
  showToast,
  state,
  switchTab,
  takeDamage,
  twoClick,
} from "./20-shell.js";
import { avatar, clientConnected } from "./50-match.js";
import { roundHookForm } from "./55-hooks.js";
import {
  beginRoundSelection,
  failRoundSelection,
  finishRoundSelection,
  formatNeed,
  manualSettleBody,
  recomputeBody,
  roundHeadCount,
  roundHookRatio,
  roundMismatch,
  roundNets,
  roundSwitcherOptions,
  settledPlayers,
  stepRoundTarget,
} from "./62-settle-rules.js";

Object.assign(state, {
  lastActiveRoundId: "",
  pendingSelectRoundId: "",
  selectRoundSeq: 0,
  roundHookFormOpen: false,
  roundHookRoundId: "",
  roundHookDraft: null,
  manualSettleMode: "2+2+1",
  manualSettleOpen: false,
  manualRows: [],
});

// Each dialog of these views has its own host in the dialog layer, made on
// first use; its markup is a scrim (a click on it closes the dialog) around
// the card, whose own no-op action keeps clicks inside from reaching the scrim.
export function ensureModal(id) {
  let el = document.getElementById(id);
  if (!el) {
    el = document.createElement("div");
    el.id = id;
    (document.getElementById("dialogs") || document.body).appendChild(el);
  }
  return el;
}

export function modalMarkup(scrimAction, width, inner) {
  return (
    '<div class="modal-scrim" data-action="' + scrimAction + '"><div class="modal" role="dialog" aria-modal="true" data-action="modal-body" style="max-width:' +
    width + 'px">' + inner + "</div></div>"
  );
}

const SETTLE_FORMATS = ["2+2+1", "2+2", "solo", "custom10"];

function settleRoundTitleName(mode) {
  if (mode === "solo") return "各自为战";
  if (mode === "2+2") return "2+2 伤害结算";
  if (mode === "custom10") return "十人自定义结算";
  return "212 伤害结算";
}

function pct1(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n.toFixed(1) : "0.0";
}

function barWidth(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.max(0, Math.min(100, n)) : 0;
}

// ---- round selection ----

export async function selectSettlementRound(roundId, openSettle) {
  if (!roundId) return;
  disarm("deleteRound");
  state.roundHookFormOpen = false;
  const seq = beginRoundSelection(state, roundId);
  try {
    const answer = await postJSON("/api/damage/select-round", { roundId });
    if (!finishRoundSelection(state, seq)) return;
    takeDamage(answer);
    if (state.damage && state.damage.activeRound) state.lastActiveRoundId = state.damage.activeRound.id;
    if (openSettle) switchTab(1);
    renderAll(false);
  } catch (e) {
    if (failRoundSelection(state, seq)) showToast(e.message);
  }
}

function stepActiveRound(delta) {
  const history = (state.damage && state.damage.history) || [];
  const active = state.damage && state.damage.activeRound ? state.damage.activeRound.id : "";
  const target = stepRoundTarget(history, state.pendingSelectRoundId, active, delta);
  if (target) selectSettlementRound(target, false);
}

// ---- requests ----

async function recomputeRound(roundId, mode, syncCurrentHooks) {
  try {
    const answer = await postJSON("/api/damage/round/recompute", recomputeBody(state.damage, roundId, mode, syncCurrentHooks));
    const label = modeLabel(answer && answer.activeRound ? answer.activeRound.mode : mode);
    showToast(syncCurrentHooks ? "已按当前把挂与「" + label + "」重新结算本局" : "已切换为「" + label + "」并重新结算本局");
    applyOwnDamage(answer, true);
    return true;
  } catch (e) {
    showToast(e.message);
    return false;
  }
}

async function settlePost(url, body, toast) {
  try {
    const answer = await postJSON(url, body);
    if (toast) showToast(toast);
    applyOwnDamage(answer, true);
    return answer;
  } catch (e) {
    showToast(e.message);
    return null;
  }
}

function excludeRoundPlayer(playerId) {
  const round = state.damage && state.damage.activeRound;
  if (!round || !playerId) return;
  settlePost(
    "/api/damage/player/exclude",
    { playerId, excluded: true, recomputeRoundId: round.id },
    "已将该路人排除并重新计算本局排行",
  );
}

function restoreRoundPlayer(playerId) {
  const round = state.damage && state.damage.activeRound;
  if (!round || !playerId) return;
  settlePost("/api/damage/round/restore-player", { roundId: round.id, playerId }, "已将该玩家恢复计入本局并重算");
}

function deleteRoundHook(hookId) {
  const round = state.damage && state.damage.activeRound;
  if (!round || !hookId) return;
  settlePost("/api/damage/round/hook/delete", { roundId: round.id, hookId }, "已从本局移除该条把挂");
}

function deleteActiveRound() {
  const round = state.damage && state.damage.activeRound;
  if (!round) return;
  settlePost("/api/damage/round/delete", { roundId: round.id }, "已从算分板删除该局记录");
}

export async function copyTextSafe(text, toast) {
  if (!text) return;
  let done = false;
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      done = true;
    }
  } catch (e) {
    done = false;
  }
  if (!done) {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    try {
      done = document.execCommand("copy");
    } catch (e) {
      done = false;
    }
    area.remove();
  }
  showToast(done ? toast : "复制失败，请检查系统剪贴板权限");
}

// ---- markup ----

function settleToolbarHTML(round, readOnly) {
  const history = (state.damage && state.damage.history) || [];
  let html = '<div class="settle-tools">';
  if (round && history.length >= 2) {
    const at = history.findIndex((r) => r.id === round.id);
    const options = roundSwitcherOptions(history)
      .map((o) => '<option value="' + esc(o.id) + '"' + (o.id === round.id ? " selected" : "") + ">" + esc(o.label) + "</option>")
      .join("");
    html +=
      '<div class="round-switch">' +
      '<button class="btn small" data-action="settle-prev" title="上一局 (←)"' + (at <= 0 ? " disabled" : "") + ">‹</button>" +
      '<select id="settleRoundSelect" class="input select">' + options + "</select>" +
      '<button class="btn small" data-action="settle-next" title="下一局 (→)"' + (at < 0 || at >= history.length - 1 ? " disabled" : "") + ">›</button>" +
      "</div>";
  }
  if (round && !readOnly) {
    const armed = isArmed("deleteRound");
    html +=
      '<button class="btn small' + (armed ? " armed" : "") + '" data-action="settle-delete-round" title="从今晚记录中删除当前查看的这一局">' +
      (armed ? "确认删除第 " + esc(round.roundNumber) + " 局？" : "删除本局") +
      "</button>";
  }
  const hookDisabled = readOnly || !round || round.isRemake;
  html +=
    '<button class="btn small" data-action="settle-round-hook" title="直接在当前结算局原地补挂把挂或单局单挑，无需切回对局页"' +
    (hookDisabled ? " disabled" : "") + ">⚔️ 补挂把挂 / 单挑</button>";
  html += '<button class="btn small" data-action="settle-manual"' + (readOnly ? " disabled" : "") + ">录入 / 重开</button>";
  if (clientConnected()) html += '<button class="btn small" data-action="open-recent">选近期战绩</button>';
  html += '<button class="btn small" data-action="settle-copy"' + (round ? "" : " disabled") + ">复制战绩</button>";
  return html + "</div>";
}

function settleEmptyHTML() {
  const connected = clientConnected();
  const format = modeLabel((state.damage && state.damage.mode) || "2+2+1");
  const way = connected ? "导入近期战绩 / 手动录入" : "手动录入伤害 / 体验示例数据";
  const buttons = connected
    ? '<button class="btn primary" data-action="pull-latest">拉取最近一局战绩</button>' +
      '<button class="btn" data-action="open-recent">从账号近期战绩选择导入</button>'
    : '<button class="btn primary" data-action="settle-manual">手动录入伤害</button>' +
      '<button class="btn" data-action="settle-demo">体验示例数据</button>';
  return (
    '<div class="card settle-empty"><p>尚未产生结算记录。打完一局极地 / 海克斯大乱斗后将自动按你在「对局」页选择的「' +
    esc(format) + "」模式结算，或点下方直接" + esc(way) + "。</p>" +
    '<div class="btn-row">' + buttons + "</div></div>"
  );
}

function formatBarHTML(round) {
  const heads = roundHeadCount(round);
  let pills = "";
  for (const mode of SETTLE_FORMATS) {
    const need = formatNeed(mode);
    const short = need && heads < need;
    pills +=
      '<button type="button" class="mode-pill' + (round.mode === mode ? " active" : "") + '" data-action="recompute-mode" data-mode="' + esc(mode) + '"' +
      (short ? ' disabled title="本局只有 ' + heads + " 人，" + esc(modeLabel(mode)) + " 需要 " + need + ' 人"' : "") +
      ">" + esc(modeLabel(mode)) + "</button>";
  }
  let note = "";
  if (round.pickedMode && round.pickedMode !== round.mode) {
    note += '<span class="muted">选的是「' + esc(modeLabel(round.pickedMode)) + "」，本局只有 " + heads + " 人，自动按各自为战算</span>";
  }
  const mis = roundMismatch(state.damage, round);
  if (mis.mismatch) {
    note +=
      '<span class="warn-text">「对局」页当前是 ' + esc(modeLabel(mis.format)) + "</span>" +
      '<button class="btn small primary" data-action="recompute-mode" data-mode="' + esc(mis.format) + '">按「' +
      esc(modeLabel(mis.format)) + "」重算本局</button>";
  } else {
    note += '<span class="muted">点左侧可随时切换本局结算方式，原地重算不影响实时大厅</span>';
  }
  return '<div class="format-bar"><span class="label">本局结算方式：</span>' + pills + '<div class="format-note">' + note + "</div></div>";
}

function infoBarHTML(round) {
  if (!round.formulaSummary && !round.crewSummary) return "";
  let html = '<div class="info-bar">';
  if (round.formulaSummary) html += "<span>计分口径：" + esc(round.formulaSummary) + "</span>";
  if (round.crewSummary) {
    const src = round.crewSource;
    const kind = src === "L1_custom" ? "custom" : src === "solo" || src === "solo_override" ? "solo" : "crew";
    html += '<span class="crew-badge ' + kind + '">' + esc(round.crewSummary) + "</span>";
  }
  return html + "</div>";
}

function excludedBarHTML(round, readOnly) {
  const excluded = round.excludedPlayers || [];
  if (excluded.length) {
    if (readOnly) {
      return '<div class="excluded-bar">已排除路人：' + esc(excluded.map((p) => p.name).join("、")) + "</div>";
    }
    const chips = excluded
      .map(
        (p) =>
          '<span class="chip">' + esc(p.name) + withChampion(p) + " · " + fmtNum(p.rawDamage) +
          ' <button type="button" class="btn small" data-action="restore-round-player" data-player="' + esc(p.playerId) +
          '" title="点击将该玩家连同原始伤害恢复计入本局">↺ 恢复计入</button></span>',
      )
      .join("");
    return '<div class="excluded-bar">已排除路人（不计本局排行，可一键恢复）：' + chips + "</div>";
  }
  const names = round.excludedNames || [];
  return names.length ? '<div class="excluded-bar">已排除路人：' + esc(names.join("、")) + "</div>" : "";
}

function remarkButtonHTML(p, readOnly) {
  if (readOnly || !(p.gameName || p.name || p.puuid)) return "";
  return (
    '<button class="icon-btn remark-btn" data-action="remark-open" data-puuid="' + esc(p.puuid || "") + '" data-game="' +
    esc(p.gameName || p.name || "") + '" data-name="' + esc(p.name || "") +
    '" title="给这个游戏账号写备注（同一个人的几个号写同一个备注，就算一个人）">✏️</button>'
  );
}

function nameWithChampion(p) {
  return p.championName ? p.name + "(" + p.championName + ")" : p.name;
}

function withChampion(p) {
  return p.championName ? " (" + esc(p.championName) + ")" : "";
}

function bannedTagsHTML(p) {
  return (p.bannedAugments || []).map((a) => '<span class="chip danger">禁选海克斯：' + esc(a.cnName) + "</span>").join("");
}

function settledAvatar(p, size) {
  return avatar(p, size);
}

function barsHTML(rawLabel, rawBar, rawPct, scoredLabel, scoredBar, scoredPct) {
  return (
    '<div class="bars">' +
    '<div class="bar-row"><span>' + rawLabel + '</span><div class="bar"><i class="raw" style="width:' + barWidth(rawBar) + '%"></i></div><b>' + pct1(rawPct) + "%</b></div>" +
    '<div class="bar-row"><span>' + scoredLabel + '</span><div class="bar"><i class="scored" style="width:' + barWidth(scoredBar) + '%"></i></div><b>' + pct1(scoredPct) + "%</b></div>" +
    "</div>"
  );
}

function soloBodyHTML(round, readOnly) {
  const ranking = round.soloRanking || [];
  const winners = ranking.filter((e) => e.isWinner);
  const lead = winners[0] || ranking[0];
  let html = '<div class="hero">';
  html += '<div class="hero-avatars">' + winners.map((e) => settledAvatar(e.player || {}, 46)).join("") + "</div>";
  html += '<div class="hero-text"><div class="hero-title">🏆 第 1 名 · 各自为战共 ' + ranking.length + " 人</div>";
  html += "<div>" + esc(winners.map((e) => nameWithChampion(e.player || {})).join(" · ")) + "</div>";
  if (lead) {
    const p = lead.player || {};
    html +=
      '<div class="muted">原始伤害 ' + fmtNum(p.rawDamage) + "（占比 " + pct1(lead.rawSharePct) + "%）× 系数 " + fmtFactor(p.personalFactor) +
      " → 计分占比 " + pct1(lead.scoredSharePct) + "%</div>";
  }
  html += '</div><div class="score-box"><span>个人最终计分</span><b>' + (lead ? fmtNum((lead.player || {}).scoredDamage) : "—") + "</b></div></div>";
  html +=
    '<div class="legend"><span><i class="raw"></i>个人原始伤害占比</span><span><i class="scored"></i>个人系数后计分占比</span><span>同刻度横条（满格 ' +
    esc(round.scaleMaxPct || 50) + "%）</span></div>";
  const canExclude = !readOnly && ranking.length > 2;
  for (const e of ranking) {
    const p = e.player || {};
    const rankClass = e.rank === 1 ? " first" : e.rank === 2 ? " second" : "";
    const gap = e.rank === 1 || !e.gapToFirst ? "本局第 1 名" : "距第 1 名差 " + fmtNum(e.gapToFirst);
    html += '<div class="rank-card' + (e.isWinner ? " winner" : "") + '">';
    html += '<span class="rank-badge' + rankClass + '">#' + esc(e.rank) + "</span>";
    html += settledAvatar(p, 32);
    html += '<div class="rank-main"><div class="rank-name"><b' + (p.gameName && p.gameName !== p.name ? ' title="游戏ID：' + esc(p.gameName) + '"' : "") + ">" + esc(p.name) + "</b>" + remarkButtonHTML(p, readOnly);
    html += '<span class="muted">' + esc(p.championName || "") + " " + esc(p.kills || 0) + "/" + esc(p.deaths || 0) + "/" + esc(p.assists || 0) + "</span>";
    if (e.isWinner) html += '<span class="chip accent">🏆 第 1 名</span>';
    html += bannedTagsHTML(p) + "</div>";
    html += '<div class="muted">原始 ' + fmtNum(p.rawDamage) + " × 个人系数 " + fmtFactor(p.personalFactor) + " = " + fmtNum(p.scoredDamage) + " · " + gap + "</div>";
    html += barsHTML("原始伤害占比", e.rawBarPct, e.rawSharePct, "个人计分占比", e.scoredBarPct, e.scoredSharePct) + "</div>";
    html += '<div class="rank-score' + (e.isWinner ? " accent" : "") + '">' + fmtNum(p.scoredDamage) + "</div>";
    if (canExclude) {
      html += '<button class="btn small" data-action="exclude-round-player" data-player="' + esc(p.playerId) + '" title="将该玩家标记为路人并重算本局排行">路人重算</button>';
    }
    html += "</div>";
  }
  return html;
}

function groupsBodyHTML(round, readOnly) {
  const groups = round.groups || [];
  const winners = groups.filter((g) => g.isWinner);
  const lead = winners[0] || groups[0];
  const doubled = (g) => Number(g.multiplier) > 1;
  const winnerPlayers = winners.flatMap((g) => g.players || []);
  let html = '<div class="hero"><div class="hero-avatars">' + winnerPlayers.map((p) => settledAvatar(p, 46)).join("") + "</div>";
  html += '<div class="hero-text"><div class="hero-title">🏆 本局获胜 · ' + esc(winners.map((g) => g.label + (doubled(g) ? " · 单人双倍" : "")).join(" / ")) + "</div>";
  html += "<div>" + esc(winnerPlayers.map(nameWithChampion).join(" · ")) + "</div>";
  if (lead) {
    html += '<div class="muted">原始伤害 ' + fmtNum(lead.rawDamage) + "（占比 " + pct1(lead.rawSharePct) + "%）→ 最终计分占比 " + pct1(lead.scoredSharePct) + "%</div>";
  }
  html += '</div><div class="score-box"><span>最终计分伤害</span><b>' + (lead ? fmtNum(lead.scoredDamage) : "—") + "</b></div></div>";
  html +=
    '<div class="legend"><span><i class="raw"></i>原始对英雄伤害占比</span><span><i class="scored"></i>系数 / 双倍后最终计分占比</span><span>同刻度横条（满格 ' +
    esc(round.scaleMaxPct || 50) + "%）</span></div>";
  const groupPlayers = groups.reduce((n, g) => n + (g.players || []).length, 0);
  const canExclude = !readOnly && round.mode !== "custom10" && groupPlayers > 2;
  html += '<div class="group-cards">';
  groups.forEach((g, i) => {
    const subtitle = String(g.subtitle || "").replace(" · 单人双倍", "");
    html += '<div class="group-card' + (g.isWinner ? " winner" : "") + '">';
    html += '<div class="group-head"><span class="rank-badge' + (i === 0 ? " first" : i === 1 ? " second" : "") + '">' + (i + 1) + "</span>";
    html += "<b>" + esc(g.label) + "</b>";
    if (subtitle && subtitle !== "各自为战") html += '<span class="muted">' + esc(subtitle) + "</span>";
    if (doubled(g)) html += '<span class="chip accent">×2 单人双倍</span>';
    if (g.isWinner) html += '<span class="chip ok">本局胜出</span>';
    html += '<span class="grow"></span><span class="muted">原始 ' + fmtNum(g.rawDamage) + '</span><b class="group-score">' + fmtNum(g.scoredDamage) + "</b></div>";
    html += barsHTML("原始伤害占比", g.rawBarPct, g.rawSharePct, "最终计分占比", g.scoredBarPct, g.scoredSharePct);
    for (const p of g.players || []) {
      html += '<div class="player-pill">' + settledAvatar(p, 32) + '<div class="pill-main"><div><b>' + esc(p.name) + "</b>" + remarkButtonHTML(p, readOnly) + "</div>";
      html +=
        '<div class="muted">' + (p.floor ? esc(p.floor) + "楼 · " : "") + esc(p.championName || "") + " " + esc(p.kills || 0) + "/" + esc(p.deaths || 0) + "/" + esc(p.assists || 0) + "</div>";
      html +=
        '<div class="muted">原始 ' + fmtNum(p.rawDamage) + " × " + fmtFactor(p.personalFactor) + "×" + (doubled(g) ? " × 2" : "") + " = " + fmtNum(p.scoredDamage) + "</div>" +
        bannedTagsHTML(p) + "</div>";
      if (canExclude) {
        html += '<button class="btn small" data-action="exclude-round-player" data-player="' + esc(p.playerId) + '" title="将该玩家标为路人并重算本局">×路人</button>';
      }
      html += "</div>";
    }
    html += "</div>";
  });
  html += "</div>";
  const outside = round.outsidePlayers || [];
  if (outside.length) {
    html +=
      '<div class="outside-line">场外把挂位（不计主局）：' +
      outside.map((p) => '<span class="chip">' + esc(p.name) + withChampion(p) + " · 原始 " + fmtNum(p.rawDamage) + "</span>").join("") +
      "</div>";
  }
  return html;
}

function roundLedgerHTML(round) {
  const lines = round.ledger || [];
  if (!lines.length && !round.ledgerNote) return "";
  const rule = (state.damage && state.damage.ledgerRule) || {};
  const unit = round.ledgerUnit || rule.unit || "分";
  let html = '<div class="card ledger-card"><div class="card-head"><b>本局算分 · 自动累计</b><span class="muted">散场在「总榜」统一清分 · 主局 ' +
    fmtLedger(rule.mainStake || 0) + esc(unit) + " · 单挑 " + fmtLedger(rule.hookStake || 0) + esc(unit) + "</span></div>";
  for (const l of lines) {
    html +=
      '<div class="ledger-line"><span>' + esc(l.fromName) + " → " + esc(l.toName) + "</span><b>" + fmtLedger(l.amount) + " " + esc(unit) + "</b>" +
      (l.note ? '<span class="muted">' + esc(l.note) + "</span>" : "") + "</div>";
  }
  if (round.ledgerNote) html += '<div class="warn-text">' + esc(round.ledgerNote) + "</div>";
  const nets = roundNets(lines);
  if (nets.length) {
    html += '<div class="chips">' + nets.map((n) => '<span class="chip' + (n.net > 0 ? " positive" : "") + '">' + esc(n.name) + " " + fmtLedgerSigned(n.net) + "</span>").join("") + "</div>";
  }
  return html + "</div>";
}

function roundHooksHTML(round, readOnly) {
  const results = round.hookResults || [];
  if (!results.length) return "";
  let html = '<div class="card hooks-card"><div class="card-head"><b>⚔️ 本局独立把挂 / 单挑结算（几比几透明计算）</b><span class="muted">独立于主局胜负，支持原地补挂或删除</span></div>';
  for (const h of results) {
    const draw = !h.winnerId || h.winnerId === "draw";
    html += '<div class="hook-result"><div class="hook-result-head">';
    html += '<span class="chip">' + (h.singleRound ? "单局单挑" : "持续把挂") + "</span>";
    html += "<b>" + esc(h.playerAName) + " vs " + esc(h.playerBName) + "</b><span class=\"nowrap\">" + esc(h.ratioLabel || "") + "</span>";
    if (h.usePersonalFactor) html += '<span class="chip">含个人系数</span>';
    if (h.note) html += '<span class="muted">· ' + esc(h.note) + "</span>";
    html += '<span class="grow"></span><span class="' + (draw ? "muted" : "accent-text") + '">' + (draw ? "平局" : "🏆 " + esc(h.winnerName) + " 胜") + "</span>";
    if (h.hookId && !readOnly) {
      html += '<button class="btn small" data-action="round-hook-delete" data-hook="' + esc(h.hookId) + '" title="从本局移除该条把挂">删除</button>';
    }
    html += "</div>";
    if (h.formulaText) html += "<div><b>" + esc(h.formulaText) + "</b></div>";
    if (h.ruleSummary) html += '<div class="muted">' + esc(h.ruleSummary) + "</div>";
    html += "</div>";
  }
  return html + "</div>";
}

// ---- round hook form ----

function openRoundHookForm() {
  const round = state.damage && state.damage.activeRound;
  if (!round || round.isRemake) return showToast("请先在结算页选中一局有效对局");
  const players = settledPlayers(round);
  if (players.length < 2) return showToast("本局有效参战玩家不足 2 人，无法补挂把挂");
  if (state.roundHookFormOpen && state.roundHookRoundId === round.id) {
    state.roundHookFormOpen = false;
    renderSettle();
    return;
  }
  state.roundHookFormOpen = true;
  state.roundHookRoundId = round.id;
  state.roundHookDraft = {
    playerAId: players[0].playerId,
    playerBId: players[1].playerId,
    ratioA: 100,
    ratioB: 150,
    usePersonalFactor: false,
    singleRound: true,
    note: "",
  };
  renderSettle(true);
  const form = document.getElementById("roundHookForm");
  if (form) form.scrollIntoView({ block: "center", behavior: "smooth" });
}

function repairRoundHookDraft(players) {
  const d = state.roundHookDraft;
  const ids = players.map((p) => p.playerId);
  if (!ids.includes(d.playerAId)) d.playerAId = ids[0] || "";
  if (!ids.includes(d.playerBId) || d.playerBId === d.playerAId) d.playerBId = ids.find((id) => id !== d.playerAId) || "";
}

function ratioFieldText(hundredths) {
  return String(Number((hundredths / 100).toFixed(2)));
}

function roundHookFormHTML(round) {
  const d = state.roundHookDraft;
  const players = settledPlayers(round);
  repairRoundHookDraft(players);
  const option = (p, selected) =>
    '<option value="' + esc(p.playerId) + '"' + (selected ? " selected" : "") + ">" + esc(p.name) + " · " + esc(p.championName || "") + " (" + fmtNum(p.rawDamage) + ")</option>";
  const nameOf = (id) => ((players.find((p) => p.playerId === id) || {}).name || "");
  const presets = [[100, 100], [100, 120], [100, 150], [100, 200], [150, 100], [200, 100]]
    .map(
      ([a, b]) =>
        '<button type="button" class="chip preset' + (d.ratioA === a && d.ratioB === b ? " active" : "") + '" data-action="round-hook-preset" data-a="' + a + '" data-b="' + b + '">' +
        fmtRatio(a) + " : " + fmtRatio(b) + "</button>",
    )
    .join("");
  const select = (id, chosen) => '<select id="' + id + '" class="input select">' + players.map((p) => option(p, p.playerId === chosen)).join("") + "</select>";
  return (
    '<div class="card hook-form card-inset" id="roundHookForm">' +
    '<div class="card-head"><strong>⚔️ 原地补挂 · 第 ' + esc(round.roundNumber) + " 局（直接按本局实际伤害计算，不改动「对局」实时大厅）</strong>" +
    '<span class="grow"></span><button type="button" class="btn small ghost" data-action="round-hook-close">收起</button></div>' +
    '<div class="mode-pills">' +
    '<button type="button" class="mode-pill' + (d.singleRound ? " active" : "") + '" data-action="round-hook-kind" data-single="1">⚔️ 单局单挑 / 补挂（仅记这一局）</button>' +
    '<button type="button" class="mode-pill' + (!d.singleRound ? " active" : "") + '" data-action="round-hook-kind" data-single="0">⚔️ 计入持续把挂累计</button></div>' +
    '<div class="hook-pick"><label>玩家 A（本局参战）' + select("rhA", d.playerAId) + "</label>" +
    '<button type="button" class="icon-btn" data-action="round-hook-swap" title="对调双方">⇄</button>' +
    "<label>玩家 B（本局参战）" + select("rhB", d.playerBId) + "</label></div>" +
    '<div class="hook-ratio-row">快捷比例：<span class="presets">' + presets + "</span></div>" +
    '<div class="hook-ratio-row"><input id="rhRatioA" class="input ratio" type="number" min="0.1" max="10" step="0.1" value="' + ratioFieldText(d.ratioA) + '">' +
    ' : <input id="rhRatioB" class="input ratio" type="number" min="0.1" max="10" step="0.1" value="' + ratioFieldText(d.ratioB) + '">' +
    '<input id="rhNote" class="input" maxlength="24" placeholder="备注（如：昨晚补挂）" value="' + esc(d.note) + '">' +
    '<label class="switch-row"><input id="rhFactor" type="checkbox"' + (d.usePersonalFactor ? " checked" : "") + "> 同时叠加双方本局个人系数</label></div>" +
    '<div class="hook-preview" id="rhPreview">规则预览：' + esc(buildHookPreviewText(nameOf(d.playerAId), nameOf(d.playerBId), d.ratioA, d.ratioB, d.usePersonalFactor)) + "</div>" +
    '<div class="btn-row end"><button type="button" class="btn" data-action="round-hook-close">取消</button>' +
    '<button type="button" class="btn primary" data-action="round-hook-submit">立即计算并写入本局</button></div>' +
    "</div>"
  );
}

// Field edits change the draft without a rebuild, so typing is never lost.
function readRoundHookFields() {
  const d = state.roundHookDraft;
  if (!d) return;
  const a = document.getElementById("rhA");
  const b = document.getElementById("rhB");
  if (a) d.playerAId = a.value;
  if (b) d.playerBId = b.value;
  const ra = roundHookRatio(document.getElementById("rhRatioA") ? document.getElementById("rhRatioA").value : "");
  const rb = roundHookRatio(document.getElementById("rhRatioB") ? document.getElementById("rhRatioB").value : "");
  if (ra !== null) d.ratioA = ra;
  if (rb !== null) d.ratioB = rb;
  const note = document.getElementById("rhNote");
  if (note) d.note = note.value;
  const factor = document.getElementById("rhFactor");
  if (factor) d.usePersonalFactor = factor.checked;
  const round = state.damage && state.damage.activeRound;
  const preview = document.getElementById("rhPreview");
  if (preview && round) {
    const players = settledPlayers(round);
    const nameOf = (id) => ((players.find((p) => p.playerId === id) || {}).name || "");
    preview.textContent = "规则预览：" + buildHookPreviewText(nameOf(d.playerAId), nameOf(d.playerBId), d.ratioA, d.ratioB, d.usePersonalFactor);
  }
}

async function submitRoundHook() {
  readRoundHookFields();
  const d = state.roundHookDraft;
  if (!d || !d.playerAId || d.playerAId === d.playerBId) return showToast("请选择本局中两位不同的参战玩家");
  const roundId = state.roundHookRoundId || (state.damage && state.damage.activeRound ? state.damage.activeRound.id : "");
  const answer = await settlePost(
    "/api/damage/round/hook/add",
    {
      roundId,
      playerAId: d.playerAId,
      playerBId: d.playerBId,
      ratioA: d.ratioA,
      ratioB: d.ratioB,
      usePersonalFactor: d.usePersonalFactor,
      singleRound: d.singleRound,
      note: d.note.trim(),
    },
    "已在本局原地完成把挂补算",
  );
  if (answer) {
    state.roundHookFormOpen = false;
    renderSettle();
  }
}

// ---- manual settlement dialog ----

function openManualSettle() {
  const players = (state.damage && state.damage.players) || [];
  const outside = new Set();
  for (const g of (state.damage && state.damage.groups) || []) if (g.outsideMain) for (const id of g.playerIds || []) outside.add(id);
  state.manualSettleMode = (state.damage && state.damage.mode) || "2+2+1";
  state.manualRows = players.filter((p) => !p.excluded).map((p) => ({ player: p, outside: outside.has(p.id) }));
  state.manualExcluded = players.filter((p) => p.excluded).map((p) => p.name);
  state.manualSettleOpen = true;
  renderManualSettle(true);
}

function closeManualSettle() {
  state.manualSettleOpen = false;
  renderManualSettle(false);
}

function renderManualSettle(rebuild) {
  const modal = ensureModal("manual-settle-dialog");
  if (!state.manualSettleOpen) {
    modal.innerHTML = "";
    return;
  }
  const enough = state.manualRows.length >= 2;
  const label = modeLabel(state.manualSettleMode);
  const pills = SETTLE_FORMATS.map(
    (m) => '<button type="button" class="mode-pill' + (m === state.manualSettleMode ? " active" : "") + '" data-action="manual-mode" data-mode="' + esc(m) + '">' + esc(modeLabel(m)) + "</button>",
  ).join("");
  const pillBox = document.getElementById("manualModePills");
  const settleBtn = document.getElementById("manualSettleBtn");
  if (!rebuild && pillBox && settleBtn) {
    setHTML(pillBox, pills);
    settleBtn.textContent = "按「" + label + "」结算";
    return;
  }
  let rows;
  if (enough) {
    rows = state.manualRows
      .map(
        (r) =>
          '<div class="manual-row">' + avatar(r.player, 32) + '<span class="manual-name">' + esc(r.player.name) + "</span>" +
          (r.outside ? '<span class="chip">场外把挂</span>' : "") +
          '<input class="input" type="number" min="0" step="100" placeholder="对英雄伤害" data-manual-player="' + esc(r.player.id) + '"></div>',
      )
      .join("");
    if (state.manualExcluded.length) rows += '<div class="muted">已排除路人（无需录入）：' + esc(state.manualExcluded.join("、")) + "</div>";
  } else {
    rows =
      '<div class="warn-text">当前「对局」实时大厅不足 2 人，无法离线手动录入对局伤害。</div>' +
      '<div class="muted">如需复盘昨晚对局，请直接点上方「选近期战绩」导入，或在「对局」页下方添加离线玩家后再录入；也可点击左下角标记重开作废。</div>';
  }
  modal.innerHTML = modalMarkup(
    "manual-close",
    460,
    '<div class="modal-head"><strong>手动录入伤害 / 标记重开</strong><button class="btn ghost small" data-action="manual-close">关闭</button></div>' +
      '<div class="modal-body"><p class="muted">默认跟随你在「对局」页选择的模式结算；也可在此直接切换本局结算方式，或标记重开作废。</p>' +
      '<div class="manual-rows">' + rows + "</div>" +
      '<div class="mode-pills"><span class="label">本局结算模式：</span><span id="manualModePills">' + pills + "</span></div></div>" +
      '<div class="modal-foot"><button class="btn" data-action="manual-remake">标记本局重开作废</button><span class="grow"></span>' +
      '<button class="btn primary" id="manualSettleBtn" data-action="manual-submit"' + (enough ? "" : " disabled") + ">按「" + esc(label) + "」结算</button></div>",
  );
}

async function submitManualSettle(isRemake) {
  const rows = [];
  if (state.manualRows.length >= 2) {
    for (const input of document.querySelectorAll("#manual-settle-dialog [data-manual-player]")) {
      rows.push({ playerId: input.getAttribute("data-manual-player"), value: input.value });
    }
  }
  const body = manualSettleBody(rows, isRemake, state.manualSettleMode, state.damage && state.damage.mode);
  const label = modeLabel(body.mode);
  const answer = await settlePost("/api/damage/settle", body, isRemake ? "已标记为重开作废（个人系数保留）" : "已按「" + label + "」完成本局结算");
  if (answer) closeManualSettle();
}

// ---- the tab ----

// The tab is three regions: the head, the round hook form and the body. The
// form is rebuilt only by its own controls, so a refresh never takes the
// focus or the caret from a field being typed in.
function settleRegions(pane) {
  if (!document.getElementById("settleHead")) {
    pane.innerHTML = '<div id="settleHead"></div><div id="roundHookFormHost"></div><div id="settleBody" class="settle-body"></div>';
  }
  return {
    head: document.getElementById("settleHead"),
    form: document.getElementById("roundHookFormHost"),
    body: document.getElementById("settleBody"),
  };
}

function renderRoundHookForm(force) {
  const host = document.getElementById("roundHookFormHost");
  if (!host) return;
  const round = state.damage && state.damage.activeRound;
  if (!state.roundHookFormOpen || !round) {
    if (host.firstChild) host.innerHTML = "";
    host.dataset.round = "";
    return;
  }
  if (!force && host.dataset.round === round.id && host.firstChild) return;
  host.innerHTML = roundHookFormHTML(round);
  host.dataset.round = round.id;
}

function renderSettle(forceForm) {
  const pane = paneOf(1);
  if (!pane) return;
  const regions = settleRegions(pane);
  const readOnly = isReadOnlyCheckout();
  const round = state.damage && state.damage.activeRound;
  if ((round ? round.id : "") !== state.lastActiveRoundId) {
    disarm("deleteRound");
    state.lastActiveRoundId = round ? round.id : "";
  }
  if (state.roundHookFormOpen && (readOnly || !round || round.isRemake || state.roundHookRoundId !== round.id)) {
    state.roundHookFormOpen = false;
  }
  if (!round) {
    setHTML(
      regions.head,
      '<div class="tab-head"><div><h2>本局伤害结算</h2><div class="muted">赛后自动同步对英雄伤害并展示双层对比</div></div>' +
        settleToolbarHTML(null, readOnly) + "</div>",
    );
    renderRoundHookForm(false);
    setHTML(regions.body, settleEmptyHTML());
    return;
  }
  const subtitle =
    esc(round.queueName || "海克斯大乱斗") + " · 时长 " + fmtDuration(round.durationSec) + (round.createdAt ? " · " + esc(round.createdAt) : "");
  setHTML(
    regions.head,
    '<div class="tab-head"><div><h2>第 ' + esc(round.roundNumber) + " 局 · " + esc(settleRoundTitleName(round.mode)) + '</h2><div class="muted">' + subtitle + "</div></div>" +
      settleToolbarHTML(round, readOnly) + "</div>",
  );
  renderRoundHookForm(!!forceForm);
  let html = "";
  if (round.isRemake) {
    html =
      '<div class="card remake-card"><b>重开作废 · 不计胜场</b><div>第 ' + esc(round.roundNumber) + " 局已判定提前重开</div>" +
      '<div class="muted">' + esc(round.remakeReason || "本局作废，不计入今晚胜场与场次，已通过的个人系数原样保留。") + "</div>" +
      '<button class="btn" data-action="settle-back">返回对局继续下一局</button></div>';
    setHTML(regions.body, html);
    return;
  }
  if (!readOnly) html += formatBarHTML(round);
  html += infoBarHTML(round) + excludedBarHTML(round, readOnly);
  html += round.mode === "solo" && (round.soloRanking || []).length ? soloBodyHTML(round, readOnly) : groupsBodyHTML(round, readOnly);
  html += roundLedgerHTML(round) + roundHooksHTML(round, readOnly);
  setHTML(regions.body, html);
}

function closeRoundHookForm() {
  state.roundHookFormOpen = false;
  renderSettle(false);
}

registerTab({ index: 1, render: () => renderSettle(false) });
setRoundStepper(stepActiveRound);
roundHookForm.open = openRoundHookForm;
registerOverlay(() => Boolean(state.manualSettleOpen));
registerEscape(50, () => Boolean(state.manualSettleOpen), () => closeManualSettle());
registerEscape(80, () => Boolean(state.roundHookFormOpen), () => closeRoundHookForm());

onAccountSwitch(() => {
  state.pendingSelectRoundId = "";
  state.roundHookFormOpen = false;
  if (state.manualSettleOpen) closeManualSettle();
});
onOfflineCheckout(() => {
  state.roundHookFormOpen = false;
  if (state.manualSettleOpen) closeManualSettle();
});

// ---- clicks and fields ----

for (const [name, handle] of Object.entries({
  "settle-prev": () => stepActiveRound(-1),
  "settle-next": () => stepActiveRound(1),
  "settle-delete-round": () => twoClick("deleteRound", deleteActiveRound),
  "settle-round-hook": () => openRoundHookForm(),
  "settle-manual": () => openManualSettle(),
  "settle-copy": () => copyTextSafe(state.damage && state.damage.activeRound ? state.damage.activeRound.reportText : "", "已复制本局伤害战报"),
  "settle-demo": () => settlePost("/api/damage/demo", { preset: "2+2+1" }, "已载入示例数据（不会保存，也不会同步到网页）"),
  "settle-back": () => switchTab(0),
  "recompute-mode": (el) => recomputeRound(state.damage && state.damage.activeRound ? state.damage.activeRound.id : "", el.dataset.mode, false),
  "restore-round-player": (el) => restoreRoundPlayer(el.dataset.player),
  "exclude-round-player": (el) => excludeRoundPlayer(el.dataset.player),
  "round-hook-delete": (el) => deleteRoundHook(el.dataset.hook),
  "round-hook-close": () => closeRoundHookForm(),
  "round-hook-kind": (el) => {
    readRoundHookFields();
    state.roundHookDraft.singleRound = el.dataset.single === "1";
    renderSettle(true);
  },
  "round-hook-swap": () => {
    readRoundHookFields();
    const d = state.roundHookDraft;
    [d.playerAId, d.playerBId, d.ratioA, d.ratioB] = [d.playerBId, d.playerAId, d.ratioB, d.ratioA];
    renderSettle(true);
  },
  "round-hook-preset": (el) => {
    readRoundHookFields();
    state.roundHookDraft.ratioA = Number(el.dataset.a);
    state.roundHookDraft.ratioB = Number(el.dataset.b);
    renderSettle(true);
  },
  "round-hook-submit": () => submitRoundHook(),
  "manual-mode": (el) => {
    state.manualSettleMode = el.dataset.mode;
    renderManualSettle(false);
  },
  "manual-close": () => closeManualSettle(),
  "manual-submit": () => submitManualSettle(false),
  "manual-remake": () => submitManualSettle(true),
})) registerAction(name, handle);

// A row of tonight's list (总榜) opens its round here; the click may reach the row's card.
registerAction("inspect-round", (el) => selectSettlementRound(el.dataset.round, true), { bubble: true });

document.addEventListener("change", (e) => {
  const t = e.target;
  if (t && t.id === "settleRoundSelect") {
    const id = t.value;
    const active = state.damage && state.damage.activeRound ? state.damage.activeRound.id : "";
    if (id && id !== state.pendingSelectRoundId && id !== active) selectSettlementRound(id, false);
  } else if (t && t.closest && t.closest("#roundHookForm")) {
    readRoundHookFields();
    if (t.tagName === "SELECT") renderSettle(true);
  }
});

document.addEventListener("input", (e) => {
  if (e.target && e.target.closest && e.target.closest("#roundHookForm")) readRoundHookFields();
});
