/*
 * Checks the parsing and trust decisions behind an update with literal inputs and no network. The
 * tests follow the data: notices, times and release text are cleaned, addresses pass a TrustRule,
 * and a manifest or GitHub answer becomes a ReleaseCandidate or an error. On the GitHub side this
 * takes separate steps, as the digest may come from the asset or from a checksum file before the
 * candidate is built. The tests share just a fixed time and a fixed digest, so they can run in any
 * order.
 */
#include "updater/release.h"

#include <gtest/gtest.h>

#include "updater/assets.h"
#include "updater/timefmt.h"

namespace vt::updater {
namespace {

// Expiry is judged against this fixed instant, so the outcomes do not depend on the day the tests
// run.
const TimePoint kNow = *detail::parseRFC3339("2026-06-01T12:00:00Z");
// Already lower-case, the form a candidate holds. Its first 12 digits are the "aaaaaaaaaaaa" in
// the version tags below.
const std::string kDigest(64, 'a');

TEST(ReleaseNoticeTest, CleansOrDrops) {
  ReleaseNotice base{" n1 ", " WARNING ", " 标题 ", " 正文 ", ""};
  auto n = normalizeReleaseNotice(base, kNow);
  ASSERT_TRUE(n);
  // A level that is not known, here WARNING, falls back to "info" and does not drop the notice.
  EXPECT_EQ(*n, (ReleaseNotice{"n1", "info", "标题", "正文", ""}));

  auto important = base;
  important.level = "IMPORTANT";
  EXPECT_EQ(normalizeReleaseNotice(important, kNow)->level, "important");

  // A notice expiring exactly at kNow is already expired. In the zone row, 20:00:00.5+08:00 is
  // 12:00:00.5 UTC, half a second after kNow, so it is kept just when both the offset and the
  // fraction are honoured.
  struct Case {
    const char* what;
    ReleaseNotice notice;
    bool kept;
  } cases[] = {
      {"no id", {"  ", "info", "t", "b", ""}, false},
      {"no text", {"id", "info", " ", "", ""}, false},
      {"body only", {"id", "info", "", "b", ""}, true},
      {"expired", {"id", "info", "t", "", "2026-06-01T11:59:59Z"}, false},
      {"expires now", {"id", "info", "t", "", "2026-06-01T12:00:00Z"}, false},
      {"unreadable expiry", {"id", "info", "t", "", "tomorrow"}, false},
      {"future", {"id", "info", "t", "", " 2026-06-01T12:00:01Z "}, true},
      {"fractional and zone", {"id", "info", "t", "", "2026-06-01T20:00:00.5+08:00"}, true},
      // Beyond the clock's range either side: long past, or never expiring.
      {"year 997", {"id", "info", "t", "", "0997-06-01T20:00:00.5+08:00"}, false},
      {"year 9999", {"id", "info", "t", "", "9999-12-31T23:59:59.999999999Z"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeReleaseNotice(c.notice, kNow).has_value(), c.kept) << c.what;
  }
  // Index 6 is the "future" row, whose expiry has spaces around it; a row inserted above it would
  // shift the index.
  EXPECT_EQ(normalizeReleaseNotice(cases[6].notice, kNow)->expiresAt, "2026-06-01T12:00:01Z");
  EXPECT_FALSE(normalizeReleaseNotice(std::nullopt, kNow));
}

TEST(ReleaseTimeTest, TimesBeyondTheClockStayAtItsEnds) {
  // Times out of range are clamped, not wrapped, so a very old expiry cannot turn into a future
  // one. A 64-bit count of nanoseconds from 1970 spans from September 1677 to April 2262, so
  // 1677-01-01 and 2262-12-31 both fall outside.
  EXPECT_EQ(detail::parseRFC3339("0997-06-01T20:00:00.5+08:00"), TimePoint::min());
  EXPECT_EQ(detail::parseRFC3339("1677-01-01T00:00:00Z"), TimePoint::min());
  // The offset moves this moment into the year 10000 in UTC, which must still end at the upper
  // limit.
  EXPECT_EQ(detail::parseRFC3339("9999-12-31T23:59:59.999999999-23:59"), TimePoint::max());
  EXPECT_EQ(detail::parseRFC3339("2262-12-31T00:00:00Z"), TimePoint::max());
  // Half a second past midnight at +01:00 is 23:00:00.5 on the day before in UTC; the formatter
  // drops the fraction.
  EXPECT_EQ(detail::formatUTCSeconds(*detail::parseRFC3339("2200-01-01T00:00:00.5+01:00")), "2199-12-31T23:00:00Z");
}

TEST(ReleaseBulletsTest, TakesUpToSixListLines) {
  // Indentation and trailing spaces are trimmed. "-三" has no space after the dash and "- " has no
  // text, so neither counts as a list line.
  EXPECT_EQ(extractReleaseBullets("## 更新\n- 一\n  * 二  \n-三\n- \n普通行\n*  四\n"),
            (std::vector<std::string>{"一", "二", "四"}));
  EXPECT_EQ(extractReleaseBullets("- 1\n- 2\n- 3\n- 4\n- 5\n- 6\n- 7"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_TRUE(extractReleaseBullets("").empty());
}

TEST(TrustRuleTest, BuiltinHostsNeedHttps) {
  TrustRule trust({"dl.example.com", "mirror.example.net"}, "");
  // Host names are compared whole and without regard to case, and a port does not matter under
  // this rule. A trusted name followed by further labels is therefore another host, and text
  // without scheme and host is refused.
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://dl.example.com/v.bin", true},
      {"https://DL.Example.COM:8443/v.bin", true},
      {"http://dl.example.com/v.bin", false},
      {"https://evil.example.org/v.bin", false},
      {"https://dl.example.com.evil.org/v.bin", false},
      {"ftp://dl.example.com/v.bin", false},
      {"/relative/path", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trust.allows(c.url), c.want) << c.url;
}

TEST(TrustRuleTest, CustomOriginReplacesEveryOtherRule) {
  // A LAN origin: only its exact host and port, and only over https.
  TrustRule lan({"dl.example.com"}, "192.168.1.5:8080");
  // The key is matched together with its port, so the same host without ":8080" is refused. The
  // host set passed beside it no longer counts.
  EXPECT_TRUE(lan.allows("https://192.168.1.5:8080/v.bin"));
  EXPECT_FALSE(lan.allows("http://192.168.1.5:8080/v.bin"));
  EXPECT_FALSE(lan.allows("https://192.168.1.5/v.bin"));
  EXPECT_FALSE(lan.allows("https://dl.example.com/v.bin"));

  // On this machine plain http is fine.
  TrustRule local({"dl.example.com"}, "127.0.0.2:9000");
  // Plain http is accepted because the key itself is a loopback address; the port must still
  // match, as 9001 shows.
  EXPECT_TRUE(local.allows("http://127.0.0.2:9000/v.bin"));
  EXPECT_TRUE(local.allows("https://127.0.0.2:9000/v.bin"));
  EXPECT_FALSE(local.allows("http://127.0.0.2:9001/v.bin"));
  EXPECT_FALSE(local.allows("https://dl.example.com/v.bin"));
  EXPECT_TRUE(TrustRule({}, "localhost:1").allows("http://LOCALHOST:1/x"));

  // A host name that only begins with the trusted address is another host.
  TrustRule bare({"203.0.113.7"}, "127.0.0.1");
  EXPECT_TRUE(bare.allows("http://127.0.0.1/v.bin"));
  EXPECT_FALSE(bare.allows("http://127.0.0.1.evil.org/v.bin"));
  EXPECT_FALSE(TrustRule({"203.0.113.7"}, "").allows("https://203.0.113.7.evil.org/v.bin"));
  // Only a port may follow the closing bracket, so the whole address fails to parse and no host is
  // guessed.
  EXPECT_FALSE(parseUrlParts("https://[::1]x/v.bin"));
  const auto named = parseUrlParts("https://10.0.0.8.nip.io:8443/v.bin");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->hostName, "10.0.0.8.nip.io");
  EXPECT_EQ(named->hostPort, "10.0.0.8.nip.io:8443");
  EXPECT_TRUE(TrustRule({}, "10.0.0.8.nip.io").allows("https://10.0.0.8.nip.io/v.bin"));
}

TEST(TrustRuleTest, LoopbackHosts) {
  for (const char* h : {"127.0.0.1", "127.0.0.2", "127.255.0.9", "localhost", "::1"}) {
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  }
  // Near misses: the neighbouring block, three numbers instead of four, a DNS name that starts
  // like an address, and a number above 255. Taking one of them for loopback would allow plain
  // http to it.
  for (const char* h : {"128.0.0.1", "127.0.0", "127.0.0.1.evil.org", "127.0.0.256", "10.0.0.1", ""}) {
    EXPECT_FALSE(isLoopbackHost(h)) << h;
  }
}

TEST(ManifestAddressesTest, PathsVersionTagAndDuplicates) {
  TrustRule trust({"dl.example.com", "up.example.com"}, "");
  const std::string origin = "https://up.example.com/";
  // The first path is trimmed, joined to the origin without a double slash, and tagged. The third
  // entry becomes the same address once tagged, so duplicates must be sought after tagging. An
  // address with its own query stays as it is, and dl.example.com gets no tag because it is not
  // the origin.
  auto urls = manifestDownloadURLs(origin,
                                   {" /files/v.bin ", "", "https://up.example.com/files/v.bin",
                                    "https://up.example.com/files/v.bin?x=1",
                                    "https://dl.example.com/v.bin", "http://dl.example.com/v.bin",
                                    "https://dl.example.com/v.bin", "https://evil.example.org/v.bin"},
                                   kDigest, trust);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://up.example.com/files/v.bin?v=aaaaaaaaaaaa",
                                            "https://up.example.com/files/v.bin?x=1",
                                            "https://dl.example.com/v.bin"}));
}

// `extra` is pasted in front of "desktop", so it must be empty or end with a comma.
std::string manifest(const std::string& desktop, const std::string& extra = "") {
  return R"({"ok":true,)" + extra + R"("desktop":)" + desktop + "}";
}

TEST(OfficialManifestTest, BuildsTheCandidate) {
  TrustRule trust({"up.example.com"}, "");
  // Keys match in any letter case, unknown ones are ignored, and the digest is trimmed and
  // lower-cased. The notice stands beside "desktop", not inside it.
  std::string body = manifest(R"({"Available":true,"VERSION":"v2.6.0","size":70000,"sha256":" )" +
                                  std::string(64, 'A') +
                                  R"( ","downloadUrl":"/d/v.bin","highlights":" 新 ","notes":["一","二"],)"
                                  R"("releasePageUrl":" https://up.example.com/r ","publishedAt":" 2026-05-01 ",)"
                                  R"("unknown":1})",
                              R"("notice":{"id":"n","level":"important","title":"t"},)");
  auto c = officialCandidate("https://up.example.com", 200, body, trust, kNow);
  ASSERT_TRUE(c) << c.error().fullText();
  EXPECT_EQ(c->version, "2.6.0");
  EXPECT_EQ(c->sha256, kDigest);
  EXPECT_EQ(c->size, 70000);
  EXPECT_EQ(c->highlights, "新");
  EXPECT_EQ(c->notes, (std::vector<std::string>{"一", "二"}));
  EXPECT_EQ(c->publishedAt, "2026-05-01");
  EXPECT_EQ(c->releasePageURL, "https://up.example.com/r");
  EXPECT_EQ(c->downloadURLs, (std::vector<std::string>{"https://up.example.com/d/v.bin?v=aaaaaaaaaaaa"}));
  EXPECT_EQ(c->source, "official");
  ASSERT_TRUE(c->notice);
  EXPECT_EQ(c->notice->level, "important");
}

