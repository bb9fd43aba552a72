/*
 * Turns two kinds of release answer, the official server's manifest and a GitHub release, into a
 * ReleaseCandidate holding a version, a SHA-256 digest and download addresses. officialCandidate
 * does this in one call. The GitHub path takes steps: parseGitHubRelease reads the answer, a
 * digest can come from it or from digestFromChecksumText, and githubCandidate joins the two. Both
 * paths refuse to build a candidate without a digest of 64 hex digits or without an address that
 * TrustRule allows. Nothing here does network I/O: status, body and time arrive as arguments.
 */
#include "updater/release.h"

#include <algorithm>
#include <charconv>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "common/text.h"
#include "protocol/web_url.h"
#include "updater/assets.h"
#include "updater/build_settings.h"
#include "updater/json_fold.h"
#include "updater/timefmt.h"
#include "updater/version.h"

namespace vt::updater {

using namespace vt::text;

namespace {

using detail::getFold;

std::string trimmedOrigin(std::string_view origin) {
  std::string o = trim(origin);
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

std::string hostOf(std::string_view address) {
  auto parts = parseUrlParts(address);
  return parts ? parts->hostName : std::string();
}

void readNotice(const Json& j, ReleaseNotice& n) {
  getFold(j, "id", n.id);
  getFold(j, "level", n.level);
  getFold(j, "title", n.title);
  getFold(j, "body", n.body);
  getFold(j, "expiresAt", n.expiresAt);
}

}  // namespace

Json noticeJson(const ReleaseNotice& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["level"] = n.level;
  j["title"] = n.title;
  j["body"] = n.body;
  // A notice without an expiry omits the key instead of writing an empty string.
  if (!n.expiresAt.empty()) j["expiresAt"] = n.expiresAt;
  return j;
}

// Gives back a cleaned copy, or nothing when the notice has no id, has neither title nor body, or
// has expired. An unknown level is lowered to "info" and does not drop the notice.
std::optional<ReleaseNotice> normalizeReleaseNotice(const std::optional<ReleaseNotice>& notice,
                                                    TimePoint now) {
  if (!notice) return std::nullopt;
  ReleaseNotice n;
  n.id = trim(notice->id);
  n.title = trim(notice->title);
  n.body = trim(notice->body);
  n.expiresAt = trim(notice->expiresAt);
  n.level = toLower(trimView(notice->level));
  if (n.id.empty() || (n.title.empty() && n.body.empty())) return std::nullopt;
  if (n.level != "info" && n.level != "important") n.level = "info";
  if (!n.expiresAt.empty()) {
    auto at = detail::parseRFC3339(n.expiresAt);
    // An expiry that can't be parsed drops the notice too, and one exactly equal to now already
    // counts as expired.
    if (!at || !(*at > now)) return std::nullopt;
  }
  return n;
}

// Collects the first six list items in their original order. The space after the marker is
// required, so a line such as "**Fixes**" is not taken for a bullet.
std::vector<std::string> extractReleaseBullets(std::string_view body) {
  std::vector<std::string> out;
  for (const std::string& raw : split(body, "\n")) {
    std::string_view line = trimView(raw);
    if (!hasPrefix(line, "- ") && !hasPrefix(line, "* ")) continue;
    std::string item = trim(line.substr(2));
    if (item.empty()) continue;
    out.push_back(std::move(item));
    if (out.size() == 6) break;
  }
  return out;
}

ReleaseSources ReleaseSources::defaults() {
  ReleaseSources s;
  s.officialBaseURL = build::kOfficialBaseURL;
  s.githubAPIBase = build::kGitHubAPIBase;
  s.githubRepo = build::kGitHubRepo;
  // The order here is the order of the addresses githubCandidate builds. The empty prefix stands
  // for the direct GitHub address, tried between the two mirrors in that list.
  s.githubMirrorPrefixes = {build::kMirrorA, "", build::kMirrorB};
  for (std::string host : std::vector<std::string>{
           hostOf(s.officialBaseURL), toLower(build::kGitHubWebHost), hostOf(s.githubAPIBase),
           toLower(build::kGitHubAssetHostA), toLower(build::kGitHubAssetHostB), hostOf(build::kMirrorA),
           hostOf(build::kMirrorB)}) {
    // hostOf gives an empty string for an address it can't parse, and that must not enter the
    // trusted set. Entries are lower case because TrustRule::allows looks up a lower-case host
    // name.
    if (!host.empty()) s.trustedHosts.insert(std::move(host));
  }
  return s;
}

std::optional<UrlParts> parseUrlParts(std::string_view address) {
  auto uri = boost::urls::parse_uri(trimView(address));
  const auto parsed = uri ? protocol::withWholeHost(*uri) : std::nullopt;
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  UrlParts p;
  p.scheme = toLower(parsed->scheme());
  p.hostPort = toLower(parsed->encoded_host_and_port());
  std::string_view name = parsed->encoded_host();
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  p.hostName = toLower(name);
  if (p.hostName.empty()) return std::nullopt;
  return p;
}

bool isLoopbackHost(std::string_view hostName) {
  std::string h = toLower(hostName);
  if (h == "localhost" || h == "::1") return true;
  // A dotted IPv4 address in 127.0.0.0/8, nothing looser.
  if (!hasPrefix(h, "127.")) return false;
  std::vector<std::string> parts = split(h, ".");
  // Requiring four parts keeps out the short form "127.1" as well as a DNS name like
  // "127.0.0.1.example.com", which splits into six.
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    int v = -1;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() ||
        v > 255) {
      return false;
    }
  }
  return true;
}

