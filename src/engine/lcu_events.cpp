// Client events, hydration and lobby capture: the URI dispatch of the event
// stream, learning the logged-in summoner, loading the client's dictionaries
// and recent history, capturing lobbies into the roster, and the session's
// cache of summoner profiles.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/session_internal.h"
#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/lobby.h"
#include "lcu/ws.h"

namespace vt::engine {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLobbyURI = "/lol-lobby/v2/lobby";
constexpr std::string_view kCurrentSummonerPath = "/lol-summoner/v1/current-summoner";
constexpr std::string_view kHistoryPath = "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
// Each limit below bounds one step, so a client that does not answer cannot hold up event handling
// for long.
constexpr auto kLobbyLimit = 2500ms;
constexpr auto kProfileLimit = 1500ms;
constexpr auto kSummonerChangeLimit = 4s;
constexpr std::size_t kSeedWarmCount = 20;

// A value that is not an object counts as empty too.
bool isEmptyObject(const lcu::Value& v) { return !v.isObject() || v.members()->empty(); }

}  // namespace

session::CurrentSummoner session::readCurrentSummoner(const lcu::Value& v) {
  CurrentSummoner s;
  s.puuid = CleanPUUID(lcu::asString(v["puuid"]));
  s.summonerID = lcu::SafeInt64(v["summonerId"]);
  s.name = text::trim(lcu::asString(v["gameName"]));
  // The display name is used just when the game name is blank after trimming.
  if (s.name.empty()) s.name = text::trim(lcu::asString(v["displayName"]));
  s.tagLine = text::trim(lcu::asString(v["tagLine"]));
  s.iconID = lcu::SafeInt64(v["profileIconId"]);
  s.level = lcu::SafeInt64(v["summonerLevel"]);
  return s;
}

// Routes one client event by its URI. Lobby and phase events are matched before the general delete
// check, because a deleted lobby has its own meaning; for the URIs after that check a delete is
// ignored.
void Engine::handleWSEvent(const Ctx& ctx, const LCUClientPtr& client, std::string& prevPhase,
                           const lcu::WSEvent& ev) {
  const std::string uri = lcu::NormalizeEventURI(ev.URI);
  const bool isDelete = text::equalFold(ev.EventType, "Delete");
  // Decodes on demand, so events nobody handles cost no parsing. A failed decode gives a default
  // value, which the type checks in each branch then turn away.
  auto decoded = [&]() -> lcu::Value {
    auto v = lcu::DecodeJSONUseNumber(ev.Data);
    return v ? *std::move(v) : lcu::Value();
  };

  if (uri == kLobbyURI) {
    if (isDelete) {
      std::string ph = Phase();
      // Before a phase is stored, the one the event loop last saw decides. If both are empty, the
      // lobby is treated as really left.
      if (ph.empty()) ph = prevPhase;
      if (!(ph.empty() || ph == "None" || ph == "Lobby")) return;  // the lobby ends as a game starts
      {
        std::unique_lock lock(mu);
        lobbySkipLabel.clear();
      }
      crew.clearLatestLobbyHandoff();
      if (DamageShared()->ClearLiveLobby()) addLog("info", "已离开客户端游戏房间，名单已同步清空");
      syncHUD();
      return;
    }
    const lcu::Value lobby = decoded();
    if (lobby.isObject()) {
      captureLobby(ctx, client, lobby);
    } else {
      // Without a usable body the lobby is fetched instead, so the change is not lost.
      pollLobby(ctx, client);
    }
    return;
  }
  // An event below the lobby path carries just a part of it, so the whole lobby is read again.
  // This holds for deletes as well: a member who left must also refresh the roster.
  if (uri.starts_with(std::string(kLobbyURI) + "/")) {
    pollLobby(ctx, client);
    return;
  }
  if (uri == "/lol-gameflow/v1/gameflow-phase") {
    const lcu::Value v = decoded();
    if (v.isString() && !v.text().empty()) onPhaseTransition(ctx, client, v.text(), prevPhase);
    return;
  }
  if (isDelete) return;
  if (uri == "/lol-gameflow/v1/session") {
    const lcu::Value v = decoded();
    if (v.isObject()) captureGameIDFromSessionWithClient(ctx, client.get(), v);
    return;
  }
  if (uri == "/lol-champ-select/v1/session") {
    const lcu::Value v = decoded();
    if (v.isObject()) captureChampSelect(ctx, client, v);
    return;
  }
  if (uri == "/lol-end-of-game/v1/eog-stats-block" || uri == "/lol-end-of-game/v1/gameclient-eog-stats-block") {
    lcu::Value v = decoded();
    if (!v.isObject()) return;
    onEndOfGameEvent(std::move(v));  // its own task, with the fresh expected id taken now
    return;
  }
  if (uri == kCurrentSummonerPath) {
    const lcu::Value v = decoded();
    if (v.isObject()) handleCurrentSummonerEvent(ctx, client, v);
  }
}

