// The one-time move of an older release's single-folder data into the
// workspaces, remembered in legacy_migration_state.json so that no legacy
// round or night is copied twice or into two accounts.

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "common/json.h"
#include "common/text.h"
#include "damage/archive.h"
#include "damage/files/legacy_migration.h"
#include "damage/files/session_file.h"
#include "engine/room/room_pin.h"
#include "engine/seams.h"
#include "engine/workspaces/legacy_state.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

constexpr const char* kStateFile = "legacy_migration_state.json";
// Written only after a state file that could not be read was moved aside:
// what it had claimed is unknown, so no legacy data is handed out again.
constexpr const char* kClosedKey = "migrationClosed";

// For example, the ids a and b become {"a": true, "b": true}; readIDSet reverses it.
Json idSet(const std::set<std::string>& ids) {
  Json j = Json::object();
  for (const auto& id : ids) j[id] = true;
  return j;
}

// A set stored as an object whose members are the ids with the value true.
bool readIDSet(const Json& j, const char* key, std::set<std::string>& out) {
  auto it = j.find(key);
  // encodeState leaves empty sets out, so an absent member means an empty set and is no error.
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  for (const auto& [id, v] : it->items()) {
    // One wrong value fails the whole read, and decodeState then discards the ids gathered so far.
    // A false is accepted but adds nothing.
    if (!v.is_boolean()) return false;
    if (v.get<bool>()) out.insert(id);
  }
  return true;
}

// Adds to the record two facts about the file that readStateFile acts on itself and does not hand
// to its caller.
struct DecodedState {
  LegacyMigrationState state;
  bool closed = false;
  bool plainPin = false;  // an older file's "legacyPin": saved again sealed
};

// All or nothing: text that is not a JSON object, or a known member of the wrong type, yields
// std::nullopt. A half-read record would look as if rounds were still unclaimed, and they could be
// copied again.
std::optional<DecodedState> decodeState(std::string_view bytes) {
  auto parsed = parseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  DecodedState d;
  StoredPin pin;
  try {
    getOpt(*parsed, "manualMigrated", d.state.ManualMigrated);
    getOpt(*parsed, "legacyCloudClaimed", d.state.LegacyCloudClaimed);
    getOpt(*parsed, "legacyServerUrl", d.state.LegacyServerURL);
    getOpt(*parsed, "legacyRoomCode", d.state.LegacyRoomCode);
    pin = readStoredPin(*parsed, "legacyPinProtected", "legacyPin");
    getOpt(*parsed, kClosedKey, d.closed);
  } catch (const JsonTypeError&) {
    return std::nullopt;
  }
  if (!readIDSet(*parsed, "migratedAccounts", d.state.MigratedAccounts) ||
      !readIDSet(*parsed, "claimedRounds", d.state.ClaimedRounds) ||
      !readIDSet(*parsed, "claimedNights", d.state.ClaimedNights)) {
    return std::nullopt;
  }
  d.state.LegacyPin = std::move(pin.pin);
  d.plainPin = pin.plain;
  return d;
}

// Writes just what is set, so a record with nothing but the manual step done has a single member.
// The PIN goes out sealed or not at all: when sealing fails the whole encoding fails, and
// saveState leaves the file on disk as it was.
Result<std::string> encodeState(const LegacyMigrationState& s, bool closed) {
  Json j = Json::object();
  if (s.ManualMigrated) j["manualMigrated"] = true;
  if (!s.MigratedAccounts.empty()) j["migratedAccounts"] = idSet(s.MigratedAccounts);
  if (!s.ClaimedRounds.empty()) j["claimedRounds"] = idSet(s.ClaimedRounds);
  if (!s.ClaimedNights.empty()) j["claimedNights"] = idSet(s.ClaimedNights);
  if (s.LegacyCloudClaimed) j["legacyCloudClaimed"] = true;
  if (!s.LegacyServerURL.empty()) j["legacyServerUrl"] = s.LegacyServerURL;
  if (!s.LegacyRoomCode.empty()) j["legacyRoomCode"] = s.LegacyRoomCode;
  if (Status sealed = writeStoredPin(j, "legacyPinProtected", s.LegacyPin); !sealed) {
    return std::unexpected(sealed.error());
  }
  if (closed) j[kClosedKey] = true;
  return dumpIndented(j);
}

