// The recent-matches browser, the remark dialog and the disclaimer's content.
import { esc, fmtDuration, fmtNum, modeLabel } from "../../common/format.js";
import {
  applyOwnDamage,
  onAccountSwitch,
  onOfflineCheckout,
  onStatusChange,
  postJSON,
  registerAction,
  registerEscape,
  registerOverlay,
  setHTML,
  showToast,
  state,
  switchTab,
} from "./20-shell.js";
import { refreshData } from "./30-sync.js";
import { disclaimer } from "./40-look.js";
import { clientConnected } from "./50-match.js";
import {
  bucketOpen,
  gameOutcome,
  gameRowAction,
  recentFoot,
  recentSummaryParts,
  singleImportToast,
  tableGames,
  tableImportChoice,
  tableImportMode,
  tableImportToast,
  tableViewAvailable,
  toggleBucket,
} from "./64-recent-rules.js";
import { ensureModal, modalMarkup, selectSettlementRound } from "./65-settle.js";
import { getViewJSON, loadArchive } from "./66-standings.js";

Object.assign(state, {
  recentModalOpen: false,
  recentMatchesData: null,
  recentLoading: false,
  recentError: "",
  recentViewMode: "tables",
  expandedTableIds: new Set(),
  expandedBuckets: new Set(),
  importingKey: "",
  remarkTarget: null,
});

// ---- recent matches ----

function openRecentMatches() {
  state.recentModalOpen = true;
  loadRecentMatches();
}

function closeRecentMatches() {
  state.recentModalOpen = false;
  renderRecentModal();
}

async function loadRecentMatches() {
  state.recentLoading = true;
  state.recentError = "";
  renderRecentModal();
  try {
    state.recentMatchesData = await getViewJSON("/api/recent-matches", () => "读取近期战绩失败");
  } catch (e) {
    state.recentError = e.message || "读取近期战绩失败";
  }
  state.recentLoading = false;
  renderRecentModal();
}

function roomConnected() {
  return !!(state.sys && state.sys.cloudStatus === "connected" && state.sys.roomCode);
}

function recentGameRowHTML(g, tableNumbers, flat) {
  const action = gameRowAction(g);
  const outcome = gameOutcome(g);
  const key = "game:" + g.gameId;
  let button;
  if (action.kind === "view") {
    button = '<button class="btn small" data-action="view-imported-round" data-round="' + esc(action.roundId) + '">查看本局</button>';
  } else if (action.kind === "archived") {
    button = '<span class="chip">' + esc(action.label) + "</span>";
  } else if (action.kind === "aborted") {
    button = '<span class="chip">未成桌</span>';
  } else {
    const busy = state.importingKey === key;
    button =
      '<button class="btn small' + (action.kind === "import" ? " primary" : "") + '" data-action="import-recent-match" data-game="' + esc(g.gameId) + '"' +
      (busy ? " disabled" : "") + ">" + (busy ? "导入中…" : action.kind === "import" ? "导入结算" : "重新导入") + "</button>";
  }
  const tableNo = flat ? tableNumbers.get(String(g.gameId)) : 0;
  const time = g.createdAt ? " · " + esc(g.createdAt) + (g.endAt ? "–" + esc(g.endAt) : "") : "";
  return (
    '<div class="recent-game">' +
    (g.championId ? '<img class="champ-icon" alt="" src="/api/lcu-asset/champion-icon/' + esc(g.championId) + '" onerror="this.remove()">' : "") +
    '<div class="recent-main"><div class="recent-line"><b>' + esc(g.championName || "英雄 #" + (g.championId || "")) + "</b>" +
    '<span class="chip ' + outcome.tone + '">' + outcome.text + "</span>" +
    (tableNo ? '<span class="chip">第 ' + esc(tableNo) + " 桌</span>" : "") +
    '<span class="muted">' + esc(g.queueName || "") + "</span>" +
    (g.crewLabel ? '<span class="crew-badge ' + esc(g.crewBadgeKind || "solo") + '">' + esc(g.crewLabel) + "</span>" : "") +
    (g.alreadyImported ? '<span class="chip ok">已导入</span>' : "") + "</div>" +
    '<div class="muted small">' + esc(g.kills || 0) + "/" + esc(g.deaths || 0) + "/" + esc(g.assists || 0) + " · 对英雄伤害 " + fmtNum(g.damage) + " · 时长 " + fmtDuration(g.durationSec) + time + "</div>" +
    ((g.crewNames || []).length ? '<div class="muted small">同玩车友：' + esc(g.crewNames.join("、")) + "</div>" : "") +
    "</div>" + button + "</div>"
  );
}

