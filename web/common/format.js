// Formatters and small rules shared by the control panel and the browser HUD.
// Pure functions only: no document, no fetch, so node's test runner loads
// this file as it is.

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Every text from a snapshot goes through here before it reaches markup.
export function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

export const POST_GAME_PHASES = ["WaitingForStats", "PreEndOfGame", "EndOfGame"];

export function isPostGamePhase(phase) {
  return POST_GAME_PHASES.includes(phase);
}

const MODE_LABELS = { "2+2+1": "212", "2+2": "2+2", solo: "各自为战", custom10: "十人自定义" };

export function modeLabel(mode) {
  if (!mode) return "212";
  return MODE_LABELS[mode] ?? String(mode);
}

// The format actually played: too few counted players turn 212 and 2+2 into
// solo, the same rule the damage engine applies.
export function playFormat(mode, countedPlayers) {
  if (mode === "2+2+1" && countedPlayers < 5) return "solo";
  if (mode === "2+2" && countedPlayers < 4) return "solo";
  return mode;
}

function numberOr(value, fallback) {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

// Factors travel in hundredths: 125 shows as "1.25".
export function fmtFactor(hundredths) {
  return (numberOr(hundredths, 100) / 100).toFixed(2);
}

export function clampRatio(hundredths) {
  let n = Math.round(numberOr(hundredths, 100));
  if (n === 0) n = 100;
  return Math.min(1000, Math.max(10, n));
}

// Hook ratios in hundredths: 100 → "1", 150 → "1.5", 125 → "1.25".
export function fmtRatio(hundredths) {
  const n = clampRatio(hundredths);
  if (n % 100 === 0) return String(n / 100);
  if (n % 10 === 0) return (n / 100).toFixed(1);
  return (n / 100).toFixed(2);
}

export function fmtRatioPair(a, b) {
  return `${fmtRatio(a)} : ${fmtRatio(b)}`;
}

export function fmtNum(value) {
  const n = numberOr(value, 0);
  return Math.round(n).toLocaleString("zh-CN");
}

// Minutes and seconds, two digits each, from whole seconds; negative is 0.
export function fmtDuration(seconds) {
  const s = Math.max(0, Math.floor(numberOr(seconds, 0)));
  const mm = String(Math.floor(s / 60)).padStart(2, "0");
  const ss = String(s % 60).padStart(2, "0");
  return `${mm}:${ss}`;
}

// Ledger amounts in hundredths of the unit: 300 → "3", 250 → "2.5", 205 → "2.05".
export function fmtLedger(hundredths) {
  const n = Math.round(numberOr(hundredths, 0));
  const sign = n < 0 ? "-" : "";
  const abs = Math.abs(n);
  let body;
  if (abs % 100 === 0) body = String(abs / 100);
  else if (abs % 10 === 0) body = (abs / 100).toFixed(1);
  else body = (abs / 100).toFixed(2);
  return sign + body;
}

export function fmtLedgerSigned(hundredths) {
  const n = Math.round(numberOr(hundredths, 0));
  return (n > 0 ? "+" : "") + fmtLedger(n);
}

// A group multiplier as a pill text: whole numbers plain, else up to two
// decimals without trailing zeros.
export function fmtMultiplier(m) {
  const n = numberOr(m, 1);
  if (Number.isInteger(n)) return String(n);
  return String(Number(n.toFixed(2)));
}

// The part of a Riot id before "#", when a "#" stands after the first character.
export function shortName(name) {
  const s = String(name ?? "");
  const i = s.indexOf("#");
  return i > 0 ? s.slice(0, i) : s;
}

// What a letter avatar shows: the name's first character, or the whole
// number of a numbered stand-in ("10号玩家" shows 10, not 1); "?" without one.
export function avatarLetter(name) {
  const s = String(name ?? "");
  const numbered = /^(\d+)号玩家$/.exec(s);
  if (numbered) return numbered[1];
  return s ? Array.from(s)[0] : "?";
}

// Live data and roster rows meet on this key.
export function nameKey(name) {
  const s = String(name ?? "");
  const i = s.indexOf("#");
  return (i >= 0 ? s.slice(0, i) : s).trim().toLowerCase();
}

export function isNumeric(v) {
  return typeof v === "number" && Number.isFinite(v);
}
