// The client's images for the panel: the profile backdrop and the profile
// and champion icons, read through the session's REST client and kept for a
// while in a small cache.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "engine/engine.h"
#include "engine/recent.h"

namespace vt::engine {
namespace {

// Reaching this count empties the whole cache at the next store; entries are not evicted one by
// one.
constexpr std::size_t kAssetCacheCap = 96;
constexpr std::chrono::seconds kBackdropLifetime{300};
constexpr std::chrono::seconds kIconLifetime{1800};

}  // namespace

// Serves a fresh cache entry, otherwise calls fetch and stores what it got. The engine lock is
// shared for the lookup, free during the client call and exclusive for the store, so a slow
// request does not block other users of the lock. Two callers that miss the same key together both
// fetch, and the later store wins.
Result<lcu::Binary> Engine::fetchCachedAsset(const Ctx& /*ctx*/, const std::string& key, std::chrono::seconds lifetime,
                                             const std::function<Result<lcu::Binary>(const lcu::Client&)>& fetch) {
  std::shared_ptr<const lcu::Client> client;
  {
    std::shared_lock lock(mu);
    client = clientSession->client();
    // An icon stored 1799 s ago is served, one of 1800 s is fetched again. A hit returns before
    // the client check, so cached images work while disconnected.
    if (auto it = assetCache.find(key); it != assetCache.end() && now() - it->second.fetchedAt < lifetime) {
      return lcu::Binary{it->second.data, it->second.contentType};
    }
  }
  if (!client) return fail("LCU not connected");
  auto got = fetch(*client);
  // A failure is not stored, so the next call tries again.
  if (!got) return got;
  std::unique_lock lock(mu);
  if (assetCache.size() >= kAssetCacheCap) assetCache.clear();
  assetCache[key] = cachedAsset{got->bytes, got->contentType, now()};
  return got;
}

Result<lcu::Binary> Engine::FetchLCUBackdrop(const Ctx& ctx) {
  std::string key = "backdrop";
  {
    std::shared_lock lock(mu);
    // The player's id in the key keeps one account from being shown another's cached backdrop.
    if (const std::string puuid = clientSession->local().puuid; !puuid.empty()) key += ":" + puuid;
  }
  return fetchCachedAsset(ctx, key, kBackdropLifetime, [&ctx](const lcu::Client& c) {
    return c.FetchCurrentBackdrop(clientCtx(ctx, std::chrono::milliseconds::max()));
  });
}

Result<lcu::Binary> Engine::FetchLCUProfileIcon(const Ctx& ctx, std::int64_t iconID) {
  if (iconID <= 0) return fail("invalid icon id");
  // The prefix keeps the two kinds of icon apart: id 1 gives "picon:1" here and "cicon:1" for a
  // champion.
  return fetchCachedAsset(ctx, fmt::format("picon:{}", iconID), kIconLifetime, [&ctx, iconID](const lcu::Client& c) {
    return c.FetchProfileIcon(clientCtx(ctx, std::chrono::milliseconds::max()), iconID);
  });
}

Result<lcu::Binary> Engine::FetchLCUChampionIcon(const Ctx& ctx, std::int64_t championID) {
  if (championID <= 0) return fail("invalid champion id");
  return fetchCachedAsset(ctx, fmt::format("cicon:{}", championID), kIconLifetime,
                          [&ctx, championID](const lcu::Client& c) {
                            return c.FetchChampionIcon(clientCtx(ctx, std::chrono::milliseconds::max()), championID);
                          });
}

}  // namespace vt::engine
