/*
 * Holds what is known about who the local user plays with, and the games waiting on that question,
 * in one CrewRecord guarded by one mutex. Lobbies move from the latest seen to the active match
 * and then, once the game id is known, into a capped history by game. Public readers hand out
 * copies, so their results stay valid after the lock is released. The friends fetch runs outside
 * the lock and remembers the generation it began with, as warm-up steps do; resetCrewState raises
 * that number, and late results carrying the old one are dropped.
 */
#include "engine/postgame/crew_evidence.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/game_id.h"
#include "common/identity.h"
#include "common/text.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/crew_verdict.h"
#include "lcu/rest.h"

namespace vt::engine {
namespace {

// Puts `id` last in `order` when `history` has no entry for it and evicts
// the oldest ids beyond `cap`; a known id keeps its place.
template <class V>
void noteInHistory(std::vector<std::string>& order, std::map<std::string, V>& history, const std::string& id,
                   std::size_t cap) {
  // A known id returns early, so updating a game does not make it younger. The caller writes the
  // entry itself afterwards; with a cap of 3 and a, b, c in order, noting d erases a and leaves
  // room for d.
  if (history.contains(id)) return;
  order.push_back(id);
  while (order.size() > cap) {
    history.erase(order.front());
    order.erase(order.begin());
  }
}

// A record counts as richer once it names an enemy or knows how many humans played.
bool richer(const lcu::MatchCoplayRecord& r) { return !r.EnemyCoPlayers.empty() || r.HumanCount > 0; }

}  // namespace

// The cap applies to the ids kept, so invalid and repeated ones take no place. Duplicates are
// found by the parsed text, which treats two spellings of one id as the same.
std::vector<std::string> cleanWarmIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : ids) {
    if (out.size() >= kRecentGameOrderCap) break;
    const auto id = GameId::parse(raw);
    if (!id || !seen.insert(id->text()).second) continue;
    out.push_back(id->text());
  }
  return out;
}

std::optional<LobbyHandoffSnapshot> makeLobbyHandoff(const LobbySnapshot& lobby, TimePoint now) {
  if (lobby.Members.empty()) return std::nullopt;
  LobbyHandoffSnapshot snap;
  snap.PartyID = lobby.PartyID;
  snap.QueueID = lobby.QueueID;
  snap.IsCustom = lobby.IsCustom;
  snap.ObservedAt = now;
  snap.Members = lobby.Members;
  for (const auto& m : lobby.Members) {
    if (auto p = CleanPUUID(m.PUUID); !p.empty()) snap.MemberPUUIDs.insert(std::move(p));
    // Both names go in as keys, so a member can be matched by either; names that normalise to
    // nothing are left out.
    for (const auto& name : {m.GameName, m.DisplayName}) {
      if (auto n = normCrewName(name); !n.empty()) snap.MemberNames.insert(std::move(n));
    }
  }
  // Counts the raw members and not the keys gathered above, so a second member without a usable
  // PUUID or name still prevents a solo verdict. A custom lobby is not solo-confirmed even with
  // one member.
  snap.SoloConfirmed = !lobby.IsCustom && lobby.Members.size() == 1;
  return snap;
}

// Builds four lookups over one list. Where two friends share a PUUID or full id, the later one
// stands; byNormList keeps all bearers of a name, so that an ambiguous name can be recognised.
FriendIndexes buildFriendIndexes(const std::vector<lcu::FriendInfo>& friends) {
  FriendIndexes ix;
  for (const auto& f : friends) {
    if (!f.PUUID.empty()) ix.byPUUID[f.PUUID] = f;
    if (auto key = fullCrewIDKey(f.GameName, f.TagLine); !key.empty()) ix.byFullID[key] = f;
    const std::string gameKey = normCrewName(f.GameName);
    const std::string nameKey = normCrewName(f.Name);
    // A game name claims its key outright; a chat name only a free one.
    if (!gameKey.empty()) ix.byNormName[gameKey] = f;
    // If one friend has the chat name "ann" and another the game name "ann", the key ends with the
    // second in either list order: the assignment above overwrites, while try_emplace gives way.
    if (!nameKey.empty()) ix.byNormName.try_emplace(nameKey, f);
    if (!gameKey.empty()) ix.byNormList[gameKey].push_back(f);
    // The comparison keeps a friend whose two names normalise alike from appearing twice under one
    // key, which would look like two people.
    if (!nameKey.empty() && nameKey != gameKey) ix.byNormList[nameKey].push_back(f);
  }
  return ix;
}

