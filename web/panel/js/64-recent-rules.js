// Rules of the recent-matches browser that do not touch the document: the
// summary bar, what a table card and a game row offer, which buckets are
// open, the foot line and the toasts of the two imports.

function recentList(v) {
  return Array.isArray(v) ? v : [];
}

function recentSumGames(tables) {
  return tables.reduce((n, t) => n + (Number(t.gameCount) || 0), 0);
}

// The parts of the summary bar, to be joined by " · ".
export function recentSummaryParts(data) {
  const tables = recentList(data.tables);
  const confirmed = tables.filter((t) => t.kind !== "suspected");
  const suspected = tables.filter((t) => t.kind === "suspected");
  const n = Number(data.confirmedTableCount) || confirmed.length;
  const parts = [n > 0 ? "坐过 " + n + " 桌（" + recentSumGames(confirmed) + " 局）" : "坐过 0 桌"];
  if (suspected.length) parts.push("疑似车友 " + suspected.length + " 组（" + recentSumGames(suspected) + " 局）");
  const solo = recentList(data.soloMatches).length;
  const aborted = recentList(data.abortedMatches).length;
  const pending = recentList(data.pendingMatches).length;
  if (solo) parts.push("纯单排 " + solo + " 局");
  if (aborted) parts.push("未成桌/空房 " + aborted + " 局");
  if (pending) parts.push("分析中 " + pending + " 局");
  if (Number(data.skippedOtherCount) > 0) parts.push("过滤非大乱斗 " + data.skippedOtherCount + " 局");
  return parts;
}

// The table view is used while there is a table or a game in one of the
// three buckets; otherwise the browser falls back to the single view.
export function tableViewAvailable(data) {
  return (
    recentList(data.tables).length > 0 ||
    recentList(data.soloMatches).length > 0 ||
    recentList(data.abortedMatches).length > 0 ||
    recentList(data.pendingMatches).length > 0
  );
}

export function tableRemaining(table) {
  const games = recentList(table.gameIds).length || Number(table.gameCount) || 0;
  return Math.max(0, games - (Number(table.importedCount) || 0) - (Number(table.archivedCount) || 0));
}

// What the import area of a table card shows: "all-imported", "all-archived",
// "archive-first" (tonight holds rounds of another table) or "plain".
export function tableImportChoice(table, damage) {
  const remaining = tableRemaining(table);
  if (remaining === 0 && Number(table.importedCount) > 0) return { kind: "all-imported", remaining };
  if (remaining === 0 && Number(table.archivedCount) > 0) return { kind: "all-archived", remaining };
  let otherTable = false;
  if (damage && !damage.isDemo) {
    const rounds = recentList(damage.history);
    const ids = new Set(recentList(table.gameIds).map(String));
    const withIds = rounds.filter((r) => r && r.gameId);
    otherTable = withIds.some((r) => !ids.has(String(r.gameId))) || (rounds.length > 0 && withIds.length === 0);
  }
  return { kind: otherTable ? "archive-first" : "plain", remaining };
}

// A custom table is imported in its suggested format, else ten-player custom;
// every other table in the engine's own choice.
export function tableImportMode(table) {
  if (table.kind !== "custom") return "";
  return table.suggestedMode || "custom10";
}

// Whether a bucket ("pending", "solo", "aborted") is open. The user's fold
// choices live in expanded: the bucket's own name once unfolded, and
// "solo:closed" / "aborted:closed" once folded.
export function bucketOpen(name, expanded, hasTables) {
  if (expanded.has(name)) return true;
  if (name === "pending") return !hasTables;
  return !hasTables && !expanded.has(name + ":closed");
}

// Records the user's fold of a bucket that was open (or unfold of one that
// was folded).
export function toggleBucket(name, expanded, hasTables) {
  const open = bucketOpen(name, expanded, hasTables);
  expanded.delete(name);
  expanded.delete(name + ":closed");
  if (!open) expanded.add(name);
  else if (name !== "pending" && !hasTables) expanded.add(name + ":closed");
}

// What a game row offers: view (imported into a round), archived (with the
// date without its year), aborted, or import / reimport.
export function gameRowAction(game) {
  if (game.alreadyImported && game.importedRoundId) return { kind: "view", roundId: game.importedRoundId };
  if (game.archivedDate) {
    const d = String(game.archivedDate);
    return { kind: "archived", label: "已存档 " + (/^\d{4}-/.test(d) ? d.slice(5) : d) };
  }
  if (game.abortedSolo) return { kind: "aborted" };
  return { kind: game.alreadyImported ? "reimport" : "import" };
}

export function gameOutcome(game) {
  if (game.abortedSolo) return { text: "空房中止", tone: "" };
  if (game.isRemake) return { text: "重开", tone: "warn" };
  return game.win ? { text: "胜", tone: "ok" } : { text: "负", tone: "danger" };
}

export function recentFoot(data, warming) {
  const n = recentList(data.matches).length;
  const k = Number(data.skippedOtherCount) || 0;
  let text =
    k > 0
      ? "共读取 " + n + " 局大乱斗 · 已过滤 " + k + " 局非大乱斗" + (data.skippedSummary ? "（" + data.skippedSummary + "）" : "")
      : "共读取 " + n + " 局极地 / 海克斯大乱斗战绩";
  if (warming || recentList(data.matches).some((m) => !m.crewLabel)) text += " · 车队与分桌后台索引中，点右上「刷新」可更新";
  return text;
}

// Toast after one game was imported (or pulled, with the drawer's wording).
export function singleImportToast(answer, formatLabel, roomConnected, pulled) {
  let text;
  if (answer.matchOutcome === "remake") {
    text = pulled ? "已拉取最近一局（提前重开作废局）" : "已导入该局（提前重开作废局）";
  } else {
    text =
      (pulled ? "已拉取「" : "已导入「") +
      (answer.queueName || "海克斯大乱斗") +
      "」（" +
      (Number(answer.playerCount) || 0) +
      "人），按「" +
      formatLabel +
      "」结算";
  }
  if (!pulled && roomConnected) text += "（仅本地算分板，未推送云端房）";
  return text;
}

export function tableImportToast(table, answer, roomConnected) {
  const name = Number(table.tableNumber) > 0 ? "第 " + table.tableNumber + " 桌" : "该疑似车友组";
  let text = "已导入" + name + "共 " + (Number(answer.importedCount) || 0) + " 局到本地算分板";
  if (Number(answer.skippedImported) > 0) text += " · 跳过已导入 " + answer.skippedImported + " 局";
  if (Number(answer.skippedArchived) > 0) text += " · 跳过已存档 " + answer.skippedArchived + " 局";
  if (Number(answer.failedCount) > 0) text += " · 失败 " + answer.failedCount + " 局";
  if (roomConnected) text += " · 未推送云端房";
  return text;
}

// The games of a table card, newest first (the table lists them oldest first).
export function tableGames(table, byId) {
  return recentList(table.gameIds)
    .slice()
    .reverse()
    .map((id) => byId.get(String(id)))
    .filter(Boolean);
}

