// AES-256-GCM under a random per-user key kept outside the data folder in
// the user's configuration folder (mode 0600, created exclusively, so two
// processes starting at once agree on one key). The sealed form is
// version byte | 12-byte nonce | ciphertext | 16-byte tag, in Base64.

#include "platform/secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process.h"

namespace vt::platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
using Key = std::array<unsigned char, kKeyLen>;

// Guards keyDirOverride and cachedKey. The file work of loadKeyLocked also runs under it, so
// threads of this process create the key one at a time.
std::mutex keyMu;
std::string keyDirOverride;
// The folder is stored with the key so that a key is only reused for the folder it was read from.
std::optional<std::pair<std::string, Key>> cachedKey;  // (folder, key)

// Reads keyDirOverride, so the caller must hold keyMu.
Result<std::string> keyDir() {
  if (!keyDirOverride.empty()) return keyDirOverride;
  auto base = userConfigDir();
  if (!base) return fail("no per-user configuration folder for the secret key");
  return *base + "/vantorell";
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return fail("no random bytes from the system");
  }
  return out;
}

Result<Key> keyFrom(const std::string& bytes, const std::string& path) {
  // A file of any other length is an error and is left in place. Replacing it would make every
  // value sealed under the earlier key impossible to open.
  if (bytes.size() != kKeyLen) return fail(fmt::format("secret key {} is damaged", path));
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Reads the user's key, creating it once when there is none.
Result<Key> loadKeyLocked() {
  auto dir = keyDir();
  if (!dir) return std::unexpected(dir.error());
  if (cachedKey && cachedKey->first == *dir) return cachedKey->second;
  const std::string path = *dir + "/secret.key";

  auto existing = readFile(path);
  // Only a missing file leads to a new key. Any other read error is returned, since the key may
  // well exist and must not be replaced.
  if (!existing && !isNotFound(existing.error())) return std::unexpected(existing.error());
  if (!existing) {
    if (auto made = makeDirs(*dir, 0700); !made) return std::unexpected(made.error());
    auto fresh = randomBytes(kKeyLen);
    if (!fresh) return std::unexpected(fresh.error());
    // The random suffix gives each process its own temporary file: 6 bytes become 12 hex digits.
    auto suffix = randomBytes(6);
    if (!suffix) return std::unexpected(suffix.error());
    std::string tmp = path + ".";
    for (unsigned char c : *suffix) tmp += fmt::format("{:02x}", c);
    tmp += ".tmp";
    // The key is written in full under the temporary name first, so a reader of the final path
    // never sees half a key.
    if (auto w = writeFileSynced(tmp, *fresh, 0600, CreateMode::kExclusive); !w) {
      return std::unexpected(w.error());
    }
    // The rename refuses to replace an existing file, so the first process to place its key wins
    // and the others adopt that one.
    auto placed = renameNoReplace(tmp, path);
    if (!placed) {
      (void)removeFile(tmp);
      // A key already in place is the expected outcome of a lost race; other failures end the
      // call.
      if (!isExists(placed.error())) return std::unexpected(placed.error());
    }
    (void)syncDir(*dir);
    // Reads the file back instead of using fresh, which is not the stored key if the race was
    // lost.
    existing = readFile(path);  // another process may have won the race
    if (!existing) return std::unexpected(existing.error());
  }
  auto key = keyFrom(*existing, path);
  if (!key) return key;
  cachedKey.emplace(*dir, *key);
  return key;
}

struct CipherCtx {
  // Null when the allocation fails, which both callers test before use; the free call accepts
  // null.
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

std::string base64Encode(std::string_view in) {
  // Every 3 bytes, or part of 3, become 4 characters: 5 bytes give 4 * (7 / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view in) {
  // Padded Base64 comes in groups of four, and a sealed value is never empty.
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (in.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t len = static_cast<std::size_t>(n);
  // "TWE=" decodes to 3 bytes by that count; one padding sign leaves the 2 real ones.
  if (in.ends_with("==")) len -= 2;
  else if (in.ends_with("=")) len -= 1;
  out.resize(len);
  return out;
}

// One error serves for a malformed value, a wrong key and altered data, so the caller cannot tell
// them apart.
const Error& openFailure() {
  static const Error e("the protected value cannot be opened by this user");
  return e;
}

}  // namespace

void setSecretKeyDirForTesting(std::string dir) {
  std::lock_guard lock(keyMu);
  keyDirOverride = std::move(dir);
  // Dropping the cache makes the next call read or create the key in the new folder.
  cachedKey.reset();
}

// Copies the key under the lock and encrypts outside it, so slow work does not hold up other
// callers.
Result<std::string> protectSecret(std::string_view plain) {
  Key key{};
  {
    std::lock_guard lock(keyMu);
    auto k = loadKeyLocked();
    if (!k) return std::unexpected(k.error());
    key = *k;
  }
  // GCM loses its protection if a nonce repeats under one key, so each call draws a new one, and
  // equal inputs give different results.
  auto nonce = randomBytes(kNonceLen);
  if (!nonce) return std::unexpected(nonce.error());

  CipherCtx ctx;
  std::string out;
  out.push_back(static_cast<char>(kVersion));
  out += *nonce;
  // GCM adds no padding: the ciphertext is exactly as long as the plain text.
  std::string ct(plain.size(), '\0');
  int len = 0;
  bool ok = ctx.p != nullptr &&
            EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(),
                               reinterpret_cast<const unsigned char*>(nonce->data())) == 1 &&
            EVP_EncryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(ct.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  int tail = 0;
  unsigned char tag[kTagLen];
  // The tag exists only after the final step, so it must be fetched in this order.
  ok = ok && EVP_EncryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(ct.data()) + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
  if (!ok) return fail("the secret could not be sealed");
  out += ct;
  out.append(reinterpret_cast<const char*>(tag), kTagLen);
  return base64Encode(out);
}

Result<std::string> unprotectSecret(std::string_view protectedBase64) {
  auto raw = base64Decode(protectedBase64);
  // The shortest valid form is 1 + 12 + 16 = 29 bytes, which is an empty secret. The check also
  // keeps the subtraction for ctLen below from wrapping.
  if (!raw || raw->size() < 1 + kNonceLen + kTagLen || static_cast<unsigned char>((*raw)[0]) != kVersion) {
    return std::unexpected(openFailure());
  }
  Key key{};
  {
    std::lock_guard lock(keyMu);
    auto k = loadKeyLocked();
    if (!k) return std::unexpected(k.error());
    key = *k;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  const unsigned char* nonce = bytes + 1;
  const unsigned char* ct = nonce + kNonceLen;
  const std::size_t ctLen = raw->size() - 1 - kNonceLen - kTagLen;
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(raw->end() - static_cast<std::ptrdiff_t>(kTagLen), raw->end());

  CipherCtx ctx;
  std::string plain(ctLen, '\0');
  int len = 0;
  int tail = 0;
  // The tag must be set before the final step, which is where it is compared. Until that step
  // succeeds the bytes in plain are unverified, so a failure returns only the error.
  bool ok = ctx.p != nullptr &&
            EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                              static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
  if (!ok) return std::unexpected(openFailure());
  return plain;
}

}  // namespace vt::platform