CrewEvidence::CrewEvidence(NowFn now) : now_(std::move(now)) {}

// Takes no lock itself, so a caller passing a lobby from the record must hold mu_. A lobby exactly
// at the age limit is still fresh.
bool CrewEvidence::lobbyFresh(const std::optional<LobbyHandoffSnapshot>& lobby) const {
  return lobby && now() - lobby->ObservedAt <= kLobbyHandoffMaxAge;
}

void CrewEvidence::noteLobbyHandoff(const std::optional<LobbySnapshot>& lobby) {
  if (!lobby) return;
  // Built before the lock is taken, so normalising names does not hold up other readers.
  auto snap = makeLobbyHandoff(*lobby, now());
  if (!snap) return;  // an empty lobby body keeps the lobby seen before
  std::lock_guard lock(mu_);
  rec_.latestLobby = std::move(snap);
}

void CrewEvidence::clearLatestLobbyHandoff() {
  std::lock_guard lock(mu_);
  rec_.latestLobby.reset();
  // An active lobby survives only when bound to a game whose history entry
  // was already evicted: then it is the last copy of that evidence.
  if (rec_.activeMatchLobby &&
      (rec_.activeMatchLobby->GameID.empty() || rec_.handoffByGameID.contains(rec_.activeMatchLobby->GameID))) {
    rec_.activeMatchLobby.reset();
  }
}

// Makes the latest lobby that of the match now starting. Without force an active lobby is kept;
// with force it is replaced, or dropped when the latest one is too old, so that a new match does
// not inherit the party of the last.
void CrewEvidence::latchLobbyForMatch(bool force) {
  std::lock_guard lock(mu_);
  if (!lobbyFresh(rec_.latestLobby)) {
    if (force) {
      rec_.activeMatchLobby.reset();
      rec_.activeSessionParty.reset();
    }
    return;
  }
  if (force || !rec_.activeMatchLobby) {
    rec_.activeMatchLobby = rec_.latestLobby;
    // The match has no known id yet; bindHandoffGameID fills it in later and refuses a lobby that
    // carries another game's id.
    rec_.activeMatchLobby->GameID.clear();
    if (force) rec_.activeSessionParty.reset();
  }
}

void CrewEvidence::bindHandoffGameID(std::string_view gameID) {
  const auto parsed = GameId::parse(gameID);
  if (!parsed) return;
  const std::string& id = parsed->text();
  std::lock_guard lock(mu_);
  // Covers a match whose lobby was not latched before its id became known.
  if (!rec_.activeMatchLobby && lobbyFresh(rec_.latestLobby)) rec_.activeMatchLobby = rec_.latestLobby;
  auto& active = rec_.activeMatchLobby;
  // A lobby bound to game 5 is not handed on to game 6: the call returns, and both the active
  // lobby and the history stay as they were.
  if (!active || (!active->GameID.empty() && active->GameID != id)) return;
  active->GameID = id;
  noteInHistory(rec_.handoffOrder, rec_.handoffByGameID, id, kHandoffHistoryCap);
  // Copied after the id is set, so the history entry carries its own game. The slot was made by
  // noteInHistory just before, which may have evicted the oldest.
  rec_.handoffByGameID[id] = *active;
}

void CrewEvidence::noteSessionParty(const lcu::Value& session, std::string_view localPUUID,
                                    std::int64_t localSummonerID) {
  noteSessionParty(lcu::ExtractSessionPartyGroups(session, localPUUID, localSummonerID));
}

void CrewEvidence::noteSessionParty(const std::optional<lcu::SessionPartySnapshot>& party) {
  if (!party) return;  // no party data keeps the active party
  std::lock_guard lock(mu_);
  // A party without a game id still becomes the active one; it just gets no place in the history
  // by game.
  rec_.activeSessionParty = party;
  if (party->GameID.empty()) return;
  noteInHistory(rec_.sessionPartyOrder, rec_.sessionPartyByGameID, party->GameID, kHandoffHistoryCap);
  rec_.sessionPartyByGameID[party->GameID] = *party;
}

