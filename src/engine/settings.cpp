/*
 * Loads the settings file once at construction and afterwards serves the settings from memory,
 * writing the whole file again for each saved change. A setter changes `cfg_` under `mu_` and
 * calls `commitLocked`, which encodes and numbers the bytes, releases `mu_` and queues on
 * `writeMu_`. `writeNewest` then writes the latest encoding, so one write can serve several
 * waiting callers. A file that could not be read at the start is moved aside before the first
 * write replaces it.
 */
#include "engine/settings.h"

#include <mutex>
#include <utility>

#include "common/text.h"
#include "engine/seams.h"
#include "engine/status.h"
#include "platform/files.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

using protocol::kDefaultServerOrigin;
using protocol::NormalizeRoomCode;
using protocol::NormalizeServerURL;

// What a settings file gave, beside the settings themselves.
struct ConfigRead {
  SavedConfig cfg;
  // Also true when the file is there but reading it failed.
  bool existed = false;
  bool usable = false;  // read and decoded
  LegacyConfigRoom legacy;
};

// Gives one of three results. With an empty path or no file, both flags are false. A file that
// cannot be read, parsed or decoded has `existed` alone, and that pair makes the constructor ask
// for a move-aside. A decoded file has both.
ConfigRead readConfigFile(const std::string& path) {
  ConfigRead out;
  out.cfg.ServerURL = std::string(kDefaultServerOrigin);
  if (path.empty()) return out;
  auto bytes = platform::readFile(path);
  if (!bytes) {
    // Any error other than not-found, such as denied access, counts as an existing file, so it
    // will be kept and not overwritten.
    out.existed = !platform::isNotFound(bytes.error());
    return out;
  }
  out.existed = true;
  auto parsed = parseJson(*bytes);
  if (!parsed || !parsed->is_object()) return out;
  // Decoded into a separate object, so a type error halfway leaves `out.cfg` with its defaults and
  // not half of the file.
  SavedConfig file;
  std::string roomCode, pin;
  try {
    getOpt(*parsed, "serverUrl", file.ServerURL);
    getOpt(*parsed, "roomCode", roomCode);
    getOpt(*parsed, "pin", pin);
    getOpt(*parsed, "includeAllTeams", file.IncludeAllTeams);
    getOpt(*parsed, "autoOpenHud", file.AutoOpenHUD);
    getOpt(*parsed, "autoRecordSolo", file.AutoRecordSolo);
    getOpt(*parsed, "autoCheckUpdate", file.AutoCheckUpdate);
    getOpt(*parsed, "autoInstallUpdate", file.AutoInstallUpdate);
    getOpt(*parsed, "skippedUpdateVersion", file.SkippedUpdateVersion);
    getOpt(*parsed, "acceptedDisclaimerVersion", file.AcceptedDisclaimerVersion);
  } catch (const JsonTypeError&) {
    return out;  // one wrong type spoils the whole file
  }
  out.usable = true;
  // Tested before the next line replaces the text. Afterwards a file that named no server might
  // look like one that did.
  const bool hadServer = !text::isBlank(file.ServerURL);
  file.ServerURL = NormalizeServerURL(file.ServerURL);
  out.legacy.server = hadServer ? file.ServerURL : "";
  out.legacy.roomCode = NormalizeRoomCode(roomCode);
  // The PIN goes into the legacy record only. `SavedConfig` has no field for it, so the next write
  // drops it from the file.
  out.legacy.pin = text::trim(pin);
  file.SkippedUpdateVersion = text::trim(file.SkippedUpdateVersion);
  file.AcceptedDisclaimerVersion = text::trim(file.AcceptedDisclaimerVersion);
  out.cfg = std::move(file);
  return out;
}

}  // namespace

