#include "updater/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <fmt/format.h>
#include <filesystem>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "updater/assets.h"
#include "updater/sha256.h"
#include "updater_support/files.h"
#include "updater/timefmt.h"

namespace vt::updater {

// Sits outside the unnamed namespace on purpose: the friend declaration in Manager names
// vt::updater::ManagerTestPeer, and a class of that name inside the unnamed namespace would be a
// different type without access.
class ManagerTestPeer {
 public:
  static Status download(Manager& m, const RequestContext& ctx, const std::string& address, int64_t size,
                         const std::string& digest, const std::string& staging) {
    return m.downloadAndVerifyCandidate(ctx, address, size, digest, staging);
  }
};

namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeTransport;
using testing::fakeExecutable;
using testing::readBytes;
using testing::ScriptedOps;
using testing::TempDir;
using testing::writeBytes;

const std::string kOrigin = "https://up.example.com";
const std::string kManifestURL = kOrigin + "/api/release";
const std::string kGitHubURL = "https://api.gh.example.com/repos/o/r/releases/latest";

// Trust is an explicit host list, so a redirect test only needs a host absent from it to provoke a
// refusal. The API base ends in a slash while kGitHubURL has a single slash at that joint, so the
// joining code must not double it. The order of the mirror prefixes matters: the first one decides
// which address a GitHub release shows as its DownloadURL.
ReleaseSources testSources() {
  ReleaseSources s;
  s.officialBaseURL = kOrigin;
  s.githubAPIBase = "https://api.gh.example.com/";
  s.githubRepo = "o/r";
  s.githubMirrorPrefixes = {"https://ma.example.com/", "", "https://mb.example.com/"};
  s.trustedHosts = {"up.example.com", "api.gh.example.com", "gh.example.com", "ma.example.com", "mb.example.com"};
  return s;
}

// Builds the body of an official release answer. The first address becomes downloadUrl and the
// rest become mirrors, so the order of urls is the order of failover; with no address, downloadUrl
// is an empty string. The notice is passed as JSON text and parsed here, and the key is left out
// entirely when the text is empty.
std::string manifestFor(const std::string& version, const std::string& sha, int64_t size,
                        const std::vector<std::string>& urls, const std::string& notice = "") {
  Json mirrors = Json::array();
  for (std::size_t i = 1; i < urls.size(); ++i) mirrors.push_back(urls[i]);
  Json d = {{"available", true}, {"version", version}, {"sha256", sha}, {"size", size},
            {"downloadUrl", urls.empty() ? "" : urls[0]}, {"mirrors", mirrors}, {"notes", {"修复若干问题"}},
            {"highlights", "更快"}};
  Json j = {{"ok", true}, {"desktop", d}};
  if (!notice.empty()) j["notice"] = Json::parse(notice);
  return j.dump();
}

// Members initialise in declaration order, which this relies on: exe needs dir, and binSha needs
// bin. The manager under test is a local of the test body, so it is destroyed, and its task
// joined, before these members go away; the hooks capture this and depend on that. The vectors
// without a lock, such as sleeps and relaunched, are filled by the installation task and may be
// read only once WaitForApply has returned.
struct ManagerFixture : ::testing::Test {
  TempDir dir;
  TempDir data;
  std::string exe = dir.file("vantorell");
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::string proxy;
  // Seconds, not milliseconds; the now hook multiplies by 1000. The starting value lies about
  // three days before the expiry of the notice in SnapshotJsonLeavesEmptyFieldsOut, so moving it
  // back or forth can break that test.
  std::atomic<int64_t> nowSeconds{1780000000};
  std::vector<std::chrono::milliseconds> sleeps;
  ScriptedOps scripted;
  std::mutex logMu;
  std::vector<std::string> logs;
  std::vector<std::string> announced;
  std::atomic<int> changes{0};
  std::atomic<int> shutdowns{0};
  std::vector<std::string> relaunched;
  std::optional<Error> relaunchError;
  // 70000 bytes clears the default floor of 65536, and the round number gives readable progress
  // values with 10000-byte pieces.
  std::string bin = fakeExecutable(70000);
  std::string binSha = detail::sha256Hex(bin);

  // The installed program is a short file with a different filler, so a comparison of bytes tells
  // the old program from the new one after a swap or a rollback.
  void SetUp() override { writeBytes(exe, fakeExecutable(100, 'o')); }

  // Gives a fresh set of options on each call, but every set shares this fixture's hooks, clock
  // and folders, so two managers built from it record into the same vectors. The padding around
  // the version is deliberate: snapshots must show 2.5.3 without the blanks.
  ManagerOptions options() {
    ManagerOptions o;
    o.currentVersion = " 2.5.3 ";
    o.exePath = exe;
    o.dataDir = data.path().string();
    o.sources = testSources();
    o.transport = transport;
    o.proxy = [this](const std::string&) { return proxy; };
    o.now = [this] { return fromUnixMillis(nowSeconds.load() * 1000); };
    o.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    o.fileOps = scripted.ops();
    o.onChange = [this] { ++changes; };
    // Log lines can come from the installation thread while the test thread is reading, hence the
    // lock here and the copy made under it in logLines.
    o.onLog = [this](std::string_view level, std::string_view text) {
      std::lock_guard lock(logMu);
      logs.push_back(std::string(level) + " " + std::string(text));
    };
    o.onNewVersion = [this](const UpdateSnapshot& s) { announced.push_back(s.LatestVersion); };
    o.onRelaunch = [this](const std::string& path, bool reopen) -> Status {
      relaunched.push_back(path + (reopen ? " reopen" : ""));
      if (relaunchError) return std::unexpected(*relaunchError);
      return {};
    };
    o.onShutdown = [this] { ++shutdowns; };
    // Zero selects the built-in floor of 65536 bytes; it does not switch the check off.
    o.minBinarySize = 0;
    return o;
  }

