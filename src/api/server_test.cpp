#include "api/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "engine_support/engine_peer.h"
#include "fake_http/silent_peer.h"
#include "fake_http/test_client.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "platform/atomic_file.h"
#include "platform/stack_thread.h"

namespace vt::api {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;
using Clock = std::chrono::steady_clock;

using fake::SilentPeer;

std::string rawPost(const Client& c, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + c.hostHeader() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Seats four typed names and settles one game of theirs; the settle's answer.
Answer settleAGame(Client& c) {
  if (c.post("/api/damage/roster", R"({"names":["A","B","C","D"],"hostIndex":0})").status != 200) return {};
  Json players = Json::array();
  std::int64_t dmg = 10000;
  const Json seated = c.get("/api/damage/state").json();
  for (const auto& p : seated["players"]) players.push_back(Json{{"playerId", p["id"]}, {"rawDamage", dmg += 1000}});
  return c.post("/api/damage/settle", Json{{"durationSec", 1200}, {"players", players}}.dump());
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    process.request_stop();
    if (server) server->Shutdown();
  }

  void start(ServerOptions opts) {
    engine::EngineOptions eo;
    eo.DataDir = dir.path().string();
    engine = engine::Engine::New(eo);
    opts.port = 0;
    opts.uiSeen = [this] { ++uiSeen; };
    auto listened = Server::Listen(engine, std::move(opts));
    ASSERT_TRUE(listened) << listened.error().message;
    server = std::move(*listened);
    server->Serve();
  }

  Client client() { return Client(server->Port()); }

  // Starts anew on a process stop signal of the test's own, as the program
  // serves: stopping it ends every route's time limit.
  void restart(ServerOptions opts) {
    server->Shutdown();
    opts.serverCtx = Ctx::withStop(process.get_token());
    start(std::move(opts));
  }
  // A bind to a room that never answers: its answer comes once the process stops.
  std::unique_ptr<Client> startBind(const SilentPeer& room) {
    auto c = std::make_unique<Client>(server->Port());
    c->sendRaw(rawPost(*c, "/api/bind", Json{{"serverUrl", room.origin()}, {"roomInput", "ROOMA"}}.dump()));
    return c;
  }

  damage::TempDir dir{"vt_api_"};
  std::shared_ptr<engine::Engine> engine;
  std::unique_ptr<Server> server;
  std::atomic<int> uiSeen{0};
  std::stop_source process;
};

TEST_F(ServerTest, PingStatusAndTheDemoNight) {
  Client c = client();
  Answer ping = c.get("/api/ping");
  ASSERT_EQ(ping.status, 200);
  EXPECT_EQ(ping.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(ping.cacheControl, "no-store");
  auto pj = ping.json();
  EXPECT_EQ(pj["ok"], true);
  EXPECT_EQ(pj["app"], "Vantorell");
  EXPECT_EQ(pj["version"], "2.5.3");
  EXPECT_TRUE(pj["pid"].is_number_integer());
  EXPECT_EQ(ping.body.back(), '\n');

  Answer status = c.get("/api/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.json()["lcuStatus"], "client_not_running");

  ASSERT_EQ(c.post("/api/damage/demo", R"({"preset":"5p"})").status, 200);
  Answer state = c.get("/api/damage/state");
  ASSERT_EQ(state.status, 200);
  auto sj = state.json();
  EXPECT_EQ(sj["isDemo"], true);
  EXPECT_EQ(sj["players"].size(), 5u);
  EXPECT_TRUE(state.keepAlive);
}

TEST_F(ServerTest, ExtraRoutesJoinTheRouterBehindTheSameGuards) {
  server->Shutdown();
  ServerOptions opts;
  opts.extraRoutes.push_back(Route{.path = "/api/quit", .methods = Methods::kPost,
                                   .handle = [](const Request&) { return writeJSON(200, Json{{"ok", true}}); }});
  opts.extraRoutes.push_back(Route{.path = "/api/ping", .handle = [](const Request&) { return errorJSON(500, "x"); }});
  start(opts);
  Client c = client();
  EXPECT_EQ(c.get("/api/quit").status, 405);
  EXPECT_EQ(c.post("/api/quit").json()["ok"], true);
  EXPECT_EQ(c.get("/api/ping").status, 200);  // built-in paths stay
  c.sendRaw("POST /api/quit HTTP/1.1\r\nHost: evil:1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(c.read().status, 403);
}

TEST_F(ServerTest, StaticPagesFaviconAndNotFound) {
  Client c = client();
  Answer index = c.get("/");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(index.cacheControl, "no-store");
  EXPECT_NE(index.body.find("/api/events"), std::string::npos);
  EXPECT_EQ(uiSeen.load(), 1);

  Answer hud = c.get("/hud");
  ASSERT_EQ(hud.status, 200);
  EXPECT_EQ(hud.contentType, "text/html; charset=utf-8");

  Answer icon = c.get("/favicon.png");
  ASSERT_EQ(icon.status, 200);
  EXPECT_EQ(icon.contentType, "image/png");
  EXPECT_EQ(icon.cacheControl, "public, max-age=86400");
  ASSERT_GT(icon.body.size(), 24u);
  EXPECT_EQ(icon.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(icon.body.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8));  // 64 x 64

  for (const char* path : {"/nope", "/api/nope", "/api/damage/nope", "/hud/x"}) {
    Answer a = c.get(path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
    EXPECT_EQ(a.contentType, "text/plain; charset=utf-8");
  }
  EXPECT_EQ(uiSeen.load(), 1);  // 404s are no sign of a live page

  Answer head = c.request("HEAD", "/api/ping");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(c.get("/api/ping").status, 200);  // still in step after a bodiless HEAD answer
  EXPECT_EQ(c.post("/api/status").status, 200);
  EXPECT_EQ(uiSeen.load(), 2);
}

TEST_F(ServerTest, HostAndOriginGuard) {
  const std::string port = std::to_string(server->Port());
  // Another port written with as many digits: only the digits tell it apart.
  std::string samePortLength = port;
  samePortLength.back() = samePortLength.back() == '9' ? '8' : '9';
  struct Case {
    std::string method, path, host, origin;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"GET", "/api/ping", "127.0.0.1:" + port, "", 200, ""},
      {"GET", "/api/ping", "localhost:" + port, "", 200, ""},
      {"GET", "/api/ping", " LOCALHOST:" + port + " ", "", 200, ""},
      {"GET", "/api/ping", "evil.example:" + port, "", 403, "forbidden host"},
      {"GET", "/api/ping", "127.0.0.1", "", 403, "forbidden host"},
      {"GET", "/api/ping", "[::1]:" + port, "", 403, "forbidden host"},
      {"GET", "/api/ping", "127.0.0.1:1", "", 403, "forbidden host"},
      {"GET", "/api/ping", "127.0.0.1:" + samePortLength, "", 403, "forbidden host"},
      {"GET", "/api/ping", "localhost:" + samePortLength, "", 403, "forbidden host"},
      {"GET", "/", "evil.example", "", 403, "forbidden host"},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "http://evil.example", 403, "cross-origin request blocked"},
      {"OPTIONS", "/api/damage/unlock", "127.0.0.1:" + port, "http://evil.example", 403,
       "cross-origin request blocked"},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "null", 403, "cross-origin request blocked"},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "https://127.0.0.1:" + port, 403,
       "cross-origin request blocked"},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "http://127.0.0.1:" + samePortLength, 403,
       "cross-origin request blocked"},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "http://localhost:" + samePortLength, 403,
       "cross-origin request blocked"},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "http://localhost:" + port, 200, ""},
      {"POST", "/api/damage/unlock", "127.0.0.1:" + port, "", 200, ""},
      {"GET", "/api/ping", "127.0.0.1:" + port, "http://evil.example", 200, ""},
  };
  for (const auto& tc : cases) {
    Client c = client();
    std::string req = tc.method + " " + tc.path + " HTTP/1.1\r\nHost: " + tc.host + "\r\n";
    if (!tc.origin.empty()) req += "Origin: " + tc.origin + "\r\n";
    req += "Content-Length: 0\r\n\r\n";
    c.sendRaw(req);
    Answer a = c.read();
    EXPECT_EQ(a.status, tc.status) << tc.method << " host=" << tc.host << " origin=" << tc.origin;
    if (!tc.error.empty()) {
      EXPECT_EQ(a.error(), tc.error) << tc.host;
    }
    EXPECT_FALSE(a.hasCorsHeader);
  }
  // HTTP/1.0 without a Host header passes the host check.
  Client c = client();
  c.sendRaw("GET /api/ping HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.read().status, 200);
}