// The legacy rounds and nights some account's workspace already holds. A
// migration killed after writing an account's files and before saving the
// claims left them there unclaimed: they count as claimed all the same, so
// no later account copies them a second time.
void claimWhatWorkspacesHold(const std::string& dataDir, LegacyMigrationState& state) {
  // Gathers the ids in the root files first, then looks for them in the workspaces. With r1 and r2
  // in the legacy file and r1 and r9 in a workspace, r1 becomes claimed, while r9, which is no
  // legacy round, stays out of the record.
  std::set<std::string> rounds, nights;
  if (auto bytes = platform::readFile(dataPath(dataDir, std::string(damage::kSessionFileName)))) {
    if (auto legacy = damage::decodeSessionFile(*bytes)) {
      for (const auto& r : legacy->History) rounds.insert(r.ID);
    }
  }
  if (auto bytes = platform::readFile(dataPath(dataDir, std::string(damage::kArchiveFileName)))) {
    if (auto legacy = damage::decodeArchiveFile(*bytes)) {
      for (const auto& n : legacy->Nights) nights.insert(damage::archivedNightID(n));
    }
  }
  if (rounds.empty() && nights.empty()) return;
  // With `ec`, a missing accounts folder gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator(dataPath(dataDir, "accounts"), ec)) {
    const std::string id = dir.path().filename().string();
    // The manual workspace's share is tracked by ManualMigrated, not by claims.
    if (id == kManualWorkspace) continue;
    if (auto bytes = platform::readFile(accountSessionPath(dataDir, id))) {
      if (auto held = damage::decodeSessionFile(*bytes)) {
        for (const auto& r : held->History) {
          if (rounds.contains(r.ID)) state.ClaimedRounds.insert(r.ID);
        }
      }
    }
    if (auto bytes = platform::readFile(accountArchivePath(dataDir, id))) {
      if (auto held = damage::decodeArchiveFile(*bytes)) {
        for (const auto& n : held->Nights) {
          if (const std::string nid = damage::archivedNightID(n); nights.contains(nid)) state.ClaimedNights.insert(nid);
        }
      }
    }
  }
}

}  // namespace

// The caller holds mu_ and gets a copy; changes to it count once they go through saveState.
LegacyMigrationState LegacyMigration::readState() {
  // Once read, this process trusts its own copy: a save that failed must
  // not let a later switch forget what was claimed.
  if (cache_) return *cache_;
  cache_ = readStateFile();
  return *cache_;
}

// Three outcomes: no file gives an empty record, a decoded file gives its own, and anything else
// closes the migration. closed_ is set before saveState is called, because saveState writes it
// into the file.
LegacyMigrationState LegacyMigration::readStateFile() {
  const std::string path = dataPath(dataDir_, kStateFile);
  auto bytes = platform::readFile(path);
  // Just "not found" means a fresh start. Another read error leaves `decoded` empty and is handled
  // like a damaged file, since it may hold claims that cannot be seen.
  if (!bytes && platform::isNotFound(bytes.error())) return {};
  std::optional<DecodedState> decoded;
  if (bytes) decoded = decodeState(*bytes);
  if (!decoded) {
    // Which rounds it had handed out is lost: keep the file for the user and
    // hand out nothing more, rather than copy a round into a second account.
    closed_ = true;
    LegacyMigrationState fresh;
    // Makes prepareOnStart skip the manual copy; for accounts, migrateLocked checks closed_.
    fresh.ManualMigrated = true;
    auto moved = platform::moveAsideBroken(path, now());
    if (!moved) {
      notes_.emplace_back("error", "迁移记录 " + std::string(kStateFile) + " 无法读取，也无法另存: " + moved.error().message +
                          "；旧数据迁移已停止");
      // Stops later writes: the unreadable file is still in its place, and saveState would replace
      // it.
      held_ = true;
      return fresh;
    }
    notes_.emplace_back("warn", "迁移记录无法读取，已另存为 " + *moved + "；为免旧数据重复迁移，不再迁移旧数据");
    (void)saveState(fresh);
    return fresh;
  }
  closed_ = closed_ || decoded->closed;
  // encodeState writes no plain PIN member, so one save replaces the plain PIN with the sealed
  // one.
  if (decoded->plainPin) (void)saveState(decoded->state);
  return decoded->state;
}