// Ends the live match but keeps the histories by game, which a late delivery can still look up.
// The result tells whether a pause was lifted.
bool CrewEvidence::clearActiveMatchCrewContext() {
  std::lock_guard lock(mu_);
  // Read before the fields are cleared. A reason alone counts as a pause too.
  const bool wasPaused = rec_.liveCloudPaused || !rec_.livePauseReason.empty();
  rec_.activeMatchLobby.reset();
  rec_.activeSessionParty.reset();
  rec_.liveCloudPaused = false;
  rec_.livePauseReason.clear();
  rec_.soloLiveLoggedKey.clear();
  return wasPaused;
}

// Replaces the whole record at once, so a field added to CrewRecord is reset without a change
// here.
void CrewEvidence::resetCrewState() {
  std::function<void()> cancelWarm;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock and called after it, so the callback may itself come back into this
    // object without blocking on mu_.
    cancelWarm = std::move(rec_.warmCancel);
    CrewRecord fresh;
    // Counts on from the old value. Starting over could give the record a number that a worker
    // from before the reset still holds, and its result would be let in.
    fresh.generation = rec_.generation + 1;
    rec_ = std::move(fresh);
  }
  // The cancelled warm-up finds the generation changed and leaves the
  // record alone; its own latch still closes for whoever waits on it.
  if (cancelWarm) cancelWarm();
}

// Needs mu_ held. A known game is replaced in place and keeps its position in the eviction order.
void CrewEvidence::storeCoplayRecordLocked(const lcu::MatchCoplayRecord& rec) {
  if (auto it = rec_.coplayByGameID.find(rec.GameID); it != rec_.coplayByGameID.end()) {
    // A finished game's own record knows no enemies; it must not wipe what
    // the match history or the end-of-game statistics told.
    if (richer(it->second) && !richer(rec)) return;
    it->second = rec;
    return;
  }
  rec_.coplayCacheOrd.push_back(rec.GameID);
  // One id is added per call, so removing one is enough to stay within the cap.
  if (rec_.coplayCacheOrd.size() > kCoplayStoreCap) {
    rec_.coplayByGameID.erase(rec_.coplayCacheOrd.front());
    rec_.coplayCacheOrd.erase(rec_.coplayCacheOrd.begin());
  }
  rec_.coplayByGameID.emplace(rec.GameID, rec);
}

// Needs mu_ held. This list runs newest first, the reverse of coplayCacheOrd, so the cut at the
// end drops the oldest games.
void CrewEvidence::prependRecentGameOrderLocked(const std::string& gameID) {
  auto& order = rec_.recentGameOrder;
  if (std::find(order.begin(), order.end(), gameID) != order.end()) return;
  order.insert(order.begin(), gameID);
  if (order.size() > kRecentGameOrderCap) order.resize(kRecentGameOrderCap);
}

void CrewEvidence::storeCoplayRecord(const std::optional<lcu::MatchCoplayRecord>& rec) {
  if (!rec || rec->GameID.empty()) return;
  std::lock_guard lock(mu_);
  storeCoplayRecordLocked(*rec);
}

// Unlike storeCoplayRecord, also puts the game at the front of the recent order. Both happen in
// one locked section, so a reader does not find the id listed before its record is there.
void CrewEvidence::recordCoplayRecord(const std::optional<lcu::MatchCoplayRecord>& rec) {
  if (!rec || rec->GameID.empty()) return;
  std::lock_guard lock(mu_);
  storeCoplayRecordLocked(*rec);
  prependRecentGameOrderLocked(rec->GameID);
}

void CrewEvidence::storeCoplayRecordForGen(const std::optional<lcu::MatchCoplayRecord>& rec, std::uint64_t gen) {
  if (!rec || rec->GameID.empty()) return;
  std::lock_guard lock(mu_);
  // Checked in the same locked section as the store; with a gap between them, a reset could slip
  // in and the old account's record would land in the new one.
  if (rec_.generation != gen) return;
  storeCoplayRecordLocked(*rec);
}

// Read this before slow work and hand it back with the result, to storeCoplayRecordForGen for
// instance.
std::uint64_t CrewEvidence::generation() const {
  std::lock_guard lock(mu_);
  return rec_.generation;
}

std::optional<lcu::MatchCoplayRecord> CrewEvidence::coplayRecord(const std::string& gameID) const {
  std::lock_guard lock(mu_);
  if (auto it = rec_.coplayByGameID.find(gameID); it != rec_.coplayByGameID.end()) return it->second;
  return std::nullopt;
}

