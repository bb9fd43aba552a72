// Client events, hydration and lobby capture: the URI dispatch of the event
// stream, learning and checking the logged-in summoner, loading the client's
// dictionaries and recent history, capturing lobbies into the roster, and the
// session's cache of summoner profiles.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "common/game_id.h"
#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/night/night.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine/session/client_limits.h"
#include "engine/session/client_session.h"
#include "engine/session/session_internal.h"
#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/lobby.h"
#include "lcu/ws.h"

namespace vt::engine {

using namespace std::chrono_literals;

namespace {

// Doubles as the event URI that handleEvent matches and the path that pollLobby fetches, so the
// two must stay the same text.
constexpr std::string_view kLobbyURI = "/lol-lobby/v2/lobby";
constexpr std::string_view kCurrentSummonerPath = "/lol-summoner/v1/current-summoner";
constexpr std::string_view kHistoryPath = "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
constexpr std::size_t kSeedWarmCount = 20;
constexpr std::size_t kProfileCacheCap = 128;

// Anything that is not an object counts as empty too, so pollLobby needs one test for every answer
// that holds no lobby.
bool isEmptyObject(const lcu::Value& v) { return !v.isObject() || v.members()->empty(); }

}  // namespace

// The Riot-style gameName is preferred, and displayName fills in only when the first is blank
// after trimming. An unusable reply still gives an identity, so callers test for a puuid or a
// non-zero summonerID before acting on it.
LocalIdentity session::readCurrentSummoner(const lcu::Value& v) {
  LocalIdentity s;
  s.puuid = CleanPUUID(lcu::asString(v["puuid"]));
  s.summonerID = lcu::SafeInt64(v["summonerId"]);
  s.name = text::trim(lcu::asString(v["gameName"]));
  if (s.name.empty()) s.name = text::trim(lcu::asString(v["displayName"]));
  s.tagLine = text::trim(lcu::asString(v["tagLine"]));
  s.iconID = lcu::SafeInt64(v["profileIconId"]);
  s.level = lcu::SafeInt64(v["summonerLevel"]);
  return s;
}

// The order of the branches matters: a deleted lobby or lobby sub-resource has work to do and so
// is handled before the line that drops deletions. Phase texts go into the same onPhase as the
// polled ones and share prevPhase, so a phase seen both ways counts as one change.
void ClientSession::handleEvent(const Ctx& ctx, const LCUClientPtr& client, std::string& prevPhase,
                                const lcu::WSEvent& ev) {
  const std::string uri = lcu::NormalizeEventURI(ev.URI);
  const bool isDelete = text::equalFold(ev.EventType, "Delete");
  // Decoding waits until a branch wants the payload. Undecodable data becomes a default Value,
  // which leaves each branch with just its shape check.
  auto decoded = [&]() -> lcu::Value {
    auto v = lcu::DecodeJSONUseNumber(ev.Data);
    return v ? *std::move(v) : lcu::Value();
  };

  if (uri == kLobbyURI) {
    if (isDelete) {
      // The session's phase decides, with the caller's previous phase as the fallback when it is
      // empty. A Delete in "Lobby" empties the roster, while one in "ChampSelect" leaves it for
      // the coming game.
      std::string ph = phase();
      if (ph.empty()) ph = prevPhase;
      if (!(ph.empty() || ph == "None" || ph == "Lobby")) return;  // the lobby ends as a game starts
      (void)modes_.clearLobby();
      crew_.clearLatestLobbyHandoff();
      if (night_.damage()->ClearLiveLobby()) services_.log("info", "已离开客户端游戏房间，名单已同步清空");
      services_.redrawHUD();
      return;
    }
    const lcu::Value lobby = decoded();
    if (lobby.isObject()) {
      captureLobby(ctx, client, lobby);
    } else {
      // A payload that is no object cannot be captured, so the lobby is read whole over REST.
      pollLobby(ctx, client);
    }
    return;
  }
  // An event below the lobby, deletions included, describes only a part of it; the full lobby is
  // fetched again so that the roster is synced from one complete list.
  if (uri.starts_with(std::string(kLobbyURI) + "/")) {
    pollLobby(ctx, client);
    return;
  }
  if (uri == "/lol-gameflow/v1/gameflow-phase") {
    const lcu::Value v = decoded();
    if (v.isString() && !v.text().empty()) onPhase(ctx, client, v.text(), prevPhase);
    return;
  }
  if (isDelete) return;
  if (uri == "/lol-gameflow/v1/session") {
    const lcu::Value v = decoded();
    if (v.isObject()) captureGameIDFromSession(ctx, client.get(), v);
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
    host_.onEndOfGameEvent(std::move(v));  // its own task, with the fresh expected id taken now
    return;
  }
  if (uri == kCurrentSummonerPath) {
    const lcu::Value v = decoded();
    if (v.isObject()) onSummonerEvent(ctx, client, v);
  }
}

// A stored puuid is what counts as known; a summoner with just a numeric id is asked for again on
// the next call. When the request fails, hydrate still runs unforced and loads whatever is
// missing.
void ClientSession::ensureSummonerHydrated(const Ctx& ctx, const LCUClientPtr& client, bool seed) {
  if (!client) return;
  const bool known = !local().puuid.empty();
  bool changed = false;
  if (!known) {
    lcu::Value cur;
    if (client->GetJSON(session::netCtx(ctx), kCurrentSummonerPath, cur) && cur.isObject()) {
      const LocalIdentity s = session::readCurrentSummoner(cur);
      if (!s.puuid.empty() || s.summonerID != 0) {
        const auto [switched, isNew] = host_.applySummoner(ctx, s);
        changed = switched || isNew;
      }
    }
  }
  hydrate(ctx, client, seed, changed);
}

// The loaded flags are copied under the lock, the requests run without it, and a flag is set only
// after its load succeeded. A failed load is thus tried again by the next call. With `force`,
// loads run whatever the flags say, as after an account change.
void ClientSession::hydrate(const Ctx& ctx, const LCUClientPtr& client, bool seed, bool force) {
  if (!client) return;
  bool haveChampions = false;
  bool haveItems = false;
  bool haveHistory = false;
  {
    std::lock_guard lock(mu_);
    haveChampions = championsLoaded_;
    haveItems = itemsLoaded_;
    haveHistory = historySeeded_;
  }
  const lcu::JSONGetter get = client->jsonGetter(session::netCtx(ctx));
  if (!haveChampions || force) {
    const std::size_t n = champions_->HydrateFromLCU(get);
    if (n > 0) {
      bool before = false;
      {
        std::lock_guard lock(mu_);
        // The exchange tells the first load from a forced reload, so the log line appears once
        // until the flag is cleared.
        before = std::exchange(championsLoaded_, true);
      }
      if (!before) services_.log("info", fmt::format("已加载客户端本地英雄名映射 ({} 名英雄)", n));
    }
  }
  if (!haveItems || force) {
    if (itemPrices_->HydrateFromLCU(get) > 0) {
      std::lock_guard lock(mu_);
      itemsLoaded_ = true;
    }
  }
  // A call with `seed` false leaves historySeeded_ untouched, so the seeding is put off, not lost:
  // a later call that allows it does the work.
  if (seed && (!haveHistory || force)) {
    if (seedSeenMatches(ctx, client)) {
      std::lock_guard lock(mu_);
      historySeeded_ = true;
    }
  }
}

// False means no client, a failed request or a reply that is no object, and hydrate will try
// again. An account with no games gives true, so its empty history is not fetched on every call.
bool ClientSession::seedSeenMatches(const Ctx& ctx, const LCUClientPtr& client) {
  if (!client) return false;
  lcu::Value reply;
  if (!client->GetJSON(session::netCtx(ctx), kHistoryPath, reply) || !reply.isObject()) return false;
  const lcu::Value& outer = reply["games"];
  // Two shapes are accepted: {"games": {"games": [...]}} and {"games": [...]}.
  const auto list = outer.isObject() ? outer["games"].items() : outer.items();

  std::vector<std::string> recent;
  {
    const std::string active = games_.activeGameID();
    for (const lcu::Value& g : list) {
      if (!g.isObject()) continue;
      const auto id = GameId::parse(lcu::AsIDString(g["gameId"]));
      if (!id) continue;
      // Only ARAM games enter the recent order, each id once, but the marking below covers games
      // of every mode.
      if (lcu::ClassifyGame(g).IsAram && std::find(recent.begin(), recent.end(), id->text()) == recent.end()) {
        recent.push_back(id->text());
      }
      // The game being played now is delivered when it ends, never skipped;
      // the others are seen, but one the workspace did not take tonight.
      if (id->text() != active) games_.markSeenFromHistory(night_.active(), *id, damage::GameNightDate(now()));
    }
  }
  // The cap keeps the front of the list as the client ordered it. An empty list leaves the crew's
  // earlier order in place.
  if (recent.size() > kRecentGameOrderCap) recent.resize(kRecentGameOrderCap);
  if (!recent.empty()) {
    crew_.replaceRecentGameOrder(recent);
  }
  // With 25 ids left here the first 20 are warmed; with 7, all 7.
  std::vector<std::string> warm(recent.begin(), recent.begin() + std::min(recent.size(), kSeedWarmCount));
  host_.warmHistory(client, warm);
  return true;
}

// The client may repeat this event for the same account; unless the host reports a switch or a new
// identity, nothing is reloaded.
void ClientSession::onSummonerEvent(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& data) {
  if (!data.isObject()) return;
  const LocalIdentity s = session::readCurrentSummoner(data);
  if (s.puuid.empty() && s.summonerID == 0) return;
  const auto [switched, isNew] = host_.applySummoner(ctx, s);
  if (!(switched || isNew) || !client) return;
  const std::string ph = phase();
  const Ctx limit = Ctx::child(ctx, kSummonerChangeLimit);
  // A finished game on screen must not be marked seen before delivery.
  hydrate(limit, client, !isPostGamePhase(ph), true);
  pollLobby(limit, client);
}

// The time limit covers the identity request and the lobby poll, while hydrate gets the caller's
// own context and is not cut short by a slow check. If the request fails, both flags stay false
// and only missing data is loaded.
void ClientSession::verifySummoner(const Ctx& ctx, const LCUClientPtr& client, bool seed) {
  if (!client) return;
  const Ctx limit = Ctx::child(ctx, kSummonerCheckLimit);
  lcu::Value me;
  bool switched = false, changed = false;
  if (client->GetJSON(session::netCtx(limit), kCurrentSummonerPath, me) && me.isObject()) {
    std::tie(switched, changed) = host_.applySummoner(ctx, session::readCurrentSummoner(me));
  }
  hydrate(ctx, client, seed, switched || changed);
  if (switched) pollLobby(limit, client);
}

void ClientSession::pollLobby(const Ctx& ctx, const LCUClientPtr& client) {
  if (!client) return;
  lcu::Value lobby;
  auto got = client->GetJSON(session::within(ctx, kLobbyLimit), kLobbyURI, lobby);
  if (!got) {
    const lcu::HTTPError* http = lcu::asHTTPError(got.error());
    // Only a 404 says that there is no lobby. A timeout or another status proves nothing, so the
    // roster stays as it was.
    if (http == nullptr || http->StatusCode != 404) return;
    const std::string ph = phase();
    // Outside "None" and "Lobby" a 404 is expected once the game flow has moved on, and clearing
    // then would drop the roster of the game being started.
    if (ph != "None" && ph != "Lobby") return;
    // Each result is kept in a variable so that every clear runs; joined with || in one condition,
    // the first true would skip the rest.
    const bool hadLabel = modes_.clearLobby();
    crew_.clearLatestLobbyHandoff();
    const bool removed = night_.damage()->ClearLiveLobby();
    if (removed) services_.log("info", "当前未在游戏房间内，已清空大厅名单");
    if (hadLabel || removed) services_.redrawHUD();
    return;
  }
  if (!isEmptyObject(lobby)) captureLobby(ctx, client, lobby);
}

// lobbyCounts comes last in the test because it also records the mode label: a lobby without
// members returns earlier and changes no label. Names are completed before the handoff and the
// roster sync, so both receive the same filled snapshot.
void ClientSession::captureLobby(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& lobby) {
  auto snap = lcu::ExtractLobbySnapshot(lobby);
  if (!snap || snap->Members.empty() || !lobbyCounts(*snap)) return;
  for (LobbyMember& m : snap->Members) {
    // A member with a usable name and an icon costs no lookup, even when the tag line is missing.
    if (!m.NeedsNameLookup && !m.DisplayName.empty() && m.ProfileIconID > 0) continue;
    auto found = lookupProfile(ctx, client.get(), m.PUUID, m.SummonerID);
    if (!found) continue;
    // Gaps are filled and good values kept; a name flagged NeedsNameLookup is replaced although it
    // is not empty.
    if ((m.DisplayName.empty() || m.NeedsNameLookup) && !found->GameName.empty()) {
      m.DisplayName = found->GameName;
      m.GameName = found->GameName;
      m.NeedsNameLookup = false;
    }
    if (m.TagLine.empty() && !found->TagLine.empty()) m.TagLine = found->TagLine;
    if (m.ProfileIconID <= 0 && found->ProfileIconID > 0) m.ProfileIconID = found->ProfileIconID;
  }
  crew_.noteLobbyHandoff(*snap);
  if (night_.damage()->SyncLobbyMembers(*snap)) {
    services_.log("ok", fmt::format("已同步客户端大厅成员（共 {} 人）", snap->Members.size()));
  }
  // Known seats are applied again after the sync, even when it changed nothing, so the roster's
  // order follows them.
  applyFloorsToDamage();
}

// The snapshot's fields are put back under the client's key names so that ClassifyGame can judge a
// lobby like a game record.
bool ClientSession::lobbyCounts(const LobbySnapshot& lobby) {
  lcu::Value::Object rec;
  rec["queueId"] = lcu::Value(lobby.QueueID);
  rec["gameMode"] = lcu::Value(lobby.GameMode);
  rec["mapId"] = lcu::Value(lobby.MapID);
  const ModeGate::LobbyNote note = modes_.noteLobby(lcu::ClassifyGame(lcu::Value(std::move(rec))));
  // Polls repeat the same lobby, so the notice is logged only when the label changes, not on each
  // report.
  if (note.changed) {
    if (!note.counts) {
      services_.log("info", lobbyModeNotice(note.label));
    } else {
      services_.redrawHUD();
    }
  }
  return note.counts;
}

// The key is the cleaned PUUID, else the numeric id: no PUUID and id 42 gives "sid:42". With
// neither, no request is made. A hit with a profile never expires by time, a remembered miss does,
// and a null client can still be served from the cache.
std::optional<lcu::SummonerProfile> ClientSession::lookupProfile(const Ctx& ctx, const LCUClient* client,
                                                                 const std::string& puuid, std::int64_t summonerID) {
  const std::string cleaned = CleanPUUID(puuid);
  std::string key = cleaned;
  if (key.empty() && summonerID > 0) key = fmt::format("sid:{}", summonerID);
  if (key.empty()) return std::nullopt;

  std::chrono::milliseconds ttl = o_.intervals.negativeProfileTTL;
  {
    std::lock_guard lock(mu_);
    if (auto it = profiles_.find(key); it != profiles_.end()) {
      if (!it->second.negative) return it->second.profile;
      if (it->second.expires > now()) return std::nullopt;
    }
  }
  if (client == nullptr) return std::nullopt;
  // The request runs with the lock free, so two callers may ask for the same summoner at once; the
  // later answer overwrites the earlier.
  auto found = lcu::ResolveSummonerProfile(session::within(ctx, kProfileLimit), client, cleaned, summonerID);
  if (ttl <= 0ms) ttl = 10s;
  {
    std::lock_guard lock(mu_);
    // The test precedes the insert, so the map can reach 129 entries; the next store then empties
    // it and starts again from one.
    if (profiles_.size() > kProfileCacheCap) profiles_.clear();
    // A profile with neither name nor icon is stored as a miss and asked for again later; an icon
    // alone is enough to keep it.
    const bool useless = !found || (found->GameName.empty() && found->ProfileIconID <= 0);
    profiles_[key] = useless ? CachedProfile{{}, true, now() + ttl} : CachedProfile{*found, false, {}};
  }
  return found;
}

}  // namespace vt::engine
