/*
 * Splits one old session file and one old archive into per-workspace files; the old files are read
 * but not changed. The manual path copies both whole, provided no account shows in either. The
 * account path first seeds the remarks file, reads the account's own remark back from it, and then
 * matches rounds and nights by PUUID or, for people without an account, by game name and remark.
 * The matched rounds are rebuilt into a new session, and an identity set gathered from them, plus
 * the roster if the account is in it, decides which memories come along. Claimed ids are only
 * returned, so the next call depends on the caller passing them in.
 */
#include "damage/files/legacy_migration.h"

#include <functional>
#include <string_view>
#include <utility>

#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"
#include "damage/roster/identity.h"
#include "damage/night/night.h"
#include "damage/files/remarks_file.h"
#include "damage/settle/report.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace vt::damage {
namespace {

// A destination may be written only when asking for it says "not there";
// any other answer (it exists, or the question failed) leaves it alone.
bool destinationMissing(const std::string& path) {
  auto st = platform::statPath(path);
  return !st && platform::isNotFound(st.error());
}

// A blank path, a failed read and undecodable content all end as nullopt, so callers cannot tell
// them apart and treat each as having no legacy session.
std::optional<persistedSession> readLegacySession(const std::string& path) {
  if (text::isBlank(path)) return std::nullopt;
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  auto decoded = decodeSessionFile(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The decoder gives a file without "version" version 1; the pure copy keeps
// such a file at 0, as it was.
std::optional<archiveFile> readLegacyArchive(const std::string& path) {
  if (text::isBlank(path)) return std::nullopt;
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  auto decoded = decodeArchiveFile(*bytes);
  if (!decoded) return std::nullopt;
  // The raw JSON is parsed a second time because the decoded struct cannot tell an absent version
  // from a written 1. Keys compare without regard to case, so "Version" counts as present too.
  bool hasVersion = false;
  if (auto raw = parseJson(*bytes); raw && raw->is_object()) {
    for (const auto& [key, _] : raw->items()) {
      if (text::equalFold(key, "version")) hasVersion = true;
    }
  }
  if (!hasVersion) decoded->Version = 0;
  return std::move(*decoded);
}

Status writeSession(const std::string& path, const persistedSession& s) {
  return platform::atomicWriteFile(path, encodeSessionFile(s), 0600);
}

Status writeArchive(const std::string& path, const archiveFile& a) {
  return platform::atomicWriteFile(path, encodeArchiveFile(a), 0600);
}

// Players of a round: of every group, then outside, then excluded.
void forEachRoundPlayer(const RoundResult& r, const std::function<bool(const SettledPlayer&)>& visit) {
  // A visitor that returns true ends the whole walk, not just the current list. Visitors that
  // search use this to stop at a hit; the one that gathers identities returns false to see
  // everybody.
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& p : g.Players) {
      if (visit(p)) return;
    }
  }
  for (const SettledPlayer& p : r.OutsidePlayers) {
    if (visit(p)) return;
  }
  for (const SettledPlayer& p : r.ExcludedPlayers) {
    if (visit(p)) return;
  }
}

// The PUUID a settled seat names: its own, else a PUUID-like player id.
std::string seatPUUID(const SettledPlayer& p) {
  std::string id = CleanPUUID(p.PUUID);
  // The fallback is limited to ids that look like a PUUID, so a local seat id does not pass for an
  // account.
  if (id.empty() && isLikelyPUUID(p.PlayerID)) id = CleanPUUID(p.PlayerID);
  return id;
}

bool hasAccountID(std::string_view puuid, std::string_view playerID) {
  return !CleanPUUID(puuid).empty() || isLikelyPUUID(playerID);
}

// Who the migrated account played with: the keys a memory entry may carry.
struct IdentitySets {
  // puuids holds cleaned ids and names holds normalised, non-empty ones, while the other two sets
  // hold plain text. A new insert has to keep to that form, or the lookups in owns stop matching.
  std::set<std::string> puuids, playerIDs, summonerIDs, names;