// Asks for the summoner just while none is known, then goes on to the dictionaries in either case.
// A newly learned summoner forces a reload, since what was loaded may belong to someone else.
void Engine::ensureSummonerHydrated(const Ctx& ctx, const LCUClientPtr& client, bool seed) {
  if (!client) return;
  bool known = false;
  {
    std::shared_lock lock(mu);
    known = !localPUUID.empty();
  }
  bool changed = false;
  if (!known) {
    lcu::Value cur;
    if (client->GetJSON(session::netCtx(ctx), kCurrentSummonerPath, cur) && cur.isObject()) {
      const session::CurrentSummoner s = session::readCurrentSummoner(cur);
      // A reply with neither id, as may come before login is complete, is not applied; a later
      // call asks again.
      if (!s.puuid.empty() || s.summonerID != 0) {
        const auto [switched, isNew] = applyCurrentSummoner(ctx, s.puuid, s.summonerID, s.name, s.tagLine, s.iconID,
                                                            s.level);
        changed = switched || isNew;
      }
    }
  }
  hydrateDictionariesAndHistory(ctx, client, seed, changed);
}

// Loads what is not loaded yet, or everything when forced. Each flag is set after its load
// succeeded, so a failed part is tried again on the next call without repeating the others. The
// flags are copied first because the requests must not run under mu.
void Engine::hydrateDictionariesAndHistory(const Ctx& ctx, const LCUClientPtr& client, bool seed, bool force) {
  if (!client) return;
  bool haveChampions = false;
  bool haveItems = false;
  bool haveHistory = false;
  {
    std::shared_lock lock(mu);
    haveChampions = championsHydrated;
    haveItems = itemsHydrated;
    haveHistory = seenSeeded;
  }
  const lcu::JSONGetter get = client->jsonGetter(session::netCtx(ctx));
  if (!haveChampions || force) {
    const std::size_t n = champions->HydrateFromLCU(get);
    if (n > 0) {
      bool before = false;
      {
        std::unique_lock lock(mu);
        // The exchange tells the first load from a forced reload, so the log line appears once.
        before = std::exchange(championsHydrated, true);
      }
      if (!before) addLog("info", fmt::format("已加载客户端本地英雄名映射 ({} 名英雄)", n));
    }
  }
  if (!haveItems || force) {
    if (itemPrices->HydrateFromLCU(get) > 0) {
      std::unique_lock lock(mu);
      itemsHydrated = true;
    }
  }
  // Force does not override seed: a caller that passes seed false never has the history marked as
  // seen.
  if (seed && (!haveHistory || force)) {
    if (seedSeenMatches(ctx, client)) {
      std::unique_lock lock(mu);
      seenSeeded = true;
    }
  }
}