// Prefers what was bound to this very game and falls back to the live match only when useLive is
// set. Lobby and party are looked up separately, so one may come from the history and the other
// from the live match.
GameLayers CrewEvidence::gameLayers(const std::string& gameID, bool useLive, TimePoint now) const {
  std::lock_guard lock(mu_);
  GameLayers ev;
  if (!gameID.empty()) {
    if (auto it = rec_.handoffByGameID.find(gameID); it != rec_.handoffByGameID.end()) ev.lobby = it->second;
    if (auto it = rec_.sessionPartyByGameID.find(gameID); it != rec_.sessionPartyByGameID.end()) {
      ev.party = it->second;
    }
  }
  if (!ev.lobby && useLive && rec_.activeMatchLobby) {
    const auto& a = *rec_.activeMatchLobby;
    // An unbound live lobby is accepted for any game id, which is why the age limit is needed
    // here. The live party below has no such limit.
    if ((a.GameID.empty() || a.GameID == gameID) && now - a.ObservedAt <= kLiveLobbyMaxAge) ev.lobby = a;
  }
  if (!ev.party && useLive && rec_.activeSessionParty) {
    const auto& a = *rec_.activeSessionParty;
    if (a.GameID.empty() || a.GameID == gameID) ev.party = a;
  }
  return ev;
}

// The pointers lead into the record, so they hold only while the caller keeps mu_; the callers
// copy the records before letting go.
std::vector<const lcu::MatchCoplayRecord*> CrewEvidence::coplayWindowLocked(const std::string& gameID) const {
  std::vector<const lcu::MatchCoplayRecord*> out;
  // The client's match list when known, else the order the records came in.
  const auto& order = rec_.recentGameOrder.empty() ? rec_.coplayCacheOrd : rec_.recentGameOrder;
  for (const auto& id : selectCoplayWindow(order, gameID)) {
    // Ids without a stored record are passed over, so the window may be shorter than the
    // selection.
    if (auto it = rec_.coplayByGameID.find(id); it != rec_.coplayByGameID.end()) out.push_back(&it->second);
  }
  return out;
}

CoplayWindowEvidence CrewEvidence::coplayWindow(const std::string& gameID) const {
  std::lock_guard lock(mu_);
  CoplayWindowEvidence w;
  w.friendsByPUUID = rec_.friendsByPUUID;
  w.friendsByNormName = rec_.friendsByNormName;
  for (const lcu::MatchCoplayRecord* r : coplayWindowLocked(gameID)) {
    w.records.push_back(*r);
    // Tells the caller whether the game's own record is among those returned; for an empty id it
    // is not set here.
    if (!gameID.empty() && r->GameID == gameID) w.currentFound = true;
  }
  return w;
}

ActiveMatchEvidence CrewEvidence::activeMatchEvidence(const std::string& expectedGameID) const {
  std::lock_guard lock(mu_);
  ActiveMatchEvidence f;
  f.lobby = rec_.activeMatchLobby;
  f.party = rec_.activeSessionParty;
  f.friends = FriendIndexes{rec_.friendsByPUUID, rec_.friendsByFullID, rec_.friendsByNormName, rec_.friendsByNormList};
  // Keeps "no friends" apart from "not fetched yet", which the empty indexes alone cannot show.
  f.friendsFetched = rec_.friendsFetchedAt != TimePoint{};
  for (const lcu::MatchCoplayRecord* r : coplayWindowLocked(expectedGameID)) f.coplayWindow.push_back(*r);
  return f;
}

// Any one source is enough: the active lobby at any age, the latest lobby within its limit, or a
// party with data. Ages are measured against the caller's t and not the object's own clock.
bool CrewEvidence::showsSoloQueue(TimePoint t) const {
  std::lock_guard lock(mu_);
  if (rec_.activeMatchLobby && rec_.activeMatchLobby->SoloConfirmed) return true;
  if (rec_.latestLobby && rec_.latestLobby->SoloConfirmed && t - rec_.latestLobby->ObservedAt <= kLobbyHandoffMaxAge) {
    return true;
  }
  const auto& party = rec_.activeSessionParty;
  // Both lists must stay below two, because a companion may be known by name only or by PUUID
  // only.
  return party && party->HasPartyData && party->SamePartyPUUIDs.size() < 2 && party->SamePartyNames.size() < 2;
}

CrewCacheCounts CrewEvidence::cacheCounts() const {
  std::lock_guard lock(mu_);
  return CrewCacheCounts{rec_.friendsCount, rec_.coplayByGameID.size(), rec_.warming};
}

