/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor starts a digest, update feeds
 * it, and hexDigest finishes it and spells the bytes as hex; sha256Hex runs that whole sequence
 * over one buffer.
 */
#include "updater/sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace vt::updater::detail {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is released here.
    // Freeing null does nothing.
    EVP_MD_CTX_free(impl_->ctx);
    throw std::runtime_error("sha256: cannot start a digest");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view piece) {
  if (!piece.empty()) EVP_DigestUpdate(impl_->ctx, piece.data(), piece.size());
}

std::string Sha256::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0x3c becomes "3c".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hexDigest();
}

}  // namespace vt::updater::detail
