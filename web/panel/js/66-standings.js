// The standings tab (总榜): key figures, the ranking, the night ledger and
// its stake rule, the side-bet records, tonight's rounds and the archive.
import { esc, fmtLedger, fmtLedgerSigned, fmtNum, modeLabel } from "../../common/format.js";
import { damageKey } from "./10-rules.js";
import {
  applyOwnDamage,
  disarm,
  isArmed,
  isReadOnlyCheckout,
  onAccountSwitch,
  paneOf,
  postJSON,
  registerAction,
  registerTab,
  setHTML,
  showToast,
  state,
  twoClick,
} from "./20-shell.js";
import { refreshData } from "./30-sync.js";
import { archiveHooks } from "./40-look.js";
import { avatar } from "./50-match.js";
import {
  archiveNeedsReload,
  archiveNightKey,
  ledgerRuleBody,
  ledgerUnit,
  roundTopScore,
  roundWinnersText,
  roundsNewestFirst,
  stakeToField,
} from "./63-standings-rules.js";
import { copyTextSafe } from "./65-settle.js";

Object.assign(state, {
  archiveView: null,
  archiveLoadedAt: 0,
  archiveStamp: "",
  archiveError: "",
  ruleFormOpen: false,
});

function signedClass(n) {
  return n > 0 ? "pos" : n < 0 ? "neg" : "";
}

// A GET for a view: the answer's object, or an error with the answer's own
// message (else failText, given the status).
export async function getViewJSON(url, failText) {
  const res = await fetch(url, { cache: "no-store" });
  let body = {};
  try {
    body = await res.json();
  } catch {
    body = {};
  }
  if (!res.ok) throw new Error((body && body.error) || failText(res.status));
  return body;
}

export async function loadArchive(announce) {
  state.archiveLoadedAt = Date.now();
  state.archiveStamp = state.damage ? damageKey(state.damage) : "";
  try {
    state.archiveView = await getViewJSON("/api/damage/archive", (status) => "读取失败 (" + status + ")");
    state.archiveError = "";
    if (announce) showToast("已刷新按日期记录");
  } catch (e) {
    state.archiveError = e.message;
  }
  renderStandings();
}

function maybeReloadArchive() {
  if (state.tab !== 2 || !state.damage) return;
  if (archiveNeedsReload(state, damageKey(state.damage), Date.now())) loadArchive(false);
}

async function endTonight() {
  const readOnly = isReadOnlyCheckout();
  try {
    const answer = await postJSON("/api/damage/reset-tonight", {});
    showToast(readOnly ? "已归档该账号今晚记录，并切换至离线手动工作区" : "今晚已存进「按日期」，开始新的一晚");
    applyOwnDamage(answer, true);
    if (readOnly) refreshData({ force: true, damage: true });
    else loadArchive(false);
  } catch (e) {
    showToast(e.message);
  }
}

async function saveLedgerRule() {
  const val = (id) => (document.getElementById(id) ? document.getElementById(id).value : "");
  const allPairs = document.getElementById("ruleAllPairs");
  const body = ledgerRuleBody(val("ruleUnit"), val("ruleMain"), val("ruleHook"), allPairs && allPairs.checked);
  try {
    const answer = await postJSON("/api/damage/ledger-rule", body);
    state.ruleFormOpen = false;
    showToast("算分规则已保存，今晚每一局已按新规则重算");
    applyOwnDamage(answer, false);
  } catch (e) {
    showToast(e.message);
  }
}

async function deleteArchivedNight(key) {
  try {
    const view = await postJSON("/api/damage/archive/delete", { date: key });
    state.archiveView = view;
    state.archiveError = "";
    showToast("已删除 " + key + " 的存档");
    renderStandings();
  } catch (e) {
    showToast(e.message);
  }
}

// ---- markup ----