// Marks past games as seen so they are not delivered as new, and rebuilds the recent ARAM order.
// Returns false when the history could not be read, which leaves it to be tried again.
bool Engine::seedSeenMatches(const Ctx& ctx, const LCUClientPtr& client) {
  if (!client) return false;
  lcu::Value reply;
  if (!client->GetJSON(session::netCtx(ctx), kHistoryPath, reply) || !reply.isObject()) return false;
  const lcu::Value& outer = reply["games"];
  // Accepts both shapes of the reply: a list directly under games, or an object there that holds
  // the list in its own games field.
  const auto list = outer.isObject() ? outer["games"].items() : outer.items();

  std::vector<std::string> recent;
  {
    const std::string active = games.activeGameID();
    for (const lcu::Value& g : list) {
      if (!g.isObject()) continue;
      std::string id = lcu::AsIDString(g["gameId"]);
      if (id.empty() || id == "0") continue;
      // Just ARAM games enter the recent order, each once and in the reply's order, while the
      // marking below covers every mode.
      if (lcu::ClassifyGame(g).IsAram && std::find(recent.begin(), recent.end(), id) == recent.end()) {
        recent.push_back(id);
      }
      // The game being played now is delivered when it ends, never skipped.
      if (id != active) {
        if (const auto seen = GameId::parse(id)) games.markSeen(*seen);
      }
    }
  }
  if (recent.size() > kRecentGameOrderCap) recent.resize(kRecentGameOrderCap);
  // An empty result keeps the order already recorded instead of wiping it.
  if (!recent.empty()) {
    crew.withLockedMut([&](CrewRecord& r) { r.recentGameOrder = recent; });
  }
  // With 35 recent games the first 20 are warmed; with 6, all 6.
  std::vector<std::string> warm(recent.begin(), recent.begin() + std::min(recent.size(), kSeedWarmCount));
  // Uses a background context so that the warming is not tied to the caller's deadline.
  warmCoplayRecordsOnly(Ctx::background(), client, warm, 0ms);
  return true;
}

void Engine::handleCurrentSummonerEvent(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& data) {
  if (!data.isObject()) return;
  const session::CurrentSummoner s = session::readCurrentSummoner(data);
  if (s.puuid.empty() && s.summonerID == 0) return;
  const auto [switched, isNew] = applyCurrentSummoner(ctx, s.puuid, s.summonerID, s.name, s.tagLine, s.iconID, s.level);
  // The same summoner reported again, with just a new name or icon, needs no reload and no new
  // lobby read.
  if (!(switched || isNew) || !client) return;
  const std::string ph = Phase();
  // One budget of 4 seconds covers both the reload and the lobby read after it.
  const Ctx limit = Ctx::child(ctx, kSummonerChangeLimit);
  // A finished game on screen must not be marked seen before delivery.
  hydrateDictionariesAndHistory(limit, client, !isPostGamePhase(ph), true);
  pollLobby(limit, client);
}

void Engine::pollLobby(const Ctx& ctx, const LCUClientPtr& client) {
  if (!client) return;
  lcu::Value lobby;
  auto got = client->GetJSON(session::within(ctx, kLobbyLimit), kLobbyURI, lobby);
  if (!got) {
    const lcu::HTTPError* http = lcu::asHTTPError(got.error());
    // Just a 404 says there is no lobby. A timeout or another error says nothing about it, so the
    // roster stays.
    if (http == nullptr || http->StatusCode != 404) return;
    bool between = false;
    bool hadLabel = false;
    {
      std::unique_lock lock(mu);
      // During champion select or a game the lobby may be gone while its roster is still needed,
      // so a 404 clears it just between games.
      between = phase == "None" || phase == "Lobby";
      if (between) hadLabel = !std::exchange(lobbySkipLabel, std::string()).empty();
    }
    if (!between) return;
    crew.clearLatestLobbyHandoff();
    const bool removed = DamageShared()->ClearLiveLobby();
    if (removed) addLog("info", "当前未在游戏房间内，已清空大厅名单");
    if (hadLabel || removed) syncHUD();
    return;
  }
  // An empty object is neither captured nor taken as leaving the lobby.
  if (!isEmptyObject(lobby)) captureLobby(ctx, client, lobby);
}