// The cache is set first, so claims hold in this process even when the write fails. True means the
// record is on disk, which prepareOnStart needs to know before the plain PIN may go.
bool LegacyMigration::saveState(const LegacyMigrationState& state) {
  cache_ = state;
  if (dataDir_.empty() || held_) return false;
  auto bytes = encodeState(state, closed_);
  Status written = bytes ? platform::atomicWriteFile(dataPath(dataDir_, kStateFile), *bytes, 0600)
                         : Status(std::unexpected(bytes.error()));
  if (!written) notes_.emplace_back("error", "保存旧数据迁移记录失败: " + written.error().message);
  return written.has_value();
}

bool LegacyMigration::hasLegacyRootFiles() const {
  return platform::exists(dataPath(dataDir_, std::string(damage::kSessionFileName))) ||
         platform::exists(dataPath(dataDir_, std::string(damage::kArchiveFileName)));
}

bool LegacyMigration::prepareOnStart(const LegacyConfigRoom& room) {
  if (dataDir_.empty()) return false;
  const std::string& dataDir = dataDir_;
  const std::string& legacyServer = room.server;
  const std::string& legacyPin = room.pin;
  const std::string code = protocol::NormalizeRoomCode(room.roomCode);
  // Without a room code there is no room the PIN could belong to, so it need not be kept.
  bool pinSafe = code.empty();
  {
    std::lock_guard migration(mu_);
    const std::string remarks = remarksFilePath(dataDir);
    // Extracted just while the shared file does not exist, so a later start does not overwrite
    // remarks changed since.
    if (auto st = platform::statPath(remarks); !st && platform::isNotFound(st.error())) {
      (void)damage::ExtractLegacySharedRemarks(dataPath(dataDir, std::string(damage::kSessionFileName)), remarks);
    }
    LegacyMigrationState state = readState();
    bool changed = false;
    // The first legacy room recorded stays. For example, roomb with the PIN " 1234 " is kept as
    // ROOMB and 1234.
    if (!code.empty() && !state.LegacyCloudClaimed && state.LegacyRoomCode.empty()) {
      state.LegacyRoomCode = code;
      state.LegacyPin = text::trim(legacyPin);
      if (!text::isBlank(legacyServer)) state.LegacyServerURL = protocol::NormalizeServerURL(legacyServer);
      changed = true;
    }
    if (!state.ManualMigrated) {
      auto copied = damage::MigratePureManualLegacy(
          dataPath(dataDir, std::string(damage::kSessionFileName)),
          dataPath(dataDir, std::string(damage::kArchiveFileName)), accountSessionPath(dataDir, kManualWorkspace),
          accountArchivePath(dataDir, kManualWorkspace));
      // A failure leaves ManualMigrated unset, so the next start tries again; a success that
      // copied nothing still settles the step. The legacy room goes along when manual data was
      // copied, otherwise it waits for an account in migrateLocked.
      if (copied) {
        state.ManualMigrated = true;
        changed = true;
        if (*copied && !state.LegacyCloudClaimed && !state.LegacyRoomCode.empty()) {
          Status resaved;
          std::optional<BindingSetAside> aside;
          const bool found = readAccountCloudBinding(dataDir, kManualWorkspace, now(), &resaved, &aside).has_value();
          noteBindingSave(resaved);
          noteBindingSetAside(aside);
          // A binding the manual workspace already has is kept.
          if (!found) {
            noteBindingSave(saveAccountCloudBinding(
                dataDir, kManualWorkspace, {state.LegacyServerURL, state.LegacyRoomCode, state.LegacyPin, "", false},
                now()));
          }
          state.LegacyCloudClaimed = true;
        }
      }
    }
    // An unchanged record needs no write. A PIN that is not yet safe: the settings name ROOMB
    // while the record holds an unclaimed ROOMA, so the settings file keeps its PIN.
    const bool onDisk = !changed || saveState(state);
    // Claimed before: a workspace's binding holds the room and its PIN.
    pinSafe = pinSafe || (onDisk && (state.LegacyCloudClaimed || state.LegacyRoomCode == code));
  }
  // flushNotes locks mu_ itself, so the block above has to end first.
  flushNotes();
  // The settings file drops its plain PIN only once a sealed copy is on disk.
  return !text::isBlank(legacyPin) && pinSafe;
}