  // Announces a release and serves its file. A negative size means the true length of bin; any
  // other value goes into the manifest as given. The file itself is routed at binURL() only, so a
  // test that passes other addresses has to route them too. Calling it again replaces the earlier
  // manifest answer, which lets one test move from one release to another.
  void serveRelease(const std::string& version, std::vector<std::string> urls = {"/dl/vantorell"},
                    int64_t size = -1) {
    transport->route(kManifestURL, FakeAnswer{200, manifestFor(version, binSha, size < 0 ? bin.size() : size, urls)});
    transport->route(binURL(), FakeAnswer{200, bin});
  }
  // The address the manager is expected to build from the relative path in the manifest: resolved
  // against the origin, with the first 12 hex digits of the digest as the v parameter. If the
  // digest in a manifest differs, so does the address, and this route no longer matches.
  std::string binURL() const { return kOrigin + "/dl/vantorell?v=" + binSha.substr(0, 12); }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMu);
    return logs;
  }
  RequestContext ctx() const { return {}; }
};

// The manifest says v2.6.0 while the snapshot and the announcement carry 2.6.0, so the prefix is
// dropped on the way in. The log line puts it back for the reader.
TEST_F(ManagerFixture, CheckFindsAndAnnouncesOnce) {
  serveRelease("v2.6.0");
  Manager m(options());
  EXPECT_EQ(m.Snapshot().Phase, "idle");
  UpdateSnapshot s = m.CheckNow(ctx());
  EXPECT_EQ(s.Phase, "available");
  EXPECT_TRUE(s.UpdateAvailable);
  EXPECT_EQ(s.LatestVersion, "2.6.0");
  EXPECT_EQ(s.DownloadURL, binURL());
  EXPECT_EQ(s.Source, "official");
  EXPECT_TRUE(s.CanSelfUpdate);
  EXPECT_EQ(s.CheckedAt.size(), 8u);
  EXPECT_EQ(announced, std::vector<std::string>{"2.6.0"});
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"info 发现新版本 v2.6.0（当前 v2.5.3），可在界面弹窗或管理抽屉一键更新"});

  m.CheckNow(ctx());
  EXPECT_EQ(announced.size(), 1u);  // the same version again: no second announcement

  // The request carried the updater's headers.
  HopRequest req = transport->requests().front();
  EXPECT_EQ(req.url, kManifestURL);
  std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers["Cache-Control"], "no-cache");
  EXPECT_EQ(headers["User-Agent"], "Vantorell/2.5.3 (OfficialReadOnly)");
}

// The preference is given as v2.6.0 and must match a release reported as 2.6.0, so both sides are
// normalised before they are compared. Skipping silences the announcement and the automatic
// installation, but the update stays visible as available.
TEST_F(ManagerFixture, SkippedVersionIsAvailableButNeverAnnounced) {
  serveRelease("2.6.0");
  ManagerOptions o = options();
  o.skippedVersion = "v2.6.0";
  o.autoInstall = true;
  Manager m(std::move(o));
  EXPECT_EQ(m.Snapshot().SkippedVersion, "2.6.0");
  EXPECT_EQ(m.CheckNow(ctx()).Phase, "available");
  EXPECT_TRUE(announced.empty());
  m.TryAutoInstallIfIdle();
  // No WaitForApply is needed here: a started installation changes the phase before the starting
  // call returns, so an unchanged phase already shows that nothing began.
  EXPECT_EQ(m.Snapshot().Phase, "available");  // never installed by itself
  // Text that is no version clears the skipped version instead of being stored, so the earlier
  // 2.6.0 is gone as well.
  EXPECT_EQ(m.SetPrefs(std::nullopt, std::nullopt, "nonsense").first.SkippedVersion, "");
}

TEST_F(ManagerFixture, FailedCheckKeepsTheEarlierCandidate) {
  serveRelease("2.6.0");
  Manager m(options());
  m.CheckNow(ctx());
  transport->route(kManifestURL, FakeAnswer{500, "oops"});
  // The fallback has to fail too, or its answer would decide the outcome. With both failing, the
  // snapshot reports the official HTTP 500 and not the 403.
  transport->route(kGitHubURL, FakeAnswer{403, "rate limited"});
  UpdateSnapshot s = m.CheckNow(ctx());
  EXPECT_EQ(s.Phase, "error");
  EXPECT_EQ(s.Error, "更新服务器返回异常 (HTTP 500)");  // the official error wins
  EXPECT_TRUE(s.UpdateAvailable);
  EXPECT_EQ(s.LatestVersion, "2.6.0");

  // A release equal to the running version is not an update: 2.5.3 against 2.5.3 gives up_to_date,
  // withdraws the earlier candidate and clears the error left by the failed check.
  serveRelease("2.5.3");
  s = m.CheckNow(ctx());
  EXPECT_EQ(s.Phase, "up_to_date");
  EXPECT_FALSE(s.UpdateAvailable);
  EXPECT_EQ(s.Error, "");
}

// The connection to the official origin fails before any status arrives, which sends the check on
// to GitHub. The executable and its digest are separate assets there, so a usable candidate takes
// two requests: one for the release and one for the checksum file.
TEST_F(ManagerFixture, GitHubIsTheFallback) {
  transport->route(kManifestURL, FakeAnswer{.failBeforeHead = "connection refused"});
  const std::string exeAsset = std::string(kExecutableAssetName);
  Json release = {{"tag_name", "v2.7.0"},
                  {"name", "2.7.0"},
                  {"body", "- 新功能\n- 修复"},
                  {"html_url", "https://gh.example.com/o/r/releases/v2.7.0"},
                  {"assets",
                   {{{"name", exeAsset},
                     {"size", 70000},
                     {"browser_download_url", "https://gh.example.com/o/r/releases/download/v2.7.0/" + exeAsset}},
                    {{"name", std::string(kChecksumAssetName)},
                     {"browser_download_url", "https://gh.example.com/sum"}}}}};
  transport->route(kGitHubURL, FakeAnswer{200, release.dump()});
  // A checksum line is the digest, two blanks and the asset name; the digest found here must end
  // up in the snapshot's SHA256.
  transport->route("https://gh.example.com/sum", FakeAnswer{200, binSha + "  " + exeAsset + "\n"});
  Manager m(options());
  UpdateSnapshot s = m.CheckNow(ctx());
  ASSERT_EQ(s.Phase, "available") << s.Error;
  EXPECT_EQ(s.Source, "github");
  EXPECT_EQ(s.SHA256, binSha);
  EXPECT_EQ(s.Notes, (std::vector<std::string>{"新功能", "修复"}));
  EXPECT_EQ(s.DownloadURL, "https://ma.example.com/https://gh.example.com/o/r/releases/download/v2.7.0/" + exeAsset);
  EXPECT_EQ(transport->urls(), (std::vector<std::string>{kManifestURL, kGitHubURL, "https://gh.example.com/sum"}));
  const auto ghRequest = transport->requests()[1];
  std::map<std::string, std::string> headers(ghRequest.headers.begin(), ghRequest.headers.end());
  EXPECT_EQ(headers["Accept"], "application/vnd.github+json");

  // A caller whose context already ended gets the official error only.
  std::stop_source stop;
  stop.request_stop();
  s = m.CheckNow({stop.get_token(), std::nullopt});
  EXPECT_EQ(s.Phase, "error");
  EXPECT_TRUE(s.Error.starts_with("检查更新失败: ")) << s.Error;
  // The first check made three requests (manifest, release, checksum file), so a total of four
  // leaves exactly one for the cancelled check.
  EXPECT_EQ(transport->requests().size(), 4u);  // only the manifest was asked
}

