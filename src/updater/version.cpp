/*
 * Parses, normalizes and orders release versions. Everything goes through parseVersion, where one
 * pattern splits the text and the three numbers must fit 64 bits. Comparison takes the numbers
 * first and looks at the pre-release only when all three are equal; build metadata is matched but
 * not captured, so it affects neither the normalized text nor the order.
 */
#include "updater/version.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/text.h"

namespace vt::updater {

using namespace vt::text;

namespace {

const RE2& versionPattern() {
  static const RE2 re(R"(^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$)");
  return re;
}

bool toInt64(std::string_view s, int64_t& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Both tests matter: the number must fit, and no character may be left over.
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Leading zeros and a leading minus sign are allowed, as for any decimal integer.
bool numericIdentifier(std::string_view s, int64_t& out) {
  std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // A number too large for 64 bits fails here, so the comparison treats that identifier as text.
  return toInt64(s, out);
}

int cmp(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

int comparePreRelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // No pre-release means the finished release, which sorts after its own pre-releases.
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  std::vector<std::string> as = split(a, ".");
  std::vector<std::string> bs = split(b, ".");
  for (std::size_t i = 0;; ++i) {
    // Reached by texts that differ but compare equal, such as "rc.01" and "rc.1".
    if (i >= as.size() && i >= bs.size()) return 0;
    if (i >= as.size()) return -1;
    if (i >= bs.size()) return 1;
    int64_t an = 0;
    int64_t bn = 0;
    bool aNum = numericIdentifier(as[i], an);
    bool bNum = numericIdentifier(bs[i], bn);
    // Numbers compare by value, so "rc.2" comes before "rc.10", which byte order would reverse. A
    // number sorts before text at the same position.
    if (aNum && bNum) {
      if (an != bn) return cmp(an, bn);
    } else if (aNum) {
      return -1;
    } else if (bNum) {
      return 1;
    } else if (as[i] != bs[i]) {
      return as[i] < bs[i] ? -1 : 1;
    }
  }
}

}  // namespace

std::optional<ParsedVersion> parseVersion(std::string_view text) {
  std::string_view t = trimView(text);
  re2::StringPiece major, minor, patch, pre;
  if (!RE2::FullMatch(re2::StringPiece(t.data(), t.size()), versionPattern(), &major, &minor, &patch, &pre)) {
    return std::nullopt;
  }
  ParsedVersion v;
  if (!toInt64({major.data(), major.size()}, v.major) || !toInt64({minor.data(), minor.size()}, v.minor) ||
      !toInt64({patch.data(), patch.size()}, v.patch)) {
    return std::nullopt;
  }
  v.preRelease = std::string(pre.data(), pre.size());
  return v;
}

std::string NormalizeVersion(std::string_view text) {
  auto v = parseVersion(text);
  if (!v) return {};
  if (v->preRelease.empty()) return fmt::format("{}.{}.{}", v->major, v->minor, v->patch);
  return fmt::format("{}.{}.{}-{}", v->major, v->minor, v->patch, v->preRelease);
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto va = parseVersion(a);
  auto vb = parseVersion(b);
  if (!va && !vb) return 0;
  if (!va) return -1;
  if (!vb) return 1;
  if (int c = cmp(va->major, vb->major)) return c;
  if (int c = cmp(va->minor, vb->minor)) return c;
  if (int c = cmp(va->patch, vb->patch)) return c;
  return comparePreRelease(va->preRelease, vb->preRelease);
}

bool IsNewerVersion(std::string_view candidate, std::string_view current) {
  // An empty result can only mean a failed parse, since even the lowest version gives "0.0.0". The
  // candidate is tested first, so two invalid texts give false.
  if (NormalizeVersion(candidate).empty()) return false;
  if (NormalizeVersion(current).empty()) return true;
  return CompareVersions(candidate, current) == 1;
}

}  // namespace vt::updater
