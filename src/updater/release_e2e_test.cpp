// The whole update path against the fake release server over real HTTP:
// check, download, verify, swap, marker, relaunch and hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "fake_release/release_server.h"
#include "fake_release/fake_release_sources.h"
#include "platform/files.h"
#include "updater/assets.h"
#include "updater/manager.h"
#include "updater/net_transport.h"
#include "updater_support/files.h"

namespace vt::updater {
namespace {

using namespace std::chrono_literals;
using fake::FakeReleaseServer;
using fake::ReleaseScenario;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// The stub executable, padded past the smallest accepted download; the
// loader ignores what follows the program.
std::string stubRelease() {
  // Resizing happens just below 70000 bytes, so a larger stub keeps its full length. The padding
  // keeps the file above the 65536-byte minimum and leaves room for the 40000-byte cuts used
  // further down to fall inside the body.
  std::string bytes = readBytes(VT_UPDATE_STUB);
  if (bytes.size() < 70000) bytes.resize(70000, '\0');
  return bytes;
}

// Members are built in declaration order, which matters here: the transport needs the server's
// certificate, and exe needs dir. GoogleTest makes a new fixture per test, so request logs,
// folders and the shutdown count start fresh.
struct EndToEnd : ::testing::Test {
  FakeReleaseServer server{std::string(kExecutableAssetName), std::string(kChecksumAssetName), "o/r"};
  TempDir dir;
  TempDir data;
  std::string exe = dir.file("vantorell");
  std::string release = stubRelease();
  std::shared_ptr<HttpTransport> transport = makeNetTransport(server.caPem());
  // Read through the callback at the time of the call, so a test may set it before or after
  // options() is built.
  std::string proxy;
  // Atomic so that the count may be raised on a different thread from the one that reads it.
  std::atomic<int> shutdowns{0};
  std::chrono::steady_clock::time_point relaunchedAt{}, shutdownAt{};

  void SetUp() override {
    // The literal is split after \x7f because a hex escape takes in as many hex digits as follow,
    // and the E of ELF is one.
    writeBytes(exe, "\x7f" "ELF the running version");
    // The replaced file is later expected to have this same mode, so it must be set explicitly.
    ASSERT_TRUE(platform::setMode(exe, 0755));
  }

  ReleaseScenario scenario() {
    ReleaseScenario s;
    s.binary = release;
    return s;
  }

  // With `custom` false the server URL stays unset, and the check uses the sources in o.sources,
  // including the GitHub fallback. The callbacks capture the fixture, so a Manager must not
  // outlive it; the tests hold theirs as locals.
  ManagerOptions options(bool custom = true) {
    ManagerOptions o;
    o.currentVersion = "2.5.3";
    o.exePath = exe;
    o.dataDir = data.path().string();
    if (custom) o.customServerURL = server.customOrigin();
    o.sources = testing::fakeReleaseSources(server);
    o.transport = transport;
    o.proxy = [this](const std::string&) { return proxy; };
    // The time is taken before the launch, so the gap measured up to the shutdown includes the
    // launch itself.
    o.onRelaunch = [this](const std::string& path, bool) -> Status {
      relaunchedAt = std::chrono::steady_clock::now();
      return LaunchNewInstance(path, {"-relaunch", "-silent-relaunch"});
    };
    o.onShutdown = [this] {
      shutdownAt = std::chrono::steady_clock::now();
      ++shutdowns;
    };
    return o;
  }

  // Returns the snapshot of the step at which the update stopped: the check when nothing is
  // available, StartApply when it reports an error, otherwise the state after the apply has ended.
  // Without WaitForApply the last snapshot could show an unfinished install.
  UpdateSnapshot install(Manager& m) {
    UpdateSnapshot s = m.CheckNow({});
    if (s.Phase != "available") return s;
    auto [started, err] = m.StartApply(false);
    if (err) return started;
    m.WaitForApply();
    return m.Snapshot();
  }

  // For tests that install several times in one fixture: a successful case leaves the new binary
  // in place and a backup beside it. Removing a backup that does not exist is no error, so the
  // first round may call this too.
  void restoreRunningVersion() {
    writeBytes(exe, "\x7f" "ELF the running version");
    std::filesystem::remove(exe + ".old");
  }