// A custom address is reduced to its origin: the path is dropped, the host is lowered to
// updates.example.org and port 8443 is kept. It replaces the built-in sources instead of joining
// them, so even up.example.com, which testSources trusts, is refused as a download host.
TEST_F(ManagerFixture, CustomOriginIsTheOnlySourceAndTrust) {
  ManagerOptions o = options();
  o.customServerURL = "https://Updates.Example.org:8443/any/path";
  transport->route("https://updates.example.org:8443/api/release", FakeAnswer{.failBeforeHead = "refused"});
  Manager m(std::move(o));
  EXPECT_EQ(m.CheckNow(ctx()).Phase, "error");
  EXPECT_EQ(transport->requests().size(), 1u);  // GitHub is never asked
  EXPECT_TRUE(m.isAllowedDownloadURL("https://updates.example.org:8443/x"));
  EXPECT_FALSE(m.isAllowedDownloadURL("https://up.example.com/x"));
}

TEST_F(ManagerFixture, PlainHttpCustomOriginOnlyOnThisMachine) {
  ManagerOptions o = options();
  o.customServerURL = "http://203.0.113.7:8080";
  Manager remote(std::move(o));
  UpdateSnapshot s = remote.CheckNow(ctx());
  EXPECT_EQ(s.Phase, "error");
  EXPECT_TRUE(s.Error.starts_with("自定义更新地址 http://203.0.113.7:8080 使用未加密的 http")) << s.Error;
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_FALSE(remote.isAllowedDownloadURL("http://203.0.113.7:8080/x"));

  // The first set was moved into the remote manager, so it has to be filled again before it is
  // changed and used for the second one.
  o = options();
  o.customServerURL = "http://127.0.0.2:9000";
  transport->route("http://127.0.0.2:9000/api/release",
                   FakeAnswer{200, manifestFor("2.6.0", binSha, 70000, {"/dl/vantorell"})});
  Manager local(std::move(o));
  s = local.CheckNow(ctx());
  EXPECT_EQ(s.Phase, "available") << s.Error;
  EXPECT_EQ(s.DownloadURL, "http://127.0.0.2:9000/dl/vantorell?v=" + binSha.substr(0, 12));
}

// The routes here answer by hop: an empty proxy field means the direct line. That lets one address
// behave differently through the proxy and past it, and makes the body show which of the two
// answers the getter returned.
TEST_F(ManagerFixture, ProxyFailuresEarnOneDirectTry) {
  Manager m(options());
  const HttpGetter& http = m.http();
  auto get = [&](const std::string& url) { return fetchLimited(http, ctx(), url, "", 4096); };
  const std::string url = kOrigin + "/x";

  // Without a proxy a 502 is the answer.
  transport->route(url, [](const HopRequest& r) {
    return r.proxy.empty() ? FakeAnswer{502, "bad gateway"} : FakeAnswer{200, "unexpected"};
  });
  EXPECT_EQ(get(url)->status, 502);
  EXPECT_EQ(transport->requests().size(), 1u);

  // Through a proxy that answers 502, 407 or 503 the direct answer counts, whatever it is.
  proxy = "http://127.0.0.1:3128";
  for (int status : {502, 407, 503}) {
    transport->route(url, [status](const HopRequest& r) {
      return r.proxy.empty() ? FakeAnswer{404, "direct"} : FakeAnswer{status, "proxy says no"};
    });
    auto r = get(url);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "direct");
    auto reqs = transport->requests();
    // The proxied attempt must come first and the direct one last; the proxy is not simply
    // bypassed.
    EXPECT_EQ(reqs[reqs.size() - 2].proxy, proxy);
    EXPECT_EQ(reqs.back().proxy, "");
    EXPECT_EQ(reqs.back().timeouts.total, 12s);  // the direct API client
  }

  // The proxy refuses and so does the direct line: the proxy's answer stands.
  transport->route(url, [](const HopRequest& r) {
    return r.proxy.empty() ? FakeAnswer{.failBeforeHead = "no route"} : FakeAnswer{503, "busy"};
  });
  auto r = get(url);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "busy");

  // A transport failure through the proxy: the direct answer.
  transport->route(url, [](const HopRequest& r) {
    return r.proxy.empty() ? FakeAnswer{200, "direct ok"} : FakeAnswer{.failBeforeHead = "proxy down"};
  });
  EXPECT_EQ(get(url)->body, "direct ok");

  // Any other status through the proxy is final.
  transport->route(url, [](const HopRequest& r) {
    return r.proxy.empty() ? FakeAnswer{200, "direct"} : FakeAnswer{500, "proxied"};
  });
  // The direct line would have answered 200 here, so getting the proxied body shows that a 500
  // does not trigger the second try.
  EXPECT_EQ(get(url)->body, "proxied");
}