Json configFileJson(const SavedConfig& cfg) {
  Json j = Json::object();
  j["serverUrl"] = cfg.ServerURL;
  j["roomCode"] = "";
  if (cfg.IncludeAllTeams) j["includeAllTeams"] = true;
  if (cfg.AutoOpenHUD) j["autoOpenHud"] = true;
  if (cfg.AutoRecordSolo) j["autoRecordSolo"] = true;
  // Tests whether a choice was made, not what it was: unset writes no key, while a chosen false is
  // written as false. The plain flags are written only when true.
  if (cfg.AutoCheckUpdate) j["autoCheckUpdate"] = *cfg.AutoCheckUpdate;
  if (cfg.AutoInstallUpdate) j["autoInstallUpdate"] = true;
  if (!cfg.SkippedUpdateVersion.empty()) j["skippedUpdateVersion"] = cfg.SkippedUpdateVersion;
  if (!cfg.AcceptedDisclaimerVersion.empty()) j["acceptedDisclaimerVersion"] = cfg.AcceptedDisclaimerVersion;
  return j;
}

// Keeps references to the services and the server, so both must outlive this object.
Settings::Settings(std::string path, Services& services, const BoundServer& server, platform::FileWriter write)
    : services_(services),
      server_(server),
      write_(write ? std::move(write) : platform::FileWriter(platform::atomicWriteFile)),
      path_(std::move(path)) {
  ConfigRead read = readConfigFile(path_);
  cfg_ = read.cfg;
  loadedServer_ = read.cfg.ServerURL;
  legacy_ = read.legacy;
  // A missing file does not count as unreadable. This flag stays as the record of the start, while
  // `needsMoveAside_` is cleared once the old file is out of the way.
  unreadableAtStart_ = read.existed && !read.usable;
  needsMoveAside_ = unreadableAtStart_;
}

// The server is asked after `mu_` is released; the stored `ServerURL` is only what the file held
// at load.
SavedConfig Settings::config() const {
  SavedConfig c;
  {
    std::lock_guard lock(mu_);
    c = cfg_;
  }
  c.ServerURL = server_.boundServer();
  return c;
}

bool Settings::autoRecordSolo() const {
  std::lock_guard lock(mu_);
  return cfg_.AutoRecordSolo;
}

bool Settings::includeAllTeams() const {
  std::lock_guard lock(mu_);
  return cfg_.IncludeAllTeams;
}

std::optional<ConfigWriteFailure> Settings::lastWriteError() const {
  std::lock_guard lock(mu_);
  return writeError_;
}

bool Settings::protocolRegistered() const {
  std::lock_guard lock(mu_);
  return protoRegistered_;
}

void Settings::setProtocolRegistered(bool registered) {
  std::lock_guard lock(mu_);
  protoRegistered_ = registered;
}

Status Settings::setAutoRecordSolo(bool on) {
  std::unique_lock lock(mu_);
  cfg_.AutoRecordSolo = on;
  return commitLocked(lock);
}

// The three values change under one lock, so no encoding can hold a mix of old and new
// preferences.
Status Settings::setUpdatePrefs(bool autoCheck, bool autoInstall, const std::string& skippedVersion) {
  std::unique_lock lock(mu_);
  cfg_.AutoCheckUpdate = autoCheck;
  cfg_.AutoInstallUpdate = autoInstall;
  cfg_.SkippedUpdateVersion = skippedVersion;
  return commitLocked(lock);
}

Status Settings::saveWithTeams(std::optional<bool> includeAllTeams) {
  std::unique_lock lock(mu_);
  if (includeAllTeams) cfg_.IncludeAllTeams = *includeAllTeams;
  return commitLocked(lock);
}

Status Settings::save() {
  std::unique_lock lock(mu_);
  return commitLocked(lock);
}