// Every damage route answers its good body with the state (or the archive
// view) and its bad one with the fitting refusal, one after the other on a
// demo night, on one keep-alive connection.
TEST_F(ServerTest, EveryDamageRouteWithAGoodAndABadRequest) {
  Client c = client();
  ASSERT_EQ(c.post("/api/damage/demo", R"({"preset":"5p"})").status, 200);
  auto st = c.get("/api/damage/state").json();
  const auto& players = st["players"];
  ASSERT_GE(players.size(), 4u);
  const std::string p0 = players[0]["id"], p1 = players[1]["id"], p2 = players[2]["id"];
  ASSERT_FALSE(st["history"].empty());
  const std::string round = st["history"].back()["id"];

  struct Case {
    std::string path;
    std::string good;  // "GET" for a bodiless GET; "{...}" filled from the state below
    std::string bad;   // a body answered 400, or "GET" for a 405
    std::string badError;
  };
  // Bodies that name what an earlier case made.
  auto fromState = [&](const std::string& path) -> std::string {
    auto s = c.get("/api/damage/state").json();
    const std::string hook = s["hooks"].empty() ? "" : s["hooks"][0]["id"].get<std::string>();
    const std::string last = s["players"].empty() ? "" : s["players"].back()["id"].get<std::string>();
    const Json shown = s.contains("activeRound") ? s["activeRound"]
                       : s["history"].empty()    ? Json{{"id", ""}}
                                                 : s["history"].back();
    const std::string shownID = shown["id"];
    if (path == "settle") {
      std::string body = R"({"durationSec":900,"players":[)";
      for (std::size_t i = 0; i < s["players"].size(); ++i) {
        body += (i ? "," : "") + std::string(R"({"playerId":")") + s["players"][i]["id"].get<std::string>() +
                R"(","rawDamage":)" + std::to_string(10000 + 1000 * i) + "}";
      }
      return body + "]}";
    }
    if (path == "hook/update") return R"({"hookId":")" + hook + R"(","ratioA":150,"note":"改"})";
    if (path == "hook/delete") return R"({"hookId":")" + hook + R"("})";
    if (path == "player/remove") return R"({"playerId":")" + last + R"("})";
    if (path == "round/delete") return R"({"roundId":")" + shownID + R"("})";
    if (path == "round/hook/delete") {
      const auto& results = shown["hookResults"];
      return R"({"roundId":")" + shownID + R"(","hookId":")" +
             (results.empty() ? std::string() : results[0]["hookId"].get<std::string>()) + R"("})";
    }
    if (path == "round/restore-player") {
      return R"({"roundId":")" + shownID + R"(","playerId":")" + p2 + R"("})";
    }
    if (path == "archive/delete") {
      auto v = c.get("/api/damage/archive").json();
      return R"({"date":")" + (v["nights"].empty() ? std::string() : v["nights"][0].value("id", v["nights"][0]["date"].get<std::string>())) + R"("})";
    }
    return "";
  };
  const std::string badBody = "无效的请求体";
  const Case cases[] = {
      {"state", "GET", "", ""},
      {"mode", R"({"mode":"2+2+1"})", R"({"mode":"3v3"})", "不支持的对局模式: 3v3"},
      {"unlock", "", "GET", "method not allowed"},
      {"swap", R"({"playerA":")" + p0 + R"(","playerB":")" + p1 + R"("})", R"({"playerA":")" + p0 + R"(","playerB":")" + p0 + R"("})", "请选择两位不同的玩家进行互换"},
      {"shuffle", "", "GET", "method not allowed"},
      {"unlock", "", "GET", "method not allowed"},
      {"player/rename", R"({"playerId":")" + p0 + R"(","name":"阿甲"})", R"({"playerId":"nobody","name":"x"})", "未找到指定的玩家"},
      {"player/exclude", R"({"playerId":")" + p2 + R"(","excluded":false})", R"({"playerId":"nobody","excluded":true})", "未找到指定的玩家"},
      {"player/add", R"({"name":"新来的"})", R"({"name":""})", "请输入玩家昵称"},
      {"hook/add", R"({"playerAId":")" + p0 + R"(","playerBId":")" + p1 + R"(","ratioA":100,"ratioB":100,"note":"x"})", R"({"playerAId":")" + p0 + R"(","playerBId":")" + p0 + R"("})", "请选择两位不同的参战玩家绑定把挂/单挑"},
      {"hook/update", "{...}", R"({"hookId":"none"})", "未找到指定的把挂"},  // good case filled below
      {"hook/delete", "{...}", R"({"hookId":"none"})", "未找到指定的把挂"},
      {"vote/start", R"({"targetPlayerId":")" + p1 + R"(","proposedFactor":150})", R"({"targetPlayerId":")" + p1 + R"(","proposedFactor":900})", "个人系数必须在 1.00 ~ 5.00 之间"},
      {"vote/cast", R"({"voterId":")" + p0 + R"(","approve":true})", R"({"voterId":"nobody","approve":true})", "该召唤师不在本次投票名单内"},
      {"vote/cancel", "", "GET", "method not allowed"},
      {"settle", R"({"mode":"2+2+1","queueName":"手动","durationSec":900,"players":[{"playerId":")" + p0 + R"(","rawDamage":30000},{"playerId":")" + p1 + R"(","rawDamage":20000}]})", R"({"players":[{"playerId":")" + p0 + R"(","rawDamage":1.5}]})", badBody},
      {"player/exclude", R"({"playerId":")" + p2 + R"(","excluded":true,"recomputeRoundId":")" + round + R"("})", "", ""},
      {"round/recompute", R"({"roundId":")" + round + R"("})", R"({"roundId":")" + round + R"(","mode":"3v3"})", "不支持的对局模式: 3v3"},
      {"round/restore-player", "", R"({"roundId":")" + round + R"(","playerId":""})", "请指定要恢复的玩家"},
      {"round/hook/add", R"({"roundId":")" + round + R"(","playerAId":")" + p0 + R"(","playerBId":")" + p1 + R"(","ratioA":100,"ratioB":100})", R"({"roundId":")" + round + R"(","playerAId":")" + p0 + R"(","playerBId":")" + p0 + R"("})", "请选择本局中两位不同的参战玩家"},
      {"round/hook/delete", "{...}", R"({"roundId":")" + round + R"(","hookId":""})", "请指定要删除的把挂记录"},
      {"select-round", R"({"roundId":")" + round + R"("})", R"({"roundId":"none"})", "未找到对应的对局记录"},
      {"overnight/continue", "", "GET", "method not allowed"},
      {"table-switch/continue", "", "GET", "method not allowed"},
      {"ledger-rule", R"({"unit":"元","mainStake":100,"hookStake":50,"allPairsHook":false})", R"({"unit":5})", badBody},
      {"remark", R"({"puuid":"","gameName":"路人甲#1234","remark":"老王"})", R"({"puuid":"","gameName":"","remark":"x"})", "缺少游戏账号信息，无法写备注"},
      {"roster", R"({"names":["甲","乙","丙","丁"],"hostIndex":0})", R"({"names":["甲"]})", "请填写 2~10 位不重名的召唤师昵称"},
      {"settle", "{...}", "", ""},
      {"player/remove", "{...}", R"({"playerId":"nobody"})", "未找到指定的玩家"},
      {"round/delete", "{...}", R"({"roundId":"none"})", "未找到对应的对局记录"},
      {"archive", "GET", "POST", "method not allowed"},
      {"archive/delete", "", R"({"date":"1999-01-01"})", "没有 1999-01-01 这场存档记录"},
      {"reset-tonight", "", "GET", "method not allowed"},
      {"demo", R"({"preset":"real"})", "", ""},
      {"settle", "{...}", "", ""},
      {"reset-tonight", "", "", ""},
      {"archive/delete", "{...}", "", ""},
      {"demo", R"({"preset":"22","openVote":true})", R"({"preset":"nope"})", "未知示例预设: nope"},
  };
  std::set<std::string> covered;
  for (const auto& tc : cases) {
    const std::string path = "/api/damage/" + tc.path;
    covered.insert(tc.path);
    if (!tc.good.empty() || tc.bad.empty() || tc.bad == "GET") {
      const std::string body = tc.good == "{...}" ? fromState(tc.path) : tc.good;
      Answer good = tc.good == "GET" ? c.get(path) : c.post(path, body);
      EXPECT_FALSE(good.hasCorsHeader) << path;
      EXPECT_EQ(good.status, 200) << path << " " << body << " -> " << good.body.substr(0, 200);
      if (good.status == 200) {
        auto j = good.json();
        EXPECT_TRUE(j.contains(tc.path.starts_with("archive") ? "nights" : "rev")) << path;
      }
    }
    if (!tc.bad.empty()) {
      Answer bad = tc.bad == "GET" ? c.get(path) : tc.bad == "POST" ? c.post(path) : c.post(path, tc.bad);
      EXPECT_EQ(bad.status, tc.bad == "GET" || tc.bad == "POST" ? 405 : 400) << path;
      EXPECT_EQ(bad.error(), tc.badError) << path;
      EXPECT_FALSE(bad.hasCorsHeader) << path;
    }
  }
  EXPECT_EQ(covered.size(), 31u);
}

