// The engine's status record and the small commands that change what it shows.

#include <mutex>
#include <shared_mutex>

#include "common/json_fields.h"
#include "common/text.h"
#include "common/version.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/live/hud_sync.h"
#include "engine/postgame/postgame.h"
#include "engine/room/setup_sync.h"
#include "platform/process.h"

namespace vt::engine {

using json_fields::putFlag;
using json_fields::putInt;
using json_fields::putText;

// The name is assigned directly, so its key is present even when the name is empty.
void to_json(Json& j, const LocalIdentity& v) {
  j = Json::object();
  putText(j, "puuid", v.puuid);
  j["name"] = v.name;
  putText(j, "tagLine", v.tagLine);
  putInt(j, "profileIconId", v.iconID);
  putInt(j, "level", v.level);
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

void to_json(Json& j, const SetAsideNotice& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["what"] = v.What;
  j["file"] = v.File;
  j["path"] = v.Path;
  putText(j, "copy", v.Copy);
}

// Optional parts such as `liveTelemetry`, `lastIngest`, `summoner` and `pendingCrewConfirm` are
// written only when set, so a reader has to treat a missing key as "none".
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
  // Unlike the optional parts, this key is always written, with null standing for no floors.
  j["floors"] = v.Floors ? *v.Floors : Json(nullptr);
  if (v.LiveTelemetry) j["liveTelemetry"] = *v.LiveTelemetry;
  if (v.LastIngest) j["lastIngest"] = *v.LastIngest;
  putText(j, "lastIngestAt", v.LastIngestAt);
  j["lastIngestPushed"] = v.LastIngestPushed;
  j["pushedCount"] = v.PushedCount;
  // A count of zero leaves the key out, so its absence means that nothing is waiting.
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
  if (!v.SetAsideFiles.empty()) j["setAsideFiles"] = json_fields::listOf(v.SetAsideFiles);
  putText(j, "saveError", v.SaveError);
}

// The record is not one frozen instant: the parts are read one after another, so two of them may
// reflect slightly different moments. `StatusSeq` is read first, so the number is never newer than
// the data filled in after it.
Snapshot Engine::Snapshot() const {
  engine::Snapshot s;
  // Each part fills its own fields under its own lock.
  s.StatusSeq = StatusSeq();
  post->fillStatus(s);  // the crew lock only
  delivered.fillStatus(s);
  clientSession->fillStatus(s);
  live->fillStatus(s);
  settings->fillStatus(s);
  roomLink->fillStatus(s);
  workspaces->fillStatus(s);
  s.Logs = hub.logs();
  s.PendingPushCount = static_cast<int>(roomPushes->waiting());
  // Uses `RoomCode` and `CloudStatus` from the record itself, so it must stay below the calls that
  // fill them.
  s.SetupSync = setupSync->statusFor(s.RoomCode, s.CloudStatus == "connected");
  s.Version = std::string(kVersion);
  s.PID = platform::processID();
  s.HUDVisible = hud->visible();
  s.Update = upd->Snapshot();
  s.SetAsideFiles = dataFiles.notices();
  // Only one save error is shown, and the damage engine's comes first. It needs both a failing run
  // and a latest failure; otherwise a failed settings write is looked for. If both have failed,
  // the settings error appears only once the damage saves recover.
  if (const damage::SaveRun run = DamageShared()->SaveRun(); run.failing && run.latest) {
    s.SaveError = saveFailureText(*run.latest);
  } else if (const auto settingsFailed = settings->lastWriteError()) {
    s.SaveError = "设置文件未能保存：" + settingsFailed->message;
  }
  return s;
}

// The id is trimmed before the lookup, and the UI is notified only when a notice was really
// dismissed.
bool Engine::DismissSetAsideFile(const std::string& id) {
  const bool dismissed = dataFiles.dismiss(text::trim(id));
  if (dismissed) notifyUI();
  return dismissed;
}

// Collects the lines about files set aside first and those about saves after them, then logs them
// in that order.
void Engine::reportDataFiles() {
  const auto d = DamageShared();
  auto lines = dataFiles.setAside(d->TakeSetAsideFiles());
  for (auto& line : dataFiles.saves(d->SaveRun())) lines.push_back(std::move(line));
  for (const auto& line : lines) addLog(line.level, line.message);
}

// The HUD is refreshed whether or not a delivered record matched the game.
void Engine::ClearLastIngestForGame(const std::string& gameID) {
  delivered.forget(text::trim(gameID));
  RefreshHUD();
}

// Notifies on failure as well, because a failed write changes the status too: it can appear there
// as `SaveError`, and the version shown is the one still stored.
Status Engine::AcceptDisclaimer(const std::string& version) {
  Status saved = settings->acceptDisclaimer(version);
  notifyUI();
  return saved;
}

// Returns the visibility after the toggle, as the HUD part reported it, not the state before.
bool Engine::ToggleHUD() {
  const bool visible = hud->toggle();
  RefreshHUD();
  return visible;
}

// The sync follows the show, so a HUD that has just appeared is brought up to date at once.
void Engine::ShowHUD() {
  hud->show();
  RefreshHUD();
}

// Takes the same path as the `syncHUD` function given to the session and the live part, so a
// refresh by command and one by a part do the same work.
void Engine::RefreshHUD() { syncHUD(); }

}  // namespace vt::engine
