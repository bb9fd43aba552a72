/*
 * Runs three loopback HTTP servers that publish one scripted release: an update origin, a TLS host
 * answering like GitHub's API, and a plain proxy. Tests set the scenario and the failure modes
 * through the setters, and the server callbacks read them under the same mutex, so a change
 * applies from the next request on. The proxy either fails or hands the request to the origin's
 * handler in process, without a second connection. Every path that delivers the executable ends in
 * binaryReply, which also produces the false lengths and cut bodies.
 */
#include "fake_release/release_server.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace vt::fake {
namespace {

using nlohmann::json;

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// Lowercase hex, two digits per byte: 0xaf splits into 10 and 15 and becomes "af". SHA-256 yields
// 32 bytes, so 64 characters.
std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

FakeReleaseServer::FakeReleaseServer(std::string exeAsset, std::string checksumAsset, std::string repo)
    : exeAsset_(std::move(exeAsset)), checksumAsset_(std::move(checksumAsset)), repo_(std::move(repo)) {
  origin_ = std::make_unique<Server>(ServerOptions{"127.0.0.2"},
                                     [this](const RecordedRequest& r) { return answerOrigin(r); });
  // The certificate comes from this object's own test CA, so a client has to trust caPem() before
  // it can talk to the GitHub host.
  CertPair cert = ca_.issue("release.test", {"127.0.0.1"});
  github_ = std::make_unique<Server>(ServerOptions{"127.0.0.1", true, cert.certPem, cert.keyPem},
                                     [this](const RecordedRequest& r) { return answerGitHub(r); });
  proxy_ = std::make_unique<Server>(ServerOptions{"127.0.0.1"},
                                    [this](const RecordedRequest& r) { return answerProxy(r); });
}

// The servers are declared after the mutex and the scenario, so they are destroyed first, while
// the members their callbacks reach through `this` still exist.
FakeReleaseServer::~FakeReleaseServer() = default;

// Replaces the whole scenario, but a manifest status, manifest redirect or proxy mode set earlier
// stays in force.
void FakeReleaseServer::publish(ReleaseScenario scenario) {
  std::lock_guard lock(mu_);
  scenario_ = std::move(scenario);
}

void FakeReleaseServer::failManifest(int status) {
  std::lock_guard lock(mu_);
  manifestStatus_ = status;
}

void FakeReleaseServer::redirectManifest(std::string location) {
  std::lock_guard lock(mu_);
  manifestLocation_ = std::move(location);
}

void FakeReleaseServer::setProxyStatus(int status) {
  std::lock_guard lock(mu_);
  proxyMode_ = ProxyMode::kStatus;
  proxyStatus_ = status;
}

void FakeReleaseServer::proxyHangsUp() {
  std::lock_guard lock(mu_);
  proxyMode_ = ProxyMode::kHangUp;
}

void FakeReleaseServer::proxyForwards(std::optional<std::size_t> cutDownloadAt) {
  std::lock_guard lock(mu_);
  proxyMode_ = ProxyMode::kForward;
  // Without an argument this also clears the cut left by an earlier call.
  proxyCut_ = cutDownloadAt;
}

Reply FakeReleaseServer::answerProxy(const RecordedRequest& req) {
  std::unique_lock lock(mu_);
  if (proxyMode_ == ProxyMode::kHangUp) return Reply::script({Step::close()});
  if (proxyMode_ == ProxyMode::kStatus) {
    Reply r = Reply::text(proxyStatus_, "proxy says no", "text/plain");
    r.keepAlive = false;
    return r;
  }
  // A proxied request names the whole address; only the origin is forwarded to.
  const std::string origin = origin_->origin();
  // The slash after the origin keeps port 80 from matching 8080. A CONNECT target carries no
  // scheme, so it gets this 502 too.
  if (!req.target.starts_with(origin + "/")) return Reply::text(502, "proxy: unknown host", "text/plain");
  RecordedRequest forwarded = req;
  forwarded.target = req.target.substr(origin.size());
  // Only the /dl/ path is cut, and the scenario's redirects are passed over. The copy leaves the
  // published scenario whole: with a binary of 1000 bytes and a cut at 300, the head by default
  // declares 1000 and 300 follow.
  if (proxyCut_ && pathOf(forwarded.target) == "/dl/" + exeAsset_) {
    ReleaseScenario cut = scenario_;
    cut.truncateAt = *proxyCut_;
    return binaryReply(cut);
  }
  // answerOrigin locks mu_ itself and std::mutex is not recursive, so keeping the lock here would
  // deadlock.
  lock.unlock();
  Reply r = answerOrigin(forwarded);
  r.keepAlive = false;
  return r;
}

std::string FakeReleaseServer::binarySha256() const {
  std::lock_guard lock(mu_);
  return sha256Hex(scenario_.binary);
}

// Takes no lock, because its callers already hold mu_. A cut or a declared length is checked first
// and so wins over withoutLength.
Reply FakeReleaseServer::binaryReply(const ReleaseScenario& s) const {
  if (s.truncateAt || s.declaredLength) {
    // The head promises one length and the body gives another.
    int64_t declared = s.declaredLength.value_or(static_cast<int64_t>(s.binary.size()));
    // A cut beyond the end is capped at the binary's size; with only declaredLength set, the whole
    // binary is sent.
    std::size_t sent = std::min(s.binary.size(), s.truncateAt.value_or(s.binary.size()));
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(declared) + "\r\nConnection: close\r\n\r\n";
    return Reply::script({Step::write(head + s.binary.substr(0, sent)), Step::close()});
  }
  Reply r = Reply::text(200, s.binary, "application/octet-stream");
  // With no length in the head, closing the connection is the only sign that the body has ended,
  // so it must not be kept alive.
  if (s.withoutLength) {
    r.contentLength = false;
    r.keepAlive = false;
    r.steps = {Step::close()};
  }
  return r;
}

Reply FakeReleaseServer::answerOrigin(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  const ReleaseScenario& s = scenario_;
  const std::string path = pathOf(req.target);
  if (path == "/api/release") {
    if (manifestStatus_ != 0) return Reply::text(manifestStatus_, R"({"ok":false})");
    if (!manifestLocation_.empty()) return Reply{302, {{"Location", manifestLocation_}}, ""};
    json desktop = {{"available", s.desktopAvailable},
                    {"version", s.version},
                    {"filename", exeAsset_},
                    {"size", s.manifestSize >= 0 ? s.manifestSize : static_cast<int64_t>(s.binary.size())},
                    {"sha256", s.manifestSha256.empty() ? sha256Hex(s.binary) : s.manifestSha256},
                    {"publishedAt", "2026-12-20T08:00:00Z"},
                    {"downloadUrl", "/dl/" + exeAsset_},
                    {"highlights", "更稳定"},
                    {"notes", s.notes},
                    {"releasePageUrl", origin_->origin() + "/releases/" + s.version}};
    json manifest = {{"ok", true}, {"desktop", desktop}};
    // noticeJson must be valid JSON, as this parse throws on anything else.
    if (!s.noticeJson.empty()) manifest["notice"] = json::parse(s.noticeJson);
    return Reply::text(200, manifest.dump());
  }
  if (path == "/dl/" + exeAsset_) {
    if (!s.redirectTo.empty()) return Reply{302, {{"Location", s.redirectTo}}, ""};
    if (s.redirectHops > 0) return Reply{302, {{"Location", "/hop/1"}}, ""};
    return binaryReply(s);
  }
  if (path.starts_with("/hop/")) {
    // With redirectHops = 2 the chain runs /dl/ to /hop/1 to /hop/2 to /files/: hop 1 is below 2
    // and moves on, hop 2 is not and leads to the binary.
    int n = std::stoi(path.substr(5));
    std::string next = n < s.redirectHops ? "/hop/" + std::to_string(n + 1) : "/files/" + exeAsset_;
    return Reply{302, {{"Location", origin_->origin() + next}}, ""};
  }
  if (path == "/files/" + exeAsset_) return binaryReply(s);
  return Reply::text(404, "not found", "text/plain");
}

Reply FakeReleaseServer::answerGitHub(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  const ReleaseScenario& s = scenario_;
  const std::string path = pathOf(req.target);
  const std::string base = github_->origin();
  if (path == "/repos/" + repo_ + "/releases/latest") {
    json exe = {{"name", exeAsset_},
                {"size", static_cast<int64_t>(s.binary.size())},
                {"browser_download_url", base + "/download/" + exeAsset_}};
    // The digest appears here or in a separate checksum asset, depending on the mode; with kNone
    // the release mentions neither.
    if (s.githubDigest == ReleaseScenario::GitHubDigest::kAssetDigest) exe["digest"] = "sha256:" + sha256Hex(s.binary);
    json assets = json::array({exe});
    if (s.githubDigest == ReleaseScenario::GitHubDigest::kChecksumAsset) {
      assets.push_back({{"name", checksumAsset_}, {"browser_download_url", base + "/download/" + checksumAsset_}});
    }
    // githubTag changes the tag alone; the title and page address still follow version.
    json release = {{"tag_name", s.githubTag.empty() ? "v" + s.version : s.githubTag},
                    {"name", "Vantorell " + s.version},
                    {"body", "## 更新\n- 修复\n- 优化"},
                    {"html_url", base + "/releases/tag/v" + s.version},
                    {"published_at", "2026-12-20T08:00:00Z"},
                    {"assets", assets}};
    return Reply::text(200, release.dump());
  }
  if (path == "/download/" + exeAsset_) return binaryReply(s);
  if (path == "/download/" + checksumAsset_) {
    return Reply::text(200, sha256Hex(s.binary) + "  " + exeAsset_ + "\n", "text/plain");
  }
  return Reply::text(404, R"({"message":"Not Found"})");
}

}  // namespace vt::fake