  void addName(std::string_view n) {
    std::string norm = normName(n);
    if (!norm.empty()) names.insert(std::move(norm));
  }
  // A seat whose player id is itself a PUUID lands in both playerIDs and puuids, so it is found by
  // hooks, which compare player ids, as well as by PUUID keys.
  void addSeat(const SettledPlayer& p) {
    if (!p.PlayerID.empty()) playerIDs.insert(p.PlayerID);
    if (std::string id = seatPUUID(p); !id.empty()) puuids.insert(std::move(id));
    addName(p.GameName);
    addName(p.Name);
  }
  void addRosterPlayer(const Player& p) {
    if (!p.ID.empty()) playerIDs.insert(p.ID);
    std::string id = CleanPUUID(p.PUUID);
    if (id.empty() && isLikelyPUUID(p.ID)) id = CleanPUUID(p.ID);
    if (!id.empty()) puuids.insert(std::move(id));
    addName(p.GameName);
    addName(p.Name);
    // Zero or less means no summoner id. Leaving it out keeps a key ending in "0" from being owned
    // by everyone who lacks one.
    if (p.SummonerID > 0) summonerIDs.insert(std::to_string(p.SummonerID));
  }

  // The key's prefix picks the set that answers, and an unknown prefix is owned by nobody. puuids
  // never receives an empty string, so a key that cleans to nothing matches no one.
  [[nodiscard]] bool owns(std::string_view key) const {
    auto rest = [&](std::string_view prefix) { return std::string(key.substr(prefix.size())); };
    if (key.starts_with(kKeyPUUID)) return puuids.contains(CleanPUUID(rest(kKeyPUUID)));
    if (key.starts_with(kKeySummonerID)) return summonerIDs.contains(rest(kKeySummonerID));
    if (key.starts_with(kKeyID)) {
      const std::string x = rest(kKeyID);
      return playerIDs.contains(x) || puuids.contains(CleanPUUID(x));
    }
    if (key.starts_with(kKeyGameName)) return names.contains(rest(kKeyGameName));
    if (key.starts_with(kKeyName)) return names.contains(rest(kKeyName));
    // This key holds a name with its tag, such as ben#cn1, and normalising reduces it to the form
    // kept in names. The two name keys above are looked up just as they are stored.
    if (key.starts_with(kKeyGameTag)) return names.contains(normName(rest(kKeyGameTag)));
    return false;
  }
};

// The side hooks and the four memories of the legacy session that concern
// the people in `sets`.
void carryMemories(const persistedSession& legacy, const IdentitySets& sets, persistedSession& out) {
  for (const SideHook& h : legacy.Hooks) {
    // A hook ties two players together, so both ends must be known; one familiar player is not
    // enough.
    if (sets.playerIDs.contains(h.PlayerAID) && sets.playerIDs.contains(h.PlayerBID)) out.Hooks.push_back(h);
  }
  for (const auto& [key, factor] : legacy.FactorMemory) {
    if (sets.owns(key)) out.FactorMemory[key] = factor;
  }
  // Account remarks live in the shared remarks file, not in a workspace.
  for (const auto& [key, alias] : legacy.AliasMemory) {
    if (!IsSharedAliasKey(key) && sets.owns(key)) out.AliasMemory[key] = alias;
  }
  for (const auto& [key, excluded] : legacy.ExcludedMemory) {
    // Entries stored as false are dropped instead of copied, so the new table holds nothing but
    // true.
    if (excluded && sets.owns(key)) out.ExcludedMemory[key] = true;
  }
  for (const auto& [key, entry] : legacy.KnownCrew) {
    // A crew entry may sit under a name key and still carry a PUUID, so the entry's own PUUID
    // gives it a second chance when the key is not owned.
    const std::string id = CleanPUUID(entry.PUUID);
    if (sets.owns(key) || (!id.empty() && sets.puuids.contains(id))) out.KnownCrew[key] = entry;
  }
}

std::string sessionDateOf(const RoundResult& latest, const persistedSession& legacy,
                          const std::string& legacySessionPath) {
  // What the round says about itself ranks above the legacy session's date, which speaks for the
  // whole file and perhaps for a night this account did not play. The file's modification time is
  // the last resort, and without it the date stays empty.
  if (std::string d = text::trim(latest.SessionDate); !d.empty()) return d;
  if (latest.PlayedAtMs > 0) return gameNightDate(fromUnixMillis(latest.PlayedAtMs));
  if (std::string d = text::trim(legacy.SessionDate); !d.empty()) return d;
  if (auto mod = platform::modTime(legacySessionPath)) return gameNightDate(*mod);
  return "";
}

// Takes the rounds by value because it renumbers them and then moves them into the result. There
// must be at least one; the caller checks this before calling.
persistedSession claimedSession(const persistedSession& legacy, std::vector<RoundResult> rounds,
                                const std::string& puuid, const std::string& gameName,
                                const std::string& legacySessionPath) {
  const bool withRoster = playersContainPUUID(legacy.Players, puuid);
  IdentitySets sets;
  sets.puuids.insert(puuid);
  // Player ids can be PUUIDs, and hooks are tested against playerIDs alone, so the account's PUUID
  // is entered there as well.
  sets.playerIDs.insert(puuid);
  sets.addName(gameName);
  for (const RoundResult& r : rounds) {
    forEachRoundPlayer(r, [&](const SettledPlayer& p) {
      sets.addSeat(p);
      return false;
    });
  }
  // When the account is not in the roster, people who merely sat there add nothing to the sets, so
  // their memories stay behind together with the roster itself.
  if (withRoster) {
    for (const Player& p : legacy.Players) sets.addRosterPlayer(p);
  }

  persistedSession out;
  out.Mode = legacy.Mode;
  out.OvernightDismissedDate = legacy.OvernightDismissedDate;
  out.TableSwitchDismissedSig = legacy.TableSwitchDismissedSig;
  out.LedgerRule = legacy.LedgerRule;
  // Groups, lock, lobby signature and source all describe this roster, so they travel with it or
  // not at all.
  if (withRoster) {
    out.Players = legacy.Players;
    out.Groups = legacy.Groups;
    out.GroupsLocked = legacy.GroupsLocked;
    out.LobbySig = legacy.LobbySig;
    out.RosterSource = legacy.RosterSource;
  }
  carryMemories(legacy, sets, out);

  // The last round stands as latest when none has a play time. Otherwise the greatest time wins
  // and a tie goes to the later index: with times 0, 500 and 500, index 0 is passed over, index 1
  // is taken, and index 2 then replaces it. An empty list would make this subtraction wrap around.
  std::size_t latest = rounds.size() - 1;
  bool timed = false;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    RoundResult& r = rounds[i];
    // The number has to be set before the text is built, because both kinds of report print it.
    // Claimed rounds 2, 4 and 5 become 1, 2 and 3, and their old texts would still show the old
    // numbers.
    r.RoundNumber = static_cast<std::int64_t>(i) + 1;
    r.ReportText = r.IsRemake ? remakeReportText(r.RoundNumber) : formatRoundReport(r);
    if (r.PlayedAtMs > 0 && (!timed || r.PlayedAtMs >= rounds[latest].PlayedAtMs)) {
      latest = i;
      timed = true;
    }
  }
  out.LastRoundAt = text::trim(rounds[latest].CreatedAt);
  out.SessionDate = sessionDateOf(rounds[latest], legacy, legacySessionPath);
  // This move comes last because the two fields above still read from rounds.
  out.History = std::move(rounds);
  return out;
}

