/*
 * Decides whether live telemetry is held back from the room by trying rules in a fixed order,
 * where the first one with an answer ends the search. Building the ladder indexes the friends, the
 * seats and the co-play window once, and the rules then look players up in those indexes. Seats
 * carry PUUIDs and are judged by them where possible, while a live line is judged by its name when
 * no seat supplies a PUUID for it. If no rule answers, the fallback tells "strangers" from "still
 * recognising" by whether a source of evidence was available.
 */
#include "engine/live/live_gate.h"

#include <algorithm>
#include <map>
#include <utility>

#include "common/identity.h"
#include "common/text.h"
#include "engine/postgame/crew_keys.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

// A missing tag conflicts with nothing, so a name match stands when either side lacks one. "CN1"
// against "EUW" is a conflict; "CN1" against "" is not.
bool tagsConflict(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && !text::equalFold(a, b);
}

// Teammate and enemy games of one side of the window, under the three keys.
struct CoplaySide {
  std::map<std::string, int> byPUUID;
  std::map<std::string, int> byFullID;
  // Games are kept per identity so that two people sharing a name don't add up: one game with each
  // gives two counts of 1, not one count of 2.
  std::map<std::string, std::map<std::string, int>> byName;  // name -> identity -> games

  void add(const lcu::CoplayMember& m) {
    const std::string puuid = CleanPUUID(m.PUUID);
    if (!puuid.empty()) ++byPUUID[puuid];
    if (auto full = fullCrewIDKey(m.DisplayName, m.TagLine); !full.empty()) ++byFullID[full];
    // Members without a PUUID pool their games under one prefixed key per name, which keeps them
    // apart from the games counted under a real PUUID.
    if (!m.NormName.empty()) ++byName[m.NormName][puuid.empty() ? "puuidless:" + m.NormName : puuid];
  }
};

