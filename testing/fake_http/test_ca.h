#pragma once

// A certificate authority made when a test starts, so TLS peers of the tests
// present real chains without any key living in the tree.

#include <string>
#include <vector>

struct X509_name_st;

namespace vt::fake {

struct CertPair {
  std::string certPem;
  std::string keyPem;
};

class TestCA {
 public:
  // A fresh self-signed CA (P-256, valid from an hour ago for two days).
  explicit TestCA(const std::string& commonName = "Vantorell Test CA");
  // A fresh CA whose subject copies that of `certPem`: a stranger posing as
  // that authority under its name, with an RSA key of its own (the type a
  // root of that age has).
  [[nodiscard]] static TestCA posingAs(const std::string& certPem);

  [[nodiscard]] const std::string& certPem() const { return ca_.certPem; }
  // A server certificate signed by this CA for the given IP addresses.
  [[nodiscard]] CertPair issue(const std::string& commonName,
                               const std::vector<std::string>& ips = {"127.0.0.1"}) const;

 private:
  TestCA(const std::string& commonName, const ::X509_name_st* subject);
  CertPair ca_;
};

}  // namespace vt::fake