TEST_F(ManagerFixture, RedirectLimitsAndTrust) {
  Manager m(options());
  // Lays out a chain of redirects from /r0 that ends at last. With 5 hops, /r0 to /r3 lead to the
  // next number and /r4 leads to last. A later call with 6 rewrites /r4 to lead to /r5, so the
  // longer chain does not end early on a leftover route.
  auto chain = [&](int hops, const std::string& last) {
    for (int i = 0; i < hops; ++i) {
      std::string next = i + 1 == hops ? last : kOrigin + "/r" + std::to_string(i + 1);
      transport->route(kOrigin + "/r" + std::to_string(i), FakeAnswer{302, "", -1, next});
    }
  };
  transport->route(kOrigin + "/final", FakeAnswer{200, "done"});
  chain(5, kOrigin + "/final");
  auto five = fetchLimited(m.http(), ctx(), kOrigin + "/r0", "", 100);
  ASSERT_TRUE(five) << five.error().fullText();
  EXPECT_EQ(five->body, "done");

  chain(6, kOrigin + "/final");
  // Five redirects are followed and the sixth is refused, although the final page exists and would
  // answer 200.
  auto six = fetchLimited(m.http(), ctx(), kOrigin + "/r0", "", 100);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message, "重定向次数过多");

  transport->route(kOrigin + "/bad", FakeAnswer{301, "", -1, "https://evil.example.org:444/x"});
  auto bad = fetchLimited(m.http(), ctx(), kOrigin + "/bad", "", 100);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "拒绝跳转到不受信任的更新域名: evil.example.org:444");
  EXPECT_EQ(transport->urls().back(), kOrigin + "/bad");  // never followed

  // A relative redirect stays on the host.
  transport->route(kOrigin + "/rel", FakeAnswer{307, "", -1, "final"});
  EXPECT_EQ(fetchLimited(m.http(), ctx(), kOrigin + "/rel", "", 100)->body, "done");
}

// A Location no parser reads cleanly fails the request (here the release
// check, which then shows its error), never the program.
TEST_F(ManagerFixture, MalformedRedirectsFailTheRequest) {
  struct Case {
    std::string location;
    std::string want;
  } cases[] = {
      {"//127.0.0.1je1.0", "拒绝跳转到不受信任的更新域名: 127.0.0.1je1.0"},
      {"https://127.0.0.1je1.0:8/x", "拒绝跳转到不受信任的更新域名: 127.0.0.1je1.0:8"},
      {"//1.2.3.4.evil/../x", "拒绝跳转到不受信任的更新域名: 1.2.3.4.evil"},
      {"//[::1]x/", "重定向地址无效: //[::1]x/"},
      {"//1.2.3.4:80.x/", "重定向地址无效: //1.2.3.4:80.x/"},
      {"http://%zz/", "重定向地址无效: http://%zz/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    transport->route(kManifestURL, FakeAnswer{302, "", -1, c.location});
    Manager m(options());
    UpdateSnapshot s = m.CheckNow(ctx());
    EXPECT_EQ(s.Phase, "error");
    EXPECT_EQ(s.Error, "检查更新失败: " + c.want);
  }
}

// A host name that begins like an address keeps its whole name when a
// relative redirect is resolved against it.
TEST_F(ManagerFixture, ARelativeRedirectStaysOnANameThatBeginsLikeAnAddress) {
  ManagerOptions o = options();
  o.sources->trustedHosts.insert("10.0.0.8.nip.io");
  Manager m(std::move(o));
  const std::string host = "https://10.0.0.8.nip.io";
  transport->route(host + "/dl/rel", FakeAnswer{307, "", -1, "final"});
  transport->route(host + "/dl/final", FakeAnswer{200, "done"});
  auto got = fetchLimited(m.http(), ctx(), host + "/dl/rel", "", 100);
  ASSERT_TRUE(got) << got.error().fullText();
  EXPECT_EQ(got->body, "done");
}

// The two refusals leave different states behind. Without a candidate the phase stays idle,
// because nothing went wrong; an unwritable folder turns the phase to error and withdraws
// CanSelfUpdate, so the interface can stop offering the installation.
TEST_F(ManagerFixture, StartApplyRefusesWithoutAnUpdateOrAWritableFolder) {
  Manager m(options());
  auto [snap, err] = m.StartApply(false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "当前已是最新版本，或尚未检测到可用更新");
  EXPECT_EQ(snap.Phase, "idle");

  serveRelease("2.6.0");
  m.CheckNow(ctx());
  // Our own probe name already taken: the folder counts as not writable.
  std::string probe = dir.file(".vantorell.probe." + std::to_string(platform::processID()) + ".tmp");
  writeBytes(probe, "");
  auto [snap2, err2] = m.StartApply(false);
  ASSERT_TRUE(err2);
  EXPECT_EQ(snap2.Phase, "error");
  EXPECT_TRUE(err2->message.starts_with("程序所在目录不可写")) << err2->message;
  EXPECT_FALSE(snap2.CanSelfUpdate);
}

TEST_F(ManagerFixture, InstallsRelaunchesAndShutsDown) {
  serveRelease("2.6.0");
  ManagerOptions o = options();
  // Stays null until the manager exists, so the hook relies on the constructor not reporting a
  // change. The same pattern recurs in later tests whose hooks need the manager.
  Manager* self = nullptr;
  std::vector<std::string> phases;
  o.onChange = [&] { phases.push_back(self->Snapshot().Phase); };  // calls back in: no deadlock
  Manager m(std::move(o));
  self = &m;
  m.CheckNow(ctx());
  auto [snap, err] = m.StartApply(true);
  EXPECT_FALSE(err);
  EXPECT_EQ(snap.Phase, "downloading");
  // The total comes from the manifest, so it is known as soon as StartApply returns, before the
  // download has answered.
  EXPECT_EQ(snap.TotalBytes, static_cast<int64_t>(bin.size()));
  m.WaitForApply();

  UpdateSnapshot s = m.Snapshot();
  EXPECT_EQ(s.Phase, "restarting");
  EXPECT_EQ(s.Percent, 100);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two 70000-byte strings.
  EXPECT_TRUE(readBytes(exe) == bin);
  EXPECT_TRUE(readBytes(exe + ".old") == fakeExecutable(100, 'o'));
  EXPECT_EQ(relaunched, std::vector<std::string>{exe + " reopen"});
  EXPECT_EQ(shutdowns.load(), 1);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{250ms});
  EXPECT_EQ(platform::statPath(exe)->mode & 0777, 0755u);

  auto marker = LoadAppliedMarker(data.path().string());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->fromVersion, "2.5.3");
  EXPECT_EQ(marker->toVersion, "2.6.0");
  EXPECT_EQ(marker->oldBinaryPath, exe + ".old");
  EXPECT_EQ(marker->appliedAt, detail::formatUTCSeconds(fromUnixMillis(nowSeconds.load() * 1000)));
  EXPECT_EQ(platform::statPath(appliedMarkerPath(data.path().string()))->mode, 0600u);
  // The exact listing shows that the staging file was consumed by the swap, while the previous
  // program stays beside the new one under .old.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"vantorell", "vantorell.old"}));
  EXPECT_NE(std::find(phases.begin(), phases.end(), "verifying"), phases.end());
  EXPECT_EQ(phases.back(), "restarting");
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ok v2.6.0 SHA-256 校验通过，正在无缝重启..."), lines.end());
  EXPECT_EQ(transport->requests().back().timeouts.total, 180s);  // the download client

  // The next start sees the marker; acknowledging removes it.
  ManagerOptions next = options();
  // The marker records an update to 2.6.0, so the follow-up manager has to run as that version for
  // the marker to count as its own.
  next.currentVersion = "2.6.0";
  Manager after(std::move(next));
  EXPECT_EQ(after.Snapshot().JustUpdatedFrom, "2.5.3");
  EXPECT_EQ(after.Snapshot().JustUpdatedNotes, std::vector<std::string>{"修复若干问题"});
  EXPECT_EQ(after.AckJustUpdated().JustUpdatedFrom, "");
  EXPECT_FALSE(LoadAppliedMarker(data.path().string()));
}