  // An install that ends with the error `want` leaves the running version
  // alone and nothing beside it; "" means `binary` was installed.
  void expectInstall(const UpdateSnapshot& done, const std::string& want, const std::string& binary) {
    if (want.empty()) {
      EXPECT_EQ(done.Phase, "restarting") << done.Error;
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binaries, 70000 bytes or
      // more, on a mismatch.
      EXPECT_TRUE(readBytes(exe) == binary);
      return;
    }
    EXPECT_EQ(done.Phase, "error");
    // A prefix match, since several messages end in detail from the network layer.
    EXPECT_TRUE(done.Error.starts_with(want)) << done.Error;
    EXPECT_EQ(readBytes(exe), "\x7f" "ELF the running version");
    // The exact listing catches a leftover partial download as well as a .old backup, as either
    // would add a name.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"vantorell"});
  }

  // Polls up to 1000 times at 10 ms, so it gives up after about ten seconds. The final check
  // counts a file that appeared during the last sleep.
  bool waitForFile(const std::string& path) {
    for (int i = 0; i < 1000 && !platform::exists(path); ++i) std::this_thread::sleep_for(10ms);
    return platform::exists(path);
  }
};

TEST_F(EndToEnd, InstallsFromTheCustomOriginAndRelaunches) {
  ReleaseScenario s = scenario();
  s.noticeJson = R"({"id":"n-1","level":"important","title":"维护通知","body":"今晚维护"})";
  server.publish(s);
  Manager m(options());
  UpdateSnapshot checked = m.CheckNow({});
  ASSERT_EQ(checked.Phase, "available") << checked.Error;
  ASSERT_TRUE(checked.Notice);
  EXPECT_EQ(checked.Notice->title, "维护通知");
  // The address lies on the origin itself, so it carries the first 12 digits of the digest as its
  // version tag.
  EXPECT_EQ(checked.DownloadURL, server.customOrigin() + "/dl/" + std::string(kExecutableAssetName) + "?v=" +
                                     server.binarySha256().substr(0, 12));

  // A descriptor opened without close-on-exec must still not reach the new process.
  std::FILE* leaky = std::fopen(dir.file("open-while-updating.txt").c_str(), "w");
  ASSERT_NE(leaky, nullptr);
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  // Closed after the apply has ended, so the descriptor is still open while the new process is
  // being started.
  std::fclose(leaky);
  std::filesystem::remove(dir.file("open-while-updating.txt"));
  UpdateSnapshot done = m.Snapshot();
  ASSERT_EQ(done.Phase, "restarting") << done.Error;
  EXPECT_TRUE(readBytes(exe) == release);
  EXPECT_EQ(platform::statPath(exe)->mode & 0777, 0755u);
  EXPECT_EQ(readBytes(exe + ".old"), "\x7f" "ELF the running version");

  // The new executable ran in its own folder with the relaunch flags.
  ASSERT_TRUE(waitForFile(dir.file("relaunched.txt")));
  // The folder is compared in canonical form because a temporary path may run through a symbolic
  // link.
  EXPECT_EQ(readBytes(dir.file("relaunched.txt")),
            std::filesystem::canonical(dir.path()).string() + "\n-relaunch\n-silent-relaunch\n");
  EXPECT_EQ(shutdowns.load(), 1);
  EXPECT_GE(shutdownAt - relaunchedAt, 250ms);

  auto marker = LoadAppliedMarker(data.path().string());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->toVersion, "2.6.0");
  EXPECT_EQ(marker->oldBinaryPath, exe + ".old");
  // Compared without a mask, so a single permission bit for group or others fails the test.
  EXPECT_EQ(platform::statPath(appliedMarkerPath(data.path().string()))->mode, 0600u);

  auto reqs = server.originRequests();
  // One request for the manifest and one for the executable: applying uses the address the check
  // found and does not fetch the manifest again.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/release");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantorell/2.5.3 (OfficialReadOnly)");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(reqs[1].header("Accept"), "application/octet-stream");

