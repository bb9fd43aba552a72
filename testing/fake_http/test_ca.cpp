/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. The constructor
 * makes a self-signed root and keeps it as PEM; issue() parses that text again for each server
 * certificate it signs. Both start from newCert, then set the issuer, add extensions and sign, in
 * that order, because the signature covers everything set before it.
 */
#include "fake_http/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vt::fake {

namespace {

// These deleters let check() throw at any point without leaking the OpenSSL objects already made.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// The BIO keeps ownership of the bytes, so they are copied out before it is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// No cipher is given, so the key is written unencrypted and can be loaded without a password.
std::string keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  return bioText(bio.get());
}

std::string certPemOf(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "cert pem");
  return bioText(bio.get());
}

// The BIO reads the string in place rather than copying it. Text that does not parse gives an
// empty Key, which the caller must check.
Key readKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Cert readCert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Builds an extension from OpenSSL's text form, with the context naming both certificates. The
// value "hash" is computed from the subject's public key, so that key must be set first.
// X509_add_ext stores a copy, hence the free.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Fills in what root and server certificates share; issuer, extensions and signature are left to
// the caller.
Cert newCert(EVP_PKEY* key, const std::string& commonName) {
  Cert cert(X509_new());
  check(cert != nullptr, "x509");
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit, so that 0xff becomes 0x7f, keeps the serial a positive number that fits
  // in eight DER bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back tolerates a peer whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCA::TestCA(const std::string& commonName) : TestCA(commonName, nullptr) {}

TestCA TestCA::posingAs(const std::string& certPem) {
  Cert original = readCert(certPem);
  check(original != nullptr, "read the certificate to pose as");
  // The name still belongs to `original`, which lives until the constructor has copied it.
  return TestCA("", X509_get_subject_name(original.get()));
}

TestCA::TestCA(const std::string& commonName, const ::X509_name_st* subject) {
  Key key(subject ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Cert cert = newCert(key.get(), commonName);
  if (subject != nullptr) X509_set_subject_name(cert.get(), subject);
  // Must follow the subject replacement above: a self-signed root needs issuer and subject to be
  // equal.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExt(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, so success is any value above zero.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");
  ca_ = {certPemOf(cert.get()), keyPem(key.get())};
}

// Each call makes a new key and returns the server certificate alone, without the CA's.
CertPair TestCA::issue(const std::string& commonName, const std::vector<std::string>& ips) const {
  Key caKey = readKey(ca_.keyPem);
  Cert caCert = readCert(ca_.certPem);
  check(caKey && caCert, "read CA");
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Cert cert = newCert(key.get(), commonName);
  // Clients find the signing CA by this name, so it must equal the CA's subject.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  addExt(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExt(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  std::string san;
  for (const auto& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) addExt(cert.get(), caCert.get(), NID_subject_alt_name, san.c_str());
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "sign");
  return {certPemOf(cert.get()), keyPem(key.get())};
}

}  // namespace vt::fake
