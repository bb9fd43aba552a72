// Banned augments of a finished game: a player's own picks and the hits the
// client readers detected, given to the roster player they belong to.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/augments.h"
#include "common/identity.h"
#include "common/text.h"
#include "damage/roster/identity.h"
#include "damage/settle/ingest.h"

namespace vt::damage {

// Checks augment ids against the banned table and sorts the hits into two lists, one keyed by
// roster player id and one flat list for the round. attributeIngestBannedAugments first collects
// the own picks of counted players, then passes detected hits through ownerOf, which looks for a
// seat by PUUID, then by exact name, then by bare name. A shared Collector drops repeats across
// both passes. A hit without an owner lands in the round's list alone, and a hit owned by an
// excluded player in neither.
std::vector<BannedAugmentHit> ownBannedAugmentHits(const std::vector<std::int64_t>& augments,
                                                   const std::string& summonerName, const std::string& puuid) {
  std::vector<BannedAugmentHit> out;
  const auto& table = bannedAugmentTable();
  for (std::int64_t id : augments) {
    auto it = table.find(id);
    if (it == table.end()) continue;
    out.push_back(BannedAugmentHit{summonerName, puuid, id, it->second.CNName});
  }
  return out;
}

namespace {


// Keeps the first hit for a key and drops later ones, so the order of the add calls decides which
// name and PUUID survive. The two lists have separate keys, and each is fed by its own call.
class Collector {
 public:
  void addForPlayer(const std::string& id, const BannedAugmentHit& hit) {
    if (!seenByPlayer_[id].insert(hit.AugmentID).second) return;
    out_.byPlayer[id].push_back(hit);
  }
  void addToRound(const std::string& owner, const BannedAugmentHit& hit) {
    // The owner is part of the key: p1 and p2 with augment 7 give "p1:7" and "p2:7" and both stay,
    // while a second "p1:7" is dropped.
    if (!roundKeys_.insert(fmt::format("{}:{}", owner, hit.AugmentID)).second) return;
    out_.round.push_back(hit);
  }
  BannedAugmentAttribution take() { return std::move(out_); }

 private:
  BannedAugmentAttribution out_;
  std::map<std::string, std::set<std::int64_t>> seenByPlayer_;
  std::set<std::string> roundKeys_;
};

// Whether a hit naming `hitName` (as detected) with `hitPUUID` (cleaned) may
// be this player's at all.
bool compatible(const Player& p, const std::string& hitPUUID, const std::string& hitName) {
  return !puuidConflicts(hitPUUID, p.PUUID) && !tagLineConflicts(hitName, p.TagLine);
}

// Returns an index into roster. Excluded players are searched too, so the caller can drop their
// hits instead of listing them as unmatched. A PUUID that fits no seat does not end the search:
// the name steps follow, with compatible() ruling out players whose PUUID or tag conflicts.
std::optional<std::size_t> ownerOf(const std::vector<Player>& roster,
                                   const std::map<std::string, MatchIngestPlayer>& matches,
                                   const BannedAugmentHit& hit) {
  const std::string puuid = CleanPUUID(hit.PUUID);
  if (!puuid.empty()) {
    for (std::size_t i = 0; i < roster.size(); ++i) {
      if (!roster[i].PUUID.empty() && roster[i].PUUID == puuid) return i;
    }
  }

  if (const std::string wanted = vt::text::lowerTrim(hit.SummonerName); !wanted.empty()) {
    for (std::size_t i = 0; i < roster.size(); ++i) {
      const Player& p = roster[i];
      if (!compatible(p, puuid, hit.SummonerName)) continue;
      std::vector<std::string> forms;
      auto m = matches.find(p.ID);
      forms.push_back(m == matches.end() ? std::string() : vt::text::lowerTrim(m->second.SummonerName));
      forms.push_back(vt::text::lowerTrim(p.GameName));
      forms.push_back(vt::text::lowerTrim(p.Name));
      if (!p.TagLine.empty()) {
        forms.push_back(vt::text::lowerTrim(p.GameName + "#" + p.TagLine));
        forms.push_back(vt::text::lowerTrim(p.Name + "#" + p.TagLine));
      }
      for (const std::string& f : forms) {
        if (f == wanted) return i;
      }
    }
  }

  // A bare name decides only when it points at one player.
  if (const std::string wanted = normName(hit.SummonerName); !wanted.empty()) {
    std::optional<std::size_t> only;
    int found = 0;
    for (std::size_t i = 0; i < roster.size(); ++i) {
      const Player& p = roster[i];
      if (!compatible(p, puuid, hit.SummonerName)) continue;
      const bool byGame = !p.GameName.empty() && normName(p.GameName) == wanted;
      // A player fitting by both names still counts once, so found counts players, not names; at
      // two or more the hit stays without an owner.
      if (byGame || normName(p.Name) == wanted) {
        only = i;
        ++found;
      }
    }
    if (found == 1) return only;
  }
  return std::nullopt;
}

}  // namespace

BannedAugmentAttribution attributeIngestBannedAugments(const std::vector<Player>& roster,
                                                       const std::map<std::string, MatchIngestPlayer>& matches,
                                                       const std::vector<BannedAugmentHit>& detected) {
  Collector c;

  // Own picks first, so that the same pick detected again keeps the
  // roster's name and PUUID in the round's list.
  for (const Player& p : roster) {
    if (p.Excluded) continue;
    auto m = matches.find(p.ID);
    if (m == matches.end()) continue;
    for (const BannedAugmentHit& hit : ownBannedAugmentHits(m->second.Augments, p.Name, p.PUUID)) {
      c.addForPlayer(p.ID, hit);
      c.addToRound(p.ID, hit);
    }
  }

  for (const BannedAugmentHit& hit : detected) {
    const std::optional<std::size_t> owner = ownerOf(roster, matches, hit);
    if (!owner) {
      // The name as detected stands in for the owner, so one augment is listed once per unknown
      // name.
      c.addToRound("unmatched:" + hit.SummonerName, hit);
      continue;
    }
    const Player& p = roster[*owner];
    if (p.Excluded) continue;
    BannedAugmentHit mine = hit;
    for (const Player& q : roster) {
      if (q.ID == p.ID) {
        mine.SummonerName = q.Name;
        break;
      }
    }
    c.addForPlayer(p.ID, mine);
    c.addToRound(p.ID, mine);
  }
  return c.take();
}

}  // namespace vt::damage