// The marker names 2.5.0 as its target, but the running program is 2.5.3. It therefore says
// nothing about this program, and it is removed so that a later start does not meet it again.
TEST_F(ManagerFixture, MarkerOfAnotherVersionIsDroppedAtStart) {
  ASSERT_TRUE(SaveAppliedMarker(data.path().string(), {"2.4.0", "2.5.0", "t", "", {}}));
  Manager m(options());
  EXPECT_EQ(m.Snapshot().JustUpdatedFrom, "");
  EXPECT_FALSE(LoadAppliedMarker(data.path().string()));
}

// The relaunch happens after the swap, so a failure there has to undo finished work: the old
// program returns to its name, and the marker, the staging file and the .old copy disappear.
// Shutdown must not run, since no new process took over. The candidate is kept, so the user can
// try again without a new check.
TEST_F(ManagerFixture, FailedRelaunchRollsBack) {
  serveRelease("2.6.0");
  relaunchError = Error("exec format error");
  Manager m(options());
  m.CheckNow(ctx());
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  UpdateSnapshot s = m.Snapshot();
  EXPECT_EQ(s.Phase, "error");
  EXPECT_EQ(s.Error, "启动新版本失败（可能被安全软件拦截），已自动回滚到原版本: exec format error");
  EXPECT_TRUE(s.UpdateAvailable);
  EXPECT_TRUE(readBytes(exe) == fakeExecutable(100, 'o'));
  EXPECT_FALSE(LoadAppliedMarker(data.path().string()));
  EXPECT_EQ(shutdowns.load(), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"vantorell"});
  EXPECT_EQ(logLines().back(), "error 自动更新失败: " + s.Error);
}

// StartApply still reports a start; the missing hook is found by the task, which ends in the error
// phase before relaunch or swap. A swap without a way to shut down would leave the old process
// running over a replaced file.
TEST_F(ManagerFixture, WithoutAShutdownHookNothingIsSwapped) {
  serveRelease("2.6.0");
  ManagerOptions o = options();
  o.onShutdown = nullptr;
  Manager m(std::move(o));
  m.CheckNow(ctx());
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  UpdateSnapshot s = m.Snapshot();
  EXPECT_EQ(s.Phase, "error");
  EXPECT_EQ(s.Error, "当前运行方式无法自动重启，已取消自动更新，请手动下载并替换新版本");
  EXPECT_TRUE(relaunched.empty());
  EXPECT_TRUE(readBytes(exe) == fakeExecutable(100, 'o'));

  // Once the shell installs its hooks, the same manager installs.
  m.SetLifecycleHooks(nullptr, [this] { ++shutdowns; }, nullptr, nullptr);
  // No new CheckNow is needed: the candidate survived the failure, and the error phase does not
  // block another start.
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  EXPECT_EQ(m.Snapshot().Phase, "restarting");
  EXPECT_EQ(shutdowns.load(), 1);
}

TEST_F(ManagerFixture, BusyManagerChangesNothing) {
  serveRelease("2.6.0");
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future is copyable, which the handler needs because the transport stores it as a
  // copyable function; a plain future would not compile there.
  auto releaseFuture = release.get_future().share();
  transport->route(binURL(), [&, releaseFuture](const HopRequest&) {
    // A promise can be set only once, so a second download request would throw here instead of
    // passing unnoticed.
    entered.set_value();
    releaseFuture.wait();
    return FakeAnswer{200, bin};
  });
  Manager m(options());
  m.CheckNow(ctx());
  ASSERT_FALSE(m.StartApply(false).second);
  // Makes sure the task is really inside the download before the busy state is probed; without it
  // the calls below could race with the start.
  entered.get_future().wait();
  auto [again, err] = m.StartApply(false);
  EXPECT_FALSE(err);
  EXPECT_EQ(again.Phase, "downloading");
  std::size_t before = transport->requests().size();
  EXPECT_EQ(m.CheckNow(ctx()).Phase, "downloading");
  EXPECT_EQ(transport->requests().size(), before);  // no check was made
  // Has to come before WaitForApply, which would otherwise wait for a download that is itself
  // waiting for this signal.
  release.set_value();
  m.WaitForApply();
  EXPECT_EQ(m.Snapshot().Phase, "restarting");
  EXPECT_EQ(shutdowns.load(), 1);
}

