#pragma once

// The update manager: checks for a newer release, downloads and verifies it,
// swaps it in and hands over to the new executable, with its state readable
// as an UpdateSnapshot from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "updater/http.h"
#include "updater/release.h"
#include "updater/swap.h"

namespace vt::updater {

struct UpdateSnapshot {
  std::string CurrentVersion;
  std::string Phase;
  bool UpdateAvailable = false;
  std::string LatestVersion;
  std::string Highlights;
  std::vector<std::string> Notes;
  std::string PublishedAt;
  int64_t DownloadSize = 0;
  std::string SHA256;
  std::string DownloadURL;
  std::string ReleasePageURL;
  std::string Source;
  std::string CheckedAt;
  int64_t DownloadedBytes = 0;
  int64_t TotalBytes = 0;
  int Percent = 0;
  std::string Error;
  bool CanSelfUpdate = false;
  std::string SelfUpdateHint;
  bool AutoCheck = false;
  bool AutoInstall = false;
  std::string SkippedVersion;
  std::string JustUpdatedFrom;
  std::vector<std::string> JustUpdatedNotes;
  std::optional<ReleaseNotice> Notice;
};

[[nodiscard]] Json toJson(const UpdateSnapshot& s);

struct ManagerOptions {
  std::string currentVersion;
  std::string exePath;  // empty: the running executable
  std::string dataDir;
  std::string customServerURL;  // empty: the default sources
  std::string githubRepo;  // empty: the default repository
  bool autoCheck = true;
  bool autoInstall = false;
  std::string skippedVersion;
  int64_t minBinarySize = 0;  // 0 or less: 65536

  std::function<void()> onChange;
  std::function<void(const UpdateSnapshot&)> onNewVersion;
  std::function<void(std::string_view level, std::string_view text)> onLog;
  // Saves the preferences; a failed save comes back to SetPrefs' caller.
  std::function<Status(bool autoCheck, bool autoInstall, const std::string& skippedVersion)> onPrefsChanged;
  std::function<Status(const std::string& exePath, bool reopenWindow)> onRelaunch;
  std::function<void()> onShutdown;
  std::function<bool()> canAutoInstall;

  // Wiring that the program leaves at its defaults and tests replace.
  std::optional<ReleaseSources> sources;  // default: the build settings
  std::shared_ptr<HttpTransport> transport;  // default: the shared HTTP layer
  ProxyResolver proxy;  // default: the program's proxy rule
  NowFn now;  // wall clock for cool-downs, notices and the marker
  std::function<void(std::chrono::milliseconds)> sleep;  // the hand-over pause
  std::optional<FileOps> fileOps;  // rename, remove and start for the swap
};

class Manager {
 public:
  explicit Manager(ManagerOptions options);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Each given hook replaces the current one; an empty one leaves it.
  void SetLifecycleHooks(std::function<Status(const std::string&, bool)> onRelaunch,
                         std::function<void()> onShutdown,
                         std::function<void(const UpdateSnapshot&)> onNewVersion,
                         std::function<bool()> canAutoInstall);

  [[nodiscard]] UpdateSnapshot Snapshot() const;
  UpdateSnapshot CheckNow(const RequestContext& ctx);
  // The snapshot, and an error when no installation was started.
  std::pair<UpdateSnapshot, std::optional<Error>> StartApply(bool reopenWindow);
  // The snapshot, and how saving the preferences went (they hold either way).
  std::pair<UpdateSnapshot, Status> SetPrefs(std::optional<bool> autoCheck, std::optional<bool> autoInstall,
                                             std::optional<std::string> skippedVersion);
  UpdateSnapshot AckJustUpdated();
  void TryAutoInstallIfIdle();

  // Blocks until the running installation task, if any, has ended. For the
  // shell's orderly shutdown and for tests.
  void WaitForApply();

  // The read side, exposed for the tests of the sources and trust rules.
  [[nodiscard]] bool isAllowedDownloadURL(std::string_view address) const;
  [[nodiscard]] Result<ReleaseCandidate> fetchOfficialRelease(const RequestContext& ctx,
                                                              std::string_view origin) const;
  [[nodiscard]] Result<ReleaseCandidate> fetchGitHubRelease(const RequestContext& ctx) const;
  [[nodiscard]] Result<ReleaseCandidate> checkSources(const RequestContext& ctx) const;
  [[nodiscard]] const HttpGetter& http() const { return *http_; }

 private:
  UpdateSnapshot snapshotLocked() const;
  bool isBusyLocked() const;
  void notifyChange() const;
  // Hands the preferences as they are now to the callback, one call at a
  // time, so the last call to finish always carries the newest ones.
  Status announcePrefs();
  void logMsg(std::string_view level, std::string_view text) const;
  void executeApply(std::stop_token stop, ReleaseCandidate candidate, bool reopenWindow);
  Status downloadAndVerifyCandidate(const RequestContext& ctx, const std::string& address,
                                    int64_t expectedSize, const std::string& expectedDigest,
                                    const std::string& stagingPath);
  void failApply(const Error& err);
  TimePoint now() const { return nowFrom(now_); }
  // The tests reach the download's own checks through it, past the sources'.
  friend class ManagerTestPeer;

  // Fixed at construction.
  std::string currentVersion_;
  std::string exePath_;
  std::string dataDir_;
  ReleaseSources sources_;
  std::string customServerURL_;
  TrustRule trust_;
  int64_t minBinarySize_ = 0;
  std::chrono::minutes autoRetryCooldown_{30};
  std::unique_ptr<HttpGetter> http_;
  NowFn now_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  FileOps fileOps_;

  mutable std::shared_mutex mu_;
  // Taken before mu_; recursive because the callback may change them again.
  std::recursive_mutex prefsAnnounceMu_;
  std::function<void()> onChange_;
  std::function<void(const UpdateSnapshot&)> onNewVersion_;
  std::function<void(std::string_view, std::string_view)> onLog_;
  std::function<Status(bool, bool, const std::string&)> onPrefsChanged_;
  std::function<Status(const std::string&, bool)> onRelaunch_;
  std::function<void()> onShutdown_;
  std::function<bool()> canAutoInstall_;

  std::string phase_ = "idle";
  bool updateAvailable_ = false;
  std::optional<ReleaseCandidate> candidate_;
  std::string checkedAt_;
  int64_t downloadedBytes_ = 0;
  int64_t totalBytes_ = 0;
  int percent_ = 0;
  std::string lastErr_;
  bool canSelfUpdate_ = false;
  std::string selfUpdateHint_;
  bool autoCheck_ = false;
  bool autoInstall_ = false;
  std::string skippedVersion_;
  std::string notifiedVersion_;
  std::string autoTriedVersion_;
  std::optional<TimePoint> autoTriedAt_;
  std::string justUpdatedFrom_;
  std::vector<std::string> justUpdatedNotes_;

  // The installation task; its own mutex so joining never holds mu_.
  std::mutex taskMu_;
  std::jthread applyTask_;
  std::vector<std::jthread> retiredTasks_;
};

}  // namespace vt::updater