int countIn(const std::map<std::string, int>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Two shared games are the minimum, and a tie still passes: 2 with and 2 against is strong, 3 with
// and 4 against is not, 1 with and 0 against is too few.
bool strong(int teammateGames, int enemyGames) { return teammateGames >= 2 && enemyGames <= teammateGames; }

struct Coplay {
  CoplaySide teammates;
  CoplaySide enemies;
  int countedGames = 0;

  [[nodiscard]] bool strongByPUUID(const std::string& k) const {
    return strong(countIn(teammates.byPUUID, k), countIn(enemies.byPUUID, k));
  }
  [[nodiscard]] bool strongByFullID(const std::string& k) const {
    return strong(countIn(teammates.byFullID, k), countIn(enemies.byFullID, k));
  }
  [[nodiscard]] bool strongByName(const std::string& name) const {
    auto it = teammates.byName.find(name);
    if (it == teammates.byName.end()) return false;
    auto en = enemies.byName.find(name);
    // Each identity behind the name is judged by itself, against enemy games of that same
    // identity, and one strong identity is enough.
    for (const auto& [identity, games] : it->second) {
      const int enemyGames = en == enemies.byName.end() ? 0 : countIn(en->second, identity);
      if (strong(games, enemyGames)) return true;
    }
    return false;
  }
};

// The two flags act separately: a custom game still counts its teammates, and a remake still
// counts its enemies unless it is custom as well. countedGames rises for a non-remake even if it
// lists nobody, because it later answers whether the window is a usable source.
Coplay countWindow(const std::vector<lcu::MatchCoplayRecord>& window) {
  Coplay c;
  for (const auto& rec : window) {
    if (!rec.IsCustom) {
      for (const auto& m : rec.EnemyCoPlayers) c.enemies.add(m);
    }
    if (!rec.IsRemake) {
      for (const auto& m : rec.CoPlayers) c.teammates.add(m);
      ++c.countedGames;
    }
  }
  return c;
}

// The seats' PUUIDs under what a live line carries: floor, full id,
// champion, and a name no other seat shares.
struct SeatIndex {
  std::map<std::int64_t, std::string> byFloor;
  std::map<std::string, std::string> byFullID;
  std::map<std::string, std::string> byChampion;
  std::map<std::string, std::string> byUniqueName;

  explicit SeatIndex(const std::vector<lcu::FloorEntry>& seats) {
    std::map<std::string, int> nameCounts;
    // Names are counted over all seats before any is indexed, including seats without a PUUID,
    // since such a seat makes a name ambiguous just the same.
    for (const auto& s : seats) ++nameCounts[normCrewName(s.SummonerName)];
    for (const auto& s : seats) {
      const std::string puuid = CleanPUUID(s.PUUID);
      if (puuid.empty()) continue;
      // emplace keeps the first entry, so when two seats share a floor, full id or champion the
      // earlier seat holds the key.
      if (s.Floor > 0) byFloor.emplace(s.Floor, puuid);
      if (auto full = fullCrewIDKey(s.SummonerName, s.TagLine); !full.empty()) byFullID.emplace(full, puuid);
      if (auto champ = text::lowerTrim(s.ChampionName); !champ.empty()) byChampion.emplace(champ, puuid);
      const std::string name = normCrewName(s.SummonerName);
      if (!name.empty() && nameCounts[name] == 1) byUniqueName.emplace(name, puuid);
    }
  }

  // Tries full id, floor, champion and then unique name, and returns the first hit. Seats without
  // a PUUID were not indexed, so an empty result means that no seat could identify the line, and
  // callers then judge it by name.
  [[nodiscard]] std::string livePUUID(const LiveTelemetryPlayer& p) const {
    auto look = [](const auto& m, const auto& k) -> std::string {
      auto it = m.find(k);
      return it == m.end() ? std::string() : it->second;
    };
    if (auto v = look(byFullID, fullCrewIDKey(p.SummonerName, "")); !v.empty()) return v;
    if (p.Floor > 0) {
      if (auto v = look(byFloor, p.Floor); !v.empty()) return v;
    }
    if (auto champ = text::lowerTrim(p.ChampionName); !champ.empty()) {
      if (auto v = look(byChampion, champ); !v.empty()) return v;
    }
    return look(byUniqueName, normCrewName(p.SummonerName));
  }
};

// A name matches a roster player by either of its keys: the game name (when
// it has one) or the shown name, which a remark may have changed.
bool rosterNameMatches(const std::string& key, const damage::Player& p) {
  // Without this check an empty key would equal the normalised form of an empty shown name and
  // match a nameless player.
  if (key.empty()) return false;
  return (!p.GameName.empty() && key == normCrewName(p.GameName)) || key == normCrewName(p.Name);
}

// Callers must pass a non-empty key and a player with a tag line; otherwise two keys that could
// not be built would compare equal.
bool rosterFullIDMatches(const std::string& key, const damage::Player& p) {
  return key == fullCrewIDKey(p.GameName, p.TagLine) || key == fullCrewIDKey(p.Name, p.TagLine);
}

class Ladder {
 public:
  Ladder(const LiveGateFacts& f, const std::vector<LiveTelemetryPlayer>& live, const AcquaintanceFn& known)
      : f_(f), live_(live), known_(known), seats_(f.seats), coplay_(countWindow(f.coplayWindow)) {
    buildFriendIndexes();
  }

  // The order matters. The lobby rule is the one rule here that can suppress, so it runs before
  // the evidence rules, and a confirmed solo lobby wins over a friend found in the seats. The two
  // settings above it win over the lobby in turn.
  LiveGateVerdict decide() const {
    if (f_.autoRecordSolo) return allow();
    if (f_.mode == MatchMode::kCustom10) return allow();
    if (auto v = lobbyRule()) return *v;
    if (rosterRule()) return allow();
    if (partyRule()) return allow();
    if (seatRule()) return allow();
    if (liveNameRule()) return allow();
    return noEvidence();
  }

 private:
  static LiveGateVerdict allow() { return {}; }

  std::optional<LiveGateVerdict> lobbyRule() const {
    if (!f_.lobby) return std::nullopt;
    const auto& lobby = *f_.lobby;
    // The limit itself still counts: a lobby 5400 s old is used, one 5401 s old is passed over.
    if (f_.now - lobby.ObservedAt > kLiveGateLobbyMaxAge) return std::nullopt;
    // Ids are compared when both are known, so a lobby latched before its game had an id still
    // applies.
    if (!lobby.GameID.empty() && !f_.expectedGameID.empty() && lobby.GameID != f_.expectedGameID) {
      return std::nullopt;
    }
    // Tested before the custom flag, so a lobby that is both confirmed solo and custom is
    // suppressed.
    if (lobby.SoloConfirmed) return LiveGateVerdict{true, kLiveGateSoloLobby};
    if (lobby.Members.size() >= 2 || lobby.IsCustom) return allow();
    return std::nullopt;
  }

  // When both PUUIDs are known they decide alone, so a renamed local player is still recognised
  // and a namesake is not. Name and tag line serve when either PUUID is missing.
  bool isLocalRosterPlayer(const damage::Player& p) const {
    const std::string puuid = CleanPUUID(p.PUUID);
    if (!f_.localPUUID.empty() && !puuid.empty()) return puuid == f_.localPUUID;
    if (!rosterNameMatches(f_.localNormName, p)) return false;
    return !tagsConflict(f_.localTagLine, text::trim(p.TagLine));
  }

  // An empty name is refused so that a nameless line isn't taken for the local player while the
  // local name is still unknown.
  bool isLocalLivePlayer(const LiveTelemetryPlayer& p, const std::string& livePUUID) const {
    if (!f_.localPUUID.empty() && !livePUUID.empty()) return livePUUID == f_.localPUUID;
    const std::string name = normCrewName(p.SummonerName);
    if (name.empty() || name != f_.localNormName) return false;
    return !tagsConflict(f_.localTagLine, extractCrewTagLine(p.SummonerName));
  }

  // Looks for a roster player other than the local one in this game, first among the seats, then
  // among live lines that no seat could identify.
  bool rosterRule() const {
    if (f_.placeholderRoster) return false;
    std::vector<const damage::Player*> active;
    std::vector<const damage::Player*> others;
    for (const auto& p : f_.players) {
      if (p.Excluded) continue;
      active.push_back(&p);
      if (!isLocalRosterPlayer(p)) others.push_back(&p);
    }
    // Both tests are needed: if the local player isn't recognised in a one-player roster, that
    // player lands in others, and the size test still rejects the roster.
    if (active.size() < 2 || others.empty()) return false;

    for (const auto& seat : f_.seats) {
      const std::string seatPUUID = CleanPUUID(seat.PUUID);
      if (!seatPUUID.empty() && !f_.localPUUID.empty() && seatPUUID == f_.localPUUID) continue;
      const std::string full = fullCrewIDKey(seat.SummonerName, seat.TagLine);
      const std::string name = normCrewName(seat.SummonerName);
      for (const auto* o : others) {
        const std::string otherPUUID = CleanPUUID(o->PUUID);
        // The strongest key that both sides have decides, and a mismatch there isn't retried with
        // a weaker key: Bob#EUW in a seat doesn't match Bob#CN1 in the roster, although the names
        // agree.
        bool match = false;
        if (!seatPUUID.empty() && !otherPUUID.empty()) {
          match = seatPUUID == otherPUUID;  // two ids decide alone
        } else if (!full.empty() && !o->TagLine.empty()) {
          match = rosterFullIDMatches(full, *o);
        } else {
          match = rosterNameMatches(name, *o);
        }
        if (match) return true;
      }
    }

    for (const auto& lp : live_) {
      const std::string livePUUID = seats_.livePUUID(lp);
      // A line with a PUUID belongs to a seat the loop above has already judged, so trying it
      // again by name could overturn a mismatch of ids.
      if (!livePUUID.empty() || isLocalLivePlayer(lp, livePUUID)) continue;
      const std::string full = fullCrewIDKey(lp.SummonerName, "");
      const std::string name = normCrewName(lp.SummonerName);
      const std::string tag = extractCrewTagLine(lp.SummonerName);
      for (const auto* o : others) {
        if (!full.empty() && !o->TagLine.empty()) {
          if (rosterFullIDMatches(full, *o)) return true;
          continue;
        }
        if (tagsConflict(tag, o->TagLine) || name.empty()) continue;
        if (rosterNameMatches(name, *o)) return true;
      }
    }
    return false;
  }

  // Two entries are required because the list can hold the local player, who alone proves no
  // party.
  bool partyRule() const {
    return f_.party && f_.party->HasPartyData &&
           (f_.party->SamePartyPUUIDs.size() >= 2 || f_.party->SamePartyNames.size() >= 2);
  }

  bool seatRule() const {
    for (const auto& seat : f_.seats) {
      const std::string puuid = CleanPUUID(seat.PUUID);
      if (puuid.empty() || puuid == f_.localPUUID) continue;
      if (friendsByPUUID_.contains(puuid)) return true;
      if (coplay_.strongByPUUID(puuid)) return true;
      std::string name = seat.SummonerName;
      // The tag is appended when the name doesn't already carry one: "Bob" with "CN1" is asked as
      // "Bob#CN1", and "Bob#CN1" stays as it is.
      if (!seat.SummonerName.empty() && !seat.TagLine.empty() && !text::contains(seat.SummonerName, "#")) {
        name = seat.SummonerName + "#" + seat.TagLine;
      }
      // The callback is tested first because calling an empty std::function throws.
      if (known_ && known_(puuid, name)) return true;
    }
    return false;
  }

  // Covers live lines without a seat PUUID, from the firmest evidence to the weakest:
  // acquaintance, friend by full id, friend by name, co-play by full id, co-play by name.
  bool liveNameRule() const {
    const bool sourcesSeen = f_.friendsFetched || coplay_.countedGames >= 1;
    for (const auto& lp : live_) {
      const std::string livePUUID = seats_.livePUUID(lp);
      if (!livePUUID.empty() || isLocalLivePlayer(lp, livePUUID)) continue;
      if (known_ && known_("", lp.SummonerName)) return true;
      if (!sourcesSeen) continue;

      const std::string full = fullCrewIDKey(lp.SummonerName, "");
      const std::string name = normCrewName(lp.SummonerName);
      const std::string tag = extractCrewTagLine(lp.SummonerName);
      if (!full.empty() && friendsByFullID_.contains(full)) return true;
      if (auto it = friendsByName_.find(name); it != friendsByName_.end()) {
        // Several friends can share a name, so one whose tag line doesn't conflict is enough.
        for (const auto& fr : it->second) {
          if (!tagsConflict(fr.TagLine, tag)) return true;
        }
      }
      if (!full.empty() && coplay_.strongByFullID(full)) return true;
      // Stops before the name counts, which may belong to someone else: a live Eve#CN9 must not
      // inherit the games played with Eve#CN3.
      if (!full.empty() && nameIsAmbiguous(full, name)) continue;
      if (!name.empty() && coplay_.strongByName(name)) return true;
    }
    return false;
  }

  // Another tag line of the same game name among the teammates: the name
  // alone could be either person.
  bool nameIsAmbiguous(const std::string& full, const std::string& name) const {
    // The "#" ends the name, so "eve" finds "eve#cn3" but not "evelyn#cn3".
    const std::string prefix = name + "#";
    for (const auto& [key, games] : coplay_.teammates.byFullID) {
      if (key != full && text::hasPrefix(key, prefix)) return true;
    }
    return false;
  }

  // Calling the others strangers takes a connected client, a known local PUUID and at least one
  // source that could have shown a friend. Short of that, a valid room gets the "recognising"
  // verdict, and without one the push is allowed.
  LiveGateVerdict noEvidence() const {
    const bool sourceAvailable =
        f_.friendsFetched || coplay_.countedGames >= 1 || (f_.party && f_.party->HasPartyData);
    if (f_.clientConnected && !f_.localPUUID.empty() && sourceAvailable) {
      return {true, kLiveGateSoloStrangers};
    }
    if (protocol::IsValidRoomCode(f_.roomCode)) return {true, kLiveGateRecognising};
    return allow();
  }

  // The friend indexes as the record keeps them, each completed from the
  // one-friend-per-name index where it lacks an entry.
  void buildFriendIndexes() {
    friendsByPUUID_ = f_.friends.byPUUID;
    friendsByFullID_ = f_.friends.byFullID;
    friendsByName_ = f_.friends.byNormList;
    for (const auto& [name, fr] : f_.friends.byNormName) {
      // emplace and try_emplace leave existing entries alone, so this pass fills gaps without
      // replacing a friend or a longer list.
      if (auto full = fullCrewIDKey(fr.GameName, fr.TagLine); !full.empty()) friendsByFullID_.emplace(full, fr);
      friendsByName_.try_emplace(name, std::vector<lcu::FriendInfo>{fr});
    }
  }

  // These three are references, so the caller's objects must outlive the ladder. They are also
  // declared before the indexes because members are initialised in declaration order.
  const LiveGateFacts& f_;
  const std::vector<LiveTelemetryPlayer>& live_;
  const AcquaintanceFn& known_;
  SeatIndex seats_;
  Coplay coplay_;
  std::map<std::string, lcu::FriendInfo> friendsByPUUID_;
  std::map<std::string, lcu::FriendInfo> friendsByFullID_;
  std::map<std::string, std::vector<lcu::FriendInfo>> friendsByName_;
};

}  // namespace

LiveGateVerdict decideLiveGate(const LiveGateFacts& facts, const std::vector<LiveTelemetryPlayer>& live,
                               const AcquaintanceFn& isAcquaintance) {
  // The temporary ladder lives until the end of this expression, and the verdict owns its reason
  // string, so no reference escapes.
  return Ladder(facts, live, isAcquaintance).decide();
}

}  // namespace vt::engine