void Engine::captureLobby(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& lobby) {
  auto snap = lcu::ExtractLobbySnapshot(lobby);
  // lobbyCounts comes last because it also stores the skip label; an empty or unreadable snapshot
  // must not change that.
  if (!snap || snap->Members.empty() || !lobbyCounts(*snap)) return;
  for (LobbyMember& m : snap->Members) {
    // A member with a name and an icon costs no lookup.
    if (!m.NeedsNameLookup && !m.DisplayName.empty() && m.ProfileIconID > 0) continue;
    auto found = lookupSummonerProfileCached(ctx, client.get(), m.PUUID, m.SummonerID);
    if (!found) continue;
    // The profile fills gaps and replaces a name just when it was flagged for lookup; a tag line
    // or icon the lobby gave is kept. A failed lookup leaves the member as it was.
    if ((m.DisplayName.empty() || m.NeedsNameLookup) && !found->GameName.empty()) {
      m.DisplayName = found->GameName;
      m.GameName = found->GameName;
      m.NeedsNameLookup = false;
    }
    if (m.TagLine.empty() && !found->TagLine.empty()) m.TagLine = found->TagLine;
    if (m.ProfileIconID <= 0 && found->ProfileIconID > 0) m.ProfileIconID = found->ProfileIconID;
  }
  // Runs after the lookups so the handoff and the roster both get the completed names.
  crew.noteLobbyHandoff(*snap);
  if (DamageShared()->SyncLobbyMembers(*snap)) {
    addLog("ok", fmt::format("已同步客户端大厅成员（共 {} 人）", snap->Members.size()));
  }
  applyCurrentFloorsToDamage();
}

// Answers from the cache where it can and otherwise asks the client without holding mu. Two
// callers may therefore look up the same summoner at once, and the later result stays.
std::optional<lcu::SummonerProfile> Engine::lookupSummonerProfileCached(const Ctx& ctx, const LCUClient* client,
                                                                       const std::string& puuid,
                                                                       std::int64_t summonerID) {
  const std::string cleaned = CleanPUUID(puuid);
  std::string key = cleaned;
  // Without a PUUID the summoner id is the key, such as "sid:42"; the prefix keeps it apart from
  // PUUID keys.
  if (key.empty() && summonerID > 0) key = fmt::format("sid:{}", summonerID);
  if (key.empty()) return std::nullopt;

  std::chrono::milliseconds ttl{};
  {
    std::shared_lock lock(mu);
    ttl = timings.negCacheTTL;
    if (auto it = summonerProfileCache.find(key); it != summonerProfileCache.end()) {
      // A found profile has no expiry and stays until the cache is cleared. A negative entry
      // blocks new requests until its time is up, then the lookup runs again.
      if (!it->second.Negative) return it->second.Profile;
      if (it->second.Expires > now()) return std::nullopt;
    }
  }
  // Checked after the cache, so known profiles are still served without a client.
  if (client == nullptr) return std::nullopt;
  auto found = lcu::ResolveSummonerProfile(session::within(ctx, kProfileLimit), client, cleaned, summonerID);
  if (ttl <= 0ms) ttl = 10s;
  {
    std::unique_lock lock(mu);
    // The whole cache is dropped once it has grown past the cap; entries are then looked up again
    // as needed.
    if (summonerProfileCache.size() > kProfileCacheCap) summonerProfileCache.clear();
    // A profile with neither name nor icon is stored as negative, so it is asked for again after
    // the expiry instead of being kept for good.
    const bool useless = !found || (found->GameName.empty() && found->ProfileIconID <= 0);
    summonerProfileCache[key] = useless ? CachedProfile{{}, true, now() + ttl} : CachedProfile{*found, false, {}};
  }
  return found;
}

}  // namespace vt::engine