// A change that is made but cannot be written answers the new state as usual
// and says beside it that it was not saved; once the disk works again the
// answers are plain.
TEST_F(ServerTest, AChangeThatIsNotSavedSaysSoBesideTheState) {
  Client c = client();
  std::atomic<bool> diskFull{true};
  engine::EngineTestPeer::Damage(*engine).SetFileWriter([&](const std::string& path, std::string_view bytes, unsigned mode) -> Status {
    if (diskFull) return fail("No space left on device");
    return platform::atomicWriteFile(path, bytes, mode);
  });

  Answer added = c.post("/api/damage/player/add", R"({"name":"阿飞"})");
  ASSERT_EQ(added.status, 200);
  auto j = added.json();
  EXPECT_EQ(j["saveError"], "改动已生效，但会话文件未能保存：No space left on device");
  ASSERT_FALSE(j["players"].empty());
  EXPECT_EQ(j["players"].back()["name"], "阿飞");
  // The plain state request is a read and carries no such note.
  EXPECT_FALSE(c.get("/api/damage/state").json().contains("saveError"));

  diskFull = false;
  Answer renamed = c.post("/api/damage/player/rename",
                          Json{{"playerId", j["players"].back()["id"]}, {"name", "阿飞2"}}.dump());
  ASSERT_EQ(renamed.status, 200);
  EXPECT_FALSE(renamed.json().contains("saveError"));
  // A refusal is still an error, saved or not.
  diskFull = true;
  EXPECT_EQ(c.post("/api/damage/player/remove", R"({"playerId":"nobody"})").status, 400);
}