function keyFiguresHTML(lb) {
  const valid = Number(lb.validRounds) || 0;
  const remakes = Number(lb.remakeRounds) || 0;
  const high = lb.highestSingle;
  const card = (title, big, small) =>
    '<div class="stat-card"><div class="muted">' + title + '</div><div class="stat-big">' + big + '</div><div class="muted">' + small + "</div></div>";
  return (
    '<div class="stat-cards">' +
    card("今晚有效局数", valid + " 局", remakes > 0 ? "（另含 " + remakes + " 局重开已剔除）" : "全部有效对局已实时统计") +
    card(
      "胜场领跑",
      esc(lb.topWinnerName || "—"),
      lb.topWinnerName ? esc(lb.topWinnerWins || 0) + " 胜 · 胜率 " + Math.round(Number(lb.topWinnerRate) || 0) + "%" : "等待首局结算",
    ) +
    card(
      "单局最高伤害",
      high && high.rawDamage ? fmtNum(high.rawDamage) : "—",
      high && high.rawDamage
        ? esc(high.playerName) + (high.championName ? " · " + esc(high.championName) : "") + "（第 " + esc(high.roundNumber) + " 局）"
        : "等待首局结算",
    ) +
    "</div>"
  );
}

function rankingHTML(lb) {
  const entries = lb.entries || [];
  let html =
    '<div class="card"><div class="card-head"><b>召唤师排名</b><span class="muted">按胜场 · 胜率 · 场均实际伤害排序</span><span class="grow"></span>' +
    '<button class="btn small" data-action="copy-leaderboard"' + (lb.leaderboardText ? "" : " disabled") + ">复制总榜</button></div>";
  if (!entries.length) return html + '<div class="muted">今晚还没有有效对局数据，完成一局后将自动生成总榜。</div></div>';
  html += '<table class="table"><thead><tr><th>排名</th><th>召唤师</th><th>场次</th><th>胜场 · 胜率</th><th class="num">场均实际伤害</th><th class="num">单局最高</th></tr></thead><tbody>';
  for (const e of entries) {
    html +=
      "<tr><td><span class=\"rank-badge" + (e.rank === 1 ? " first" : e.rank === 2 ? " second" : "") + '">' + esc(e.rank) + "</span></td>" +
      '<td><span class="who">' + avatar({ name: e.name, avatarColor: e.avatarColor, profileIconId: e.profileIconId }, 32) + esc(e.name) + "</span></td>" +
      "<td>" + esc(e.games) + "</td>" +
      '<td><span class="' + (e.rank === 1 ? "accent-text" : "") + '">' + esc(e.wins) + " 胜</span> <span class=\"muted\">(" + Math.round(Number(e.winRatePct) || 0) + "%)</span></td>" +
      '<td class="num">' + fmtNum(e.avgRawDamage) + '</td><td class="num">' + fmtNum(e.maxRawDamage) + "</td></tr>";
  }
  return html + "</tbody></table></div>";
}

function ruleFormHTML() {
  const rule = (state.damage && state.damage.ledgerRule) || {};
  return (
    '<div class="rule-form" id="ruleForm">' +
    '<div class="rule-fields"><label>单位<input id="ruleUnit" class="input" maxlength="4" placeholder="分" value="' + esc(rule.unit || "分") + '"></label>' +
    '<label>主局每份<input id="ruleMain" class="input" type="number" min="0" step="0.5" value="' + esc(stakeToField(rule.mainStake || 0)) + '"></label>' +
    '<label>单挑每份<input id="ruleHook" class="input" type="number" min="0" step="0.5" value="' + esc(stakeToField(rule.hookStake || 0)) + '"></label></div>' +
    '<div class="mode-pills">' + ["分", "鸡", "羊", "牛"].map((u) => '<button type="button" class="mode-pill" data-action="rule-unit" data-unit="' + u + '">' + u + "</button>").join("") + "</div>" +
    '<label class="switch-row"><input id="ruleAllPairs" type="checkbox"' + (rule.allPairsHook ? " checked" : "") +
    "> 全员互挂：每两个人之间都比原始伤害，低的给高的记一份单挑（已单独挂的那对不重复算）</label>" +
    '<div class="muted">各自为战：最低的给其余每人记一份主局（5 人就是 4抓1）。212 / 2+2：最低组给最高组，两人组每人一份、3楼单人两份，中间组持平。并列垫底或并列第一时主局作废，单挑照算。改规则会按新规则重算今晚每一局。</div>' +
    '<div class="btn-row"><button class="btn primary" data-action="rule-save">保存并重算今晚</button><button class="btn" data-action="rule-cancel">取消</button></div>' +
    "</div>"
  );
}