// Each case serves one body from one address and expects one message.
struct DownloadCase {
  const char* what;
  FakeAnswer answer;
  // Zero stands for an unknown size, in which case the comparison with the received length is
  // skipped.
  int64_t manifestSize;
  std::string sha;  // "" : the body's digest (an empty one: AnEmptyDigestNeverPassesTheDownload)
  std::string want;  // prefix of the error; "" : success
  // Whether the staging file is expected to exist while the body arrives. Only failing cases check
  // it: refusals based on the status or the announced size must come before the file is created.
  bool stagingCreated = true;
};

// Each failing case breaks one rule and satisfies the others, so the message identifies the check
// that fired. The bounds are inclusive: 65536 bytes pass and 65535 do not; 134217728 (128 MiB)
// passes and one more does not. The size limit is applied to the declared length, and to the
// manifest's size when no length is declared.
TEST_F(ManagerFixture, DownloadChecksInOrder) {
  const std::string small = fakeExecutable(65535);
  const std::string floor = fakeExecutable(65536);
  std::string noMagic = bin;
  noMagic[0] = 'M';
  DownloadCase cases[] = {
      {"status", {503, "busy"}, 70000, "", "下载服务器返回异常 (HTTP 503)", false},
      {"declared above 128 MiB", {200, bin, 134217729}, 70000, "", "更新包体积超出安全上限 (134217729 bytes)", false},
      {"unknown length, manifest size above", {200, bin, -1}, 134217729, "", "更新包体积超出安全上限 (134217729 bytes)", false},
      {"declared 128 MiB passes that check", {200, bin, 134217728}, 0, "", ""},
      {"transport failure", {.failBeforeHead = "reset"}, 70000, "", "下载更新包失败: reset", false},
      {"cut mid-body", {200, bin, -2, "", "", "connection reset"}, 70000, "", "下载更新包中断: connection reset"},
      {"one byte under the floor", {200, small}, 0, "", "下载文件体积异常过小 (65535 bytes)，可能被网络劫持或截断"},
      {"exactly the floor", {200, floor}, 0, "", ""},
      {"size mismatch", {200, bin}, 70001, "", "下载文件大小不匹配（期望 70001，实际 70000 字节）"},
      {"no magic", {200, noMagic}, 70000, "", std::string(kBadMagicMessage)},
      {"wrong digest", {200, bin}, 70000, std::string(64, 'f'),
       "SHA-256 完整性校验未通过（期望 ffffffffffff…，实际 " + binSha.substr(0, 12) + "…）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir caseDir;
    std::string caseExe = caseDir.file("vantorell");
    writeBytes(caseExe, "old");
    // Digesting the body actually served keeps the digest check from failing in cases aimed at
    // another rule. The noMagic body, for instance, has a matching size and digest, so only its
    // first byte can be the cause.
    std::string sha = c.sha.empty() ? detail::sha256Hex(c.answer.body) : c.sha;
    ManagerOptions o = options();
    o.exePath = caseExe;
    o.minBinarySize = 65536;
    std::string manifestURL = kManifestURL;
    auto t = std::make_shared<FakeTransport>();
    o.transport = t;
    t->route(kManifestURL, FakeAnswer{200, manifestFor("2.6.0", sha, c.manifestSize, {"/dl/vantorell"})});
    // The address depends on the digest in the manifest, so the route is built from the same sha,
    // including the deliberately wrong one.
    t->route(kOrigin + "/dl/vantorell?v=" + sha.substr(0, 12), c.answer);
    bool sawStaging = false;
    // Looks for the staging file while the body is being delivered, on the installation thread;
    // the flag is read after WaitForApply.
    t->betweenPieces = [&] { sawStaging = sawStaging || platform::exists(StagingPath(caseExe)); };
    Manager m(std::move(o));
    ASSERT_EQ(m.CheckNow(ctx()).Phase, "available");
    ASSERT_FALSE(m.StartApply(false).second);
    m.WaitForApply();
    UpdateSnapshot s = m.Snapshot();
    if (c.want.empty()) {
      EXPECT_EQ(s.Phase, "restarting") << s.Error;
      EXPECT_TRUE(readBytes(caseExe) == c.answer.body);
    } else {
      EXPECT_EQ(s.Phase, "error");
      EXPECT_TRUE(s.Error.starts_with(c.want)) << s.Error;
      EXPECT_TRUE(readBytes(caseExe) == "old");
      EXPECT_EQ(caseDir.names(), std::vector<std::string>{"vantorell"});  // staging removed
      EXPECT_EQ(sawStaging, c.stagingCreated);
    }
  }
}

// Both sources refuse a release without a digest before any download; the
// download checks again, so an empty digest never counts as a match.
TEST_F(ManagerFixture, AnEmptyDigestNeverPassesTheDownload) {
  const std::string address = kOrigin + "/dl/vantorell";
  transport->route(address, FakeAnswer{200, bin});
  Manager m(options());
  // Two blanks must behave like no digest at all: the message shows nothing before the first
  // ellipsis in both cases. The size given matches and the body is a valid executable, so the
  // digest is the one check left to refuse it.
  for (const char* digest : {"", "  "}) {
    SCOPED_TRACE(std::string("[") + digest + "]");
    TempDir staging;
    const Status got = ManagerTestPeer::download(m, ctx(), address, 70000, digest, staging.file("staging"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "SHA-256 完整性校验未通过（期望 …，实际 " + binSha.substr(0, 12) + "…）");
  }
}

TEST_F(ManagerFixture, FailoverToTheNextAddressResetsTheCounters) {
  const std::string first = "https://ma.example.com/v.bin";
  const std::string second = "https://mb.example.com/v.bin";
  serveRelease("2.6.0", {first, second});
  std::string corrupt = bin;
  // Flipping a bit in the last byte keeps the length and the leading magic intact, so the first
  // address fails only at the digest, after the whole file has arrived. The counters are then at
  // their highest, which makes the reset to zero bytes, zero percent and the downloading phase
  // visible when the second address is asked.
  corrupt.back() ^= 1;
  transport->route(first, FakeAnswer{200, corrupt});
  Manager* self = nullptr;
  std::vector<UpdateSnapshot> seen;
  transport->route(second, [&](const HopRequest&) {
    seen.push_back(self->Snapshot());  // taken as the second address is asked
    return FakeAnswer{200, bin};
  });
  Manager m(options());
  self = &m;
  m.CheckNow(ctx());
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Phase, "downloading");
  EXPECT_EQ(seen[0].DownloadedBytes, 0);
  EXPECT_EQ(seen[0].Percent, 0);
  EXPECT_EQ(m.Snapshot().Phase, "restarting");
  EXPECT_TRUE(readBytes(exe) == bin);
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "warn 主线路下载失败，自动切换备用通道 (2/2)..."), lines.end());
}