TEST_F(ServerTest, StrictDecodingCases) {
  Client c = client();
  ASSERT_EQ(c.post("/api/damage/demo", R"({"preset":"5p"})").status, 200);
  const std::string big(20 * 1024, ' ');
  struct Case {
    std::string name, body;
    int status;
    std::string mode;  // the mode after the request, when it answered 200
  };
  const Case cases[] = {
      {"empty body", "", 400, ""},
      {"null is an empty object", "null", 400, ""},  // SetMode("") is refused by the engine
      {"cut by the 16 KiB limit", R"({"mode":"solo","pad":")" + std::string(20 * 1024, 'x') + R"("})", 400, ""},
      {"extra keys and a trailing value", R"({"mode":"solo","other":1} {"mode":"2+2"})", 200, "solo"},
      {"keys in any case", R"({"MoDe":"2+2"})", 200, "2+2"},
      {"an exact key wins", R"({"MODE":"solo","mode":"2+2+1"})", 200, "2+2+1"},
      {"not an object", R"(["solo"])", 400, ""},
      {"wrong type", R"({"mode":true})", 400, ""},
      {"first value before the limit, padding after", R"({"mode":"custom10"})" + big, 200, "custom10"},
      // Nesting: the body's object and 127 arrays inside it are the most the
      // file readers allow; one more level is refused before it is parsed.
      {"nested to the limit", R"({"mode":"solo","x":)" + std::string(127, '[') + std::string(127, ']') + "}", 200,
       "solo"},
      {"nested past the limit", R"({"mode":"solo","x":)" + std::string(128, '[') + std::string(128, ']') + "}", 400,
       ""},
      {"brackets in a text do not nest", R"({"mode":"2+2","x":")" + std::string(300, '[') + R"("})", 200, "2+2"},
      {"a deep value after the first is never read", R"({"mode":"2+2+1"} )" + std::string(9000, '['), 200,
       "2+2+1"},
      {"a byte-order mark hides no nesting",
       "\xEF\xBB\xBF" R"({"mode":"solo","x":)" + std::string(128, '[') + std::string(128, ']') + "}", 400, ""},
  };
  for (const auto& tc : cases) {
    Answer a = c.post("/api/damage/mode", tc.body);
    EXPECT_EQ(a.status, tc.status) << tc.name << ": " << a.body.substr(0, 120);
    if (tc.status == 400 && tc.name != "null is an empty object") {
      EXPECT_EQ(a.error(), "无效的请求体") << tc.name;
    }
    if (tc.status == 200) {
      EXPECT_EQ(a.json()["mode"], tc.mode) << tc.name;
    }
  }
  // Integers take only integer literals.
  for (const char* ratio : {"1.0", "1e2", "\"100\"", "99999999999999999999"}) {
    Answer a = c.post("/api/damage/vote/start",
                      std::string(R"({"targetPlayerId":"x","proposedFactor":)") + ratio + "}");
    EXPECT_EQ(a.status, 400) << ratio;
    EXPECT_EQ(a.error(), "无效的请求体") << ratio;
  }
  // The lenient demo route runs with defaults on a body that is no JSON.
  Answer demo = c.post("/api/damage/demo", "{not json");
  EXPECT_EQ(demo.status, 200);
  EXPECT_EQ(demo.json()["isDemo"], true);
  Answer partly = c.post("/api/damage/demo", R"({"preset":7,"openVote":true})");
  EXPECT_EQ(partly.status, 200);
  EXPECT_TRUE(partly.json().contains("activeVote"));
}

TEST_F(ServerTest, ReadOnlyGuardComesAfterTheMethodAndBeforeTheBody) {
  Client c = client();
  engine::EngineTestPeer::Workspace(*engine).goOffline();
  const std::string readOnly = "当前处于「离线清分」只读模式，如需修改请先重新打开客户端或退出离线清分";
  EXPECT_EQ(c.get("/api/damage/shuffle").status, 405);
  Answer a = c.post("/api/damage/shuffle");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.error(), readOnly);
  Answer badBody = c.post("/api/damage/mode", "{broken");
  EXPECT_EQ(badBody.status, 409);  // the body is never looked at
  EXPECT_EQ(c.post("/api/damage/demo").status, 409);
  // Not guarded: choosing the shown round.
  EXPECT_EQ(c.post("/api/damage/select-round", R"({"roundId":"none"})").error(), "未找到对应的对局记录");
  EXPECT_EQ(c.get("/api/damage/state").status, 200);
  EXPECT_TRUE(c.get("/api/ping").keepAlive);
}

