// Runs the built program the way a user, a script or a service manager does
// and talks to it over its loopback port.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/files.h"
#include "fake_http/loopback_call.h"
#include "fake_http/silent_peer.h"
#include "fake_release/release_server.h"
#include "updater/assets.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ProcessSignal;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = VT_PROGRAM_PATH;

// Every program started here finds a home of its own: the runtime file, the
// scheme registration and the panel's browser profile land in a temporary
// folder, no desktop is reachable, and the only browser on the path is a
// script that writes down what it was asked to open.
class IsolatedDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    auto dir = platform::makeTempDir("vt_blackbox_home_");
    ASSERT_TRUE(dir);
    root_ = *dir;
    fs::create_directories(root_ + "/bin");
    const std::string browser = root_ + "/bin/chromium";
    {
      std::FILE* f = std::fopen(browser.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$VT_FAKE_BROWSER_LOG\"\n", f);
      std::fclose(f);
    }
    fs::permissions(browser, fs::perms::owner_all);
    platform::setEnv("HOME", root_ + "/home");
    platform::setEnv("XDG_DATA_HOME", root_ + "/home/.local/share");
    platform::setEnv("XDG_CONFIG_HOME", root_ + "/home/.config");
    platform::setEnv("XDG_CACHE_HOME", root_ + "/home/.cache");
    platform::setEnv("VT_FAKE_BROWSER_LOG", root_ + "/browser.log");
    const auto path = platform::getEnv("PATH");
    platform::setEnv("PATH", root_ + "/bin" + (path && !path->empty() ? ":" + *path : ""));
    platform::unsetEnv("DISPLAY");
    platform::unsetEnv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  static std::string root() { return root_; }

 private:
  static inline std::string root_;
};

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new IsolatedDesktop);

// The addresses the fake browser was asked to open, one a line.
std::vector<std::string> openedPanels() {
  std::vector<std::string> lines;
  std::ifstream in(IsolatedDesktop::root() + "/browser.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string runtimeFile() {
  return IsolatedDesktop::root() + "/home/.local/share/Vantorell/runtime.json";
}

struct Reply {
  long status = 0;  // 0: no answer at all
  std::string body;
};

size_t collect(char* data, size_t size, size_t n, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * n);
  return size * n;
}

Reply request(int port, const std::string& method, const std::string& path,
              const std::string& body = "") {
  fake::LoopbackReply r = fake::callLoopback(port, method, path, body, std::chrono::milliseconds(3000));
  return Reply{r.status, std::move(r.body)};
}

nlohmann::json jsonOf(const Reply& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.body;
  return j;
}

struct Finished {
  std::optional<int> code;
  std::string out;
  std::string err;
};