function nightLedgerHTML(readOnly) {
  const ledger = (state.damage && state.damage.nightLedger) || {};
  const current = (state.damage && state.damage.ledgerRule) || {};
  const rule = ledger.rule || current;
  const unit = ledgerUnit(ledger, current);
  const ruleLine =
    "主局 " + fmtLedger(rule.mainStake || 0) + esc(unit) + " · 单挑 " + fmtLedger(rule.hookStake || 0) + esc(unit) +
    (rule.allPairsHook ? " · 全员互挂" : "") + " · 每局自动累计";
  const armed = isArmed("reset");
  const resetLabel = armed
    ? readOnly ? "再点一次：归档并退出离线清分" : "再点一次：存档并开始新的一晚"
    : readOnly ? "归档并退出离线清分" : "结束今晚 · 存档";
  let html =
    '<div class="card"><div class="card-head"><b>今晚算分 · 散场最少步数清分</b><span class="muted">' + ruleLine + "</span>" +
    '<span class="grow"></span>' +
    '<button class="btn small" data-action="rule-toggle"' + (readOnly ? " disabled" : "") + ">算分规则</button>" +
    '<button class="btn small" data-action="copy-ledger"' + (ledger.text ? "" : " disabled") + ">复制清分清单</button>" +
    '<button class="btn small' + (armed ? " armed" : "") + '" data-action="reset-tonight" title="今晚的对局会存进下面的「按日期」，然后开始新的一晚">' + resetLabel + "</button></div>";
  if (!(Number(ledger.rounds) > 0)) {
    return html + '<div class="muted">今晚还没有算分记录。每局打完会自动累计，散场在这里按最少步数清分。</div></div>';
  }
  html += '<div class="ledger-cols"><div><table class="table"><thead><tr><th>谁</th><th>局数</th><th class="num">今晚净分</th></tr></thead><tbody>';
  for (const b of ledger.balances || []) {
    html += "<tr><td>" + esc(b.name) + "</td><td>" + esc(b.games) + '</td><td class="num ' + signedClass(b.net) + '">' + fmtLedgerSigned(b.net) + " " + esc(unit) + "</td></tr>";
  }
  html += '</tbody></table><div class="muted small table-note">同一个人用了几个号？在「结算」页点名字旁 ✏️ 写同一个备注，就会合成一行。</div></div>';
  const transfers = ledger.transfers || [];
  html += '<div class="transfers"><b>散场最少步数清分（' + transfers.length + " 步）</b>";
  html += transfers.length
    ? transfers.map((t) => '<div class="ledger-line"><span>' + esc(t.fromName) + " → " + esc(t.toName) + "</span><b>" + fmtLedger(t.amount) + " " + esc(unit) + "</b></div>").join("")
    : '<div class="muted">大家持平，无需清分</div>';
  return html + "</div></div></div>";
}

function hookEntriesHTML(lb) {
  const entries = lb.hookEntries || [];
  if (!entries.length) return "";
  let html = '<div class="card"><div class="card-head"><b>⚔️ 今晚独立把挂战绩（几比几累计）</b><span class="muted">独立于主局胜场，透明记录每组把挂比分</span></div>';
  for (const h of entries) {
    html +=
      '<div class="hook-entry"><span class="chip">' + (h.singleRound ? "单局单挑" : "持续把挂") + "</span><b>" + esc(h.playerAName) + " vs " + esc(h.playerBName) + "</b>" +
      '<span class="nowrap">' + esc(h.ratioLabel || "") + "</span>" + (h.note ? '<span class="muted">· ' + esc(h.note) + "</span>" : "") +
      '<span class="grow"></span><b class="accent-text">' + esc(h.scoreLabel || "") + '</b><span class="muted">共 ' + esc(h.rounds || 0) + " 局 · " + esc(h.leaderText || "") + "</span></div>";
  }
  return html + "</div>";
}

