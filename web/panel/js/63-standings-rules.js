// Rules of the standings tab that do not touch the document: the stake rule
// form, when the archive is read again, and what a row of tonight's rounds
// shows.

export const ARCHIVE_RELOAD_GAP_MS = 2500;

// A stake typed in units, sent in hundredths; anything not above 0 sends 0.
export function stakeFromField(text) {
  const t = String(text == null ? "" : text).trim();
  const v = Number(t);
  if (t === "" || !Number.isFinite(v) || v <= 0) return 0;
  return Math.round(v * 100);
}

export function ledgerRuleBody(unit, mainText, hookText, allPairs) {
  return {
    unit: String(unit == null ? "" : unit).trim(),
    mainStake: stakeFromField(mainText),
    hookStake: stakeFromField(hookText),
    allPairsHook: !!allPairs,
  };
}

// The form shows the stored stakes in units.
export function stakeToField(hundredths) {
  const n = Number(hundredths);
  return Number.isFinite(n) ? String(n / 100) : "0";
}

// The unit a ledger speaks in: its own rule's, else the current rule's, else 分.
export function ledgerUnit(ledger, rule) {
  return (ledger && ledger.rule && ledger.rule.unit) || (rule && rule.unit) || "分";
}

// Whether a render of 总榜 reads the archive again: the damage key moved on
// since the last load and the last load is old enough.
export function archiveNeedsReload(view, damageKey, now) {
  if (view.archiveStamp === damageKey) return false;
  return now - (view.archiveLoadedAt || 0) > ARCHIVE_RELOAD_GAP_MS;
}

// An archived night is deleted by its id, else its date.
export function archiveNightKey(night) {
  return (night && (night.id || night.date)) || "";
}

// The score a row of tonight's rounds ends with: the first ranking entry of a
// solo round, else the first group's.
export function roundTopScore(round) {
  if (!round) return null;
  if (round.mode === "solo" && Array.isArray(round.soloRanking) && round.soloRanking.length) {
    const first = round.soloRanking[0];
    return first.player ? first.player.scoredDamage : first.scoredDamage;
  }
  if (Array.isArray(round.groups) && round.groups.length) return round.groups[0].scoredDamage;
  return null;
}

export function roundWinnersText(round) {
  const labels = Array.isArray(round.winnerLabels) ? round.winnerLabels : [];
  const text = labels.join(" / ");
  return round.mode === "solo" && text ? "#1 " + text : text;
}

// Tonight's rounds, newest first.
export function roundsNewestFirst(history) {
  return Array.isArray(history) ? history.slice().reverse() : [];
}

