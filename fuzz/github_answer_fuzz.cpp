// What GitHub answers the updater: the latest-release record (tag, assets,
// digests) and the checksum file beside the executable. One input feeds
// both, and its first line is also read as a version text.

#include <cstdlib>
#include <string>

#include "common/text.h"
#include "curl_host.h"
#include "fuzz_support.h"
#include "updater/release.h"
#include "updater/version.h"

namespace {

using namespace vt::updater;

void checkVersions(std::string_view a, std::string_view b) {
  const std::string na = NormalizeVersion(a);
  if (!na.empty() && (NormalizeVersion(na) != na || CompareVersions(a, na) != 0)) std::abort();
  if (!na.empty() != parseVersion(a).has_value()) std::abort();
  const int ab = CompareVersions(a, b);
  if (ab != -CompareVersions(b, a) || ab < -1 || ab > 1) std::abort();
  if (IsNewerVersion(a, b) && IsNewerVersion(b, a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 524288) return 0;  // the release answer is read up to 512 KiB
  const auto body = vt::fuzz::asText(data, size);

  std::string digest;
  if (size <= 4096) {  // the checksum file is read up to 4 KiB
    digest = digestFromChecksumText(body);
    if (!digest.empty()) {
      if (!isSha256Hex(digest) || digest != vt::text::toLower(digest)) std::abort();
      if (!vt::text::contains(vt::text::toLower(body), digest)) std::abort();
    }
  }

  const std::size_t cut = std::min(body.find('\n'), body.size());
  checkVersions(body.substr(0, cut), body.substr(std::min(cut + 1, body.size())));

  auto release = parseGitHubRelease(200, body);
  if (!release) return 0;
  if (release->version.empty() || NormalizeVersion(release->version) != release->version) std::abort();
  if (release->exeURL.empty()) std::abort();
  if (!release->exeDigest.empty() && (!isSha256Hex(release->exeDigest) ||
                                      release->exeDigest != vt::text::toLower(release->exeDigest))) {
    std::abort();
  }

  static const TrustRule trust({"github.com", "objects.githubusercontent.com", "ma.example.com"}, "");
  const std::string sha = release->exeDigest.empty() ? std::string(64, 'a') : release->exeDigest;
  auto c = githubCandidate(*release, sha, {"https://ma.example.com/", ""}, trust);
  if (c) {
    if (c->downloadURLs.empty() || c->version != release->version || c->notes.size() > 6) std::abort();
    for (const std::string& url : c->downloadURLs) {
      if (!trust.allows(url)) std::abort();
      if (auto t = vt::fuzz::curlTarget(url);
          t && t->host != "github.com" && t->host != "objects.githubusercontent.com" && t->host != "ma.example.com") {
        std::abort();
      }
    }
  }
  return 0;
}
