#include "lcu/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lcu/probes.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vt::lcu {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Started again by the process test as a stand-in game client: it only has to
// exist with the client's name and switches until the test ends it.
[[maybe_unused]] const bool kPretendClient = [] {
  if (platform::getEnv("VT_PRETEND_CLIENT")) {
    std::this_thread::sleep_for(20s);
    std::_Exit(0);
  }
  return false;
}();

struct TempDir {
  std::string path = *platform::makeTempDir("vt-discovery-");
  ~TempDir() { fs::remove_all(path); }
  std::string write(const std::string& rel, const std::string& content,
                    fs::file_time_type::duration age = {}) const {
    fs::path p = fs::path(path) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    if (age.count() != 0) fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p.string();
  }
};

ProcessInfo client(std::int64_t pid, std::string exe = "") { return {true, pid, "LeagueClientUx.exe", std::move(exe)}; }

// Options that see no real process, folder or registry unless a test adds them.
DiscoverOptions isolated() {
  DiscoverOptions o;
  o.CandidatePaths = std::vector<std::string>{};
  o.FindProcess = [] { return ProcessInfo{}; };
  o.QueryCmdLine = [] { return std::string(); };
  o.IsElevatedFn = [] { return false; };
  return o;
}

TEST(Discover, FirstParsedLockfileWinsWithoutProbe) {
  TempDir dir;
  std::string empty = dir.write("a/lockfile", "");
  std::string bad = dir.write("b/lockfile", "garbage");
  std::string good = dir.write("c/lockfile", "LeagueClient:0:50123:tok:https");
  DiscoverOptions o = isolated();
  o.ExplicitLockfile = dir.path + "/missing/lockfile";
  o.CandidatePaths = std::vector<std::string>{empty, bad, good, good + "2"};
  DiscoveryResult r = Discover(o);
  EXPECT_EQ(r.Status, "connected");
  ASSERT_TRUE(r.Creds);
  EXPECT_EQ(r.Creds->Port, 50123);
  EXPECT_EQ(r.PID, 0);
  EXPECT_TRUE(r.ProcessFound);
  EXPECT_EQ(r.Attempts, (std::vector<std::string>{"lockfile_unreadable:" + o.ExplicitLockfile,
                                                   "lockfile_empty_0_bytes:" + empty, "lockfile_malformed:" + bad,
                                                   "lockfile_hit:" + good}));
}

TEST(Discover, LockfileOrderAndCaseInsensitiveDuplicates) {
  std::vector<std::string> read;
  DiscoverOptions o = isolated();
  o.CandidatePaths.reset();
  o.ExplicitLockfile = " c:\\riot games\\league of legends\\LOCKFILE ";
  o.FindProcess = [] { return client(7, "C:\\Riot Games\\League of Legends\\LeagueClientUx.exe"); };
  o.ReadFile = [&](const std::string& p) -> Result<std::string> {
    read.push_back(p);
    return fail("no");
  };
  DiscoveryResult r = Discover(o);
  ASSERT_GE(read.size(), 3u);
  EXPECT_EQ(read[0], "c:\\riot games\\league of legends\\LOCKFILE");
  EXPECT_EQ(read[1], "D:\\Riot Games\\League of Legends\\lockfile");  // built-in #1 was the explicit one
  // The paths beside the client's image come once the processes are listed;
  // its own folder's lockfile was the explicit one.
  EXPECT_EQ(read.back(), "C:\\Riot Games\\lockfile");
  EXPECT_EQ(read.size(), 1 + 20 + 1u);
  EXPECT_EQ(r.Attempts.front(), "lockfile_unreadable:c:\\riot games\\league of legends\\LOCKFILE");

  // Present but empty: no fixed path and no install folder is read at all.
  read.clear();
  DiscoverOptions none = isolated();
  none.ReadFile = o.ReadFile;
  r = Discover(none);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(r.Attempts, (std::vector<std::string>{"client_not_running"}));
  EXPECT_FALSE(r.ProcessFound);
  EXPECT_EQ(r.PID, 0);
}

// Listing the processes is the costly part of a search; a lockfile that
// answers needs none.
TEST(Discover, ALockfileHitListsNoProcesses) {
  TempDir dir;
  std::string good = dir.write("a/lockfile", "LeagueClient:12:50123:tok:https");
  int listings = 0;
  DiscoverOptions o = isolated();
  o.CandidatePaths = std::vector<std::string>{good};
  o.FindProcess = [&] {
    ++listings;
    return client(12, dir.path + "/a/LeagueClientUx.exe");
  };
  o.ProbeFn = [](const Credentials&) { return true; };
  DiscoveryResult r = Discover(o);
  EXPECT_EQ(r.Status, "connected");
  EXPECT_EQ(r.PID, 12);
  EXPECT_EQ(listings, 0);
  EXPECT_EQ(r.Attempts, (std::vector<std::string>{"lockfile_hit:" + good}));

  // A stale one is not tried again beside the client's image.
  o.ProbeFn = [](const Credentials&) { return false; };
  r = Discover(o);
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(r.Attempts, (std::vector<std::string>{"lockfile_stale:" + good, "cmdline_empty",
                                                   "elevation_required:wegame_or_admin_client"}));
}

