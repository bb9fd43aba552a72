import test from "node:test";
import assert from "node:assert/strict";
import * as r from "../../panel/js/64-recent-rules.js";

test("summary bar parts", () => {
  const data = {
    tables: [
      { kind: "crew", gameCount: 5 },
      { kind: "custom", gameCount: 3 },
      { kind: "suspected", gameCount: 2 },
    ],
    soloMatches: ["1", "2"],
    abortedMatches: ["3"],
    pendingMatches: [],
    skippedOtherCount: 4,
  };
  assert.deepEqual(r.recentSummaryParts(data), ["坐过 2 桌（8 局）", "疑似车友 1 组（2 局）", "纯单排 2 局", "未成桌/空房 1 局", "过滤非大乱斗 4 局"]);
  assert.deepEqual(r.recentSummaryParts({ tables: [], pendingMatches: ["9"] }), ["坐过 0 桌", "分析中 1 局"]);
  assert.ok(r.tableViewAvailable({ soloMatches: ["1"] }));
  assert.ok(!r.tableViewAvailable({ matches: [{}] }));
});

test("a table card's import offer", () => {
  const table = { gameIds: ["10", "11", "12"], importedCount: 0, archivedCount: 0 };
  const night = (...ids) => ({ history: ids.map((gameId) => ({ id: "r" + gameId, gameId })) });
  const cases = [
    [table, null, "plain", 3],
    [table, night("10"), "plain", 3],
    [table, night("10", "99"), "archive-first", 3],
    [table, { history: [{ id: "typed" }] }, "archive-first", 3], // rounds without any game id
    [table, { isDemo: true, history: [{ id: "d", gameId: "99" }] }, "plain", 3],
    [{ ...table, importedCount: 1 }, night("10"), "plain", 2],
    [{ ...table, importedCount: 3 }, night("10"), "all-imported", 0],
    [{ ...table, importedCount: 1, archivedCount: 2 }, null, "all-imported", 0],
    [{ ...table, archivedCount: 3 }, null, "all-archived", 0],
  ];
  for (const [t, damage, kind, remaining] of cases) {
    assert.deepEqual(r.tableImportChoice(t, damage), { kind, remaining });
  }
});

test("table import format", () => {
  assert.equal(r.tableImportMode({ kind: "custom", suggestedMode: "2+2" }), "2+2");
  assert.equal(r.tableImportMode({ kind: "custom" }), "custom10");
  assert.equal(r.tableImportMode({ kind: "crew", suggestedMode: "2+2" }), "");
  assert.equal(r.tableImportMode({ kind: "suspected" }), "");
});

test("bucket folds", () => {
  const expanded = new Set();
  // Without tables all three start open.
  for (const b of ["pending", "solo", "aborted"]) assert.ok(r.bucketOpen(b, expanded, false), b);
  // With tables all three start folded.
  for (const b of ["pending", "solo", "aborted"]) assert.ok(!r.bucketOpen(b, expanded, true), b);
  r.toggleBucket("solo", expanded, false);
  assert.ok(!r.bucketOpen("solo", expanded, false));
  r.toggleBucket("solo", expanded, false);
  assert.ok(r.bucketOpen("solo", expanded, false));
  r.toggleBucket("aborted", expanded, true);
  assert.ok(r.bucketOpen("aborted", expanded, true));
  r.toggleBucket("aborted", expanded, true);
  assert.ok(!r.bucketOpen("aborted", expanded, true));
});

test("game row actions and outcome tags", () => {
  assert.deepEqual(r.gameRowAction({ alreadyImported: true, importedRoundId: "r1" }), { kind: "view", roundId: "r1" });
  assert.deepEqual(r.gameRowAction({ alreadyImported: true }), { kind: "reimport" });
  assert.deepEqual(r.gameRowAction({ archivedDate: "2026-05-01" }), { kind: "archived", label: "已存档 05-01" });
  assert.deepEqual(r.gameRowAction({ abortedSolo: true }), { kind: "aborted" });
  assert.deepEqual(r.gameRowAction({}), { kind: "import" });
  assert.equal(r.gameOutcome({ abortedSolo: true, isRemake: true }).text, "空房中止");
  assert.equal(r.gameOutcome({ isRemake: true }).text, "重开");
  assert.equal(r.gameOutcome({ win: true }).text, "胜");
  assert.equal(r.gameOutcome({ win: false }).text, "负");
});

test("foot line", () => {
  assert.equal(r.recentFoot({ matches: [{ crewLabel: "车队" }] }, false), "共读取 1 局极地 / 海克斯大乱斗战绩");
  assert.equal(
    r.recentFoot({ matches: [{ crewLabel: "x" }, {}], skippedOtherCount: 3, skippedSummary: "峡谷 3" }, false),
    "共读取 2 局大乱斗 · 已过滤 3 局非大乱斗（峡谷 3） · 车队与分桌后台索引中，点右上「刷新」可更新",
  );
});

test("import toasts", () => {
  const game = { queueName: "海克斯大乱斗", playerCount: 5, matchOutcome: "win" };
  assert.equal(r.singleImportToast(game, "212", false, false), "已导入「海克斯大乱斗」（5人），按「212」结算");
  assert.equal(r.singleImportToast({}, "2+2", true, false), "已导入「海克斯大乱斗」（0人），按「2+2」结算（仅本地算分板，未推送云端房）");
  assert.equal(r.singleImportToast({ matchOutcome: "remake" }, "212", false, false), "已导入该局（提前重开作废局）");
  assert.equal(r.singleImportToast(game, "212", true, true), "已拉取「海克斯大乱斗」（5人），按「212」结算");
  assert.equal(r.singleImportToast({ matchOutcome: "remake" }, "212", false, true), "已拉取最近一局（提前重开作废局）");
  assert.equal(
    r.tableImportToast({ tableNumber: 2 }, { importedCount: 3, skippedImported: 1, skippedArchived: 0, failedCount: 2 }, true),
    "已导入第 2 桌共 3 局到本地算分板 · 跳过已导入 1 局 · 失败 2 局 · 未推送云端房",
  );
  assert.equal(r.tableImportToast({ tableNumber: 0 }, { importedCount: 2 }, false), "已导入该疑似车友组共 2 局到本地算分板");
});