TEST_F(ServerTest, KeepAliveStaysInStepAfterARefusedOversizeBody) {
  Client c = client();
  // 20 KiB to a 16 KiB route: cut, refused, the rest drained.
  Answer cut = c.post("/api/damage/mode", R"({"mode":")" + std::string(20 * 1024, 'x') + R"("})");
  EXPECT_EQ(cut.status, 400);
  EXPECT_TRUE(cut.keepAlive);
  EXPECT_EQ(c.get("/api/ping").status, 200);
  // A refused request whose body was never read is drained too.
  engine::EngineTestPeer::Workspace(*engine).goOffline();
  EXPECT_EQ(c.post("/api/damage/mode", R"({"mode":"GET /api/ping HTTP/1.1"})").status, 409);
  engine::EngineTestPeer::Workspace(*engine).enterManual();
  EXPECT_EQ(c.post("/api/damage/mode", R"({"mode":"solo"})").status, 200);
  // A body far over every limit ends the connection after the answer.
  Client big = client();
  Answer huge = big.post("/api/damage/mode", std::string(200 * 1024, ' '));
  EXPECT_EQ(huge.status, 400);
  EXPECT_FALSE(huge.keepAlive);
  EXPECT_TRUE(big.closedWithin(2s));
}

// The stream's bytes, in order: headers, "retry: 1500", an immediate event,
// one event per burst after the coalescing wait, pings on the period.
TEST_F(ServerTest, EventStreamBytes) {
  server->Shutdown();
  ServerOptions opts;
  opts.pingInterval = 300ms;
  start(opts);
  Client c = client();
  c.sendRaw("GET /api/events HTTP/1.1\r\nHost: " + c.hostHeader() + "\r\n\r\n");
  const std::string start = c.readFor(100ms);
  EXPECT_NE(start.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(start.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(start.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(start.find("X-Accel-Buffering: no\r\n"), std::string::npos);
  EXPECT_EQ(start.find("Access-Control-"), std::string::npos);
  const std::string instance = engine::EngineTestPeer::Damage(*engine).Instance();
  const std::string first = "event: change\ndata: {\"rev\":" + std::to_string(engine::EngineTestPeer::Damage(*engine).Rev()) +
                            ",\"instance\":\"" + instance + "\",\"statusSeq\":" +
                            std::to_string(engine->StatusSeq()) + "}\n\n";
  const auto retryAt = start.find("retry: 1500\n\n");
  ASSERT_NE(retryAt, std::string::npos);
  EXPECT_NE(start.find(first, retryAt), std::string::npos) << start;
  EXPECT_EQ(uiSeen.load(), 1);
  EXPECT_EQ(engine->UISubscriberCount(), 1u);

  // A burst of ten announcements: one event, after the wait.
  for (int i = 0; i < 10; ++i) engine->addLog("info", "变化");
  const std::string burst = c.readFor(150ms);
  std::regex event("event: change\ndata: \\{\"rev\":\\d+,\"instance\":\"" + instance + "\",\"statusSeq\":(\\d+)\\}\n\n");
  auto count = [&](const std::string& s) {
    return std::distance(std::sregex_iterator(s.begin(), s.end(), event), std::sregex_iterator());
  };
  EXPECT_EQ(count(burst), 1) << burst;
  EXPECT_NE(burst.find("\"statusSeq\":" + std::to_string(engine->StatusSeq()) + "}"), std::string::npos);

  // Idle: only the ping.
  const std::string idle = c.readFor(400ms);
  EXPECT_EQ(count(idle), 0);
  EXPECT_NE(idle.find(": ping\n\n"), std::string::npos) << idle;

  // A damage change reaches the stream through the fan-out with a new rev.
  const auto rev = engine::EngineTestPeer::Damage(*engine).Rev();
  engine::EngineTestPeer::Damage(*engine).UnlockGroups();
  const std::string damaged = c.readFor(150ms);
  EXPECT_NE(damaged.find("\"rev\":" + std::to_string(engine::EngineTestPeer::Damage(*engine).Rev())), std::string::npos) << damaged;
  EXPECT_GT(engine::EngineTestPeer::Damage(*engine).Rev(), rev);

  // Closing the page ends the subscription.
  c.close();
  for (int i = 0; i < 200 && engine->UISubscriberCount() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(engine->UISubscriberCount(), 0u);
}

TEST_F(ServerTest, PostToEventsStreamsTooAndShutdownEndsOpenStreamsAtOnce) {
  std::vector<std::unique_ptr<Client>> pages;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(std::make_unique<Client>(server->Port()));
    pages.back()->sendRaw("POST /api/events HTTP/1.1\r\nHost: " + pages.back()->hostHeader() +
                          "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(pages.back()->readFor(50ms).find("retry: 1500"), std::string::npos);
  }
  Client idle = client();
  EXPECT_EQ(idle.get("/api/ping").status, 200);
  EXPECT_EQ(engine->UISubscriberCount(), 5u);
  const auto t0 = std::chrono::steady_clock::now();
  server->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(engine->UISubscriberCount(), 0u);
  for (auto& p : pages) EXPECT_TRUE(p->closedWithin(1s));
  EXPECT_TRUE(idle.closedWithin(1s));
  server.reset();
}

// The real period, once, outside CI (VT_SLOW_TESTS=1): 20 s of quiet bring one ping.
TEST_F(ServerTest, TwentySecondPingOnTheDefaultPeriod) {
  if (platform::getEnv("VT_SLOW_TESTS") != "1") GTEST_SKIP() << "set VT_SLOW_TESTS=1 for the 20 s check";
  Client c = client();
  c.sendRaw("GET /api/events HTTP/1.1\r\nHost: " + c.hostHeader() + "\r\n\r\n");
  const std::string first = c.readFor(19500ms);
  EXPECT_EQ(first.find(": ping"), std::string::npos);
  EXPECT_NE(c.readFor(1500ms).find(": ping\n\n"), std::string::npos);
}

TEST_F(ServerTest, ATakenPortIsRefusedWithItsNumber) {
  auto second = Server::Listen(engine, {.port = server->Port()});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("127.0.0.1:" + std::to_string(server->Port())), std::string::npos);
  auto any = Server::Listen(engine, {.port = 0});
  ASSERT_TRUE(any);
  EXPECT_NE((*any)->Port(), server->Port());
}

// A body nested 12,000 levels (then a key) was copied level by level and
// ran a 1 MiB stack out: the server refuses it as a bad body and lives.
TEST_F(ServerTest, ADeeplyNestedBodyIsABadBodyAndTheServerLives) {
  Client c = client();
  const std::string deep = R"({"players":[)" + std::string(12'000, '[') + std::string(12'000, ']') +
                           R"(],"queueName":"x"})";
  Answer a = c.post("/api/damage/settle", deep);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "无效的请求体");
  EXPECT_EQ(c.get("/api/ping").status, 200);
}

// Every thread that runs a handler has the stack a Windows thread has by
// default, whatever this system's default is.
TEST_F(ServerTest, HandlersRunOnOneStackSizeOnEverySystem) {
  server->Shutdown();
  std::atomic<std::size_t> inline_{0}, disk{0}, peer{0};
  auto probe = [](std::string path, Waits w, std::atomic<std::size_t>& out) {
    return Route{.path = std::move(path), .waits = w, .handle = [&out](const Request&) {
                   out = platform::currentStackSize();
                   return writeJSON(200, Json::object());
                 }};
  };
  ServerOptions opts;
  opts.extraRoutes = {probe("/t/inline", Waits::kNever, inline_), probe("/t/disk", Waits::kDisk, disk),
                      probe("/t/peer", Waits::kPeer, peer)};
  start(std::move(opts));
  Client c = client();
  for (const char* path : {"/t/inline", "/t/disk", "/t/peer"}) EXPECT_EQ(c.get(path).status, 200) << path;
  EXPECT_EQ(inline_.load(), platform::kServiceStackSize);
  EXPECT_EQ(disk.load(), platform::kServiceStackSize);
  EXPECT_EQ(peer.load(), platform::kServiceStackSize);
}

// Binds against a room that never answers hold their requests for the
// bind's whole time limit; the pages, ping, the snapshots, a saving change
// and the event stream answer meanwhile, with fewer I/O threads than binds.
TEST_F(ServerTest, SlowRoutesLeaveEveryOtherRequestFree) {
  ServerOptions opts;
  opts.threads = 2;
  restart(opts);
  SilentPeer room;
  std::vector<std::unique_ptr<Client>> binds;
  for (int i = 0; i < 6; ++i) binds.push_back(startBind(room));
  std::this_thread::sleep_for(200ms);  // every bind is waiting on the room

  Client c = client();
  struct Case {
    std::string method, path, body;
  };
  const Case cases[] = {
      {"GET", "/api/ping", ""},         {"GET", "/", ""},
      {"GET", "/hud", ""},              {"GET", "/favicon.png", ""},
      {"GET", "/api/status", ""},       {"GET", "/api/damage/state", ""},
      {"GET", "/api/update/status", ""}, {"POST", "/api/damage/mode", R"({"mode":"2+2"})"},
  };
  for (const auto& tc : cases) {
    const auto t0 = Clock::now();
    Answer a = c.request(tc.method, tc.path, tc.body);
    const auto took = Clock::now() - t0;
    EXPECT_EQ(a.status, 200) << tc.path;
    EXPECT_LT(took, 250ms) << tc.path;
  }
  Client page = client();
  const auto t0 = Clock::now();
  page.sendRaw("GET /api/events HTTP/1.1\r\nHost: " + page.hostHeader() + "\r\n\r\n");
  std::string stream;
  while (stream.find("event: change") == std::string::npos && Clock::now() - t0 < 2s) stream += page.readFor(10ms);
  EXPECT_LT(Clock::now() - t0, 250ms) << stream;

  // The stop signal ends the binds' time limit: each answers with its error.
  process.request_stop();
  for (auto& b : binds) {
    Answer a = b->read();
    EXPECT_EQ(a.status, 400);
    EXPECT_FALSE(a.error().empty());
  }
}

// A worker set whose queue is full answers the next request at once; the
// I/O threads never wait for a worker.
TEST_F(ServerTest, AFullWorkQueueIsAnsweredAtOnce) {
  ServerOptions opts;
  opts.peerWorkers = 1;
  opts.workQueueLimit = 1;
  restart(opts);
  SilentPeer room;
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 2; ++i) {  // one on the worker, one in the queue
    waiting.push_back(startBind(room));
    std::this_thread::sleep_for(100ms);
  }
  Client c = client();
  const auto t0 = Clock::now();
  Answer busy = c.post("/api/bind", Json{{"serverUrl", room.origin()}, {"roomInput", "ROOMA"}}.dump());
  EXPECT_LT(Clock::now() - t0, 250ms);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.error(), "服务繁忙，请稍后再试");
  EXPECT_TRUE(busy.keepAlive);
  EXPECT_EQ(c.post("/api/damage/mode", R"({"mode":"solo"})").status, 200);  // the disk's workers are free
  process.request_stop();
  for (auto& w : waiting) EXPECT_EQ(w->read().status, 400);
}

// A connection that has not sent a whole request within the request time
// limit is closed, and a keep-alive connection after its idle limit; an
// event stream and a request that waits on a worker are not.
TEST_F(ServerTest, ConnectionsWithoutAWholeRequestAreClosed) {
  ServerOptions opts;
  opts.requestTimeout = 200ms;
  opts.idleTimeout = 700ms;
  opts.pingInterval = 150ms;
  restart(opts);
  const int port = server->Port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  struct Case {
    std::string name, sent;
  };
  const Case cases[] = {
      {"nothing at all", ""},
      {"half a head", "GET /api/ping HTTP/1.1\r\n" + host},
      {"a head with half its body", "POST /api/damage/mode HTTP/1.1\r\n" + host + "Content-Length: 20\r\n\r\n{\"mo"},
  };
  std::vector<std::unique_ptr<Client>> quiet;
  for (const auto& tc : cases) {
    quiet.push_back(std::make_unique<Client>(port));
    if (!tc.sent.empty()) quiet.back()->sendRaw(tc.sent);
  }
  // A byte every 50 ms never makes a whole request.
  Client trickle(port);
  const std::string slow = "GET /api/ping HTTP/1.1\r\n" + host + "X-Pad: " + std::string(40, 'x');
  const auto t0 = Clock::now();
  std::size_t sentBytes = 0;
  bool trickleClosed = false;
  for (; sentBytes < slow.size() && Clock::now() - t0 < 1500ms; ++sentBytes) {
    try {
      trickle.sendRaw(slow.substr(sentBytes, 1));
    } catch (const boost::system::system_error&) {
      trickleClosed = true;
      break;
    }
    if (trickle.closedWithin(50ms)) {
      trickleClosed = true;
      break;
    }
  }
  EXPECT_TRUE(trickleClosed);
  EXPECT_GE(Clock::now() - t0, 150ms);
  for (std::size_t i = 0; i < quiet.size(); ++i) EXPECT_TRUE(quiet[i]->closedWithin(1s)) << cases[i].name;

  // Answered, then idle: kept past the request limit, closed after the idle one.
  Client kept(port);
  EXPECT_EQ(kept.get("/api/ping").status, 200);
  EXPECT_FALSE(kept.closedWithin(400ms));
  EXPECT_EQ(kept.get("/api/ping").status, 200);  // and still in use
  EXPECT_FALSE(kept.closedWithin(400ms));
  EXPECT_TRUE(kept.closedWithin(1500ms));

  // An open page's stream outlives both limits and keeps its pings.
  Client page(port);
  page.sendRaw("GET /api/events HTTP/1.1\r\n" + host + "\r\n");
  const std::string streamed = page.readFor(1000ms);
  EXPECT_NE(streamed.find("event: change"), std::string::npos);
  EXPECT_NE(page.readFor(300ms).find(": ping\n\n"), std::string::npos);

  // A request that waits on a worker is not cut by the request limit.
  SilentPeer room;
  auto binding = startBind(room);
  std::this_thread::sleep_for(400ms);
  process.request_stop();
  EXPECT_EQ(binding->read().status, 400);
}

// A peer that asks and then never reads keeps the server writing to it:
// once an answer has waited as long as a request may take to arrive, the
// connection is closed, so such peers cannot hold the descriptors either.
TEST_F(ServerTest, APeerThatNeverReadsItsAnswersIsClosed) {
  ServerOptions opts;
  opts.requestTimeout = 200ms;  // the idle limit stays far beyond the test
  restart(opts);
  Client c = client();
  std::string asks;
  // Many more page bytes than the sockets' buffers hold between us.
  for (int i = 0; i < 100; ++i) asks += "GET / HTTP/1.1\r\nHost: " + c.hostHeader() + "\r\n\r\n";
  c.sendRaw(asks);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(c.closedWithin(3s));
}

// Ids in paths arrive percent-encoded from a browser: the router decodes
// them once, and an encoded "/" never splits a path.
TEST_F(ServerTest, PathsArePercentDecodedOnceBeforeTheRoute) {
  Client c = client();
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/api/lcu-asset/profile-icon/%207", 404, ""},  // " 7": trimmed, no client to ask
      {"/api/lcu-asset/champion-icon/%32%31", 404, ""},
      {"/api/lcu-asset/profile-icon/7%2F8", 400, ""},
      {"/api/lcu-asset/profile-icon/%2537", 400, ""},  // decoded once: "%37"
      {"/api/p%69ng", 200, ""},
      {"/api%2Fping", 404, "404 page not found\n"},
      {"/api%2fping", 404, "404 page not found\n"},
      {"/api/ping%", 400, "400 Bad Request: invalid URL escape\n"},
      {"/api/ping%4", 400, "400 Bad Request: invalid URL escape\n"},
      {"/api/ping%G0", 400, "400 Bad Request: invalid URL escape\n"},
      {"/%3Fx", 404, "404 page not found\n"},
  };
  for (const auto& tc : cases) {
    Answer a = c.get(tc.path);
    EXPECT_EQ(a.status, tc.status) << tc.path;
    if (tc.status != 200) {
      EXPECT_EQ(a.body, tc.body) << tc.path;
    }
  }
  EXPECT_EQ(uiSeen.load(), 0);  // "/%3Fx" is not the panel
}