TEST_F(ManagerFixture, ProgressStopsAt99AndStaysZeroWithoutAKnownSize) {
  Manager* self = nullptr;
  std::vector<int> percents;
  transport->pieceSize = 10000;

  serveRelease("2.6.0");
  Manager m(options());
  self = &m;
  m.CheckNow(ctx());
  // Installed after CheckNow so that the manifest's own delivery does not add entries. The hook
  // runs after a piece has been counted: the first value is 10000 * 100 / 70000, cut to 14.
  transport->betweenPieces = [&] { percents.push_back(self->Snapshot().Percent); };
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 14);  // 10000 of 70000
  // After the seventh piece the plain quotient would be 100; it is held at 99 because verification
  // and swap are still to come.
  EXPECT_EQ(percents.back(), 99);

  // Neither a declared length nor a known size.
  percents.clear();
  TempDir other;
  writeBytes(other.file("vantorell"), "old");
  ManagerOptions o = options();
  o.exePath = other.file("vantorell");
  auto t = std::make_shared<FakeTransport>();
  t->pieceSize = 10000;
  o.transport = t;
  t->route(kManifestURL, FakeAnswer{200, manifestFor("2.6.0", binSha, 0, {"/dl/vantorell"})});
  t->route(binURL(), FakeAnswer{200, bin, -1});
  Manager unknown(std::move(o));
  self = &unknown;
  unknown.CheckNow(ctx());
  t->betweenPieces = [&] { percents.push_back(self->Snapshot().Percent); };
  ASSERT_FALSE(unknown.StartApply(false).second);
  unknown.WaitForApply();
  // 70000 bytes in pieces of 10000 give seven readings, all zero because there is no total to
  // divide by. The finished installation still reports 100.
  EXPECT_EQ(percents, std::vector<int>(7, 0));
  EXPECT_EQ(unknown.Snapshot().Percent, 100);
}

TEST_F(ManagerFixture, StagingNameTakenIsNeverWrittenThrough) {
  serveRelease("2.6.0");
  Manager m(options());
  m.CheckNow(ctx());
  // Somebody planted a link at the predictable name; it is removed, not
  // followed, and the download lands in a file of our own.
  std::string target = dir.file("victim");
  // Both halves of this test use this file as the link's target; its content has to survive a link
  // removed beforehand and a link that appears late.
  writeBytes(target, "precious");
  std::filesystem::create_symlink(target, StagingPath(exe));
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  EXPECT_TRUE(readBytes(target) == "precious");
  EXPECT_EQ(m.Snapshot().Phase, "restarting");

  // Created between the clean-up and the download: refused, not truncated.
  TempDir other;
  std::string otherExe = other.file("vantorell");
  writeBytes(otherExe, "old");
  ManagerOptions o = options();
  o.exePath = otherExe;
  auto t = std::make_shared<FakeTransport>();
  o.transport = t;
  t->route(kManifestURL, FakeAnswer{200, manifestFor("2.6.0", binSha, 70000, {"/dl/vantorell"})});
  // The handler runs when the download is requested, after the clean-up of old staging files and
  // before the new one is opened, which is exactly the gap being tested.
  t->route(binURL(), [&](const HopRequest&) {
    std::filesystem::create_symlink(target, StagingPath(otherExe));
    return FakeAnswer{200, bin};
  });
  Manager raced(std::move(o));
  raced.CheckNow(ctx());
  ASSERT_FALSE(raced.StartApply(false).second);
  raced.WaitForApply();
  EXPECT_EQ(raced.Snapshot().Phase, "error");
  EXPECT_TRUE(raced.Snapshot().Error.starts_with("无法创建临时更新文件: ")) << raced.Snapshot().Error;
  EXPECT_TRUE(readBytes(target) == "precious");
  EXPECT_TRUE(readBytes(otherExe) == "old");
}

TEST_F(ManagerFixture, SwapFailureRestoresAndReports) {
  serveRelease("2.6.0");
  // Applies only to renames that land on exe. Moving the new file in must be given up, yet the old
  // program still has to get back to that same name, so the failures are limited in number.
  scripted.failRenameTo(exe, 15);
  Manager m(options());
  m.CheckNow(ctx());
  ASSERT_FALSE(m.StartApply(false).second);
  m.WaitForApply();
  EXPECT_EQ(m.Snapshot().Phase, "error");
  EXPECT_TRUE(m.Snapshot().Error.starts_with("写入新版本失败，已自动回滚到原版本: ")) << m.Snapshot().Error;
  EXPECT_TRUE(readBytes(exe) == fakeExecutable(100, 'o'));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"vantorell"});
  EXPECT_TRUE(relaunched.empty());
}

