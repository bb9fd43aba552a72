// A small game client over plain http for the page tests: the lockfile under
// a Wine prefix of its own (where the program looks for it on Linux), Basic
// authentication, the logged-in summoner with four friends, and a match
// history of two tables: tonight's two games and five games of the night
// before. Game details answer after a delay, as a real client's do, so that a
// table import takes a while.
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { tempDir } from "./harness.js";

const TOKEN = "fake-page-token";
const HISTORY = "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
const CREW = [
  ["我", "pu-self"],
  ["友甲", "pu-a"],
  ["友乙", "pu-b"],
  ["友丙", "pu-c"],
  ["友丁", "pu-d"],
];

function game(id, createdMs, n) {
  return {
    gameId: id,
    gameCreation: createdMs,
    gameCreationDate: new Date(createdMs).toISOString(),
    gameDuration: 1200,
    gameMode: "ARAM",
    gameType: "MATCHED_GAME",
    mapId: 12,
    queueId: 450,
    platformId: "HN1",
    endOfGameResult: "GameComplete",
    participantIdentities: CREW.map(([name, puuid], i) => ({
      participantId: i + 1,
      player: { gameName: name, tagLine: "CN1", puuid, summonerId: i + 1, summonerName: "" },
    })),
    // Damage differs by seat and by game, so every game has one winner.
    participants: CREW.map((_, i) => ({
      participantId: i + 1,
      championId: 10 + i,
      teamId: 100,
      stats: {
        kills: i, deaths: 3, assists: 5, win: n % 2 === 0,
        totalDamageDealtToChampions: 15000 + ((i + n) % 5) * 3000, totalDamageTaken: 9000, goldEarned: 9000,
      },
    })),
  };
}

function lateEveningZone() {
  let west = new Date().getUTCHours() - 23; // POSIX offsets count hours west of UTC
  if (west > 12) west -= 24;
  if (west < -12) west += 24;
  return `VTZ${west}`;
}

export async function startFakeClient({ detailDelayMs = 250 } = {}) {
  const now = Date.now();
  const tonight = [0, 1].map((i) => game(7100000200 + i, now - 2 * 3600e3 + i * 25 * 60e3, i + 1));
  const before = [0, 1, 2, 3, 4].map((i) => game(7100000100 + i, now - 26 * 3600e3 + i * 25 * 60e3, i));
  const games = [...tonight, ...before].sort((a, b) => b.gameCreation - a.gameCreation);
  const byId = new Map(games.map((g) => [String(g.gameId), g]));
  const local = (g) => ({ ...g, participants: [g.participants[0]], participantIdentities: [g.participantIdentities[0]] });
  const routes = new Map([
    ["/lol-gameflow/v1/gameflow-phase", () => "None"],
    ["/lol-summoner/v1/current-summoner", () => ({ puuid: "pu-self", summonerId: 1, gameName: "我", tagLine: "CN1", profileIconId: 3, summonerLevel: 30 })],
    ["/lol-chat/v1/friends", () => CREW.slice(1).map(([name, puuid], i) => ({ name, gameName: name, gameTag: "CN1", puuid, summonerId: i + 2 }))],
    [HISTORY, () => ({ games: { games: games.map(local) } })],
  ]);
  const auth = "Basic " + Buffer.from("riot:" + TOKEN).toString("base64");
  const server = createServer((req, res) => {
    if (req.headers.authorization !== auth) {
      res.writeHead(401).end();
      return;
    }
    const detail = req.url.startsWith("/lol-match-history/v1/games/") ? byId.get(req.url.split("/").pop()) : undefined;
    const body = detail ?? routes.get(req.url)?.();
    if (body === undefined) {
      res.writeHead(404, { "Content-Type": "application/json" }).end('{"errorCode":"RPC_ERROR","httpStatus":404}');
      return;
    }
    setTimeout(() => res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(body)), detail ? detailDelayMs : 0);
  });
  // The event stream: the handshake only; this client sends no events.
  server.on("upgrade", (req, socket) => {
    const accept = createHash("sha1").update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
    socket.on("error", () => {});
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  });
  const sockets = new Set();
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const prefix = tempDir("vt_page_wine_");
  const dir = join(prefix, "drive_c", "Riot Games", "League of Legends");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "lockfile"), `LeagueClient:4242:${server.address().port}:${TOKEN}:http`);
  return {
    // The environment the program finds this client by, in a time zone where
    // it is about 23:00 now: neither table crosses the night's end at 06:00.
    env: { WINEPREFIX: prefix, TZ: lateEveningZone() },
    tonightIds: tonight.map((g) => String(g.gameId)),
    beforeIds: before.map((g) => String(g.gameId)),
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
