// What GitHub answers the updater: the latest-release record (tag, assets,
// digests), the checksum file beside the executable and the redirect of an
// asset download. One input feeds all three; its first line is also read as
// a version text and is the redirect's Location.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "curl_host.h"
#include "fuzz_support.h"
#include "protocol/room.h"
#include "updater/http.h"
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

// Answers the first request with a redirect to `location` and every later
// one with an empty 200; keeps the addresses asked for.
class RedirectOnce : public HttpTransport {
 public:
  explicit RedirectOnce(std::string location) : location_(std::move(location)) {}
  vt::Status perform(const HopRequest& request, const HeadSink& onHead, const BodySink&) override {
    urls.push_back(request.url);
    HopHead head;
    head.status = urls.size() == 1 ? 302 : 200;
    if (urls.size() == 1) head.location = location_;
    if (auto r = onHead(head); !r) return std::unexpected(r.error());
    return {};
  }
  std::vector<std::string> urls;

 private:
  std::string location_;
};

const TrustRule& githubTrust() {
  static const TrustRule trust({"github.com", "objects.githubusercontent.com", "ma.example.com"}, "");
  return trust;
}

bool isTrustedHost(const std::string& url) {
  auto t = vt::fuzz::curlTarget(url);
  return !t || t->host == "github.com" || t->host == "objects.githubusercontent.com" || t->host == "ma.example.com";
}

// A download follows a redirect only to an address the rule trusts, and that
// address leads libcurl to a trusted host.
void checkRedirect(std::string_view location) {
  auto transport = std::make_shared<RedirectOnce>(std::string(location));
  HttpGetter getter(
      transport, [](const std::string&) { return std::string(); },
      [](std::string_view url) { return githubTrust().allows(url); },
      [](std::string_view url) { return vt::protocol::IsLoopbackURL(url); }, "fuzz");
  auto got = getter.get({}, "https://github.com/o/r/releases/download/v1.0.0/vantorell-linux-amd64",
                        "application/octet-stream", true, nullptr, nullptr);
  if (transport->urls.empty() || transport->urls.size() > 2) std::abort();
  if (transport->urls.size() == 2) {
    const std::string& next = transport->urls[1];
    if (!got || !githubTrust().allows(next) || !isTrustedHost(next)) std::abort();
  }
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
  checkRedirect(body.substr(0, cut));

  auto release = parseGitHubRelease(200, body);
  if (!release) return 0;
  if (release->version.empty() || NormalizeVersion(release->version) != release->version) std::abort();
  if (release->exeURL.empty()) std::abort();
  if (!release->exeDigest.empty() && (!isSha256Hex(release->exeDigest) ||
                                      release->exeDigest != vt::text::toLower(release->exeDigest))) {
    std::abort();
  }

  const TrustRule& trust = githubTrust();
  const std::string sha = release->exeDigest.empty() ? std::string(64, 'a') : release->exeDigest;
  auto c = githubCandidate(*release, sha, {"https://ma.example.com/", ""}, trust);
  if (c) {
    if (c->downloadURLs.empty() || c->version != release->version || c->notes.size() > 6) std::abort();
    for (const std::string& url : c->downloadURLs) {
      if (!trust.allows(url) || !isTrustedHost(url)) std::abort();
    }
  }
  return 0;
}
