#pragma once

// A certificate authority made when a test starts, so TLS peers of the tests
// present real chains without any key living in the tree.

#include <string>
#include <vector>

namespace vt::fake {

struct CertPair {
  std::string certPem;
  std::string keyPem;
};

class TestCA {
 public:
  // A fresh self-signed CA (P-256, valid from an hour ago for two days).
  explicit TestCA(const std::string& commonName = "Vantorell Test CA");

  [[nodiscard]] const std::string& certPem() const { return ca_.certPem; }
  // A server certificate signed by this CA for the given IP addresses.
  [[nodiscard]] CertPair issue(const std::string& commonName,
                               const std::vector<std::string>& ips = {"127.0.0.1"}) const;

 private:
  CertPair ca_;
};

}  // namespace vt::fake