TEST(Discover, FindsARealClientProcessThroughItsCommandLine) {
  TempDir dir;
  std::string stale = dir.write("lockfile", "LeagueClient:1:9:old:https");
  const std::string token = "tok-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  auto pid = platform::startProcess("/proc/self/exe",
                                    {dir.path + "/LeagueClientUx.exe", "--app-port=51234",
                                     "--remoting-auth-token=" + token},
                                    {{"VT_PRETEND_CLIENT", "1"}});
  ASSERT_TRUE(pid) << pid.error().message;
  struct Reaper {
    std::int64_t pid;
    ~Reaper() { platform::killProcess(pid); }
  } reaper{*pid};

  // The process list sees it under the client's name.
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    for (const ProcessInfo& p : findAllLeagueProcessesPlatform()) seen = seen || p.PID == *pid;
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(seen);

  DiscoverOptions o;
  o.CandidatePaths = std::vector<std::string>{};
  o.IsElevatedFn = [] { return false; };
  o.DiscoverDirs = [] { return std::vector<std::string>{}; };
  o.ProbeFn = [&](const Credentials& c) { return c.Password == token; };
  DiscoveryResult r = Discover(o);
  EXPECT_EQ(r.Status, "connected");
  ASSERT_TRUE(r.Creds);
  EXPECT_EQ(r.Creds->Port, 51234);
  EXPECT_EQ(r.Creds->Source, "process_cmdline");
  EXPECT_EQ(r.PID, *pid);
  EXPECT_EQ(r.Attempts.front(), "lockfile_stale:" + stale);
  EXPECT_EQ(r.Attempts.back(), "cmdline_hit:51234");
}

TEST(Discover, LogsPidMatchedFirstNewestFirstAtMostTen) {
  TempDir dir;
  dir.write("logs/a_4242_LeagueClientUx.log", "--app-port=5001 --remoting-auth-token=AAA", 2h);
  dir.write("logs/b_1_LeagueClientUx.log", "--app-port=5002 --remoting-auth-token=BBB", 1h);
  dir.write("logs/c-tracing_4242_LeagueClientUx.log", "--app-port=5003 --remoting-auth-token=CCC");
  DiscoverOptions o = isolated();
  o.FindProcess = [] { return client(4242); };
  o.LogDirs = {dir.path + "/logs"};
  std::vector<std::string> probed;
  o.ProbeFn = [&](const Credentials& c) {
    probed.push_back(c.Password);
    return c.Password == "BBB";
  };
  DiscoveryResult r = Discover(o);
  EXPECT_EQ(r.Status, "connected");
  EXPECT_EQ(probed, (std::vector<std::string>{"AAA", "BBB"}));
  EXPECT_EQ(r.Creds->PID, 1);  // from the log's name
  EXPECT_EQ(r.Attempts, (std::vector<std::string>{"cmdline_empty", "ux_log_stale:a_4242_LeagueClientUx.log",
                                                   "ux_log_hit:b_1_LeagueClientUx.log"}));

  TempDir many;
  for (int i = 0; i < 12; ++i) {
    // Two logs repeat one port and token: probed once.
    std::string tok = i == 11 ? "T0" : "T" + std::to_string(i);
    many.write("l/x_" + std::to_string(100 + i) + "_LeagueClientUx.log",
               "--app-port=6000 --remoting-auth-token=" + tok, std::chrono::minutes(i));
  }
  int heads = 0;
  DiscoverOptions m = isolated();
  m.LogDirs = {many.path + "/l"};
  m.ReadLogHead = [&](const std::string& p, std::int64_t n) {
    ++heads;
    EXPECT_EQ(n, 65536);
    return readFileHeadSharedPlatform(p, n);
  };
  probed.clear();
  m.ProbeFn = [&](const Credentials& c) {
    probed.push_back(c.Password);
    return false;
  };
  r = Discover(m);
  EXPECT_EQ(heads, 10);
  EXPECT_EQ(probed.size(), 10u);
  EXPECT_EQ(r.Status, "client_not_running");
  EXPECT_EQ(r.Attempts.back(), "client_not_running");
}

