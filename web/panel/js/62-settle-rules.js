// Rules of the settlement tab that do not touch the document: which round a
// selection or a step asks for, which answer of a selection counts, which
// formats a stored round can be re-settled in, and the bodies the tab posts.

import { playFormat } from "../../common/format.js";
import { countedPlayers } from "./10-rules.js";

const FORMAT_NEEDS = { "2+2+1": 5, "2+2": 4 };

// A selection sent now; its number orders the answers.
export function beginRoundSelection(view, roundId) {
  if (!roundId) return 0;
  view.pendingSelectRoundId = roundId;
  view.selectRoundSeq = (view.selectRoundSeq || 0) + 1;
  return view.selectRoundSeq;
}

// Whether the answer of selection seq is taken: a newer selection sent since
// supersedes it. A taken answer clears the pending selection.
export function finishRoundSelection(view, seq) {
  if (seq !== view.selectRoundSeq) return false;
  view.pendingSelectRoundId = "";
  return true;
}

// A failure clears the pending selection only for the newest selection;
// answers whether its error is shown.
export function failRoundSelection(view, seq) {
  if (seq !== view.selectRoundSeq) return false;
  view.pendingSelectRoundId = "";
  return true;
}

// The round one step back (delta -1) or forward (+1), or "" when there is
// none: from the pending selection, else the active round.
export function stepRoundTarget(history, pendingId, activeId, delta) {
  if (!Array.isArray(history) || history.length < 2) return "";
  const from = pendingId || activeId;
  const at = history.findIndex((r) => r && r.id === from);
  if (at < 0) return "";
  const next = history[at + delta];
  return next ? next.id : "";
}

export function roundSwitcherOptions(history) {
  const total = history.length;
  return history.map((r, i) => ({
    id: r.id,
    label: "第 " + (r.roundNumber || i + 1) + " / " + total + " 局" + (r.isRemake ? " (重开)" : ""),
  }));
}

// The roster of the match tab counts for re-settling only when it is real.
export function liveRosterCount(damage) {
  if (!damage || damage.isDemo || damage.placeholder) return 0;
  return countedPlayers(damage).length;
}

export function roundHeadCount(round) {
  if (!round) return 0;
  let n = 0;
  for (const g of round.groups || []) n += (g.players || []).length;
  return n + (round.outsidePlayers || []).length;
}

// For a format pill of a round: "" when the round has enough players, else the
// number it needs.
export function formatNeed(mode) {
  return FORMAT_NEEDS[mode] || 0;
}

// Whether the round was settled in another format than the match tab's choice
// gives for the round's head count; format is the one to offer.
export function roundMismatch(damage, round) {
  if (!round || liveRosterCount(damage) < 2) return { mismatch: false, format: "" };
  const picked = (damage && damage.mode) || "2+2+1";
  const format = playFormat(picked, roundHeadCount(round));
  return { mismatch: format !== round.mode, format };
}

export function recomputeBody(damage, roundId, mode, syncCurrentHooks) {
  const active = damage && damage.activeRound;
  return {
    roundId: roundId || (active ? active.id : ""),
    mode: mode || (damage && damage.mode) || "2+2+1",
    syncLiveMode: liveRosterCount(damage) >= 2,
    syncCurrentHooks: !!syncCurrentHooks,
  };
}

// Typed damage: rounded, and 0 for an empty, negative or non-numeric field.
export function typedDamage(text) {
  const n = Number(String(text == null ? "" : text).trim());
  if (String(text == null ? "" : text).trim() === "" || !Number.isFinite(n) || n < 0) return 0;
  return Math.round(n);
}

export function manualSettleBody(rows, isRemake, chosen, picked) {
  return {
    isRemake: !!isRemake,
    mode: chosen || picked || "2+2+1",
    players: rows.map((r) => ({ playerId: r.playerId, rawDamage: typedDamage(r.value) })),
  };
}

// A ratio field of the round hook form, in hundredths: an empty field counts
// as 1, a value outside 0.1 to 10 counts as nothing (null).
export function roundHookRatio(text) {
  const t = String(text == null ? "" : text).trim();
  if (t === "") return 100;
  const v = Math.round(Number(t) * 100);
  return Number.isFinite(v) && v >= 10 && v <= 1000 ? v : null;
}

// The players of a settled round a side bet can name: the groups' players,
// then the outside players, each once.
export function settledPlayers(round) {
  const seen = new Set();
  const out = [];
  const add = (p) => {
    if (!p || !p.playerId || seen.has(p.playerId)) return;
    seen.add(p.playerId);
    out.push(p);
  };
  for (const g of (round && round.groups) || []) for (const p of g.players || []) add(p);
  for (const p of (round && round.outsidePlayers) || []) add(p);
  return out;
}

// Each person's net in a round from its ledger lines, highest first.
export function roundNets(ledger) {
  const nets = new Map();
  const bump = (key, name, amount) => {
    if (!key) return;
    const cur = nets.get(key) || { key, name, net: 0 };
    cur.net += amount;
    if (!cur.name) cur.name = name;
    nets.set(key, cur);
  };
  for (const line of ledger || []) {
    const amount = Number(line.amount) || 0;
    bump(line.fromKey, line.fromName, -amount);
    bump(line.toKey, line.toName, amount);
  }
  return [...nets.values()].sort((a, b) => b.net - a.net);
}