void CrewEvidence::replaceRecentGameOrder(std::vector<std::string> order) {
  std::lock_guard lock(mu_);
  rec_.recentGameOrder = std::move(order);
}

void CrewEvidence::noteSoloSkip(std::string notice, std::optional<MatchIngestPayload> kept) {
  std::lock_guard lock(mu_);
  rec_.lastSoloSkip = std::move(notice);
  if (!kept) return;  // the game kept before, if any, stays acceptable
  // Copied before the payload is moved on the next line, since the id comes out of it.
  rec_.lastSoloSkipGameID = kept->GameID;
  rec_.lastSoloSkipPayload = std::move(kept);
}

void CrewEvidence::clearSoloSkip() {
  std::lock_guard lock(mu_);
  rec_.lastSoloSkip.clear();
  rec_.lastSoloSkipGameID.clear();
  rec_.lastSoloSkipPayload.reset();
}

// An empty id takes whatever is kept. The test is on the payload and not the notice, because a
// notice can be stored without a game.
std::optional<MatchIngestPayload> CrewEvidence::takeSoloSkip(std::string_view wanted) {
  std::lock_guard lock(mu_);
  if (!rec_.lastSoloSkipPayload || (!wanted.empty() && wanted != rec_.lastSoloSkipGameID)) return std::nullopt;
  // exchange also empties the slot. A plain move would leave the optional engaged with a
  // moved-from payload, and the same game could be taken twice.
  auto out = std::exchange(rec_.lastSoloSkipPayload, std::nullopt);
  rec_.lastSoloSkip.clear();
  rec_.lastSoloSkipGameID.clear();
  return out;
}

// There is a single slot: a newer suspected game replaces one still unanswered.
void CrewEvidence::holdForConfirmation(PendingCrewConfirmation pending) {
  std::lock_guard lock(mu_);
  rec_.pendingConfirm = std::move(pending);
}

std::optional<PendingCrewConfirmation> CrewEvidence::pendingConfirm() const {
  std::lock_guard lock(mu_);
  return rec_.pendingConfirm;
}

std::optional<PendingCrewConfirmation> CrewEvidence::takePendingConfirm(std::string_view wanted) {
  std::lock_guard lock(mu_);
  if (!rec_.pendingConfirm || (!wanted.empty() && wanted != rec_.pendingConfirm->GameID)) return std::nullopt;
  // Handing out and emptying in one locked section means that of two answers arriving together,
  // only one gets the game.
  return std::exchange(rec_.pendingConfirm, std::nullopt);
}

// Read under one lock, so the notice and the game id belong together.
CrewNotices CrewEvidence::notices() const {
  std::lock_guard lock(mu_);
  return CrewNotices{rec_.lastSoloSkip, rec_.lastSoloSkipGameID, rec_.liveCloudPaused, rec_.livePauseReason};
}

void CrewEvidence::setLivePause(bool paused, std::string reason) {
  (void)setLivePause(paused, std::move(reason), std::string());
}

// The pause is set in any case; the result only says whether this solo key is new. Key "7" gives
// true, "7" again false, then "8" true, so a caller polling the live match can log once per key.
bool CrewEvidence::setLivePause(bool paused, std::string reason, const std::string& soloKey) {
  std::lock_guard lock(mu_);
  rec_.liveCloudPaused = paused;
  rec_.livePauseReason = std::move(reason);
  if (soloKey.empty() || soloKey == rec_.soloLiveLoggedKey) return false;
  rec_.soloLiveLoggedKey = soloKey;
  return true;
}

void CrewEvidence::clearLivePause() {
  std::lock_guard lock(mu_);
  rec_.liveCloudPaused = false;
  rec_.livePauseReason.clear();
  // Forgetting the key lets the next pause be reported again, even for the same key.
  rec_.soloLiveLoggedKey.clear();
}