function tonightRoundsHTML() {
  const rounds = roundsNewestFirst((state.damage && state.damage.history) || []);
  let html = '<div class="card"><div class="card-head"><b>今晚对局记录</b><span class="muted">点击任意对局回看双层伤害对比</span></div>';
  if (!rounds.length) return html + '<div class="muted">暂无今晚对局记录</div></div>';
  for (const r of rounds) {
    html += '<div class="round-row" data-action="inspect-round" data-round="' + esc(r.id) + '">';
    if (r.isRemake) {
      html +=
        "<b>第 " + esc(r.roundNumber) + ' 局</b><span class="muted">' + esc(r.createdAt || "") + '</span><span class="chip warn">重开作废</span>' +
        '<span class="grow"></span><span class="muted">不计胜场 · 查看详情 →</span>';
    } else {
      const top = roundTopScore(r);
      html +=
        "<b>第 " + esc(r.roundNumber) + ' 局</b><span class="muted">' + esc(r.createdAt || "") + " · " + esc(modeLabel(r.mode)) + "</span>" +
        "<span>🏆 " + esc(roundWinnersText(r)) + "</span>" +
        ((r.hookResults || []).length ? '<span class="chip">把挂/单挑×' + r.hookResults.length + "</span>" : "") +
        '<span class="grow"></span><b>' + (top == null ? "" : fmtNum(top)) + "</b><span>→</span>";
    }
    html += "</div>";
  }
  return html + "</div>";
}

function archiveHTML(readOnly) {
  let html =
    '<div class="card"><div class="card-head"><b>📅 按日期</b><span class="muted">每晚结束或第二天打第一局时自动存档 · 同一备注的几个账号算一个人</span>' +
    '<span class="grow"></span><button class="btn small" data-action="archive-refresh">刷新</button></div>';
  if (state.archiveError) return html + '<div class="warn-text">按日期记录读取失败：' + esc(state.archiveError) + "</div></div>";
  const view = state.archiveView;
  if (!view) return html + '<div class="muted">切到这一页时自动读取…</div></div>';
  const nights = view.nights || [];
  const totals = view.totals || [];
  if (!nights.length) {
    return html + '<div class="muted">还没有存档。点右上「结束今晚 · 存档」，或第二天打第一局时，前一晚会自动存进这里。</div></div>';
  }
  if (totals.length) {
    html += '<table class="table"><thead><tr><th>谁</th><th>晚数</th><th>局数</th><th>胜场</th><th class="num">累计净分</th></tr></thead><tbody>';
    for (const t of totals) {
      html +=
        "<tr><td>" + esc(t.name) + "</td><td>" + esc(t.nights) + "</td><td>" + esc(t.games) + "</td><td>" + esc(t.wins) + '</td><td class="num ' + signedClass(t.net) + '">' +
        fmtLedgerSigned(t.net) + "</td></tr>";
    }
    html += '</tbody></table><div class="muted small table-note">累计含今晚还没存档的对局；每晚按当晚的算分规则算（当前单位：' + esc(view.unit || "分") + "）</div>";
  }
  for (const n of nights) {
    const key = archiveNightKey(n);
    const armed = isArmed("archiveDelete:" + key);
    const unit = n.unit || view.unit || "分";
    html += '<div class="night"><div class="night-head"><b>' + esc(n.date) + (n.tableLabel ? " · " + esc(n.tableLabel) : "") + "</b>";
    html += '<span class="muted">' + esc(n.rounds) + " 局" + (n.remakes ? " · 重开 " + esc(n.remakes) + " 局" : "") + (n.unit ? " · 单位 " + esc(n.unit) : "") + "</span>";
    if (!readOnly) {
      html +=
        '<span class="grow"></span><button class="btn small' + (armed ? " armed" : "") + '" data-action="archive-delete" data-date="' + esc(key) +
        '" title="删除这一桌存档（再点一次确认）">' + (armed ? "再点一次确认删除" : "删除") + "</button>";
    }
    html += '</div><div class="chips">' + (n.people || []).map((p) => '<span class="chip' + (p.net > 0 ? " positive" : "") + '">' + esc(p.name) + " " + fmtLedgerSigned(p.net) + "</span>").join("") + "</div>";
    const transfers = n.transfers || [];
    html +=
      '<div class="muted">' +
      (transfers.length ? "清分：" + transfers.map((t) => esc(t.fromName) + " → " + esc(t.toName) + " " + fmtLedger(t.amount) + esc(unit)).join("；") : "持平，无需清分") +
      "</div></div>";
  }
  return html + "</div>";
}

