// Finished nights into the account's archive: building tonight's record,
// merging it with a stored table of the same date and crew, and the
// roll-over before the first game of a later game night.

#include "damage/archive.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "damage/files/remarks_file.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "damage/night/ledger_amounts.h"
#include "damage/night/night.h"
#include "damage/night/night_ledger.h"
#include "damage/night/person_key.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

constexpr unsigned kArchiveFileMode = 0600;

std::string clockHHMM(std::int64_t ms) {
  const vt::platform::LocalTm tm = vt::platform::toLocal(fromUnixMillis(ms));
  return fmt::format("{:02d}:{:02d}", tm.hour, tm.minute);
}

// One game as archived: its facts, ledger and player lines. Remakes get no
// player lines.
ArchivedRound archivedRoundOf(const RoundResult& r) {
  ArchivedRound g;
  g.RoundNumber = r.RoundNumber;
  g.GameID = r.GameID;
  g.CreatedAt = r.CreatedAt;
  g.PlayedAtMs = r.PlayedAtMs;
  g.DurationSec = r.DurationSec;
  g.Mode = r.Mode;
  g.QueueName = r.QueueName;
  g.IsRemake = r.IsRemake;
  g.Winners = r.WinnerLabels;
  g.Ledger = r.Ledger;
  g.LedgerNote = r.LedgerNote;
  if (r.IsRemake) return g;
  for (const SettledGroup& grp : r.Groups) {
    for (const SettledPlayer& p : grp.Players) {
      g.Players.push_back(ArchivedRoundPlayer{p.Name, p.ChampionName, p.RawDamage, grp.Label});
    }
  }
  for (const SettledPlayer& p : r.OutsidePlayers) {
    g.Players.push_back(ArchivedRoundPlayer{p.Name, p.ChampionName, p.RawDamage, std::string(kArchivedOutsideGroup)});
  }
  return g;
}

// What makes a stored game the same game as one of tonight's: the client's
// game id; without one the settlement instant; for old rounds without
// either the label, the format and every seat's damage.
std::string gameIdentity(const ArchivedRound& g) {
  if (std::string id = vt::text::trim(g.GameID); !id.empty()) return "game:" + id;
  if (g.PlayedAtMs > 0) return fmt::format("at:{}|{}|{}", g.PlayedAtMs, g.Mode, g.IsRemake);
  std::string out = fmt::format("label:{}|{}|{}|{}", g.CreatedAt, g.Mode, g.IsRemake, g.DurationSec);
  for (const ArchivedRoundPlayer& p : g.Players) out += fmt::format("|{}", p.RawDamage);
  return out;
}

bool isGameIDIdentity(std::string_view identity) { return vt::text::hasPrefix(identity, "game:"); }

// The identities of the stored games that one of tonight's games (of the
// night dated `date`) would repeat: a client game id on any date, other
// identities only on the same date.
std::set<std::string> storedIdentities(const archiveFile& file, const std::string& date) {
  std::set<std::string> stored;
  for (const ArchivedNight& n : file.Nights) {
    for (const ArchivedRound& g : n.Games) {
      std::string identity = gameIdentity(g);
      if (n.Date == date || isGameIDIdentity(identity)) stored.insert(std::move(identity));
    }
  }
  return stored;
}

}  // namespace

std::string EngineCore::archivePathLocked() const {
  if (storagePath.empty()) return {};
  return vt::platform::siblingPath(storagePath, std::string(kArchiveFileName));
}

Result<archiveFile> EngineCore::readArchiveLocked() const {
  const std::string path = archivePathLocked();
  if (path.empty()) return archiveFile{};
  auto bytes = vt::platform::readFile(path);
  if (!bytes) {
    if (vt::platform::isNotFound(bytes.error())) return archiveFile{};
    return fail(std::move(bytes.error()));
  }
  return decodeArchiveFile(*bytes);
}

