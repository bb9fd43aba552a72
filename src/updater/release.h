#pragma once

// What the release sources answer, and which addresses a download may use.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"

namespace vt::updater {

// An announcement the update server may attach to its manifest.
struct ReleaseNotice {
  std::string id;
  std::string level;  // "info" or "important"
  std::string title;
  std::string body;
  std::string expiresAt;  // RFC 3339; left out of JSON when empty
  bool operator==(const ReleaseNotice&) const = default;
};

[[nodiscard]] Json noticeJson(const ReleaseNotice& n);

// Cleans a notice; none when it has no id, no text, or has expired by `now`.
[[nodiscard]] std::optional<ReleaseNotice> normalizeReleaseNotice(
    const std::optional<ReleaseNotice>& notice, TimePoint now);

// The "- " and "* " lines of a release body, at most six, in order.
[[nodiscard]] std::vector<std::string> extractReleaseBullets(std::string_view body);

// The release a check found.
struct ReleaseCandidate {
  std::string version;  // normalized
  std::string highlights;
  std::vector<std::string> notes;
  std::string publishedAt;
  int64_t size = 0;  // 0 or less: not known
  std::string sha256;  // 64 lower-case hex digits
  std::vector<std::string> downloadURLs;  // at least one, in the order to try
  std::string releasePageURL;
  std::string source;  // "official" or "github"
  std::optional<ReleaseNotice> notice;
};

// The release endpoints and the hosts downloads may come from. The defaults
// are build settings; tests point them at their fakes.
struct ReleaseSources {
  std::string officialBaseURL;
  std::string githubAPIBase;
  std::string githubRepo;
  // Tried in this order before a GitHub asset address; "" is the address itself.
  std::vector<std::string> githubMirrorPrefixes;
  std::set<std::string> trustedHosts;  // lower-case host names without port

  [[nodiscard]] static ReleaseSources defaults();
};

// Which addresses may be fetched for a release, redirects included.
class TrustRule {
 public:
  TrustRule() = default;
  // `customAllowedKey` is the lower-case host[:port] of a custom origin;
  // when set it replaces every other rule.
  TrustRule(std::set<std::string> trustedHosts, std::string customAllowedKey);

  [[nodiscard]] bool allows(std::string_view address) const;
  [[nodiscard]] const std::string& customAllowedKey() const { return customKey_; }

 private:
  std::set<std::string> hosts_;
  std::string customKey_;
  bool customIsLoopback_ = false;
};

// Lower-cased parts of an absolute URL; none when it does not parse or has no host.
struct UrlParts {
  std::string scheme;
  std::string hostPort;
  std::string hostName;  // without port or IPv6 brackets
};
[[nodiscard]] std::optional<UrlParts> parseUrlParts(std::string_view address);

// True for localhost, ::1 and every address of 127.0.0.0/8: the peers an
// unauthenticated channel cannot be intercepted on.
[[nodiscard]] bool isLoopbackHost(std::string_view hostName);

// The candidate in the update server's manifest (the answer of GET
// origin/api/release with `status` and its body already cut to its limit).
[[nodiscard]] Result<ReleaseCandidate> officialCandidate(std::string_view origin, int status,
                                                         std::string_view body,
                                                         const TrustRule& trust, TimePoint now);

// The manifest's download addresses in the order to try: downloadUrl, url,
// mirrors; bare paths on the origin, "?v=" on the origin's own addresses.
[[nodiscard]] std::vector<std::string> manifestDownloadURLs(
    std::string_view origin, const std::vector<std::string>& addresses, std::string_view sha256,
    const TrustRule& trust);

// What a GitHub latest-release answer says about our executable.
struct GitHubRelease {
  std::string version;  // normalized tag
  std::string name;
  std::string body;
  std::string htmlURL;
  std::string publishedAt;
  std::string exeURL;
  int64_t exeSize = 0;
  std::string exeDigest;  // accepted "sha256:" digest without the prefix, or empty
  std::string checksumURL;
};

[[nodiscard]] Result<GitHubRelease> parseGitHubRelease(int status, std::string_view body);

// The first 64-digit hex run of a checksum file, lower-cased; empty when none.
[[nodiscard]] std::string digestFromChecksumText(std::string_view text);

// Steps after the digest is known: the mirrored addresses and the candidate.
[[nodiscard]] Result<ReleaseCandidate> githubCandidate(const GitHubRelease& release,
                                                       std::string_view sha256,
                                                       const std::vector<std::string>& mirrorPrefixes,
                                                       const TrustRule& trust);

[[nodiscard]] bool isSha256Hex(std::string_view s);

}  // namespace vt::updater
