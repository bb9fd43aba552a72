// Construction, the settings file and the in-memory log.

#include "engine/engine.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/game_id.h"
#include "common/text.h"
#include "common/version.h"
#include "platform/atomic_file.h"
#include "cloud/room_client.h"
#include "damage/engine.h"
#include "engine/binding.h"
#include "engine/live_internal.h"
#include "engine/night.h"
#include "engine/recent.h"
#include "engine/room_call.h"
#include "protocol/room.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/process.h"
#include "platform/secret.h"

namespace vt::engine {

using protocol::kDefaultServerOrigin;
using protocol::NormalizeRoomCode;
using protocol::NormalizeServerURL;

namespace {

// What a settings file gave, beside the settings themselves.
struct ConfigRead {
  SavedConfig cfg;
  bool existed = false;
  bool usable = false;  // read and decoded
  std::string legacyServer;
  std::string legacyRoomCode;
  std::string legacyPin;
};

ConfigRead readConfigFile(const std::string& path) {
  ConfigRead out;
  out.cfg.ServerURL = std::string(kDefaultServerOrigin);
  auto bytes = platform::readFile(path);
  if (!bytes) {
    out.existed = !platform::isNotFound(bytes.error());
    return out;
  }
  out.existed = true;
  auto parsed = parseJson(*bytes);
  if (!parsed || !parsed->is_object()) return out;
  SavedConfig file;
  try {
    getOpt(*parsed, "serverUrl", file.ServerURL);
    getOpt(*parsed, "roomCode", file.RoomCode);
    getOpt(*parsed, "pin", file.Pin);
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
  const bool hadServer = !text::isBlank(file.ServerURL);
  file.ServerURL = NormalizeServerURL(file.ServerURL);
  out.legacyServer = hadServer ? file.ServerURL : "";
  out.legacyRoomCode = NormalizeRoomCode(file.RoomCode);
  out.legacyPin = text::trim(file.Pin);
  file.RoomCode.clear();
  file.Pin.clear();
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
  if (cfg.AutoCheckUpdate) j["autoCheckUpdate"] = *cfg.AutoCheckUpdate;
  if (cfg.AutoInstallUpdate) j["autoInstallUpdate"] = true;
  if (!cfg.SkippedUpdateVersion.empty()) j["skippedUpdateVersion"] = cfg.SkippedUpdateVersion;
  if (!cfg.AcceptedDisclaimerVersion.empty()) j["acceptedDisclaimerVersion"] = cfg.AcceptedDisclaimerVersion;
  return j;
}

void to_json(Json& j, const LogEntry& v) {
  j = Json::object();
  j["time"] = v.Time;
  j["level"] = v.Level;
  j["message"] = v.Message;
}

std::string DefaultDataDir() {
  if (auto data = platform::userDataDir()) return dataPath(*data, std::string(kProductName));
  if (auto home = platform::homeDir(); home && !home->empty()) return dataPath(*home, ".vantorell");
  return ".";
}

std::shared_ptr<Engine> Engine::New(EngineOptions opts) {
  std::shared_ptr<Engine> e(new Engine());
  e->nowFn = opts.Now;

  // 1-2: data folder and settings.
  e->dataDir = opts.DataDir.empty() ? DefaultDataDir() : opts.DataDir;
  e->configPath = dataPath(e->dataDir, "config.json");
  // A write killed before its rename leaves its temporary copy behind; this
  // process holds the folder, so no other writer is under way.
  for (const std::string& path : {e->configPath, dataPath(e->dataDir, "legacy_migration_state.json")}) {
    (void)platform::removeLeftoverTempFiles(path);
  }
  ConfigRead read = readConfigFile(e->configPath);
  e->cfg = read.cfg;
  e->configNeedsMoveAside = read.existed && !read.usable;
  // 3: the automatic check is on unless the file switched it off.
  const bool autoCheck = e->cfg.AutoCheckUpdate.value_or(true);

  // 4-6: collaborators, or do-nothing ones until theirs are built.
  e->cloudClient = opts.CloudClient ? opts.CloudClient : std::make_shared<cloud::Client>();
  e->cloudClient->SetAppVersion(text::trim(kVersion));
  // 7: scheme registration.
  e->protoRegistered = opts.ProtocolRegistered ? opts.ProtocolRegistered() : false;
  // 9-11: options and timings (the connection state is the client session's).
  e->disableAutoUpdate = opts.DisableAutoUpdate;
  e->timings = opts.Timings;
  e->roomPushes = std::make_unique<RoomPushes>(RoomPushes::Wiring{
      .push = [raw = e.get()](const Ctx& ctx, const RoomPushes::Target& t, const MatchIngestPayload& record) {
        return raw->cloudClient->PushMatchIngest(roomCall(ctx), t.server, t.room, t.pin, record);
      },
      .current =
          [raw = e.get()] {
            std::shared_lock lock(raw->mu);
            return std::pair(raw->activeWorkspaceLocked(),
                             RoomPushes::Target{raw->cfg.ServerURL, raw->cfg.RoomCode, raw->cfg.Pin});
          },
      .acknowledged =
          [raw = e.get()](const std::string& gameID, bool duplicate) {
            if (const auto id = GameId::parse(gameID)) raw->games.markSeen(*id);
            raw->delivered.acknowledged(gameID, duplicate);
          },
      .log = [raw = e.get()](const std::string& level, const std::string& message) { raw->addLog(level, message); },
      .changed = [raw = e.get()] { raw->notifyUI(); },
      .now = e->nowFn,
      .write = opts.WriteFile,
      .pushLimit = e->timings.ingestPushLimit,
      .retryFirst = e->timings.outboxRetryFirst,
      .retryMax = e->timings.outboxRetryMax,
  });
  e->wirePostGameParts(opts);

  // The client session's parts.
  e->wireSessionParts(opts);

  // 12: a PIN of an older settings file leaves config.json once it is kept
  // protected elsewhere.
  e->prepareLegacyStorageOnStart(read.legacyServer, read.legacyRoomCode, read.legacyPin);

  // 13: the manual workspace's damage engine.
  e->damage = std::make_shared<damage::Engine>("_manual", accountSessionPath(e->dataDir, "_manual"),
                                               dataPath(e->dataDir, "remarks.json"), false);

  e->night = std::make_unique<NightOps>(NightOps::Wiring{
      .damage = [raw = e.get()] { return raw->DamageShared(); },
      .refreshHUD = [raw = e.get()] { raw->RefreshHUD(); },
      .clearLastIngest = [raw = e.get()](const std::string& id) { raw->ClearLastIngestForGame(id); },
      .offlineCheckout = [raw = e.get()] { return raw->IsOfflineCheckoutReadOnly(); },
      .completeOfflineCheckout = [raw = e.get()] { return raw->CompleteOfflineCheckoutArchive(); },
  });

  // 14: the start-up room.
  e->applyStartupRoom(opts);

  // 15: the update manager.
  updater::ManagerOptions mo;
  mo.currentVersion = std::string(kVersion);
  mo.dataDir = e->dataDir;
  mo.customServerURL = opts.UpdateURL;
  mo.autoCheck = autoCheck;
  mo.autoInstall = e->cfg.AutoInstallUpdate;
  mo.skippedVersion = e->cfg.SkippedUpdateVersion;
  mo.minBinarySize = opts.MinUpdateBinarySize;
  std::weak_ptr<Engine> weak = e;
  mo.onChange = [weak] {
    if (auto self = weak.lock()) self->notifyUI();
  };
  mo.onLog = [weak](std::string_view level, std::string_view text) {
    if (auto self = weak.lock()) self->addLog(std::string(level), std::string(text));
  };
  mo.onPrefsChanged = [weak](bool check, bool install, const std::string& skipped) {
    if (auto self = weak.lock()) self->onPrefsChanged(check, install, skipped);
  };
  mo.canAutoInstall = [weak] {
    auto self = weak.lock();
    return self && self->IsSafeToAutoInstall();
  };
  if (opts.ConfigureUpdater) opts.ConfigureUpdater(mo);
  e->upd = std::make_unique<updater::Manager>(std::move(mo));

  // 16: the first log line, then what the settings file needs said.
  e->addLog("info", "Vantorell已启动（本地只读接口模式，零侵入、纯净零干扰）");
  if (e->configNeedsMoveAside) {
    e->addLog("warn", "设置文件 config.json 无法读取或格式不对，已按默认设置启动；下次保存设置前会把原文件另存一份");
  }

  // The manual workspace's games still on their way to its room.
  {
    std::lock_guard account(e->accountMu);
    e->openOutboxLocked(kManualWorkspace);
  }

  // 17: the damage fan-out, for the life of the engine.
  e->tasks.spawn("damage-fanout", [raw = e.get()](std::stop_token stop) { raw->runDamageFanout(stop); });
  // The room outbox's re-sends, for the life of the engine; what waits from
  // an earlier run goes first.
  e->tasks.spawn("room-outbox", [raw = e.get()](std::stop_token stop) { raw->roomPushes->run(std::move(stop)); });
  return e;
}

Engine::~Engine() { StopBackground(); }

void Engine::StopBackground() {
  lifetime.cancel();
  if (roomPushes) roomPushes->stop();
  tasks.stopAndJoin();
}

damage::Engine& Engine::Damage() const { return *DamageShared(); }

std::shared_ptr<damage::Engine> Engine::DamageShared() const {
  std::shared_lock lock(mu);
  return damage;
}

void Engine::applyStartupRoom(const EngineOptions& opts) {
  std::unique_lock lock(mu);
  if (!text::isBlank(opts.ServerURL)) cfg.ServerURL = NormalizeServerURL(opts.ServerURL);
  const std::string code = NormalizeRoomCode(opts.RoomCode);
  if (!code.empty()) {
    cfg.RoomCode = code;
    cfg.Pin = text::trim(opts.Pin);
    pendingSessionBind = PendingBind{cfg.ServerURL, code, cfg.Pin, true};
  }
  // Otherwise the manual workspace's stored room, whose server wins too.
  if (code.empty()) {
    if (auto stored = readAccountCloudBinding(dataDir, "_manual", now()); stored && !stored->RoomCode.empty()) {
      cfg.RoomCode = stored->RoomCode;
      cfg.Pin = stored->Pin;
      if (!stored->ServerURL.empty()) cfg.ServerURL = stored->ServerURL;
    }
  }
  if (!text::isBlank(opts.Pin) && cfg.Pin.empty()) cfg.Pin = text::trim(opts.Pin);
}

Status Engine::saveConfigLocked() {
  if (configPath.empty()) return {};
  if (configNeedsMoveAside) {
    // A file we could not read is kept for the user, never replaced.
    if (platform::exists(configPath)) {
      auto moved = platform::moveAsideBroken(configPath, now());
      if (!moved) {
        configWriteError = ConfigWriteFailure{"无法另存读不懂的设置文件：" + moved.error().message, now()};
        return fail(configWriteError->message);
      }
      configMovedAsideTo = *moved;
    }
    configNeedsMoveAside = false;
  }
  auto written = platform::atomicWriteFile(configPath, dumpIndented(configFileJson(cfg)), 0600);
  if (!written) {
    configWriteError = ConfigWriteFailure{written.error().message, now()};
    return std::unexpected(written.error());
  }
  configWriteError.reset();
  return {};
}

std::optional<ConfigWriteFailure> Engine::LastConfigWriteError() const {
  std::shared_lock lock(mu);
  return configWriteError;
}

SavedConfig Engine::Config() const {
  std::shared_lock lock(mu);
  return cfg;
}

void Engine::reportConfigSave(const Status& saved) {
  std::string movedTo;
  {
    std::unique_lock lock(mu);
    movedTo = std::exchange(configMovedAsideTo, std::string());
  }
  if (!movedTo.empty()) addLog("warn", "读不懂的设置文件已另存为 " + movedTo);
  if (!saved) addLog("error", "保存设置失败：" + saved.error().message);
}

void Engine::onPrefsChanged(bool autoCheck, bool autoInstall, const std::string& skippedVersion) {
  Status saved;
  {
    std::unique_lock lock(mu);
    cfg.AutoCheckUpdate = autoCheck;
    cfg.AutoInstallUpdate = autoInstall;
    cfg.SkippedUpdateVersion = skippedVersion;
    saved = saveConfigLocked();
  }
  reportConfigSave(saved);
}

std::string Engine::clockText(TimePoint t) const {
  const auto tm = platform::toLocal(t);
  return fmt::format("{:02}:{:02}:{:02}", tm.hour, tm.minute, tm.second);
}

void Engine::addLog(const std::string& level, const std::string& message) {
  {
    std::unique_lock lock(mu);
    logs.push_back(LogEntry{clockText(now()), level, message});
    if (logs.size() > kMaxLogEntries) logs.erase(logs.begin(), logs.end() - kMaxLogEntries);
  }
  notifyUI();
}

bool Engine::IsSafeToAutoInstall() const {
  // (finished games) never while one is retrieved or delivered
  if (post->working()) return false;
  const auto snap = Damage().Snapshot();
  if (snap.IsDemo || snap.ActiveVote) return false;
  if (live->attached()) return false;
  const std::string phase = clientSession->phase();
  // (finished games) nor while a finished game is still unsettled
  if (games.busy()) return false;
  if ((phase == "WaitingForStats" || phase == "PreEndOfGame" || phase == "EndOfGame") && !games.settled()) return false;
  return phase.empty() || phase == "None" || phase == "Lobby" || phase == "EndOfGame";
}

}  // namespace vt::engine