// A change answers with the state a page then fetches, byte for byte, and
// an unchanged night answers the same bytes every time.
TEST_F(ServerTest, AChangeAnswersWithTheStateAPageThenFetches) {
  Client c = client();
  const Answer first = c.get("/api/damage/state");
  EXPECT_EQ(c.get("/api/damage/state").body, first.body);
  struct Case {
    std::string path, body;
  };
  const Case cases[] = {
      {"/api/damage/roster", R"({"names":["A","B","C","D"],"hostIndex":0})"},
      {"/api/damage/mode", R"({"mode":"2+2"})"},
      {"/api/damage/shuffle", ""},
      {"/api/damage/demo", R"({"preset":"hook"})"},
  };
  std::uint64_t rev = first.json()["rev"];
  for (const auto& tc : cases) {
    const Answer changed = c.post(tc.path, tc.body);
    ASSERT_EQ(changed.status, 200) << tc.path << changed.body;
    EXPECT_GT(changed.json()["rev"].get<std::uint64_t>(), rev) << tc.path;
    rev = changed.json()["rev"];
    const Answer fetched = c.get("/api/damage/state");
    EXPECT_EQ(fetched.body, changed.body) << tc.path;
    EXPECT_EQ(fetched.contentType, changed.contentType) << tc.path;
    EXPECT_EQ(fetched.body.back(), '\n') << tc.path;
  }
}

