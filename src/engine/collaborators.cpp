#include "engine/collaborators.h"

#include <utility>

#include "common/json_fields.h"

namespace vt::engine {

void to_json(Json& j, const UpdateSnapshot& v) {
  j = Json::object();
  j["currentVersion"] = v.CurrentVersion;
  j["phase"] = v.Phase;
  j["updateAvailable"] = v.UpdateAvailable;
  j["latestVersion"] = v.LatestVersion;
  if (!v.Highlights.empty()) j["highlights"] = v.Highlights;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  if (v.DownloadSize != 0) j["downloadSize"] = v.DownloadSize;
  if (!v.DownloadURL.empty()) j["downloadUrl"] = v.DownloadURL;
  j["source"] = v.Source;
  if (!v.CheckedAt.empty()) j["checkedAt"] = v.CheckedAt;
  if (v.DownloadedBytes != 0) j["downloadedBytes"] = v.DownloadedBytes;
  if (v.TotalBytes != 0) j["totalBytes"] = v.TotalBytes;
  if (v.Percent != 0) j["percent"] = v.Percent;
  if (!v.Error.empty()) j["error"] = v.Error;
  j["canSelfUpdate"] = v.CanSelfUpdate;
  if (!v.SelfUpdateHint.empty()) j["selfUpdateHint"] = v.SelfUpdateHint;
  j["autoCheck"] = v.AutoCheck;
  j["autoInstall"] = v.AutoInstall;
  if (!v.SkippedVersion.empty()) j["skippedVersion"] = v.SkippedVersion;
  if (!v.JustUpdatedFrom.empty()) j["justUpdatedFrom"] = v.JustUpdatedFrom;
  if (!v.JustUpdatedNotes.empty()) j["justUpdatedNotes"] = v.JustUpdatedNotes;
  if (v.Notice) {
    Json n = Json::object();
    n["id"] = v.Notice->ID;
    n["level"] = v.Notice->Level;
    n["title"] = v.Notice->Title;
    n["body"] = v.Notice->Body;
    if (!v.Notice->ExpiresAt.empty()) n["expiresAt"] = v.Notice->ExpiresAt;
    j["notice"] = std::move(n);
  }
}

Result<IngestResponse> RoomClient::PushMatchIngest(const Ctx&, std::string_view, std::string_view, std::string_view,
                                                   MatchIngestPayload) {
  return fail("未接入云端房间客户端");
}

void NullRoomClient::SetAppVersion(std::string_view version) {
  std::lock_guard lock(mu_);
  version_ = std::string(version);
}

std::string NullRoomClient::AppVersion() const {
  std::lock_guard lock(mu_);
  return version_;
}

bool IdleHUDController::Visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool IdleHUDController::Toggle() {
  std::lock_guard lock(mu_);
  visible_ = !visible_;
  return visible_;
}

void IdleHUDController::Show() {
  std::lock_guard lock(mu_);
  visible_ = true;
}

void IdleHUDController::Update(const HUDState& st) {
  std::lock_guard lock(mu_);
  state_ = st;
  ++updates_;
}

HUDState IdleHUDController::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::uint64_t IdleHUDController::Updates() const {
  std::lock_guard lock(mu_);
  return updates_;
}

IdleUpdateManager::IdleUpdateManager(ManagerOptions opts) : opts_(std::move(opts)) {}

UpdateSnapshot IdleUpdateManager::Snapshot() const {
  std::lock_guard lock(mu_);
  UpdateSnapshot s;
  s.CurrentVersion = opts_.CurrentVersion;
  s.AutoCheck = opts_.AutoCheck;
  s.AutoInstall = opts_.AutoInstall;
  s.SkippedVersion = opts_.SkippedVersion;
  return s;
}

void IdleUpdateManager::SetLifecycleHooks(std::function<Status(const std::string&, bool)> onRelaunch,
                                          std::function<void()> onShutdown,
                                          std::function<void(const UpdateSnapshot&)> onNewVersion,
                                          std::function<bool()> canAutoInstall) {
  std::lock_guard lock(mu_);
  if (onRelaunch) opts_.onRelaunch = std::move(onRelaunch);
  if (onShutdown) opts_.onShutdown = std::move(onShutdown);
  if (onNewVersion) opts_.onNewVersion = std::move(onNewVersion);
  if (canAutoInstall) opts_.canAutoInstall = std::move(canAutoInstall);
}

}  // namespace vt::engine
