// The one door this folder's white-box tests have into an engine's core: a
// few named probes for what the public operations cannot show. Only
// *_test.cpp files include it; everything else, and every test that can,
// goes through the public operations.
#pragma once

#include "damage/engine.h"
#include "damage/engine_core.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vt::damage {

// What the engine remembers of people beyond tonight's roster, by person key.
struct Memories {
  std::map<std::string, Factor> factors;
  std::map<std::string, std::string> remarks;
  std::map<std::string, bool> excluded;
  std::map<std::string, KnownCrewEntry> knownCrew;
};

// The night's clock and the signatures that decide prompts and lobby merges.
struct NightMarks {
  std::string sessionDate;
  std::string lastRoundAt;
  std::string overnightDismissedDate;
  std::string tableSwitchDismissedSig;
  std::string lobbySig;
};

class EngineTestPeer {
 public:
  // The night as the panel is shown it, built now rather than taken from
  // the revision's shared copy, so that a change made without a new
  // revision still shows.
  static StateSnapshot freshSnapshot(const Engine& e) {
    std::shared_lock lock(e.core_->mu);
    return e.core_->buildSnapshotLocked();
  }
  // Edits made straight on the core reach the snapshot's readers with the
  // next change; this hands them over now, as a change would, without a
  // new revision.
  static void publishEdits(Engine& e) {
    std::unique_lock lock(e.core_->mu);
    e.core_->publishLocked();
  }
  static Memories memories(const Engine& e) {
    std::shared_lock lock(e.core_->mu);
    const NightState& n = e.core_->night;
    return {n.factorMemory, n.aliasMemory, n.excludedMemory, n.knownCrew};
  }
  static NightMarks marks(const Engine& e) {
    std::shared_lock lock(e.core_->mu);
    const EngineCore& c = *e.core_;
    return {c.night.sessionDate, c.night.lastRoundAt, c.night.overnightDismissedDate, c.tableSwitchDismissedSig,
            c.lobbySig};
  }
  // Points the shown round at an id no public operation would take (a round
  // since gone), for the fallbacks that guard against it.
  static void pointSelectionAt(Engine& e, std::string roundID) {
    std::unique_lock lock(e.core_->mu);
    e.core_->night.activeRoundID = std::move(roundID);
    e.core_->publishLocked();
  }

  // Takes a player off the roster the way no operation does: each of them
  // drops a vote on its target, and the vote's count must not trust that.
  static void dropFromRosterKeepingVote(Engine& e, const std::string& playerID) {
    std::unique_lock lock(e.core_->mu);
    std::erase_if(e.core_->night.players, [&](const Player& p) { return p.ID == playerID; });
    e.core_->publishLocked();
  }

  // Marks a client-made roster as not yet confirmed by the lobby while it is
  // empty, which no operation leaves behind (a load marks only a roster it
  // read), for the steps that must still clear the mark.
  static void markLCURosterUnconfirmed(Engine& e) {
    std::unique_lock lock(e.core_->mu);
    e.core_->lcuRosterUnconfirmed = true;
    e.core_->publishLocked();
  }

  // A remark stored as is, blank or padded, as no operation or file read
  // leaves it (both trim and drop blanks), for the readers that still must.
  static void putRemark(Engine& e, const std::string& key, std::string remark) {
    std::unique_lock lock(e.core_->mu);
    e.core_->night.aliasMemory[key] = std::move(remark);
    e.core_->publishLocked();
  }

  // Changes the seated players' details (or empties the roster) without the
  // memories that every operation writes along with such a change, for the
  // steps that must put those memories away themselves.
  static void editSeatsUnremembered(Engine& e, const std::function<void(std::vector<Player>&)>& edit) {
    std::unique_lock lock(e.core_->mu);
    edit(e.core_->night.players);
    e.core_->publishLocked();
  }

  // Forgets the real night held behind a shown demo, which no operation
  // does, for the way out that then reads the workspace's file again.
  static void dropDemoStash(Engine& e) {
    std::unique_lock lock(e.core_->mu);
    e.core_->realStash.reset();
    e.core_->publishLocked();
  }

  // The play-time stamp on a round of the test's own under the engine's
  // clock: the settling roads stamp only rounds they made themselves.
  static void stampPlayedAt(const Engine& e, RoundResult& round, std::int64_t playedAtMs, bool setLabel) {
    std::shared_lock lock(e.core_->mu);
    e.core_->stampRoundPlayedAtLocked(round, playedAtMs, setLabel);
  }

  // Seats a whole night exactly as given, its rounds with the ledger lines
  // and reports they carry (a load rebuilds those), and saves it as a change
  // with remarks to write does: the one way to put every field of the file
  // into one save.
  static void saveNightAsIs(Engine& e, NightState night, std::string lobbySig, std::string tableSwitchDismissedSig) {
    std::unique_lock lock(e.core_->mu);
    EngineCore& c = *e.core_;
    c.night = std::move(night);
    c.lobbySig = std::move(lobbySig);
    c.tableSwitchDismissedSig = std::move(tableSwitchDismissedSig);
    c.remarksDirty = true;
    c.persistLocked();
  }

  // The roll-over check each settlement makes before it settles, on its
  // own: the settlement's own game and save would hide what it did.
  static void rollNightOver(Engine& e) {
    std::unique_lock lock(e.core_->mu);
    e.core_->rollNightIfNeededLocked();
  }
};

inline StateSnapshot freshSnapshot(const Engine& e) { return EngineTestPeer::freshSnapshot(e); }
inline void publishEdits(Engine& e) { EngineTestPeer::publishEdits(e); }
inline Memories memories(const Engine& e) { return EngineTestPeer::memories(e); }
inline NightMarks marks(const Engine& e) { return EngineTestPeer::marks(e); }
inline void pointSelectionAt(Engine& e, std::string roundID) { EngineTestPeer::pointSelectionAt(e, std::move(roundID)); }
inline void dropFromRosterKeepingVote(Engine& e, const std::string& playerID) {
  EngineTestPeer::dropFromRosterKeepingVote(e, playerID);
}
inline void markLCURosterUnconfirmed(Engine& e) { EngineTestPeer::markLCURosterUnconfirmed(e); }
inline void putRemark(Engine& e, const std::string& key, std::string remark) {
  EngineTestPeer::putRemark(e, key, std::move(remark));
}
inline void editSeatsUnremembered(Engine& e, const std::function<void(std::vector<Player>&)>& edit) {
  EngineTestPeer::editSeatsUnremembered(e, edit);
}
inline void dropDemoStash(Engine& e) { EngineTestPeer::dropDemoStash(e); }
inline void stampPlayedAt(const Engine& e, RoundResult& round, std::int64_t playedAtMs, bool setLabel) {
  EngineTestPeer::stampPlayedAt(e, round, playedAtMs, setLabel);
}
inline void saveNightAsIs(Engine& e, NightState night, std::string lobbySig, std::string tableSwitchDismissedSig) {
  EngineTestPeer::saveNightAsIs(e, std::move(night), std::move(lobbySig), std::move(tableSwitchDismissedSig));
}
inline void rollNightOver(Engine& e) { EngineTestPeer::rollNightOver(e); }

}  // namespace vt::damage