TEST(OfficialManifestTest, Refusals) {
  TrustRule trust({"up.example.com"}, "");
  // A bare "sha256" member without commas; the row that uses it adds them.
  const std::string d = std::string(R"("sha256":")") + kDigest + "\"";
  // The rows follow the order of the checks: status, JSON, availability and version, digest, then
  // addresses. The row with the short digest has a usable path, so the digest alone causes its
  // refusal.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {503, "{}", "更新服务器返回异常 (HTTP 503)"},
      {200, "{", "解析版本清单失败: "},
      {200, manifest(R"({"available":"yes"})"), "解析版本清单失败: "},
      {200, manifest(R"({"available":false,"version":"2.6.0"})"), "服务器暂未发布可用的桌面助手版本信息"},
      {200, manifest(R"({"available":true,"version":"2.6"})"), "服务器暂未发布可用的桌面助手版本信息"},
      {200, manifest(R"({"available":true,"version":"2.6.0","sha256":"abc","url":"/x"})"),
       "版本清单缺少有效的 SHA-256 校验码，已拒绝更新以保证安全"},
      {200, manifest(R"({"available":true,"version":"2.6.0",)" + d + R"(,"url":"https://evil.org/x"})"),
       "版本清单未提供受信任的下载地址"},
  };
  for (const auto& c : cases) {
    auto r = officialCandidate("https://up.example.com", c.status, c.body, trust, kNow);
    ASSERT_FALSE(r) << c.body;
    // Compared by prefix because parse errors go on with the JSON parser's own detail.
    EXPECT_EQ(r.error().fullText().substr(0, c.want.size()), c.want) << c.body;
  }
}