// Used when the legacy history is empty, so the sets come from the roster alone. The dismissals,
// the session date and the last round time are left at their defaults.
persistedSession rosterOnlySession(const persistedSession& legacy) {
  IdentitySets sets;
  for (const Player& p : legacy.Players) sets.addRosterPlayer(p);
  persistedSession out;
  out.Mode = legacy.Mode;
  out.RosterSource = legacy.RosterSource;
  out.GroupsLocked = legacy.GroupsLocked;
  out.Players = legacy.Players;
  out.Groups = legacy.Groups;
  out.LobbySig = legacy.LobbySig;
  out.LedgerRule = legacy.LedgerRule;
  carryMemories(legacy, sets, out);
  return out;
}

std::string remarkOf(const std::string& remarksPath, const std::string& puuid) {
  const SharedRemarksRead read = ReadSharedRemarksFile(remarksPath);
  auto at = [&](const std::string& key) {
    auto it = read.remarks.find(key);
    return it == read.remarks.end() ? std::string() : text::trim(it->second);
  };
  // The PUUID key goes first; the id key is asked only when the first is missing or holds nothing
  // but blanks.
  std::string remark = at(std::string(kKeyPUUID) + puuid);
  if (remark.empty()) remark = at(std::string(kKeyID) + puuid);
  return remark;
}

}  // namespace

bool sessionHasAnyPUUID(const persistedSession& s) {
  // This roster source is enough by itself, even when no player carries an id.
  if (s.RosterSource == "lcu") return true;
  for (const Player& p : s.Players) {
    if (hasAccountID(p.PUUID, p.ID)) return true;
  }
  for (const RoundResult& r : s.History) {
    bool found = false;
    // The assignment inside the return does two jobs: it keeps the hit for the check after the
    // walk, and its value stops the walk.
    forEachRoundPlayer(r, [&](const SettledPlayer& p) { return found = hasAccountID(p.PUUID, p.PlayerID); });
    if (found) return true;
  }
  for (const auto& [key, entry] : s.KnownCrew) {
    if (key.starts_with(kKeyPUUID) || !CleanPUUID(entry.PUUID).empty()) return true;
  }
  return false;
}

