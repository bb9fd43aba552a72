// The client's images for the panel: the profile backdrop and the profile
// and champion icons, read through the session's REST client and kept for a
// while in a small cache.

#include <fmt/format.h>

#include <mutex>

#include "engine/recent/recent.h"

namespace vt::engine {
namespace {

// Serves the panel's images from a timed cache and turns to the game client on a miss. Each public
// getter picks a key and a lifetime, image() wraps the client call, and ImageCache::get decides
// between the stored copy and a fetch. The client is looked up inside that fetch, so a fresh
// cached image is still served while no client is connected.
constexpr std::chrono::seconds kBackdropLifetime{300};
constexpr std::chrono::seconds kIconLifetime{1800};

}  // namespace

Result<lcu::Binary> ImageCache::get(const std::string& key, std::chrono::seconds lifetime,
                                    const std::function<Result<lcu::Binary>()>& fetch) {
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end() && services_.now() - it->second.fetchedAt < lifetime) {
      return lcu::Binary{it->second.data, it->second.contentType};
    }
  }
  // The fetch runs without the lock, so a slow client does not hold up other images. Two callers
  // missing the same key may both fetch, and the later store wins.
  auto got = fetch();
  // Failures are not stored, so the next request tries the client again.
  if (!got) return got;
  std::lock_guard lock(mu_);
  // A full cache is emptied whole before the insert, which keeps it within kCap without tracking
  // ages.
  if (entries_.size() >= kCap) entries_.clear();
  entries_[key] = Entry{got->bytes, got->contentType, services_.now()};
  return got;
}

void ImageCache::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

Result<lcu::Binary> RecentMatches::image(const std::string& key, std::chrono::seconds lifetime,
                                         const std::function<Result<lcu::Binary>(const lcu::Client&)>& fetch) {
  return images_.get(key, lifetime, [&]() -> Result<lcu::Binary> {
    const auto client = session_.client();
    if (!client) return fail("LCU not connected");
    return fetch(*client);
  });
}

Result<lcu::Binary> RecentMatches::backdrop(const Ctx& ctx) {
  std::string key = "backdrop";
  // The account is part of the key, so after an account change the previous player's backdrop is
  // not served.
  if (const std::string puuid = session_.local().puuid; !puuid.empty()) key += ":" + puuid;
  return image(key, kBackdropLifetime, [&ctx](const lcu::Client& c) {
    return c.FetchCurrentBackdrop(clientCtx(ctx, std::chrono::milliseconds::max()));
  });
}

Result<lcu::Binary> RecentMatches::profileIcon(const Ctx& ctx, std::int64_t iconID) {
  if (iconID <= 0) return fail("invalid icon id");
  return image(fmt::format("picon:{}", iconID), kIconLifetime, [&ctx, iconID](const lcu::Client& c) {
    return c.FetchProfileIcon(clientCtx(ctx, std::chrono::milliseconds::max()), iconID);
  });
}

Result<lcu::Binary> RecentMatches::championIcon(const Ctx& ctx, std::int64_t championID) {
  if (championID <= 0) return fail("invalid champion id");
  return image(fmt::format("cicon:{}", championID), kIconLifetime, [&ctx, championID](const lcu::Client& c) {
    return c.FetchChampionIcon(clientCtx(ctx, std::chrono::milliseconds::max()), championID);
  });
}

}  // namespace vt::engine
