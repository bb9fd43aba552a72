// Construction: the parts in the order each needs the others, the root's
// services, the start-up steps, the stop and the update's safety test.

#include "engine/engine.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "cloud/room_client.h"
#include "common/game_id.h"
#include "common/text.h"
#include "common/version.h"
#include "damage/engine.h"
#include "engine/live/hud_sync.h"
#include "engine/live/live_internal.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/recent/recent.h"
#include "engine/room/binding.h"
#include "engine/room/room_call.h"
#include "engine/room/setup_sync.h"
#include "engine/workspaces/legacy_state.h"
#include "engine/workspaces/night.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "protocol/room.h"

namespace vt::engine {

using protocol::kDefaultServerOrigin;
using protocol::NormalizeRoomCode;
using protocol::NormalizeServerURL;

std::string DefaultDataDir() {
  if (auto data = platform::userDataDir()) return dataPath(*data, std::string(kProductName));
  if (auto home = platform::homeDir(); home && !home->empty()) return dataPath(*home, ".vantorell");
  return ".";
}

std::shared_ptr<Engine> Engine::New(EngineOptions opts) {
  std::shared_ptr<Engine> e(new Engine());
  e->nowFn = opts.Now;
  Engine* raw = e.get();
  // The root's steps the parts call, seen as their interfaces (private bases).
  const Settings::BoundServer& settingsServer = *raw;
  RoomPushes::Host& pushesHost = *raw;
  NightOps::Host& nightHost = *raw;

  // 1-2: data folder and settings.
  e->dataDir = opts.DataDir.empty() ? DefaultDataDir() : opts.DataDir;
  const std::string configPath = dataPath(e->dataDir, "config.json");
  // A write killed before its rename leaves its temporary copy behind; this
  // process holds the folder, so no other writer is under way.
  for (const std::string& path : {configPath, dataPath(e->dataDir, "legacy_migration_state.json")}) {
    (void)platform::removeLeftoverTempFiles(path);
  }
  e->settings = std::make_unique<Settings>(configPath, e->services, settingsServer);
  // The file's server is the room link's until a bind or a binding names another.
  e->roomLink = std::make_unique<RoomLink>(e->services, e->dataDir, e->settings->loadedServer());
  const SavedConfig loaded = e->settings->config();
  e->migration = std::make_unique<LegacyMigration>(e->services, e->dataDir);
  // 3: the automatic check is on unless the file switched it off.
  const bool autoCheck = loaded.AutoCheckUpdate.value_or(true);

  // 4-6: collaborators, or do-nothing ones until theirs are built.
  e->cloudClient = opts.CloudClient ? opts.CloudClient : std::make_shared<cloud::Client>();
  e->cloudClient->SetAppVersion(text::trim(kVersion));
  // 7: scheme registration.
  e->settings->setProtocolRegistered(opts.ProtocolRegistered ? opts.ProtocolRegistered() : false);
  // 9-11: options and timings (the connection state is the client session's).
  e->disableAutoUpdate = opts.DisableAutoUpdate;
  e->timings = opts.Timings;
  e->roomPushes = std::make_unique<RoomPushes>(
      e->services, *e->roomLink, pushesHost,
      RoomPushes::Options{
          .push = [raw](const Ctx& ctx, const RoomTarget& t, const MatchIngestPayload& record) {
            return raw->cloudClient->PushMatchIngest(roomCall(ctx), t.server, t.room, t.pin, record);
          },
          .write = opts.WriteFile,
          .timings = e->timings.outbox,
      });

  // 12: a PIN of an older settings file leaves config.json once it is kept
  // protected elsewhere.
  if (e->migration->prepareOnStart(e->settings->legacyRoom())) (void)e->settings->save();

  // 13: the manual workspace's damage engine.
  e->workspaces = std::make_unique<Workspaces>(std::make_shared<damage::Engine>(
      "_manual", accountSessionPath(e->dataDir, "_manual"), dataPath(e->dataDir, "remarks.json"), false));
  // The client session's parts, which take the night.
  e->wireSessionParts(opts);
  // Post-game and recent matches, on the session, the night and the room pushes made above.
  e->wirePostGameParts(opts);

  e->night = std::make_unique<NightOps>(e->services, *e->workspaces, nightHost);

  // 14: the start-up room.
  e->roomLink->start(opts.ServerURL, opts.RoomCode, opts.Pin);

  // 15: the update manager.
  updater::ManagerOptions mo;
  mo.currentVersion = std::string(kVersion);
  mo.dataDir = e->dataDir;
  mo.customServerURL = opts.UpdateURL;
  mo.autoCheck = autoCheck;
  mo.autoInstall = loaded.AutoInstallUpdate;
  mo.skippedVersion = loaded.SkippedUpdateVersion;
  mo.minBinarySize = opts.MinUpdateBinarySize;
  std::weak_ptr<Engine> weak = e;
  mo.onChange = [weak] {
    if (auto self = weak.lock()) self->notifyUI();
  };
  mo.onLog = [weak](std::string_view level, std::string_view text) {
    if (auto self = weak.lock()) self->addLog(std::string(level), std::string(text));
  };
  mo.onPrefsChanged = [weak](bool check, bool install, const std::string& skipped) -> Status {
    if (auto self = weak.lock()) return self->settings->setUpdatePrefs(check, install, skipped);
    return {};
  };
  mo.canAutoInstall = [weak] {
    auto self = weak.lock();
    return self && self->IsSafeToAutoInstall();
  };
  if (opts.ConfigureUpdater) opts.ConfigureUpdater(mo);
  e->upd = std::make_unique<updater::Manager>(std::move(mo));

  // 16: the first log line, then what the settings file needs said.
  e->addLog("info", "Vantorell已启动（本地只读接口模式，零侵入、纯净零干扰）");
  if (e->settings->unreadableAtStart()) {
    e->addLog("warn", "设置文件 config.json 无法读取或格式不对，已按默认设置启动；下次保存设置前会把原文件另存一份");
  }
  // What the manual workspace's load had to set aside.
  e->reportDataFiles();

  // The manual workspace's games still on their way to its room.
  {
    auto account = e->workspaces->lockSwitch();
    e->openOutboxLocked(kManualWorkspace);
  }

  e->setupSync = std::make_unique<SetupSync>(
      e->services, *e->roomLink, *e->clientSession, *e->workspaces,
      [raw](const Ctx& ctx, const RoomTarget& t, AssistantSetupPayload payload) {
        return raw->cloudClient->PushAssistantSetup(roomCall(ctx), t.server, t.room, t.pin, std::move(payload));
      });

  // 17: the damage fan-out, for the life of the engine.
  e->tasks.spawn("damage-fanout", [raw](std::stop_token stop) { raw->runDamageFanout(stop); });
  // The room outbox's re-sends, for the life of the engine; what waits from
  // an earlier run goes first.
  e->tasks.spawn("room-outbox", [raw](std::stop_token stop) { raw->roomPushes->run(std::move(stop)); });
  return e;
}

void Engine::RootServices::log(const std::string& level, const std::string& message) { e_.addLog(level, message); }
TimePoint Engine::RootServices::now() const { return e_.now(); }
void Engine::RootServices::changed() { e_.notifyUI(); }
void Engine::RootServices::redrawHUD() { e_.syncHUD(); }
bool Engine::RootServices::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  return e_.tasks.spawn(std::move(name), std::move(fn));
}

Engine::~Engine() { StopBackground(); }

void Engine::StopBackground() {
  if (roomPushes) roomPushes->stop();
  tasks.stopAndJoin();
}

std::string Engine::boundServer() const { return roomLink->target().server; }

// The one damage engine never changes; its storage follows the workspace.
std::shared_ptr<damage::Engine> Engine::DamageShared() const { return workspaces->damage(); }

bool Engine::IsSafeToAutoInstall() const {
  // (finished games) never while one is retrieved or delivered
  if (post->working()) return false;
  const auto snap = DamageShared()->Snapshot();
  if (snap.IsDemo || snap.ActiveVote) return false;
  if (live->attached()) return false;
  const std::string phase = clientSession->phase();
  // (finished games) nor while a finished game is still unsettled
  if (games.busy()) return false;
  if ((phase == "WaitingForStats" || phase == "PreEndOfGame" || phase == "EndOfGame") && !games.settled()) return false;
  return phase.empty() || phase == "None" || phase == "Lobby" || phase == "EndOfGame";
}

}  // namespace vt::engine