TEST(Discover, StatusDecision) {
  struct Case {
    std::string name;
    std::string cmdline;
    bool elevated;
    bool probeAccepts;
    std::string status;
    std::vector<std::string> trail;
  } cases[] = {
      {"unreadable, not elevated", "", false, true, "elevation_required",
       {"cmdline_empty", "elevation_required:wegame_or_admin_client"}},
      {"unreadable, elevated", "", true, true, "client_not_running", {"cmdline_empty", "process_found_starting_up"}},
      {"unparseable", "LeagueClientUx.exe --foo", false, true, "client_not_running",
       {"cmdline_unparseable", "process_found_starting_up"}},
      {"unreachable", "x --app-port=5100 --remoting-auth-token=Z", false, false, "client_not_running",
       {"cmdline_unreachable:5100", "process_found_starting_up"}},
      {"hit", "x --app-port=5100 --remoting-auth-token=Z", false, true, "connected", {"cmdline_hit:5100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoverOptions o = isolated();
    o.FindProcess = [] { return client(99); };
    o.QueryCmdLine = [&] { return c.cmdline; };
    o.IsElevatedFn = [&] { return c.elevated; };
    o.ProbeFn = [&](const Credentials&) { return c.probeAccepts; };
    DiscoveryResult r = Discover(o);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Attempts, c.trail);
    EXPECT_TRUE(r.ProcessFound);
    EXPECT_EQ(r.PID, 99);
    EXPECT_EQ(r.Elevated, c.status == "elevation_required" ? false : c.elevated);
    EXPECT_EQ(r.Creds.has_value(), c.status == "connected");
  }
}

TEST(Discover, UntrustedCertificateShowsInTheTrail) {
  TempDir dir;
  std::string lock = dir.write("lockfile", "LeagueClient:3:50200:tok:https");
  DiscoverOptions o = isolated();
  o.CandidatePaths = std::vector<std::string>{lock};
  o.ProbeFn = [](const Credentials&) {
    ProbeVerdict v;
    v.untrusted = true;
    return v;
  };
  DiscoveryResult r = Discover(o);
  EXPECT_EQ(r.Attempts, (std::vector<std::string>{"lockfile_stale:" + lock, "tls_untrusted:50200", "client_not_running"}));
}

TEST(Probes, CommandLineQueryFallbackRules) {
  int fallbacks = 0;
  auto sources = [&](std::vector<ProcessInfo> procs, std::pair<std::string, bool> native, std::string fallback) {
    return CmdlineSources{[procs] { return procs; }, [native](std::int64_t) { return native; },
                          [&fallbacks, fallback] {
                            ++fallbacks;
                            return fallback;
                          }};
  };
  EXPECT_EQ(queryLeagueCommandLine(sources({}, {"", false}, "--app-port=1")), "");
  EXPECT_EQ(fallbacks, 0);
  EXPECT_EQ(queryLeagueCommandLine(sources({client(5)}, {"", true}, "--app-port=1")), "");
  EXPECT_EQ(fallbacks, 0);
  EXPECT_EQ(queryLeagueCommandLine(sources({client(5)}, {"a --app-port=2", false}, "b --app-port=3")), "b --app-port=3");
  EXPECT_EQ(queryLeagueCommandLine(sources({client(5)}, {"a --app-port=2", false}, "nothing")), "a --app-port=2");
  EXPECT_EQ(fallbacks, 2);
  EXPECT_EQ(queryLeagueCommandLine(sources({client(5), client(6)},
                                           {"x --app-port=2 --remoting-auth-token=T", false}, "")),
            "x --app-port=2 --remoting-auth-token=T\nx --app-port=2 --remoting-auth-token=T");
  ProcessInfo launcher{true, 8, "LeagueClient.exe", ""};
  EXPECT_EQ(queryLeagueCommandLine(sources({launcher}, {"x", false}, "--app-port=1")), "");
  EXPECT_EQ(fallbacks, 2);
}

TEST(Probes, InstallFoldersFromRegistryValues) {
  struct Case {
    std::string value;
    std::string dir;
  } cases[] = {
      {"\"C:\\Games\\LoL\\Uninst.exe\" /S", "C:\\Games\\LoL"},
      {"C:\\Games\\LoL\\Uninst.exe /S", "C:\\Games\\LoL"},
      {"D:\\WeGameApps\\英雄联盟\\", "D:\\WeGameApps\\英雄联盟"},
      {"\"E:\\LoL", "E:\\LoL"},
      {"C:\\x.exe.bak\\dir", "C:\\x.exe.bak\\dir"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extractInstallDirFromRegValue(c.value), c.dir) << c.value;

  auto dirs = discoverInstallDirs(
      [](int i) -> std::string {
        if (i == 0) return "D:\\英雄联盟\\TCLS";
        if (i == 1) return "d:\\英雄联盟\\tcls\\";
        return "";
      },
      [] { return Result<std::string>(R"({"associated_client":{"D:/英雄联盟/":{}, "F:/Riot/": {}}})"); });
  EXPECT_EQ(dirs, (std::vector<std::string>{"D:\\英雄联盟\\TCLS", "D:\\英雄联盟", "F:\\Riot"}));
}

TEST(Probes, PathsJoinInTheClientsForm) {
  EXPECT_EQ(joinPath("C:\\Riot Games\\League of Legends", {"lockfile"}), "C:\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(folderOf("C:\\Riot Games\\League of Legends\\LeagueClientUx.exe"), "C:\\Riot Games\\League of Legends");
  EXPECT_EQ(joinPath("C:\\a\\\\b\\..\\c", {"Logs", "LeagueClient Logs"}), "C:\\a\\c\\Logs\\LeagueClient Logs");
  EXPECT_EQ(joinPath("/tmp/x/", {"..", "lockfile"}), "/tmp/lockfile");
  EXPECT_EQ(folderOf("C:\\lockfile"), "C:\\");
}

}  // namespace
}  // namespace vt::lcu