TrustRule::TrustRule(std::set<std::string> trustedHosts, std::string customAllowedKey)
    : hosts_(std::move(trustedHosts)), customKey_(toLower(customAllowedKey)) {
  if (!customKey_.empty()) {
    if (auto p = parseUrlParts("http://" + customKey_)) customIsLoopback_ = isLoopbackHost(p->hostName);
  }
}

bool TrustRule::allows(std::string_view address) const {
  auto p = parseUrlParts(address);
  if (!p) return false;
  if (!customKey_.empty()) {
    // Plain http is only as safe as the wire: acceptable on this machine alone.
    bool schemeOK = p->scheme == "https" || (p->scheme == "http" && customIsLoopback_);
    return schemeOK && p->hostPort == customKey_;
  }
  return p->scheme == "https" && hosts_.contains(p->hostName);
}

bool isSha256Hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Keeps the order of the given addresses, dropping empty, untrusted and repeated ones. An address
// starting with a slash is completed with the origin before the trust check, so the check sees the
// full address.
std::vector<std::string> manifestDownloadURLs(std::string_view origin,
                                              const std::vector<std::string>& addresses,
                                              std::string_view sha256, const TrustRule& trust) {
  std::string base = trimmedOrigin(origin);
  std::string originHost;
  if (auto p = parseUrlParts(base)) originHost = p->hostPort;
  std::vector<std::string> out;
  for (const std::string& raw : addresses) {
    std::string addr = trim(raw);
    if (addr.empty()) continue;
    if (addr.front() == '/') addr = base + addr;
    if (!trust.allows(addr)) continue;
    auto p = parseUrlParts(addr);
    if (p && !originHost.empty() && p->hostPort == originHost && !contains(addr, "?")) {
      addr += "?v=";
      addr += sha256.substr(0, std::min<std::size_t>(12, sha256.size()));
    }
    // Compared after the suffix is added, so a relative and an absolute spelling of the same file
    // collapse into one entry.
    if (std::find(out.begin(), out.end(), addr) != out.end()) continue;
    out.push_back(std::move(addr));
  }
  return out;
}

// Checks run in order: HTTP status, JSON shape, availability and version, digest, addresses. The
// first that fails decides the error. An expired or incomplete notice is dropped without costing
// the candidate.
Result<ReleaseCandidate> officialCandidate(std::string_view origin, int status,
                                           std::string_view body, const TrustRule& trust,
                                           TimePoint now) {
  if (status != 200) return fail(fmt::format("更新服务器返回异常 (HTTP {})", status));
  struct Desktop {
    bool available = false;
    std::string version, filename, sha256, publishedAt, url, downloadUrl, highlights, releasePageUrl;
    int64_t size = 0;
    std::vector<std::string> notes, mirrors;
  } desktop;
  std::optional<ReleaseNotice> notice;
  try {
    Json j = Json::parse(body.begin(), body.end());
    if (!j.is_object()) json_detail::typeError({}, "object", j);
    bool ok = false;
    getFold(j, "ok", ok);
    if (const Json* n = detail::findFold(j, "notice"); n && !n->is_null()) {
      if (!n->is_object()) json_detail::typeError("notice", "object", *n);
      ReleaseNotice rn;
      readNotice(*n, rn);
      notice = rn;
    }
    // A missing or null "desktop" is no parse error: available stays false and the check after
    // parsing reports that no version is published.
    if (const Json* d = detail::findFold(j, "desktop"); d && !d->is_null()) {
      if (!d->is_object()) json_detail::typeError("desktop", "object", *d);
      getFold(*d, "available", desktop.available);
      getFold(*d, "version", desktop.version);
      getFold(*d, "filename", desktop.filename);
      getFold(*d, "size", desktop.size);
      getFold(*d, "sha256", desktop.sha256);
      getFold(*d, "publishedAt", desktop.publishedAt);
      getFold(*d, "url", desktop.url);
      getFold(*d, "downloadUrl", desktop.downloadUrl);
      getFold(*d, "highlights", desktop.highlights);
      getFold(*d, "notes", desktop.notes);
      getFold(*d, "releasePageUrl", desktop.releasePageUrl);
      getFold(*d, "mirrors", desktop.mirrors);
    }
  } catch (const std::exception& e) {
    return wrap("解析版本清单失败", Error(e.what()));
  }
  std::string version = NormalizeVersion(desktop.version);
  if (!desktop.available || version.empty()) return fail("服务器暂未发布可用的桌面助手版本信息");
  std::string digest = toLower(trimView(desktop.sha256));
  if (!isSha256Hex(digest)) return fail("版本清单缺少有效的 SHA-256 校验码，已拒绝更新以保证安全");
  // This order sets the preference among downloads: downloadUrl, then url, then the mirrors.
  // Fields left empty are skipped by manifestDownloadURLs.
  std::vector<std::string> addresses{desktop.downloadUrl, desktop.url};
  addresses.insert(addresses.end(), desktop.mirrors.begin(), desktop.mirrors.end());
  std::vector<std::string> urls = manifestDownloadURLs(origin, addresses, digest, trust);
  if (urls.empty()) return fail("版本清单未提供受信任的下载地址");

  ReleaseCandidate c;
  c.version = version;
  c.highlights = trim(desktop.highlights);
  c.notes = desktop.notes;
  c.publishedAt = trim(desktop.publishedAt);
  c.size = desktop.size;
  c.sha256 = digest;
  c.downloadURLs = std::move(urls);
  c.releasePageURL = trim(desktop.releasePageUrl);
  c.source = "official";
  c.notice = normalizeReleaseNotice(notice, now);
  return c;
}