// The two prompts follow the clock as well as the night: the state answer
// changes when one comes up, though the revision stays.
TEST_F(ServerTest, TheStateAnswerFollowsAPromptThatComesWithTheClock) {
  damage::ScopedTZ tz{damage::kChinaTZ};
  // 2025-03-07 21:00 in China time.
  std::atomic<std::int64_t> nowMs{1741352400000};
  engine::EngineTestPeer::Damage(*engine).SetNowFn([&nowMs] { return fromUnixMillis(nowMs.load()); });
  Client c = client();
  const Answer settled = settleAGame(c);
  ASSERT_EQ(settled.status, 200) << settled.body;
  const Json evening = c.get("/api/damage/state").json();
  EXPECT_FALSE(evening.contains("overnightLedger"));

  nowMs += 12 * 3'600'000;  // 09:00 the next day: another game night
  const Json morning = c.get("/api/damage/state").json();
  EXPECT_EQ(morning["rev"], evening["rev"]);
  ASSERT_TRUE(morning.contains("overnightLedger")) << morning.dump();
  EXPECT_EQ(morning["overnightLedger"]["sessionDate"], "2025-03-07");
  EXPECT_EQ(morning["overnightLedger"]["roundCount"], 1);
  EXPECT_EQ(c.get("/api/damage/state").json(), morning);

  nowMs -= 12 * 3'600'000;  // a clock set back: the prompt goes again
  EXPECT_EQ(c.get("/api/damage/state").json(), evening);
}

