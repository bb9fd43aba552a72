#pragma once

// Small encodings the wire protocols need.

#include <string>
#include <string_view>

namespace vt::net {

// Standard Base64 (RFC 4648 section 4) with padding.
[[nodiscard]] std::string base64Encode(std::string_view bytes);
// The 20-byte SHA-1 digest.
[[nodiscard]] std::string sha1(std::string_view bytes);
// Bytes from the system's cryptographic random source; empty when it fails.
[[nodiscard]] std::string randomBytes(std::size_t n);

}  // namespace vt::net