// Fails without a usable version or executable address, but a missing digest or checksum file is
// accepted. exeDigest then stays empty, and githubCandidate must be given a digest from elsewhere.
Result<GitHubRelease> parseGitHubRelease(int status, std::string_view body) {
  if (status != 200) return fail(fmt::format("GitHub API HTTP {}", status));
  GitHubRelease r;
  std::string tag;
  struct Asset {
    std::string name, digest, url;
    int64_t size = 0;
  };
  std::vector<Asset> assets;
  try {
    Json j = Json::parse(body.begin(), body.end());
    if (!j.is_object()) json_detail::typeError({}, "object", j);
    getFold(j, "tag_name", tag);
    getFold(j, "name", r.name);
    getFold(j, "body", r.body);
    getFold(j, "html_url", r.htmlURL);
    getFold(j, "published_at", r.publishedAt);
    if (const Json* list = detail::findFold(j, "assets"); list && !list->is_null()) {
      if (!list->is_array()) json_detail::typeError("assets", "array", *list);
      for (const Json& item : *list) {
        Asset a;
        // A null entry becomes an asset with an empty name instead of failing the whole release.
        if (!item.is_null()) {
          if (!item.is_object()) json_detail::typeError("assets[]", "object", item);
          getFold(item, "name", a.name);
          getFold(item, "size", a.size);
          getFold(item, "digest", a.digest);
          getFold(item, "browser_download_url", a.url);
        }
        assets.push_back(std::move(a));
      }
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  r.version = NormalizeVersion(tag);
  if (r.version.empty()) return fail("GitHub Release 版本号无效");
  std::string exeDigest;
  for (const Asset& a : assets) {
    std::string name = toLower(a.name);
    // Only the asset's name is lowered, so both constants must be lower case to match. If a name
    // occurs twice, the later asset wins.
    if (name == kExecutableAssetName) {
      r.exeURL = a.url;
      r.exeSize = a.size;
      exeDigest = a.digest;
    } else if (name == kChecksumAssetName) {
      r.checksumURL = a.url;
    }
  }
  if (r.exeURL.empty()) return fail("GitHub Release 缺少可执行文件");
  std::string d = toLower(trimView(exeDigest));
  // The digest is kept only in the form "sha256:" plus 64 hex digits; the 7 skipped characters are
  // that prefix.
  if (hasPrefix(d, "sha256:") && isSha256Hex(std::string_view(d).substr(7))) r.exeDigest = d.substr(7);
  return r;
}

// Returns the first standalone run of exactly 64 hex digits in lower case, or an empty string. The
// word boundaries stop a longer run, such as a 128-digit hash, from yielding a piece of itself.
std::string digestFromChecksumText(std::string_view text) {
  static const RE2 re(R"((?i)\b([0-9a-f]{64})\b)");
  re2::StringPiece found;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &found)) return {};
  return toLower(std::string_view(found.data(), found.size()));
}

Result<ReleaseCandidate> githubCandidate(const GitHubRelease& release, std::string_view sha256,
                                         const std::vector<std::string>& mirrorPrefixes,
                                         const TrustRule& trust) {
  if (!isSha256Hex(sha256)) {
    return fail("未能直接从 GitHub 获取可信的 SHA-256 校验码，已跳过 GitHub 备用更新");
  }
  std::vector<std::string> urls;
  for (const std::string& prefix : mirrorPrefixes) {
    std::string addr = prefix + release.exeURL;
    if (!trust.allows(addr)) continue;
    if (std::find(urls.begin(), urls.end(), addr) != urls.end()) continue;
    urls.push_back(std::move(addr));
  }
  if (urls.empty()) return fail("未找到受信任的 GitHub 下载通道");
  ReleaseCandidate c;
  c.version = release.version;
  c.highlights = trim(release.name);
  c.notes = extractReleaseBullets(release.body);
  c.publishedAt = trim(release.publishedAt);
  c.size = release.exeSize;
  c.sha256 = toLower(sha256);
  c.downloadURLs = std::move(urls);
  c.releasePageURL = trim(release.htmlURL);
  c.source = "github";
  return c;
}

}  // namespace vt::updater