// Inside the raw string \r\n stays a JSON escape, so the parsed body has real CRLF line ends, as
// release texts often do.
std::string githubBody(const std::string& assets, const std::string& tag = "v2.6.0") {
  return R"({"tag_name":")" + tag +
         R"(","name":" 2.6.0 正式版 ","body":"- 修复\r\n- 优化","html_url":"https://gh.example.com/r",)"
         R"("published_at":"2026-05-01T00:00:00Z","assets":)" +
         assets + "}";
}

TEST(GitHubReleaseTest, DigestFromAssetOrChecksumFile) {
  const std::string exe(kExecutableAssetName);
  const std::string sum(kChecksumAssetName);
  // The checksum file is listed first to show that assets are found by name, not position. The
  // "SHA256:" prefix is accepted in capitals and the digits are lower-cased.
  auto withDigest = parseGitHubRelease(
      200, githubBody(R"([{"name":")" + sum + R"(","browser_download_url":"https://gh.example.com/s"},)"
                      R"({"name":")" + exe + R"(","size":70000,"digest":"SHA256:)" + std::string(64, 'B') +
                      R"(","browser_download_url":"https://gh.example.com/e"}])"));
  ASSERT_TRUE(withDigest) << withDigest.error().fullText();
  EXPECT_EQ(withDigest->exeDigest, std::string(64, 'b'));
  EXPECT_EQ(withDigest->checksumURL, "https://gh.example.com/s");

  auto malformed = parseGitHubRelease(
      200, githubBody(R"([{"name":")" + exe + R"(","digest":"sha256:123","browser_download_url":"u"}])"));
  ASSERT_TRUE(malformed);
  // A malformed digest is not an error at this step: it is left empty, so the digest can still be
  // taken from the checksum file.
  EXPECT_EQ(malformed->exeDigest, "");

  // With two digests in the text the first one wins, whichever file name stands beside it.
  EXPECT_EQ(digestFromChecksumText(std::string(64, 'C') + "  vantorell\n" + std::string(64, 'd')),
            std::string(64, 'c'));
  // A run of 65 digits is not cut down to 64, and one joined to another letter is refused too;
  // otherwise part of a longer token could pass for a digest.
  EXPECT_EQ(digestFromChecksumText(std::string(65, 'c')), "");
  EXPECT_EQ(digestFromChecksumText("x" + std::string(64, 'c')), "");
}