function renderStandings() {
  const pane = paneOf(2);
  if (!pane) return;
  if (!document.getElementById("standingsMain")) {
    pane.innerHTML =
      '<div id="standingsMain"></div><div id="standingsLedger"></div><div id="ruleFormHost"></div><div id="standingsRest"></div><div id="standingsArchive"></div>';
  }
  const readOnly = isReadOnlyCheckout();
  const lb = (state.damage && state.damage.leaderboard) || {};
  setHTML(
    document.getElementById("standingsMain"),
    keyFiguresHTML(lb) +
      rankingHTML(lb),
  );
  setHTML(document.getElementById("standingsLedger"), nightLedgerHTML(readOnly));
  setHTML(document.getElementById("standingsRest"), hookEntriesHTML(lb) + tonightRoundsHTML());
  const host = document.getElementById("ruleFormHost");
  if (host) {
    const open = state.ruleFormOpen && !readOnly;
    if (open && !host.firstChild) host.innerHTML = ruleFormHTML();
    if (!open && host.firstChild) host.innerHTML = "";
  }
  setHTML(document.getElementById("standingsArchive"), archiveHTML(readOnly));
  maybeReloadArchive();
}

for (const [name, handle] of Object.entries({
  "reset-tonight": () => twoClick("reset", endTonight),
  "rule-toggle": () => {
    state.ruleFormOpen = !state.ruleFormOpen;
    const host = document.getElementById("ruleFormHost");
    if (host) host.innerHTML = "";
    renderStandings();
  },
  "rule-cancel": () => {
    state.ruleFormOpen = false;
    renderStandings();
  },
  "rule-save": () => saveLedgerRule(),
  "rule-unit": (el) => {
    const field = document.getElementById("ruleUnit");
    if (field) {
      field.value = el.dataset.unit;
      field.focus();
    }
  },
  "copy-leaderboard": () => copyTextSafe(state.damage && state.damage.leaderboard ? state.damage.leaderboard.leaderboardText : "", "已复制今晚伤害局总榜"),
  "copy-ledger": () => copyTextSafe(state.damage && state.damage.nightLedger ? state.damage.nightLedger.text : "", "已复制今晚清分清单"),
  "archive-refresh": () => loadArchive(true),
  // One archived night armed at a time.
  "archive-delete": (el) => {
    const key = el.dataset.date;
    if (!key) return;
    for (const k of [...state.armed.keys()]) if (k.startsWith("archiveDelete:") && k !== "archiveDelete:" + key) disarm(k);
    twoClick("archiveDelete:" + key, () => deleteArchivedNight(key));
  },
})) registerAction(name, handle);

registerTab({ index: 2, render: () => renderStandings(), onEnter: () => loadArchive(false) });
archiveHooks.reload = () => loadArchive(false);
onAccountSwitch(() => {
  state.archiveView = null;
  state.archiveError = "";
  state.archiveStamp = "";
  state.ruleFormOpen = false;
  if (state.tab === 2) loadArchive(false);
});