function recentTableCardHTML(t, byId) {
  const kindClass = t.kind === "custom" ? " custom" : t.kind === "suspected" ? " suspected" : "";
  const badgeKind = t.kind === "custom" ? "custom" : t.kind === "suspected" ? "suspected" : "crew";
  const count = t.remakeCount > 0 ? "有效 " + esc(t.gameCount) + " 局 + 重开 " + esc(t.remakeCount) + " 局" : "共 " + esc(t.gameCount) + " 局";
  const open = state.expandedTableIds.has(t.id);
  const games = tableGames(t, byId);
  const choice = tableImportChoice(t, state.damage);
  const key = "table:" + t.id;
  const busy = state.importingKey === key;
  let importArea;
  if (choice.kind === "all-imported") importArea = '<span class="chip ok">本桌已全部导入</span>';
  else if (choice.kind === "all-archived") importArea = '<span class="chip">本桌已全部存档</span>';
  else if (choice.kind === "archive-first") {
    importArea =
      '<button class="btn small primary" data-action="import-table" data-table="' + esc(t.id) + '" data-archive="1" title="先把当前记录存进「按日期」，再完整导入这一桌，防止两桌串桌"' +
      (busy ? " disabled" : "") + ">" + (busy ? "导入中…" : "存档当前桌并导入 (" + choice.remaining + "局)") + "</button>" +
      '<button class="btn small" data-action="import-table" data-table="' + esc(t.id) + '" data-archive="0"' + (busy ? " disabled" : "") + ">追加导入</button>";
  } else {
    importArea =
      '<button class="btn small primary" data-action="import-table" data-table="' + esc(t.id) + '" data-archive="0"' + (busy ? " disabled" : "") + ">" +
      (busy ? "导入中…" : "一键导入整桌 (" + choice.remaining + "局)") + "</button>";
  }
  const chips = (list) => ((list || []).length ? list.map((n) => '<span class="chip">' + esc(n) + "</span>").join("") : '<span class="muted">无</span>');
  return (
    '<div class="recent-table' + kindClass + '">' +
    '<div class="recent-line"><span class="mode-pill">' + (Number(t.tableNumber) > 0 ? "第 " + esc(t.tableNumber) + " 桌" : "疑似车友") + "</span>" +
    "<b>" + esc(t.title || "") + "</b>" + (t.evidenceLabel ? '<span class="crew-badge ' + badgeKind + '">' + esc(t.evidenceLabel) + "</span>" : "") + "</div>" +
    '<div class="muted small">' + esc(t.timeRange || t.dateLabel || "") + " · " + count + " · 推荐玩法：" + esc(modeLabel(t.suggestedMode || "2+2+1")) + "</div>" +
    '<div class="small">' + (t.kind === "custom" ? "同桌玩家：" : "同玩车友：") + chips(t.coreCrew) +
    ((t.subCrew || []).length ? " 中途替补：" + chips(t.subCrew) : "") + "</div>" +
    (t.mergeNote ? '<div class="muted small">同桌依据：' + esc(t.mergeNote) + "</div>" : "") +
    (t.splitReason ? '<div class="muted small">拆桌原因：' + esc(t.splitReason) + "</div>" : "") +
    '<div class="btn-row"><button class="btn small" data-action="toggle-table-detail" data-table="' + esc(t.id) + '">' +
    (open ? "收起明细 ▴" : "明细 (" + games.length + ") ▾") + '</button><span class="grow"></span>' + importArea + "</div>" +
    (open ? '<div class="recent-games">' + games.map((g) => recentGameRowHTML(g, null, false)).join("") + "</div>" : "") +
    "</div>"
  );
}