TEST(GitHubReleaseTest, Refusals) {
  EXPECT_EQ(parseGitHubRelease(404, "{}").error().message, "GitHub API HTTP 404");
  // The asset list is empty as well, so this also shows that the version is checked before the
  // executable is looked for.
  EXPECT_EQ(parseGitHubRelease(200, githubBody("[]", "latest")).error().message, "GitHub Release 版本号无效");
  EXPECT_EQ(parseGitHubRelease(200, githubBody(R"([{"name":"other.zip"}])")).error().message,
            "GitHub Release 缺少可执行文件");
  // Valid JSON of the wrong shape, an array where an object is needed, must give an error too.
  EXPECT_FALSE(parseGitHubRelease(200, "[1,2]"));
}

TEST(GitHubReleaseTest, MirrorsInOrderAndTrusted) {
  GitHubRelease r;
  r.version = "2.6.0";
  r.name = " 名 ";
  r.body = "- 一\n- 二";
  r.exeURL = "https://gh.example.com/e";
  r.exeSize = 5;
  TrustRule trust({"gh.example.com", "ma.example.com"}, "");
  // A mirror address is the prefix followed by the full GitHub address. The empty prefix yields
  // the direct one, the untrusted mirror is left out, and the repeated prefix adds nothing, which
  // leaves two of four.
  auto c = githubCandidate(r, kDigest,
                           {"https://ma.example.com/", "", "https://mb.example.com/", "https://ma.example.com/"},
                           trust);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->downloadURLs,
            (std::vector<std::string>{"https://ma.example.com/https://gh.example.com/e", "https://gh.example.com/e"}));
  EXPECT_EQ(c->notes, (std::vector<std::string>{"一", "二"}));
  EXPECT_EQ(c->highlights, "名");
  EXPECT_EQ(c->source, "github");
  EXPECT_FALSE(c->notice);

  // Without a digest there is no candidate, even though the direct address is trusted.
  EXPECT_EQ(githubCandidate(r, "", {""}, trust).error().message,
            "未能直接从 GitHub 获取可信的 SHA-256 校验码，已跳过 GitHub 备用更新");
  // The sole prefix leads to an untrusted host, so no address is left; a candidate must have at
  // least one.
  EXPECT_EQ(githubCandidate(r, kDigest, {"https://mb.example.com/"}, trust).error().message,
            "未找到受信任的 GitHub 下载通道");
}

TEST(ReleaseSourcesTest, DefaultsTrustTheirOwnHosts) {
  ReleaseSources s = ReleaseSources::defaults();
  EXPECT_EQ(s.githubMirrorPrefixes.size(), 3u);
  // The direct GitHub address is tried second, between the two mirrors.
  EXPECT_EQ(s.githubMirrorPrefixes[1], "");
  // An exact count, so adding or removing a default host means changing this number as well.
  EXPECT_EQ(s.trustedHosts.size(), 7u);
  TrustRule trust(s.trustedHosts, "");
  // The default endpoints must pass the rule built from the default hosts; one whose host is not
  // in the set would be refused at run time.
  EXPECT_TRUE(trust.allows(s.officialBaseURL + "/api/release"));
  EXPECT_TRUE(trust.allows(s.githubAPIBase + "/repos/x/y"));
  EXPECT_TRUE(trust.allows(s.githubMirrorPrefixes[0] + "https://x"));
}

}  // namespace
}  // namespace vt::updater