// Two requests sent at once on one connection are answered in the order
// they were sent, also when the first waits on a worker and the second
// would be answered at once.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  ServerOptions opts;
  opts.threads = 1;
  restart(opts);
  SilentPeer room;
  Client c = client();
  c.sendRaw(rawPost(c, "/api/bind", Json{{"serverUrl", room.origin()}, {"roomInput", "ROOMA"}}.dump()) +
            "GET /api/ping HTTP/1.1\r\nHost: " + c.hostHeader() + "\r\n\r\n");
  std::this_thread::sleep_for(300ms);
  process.request_stop();  // the bind ends with its error
  const Answer first = c.read();
  const Answer second = c.read();
  EXPECT_EQ(first.status, 400) << first.body;
  EXPECT_FALSE(first.error().empty());
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["ok"], true);
}

std::atomic<bool> gSlowSync{false};
Status slowSync(platform::OutFile& f, const std::string&) {
  if (gSlowSync) std::this_thread::sleep_for(600ms);
  return f.sync();
}

// Archiving tonight holds the night while the archive is written: the
// state, and a ping behind it on the same I/O thread, answer meanwhile.
TEST_F(ServerTest, ArchivingTonightHoldsUpNeitherTheStateNorAPing) {
  ServerOptions opts;
  opts.threads = 1;
  restart(opts);
  Client a = client();
  const Answer settled = settleAGame(a);
  ASSERT_EQ(settled.status, 200) << settled.body;

  const auto prev = platform::setAtomicWriteSteps({.syncFile = &slowSync});
  gSlowSync = true;
  a.sendRaw(rawPost(a, "/api/damage/reset-tonight", ""));
  std::this_thread::sleep_for(100ms);  // the archive is being written
  Client b = client();
  const auto t0 = Clock::now();
  b.sendRaw("GET /api/damage/state HTTP/1.1\r\nHost: " + b.hostHeader() + "\r\n\r\n");
  Client c = client();
  const Answer ping = c.get("/api/ping");
  const auto pingTook = Clock::now() - t0;
  const Answer state = b.read();
  const auto stateTook = Clock::now() - t0;
  const Answer reset = a.read();
  gSlowSync = false;
  platform::setAtomicWriteSteps(prev);

  EXPECT_EQ(ping.status, 200);
  EXPECT_LT(pingTook, 250ms);
  EXPECT_EQ(state.status, 200);
  EXPECT_LT(stateTook, 250ms);
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_TRUE(reset.json()["history"].empty());
  EXPECT_EQ(a.get("/api/damage/archive").json()["nights"].size(), 1u);
}

TEST_F(ServerTest, ProcessStopEndsStreams) {
  server->Shutdown();
  std::stop_source process;
  ServerOptions opts;
  opts.serverCtx = Ctx::withStop(process.get_token());
  start(opts);
  Client c = client();
  c.sendRaw("GET /api/events HTTP/1.1\r\nHost: " + c.hostHeader() + "\r\n\r\n");
  EXPECT_NE(c.readFor(50ms).find("event: change"), std::string::npos);
  process.request_stop();
  EXPECT_TRUE(c.closedWithin(1s));
}

// The slow file sync above, while one of these lives.
struct SlowDisk {
  SlowDisk() : prev(platform::setAtomicWriteSteps({.syncFile = &slowSync})) { gSlowSync = true; }
  ~SlowDisk() {
    gSlowSync = false;
    platform::setAtomicWriteSteps(prev);
  }
  platform::AtomicWriteSteps prev;
};

// The status is served on the I/O thread from memory: a settings write on a
// slow disk holds up neither it nor a ping behind it, and the status shows
// the new setting while the file is still being written.
TEST_F(ServerTest, ASlowSettingsWriteHoldsUpNeitherTheStatusNorAPing) {
  ServerOptions opts;
  opts.threads = 1;
  restart(opts);
  std::chrono::milliseconds statusTook{}, pingTook{};
  Answer status, ping;
  Client a = client();
  {
    SlowDisk disk;
    a.sendRaw(rawPost(a, "/api/prefs/solo-guard", R"({"autoRecordSolo":true})"));
    std::this_thread::sleep_for(100ms);  // the settings write is under way
    Client b = client();
    auto t0 = Clock::now();
    b.sendRaw("GET /api/status HTTP/1.1\r\nHost: " + b.hostHeader() + "\r\n\r\n");
    status = b.read();
    statusTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    Client c = client();
    t0 = Clock::now();
    ping = c.get("/api/ping");
    pingTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  }
  EXPECT_EQ(status.status, 200);
  EXPECT_LT(statusTook, 250ms) << statusTook.count() << " ms";
  EXPECT_EQ(ping.status, 200);
  EXPECT_LT(pingTook, 250ms) << pingTook.count() << " ms";
  EXPECT_EQ(status.json().value("autoRecordSolo", false), true);
  EXPECT_EQ(a.read().status, 200);
}

}  // namespace
}  // namespace vt::api