Status Settings::acceptDisclaimer(const std::string& version) {
  std::string v = text::trim(version);
  if (v.empty()) v = kDefaultDisclaimerVersion;
  std::unique_lock lock(mu_);
  // The version is already stored, so this succeeds without touching the disk.
  if (v == cfg_.AcceptedDisclaimerVersion) return {};
  const std::string before = cfg_.AcceptedDisclaimerVersion;
  cfg_.AcceptedDisclaimerVersion = v;
  Status saved = commitLocked(lock);
  if (!saved) {
    // A setting the file does not hold is not reported as accepted.
    std::lock_guard again(mu_);
    // `mu_` was free during the write, so another call may have stored its own version. Only our
    // own value is undone: with "v8" stored and "v9" failing, "v8" returns unless someone has set
    // a third version.
    if (cfg_.AcceptedDisclaimerVersion == v) cfg_.AcceptedDisclaimerVersion = before;
  }
  return saved;
}

// Expects `lock` to be held and returns with it released, except for an empty path, which succeeds
// at once with the lock still held.
Status Settings::commitLocked(std::unique_lock<RankedMutex>& lock) {
  if (path_.empty()) return {};
  SavedConfig file = cfg_;
  file.ServerURL = server_.boundServer();
  encoded_ = dumpIndented(configFileJson(file));
  // Suppose changes 5 and 6 are both encoded while write 4 is running. Caller 5 gets the turn,
  // writes the bytes of 6 and sets `writtenSeq_` to 6. Caller 6 then finds its number covered and
  // returns that same result.
  const std::uint64_t mine = ++encodedSeq_;
  // Released before waiting for `writeMu_`, which ranks ahead of `mu_`. Waiting with it held would
  // stop readers and break the lock order.
  lock.unlock();
  std::lock_guard writer(writeMu_);
  {
    std::lock_guard again(mu_);
    // A newer write already carried this change.
    if (writtenSeq_ >= mine) return lastWrite_;
  }
  return writeNewest();
}

// The caller holds writeMu_.
Status Settings::writeNewest() {
  std::string bytes;
  std::uint64_t seq = 0;
  bool moveAside = false;
  {
    std::lock_guard lock(mu_);
    bytes = encoded_;
    seq = encodedSeq_;
    moveAside = needsMoveAside_;
  }
  Status written;
  std::string movedTo;
  bool movedOrGone = !moveAside;
  if (moveAside) {
    // A file we could not read is kept for the user, never replaced.
    if (platform::exists(path_)) {
      auto moved = platform::moveAsideBroken(path_, services_.now());
      if (moved) {
        movedTo = *moved;
        movedOrGone = true;
      } else {
        // `movedOrGone` stays false here, so the write is skipped, this error is the result, and
        // the next save tries the move again.
        written = fail("无法另存读不懂的设置文件：" + moved.error().message);
      }
    } else {
      movedOrGone = true;
    }
  }
  if (movedOrGone) written = write_(path_, bytes, 0600);
  bool wasFailing = false;
  {
    std::lock_guard lock(mu_);
    if (movedOrGone) needsMoveAside_ = false;
    // Advances after a failure too, so callers whose change was in these bytes share the error
    // instead of each retrying. A later change gets a higher number and writes again.
    writtenSeq_ = seq;
    lastWrite_ = written;
    wasFailing = writeError_.has_value();
    if (written) {
      writeError_.reset();
    } else {
      writeError_ = ConfigWriteFailure{written.error().message, services_.now()};
    }
  }
  if (!movedTo.empty()) services_.log("warn", "读不懂的设置文件已另存为 " + movedTo);
  // Once per run of failed writes, not once per change; and the recovery.
  if (!written && !wasFailing) services_.log("error", "保存设置失败：" + written.error().message);
  if (written && wasFailing) services_.log("info", "设置文件已恢复正常保存");
  return written;
}

void Settings::fillStatus(Snapshot& s) const {
  std::lock_guard lock(mu_);
  s.IncludeAllTeams = cfg_.IncludeAllTeams;
  s.ProtocolRegistered = protoRegistered_;
  s.AcceptedDisclaimerVersion = cfg_.AcceptedDisclaimerVersion;
  s.AutoRecordSolo = cfg_.AutoRecordSolo;
}

}  // namespace vt::engine
