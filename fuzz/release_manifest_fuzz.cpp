// The update server's release manifest (the answer of GET /api/release), as
// the updater reads it from the official origin and from a custom one.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "curl_host.h"
#include "fuzz_support.h"
#include "updater/release.h"
#include "updater/timefmt.h"
#include "updater/version.h"

namespace {

using namespace vt::updater;

// What the download step relies on: a version to show and compare, a digest
// to check and only addresses the rule allows, each once.
// `allowed` says where a download may come from as libcurl reads its address.
template <class Allowed>
void checkCandidate(const ReleaseCandidate& c, const TrustRule& trust, Allowed allowed) {
  if (c.version.empty() || NormalizeVersion(c.version) != c.version || !parseVersion(c.version)) std::abort();
  if (CompareVersions(c.version, c.version) != 0) std::abort();
  if (!isSha256Hex(c.sha256) || c.sha256 != vt::text::toLower(c.sha256)) std::abort();
  if (c.downloadURLs.empty()) std::abort();
  for (auto it = c.downloadURLs.begin(); it != c.downloadURLs.end(); ++it) {
    if (!trust.allows(*it) || std::find(c.downloadURLs.begin(), it, *it) != it) std::abort();
    if (auto target = vt::fuzz::curlTarget(*it); target && !allowed(*target)) std::abort();
  }
  if (c.notice) {
    if (c.notice->id.empty() || (c.notice->title.empty() && c.notice->body.empty())) std::abort();
    if (c.notice->level != "info" && c.notice->level != "important") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;  // the manifest is read up to 256 KiB
  const auto body = vt::fuzz::asText(data, size);
  static const auto now = *detail::parseRFC3339("2026-06-01T12:00:00Z");

  static const TrustRule official({"up.example.com", "dl.example.com"}, "");
  if (auto c = officialCandidate("https://up.example.com", 200, body, official, now)) {
    checkCandidate(*c, official, [](const vt::fuzz::CurlTarget& t) {
      return t.host == "up.example.com" || t.host == "dl.example.com";
    });
  }

  static const TrustRule custom({}, "127.0.0.1:8080");
  if (auto c = officialCandidate("http://127.0.0.1:8080/", 200, body, custom, now)) {
    checkCandidate(*c, custom, [](const vt::fuzz::CurlTarget& t) { return t == vt::fuzz::CurlTarget{"127.0.0.1", "8080"}; });
  }
  return 0;
}
