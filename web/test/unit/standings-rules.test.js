import test from "node:test";
import assert from "node:assert/strict";
import * as s from "../../panel/js/63-standings-rules.js";

test("stakes are sent in hundredths; empty, negative or non-numeric send 0", () => {
  const cases = [["1", 100], ["0.5", 50], ["2.25", 225], [" 3 ", 300], ["", 0], ["-1", 0], ["0", 0], ["abc", 0], ["Infinity", 0]];
  for (const [text, want] of cases) assert.equal(s.stakeFromField(text), want, text);
  assert.deepEqual(s.ledgerRuleBody(" 鸡 ", "2", "", true), { unit: "鸡", mainStake: 200, hookStake: 0, allPairsHook: true });
  assert.equal(s.stakeToField(150), "1.5");
});

test("stakes not exact in binary round to the nearest hundredth both ways", () => {
  // 0.29 * 100 is 28.999999999999996 and 1.15 * 100 is 114.99999999999999.
  const cases = [["0.29", 29], ["1.15", 115], ["0.57", 57], ["2.01", 201], ["9.95", 995]];
  for (const [text, want] of cases) {
    assert.equal(s.stakeFromField(text), want, text);
    if (want > 0) assert.equal(s.stakeFromField(s.stakeToField(want)), want, text);
  }
  assert.equal(s.stakeToField(29), "0.29");
  assert.equal(s.stakeToField(115), "1.15");
});

test("the ledger's unit falls back to the current rule, then 分", () => {
  assert.equal(s.ledgerUnit({ rule: { unit: "鸡" } }, { unit: "羊" }), "鸡");
  assert.equal(s.ledgerUnit({}, { unit: "羊" }), "羊");
  assert.equal(s.ledgerUnit(null, null), "分");
});

test("the archive is read again only for a new damage key and after 2.5 s", () => {
  const view = { archiveStamp: "i:3", archiveLoadedAt: 10000 };
  assert.equal(s.archiveNeedsReload(view, "i:3", 99999), false);
  assert.equal(s.archiveNeedsReload(view, "i:4", 12000), false);
  assert.equal(s.archiveNeedsReload(view, "i:4", 12501), true);
  assert.equal(s.archiveNeedsReload({}, "i:1", 5000), true);
});

test("archived nights are deleted by id, else date", () => {
  assert.equal(s.archiveNightKey({ id: "2026-05-01#2", date: "2026-05-01" }), "2026-05-01#2");
  assert.equal(s.archiveNightKey({ date: "2026-05-01" }), "2026-05-01");
});

test("round list rows: winners and top score", () => {
  const solo = { mode: "solo", winnerLabels: ["小明"], soloRanking: [{ player: { scoredDamage: 3000 } }] };
  assert.equal(s.roundWinnersText(solo), "#1 小明");
  assert.equal(s.roundTopScore(solo), 3000);
  const groups = { mode: "2+2", winnerLabels: ["A 组", "B 组"], groups: [{ scoredDamage: 5000 }] };
  assert.equal(s.roundWinnersText(groups), "A 组 / B 组");
  assert.equal(s.roundTopScore(groups), 5000);
  assert.equal(s.roundTopScore({ mode: "2+2" }), null);
  assert.deepEqual(s.roundsNewestFirst([{ id: 1 }, { id: 2 }]).map((r) => r.id), [2, 1]);
});