bool archiveHasAnyPUUID(const archiveFile& a) {
  for (const ArchivedNight& night : a.Nights) {
    if (!night.People) continue;
    for (const ArchivedPerson& person : *night.People) {
      const std::string_view key = person.Key;
      if (key.starts_with(kKeyPUUID)) return true;
      // An id key counts only when it looks like a PUUID, so a local one such as id:manual_1_x
      // does not hold the archive back from the manual workspace.
      if (key.starts_with(kKeyID) && isLikelyPUUID(key.substr(kKeyID.size()))) return true;
    }
  }
  return false;
}

bool playersContainPUUID(const std::vector<Player>& roster, const std::string& puuid) {
  // Players without an account clean to an empty id, so without this check an empty puuid would
  // match them. A non-empty puuid must already be cleaned, since only the roster side is cleaned
  // here.
  if (puuid.empty()) return false;
  for (const Player& p : roster) {
    if (CleanPUUID(p.PUUID) == puuid || CleanPUUID(p.ID) == puuid) return true;
  }
  return false;
}

bool roundHasParticipant(const std::string& puuid, const std::string& gameName, const std::string& remark,
                         const RoundResult& round) {
  const std::string name = normName(gameName);
  const std::string note = normName(remark);
  bool match = false;
  forEachRoundPlayer(round, [&](const SettledPlayer& p) {
    if (const std::string id = seatPUUID(p); !id.empty()) {
      // A seat with an account is that account, whatever it is called.
      match = id == puuid;
    } else {
      const std::string shown = normName(p.Name);
      // The remark is compared with the shown name only, whereas the game name may match either
      // field. The tests for empty values keep a missing name or remark from matching a seat that
      // has no name.
      match = (!name.empty() && ((!p.GameName.empty() && normName(p.GameName) == name) || shown == name)) ||
              (!note.empty() && shown == note);
    }
    // match is overwritten at each seat, so the walk must end at the first hit or a later seat
    // would set it back to false.
    return match;
  });
  return match;
}

bool nightHasParticipant(const std::string& puuid, const std::string& gameName, const std::string& remark,
                         const ArchivedNight& night) {
  if (!night.People) return false;
  const std::string name = normName(gameName);
  const std::string note = normName(remark);
  for (const ArchivedPerson& person : *night.People) {
    const std::string_view key = person.Key;
    if (key == std::string(kKeyPUUID) + puuid || key == std::string(kKeyID) + puuid) return true;
    if (key.starts_with(kKeyPUUID)) {
      if (CleanPUUID(key.substr(kKeyPUUID.size())) == puuid) return true;
      // Another account's key rules out this person but not the night, so the loop goes on to the
      // next person without trying the name, which two accounts may share.
      continue;
    }
    if (key.starts_with(kKeyID) && isLikelyPUUID(key.substr(kKeyID.size()))) {
      if (CleanPUUID(key.substr(kKeyID.size())) == puuid) return true;
      continue;
    }
    // Only people whose key holds no account get this far. They match by a name key or by the
    // shown name, against the remark as well as the game name.
    const std::string shown = normName(person.Name);
    if (!note.empty() && (key == std::string(kKeyName) + note || shown == note)) return true;
    if (!name.empty() && (key == std::string(kKeyName) + name || shown == name)) return true;
  }
  return false;
}

Status ExtractLegacySharedRemarks(const std::string& legacySessionPath, const std::string& remarksPath) {
  if (text::isBlank(legacySessionPath) || text::isBlank(remarksPath)) return {};
  auto bytes = platform::readFile(legacySessionPath);
  if (!bytes) {
    if (platform::isNotFound(bytes.error())) return {};
    return std::unexpected(bytes.error());
  }
  auto legacy = decodeSessionFile(*bytes);
  if (!legacy) return {};

  RemarksTable collected;
  for (const auto& [key, value] : legacy->AliasMemory) {
    std::string v = text::trim(value);
    if (!v.empty() && IsSharedAliasKey(key)) collected[key] = std::move(v);
  }
  for (const Player& p : legacy->Players) {
    const std::string remark = text::trim(p.CustomName);
    if (remark.empty()) continue;
    for (const std::string& key : playerStrongAliasKeys(p)) {
      // try_emplace leaves a value from the alias memory in place, and when two roster players
      // share a key the earlier one keeps it.
      if (IsSharedAliasKey(key)) collected.try_emplace(key, remark);
    }
  }
  if (collected.empty()) return {};
  return SeedSharedRemarksFile(remarksPath, collected);
}