function recentBucketHTML(name, title, hint, ids, byId, hasTables) {
  if (!ids.length) return "";
  const open = bucketOpen(name, state.expandedBuckets, hasTables);
  const games = ids.map((id) => byId.get(String(id))).filter(Boolean);
  return (
    '<div class="recent-bucket"><div class="recent-line"><b>' + title + "（" + ids.length + ' 局）</b><span class="muted small">' + hint + '</span><span class="grow"></span>' +
    '<button class="btn small" data-action="toggle-recent-bucket" data-bucket="' + name + '">' + (open ? "收起 ▴" : "展开查看 ▾") + "</button></div>" +
    (open ? '<div class="recent-games">' + games.map((g) => recentGameRowHTML(g, null, false)).join("") + "</div>" : "") +
    "</div>"
  );
}

function renderRecentModal() {
  const modal = ensureModal("recent-dialog");
  if (!state.recentModalOpen) {
    modal.innerHTML = "";
    return;
  }
  const data = state.recentMatchesData;
  let meta;
  let summary = "";
  let list;
  let foot = "";
  if (state.recentLoading) {
    meta = "正在读取当前登录账号的近期大乱斗战绩并分析坐过几桌…";
    list = '<div class="muted">读取中…</div>';
  } else if (state.recentError) {
    meta = "读取失败";
    list = '<div class="danger-text">' + esc(state.recentError) + "</div>";
  } else if (data) {
    const s = data.summoner || {};
    const who = s.name ? s.name + (s.tagLine ? "#" + s.tagLine : "") + (s.level ? " · Lv." + s.level : "") + " · " : "";
    meta = who + "自动按时间间隔与同玩车友分桌（当前玩法：" + modeLabel((state.damage && state.damage.mode) || "2+2+1") + "，人不够自动各自为战）";
    const matches = data.matches || [];
    if (!matches.length) {
      list = '<div class="muted">最近 40 局里没有极地大乱斗 / 海克斯大乱斗战绩（峡谷、竞技场、人机等模式不计入）。</div>';
    } else {
      const byId = new Map(matches.map((m) => [String(m.gameId), m]));
      const tables = data.tables || [];
      const tableView = state.recentViewMode !== "flat" && tableViewAvailable(data);
      summary =
        "<span>" + esc(recentSummaryParts(data).join(" · ")) + "</span>" +
        '<span class="grow"></span><button class="mode-pill' + (tableView ? " active" : "") + '" data-action="set-recent-view" data-view="tables">按桌查看 (' + tables.length + ")</button>" +
        '<button type="button" class="mode-pill' + (!tableView ? " active" : "") + '" data-action="set-recent-view" data-view="flat">按单局 (' + matches.length + ")</button>";
      if (tableView) {
        const hasTables = tables.length > 0;
        list = hasTables ? "" : '<div class="muted">近期战绩内暂未检测到多人成桌的大乱斗开黑记录，下方已按原因归类展示。</div>';
        list += tables.map((t) => recentTableCardHTML(t, byId)).join("");
        list += recentBucketHTML("pending", "后台分桌索引中", "正在读取对局详情，完成后自动刷新", data.pendingMatches || [], byId, hasTables);
        list += recentBucketHTML("solo", "纯单排路人局", "未检测到好友或常玩队友，默认不计入开黑桌", data.soloMatches || [], byId, hasTables);
        list += recentBucketHTML("aborted", "未成桌 / 空房中止或仅重开", "仅 1 名玩家、人数不足中止或无有效完赛局，已自动排除", data.abortedMatches || [], byId, hasTables);
      } else {
        const numbers = new Map();
        for (const t of tables) if (Number(t.tableNumber) > 0) for (const id of t.gameIds || []) numbers.set(String(id), t.tableNumber);
        list = matches.map((g) => recentGameRowHTML(g, numbers, true)).join("");
      }
      foot = recentFoot(data, !!(state.sys && state.sys.crewStats && state.sys.crewStats.warming));
    }
  } else {
    meta = "";
    list = "";
  }
  const card = document.getElementById("recentCard");
  if (!card) {
    modal.innerHTML = modalMarkup(
      "recent-close",
      680,
      '<div class="modal-head" id="recentCard"><strong>当前账号近期大乱斗战绩 · 智能分桌</strong><span class="grow"></span>' +
        '<button class="btn small" data-action="recent-refresh">刷新</button><button class="btn ghost small" data-action="recent-close">关闭</button></div>' +
        '<div class="modal-body"><div class="muted small" id="recentMeta"></div><div class="recent-summary" id="recentSummary"></div>' +
        '<div class="recent-list" id="recentList"></div><div class="muted small" id="recentFoot"></div></div>',
    );
  }
  setHTML(document.getElementById("recentMeta"), esc(meta));
  const sum = document.getElementById("recentSummary");
  sum.hidden = !summary;
  setHTML(sum, summary);
  setHTML(document.getElementById("recentList"), list);
  setHTML(document.getElementById("recentFoot"), esc(foot));
}