Result<archiveFile> EngineCore::readArchiveForWriteLocked() {
  const std::string path = archivePathLocked();
  if (path.empty()) return archiveFile{};
  auto bytes = vt::platform::readFile(path);
  if (!bytes) {
    if (vt::platform::isNotFound(bytes.error())) return archiveFile{};
    return fail(std::move(bytes.error()));
  }
  auto decoded = decodeArchiveFile(*bytes);
  if (decoded) return decoded;
  // A file we cannot decode holds nights we could not rebuild: keep it under
  // another name, so that the next archiving starts a new file beside it.
  const Error& damaged = decoded.error();
  if (auto moved = vt::platform::moveAsideBroken(path, now())) {
    return fail(Error(fmt::format("{}（原文件已另存为 {}）", damaged.message, *moved), damaged.code));
  } else {
    return fail(Error(fmt::format("{}（也无法移开：{}）", damaged.message, moved.error().message),
                      damaged.code));
  }
}

Status EngineCore::writeArchiveLocked(std::int64_t version, std::vector<ArchivedNight> nights) {
  const std::string path = archivePathLocked();
  if (path.empty()) return {};
  sortArchivedNights(nights);
  std::string bytes;
  try {
    bytes = encodeArchiveFile(archiveFile{version, std::move(nights)});
  } catch (const Json::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
  if (auto st = vt::platform::atomicWriteFile(path, bytes, kArchiveFileMode); !st) return st;
  clearPersistFailureLocked("archive");
  return {};
}

std::optional<std::string> EngineCore::archivedGameDateLocked(std::string_view gameID) const {
  if (isDemo) return std::nullopt;
  return archiveFileGameDateLocked(gameID);
}

std::optional<std::string> EngineCore::archiveFileGameDateLocked(std::string_view gameID) const {
  const std::string id = vt::text::trim(gameID);
  if (id.empty()) return std::nullopt;
  const std::string path = archivePathLocked();
  if (path.empty()) return std::nullopt;
  // Asked before every ingest: the file is read again only when it is
  // another file than the one indexed (replaced, grown, touched).
  auto info = vt::platform::statPath(path);
  if (!info) return std::nullopt;
  std::lock_guard indexLock(archiveIndexMu);
  ArchiveGameIndex& index = archiveIndex;
  const bool current = index.path == path && index.fileID == info->fileID && index.size == info->size &&
                       index.modTime == info->modTime;
  if (!current) {
    auto file = readArchiveLocked();
    if (!file) return std::nullopt;
    index = ArchiveGameIndex{path, info->fileID, info->size, info->modTime, {}};
    for (const ArchivedNight& night : file->Nights) {
      for (const ArchivedRound& g : night.Games) index.dates.try_emplace(g.GameID, night.Date);
    }
  }
  if (auto it = index.dates.find(id); it != index.dates.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> Engine::ArchivedGameDate(std::string_view gameID) const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.archivedGameDateLocked(gameID);
}

ArchivedNight buildArchivedNight(const RoundList& rounds, std::string_view sessionDate,
                                 const LedgerRule& rule, TimePoint now) {
  ArchivedNight night;

  night.Date = sessionDate;
  if (night.Date.empty()) {
    for (auto it = rounds.rbegin(); it != rounds.rend(); ++it) {
      if (std::string d = vt::text::trim(it->SessionDate); !d.empty()) {
        night.Date = std::move(d);
        break;
      }
    }
  }
  if (night.Date.empty()) night.Date = gameNightDate(now);
  night.ID = night.Date;

  const NightLedger ledger = computeNightLedger(rule, rounds, sessionDate);
  night.Transfers = ledger.Transfers;

  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  for (const RoundResult& r : rounds) {
    if (r.PlayedAtMs <= 0) continue;
    if (startMs == 0 || r.PlayedAtMs < startMs) startMs = r.PlayedAtMs;
    const std::int64_t end =
        saturateAmount(static_cast<WideAmount>(r.PlayedAtMs) + static_cast<WideAmount>(r.DurationSec) * 1000);
    endMs = std::max(endMs, end);
  }
  if (startMs > 0 && endMs > 0) {
    night.StartMs = startMs;
    night.EndMs = endMs;
    night.StartTime = clockHHMM(startMs);
    night.EndTime = clockHHMM(endMs);
    night.TableLabel =
        night.StartTime == night.EndTime ? night.StartTime : night.StartTime + "–" + night.EndTime;
  } else if (!rounds.empty()) {
    night.StartTime = vt::text::trim(rounds.front().CreatedAt);
    night.EndTime = vt::text::trim(rounds.back().CreatedAt);
    night.TableLabel = !night.StartTime.empty() && !night.EndTime.empty() && night.StartTime != night.EndTime
                           ? night.StartTime + "–" + night.EndTime
                           : night.EndTime;
  }

  night.ArchivedAt = vt::platform::formatRFC3339Local(now);
  night.Unit = rule.Unit;

  std::vector<ArchivedPerson> people;
  std::map<std::string, std::size_t> index;
  auto personFor = [&](const std::string& key) -> ArchivedPerson& {
    auto [it, added] = index.try_emplace(key, people.size());
    if (added) people.push_back(ArchivedPerson{.Key = key});
    return people[it->second];
  };
  auto count = [&](const SettledPlayer& p, bool won) {
    ArchivedPerson& person = personFor(personKey(p));
    person.Name = p.Name;
    person.Games = saturatingAdd(person.Games, 1);
    if (won) person.Wins = saturatingAdd(person.Wins, 1);
    person.TotalRaw = saturatingAdd(person.TotalRaw, p.RawDamage);
    person.MaxRaw = std::max(person.MaxRaw, p.RawDamage);
  };
  for (const RoundResult& r : rounds) {
    night.Games.push_back(archivedRoundOf(r));
    if (r.IsRemake) {
      ++night.Remakes;
      continue;
    }
    ++night.Rounds;
    for (const SettledGroup& g : r.Groups) {
      for (const SettledPlayer& p : g.Players) count(p, g.IsWinner);
    }
    for (const SettledPlayer& p : r.OutsidePlayers) count(p, false);
  }
  for (const LedgerBalance& b : ledger.Balances) {
    if (auto it = index.find(b.Key); it != index.end()) {
      people[it->second].Net = b.Net;
    } else {
      index.emplace(b.Key, people.size());
      people.push_back(ArchivedPerson{.Key = b.Key, .Name = b.Name, .Net = b.Net});
    }
  }
  if (!people.empty()) {
    sortArchivedPeople(people);
    night.People = std::move(people);
  }
  return night;
}

ArchivedNight EngineCore::buildArchivedNightLocked() const {
  return buildArchivedNight(night.history, night.sessionDate, night.ledgerRule, now());
}

ArchivedNight EngineCore::withCurrentRemarksLocked(ArchivedNight archived) const {
  return withCurrentRemarks(std::move(archived), night.aliasMemory);
}

ArchivedNight withCurrentRemarks(ArchivedNight archived, const std::map<std::string, std::string>& aliasMemory) {
  if (!archived.People) return archived;
  bool changed = false;
  std::vector<ArchivedPerson> relabelled = *archived.People;
  for (ArchivedPerson& p : relabelled) {
    if (!vt::text::hasPrefix(p.Key, kPersonKeyPUUID) && !vt::text::hasPrefix(p.Key, kPersonKeyID)) continue;
    auto it = aliasMemory.find(p.Key);
    if (it == aliasMemory.end()) continue;
    std::string remark = vt::text::trim(it->second);
    if (remark.empty()) continue;
    std::string key = std::string(kPersonKeyName) + normName(remark);
    if (key != p.Key || remark != p.Name) changed = true;
    p.Key = std::move(key);
    p.Name = std::move(remark);
  }
  if (!changed) return archived;

  std::vector<ArchivedPerson> folded;
  for (ArchivedPerson& p : relabelled) {
    auto it = std::find_if(folded.begin(), folded.end(), [&](const ArchivedPerson& f) { return f.Key == p.Key; });
    if (it == folded.end()) {
      folded.push_back(std::move(p));
      continue;
    }
    it->Games = saturatingAdd(it->Games, p.Games);
    it->Wins = saturatingAdd(it->Wins, p.Wins);
    it->Net = saturatingAdd(it->Net, p.Net);
    it->TotalRaw = saturatingAdd(it->TotalRaw, p.TotalRaw);
    it->MaxRaw = std::max(it->MaxRaw, p.MaxRaw);
  }
  sortArchivedPeople(folded);
  archived.Transfers = settleBalances(archivedBalances(folded));
  archived.People = std::move(folded);
  return archived;
}

Status EngineCore::archiveNightLocked() {
  if (isDemo || night.history.empty()) return {};

  auto read = readArchiveForWriteLocked();
  if (!read) return fail(std::move(read.error()));
  archiveFile file = std::move(*read);

  ArchivedNight current = buildArchivedNightLocked();

  // Games already in the archive (tonight was archived before, but the
  // cleared session never reached the disk) are not stored a second time.
  const std::set<std::string> stored = storedIdentities(file, current.Date);
  if (!stored.empty()) {
    RoundList fresh;
    for (std::size_t i = 0; i < night.history.size(); ++i) {
      if (!stored.contains(gameIdentity(current.Games[i]))) fresh.push_back(night.history[i]);
    }
    if (fresh.empty()) return {};
    if (fresh.size() < night.history.size()) {
      // The record of the new games only.
      current = buildArchivedNight(fresh, night.sessionDate, night.ledgerRule, now());
      // Numbered as a night of their own, so that a merge puts them after
      // the games already stored.
      for (std::size_t i = 0; i < current.Games.size(); ++i) {
        current.Games[i].RoundNumber = static_cast<std::int64_t>(i) + 1;
      }
    }
  }

  std::set<std::string> usedIDs;
  std::int64_t sameDate = 0;
  bool merged = false;
  for (ArchivedNight& n : file.Nights) {
    if (n.ID.empty()) n.ID = n.Date;
    usedIDs.insert(n.ID);
    if (n.Date != current.Date) continue;
    ++sameDate;
    if (merged) continue;
    ArchivedNight storedNow = withCurrentRemarksLocked(n);
    if (sameTableForArchive(storedNow, withCurrentRemarksLocked(current))) {
      n = mergeNights(storedNow, current);
      merged = true;
    }
  }
  if (!merged) {
    if (sameDate > 0 || usedIDs.contains(current.Date)) {
      for (std::int64_t k = 2;; ++k) {
        std::string id = fmt::format("{}#{}", current.Date, k);
        if (!usedIDs.contains(id)) {
          current.ID = std::move(id);
          break;
        }
      }
    } else {
      current.ID = current.Date;
    }
    file.Nights.push_back(std::move(current));
  }
  return writeArchiveLocked(file.Version, std::move(file.Nights));
}

bool EngineCore::completeInterruptedArchivingLocked() {
  if (isDemo || night.history.empty()) return false;
  auto file = readArchiveLocked();
  if (!file || file->Nights.empty()) return false;
  const ArchivedNight current = buildArchivedNightLocked();
  const std::set<std::string> stored = storedIdentities(*file, current.Date);
  for (const ArchivedRound& g : current.Games) {
    if (!stored.contains(gameIdentity(g))) return false;
  }
  // Every game of tonight is in the archive already: the archiving finished
  // but the cleared session never reached the disk. Finish it, or tonight
  // would show these games again and the archive view count them twice.
  clearNightLocked();
  persistLocked();
  return true;
}

void EngineCore::clearNightLocked() {
  night.history.clear();
  night.activeRoundID.clear();
  night.sessionDate.clear();
  night.lastRoundAt.clear();
  night.overnightDismissedDate.clear();
  tableSwitchDismissedSig.clear();
}

void EngineCore::rollNightIfNeededLocked() {
  if (isDemo || night.history.empty() || night.sessionDate.empty()) return;
  const std::string today = todayDateStr();
  if (!(night.sessionDate < today) || night.overnightDismissedDate == today) return;
  if (auto st = archiveNightLocked(); !st) {
    // The game about to be settled joins the old night; the next roll-over
    // tries again. The panel shows why.
    recordPersistFailureLocked("archive", st.error());
    return;
  }
  clearNightLocked();
  // Written at once: a session file still holding the archived night would
  // bring it back after a restart.
  persistLocked();
}

}  // namespace vt::damage