Finished runToEnd(const std::vector<std::string>& args) {
  auto p = ChildProcess::start(kProgram, args);
  EXPECT_TRUE(p) << p.error().message;
  if (!p) return {};
  auto code = (*p)->wait(10s);
  return {code, (*p)->out(), (*p)->err()};
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::makeTempDir("vt_blackbox_");
    ASSERT_TRUE(dir);
    root_ = *dir;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string dir(const std::string& name) const { return root_ + "/" + name; }

  // Starts a headless demo instance and waits for its banner; the port it
  // names is returned in `port`. `limits` are ulimit options the program
  // starts under (say "-n 64"), as a user's shell would set them.
  std::unique_ptr<ChildProcess> start(const std::string& dataDir, int& port,
                                      std::vector<std::string> extra = {}, const std::string& limits = "") {
    std::vector<std::string> args = {"-headless", "-port", "0", "-data-dir", dataDir,
                                     "-no-auto-update", "-demo"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string program = kProgram;
    if (!limits.empty()) {
      args.insert(args.begin(), {"-c", "ulimit " + limits + " && exec \"$0\" \"$@\"", kProgram});
      program = "/bin/sh";
    }
    auto p = ChildProcess::start(program, args);
    EXPECT_TRUE(p);
    if (!p) return nullptr;
    port = bannerPort(**p);
    return std::move(*p);
  }

  static int bannerPort(ChildProcess& p) {
    if (!p.waitForOutput("/\n", 10s)) {
      ADD_FAILURE() << "no banner; out: " << p.out() << " err: " << p.err();
      return 0;
    }
    static const std::regex banner(R"(^Vantorell v2\.5\.3 running at http://127\.0\.0\.1:(\d+)/\n$)");
    std::smatch m;
    const std::string out = p.out();
    if (!std::regex_match(out, m, banner)) {
      ADD_FAILURE() << "banner: " << out;
      return 0;
    }
    return std::stoi(m[1]);
  }

  std::string root_;
};

TEST_F(Program, VersionPrintsOnlyTheVersionLine) {
  const auto r = runToEnd({"-version", "-headless", "-port", "1", "-demo-push"});
  EXPECT_EQ(r.code, 0);
#if defined(__x86_64__)
  EXPECT_EQ(r.out, "Vantorell v2.5.3 (linux/amd64)\n");
#endif
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, HelpEndsWithZeroAndABadCommandLineWithTwo) {
  const auto help = runToEnd({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_TRUE(help.err.starts_with("Usage of vantorell:\n  -backdrop-mode int\n")) << help.err;
  EXPECT_NE(help.err.find("  -data-dir string\n"), std::string::npos);
  EXPECT_NE(help.err.find("~/.local/share/Vantorell"), std::string::npos);

  const auto bad = runToEnd({"-headless", "-bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "flag provided but not defined: -bogus\n" + help.err);

  const auto badValue = runToEnd({"-port", "eighty"});
  EXPECT_EQ(badValue.code, 2);
  EXPECT_TRUE(badValue.err.starts_with(
      "invalid value \"eighty\" for flag -port: parse error\nUsage of vantorell:\n"));
}

TEST_F(Program, HeadlessDemoServesTheNight) {
  int port = 0;
  auto p = start(dir("data"), port);
  ASSERT_TRUE(p);
  ASSERT_GT(port, 0);

  const auto ping = jsonOf(request(port, "GET", "/api/ping"));
  EXPECT_EQ(ping.value("ok", false), true);
  EXPECT_EQ(ping.value("app", ""), "Vantorell");
  EXPECT_EQ(ping.value("version", ""), "2.5.3");
  EXPECT_EQ(ping.value("pid", 0L), p->pid());

  const Reply status = request(port, "GET", "/api/status");
  EXPECT_EQ(status.status, 200);
  const auto st = jsonOf(status);
  EXPECT_EQ(st.value("version", ""), "2.5.3");
  EXPECT_EQ(st.value("pid", 0L), p->pid());
  EXPECT_EQ(st.find("pin"), st.end());

  const Reply state = request(port, "GET", "/api/damage/state");
  EXPECT_EQ(state.status, 200);
  const auto night = jsonOf(state);
  EXPECT_EQ(night.value("isDemo", false), true);
  EXPECT_EQ(night.value("demoPreset", ""), "5p");
  EXPECT_EQ(night["players"].size(), 5u);
  EXPECT_EQ(p->err(), "");
}

TEST_F(Program, DemoPresetsAndTheVoteDemo) {
  struct Case {
    std::vector<std::string> args;
    std::string preset;
    bool vote;
  };
  const std::vector<Case> cases = {
      {{"-demo-22", "-vote-demo"}, "2+2", true},
      {{"-demo-solo", "-demo-10"}, "10p", false},
      {{"-demo=false", "-vote-demo"}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    int port = 0;
    auto p = start(dir("data"), port, c.args);
    ASSERT_TRUE(p);
    const auto night = jsonOf(request(port, "GET", "/api/damage/state"));
    EXPECT_EQ(night.value("demoPreset", ""), c.preset);
    EXPECT_EQ(night.contains("activeVote"), c.vote);
    p->sendSignal(ProcessSignal::kTerminate);
    EXPECT_EQ(p->wait(5s), 0);
  }
}

TEST_F(Program, QuitRequestAnswersThenStops) {
  int port = 0;
  auto p = start(dir("data"), port);
  ASSERT_TRUE(p);
  EXPECT_EQ(request(port, "GET", "/api/quit").status, 405);
  const auto asked = Clock::now();
  const Reply quit = request(port, "POST", "/api/quit", "{}");
  EXPECT_EQ(quit.status, 200);
  EXPECT_EQ(jsonOf(quit), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(p->wait(5s), 0) << p->err();
  const auto took = Clock::now() - asked;
  EXPECT_GE(took, 150ms);  // the answer leaves before the stop, about 200 ms later
  EXPECT_LT(took, 3s);
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 0);
}

TEST_F(Program, TerminationAndInterruptStopInOrder) {
  for (ProcessSignal sig : {ProcessSignal::kTerminate, ProcessSignal::kInterrupt}) {
    int port = 0;
    auto p = start(dir("data"), port);
    ASSERT_TRUE(p);
    ASSERT_EQ(request(port, "GET", "/api/ping").status, 200);
    const auto sent = Clock::now();
    p->sendSignal(sig);
    EXPECT_EQ(p->wait(5s), 0) << p->err();
    EXPECT_LT(Clock::now() - sent, 3s);
    EXPECT_EQ(request(port, "GET", "/api/ping").status, 0);

    // Port and folder are free again: the next start takes both.
    int again = 0;
    auto next = start(dir("data"), again, {"-port", std::to_string(port)});
    ASSERT_TRUE(next);
    EXPECT_EQ(again, port);
    next->sendSignal(ProcessSignal::kTerminate);
    EXPECT_EQ(next->wait(5s), 0);
  }
}

// A room server that takes the connection and never answers holds up
// neither the stop nor its exit code: the start-up check of the bound room
// ends with the program instead of at its own limit.
TEST_F(Program, ARoomCheckThatNeverAnswersHoldsUpNoStop) {
  fake::SilentPeer room;
  int port = 0;
  auto p = start(dir("data"), port, {"-server", room.origin(), "-room", "FLAG01", "-pin", "1"});
  ASSERT_TRUE(p);
  ASSERT_EQ(request(port, "GET", "/api/ping").status, 200);
  std::this_thread::sleep_for(300ms);  // the check is under way
  const auto sent = Clock::now();
  p->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(p->wait(5s), 0) << p->err();
  EXPECT_LT(Clock::now() - sent, 3s);
}

// The stop signal ends the event streams before the server shuts down, so an
// open page neither holds the stop up nor is cut off at the server's limit.
TEST_F(Program, AnOpenEventStreamEndsFirstOnStop) {
  int port = 0;
  auto p = start(dir("data"), port);
  ASSERT_TRUE(p);
  std::string received;
  std::atomic<bool> ended{false};
  Clock::time_point endedAt{};
  std::jthread stream([&] {
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/events";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 8000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    endedAt = Clock::now();
    ended = true;
  });
  std::this_thread::sleep_for(200ms);  // the stream is open and has its first event
  const auto sent = Clock::now();
  p->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(p->wait(5s), 0) << p->err();
  const auto exited = Clock::now();
  stream.join();
  ASSERT_TRUE(ended);
  EXPECT_LT(endedAt - sent, 1s);
  EXPECT_LT(exited - sent, 1500ms);
  EXPECT_TRUE(received.starts_with("retry: 1500")) << received;
}

TEST_F(Program, ATakenPortFallsBackToAFreeOne) {
  int taken = 0;
  auto first = start(dir("a"), taken);
  ASSERT_TRUE(first);
  int port = 0;
  auto second = start(dir("b"), port, {"-port", std::to_string(taken)});
  ASSERT_TRUE(second);
  EXPECT_GT(port, 0);
  EXPECT_NE(port, taken);
  EXPECT_EQ(jsonOf(request(port, "GET", "/api/ping")).value("pid", 0L), second->pid());
  EXPECT_EQ(jsonOf(request(taken, "GET", "/api/ping")).value("pid", 0L), first->pid());
}

TEST_F(Program, ASecondProcessOnTheSameDataFolderIsRefused) {
  int port = 0;
  auto first = start(dir("data"), port);
  ASSERT_TRUE(first);
  std::map<std::string, fs::file_time_type> before;
  for (const auto& e : fs::recursive_directory_iterator(dir("data"))) {
    before[e.path().string()] = fs::last_write_time(e.path());
  }

  const auto second = runToEnd({"-headless", "-port", "0", "-data-dir", dir("data"),
                                "-no-auto-update", "-demo-22"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("[ERR] "), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("另一个 Vantorell 进程"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find(std::to_string(first->pid())), std::string::npos) << second.err;

  std::map<std::string, fs::file_time_type> after;
  for (const auto& e : fs::recursive_directory_iterator(dir("data"))) {
    after[e.path().string()] = fs::last_write_time(e.path());
  }
  EXPECT_EQ(before, after);
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 200);

  // A holder that dies leaves the folder free at once.
  first->sendSignal(ProcessSignal::kKill);
  ASSERT_TRUE(first->wait(5s));
  int next = 0;
  auto third = start(dir("data"), next);
  ASSERT_TRUE(third);
  EXPECT_GT(next, 0);
}

// A room link with quotes in it that the system split into more arguments
// must not move the data folder or the update server.
TEST_F(Program, ALinkBringsNoFlagsAlong) {
  int port = 0;
  auto p = start(dir("data"), port,
                 {"-uri", "vantorell://connect?room=AB12\"", "--data-dir", dir("evil"),
                  "--update-url", "http://127.0.0.2:9/"});
  ASSERT_TRUE(p);
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 200);
  EXPECT_TRUE(fs::exists(dir("data")));
  EXPECT_FALSE(fs::exists(dir("evil")));
}


// The relaunched copy starts while the old instance still holds the data
// folder and the port; it takes both once the old one is gone.
// Each part a room link names replaces the flag's value; a link that does not
// parse changes nothing.
TEST_F(Program, TheRoomLinkOverridesTheFlagsPartByPart) {
  struct Case {
    std::vector<std::string> args;
    std::string server;
    std::string room;
    bool pinSet;
  };
  const std::vector<Case> cases = {
      {{"-server", "http://127.0.0.1:9", "-room", "FLAG01", "-uri",
        "vantorell://connect?room=link02&pin=7788"},
       "http://127.0.0.1:9", "LINK02", true},
      {{"-room", "FLAG01", "-pin", "1", "-uri", "vantorell://connect?room=no"},
       "https://room.vantorell.app", "FLAG01", true},
      {{"-room", "FLAG01", "vantorell://connect?server=127.0.0.1:7&room=POS03"},
       "http://127.0.0.1:7", "POS03", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    int port = 0;
    auto p = start(dir("data"), port, c.args);
    ASSERT_TRUE(p);
    const auto st = jsonOf(request(port, "GET", "/api/status"));
    EXPECT_EQ(st.value("serverUrl", ""), c.server);
    EXPECT_EQ(st.value("roomCode", ""), c.room);
    EXPECT_EQ(st.value("pinSet", !c.pinSet), c.pinSet);
    EXPECT_EQ(request(port, "GET", "/api/status").body.find("7788"), std::string::npos);
    p->sendSignal(ProcessSignal::kTerminate);
    EXPECT_EQ(p->wait(5s), 0);
  }
}

TEST_F(Program, ARelaunchWaitsForTheOldInstance) {
  int port = 0;
  auto old = start(dir("data"), port);
  ASSERT_TRUE(old);
  auto next = ChildProcess::start(kProgram, {"-relaunch", "-headless", "-port", std::to_string(port),
                                             "-data-dir", dir("data"), "-no-auto-update"});
  ASSERT_TRUE(next);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ((*next)->out(), "");  // still waiting
  old->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(old->wait(5s), 0);
  EXPECT_EQ(bannerPort(**next), port);
}

TEST_F(Program, APortNoSystemCanGiveFallsBackToAFreeOne) {
  for (std::string bad : {"70000", "-1"}) {
    int port = 0;
    auto p = start(dir("data"), port, {"-port", bad});
    ASSERT_TRUE(p);
    EXPECT_GT(port, 0) << bad;
    EXPECT_NE(port, 70000 - 65536) << bad;
    p->sendSignal(ProcessSignal::kTerminate);
    EXPECT_EQ(p->wait(5s), 0);
  }
}

TEST_F(Program, TheDemoPushWithoutARoomServiceSaysSo) {
  const auto push = runToEnd({"-demo-push", "-room", "AB12", "-server", "http://127.0.0.1:9"});
  EXPECT_EQ(push.code, 1);
  EXPECT_TRUE(push.err.starts_with("[ERR] 校验房间失败: ")) << push.err;
}

TEST_F(Program, RegisteringTheSchemeWritesTheUsersDesktopEntry) {
  const auto reg = runToEnd({"-register-protocol", "-uri", "vantorell://connect?room=AB12"});
  EXPECT_EQ(reg.code, 0) << reg.err;
  EXPECT_EQ(reg.out, "[OK] 已成功注册 vantorell:// 自定义协议（无需管理员权限）\n");
  std::ifstream entry(IsolatedDesktop::root() + "/home/.local/share/applications/vantorell-url.desktop");
  const std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("--uri %u"), std::string::npos) << text;
  EXPECT_NE(text.find("x-scheme-handler/vantorell"), std::string::npos) << text;
}

// A second start with a room link finds the running instance through the
// runtime file, hands the link over, opens that instance's panel and ends.
TEST_F(Program, ASecondStartHandsOverToTheRunningInstance) {
  fs::remove(IsolatedDesktop::root() + "/browser.log");
  auto first = ChildProcess::start(kProgram, {"-port", "0", "-data-dir", dir("first"), "-no-auto-update"});
  ASSERT_TRUE(first);
  const int port = bannerPort(**first);
  ASSERT_GT(port, 0);
  for (int i = 0; i < 200 && !fs::exists(runtimeFile()); ++i) std::this_thread::sleep_for(10ms);
  {
    std::ifstream in(runtimeFile());
    const auto meta = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(meta.is_discarded());
    EXPECT_EQ(meta.value("port", 0), port);
    EXPECT_EQ(meta.value("pid", 0L), (*first)->pid());
  }
  // The first instance opened its own panel.
  for (int i = 0; i < 200 && openedPanels().empty(); ++i) std::this_thread::sleep_for(10ms);
  const std::string panel = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_EQ(openedPanels(), std::vector<std::string>{"--app=" + panel});

  // The link ends the flags, as the desktop passes it.
  const auto second = runToEnd({"-light", "-port", "0", "-data-dir", dir("second"), "-no-auto-update",
                                "-uri", "vantorell://connect?room=AB12"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "");  // no banner: it never served
  EXPECT_FALSE(fs::exists(dir("second") + "/vantorell.lock"));
  for (int i = 0; i < 200 && openedPanels().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(openedPanels(),
            (std::vector<std::string>{"--app=" + panel, "--app=" + panel + "?theme=light"}));
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 200);

  (*first)->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ((*first)->wait(5s), 0);
  // The instance took its entry with it.
  EXPECT_FALSE(fs::exists(runtimeFile()));
}

// A demo instance never takes a real instance's place in the runtime file.
TEST_F(Program, ADemoInstanceWritesNoRuntimeFile) {
  auto first = ChildProcess::start(kProgram, {"-port", "0", "-data-dir", dir("first"), "-no-auto-update", "-demo"});
  ASSERT_TRUE(first);
  ASSERT_GT(bannerPort(**first), 0);
  EXPECT_FALSE(fs::exists(runtimeFile()));
  (*first)->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ((*first)->wait(5s), 0);
}

// The engine's routes of the running program, with no game client about:
// each with a good and a bad request, and the bare image answers.
TEST_F(Program, EngineRoutesAnswerWithoutAGameClient) {
  int port = 0;
  auto p = start(dir("data"), port);
  ASSERT_TRUE(p);
  const std::string noClient = "未检测到运行中的英雄联盟客户端，请先启动并登录游戏客户端";
  const std::string noClientPull = "未检测到运行中的英雄联盟客户端，请先启动游戏客户端";
  struct Case {
    std::string method, path, body;
    long status;
    std::string error;  // "-": no body at all; "": a JSON answer without an error
  };
  const std::vector<Case> cases = {
      {"GET", "/api/lcu-asset/backdrop", "", 204, "-"},
      {"HEAD", "/api/lcu-asset/backdrop", "", 204, "-"},
      {"POST", "/api/lcu-asset/backdrop", "{}", 405, "-"},
      {"GET", "/api/lcu-asset/profile-icon/0", "", 400, "-"},
      {"GET", "/api/lcu-asset/profile-icon/-1", "", 400, "-"},
      {"GET", "/api/lcu-asset/profile-icon/abc", "", 400, "-"},
      {"GET", "/api/lcu-asset/champion-icon/abc", "", 400, "-"},
      {"GET", "/api/lcu-asset/profile-icon/4321", "", 404, "-"},
      {"GET", "/api/lcu-asset/profile-icon/%207", "", 404, "-"},  // the id decoded, then trimmed
      {"GET", "/api/lcu-asset/profile-icon/7%2F8", "", 400, "-"},
      {"POST", "/api/lcu-asset/champion-icon/1", "{}", 405, "-"},
      {"POST", "/api/hud/toggle", "", 200, ""},
      {"GET", "/api/hud/toggle", "", 405, "method not allowed"},
      {"GET", "/api/recent-matches", "", 400, noClient},
      {"POST", "/api/recent-matches", "{}", 405, "method not allowed"},
      {"POST", "/api/import-table", R"({"gameIds":["123"],"archiveCurrentFirst":true})", 400, noClient},
      {"POST", "/api/import-table", "[1]", 400, "无效的请求体"},
      {"POST", "/api/pull-latest", R"({"gameId":"12a"})", 400, "无效的对局 ID: 12a"},
      {"POST", "/api/pull-latest", "", 400, noClientPull},
      {"GET", "/api/update/status", "", 200, ""},
      {"POST", "/api/update/status", "{}", 405, "method not allowed"},
      {"GET", "/api/update/check", "", 405, "method not allowed"},
      {"POST", "/api/update/prefs", R"({"autoInstall":1})", 400, "无效的请求体"},
      {"POST", "/api/update/prefs", R"({"ackJustUpdated":true})", 200, ""},
      {"GET", "/api/update/apply", "", 405, "method not allowed"},
      {"POST", "/api/disclaimer/accept", R"({"version":"v9"})", 200, ""},
      {"GET", "/api/disclaimer/accept", "", 405, "method not allowed"},
      {"GET", "/api/elevate", "", 405, "method not allowed"},
      {"GET", "/api/register-protocol", "", 405, "method not allowed"},
      {"POST", "/api/register-protocol", "", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const Reply r = request(port, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.error == "-") {
      EXPECT_EQ(r.body, "");
    } else {
      const auto j = jsonOf(r);
      EXPECT_EQ(j.value("error", ""), c.error);
    }
  }
  const auto st = jsonOf(request(port, "GET", "/api/status"));
  EXPECT_EQ(st.value("hudVisible", false), true);
  EXPECT_EQ(st.value("acceptedDisclaimerVersion", ""), "v9");
  EXPECT_EQ(st.value("protocolRegistered", false), true);
  EXPECT_TRUE(fs::exists(IsolatedDesktop::root() + "/home/.local/share/applications/vantorell-url.desktop"));

  // Nothing newer is known: the apply says so beside the update state.
  const Reply apply = request(port, "POST", "/api/update/apply", "");
  EXPECT_EQ(apply.status, 400);
  const auto applied = jsonOf(apply);
  EXPECT_FALSE(applied.value("error", "").empty());
  EXPECT_EQ(applied["update"].value("currentVersion", ""), "2.5.3");

  // This system cannot restart elevated: the program says so and runs on.
  const Reply elevate = request(port, "POST", "/api/elevate", "");
  EXPECT_EQ(elevate.status, 400);
  EXPECT_FALSE(jsonOf(elevate).value("error", "").empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 200);
  p->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(p->wait(5s), 0);
}

// Under the stack a Windows thread has (1 MiB), a body nested 12,000 levels
// killed the program; it is a bad body like any other.
TEST_F(Program, ADeeplyNestedBodyIsRefusedUnderWindowsSizedStacks) {
  int port = 0;
  auto p = start(dir("data"), port, {}, "-s 1024");
  ASSERT_TRUE(p);
  const std::string deep = R"({"players":[)" + std::string(12'000, '[') + std::string(12'000, ']') +
                           R"(],"queueName":"x"})";
  const Reply r = request(port, "POST", "/api/damage/settle", deep);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r).value("error", ""), "无效的请求体");
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 200);
  p->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(p->wait(5s), 0) << p->err();
}

// The CPU time the process has used, in clock ticks.
long cpuTicks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // the fields after the name start at the third
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// More connections than the program has descriptors: it waits for one to
// close instead of spinning on accept, and answers again once they go.
TEST_F(Program, AFullDescriptorTableNeitherSpinsNorStopsThePanelForGood) {
  int port = 0;
  auto p = start(dir("data"), port, {}, "-n 64");
  ASSERT_TRUE(p);
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
  for (int i = 0; i < 150; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(ioc);
    boost::system::error_code ec;
    s->connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    ASSERT_FALSE(ec) << ec.message();
    held.push_back(std::move(s));
  }
  std::this_thread::sleep_for(200ms);
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long before = cpuTicks(p->pid());
  std::this_thread::sleep_for(1s);
  const long used = cpuTicks(p->pid()) - before;
  EXPECT_LT(used, ticksPerSecond / 4) << "ticks used in one second: " << used;

  held.clear();
  const auto t0 = Clock::now();
  long status = 0;
  while (status != 200 && Clock::now() - t0 < 5s) status = request(port, "GET", "/api/ping").status;
  EXPECT_EQ(status, 200);
  p->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(p->wait(5s), 0) << p->err();
}

// The update check asks the release source the program was started with.
TEST_F(Program, AnUpdateCheckReachesTheUpdateServer) {
  fake::FakeReleaseServer release{std::string(updater::kExecutableAssetName),
                                  std::string(updater::kChecksumAssetName)};
  fake::ReleaseScenario s;
  s.version = "2.6.0";
  s.binary = std::string(70'000, 'x');
  release.publish(s);
  int port = 0;
  auto p = start(dir("data"), port, {"-update-url", release.customOrigin()});
  ASSERT_TRUE(p);
  const Reply check = request(port, "POST", "/api/update/check", "");
  EXPECT_EQ(check.status, 200);
  const auto u = jsonOf(check);
  EXPECT_EQ(u.value("phase", ""), "available") << check.body;
  EXPECT_EQ(u.value("latestVersion", ""), "2.6.0");
  EXPECT_FALSE(release.originRequests().empty());
  EXPECT_EQ(jsonOf(request(port, "GET", "/api/update/status")).value("latestVersion", ""), "2.6.0");
  p->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ(p->wait(5s), 0);
}

// A release source that redirects to an address no parser reads cleanly
// fails the check, never the program: neither the automatic check soon
// after the start nor one asked for.
TEST_F(Program, AMalformedRedirectFromTheReleaseSourceFailsOnlyTheCheck) {
  fake::FakeReleaseServer release{std::string(updater::kExecutableAssetName),
                                  std::string(updater::kChecksumAssetName)};
  release.redirectManifest("//127.0.0.1je1.0");
  auto p = ChildProcess::start(kProgram, {"-headless", "-port", "0", "-data-dir", dir("data"), "-update-url",
                                          release.customOrigin()});
  ASSERT_TRUE(p);
  const int port = bannerPort(**p);
  ASSERT_NE(port, 0);
  for (int i = 0; i < 100 && release.originRequests().empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(release.originRequests().empty()) << "no automatic check";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(request(port, "GET", "/api/ping").status, 200) << (*p)->err();

  const Reply check = request(port, "POST", "/api/update/check", "");
  ASSERT_EQ(check.status, 200);
  const auto u = jsonOf(check);
  EXPECT_EQ(u.value("phase", ""), "error");
  EXPECT_EQ(u.value("error", ""), "检查更新失败: 拒绝跳转到不受信任的更新域名: 127.0.0.1je1.0");
  EXPECT_EQ(jsonOf(request(port, "GET", "/api/update/status")).value("phase", ""), "error");
  (*p)->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ((*p)->wait(5s), 0);
}

}  // namespace
}  // namespace vt