// The shell asks this when the crew index finished or grew while games were
// still being analysed, and on an account switch.
function recentHasPending() {
  const d = state.recentMatchesData;
  return !!(d && (d.pendingMatches || []).length);
}

async function importRecentMatch(gameId) {
  if (!gameId || state.importingKey) return;
  state.importingKey = "game:" + gameId;
  renderRecentModal();
  try {
    const answer = await postJSON("/api/pull-latest", { gameId });
    if (answer.damage) applyOwnDamage(answer.damage, true);
    state.importingKey = "";
    closeRecentMatches();
    await refreshData({ force: true, damage: true });
    const active = state.damage && state.damage.activeRound;
    if (active) switchTab(1);
    showToast(singleImportToast(answer, modeLabel(active ? active.mode : ""), roomConnected(), false));
  } catch (e) {
    state.importingKey = "";
    renderRecentModal();
    showToast(e.message);
  }
}

async function importRecentTable(tableId, archiveFirst) {
  const data = state.recentMatchesData;
  const table = data && (data.tables || []).find((t) => t.id === tableId);
  if (!table || !(table.gameIds || []).length || state.importingKey) return;
  state.importingKey = "table:" + tableId;
  renderRecentModal();
  try {
    const answer = await postJSON("/api/import-table", {
      gameIds: table.gameIds.map(String),
      archiveCurrentFirst: !!archiveFirst,
      mode: tableImportMode(table),
    });
    if (answer.damage) applyOwnDamage(answer.damage, true);
    state.importingKey = "";
    closeRecentMatches();
    await refreshData({ force: true, damage: true });
    loadArchive(false);
    switchTab(2);
    showToast(tableImportToast(table, answer, roomConnected()));
  } catch (e) {
    state.importingKey = "";
    renderRecentModal();
    showToast(e.message);
  }
}

// ---- remarks ----

function openRemark(el) {
  const gameName = el.dataset.game || "";
  const shown = el.dataset.name || "";
  state.remarkTarget = { puuid: el.dataset.puuid || "", gameName: gameName || shown };
  const modal = ensureModal("remark-dialog");
  modal.innerHTML = modalMarkup(
    "remark-cancel",
    420,
    '<div class="modal-head"><strong>给游戏账号写备注</strong></div>' +
      '<div class="modal-body"><div class="muted">游戏ID：' + esc(gameName || shown) + "</div>" +
      '<input id="remarkInput" class="input" maxlength="24" placeholder="例如：阿岚（留空 = 去掉备注）" value="' + esc(shown && shown !== gameName ? shown : "") + '">' +
      '<p class="muted small">备注会代替游戏名显示，今晚已结算的局也会一起改。同一个人的几个账号写同一个备注，算分和「按日期」统计就算一个人。</p></div>' +
      '<div class="modal-foot"><span class="grow"></span><button class="btn" data-action="remark-cancel">取消</button><button class="btn primary" data-action="remark-save">保存</button></div>',
  );
  setTimeout(() => {
    const input = document.getElementById("remarkInput");
    if (input) input.focus();
  }, 30);
}

function closeRemark() {
  state.remarkTarget = null;
  ensureModal("remark-dialog").innerHTML = "";
}

async function saveRemark() {
  const target = state.remarkTarget;
  const input = document.getElementById("remarkInput");
  if (!target || !input) return;
  const remark = input.value.trim();
  try {
    const answer = await postJSON("/api/damage/remark", { puuid: target.puuid, gameName: target.gameName, remark });
    closeRemark();
    applyOwnDamage(answer, false);
    if (state.tab === 2) loadArchive(false);
    showToast(remark ? "已备注为「" + remark + "」" : "已去掉备注，恢复显示游戏ID");
  } catch (e) {
    showToast(e.message);
  }
}