bool LegacyMigration::migrateAccount(const std::string& puuid, const std::string& accountID,
                                     const std::string& gameName) {
  // The manual workspace gets its share in prepareOnStart.
  if (dataDir_.empty() || accountID.empty() || accountID == kManualWorkspace) return false;
  bool migrated = false;
  {
    std::lock_guard migration(mu_);
    migrated = migrateLocked(puuid, accountID, gameName);
  }
  flushNotes();
  return migrated;
}

bool LegacyMigration::migrateLocked(const std::string& puuid, const std::string& accountID,
                                    const std::string& gameName) {
  const std::string& dataDir = dataDir_;
  LegacyMigrationState state = readState();
  if (state.MigratedAccounts.contains(accountID)) return false;

  bool migrated = false;
  // Once closed, no rounds or nights are copied, but the account is still marked below and can
  // still receive the legacy room.
  if (!closed_) {
    // Has to run before the copy, so that the claims passed to it include those a killed run did
    // not save.
    claimWhatWorkspacesHold(dataDir, state);
    const auto got = damage::MigrateLegacyForPUUID(
        dataPath(dataDir, std::string(damage::kSessionFileName)),
        dataPath(dataDir, std::string(damage::kArchiveFileName)), accountSessionPath(dataDir, accountID),
        accountArchivePath(dataDir, accountID), state.ClaimedRounds, remarksFilePath(dataDir), puuid, gameName,
        state.ClaimedNights);
    // Nothing is saved on this path, so the account stays unmarked, and the claims found above are
    // worked out again next time.
    if (got.error) return false;  // tried again at the next switch to this account
    state.ClaimedRounds.insert(got.claimedRoundIDs.begin(), got.claimedRoundIDs.end());
    state.ClaimedNights.insert(got.claimedNightIDs.begin(), got.claimedNightIDs.end());
    migrated = got.sessionMigrated || got.archiveMigrated;
  }
  // Marked even when nothing was copied, so the next login ends at the check at the top.
  state.MigratedAccounts.insert(accountID);

  // The room goes to the first account that takes legacy data. With Ann's rounds in the root
  // files, an account that has none there leaves the room for her. Once both root files are gone
  // or the migration is closed, nobody can qualify by data, and the next account migrated takes
  // it.
  if (!state.LegacyCloudClaimed && !state.LegacyRoomCode.empty() &&
      (migrated || closed_ || !hasLegacyRootFiles())) {
    Status resaved;
    std::optional<BindingSetAside> aside;
    auto have = readAccountCloudBinding(dataDir, accountID, now(), &resaved, &aside);
    noteBindingSave(resaved);
    noteBindingSetAside(aside);
    // A room the account already has is not overwritten. The legacy room counts as claimed either
    // way, so no later account gets it.
    if (!have || have->RoomCode.empty()) {
      noteBindingSave(saveAccountCloudBinding(
          dataDir, accountID, {state.LegacyServerURL, state.LegacyRoomCode, state.LegacyPin, "", false}, now()));
    }
    state.LegacyCloudClaimed = true;
  }
  (void)saveState(state);
  return migrated;
}

// Queued, since the caller holds mu_; flushNotes logs it later.
void LegacyMigration::noteBindingSave(const Status& saved) {
  if (!saved) notes_.emplace_back("error", "保存账号房间绑定失败: " + saved.error().message);
}

void LegacyMigration::noteBindingSetAside(const std::optional<BindingSetAside>& aside) {
  if (aside) notes_.push_back(bindingSetAsideLine(*aside));
}

// The caller must not hold mu_. The swap empties the queue under the lock, so a line is logged
// once, and the logging itself runs without the lock.
void LegacyMigration::flushNotes() {
  std::vector<std::pair<std::string, std::string>> notes;
  {
    std::lock_guard migration(mu_);
    notes.swap(notes_);
  }
  for (const auto& [level, message] : notes) services_.log(level, message);
}

TimePoint LegacyMigration::now() const { return services_.now(); }

}  // namespace vt::engine
