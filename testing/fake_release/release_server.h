#pragma once

// A scripted release publisher. The custom update origin serves the
// manifest and the executable; the GitHub-like host serves the latest
// release with its assets; the proxy fails in the way a test asks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_http/server.h"
#include "fake_http/test_ca.h"

namespace vt::fake {

struct ReleaseScenario {
  std::string version = "2.6.0";
  std::string binary;  // the executable's bytes
  std::vector<std::string> notes = {"修复若干问题"};
  std::string noticeJson;  // the manifest's "notice", if any
  bool desktopAvailable = true;

  // How the origin answers for the executable.
  std::string manifestSha256;  // empty: the binary's digest
  int64_t manifestSize = -1;  // -1: the binary's size
  std::optional<int64_t> declaredLength;  // a Content-Length that lies
  bool withoutLength = false;  // no Content-Length: the body ends with the connection
  std::optional<std::size_t> truncateAt;  // full length declared, fewer bytes sent
  int redirectHops = 0;  // the executable lies behind this many redirects
  std::string redirectTo;  // the first hop goes here instead (an untrusted host)

  // How GitHub's latest release carries the digest.
  enum class GitHubDigest { kAssetDigest, kChecksumAsset, kNone };
  GitHubDigest githubDigest = GitHubDigest::kAssetDigest;
  std::string githubTag;  // empty: "v" + version
};

class FakeReleaseServer {
 public:
  // `exeAsset` and `checksumAsset` are the release asset names the program looks for.
  FakeReleaseServer(std::string exeAsset, std::string checksumAsset, std::string repo = "vantorell/vantorell");
  ~FakeReleaseServer();

  void publish(ReleaseScenario scenario);
  // The origin answers its manifest with this status (0: normally).
  void failManifest(int status);
  // The origin answers its manifest with a redirect to `location` (empty: normally).
  void redirectManifest(std::string location);
  // Every request through the proxy is answered with this status.
  void setProxyStatus(int status);
  // The proxy closes every connection without an answer.
  void proxyHangsUp();
  // The proxy hands requests to the origin and its answers back; with
  // `cutDownloadAt`, the executable's body breaks off after that many bytes.
  void proxyForwards(std::optional<std::size_t> cutDownloadAt = std::nullopt);

  [[nodiscard]] std::string customOrigin() const { return origin_->origin(); }  // http://127.0.0.2:PORT
  [[nodiscard]] std::string githubAPIBase() const { return github_->origin(); }  // https://127.0.0.1:PORT
  [[nodiscard]] std::string proxyURL() const { return proxy_->origin(); }
  [[nodiscard]] const std::string& caPem() const { return ca_.certPem(); }
  [[nodiscard]] std::string binarySha256() const;

  [[nodiscard]] std::vector<RecordedRequest> originRequests() const { return origin_->requests(); }
  [[nodiscard]] std::vector<RecordedRequest> githubRequests() const { return github_->requests(); }
  [[nodiscard]] std::vector<RecordedRequest> proxyRequests() const { return proxy_->requests(); }

 private:
  Reply answerOrigin(const RecordedRequest& req);
  Reply answerGitHub(const RecordedRequest& req);
  Reply binaryReply(const ReleaseScenario& s) const;
  Reply answerProxy(const RecordedRequest& req);

  std::string exeAsset_;
  std::string checksumAsset_;
  std::string repo_;
  TestCA ca_;
  mutable std::mutex mu_;
  ReleaseScenario scenario_;
  int manifestStatus_ = 0;
  std::string manifestLocation_;
  int proxyStatus_ = 502;
  enum class ProxyMode { kStatus, kHangUp, kForward } proxyMode_ = ProxyMode::kStatus;
  std::optional<std::size_t> proxyCut_;
  std::unique_ptr<Server> origin_;
  std::unique_ptr<Server> github_;
  std::unique_ptr<Server> proxy_;
};

[[nodiscard]] std::string sha256Hex(const std::string& bytes);

}  // namespace vt::fake
