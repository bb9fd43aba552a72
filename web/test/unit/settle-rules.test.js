import test from "node:test";
import assert from "node:assert/strict";
import * as s from "../../panel/js/62-settle-rules.js";

test("only the answer to the newest round selection is taken", () => {
  const view = { pendingSelectRoundId: "", selectRoundSeq: 0 };
  assert.equal(s.beginRoundSelection(view, ""), 0);
  assert.equal(view.selectRoundSeq, 0);
  const first = s.beginRoundSelection(view, "r1");
  const second = s.beginRoundSelection(view, "r2");
  assert.equal(view.pendingSelectRoundId, "r2");
  // The older answer arrives late: dropped, the pending selection stays.
  assert.equal(s.finishRoundSelection(view, first), false);
  assert.equal(view.pendingSelectRoundId, "r2");
  // A failure of the older selection says nothing and keeps the pending one.
  assert.equal(s.failRoundSelection(view, first), false);
  assert.equal(view.pendingSelectRoundId, "r2");
  assert.equal(s.finishRoundSelection(view, second), true);
  assert.equal(view.pendingSelectRoundId, "");
  const third = s.beginRoundSelection(view, "r3");
  assert.equal(s.failRoundSelection(view, third), true);
  assert.equal(view.pendingSelectRoundId, "");
});

test("stepping between rounds starts from the pending selection and stops at the ends", () => {
  const h = [{ id: "a" }, { id: "b" }, { id: "c" }];
  const cases = [
    [h, "", "b", -1, "a"],
    [h, "", "b", 1, "c"],
    [h, "c", "a", -1, "b"], // pending wins over active
    [h, "", "a", -1, ""],
    [h, "", "c", 1, ""],
    [h, "", "zz", 1, ""],
    [[{ id: "a" }], "", "a", 1, ""],
    [[], "", "", 1, ""],
  ];
  for (const [hist, pending, active, delta, want] of cases) {
    assert.equal(s.stepRoundTarget(hist, pending, active, delta), want, `${pending}/${active}/${delta}`);
  }
});

test("round switcher labels", () => {
  assert.deepEqual(
    s.roundSwitcherOptions([{ id: "a", roundNumber: 1 }, { id: "b", isRemake: true }]).map((o) => o.label),
    ["第 1 / 2 局", "第 2 / 2 局 (重开)"],
  );
});

test("a round is mismatched when the match tab's format, played at the round's head count, differs", () => {
  const players = (n, excluded = 0) =>
    Array.from({ length: n }, (_, i) => ({ id: "p" + i, excluded: i < excluded }));
  const round = (mode, heads, outside = 0) => ({
    id: "r",
    mode,
    groups: [{ players: Array.from({ length: heads }, (_, i) => ({ playerId: "p" + i })) }],
    outsidePlayers: Array.from({ length: outside }, (_, i) => ({ playerId: "o" + i })),
  });
  const cases = [
    // live roster, round, mismatch, offered format
    [{ mode: "2+2+1", players: players(5) }, round("solo", 5), true, "2+2+1"],
    [{ mode: "2+2+1", players: players(5) }, round("solo", 4), false, "solo"],
    [{ mode: "2+2", players: players(5) }, round("2+2", 4, 1), false, "2+2"],
    [{ mode: "solo", players: players(5) }, round("2+2+1", 5), true, "solo"],
    // A demo, placeholder or a roster with fewer than two counted players never mismatches.
    [{ mode: "2+2+1", players: players(5), isDemo: true }, round("solo", 5), false, ""],
    [{ mode: "2+2+1", players: players(5), placeholder: true }, round("solo", 5), false, ""],
    [{ mode: "2+2+1", players: players(3, 2) }, round("solo", 5), false, ""],
  ];
  for (const [damage, r, mismatch, format] of cases) {
    assert.deepEqual(s.roundMismatch(damage, r), { mismatch, format });
  }
  assert.equal(s.roundHeadCount(round("2+2", 4, 1)), 5);
  assert.equal(s.formatNeed("2+2+1"), 5);
  assert.equal(s.formatNeed("2+2"), 4);
  assert.equal(s.formatNeed("solo"), 0);
});

test("recompute body", () => {
  const live = { mode: "2+2", players: [{}, {}], activeRound: { id: "act" } };
  assert.deepEqual(s.recomputeBody(live, "", "", false), { roundId: "act", mode: "2+2", syncLiveMode: true, syncCurrentHooks: false });
  assert.deepEqual(s.recomputeBody({ isDemo: true, players: [{}, {}] }, "r", "solo", true), {
    roundId: "r",
    mode: "solo",
    syncLiveMode: false,
    syncCurrentHooks: true,
  });
  assert.equal(s.recomputeBody({ players: [] }, "r", "", false).mode, "2+2+1");
});

test("typed damage: text, empty and negative count as 0, the rest rounded", () => {
  const body = s.manualSettleBody(
    [
      { playerId: "a", value: "12345.6" },
      { playerId: "b", value: "" },
      { playerId: "c", value: "-5" },
      { playerId: "d", value: "abc" },
      { playerId: "e", value: " 800 " },
    ],
    false,
    "",
    "2+2",
  );
  assert.deepEqual(body, {
    isRemake: false,
    mode: "2+2",
    players: [
      { playerId: "a", rawDamage: 12346 },
      { playerId: "b", rawDamage: 0 },
      { playerId: "c", rawDamage: 0 },
      { playerId: "d", rawDamage: 0 },
      { playerId: "e", rawDamage: 800 },
    ],
  });
  assert.deepEqual(s.manualSettleBody([], true, "", ""), { isRemake: true, mode: "2+2+1", players: [] });
});

test("round hook ratio fields", () => {
  const cases = [["", 100], ["1.5", 150], ["0.1", 10], ["10", 1000], ["0.04", null], ["20", null], ["x", null], ["1.234", 123]];
  for (const [text, want] of cases) assert.equal(s.roundHookRatio(text), want, text);
});

test("settled players list groups then outside players, each once", () => {
  const round = {
    groups: [{ players: [{ playerId: "a" }, { playerId: "b" }] }, { players: [{ playerId: "a" }] }],
    outsidePlayers: [{ playerId: "c" }, { playerId: "" }],
  };
  assert.deepEqual(s.settledPlayers(round).map((p) => p.playerId), ["a", "b", "c"]);
  assert.deepEqual(s.settledPlayers(null), []);
});

test("round nets add up each person's ledger lines, highest first", () => {
  const nets = s.roundNets([
    { fromKey: "x", fromName: "小明", toKey: "y", toName: "小红", amount: 100 },
    { fromKey: "x", fromName: "小明", toKey: "z", toName: "小刚", amount: 50 },
    { fromKey: "z", fromName: "小刚", toKey: "y", toName: "小红", amount: 25 },
  ]);
  assert.deepEqual(nets.map((n) => [n.name, n.net]), [["小红", 125], ["小刚", 25], ["小明", -150]]);
});