// ---- disclaimer content ----

const DISCLAIMER_NOTES_HTML =
  "<ol>" +
  "<li>Vantorell 只是朋友之间开黑记分的小工具：面板、悬浮窗和房间网页里的所有分数、「鸡」「羊」「牛」等单位和清分结果，都只是好友之间的虚拟积分，不代表也不能兑换任何现实财物，请勿用于赌博或任何违法用途。</li>" +
  "<li>本工具为非官方第三方程序，与游戏的开发商和运营商没有任何关联，也未获其认可。</li>" +
  "<li>它只读取本机 127.0.0.1 上的游戏客户端本地接口和对局实时接口（端口 2999），不修改、不注入、不读写游戏客户端的内存与文件，也不自动操作游戏。</li>" +
  "<li>请在首次使用前读完本须知。是否使用本工具、以及使用带来的一切后果（包括账号风险），均由使用者自行判断并承担。</li>" +
  "</ol>";

disclaimer.content = () =>
  '<div class="disclaimer-notes">' + DISCLAIMER_NOTES_HTML +
  '<p class="muted small">League of Legends and Riot Games are trademarks or registered trademarks of Riot Games, Inc.</p></div>';

// ---- clicks and keys ----

for (const [name, handle] of Object.entries({
  "open-recent": () => openRecentMatches(),
  "recent-refresh": () => loadRecentMatches(),
  "recent-close": () => closeRecentMatches(),
  "import-recent-match": (el) => importRecentMatch(el.dataset.game),
  "import-table": (el) => importRecentTable(el.dataset.table, el.dataset.archive === "1"),
  "toggle-table-detail": (el) => {
    const id = el.dataset.table;
    if (state.expandedTableIds.has(id)) state.expandedTableIds.delete(id);
    else state.expandedTableIds.add(id);
    renderRecentModal();
  },
  "set-recent-view": (el) => {
    state.recentViewMode = el.dataset.view === "flat" ? "flat" : "tables";
    renderRecentModal();
  },
  "toggle-recent-bucket": (el) => {
    const hasTables = !!(state.recentMatchesData && (state.recentMatchesData.tables || []).length);
    toggleBucket(el.dataset.bucket, state.expandedBuckets, hasTables);
    renderRecentModal();
  },
  "view-imported-round": (el) => {
    closeRecentMatches();
    selectSettlementRound(el.dataset.round, true);
  },
  "recent-scrim": () => closeRecentMatches(),
  "remark-open": (el) => openRemark(el),
  "remark-cancel": () => closeRemark(),
  "remark-save": () => saveRemark(),
})) registerAction(name, handle);

document.addEventListener("keydown", (e) => {
  if (e.key === "Enter" && e.target && e.target.id === "remarkInput") {
    e.preventDefault();
    saveRemark();
  }
});

registerOverlay(() => Boolean(state.recentModalOpen));
registerOverlay(() => Boolean(state.remarkTarget));
registerEscape(10, () => Boolean(state.remarkTarget), () => closeRemark());
registerEscape(40, () => Boolean(state.recentModalOpen), () => closeRecentMatches());

onAccountSwitch(() => {
  state.recentMatchesData = null;
  if (state.remarkTarget) closeRemark();
  if (state.recentModalOpen) {
    if (clientConnected()) loadRecentMatches();
    else closeRecentMatches();
  }
});
onOfflineCheckout(() => {
  state.recentMatchesData = null;
  if (state.remarkTarget) closeRemark();
  if (state.recentModalOpen) closeRecentMatches();
});

// An open list that still had games being analysed is read again once the
// crew index finishes warming or has seen more games.
onStatusChange((previous, next) => {
  if (!state.recentModalOpen || state.recentLoading || !recentHasPending()) return;
  const before = previous && previous.crewStats;
  const now = next && next.crewStats;
  if (!before || !now) return;
  if ((before.warming && !now.warming) || (Number(now.coplayGamesCount) || 0) > (Number(before.coplayGamesCount) || 0)) loadRecentMatches();
});
