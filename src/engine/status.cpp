// The engine's status record and the small commands that change what it shows.

#include <mutex>
#include <shared_mutex>

#include "common/json_fields.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/engine.h"
#include "engine/postgame.h"
#include "platform/process.h"

namespace vt::engine {

using json_fields::putFlag;
using json_fields::putInt;
using json_fields::putText;

void to_json(Json& j, const LocalSummoner& v) {
  j = Json::object();
  putText(j, "puuid", v.PUUID);
  j["name"] = v.Name;
  putText(j, "tagLine", v.TagLine);
  putInt(j, "profileIconId", v.ProfileIconID);
  putInt(j, "level", v.Level);
}

void to_json(Json& j, const AccountContext& v) {
  j = Json::object();
  j["mode"] = v.Mode;
  j["accountId"] = v.AccountID;
  putText(j, "puuid", v.PUUID);
  putText(j, "name", v.Name);
  putText(j, "tagLine", v.TagLine);
  j["readOnly"] = v.ReadOnly;
}

void to_json(Json& j, const CrewCacheSummary& v) {
  j = Json::object();
  j["friendsCount"] = v.FriendsCount;
  j["coplayGamesCount"] = v.CoplayGamesCount;
  j["warming"] = v.Warming;
}

void to_json(Json& j, const Snapshot& v) {
  j = Json::object();
  j["version"] = v.Version;
  j["pid"] = v.PID;
  j["serverUrl"] = v.ServerURL;
  j["roomCode"] = v.RoomCode;
  j["roomName"] = v.RoomName;
  j["hasPin"] = v.HasPin;
  j["pinSet"] = v.PinSet;
  j["cloudStatus"] = v.CloudStatus;
  putText(j, "cloudError", v.CloudError);
  j["includeAllTeams"] = v.IncludeAllTeams;
  j["lcuStatus"] = v.LcuStatus;
  putInt(j, "lcuPort", v.LcuPort);
  putText(j, "lcuSource", v.LcuSource);
  j["isElevated"] = v.IsElevated;
  j["processFound"] = v.ProcessFound;
  putInt(j, "processPid", v.ProcessPID);
  j["phase"] = v.Phase;
  j["wsConnected"] = v.WSConnected;
  j["liveClientActive"] = v.LiveClientActive;
  j["protocolRegistered"] = v.ProtocolRegistered;
  j["hudVisible"] = v.HUDVisible;
  j["floors"] = v.Floors ? *v.Floors : Json(nullptr);
  if (v.LiveTelemetry) j["liveTelemetry"] = *v.LiveTelemetry;
  if (v.LastIngest) j["lastIngest"] = *v.LastIngest;
  putText(j, "lastIngestAt", v.LastIngestAt);
  j["lastIngestPushed"] = v.LastIngestPushed;
  j["pushedCount"] = v.PushedCount;
  if (v.PendingPushCount > 0) j["pendingPushCount"] = v.PendingPushCount;
  j["logs"] = json_fields::listOf(v.Logs);
  j["statusSeq"] = v.StatusSeq;
  if (v.Summoner) j["summoner"] = *v.Summoner;
  j["account"] = v.Account;
  putText(j, "setupSync", v.SetupSync);
  putText(j, "modeNotice", v.ModeNotice);
  j["update"] = updater::toJson(v.Update);
  putText(j, "acceptedDisclaimerVersion", v.AcceptedDisclaimerVersion);
  j["autoRecordSolo"] = v.AutoRecordSolo;
  putFlag(j, "liveTelemetryCloudPaused", v.LiveTelemetryCloudPaused);
  putText(j, "liveTelemetryCloudPauseReason", v.LiveTelemetryCloudPauseReason);
  if (v.PendingCrewConfirm) j["pendingCrewConfirm"] = *v.PendingCrewConfirm;
  putText(j, "lastSoloSkipNotice", v.LastSoloSkipNotice);
  putText(j, "lastSoloSkipGameId", v.LastSoloSkipGameID);
  j["crewStats"] = v.CrewStats;
}

Snapshot Engine::Snapshot() const {
  engine::Snapshot s;
  // The setup-sync state and the crew caches are read here, each under its
  // own lock, as they are built.
  const SetupSyncView setupView = setupSyncSnapshot();
  s.StatusSeq = StatusSeq();
  post->fillStatus(s);  // crew lock only, before mu
  delivered.fillStatus(s);
  clientSession->fillStatus(s);
  live->fillStatus(s);

  std::shared_lock lock(mu);
  s.Version = std::string(kVersion);
  s.PID = platform::processID();
  s.ServerURL = cfg.ServerURL;
  s.RoomCode = cfg.RoomCode;
  s.RoomName = roomName;
  s.HasPin = hasPin;
  s.PinSet = !text::isBlank(cfg.Pin);
  s.CloudStatus = cloudStatus;
  s.CloudError = cloudError;
  s.IncludeAllTeams = cfg.IncludeAllTeams;
  s.ProtocolRegistered = protoRegistered;
  s.HUDVisible = hud->visible();
  s.PendingPushCount = static_cast<int>(roomPushes->waiting());
  s.Logs = logs;
  s.Account.Mode = accountMode.empty() ? "manual" : accountMode;
  s.Account.AccountID = activeAccountID.empty() ? "_manual" : activeAccountID;
  s.Account.PUUID = accountPUUID;
  s.Account.Name = accountName;
  s.Account.TagLine = accountTagLine;
  s.Account.ReadOnly = s.Account.Mode == "offline_checkout";
  s.Update = upd->Snapshot();
  s.AcceptedDisclaimerVersion = cfg.AcceptedDisclaimerVersion;
  s.AutoRecordSolo = cfg.AutoRecordSolo;
  // setup sync: only for the room the last push went to
  if (cloudStatus == "connected" && !cfg.RoomCode.empty() && cfg.RoomCode == setupView.room) {
    s.SetupSync = setupView.unsupported ? "unsupported" : !setupView.lastErr.empty() ? "error"
                  : setupView.pushed    ? "synced"
                                        : "";
  }
  return s;
}

void Engine::ClearLastIngestForGame(const std::string& gameID) {
  delivered.forget(text::trim(gameID));
  RefreshHUD();
}

void Engine::setAccountModeForTesting(std::string mode) {
  {
    std::unique_lock lock(mu);
    accountMode = std::move(mode);
  }
  notifyUI();
}

void Engine::SetProtocolRegistered(bool registered) {
  std::unique_lock lock(mu);
  protoRegistered = registered;
}

Status Engine::AcceptDisclaimer(const std::string& version) {
  std::string v = text::trim(version);
  if (v.empty()) v = kDefaultDisclaimerVersion;
  Status saved;
  {
    std::unique_lock lock(mu);
    if (v != cfg.AcceptedDisclaimerVersion) {
      const std::string before = cfg.AcceptedDisclaimerVersion;
      cfg.AcceptedDisclaimerVersion = v;
      saved = saveConfigLocked();
      // A setting the file does not hold is not reported as accepted.
      if (!saved) cfg.AcceptedDisclaimerVersion = before;
    }
  }
  reportConfigSave(saved);
  notifyUI();
  return saved;
}

bool Engine::ToggleHUD() {
  const bool visible = hud->toggle();
  RefreshHUD();
  return visible;
}

void Engine::ShowHUD() {
  hud->show();
  RefreshHUD();
}

void Engine::RefreshHUD() { syncHUD(); }

}  // namespace vt::engine