  // The new process's cleanup removes the backup beside it.
  EXPECT_EQ(CleanupOldBinaries(exe, data.path().string()), 0);
  EXPECT_FALSE(platform::exists(exe + ".old"));
}

TEST_F(EndToEnd, ARelaunchThatCannotStartRollsBack) {
  ReleaseScenario s = scenario();
  // These 70004 bytes pass the size and digest checks, so the failure comes from starting the
  // file, after the swap has been made. That is the point at which a rollback has something to
  // undo.
  s.binary = "\x7f" "ELF" + std::string(70000, '\x01');  // the magic, but no program
  server.publish(s);
  ManagerOptions o = options();
  FileOps fast = FileOps::system();
  // Pauses taken through FileOps return at once, so waiting between launch attempts costs the test
  // no time.
  fast.sleep = [](std::chrono::milliseconds) {};
  o.onRelaunch = [fast](const std::string& path, bool) { return LaunchNewInstance(path, {}, fast); };
  Manager m(std::move(o));
  UpdateSnapshot done = install(m);
  EXPECT_EQ(done.Phase, "error");
  EXPECT_TRUE(done.Error.starts_with("启动新版本失败（可能被安全软件拦截），已自动回滚到原版本: ")) << done.Error;
  EXPECT_EQ(readBytes(exe), "\x7f" "ELF the running version");
  // The old process goes on running after a rollback, so there must be neither a marker claiming
  // an applied update nor a shutdown.
  EXPECT_FALSE(LoadAppliedMarker(data.path().string()));
  EXPECT_EQ(shutdowns.load(), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"vantorell"});
}