// Decides in one locked section whether the caller starts a warm-up, waits for the running one or
// has nothing to do. As warming is tested and set under the same lock, two callers cannot both be
// told to start.
WarmupClaim CrewEvidence::claimWarmup(std::vector<std::string> ids, bool replaceOrder, TimePoint t,
                                      std::shared_ptr<OneShot> done, std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  WarmupClaim claim;
  claim.generation = rec_.generation;
  // A list given with replaceOrder becomes the recent order; an empty list means warming the games
  // already known. Ids given without replaceOrder are used as they are and leave the order alone.
  if (replaceOrder || ids.empty()) {
    if (!ids.empty()) {
      rec_.recentGameOrder = ids;
    } else {
      ids = cleanWarmIDs(rec_.recentGameOrder);
    }
  }
  std::vector<std::string> missing;
  for (const auto& id : ids) {
    if (!rec_.coplayByGameID.contains(id)) missing.push_back(id);
  }
  const bool friendsStale = rec_.friendsFetchedAt == TimePoint{} || t - rec_.friendsFetchedAt >= kFriendsMaxAge;
  if (missing.empty() && !friendsStale) return claim;
  // A warm-up is running, so the missing ids join its queue, each once, and the caller gets the
  // running latch. Its own done and cancel are not used.
  if (rec_.warming) {
    for (const auto& id : missing) {
      if (std::find(rec_.pendingWarmIDs.begin(), rec_.pendingWarmIDs.end(), id) == rec_.pendingWarmIDs.end()) {
        rec_.pendingWarmIDs.push_back(id);
      }
    }
    claim.waitOn = rec_.warmDoneCh;
    return claim;
  }
  claim.missing = std::move(missing);
  rec_.warming = true;
  // Copied here because done is moved into the claim two lines on; record and claim must share one
  // latch.
  rec_.warmDoneCh = done;
  rec_.warmCancel = std::move(cancel);
  claim.waitOn = std::move(done);
  claim.start = true;
  return claim;
}

// Gives the running warm-up the ids that came in meanwhile, less those whose record has since
// arrived. The queue is emptied, so the next call returns only newer ones.
std::vector<std::string> CrewEvidence::takeQueuedWarmIDs(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  std::vector<std::string> queued;
  if (rec_.generation != generation) return queued;
  for (const auto& id : rec_.pendingWarmIDs) {
    if (!rec_.coplayByGameID.contains(id)) queued.push_back(id);
  }
  rec_.pendingWarmIDs.clear();
  return queued;
}

void CrewEvidence::endWarmup(std::uint64_t generation, std::optional<TimePoint> warmedAt) {
  std::lock_guard lock(mu_);
  if (rec_.generation != generation) return;  // a reset owns the record now
  rec_.warming = false;
  rec_.warmCancel = nullptr;
  // Whatever is still queued is dropped, so takeQueuedWarmIDs has to be called before this.
  rec_.pendingWarmIDs.clear();
  if (warmedAt) rec_.coplayWarmedAt = *warmedAt;
}

void CrewEvidence::refreshFriendsIfStale(const net::Ctx& ctx, const lcu::Client* client) {
  if (client == nullptr) return;
  refreshFriendsIfStale(ctx, [client](const net::Ctx& c) { return lcu::FetchFriends(c, client); });
}

// Checks the age under the lock, fetches without it and locks again to store, so a slow client
// does not block the other methods.
void CrewEvidence::refreshFriendsIfStale(const net::Ctx& ctx, const FetchFriendsFn& fetch) {
  if (!fetch) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = rec_.generation;
    if (rec_.friendsFetchedAt != TimePoint{} && now() - rec_.friendsFetchedAt < kFriendsMaxAge) return;
  }
  net::Ctx limited = net::Ctx::within(kFriendsFetchTimeout, ctx.stop);
  // The earlier deadline wins: a caller with less time left than the fetch timeout is not made to
  // wait the full timeout.
  if (ctx.deadline && *ctx.deadline < *limited.deadline) limited.deadline = ctx.deadline;
  auto friends = fetch(limited);
  // A failed fetch keeps the old list and its old time, so the next call tries again instead of
  // waiting for the list to age.
  if (!friends) return;
  FriendIndexes ix = buildFriendIndexes(*friends);
  std::lock_guard lock(mu_);
  if (rec_.generation != gen) return;  // a reset came in between: the list belongs to the old session
  rec_.friendsByPUUID = std::move(ix.byPUUID);
  rec_.friendsByFullID = std::move(ix.byFullID);
  rec_.friendsByNormName = std::move(ix.byNormName);
  rec_.friendsByNormList = std::move(ix.byNormList);
  // Counts the list itself and not an index, since friends without a PUUID, or sharing a key,
  // would be missing there.
  rec_.friendsCount = static_cast<std::int64_t>(friends->size());
  // Stamped on arrival and not at the start, so the time spent fetching does not age the list.
  rec_.friendsFetchedAt = now();
}

}  // namespace vt::engine