// The download always answers 503, so each automatic attempt ends in error and leaves the
// candidate for the next one. The count in asked shows how far a call got: the idle question comes
// after the preference and cool-down checks, so an unchanged count means that one of those stopped
// it.
TEST_F(ManagerFixture, AutoInstallWaitsForIdleAndCoolsDown) {
  serveRelease("2.6.0");
  transport->route(binURL(), FakeAnswer{503, "busy"});
  ManagerOptions o = options();
  o.autoInstall = true;
  bool idle = false;
  int asked = 0;
  o.canAutoInstall = [&] {
    ++asked;
    return idle;
  };
  Manager m(std::move(o));
  m.CheckNow(ctx());
  m.TryAutoInstallIfIdle();
  EXPECT_EQ(m.Snapshot().Phase, "deferred");
  m.TryAutoInstallIfIdle();
  EXPECT_EQ(m.Snapshot().Phase, "deferred");

  idle = true;
  m.TryAutoInstallIfIdle();
  m.WaitForApply();
  EXPECT_EQ(m.Snapshot().Phase, "error");  // the download failed
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info 检测到空闲状态，按「空闲时自动更新」设置开始自动更新至 v2.6.0..."),
            lines.end());

  // Within 30 minutes of the attempt the same version is not tried again.
  const int before = asked;
  nowSeconds += 29 * 60;
  m.TryAutoInstallIfIdle();
  EXPECT_EQ(asked, before);
  // 29 minutes plus 61 seconds make 1801 seconds since the attempt, just past the 1800 of the
  // cool-down.
  nowSeconds += 61;
  m.TryAutoInstallIfIdle();
  m.WaitForApply();
  EXPECT_EQ(asked, before + 1);

  // Switching automatic installation on again lifts the wait at once.
  m.SetPrefs(std::nullopt, true, std::nullopt);
  m.TryAutoInstallIfIdle();
  m.WaitForApply();
  EXPECT_EQ(asked, before + 2);

  // Not allowed, or switched off: nothing is asked.
  m.SetPrefs(std::nullopt, false, std::nullopt);
  m.TryAutoInstallIfIdle();
  EXPECT_EQ(asked, before + 2);
}

// Every hook here calls back into the manager, which hangs if a callback is invoked while the
// state lock is held. The log hook even starts a check from within a check; that ends only because
// a version is recorded as notified before it is logged, and because a busy manager makes no
// check.
TEST_F(ManagerFixture, CallbacksMayCallBackIn) {
  serveRelease("2.6.0");
  ManagerOptions o = options();
  Manager* self = nullptr;
  std::vector<std::string> prefs;
  o.onChange = [&] { (void)self->Snapshot(); };
  o.onPrefsChanged = [&](bool ac, bool ai, const std::string& skipped) {
    prefs.push_back(fmt::format("{} {} {}", ac, ai, skipped));
    (void)self->Snapshot();
    return Status{};
  };
  o.onNewVersion = [&](const UpdateSnapshot&) {
    // From inside the announcement: change preferences and even start installing.
    self->SetPrefs(false, std::nullopt, std::nullopt);
    (void)self->StartApply(false);
  };
  o.onLog = [&](std::string_view, std::string_view) { (void)self->CheckNow({}); };
  Manager m(std::move(o));
  self = &m;
  m.CheckNow(ctx());
  m.WaitForApply();
  // One save, from the announcement. Automatic installation keeps its default of false, and the
  // trailing blank is followed by the empty skipped version.
  EXPECT_EQ(prefs, std::vector<std::string>{"false false "});
  EXPECT_EQ(m.Snapshot().Phase, "restarting");
}

// Two pages changing the preferences at once: whatever order the saves run
// in, the last one saved is what the manager now holds.
TEST_F(ManagerFixture, TheLastPreferencesSavedAreTheNewest) {
  ManagerOptions o = options();
  Manager* self = nullptr;
  std::mutex savedMu;
  std::vector<bool> saved;
  std::atomic<bool> firstCall{true};
  o.onPrefsChanged = [&](bool autoCheck, bool, const std::string&) {
    // Only the first save is slow. Its wait is bounded at 200 rounds of 5 ms, about a second, so a
    // manager that held back the second change until the first save finished would fail or pass
    // the test, but not hang it.
    if (firstCall.exchange(false)) {
      // A slow save: the other page's change takes effect meanwhile.
      for (int i = 0; i < 200 && self->Snapshot().AutoCheck != true; ++i) std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(savedMu);
    saved.push_back(autoCheck);
    return Status{};
  };
  Manager m(std::move(o));
  self = &m;
  std::thread first([&] { m.SetPrefs(false, std::nullopt, std::nullopt); });
  while (m.Snapshot().AutoCheck) std::this_thread::sleep_for(1ms);
  // Runs once the first thread's false is visible, so true is certainly the newer value. Were the
  // saves not serialised, this quick one could be recorded first and the slow false last, leaving
  // the saved preference different from the one in use.
  m.SetPrefs(true, std::nullopt, std::nullopt);
  first.join();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), m.Snapshot().AutoCheck);
}

TEST_F(ManagerFixture, SnapshotJsonLeavesEmptyFieldsOut) {
  Manager idle(options());
  EXPECT_EQ(toJson(idle.Snapshot()).dump(),
            R"({"currentVersion":"2.5.3","phase":"idle","updateAvailable":false,"canSelfUpdate":true,)"
            R"("autoCheck":true,"autoInstall":false})");

  transport->route(kManifestURL,
                   FakeAnswer{200, manifestFor("2.6.0", binSha, 70000, {"/dl/vantorell"},
                                               R"({"id":"n1","level":"x","title":"公告","expiresAt":"2026-06-01T00:00:00Z"})")});
  Manager m(options());
  m.CheckNow(ctx());
  Json j = toJson(m.Snapshot());
  EXPECT_EQ(j["latestVersion"], "2.6.0");
  // The unknown level x becomes info, and the notice's empty body is still written, unlike the
  // empty fields of the snapshot itself.
  EXPECT_EQ(j["notice"].dump(), R"({"id":"n1","level":"info","title":"公告","body":"","expiresAt":"2026-06-01T00:00:00Z"})");
  // The notice drops out by itself once it expired.
  nowSeconds = unixSeconds(*detail::parseRFC3339("2026-06-01T00:00:00Z"));
  EXPECT_FALSE(toJson(m.Snapshot()).contains("notice"));
}

}  // namespace
}  // namespace vt::updater
