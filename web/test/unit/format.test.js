import assert from "node:assert/strict";
import { test } from "node:test";
import {
  avatarLetter,
  esc,
  fmtDuration,
  fmtFactor,
  fmtLedger,
  fmtLedgerSigned,
  fmtMultiplier,
  fmtNum,
  fmtRatio,
  modeLabel,
  nameKey,
  playFormat,
  shortName,
} from "../../common/format.js";

test("escaping turns every markup character into text", () => {
  assert.equal(esc(`<img src=x onerror="alert('1')">&`), "&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;");
  assert.equal(esc(null), "");
  assert.equal(esc(undefined), "");
  assert.equal(esc(0), "0");
});

test("formats of the panel's values", () => {
  const cases = [
    [modeLabel, "2+2+1", "212"],
    [modeLabel, "2+2", "2+2"],
    [modeLabel, "solo", "各自为战"],
    [modeLabel, "custom10", "十人自定义"],
    [modeLabel, "", "212"],
    [modeLabel, "odd", "odd"],
    [fmtFactor, 125, "1.25"],
    [fmtFactor, undefined, "1.00"],
    [fmtFactor, 500, "5.00"],
    [fmtRatio, 100, "1"],
    [fmtRatio, 150, "1.5"],
    [fmtRatio, 125, "1.25"],
    [fmtRatio, 0, "1"],
    [fmtRatio, undefined, "1"],
    [fmtRatio, 5, "0.1"],
    [fmtRatio, 2000, "10"],
    [fmtLedger, 300, "3"],
    [fmtLedger, 250, "2.5"],
    [fmtLedger, 205, "2.05"],
    [fmtLedger, -250, "-2.5"],
    [fmtLedgerSigned, 300, "+3"],
    [fmtLedgerSigned, -5, "-0.05"],
    [fmtLedgerSigned, 0, "0"],
    [fmtDuration, 754, "12:34"],
    [fmtDuration, 59.9, "00:59"],
    [fmtDuration, -3, "00:00"],
    [fmtDuration, 6000, "100:00"],
    [fmtNum, 1234567.4, "1,234,567"],
    [fmtMultiplier, 2, "2"],
    [fmtMultiplier, 1.5, "1.5"],
    [fmtMultiplier, 1.255, "1.25"],
    [shortName, "Faker#KR1", "Faker"],
    [shortName, "#tagonly", "#tagonly"],
    [nameKey, "  Faker #KR1", "faker"],
  ];
  for (const [fn, input, want] of cases) assert.equal(fn(input), want, `${fn.name}(${input})`);
});

test("a letter avatar shows the first character, or a numbered seat's whole number", () => {
  const cases = [
    ["甲乙", "甲"],
    ["Faker#KR1", "F"],
    ["😀笑", "😀"],
    ["1号玩家", "1"],
    ["10号玩家", "10"],
    ["10号玩家的朋友", "1"],
    ["10086", "1"],
    ["", "?"],
    [undefined, "?"],
  ];
  for (const [name, want] of cases) assert.equal(avatarLetter(name), want, `avatarLetter(${name})`);
});

test("212 and 2+2 fall back to solo below their head count", () => {
  assert.equal(playFormat("2+2+1", 4), "solo");
  assert.equal(playFormat("2+2+1", 5), "2+2+1");
  assert.equal(playFormat("2+2", 3), "solo");
  assert.equal(playFormat("2+2", 4), "2+2");
  assert.equal(playFormat("custom10", 2), "custom10");
});