Result<bool> MigratePureManualLegacy(const std::string& legacySessionPath, const std::string& legacyArchivePath,
                                     const std::string& destSessionPath, const std::string& destArchivePath) {
  const auto session = readLegacySession(legacySessionPath);
  const auto archive = readLegacyArchive(legacyArchivePath);
  if (!session && !archive) return false;
  // Data that names an account waits for that account's first login.
  if ((session && sessionHasAnyPUUID(*session)) || (archive && archiveHasAnyPUUID(*archive))) return false;

  bool migrated = false;
  if (session && destinationMissing(destSessionPath)) {
    if (auto st = writeSession(destSessionPath, *session); !st) return std::unexpected(st.error());
    migrated = true;
  }
  // Each destination is judged separately. If this write fails, the session written above stays,
  // and a later run finds it there and copies only the archive.
  if (archive && destinationMissing(destArchivePath)) {
    if (auto st = writeArchive(destArchivePath, *archive); !st) return std::unexpected(st.error());
    migrated = true;
  }
  return migrated;
}

LegacyAccountMigration MigrateLegacyForPUUID(const std::string& legacySessionPath,
                                             const std::string& legacyArchivePath,
                                             const std::string& destSessionPath,
                                             const std::string& destArchivePath,
                                             const std::set<std::string>& claimedRoundIDs,
                                             const std::string& remarksPath, const std::string& puuidIn,
                                             const std::string& gameName,
                                             const std::set<std::string>& claimedNightIDs) {
  LegacyAccountMigration out;
  const std::string puuid = CleanPUUID(puuidIn);
  if (puuid.empty()) return out;

  (void)ExtractLegacySharedRemarks(legacySessionPath, remarksPath);
  // This must follow the extraction: a remark known only to the old session is in the shared file
  // by now and can help match seats without an account.
  const std::string remark = remarkOf(remarksPath, puuid);

  if (!text::isBlank(legacySessionPath) && destinationMissing(destSessionPath)) {
    const auto legacy = readLegacySession(legacySessionPath);
    // A session that names no account is the manual path's to copy, so it is left alone here even
    // if a name in it would match.
    if (legacy && sessionHasAnyPUUID(*legacy)) {
      std::optional<persistedSession> dest;
      // The roster-only path is open just for an empty history. If there are rounds but none can
      // be claimed, no session is written, whoever sits in the roster.
      if (!legacy->History.empty()) {
        std::vector<RoundResult> claimed;
        for (const RoundResult& r : legacy->History) {
          if (claimedRoundIDs.contains(r.ID) || !roundHasParticipant(puuid, gameName, remark, r)) continue;
          claimed.push_back(r);
        }
        if (!claimed.empty()) {
          std::vector<std::string> ids;
          // The ids are copied out first because the next statement moves the rounds away.
          for (const RoundResult& r : claimed) ids.push_back(r.ID);
          dest = claimedSession(*legacy, std::move(claimed), puuid, gameName, legacySessionPath);
          out.claimedRoundIDs = std::move(ids);
        }
      } else if (playersContainPUUID(legacy->Players, puuid)) {
        dest = rosterOnlySession(*legacy);
        out.rosterOnly = true;
      }
      if (dest) {
        if (auto st = writeSession(destSessionPath, *dest); !st) {
          out.error = st.error();
          return out;
        }
        out.sessionMigrated = true;
      }
    }
  }

  if (!text::isBlank(legacyArchivePath) && destinationMissing(destArchivePath)) {
    const auto legacy = readLegacyArchive(legacyArchivePath);
    if (legacy && !legacy->Nights.empty()) {
      archiveFile dest;
      // The filtered archive is a new file and gets version 1, even where readLegacyArchive
      // reports 0 for the source.
      dest.Version = 1;
      for (const ArchivedNight& night : legacy->Nights) {
        std::string id = archivedNightID(night);
        // The claimed set is asked first, so a night that two accounts played goes to whichever
        // claims it first.
        if (claimedNightIDs.contains(id) || !nightHasParticipant(puuid, gameName, remark, night)) continue;
        dest.Nights.push_back(night);
        out.claimedNightIDs.push_back(std::move(id));
      }
      if (!dest.Nights.empty()) {
        if (auto st = writeArchive(destArchivePath, dest); !st) {
          out.error = st.error();
          return out;
        }
        out.archiveMigrated = true;
      }
    }
  }
  return out;
}

}  // namespace vt::damage
