import assert from "node:assert/strict";
import { test } from "node:test";
import { hudView } from "../../hud/hud.js";

const text = (html) => html.replace(/<[^>]+>/g, "|").replace(/\|+/g, "|");

function livePlayers(n, extra = {}) {
  return Array.from({ length: n }, (_, i) => ({
    summonerName: `玩家${i + 1}#TAG`,
    championName: `英雄${i + 1}`,
    team10p: i < n / 2 ? "blue" : "red",
    floor: i + 1,
    kills: 1, deaths: 2, assists: 3, itemGold: 1500 + i,
    ...extra,
  }));
}

test("a ten-player champion select lists five rows by side", () => {
  const v = hudView({ phase: "ChampSelect", liveTelemetry: { active: true, phase: "ChampSelect", players: livePlayers(10) } }, null);
  assert.equal(v.badge, "10人选人");
  assert.equal((v.body.match(/已锁楼层/g) ?? []).length, 5);
  assert.match(text(v.body), /\|\[蓝\] 玩家1 · 英雄1\|已锁楼层\|/);
  assert.doesNotMatch(v.body, /玩家6/);
});

test("in game: gold when damage is unavailable, damage when it is", () => {
  const sys = { phase: "InProgress", liveTelemetryCloudPaused: true, liveTelemetry: { active: true, phase: "InProgress", gameTimeSec: 754, players: livePlayers(5) } };
  const gold = hudView(sys, null);
  assert.equal(gold.badge, "12:34 · 仅本机");
  assert.match(text(gold.body), /\|1F 玩家1 \(英雄1\)\|1\/2\/3\|1,500g\|/);
  assert.match(gold.body, /装备经济/);
  const dmg = hudView({ ...sys, liveTelemetry: { ...sys.liveTelemetry, isDemo: true, damageAvailable: true, players: livePlayers(5, { damageDealtToChampions: 23456 }) } }, null);
  assert.equal(dmg.badge, "演示 12:34 · 仅本机");
  assert.match(text(dmg.body), /\|23,456\|/);
});

test("after the game the settled round replaces the live table", () => {
  const round = {
    roundNumber: 3, mode: "2+2+1",
    groups: [{ label: "A 组", multiplier: 1, isWinner: true, rawDamage: 50000, scoredDamage: 50000 }, { label: "B 组", multiplier: 2, rawDamage: 20000, scoredDamage: 40000 }],
    hookResults: [{ singleRound: true, ratioLabel: "1 : 1.5", playerAName: "甲", playerBName: "乙", winnerId: "draw" }],
  };
  const v = hudView({ phase: "EndOfGame", liveTelemetry: { active: true, players: livePlayers(5) } }, { activeRound: round });
  assert.equal(v.badge, "第 3 局结算");
  assert.match(text(v.body), /\|🏆 A 组\|50,000\|50,000\|B 组\|×2\|20,000\|40,000\|/);
  assert.match(text(v.body), /⚔️ 单局单挑\(1 : 1\.5\)：甲 vs 乙 → \|平局\|/);
});

test("a remake shows its own card even with the client connected", () => {
  const v = hudView({ lcuStatus: "connected", summoner: { name: "我" } }, { activeRound: { isRemake: true, groups: [{}] } });
  assert.equal(v.badge, "提前重开 · 作废");
  assert.match(v.body, /本局已判定提前重开 · 自动作废/);
});

test("idle: the setup of the table, the solo card and the waiting text", () => {
  const players = ["甲", "乙", "丙", "丁", "戊"].map((name, i) => ({ id: `p${i}`, name }));
  const groups = [
    { id: "A", playerIds: ["p0", "p1"], multiplier: 1 },
    { id: "B", playerIds: ["p2"], multiplier: 2 },
    { id: "C", playerIds: ["p3", "p4"], multiplier: 1 },
  ];
  const v = hudView({ lcuStatus: "off" }, { mode: "2+2+1", players, groups });
  assert.equal(v.badge, "待机中");
  assert.match(text(v.body), /^\|当前模式 212 · 尚未抽签\|A 组\|甲 \/ 乙\|B 组\|×2\|丙\|C 组\|丁 \/ 戊\|$/);
  assert.match(hudView({}, { mode: "2+2+1", players, groups, groupsLocked: true, isDemo: true }).body, /示例数据 · 212 · 已抽签锁定/);
  const solo = hudView({ lcuStatus: "connected" }, { rosterSource: "lcu", players: [{ id: "x", name: "我#1" }] });
  assert.equal(solo.badge, "LOL 已连接");
  assert.match(solo.body, /当前仅你 1 人，等待车友进房/);
  assert.equal(hudView({}, { placeholder: true, players }).body, "等待进入海克斯大乱斗对局...");
  assert.match(hudView({ lcuStatus: "elevation_required" }, null).body, /管理员重启/);
  assert.equal(hudView({ account: { mode: "offline_checkout", name: "<i>x</i>" } }, null).body.includes("<i>"), false);
});