TEST_F(EndToEnd, DownloadVariantsOverTheWire) {
  // `edit` changes a fresh working scenario in one respect, and `want` is the start of the
  // expected error. The two size cases lie just past a bound: 134217729 is 128 MiB plus one byte,
  // and 65535 is 64 KiB less one.
  struct Case {
    const char* what;
    std::function<void(ReleaseScenario&)> edit;
    std::string want;  // "" : installed
  } cases[] = {
      {"wrong digest", [](ReleaseScenario& s) { s.manifestSha256 = std::string(64, 'e'); },
       "SHA-256 完整性校验未通过（期望 eeeeeeeeeeee…"},
      {"truncated body", [](ReleaseScenario& s) { s.truncateAt = 40000; }, "下载更新包中断: "},
      {"declared 134217729 bytes", [](ReleaseScenario& s) { s.declaredLength = 134217729; },
       "更新包体积超出安全上限 (134217729 bytes)"},
      {"under 65536 bytes",
       [](ReleaseScenario& s) {
         s.binary.resize(65535);
         // A size of 0 means not known, so the refusal rests on the bytes received and not on a
         // mismatch with the manifest's size.
         s.manifestSize = 0;
       },
       "下载文件体积异常过小 (65535 bytes)，可能被网络劫持或截断"},
      {"no declared length", [](ReleaseScenario& s) { s.withoutLength = true; }, ""},
      {"five redirects", [](ReleaseScenario& s) { s.redirectHops = 4; }, ""},  // /dl, then 4 hops: 5 redirects
      {"six redirects", [](ReleaseScenario& s) { s.redirectHops = 5; }, "下载更新包失败: 重定向次数过多"},
      {"redirect to an untrusted host", [](ReleaseScenario& s) { s.redirectTo = "https://127.0.0.3:9/x"; },
       "下载更新包失败: 拒绝跳转到不受信任的更新域名: 127.0.0.3:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restoreRunningVersion();
    ReleaseScenario s = scenario();
    c.edit(s);
    server.publish(s);
    ManagerOptions o = options();
    o.onRelaunch = nullptr;  // hand-over only; nothing to start
    Manager m(std::move(o));
    UpdateSnapshot done = install(m);
    // Compared with s.binary and not with release, because an edit may have changed what was
    // served.
    expectInstall(done, c.want, s.binary);
  }
}

TEST_F(EndToEnd, GitHubOverTlsWhenTheOriginFails) {
  // The failure stays in force across the publish calls below; the last case still reports this
  // 503.
  server.failManifest(503);
  struct Case {
    ReleaseScenario::GitHubDigest digest;
    std::string want;
  } cases[] = {
      {ReleaseScenario::GitHubDigest::kAssetDigest, ""},
      {ReleaseScenario::GitHubDigest::kChecksumAsset, ""},
      {ReleaseScenario::GitHubDigest::kNone, "更新服务器返回异常 (HTTP 503)"},
  };
  for (const auto& c : cases) {
    ReleaseScenario s = scenario();
    s.version = "2.7.0";
    s.githubDigest = c.digest;
    server.publish(s);
    Manager m(options(false));
    UpdateSnapshot checked = m.CheckNow({});
    if (!c.want.empty()) {
      EXPECT_EQ(checked.Phase, "error");
      // When GitHub offers no digest, its own refusal is not what the user sees: the error of the
      // official source, asked first, is reported.
      EXPECT_EQ(checked.Error, c.want);
      continue;
    }
    ASSERT_EQ(checked.Phase, "available") << checked.Error;
    EXPECT_EQ(checked.Source, "github");
    EXPECT_EQ(checked.SHA256, server.binarySha256());
    EXPECT_EQ(checked.Notes, (std::vector<std::string>{"修复", "优化"}));
  }
  auto gh = server.githubRequests();
  ASSERT_FALSE(gh.empty());
  EXPECT_EQ(gh[0].header("Accept"), "application/vnd.github+json");

  // Installing from it goes over the same TLS host.
  ReleaseScenario s = scenario();
  s.version = "2.7.0";
  server.publish(s);
  ManagerOptions o = options(false);
  o.onRelaunch = nullptr;
  Manager m(std::move(o));
  UpdateSnapshot done = install(m);
  EXPECT_EQ(done.Phase, "restarting") << done.Error;
  EXPECT_TRUE(readBytes(exe) == release);
}

TEST_F(EndToEnd, AFailingProxyIsPassedByOnce) {
  proxy = server.proxyURL();
  // An error status from the proxy does not end the check; the same request is then sent directly
  // and succeeds.
  for (int status : {502, 407, 503}) {
    SCOPED_TRACE(status);
    server.setProxyStatus(status);
    server.publish(scenario());
    // The proxy's log runs on through the loop, so the requests of this round are counted from
    // here.
    const std::size_t before = server.proxyRequests().size();
    Manager m(options());
    UpdateSnapshot checked = m.CheckNow({});
    EXPECT_EQ(checked.Phase, "available") << checked.Error;
    auto through = server.proxyRequests();
    // Exactly one more entry: the proxy is asked once and not tried again before going direct.
    ASSERT_EQ(through.size(), before + 1);
    // A proxy receives the whole address as the request target, where an origin sees just the
    // path.
    EXPECT_EQ(through.back().target, server.customOrigin() + "/api/release");
  }
}

// Behind a proxy only a request that got no answer goes again directly; a
// download whose body had begun and then broke is reported as broken.
TEST_F(EndToEnd, ADownloadThatBrokeIsNotSentAgain) {
  proxy = server.proxyURL();
  const std::string download = "/dl/" + std::string(kExecutableAssetName);
  // `originCut` shortens the body the origin sends, and `directDownloads` is how many executable
  // requests must appear in the origin's log. The 0 for the mid-body break shows that no second,
  // direct attempt was made.
  struct Case {
    const char* what;
    std::function<void()> setProxy;
    std::optional<std::size_t> originCut;
    std::string want;  // "" : installed
    std::size_t directDownloads;
  } cases[] = {
      {"the proxy hangs up", [&] { server.proxyHangsUp(); }, std::nullopt, "", 1},
      {"the proxy breaks mid-body", [&] { server.proxyForwards(40000); }, std::nullopt, "下载更新包中断: ", 0},
      {"the proxy refuses, the direct body breaks", [&] { server.setProxyStatus(502); }, 40000,
       "下载更新包中断: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restoreRunningVersion();
    c.setProxy();
    ReleaseScenario s = scenario();
    s.truncateAt = c.originCut;
    server.publish(s);
    const std::size_t before = server.originRequests().size();
    ManagerOptions o = options();
    o.onRelaunch = nullptr;
    Manager m(std::move(o));
    UpdateSnapshot done = install(m);
    std::size_t direct = 0;
    auto reqs = server.originRequests();
    // Matching by prefix skips the manifest request and still accepts the "?v=" query after the
    // path.
    for (std::size_t i = before; i < reqs.size(); ++i) direct += reqs[i].target.starts_with(download) ? 1 : 0;
    EXPECT_EQ(direct, c.directDownloads);
    expectInstall(done, c.want, s.binary);
  }
}

}  // namespace
}  // namespace vt::updater
