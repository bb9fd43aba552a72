/*
 * Finds a newer release, downloads and verifies it, swaps the executable and starts the new one.
 * CheckNow() stores what the sources offer in candidate_; StartApply(), called directly or through
 * TryAutoInstallIfIdle(), hands a copy of it to a background task that runs executeApply(). phase_
 * is the switch between them: while it is a busy one, neither a new check nor a second apply
 * begins. mu_ guards the state that snapshots copy, and hooks are called after it is released, so
 * they may call back into the manager. taskMu_ guards only the task handles.
 */
#include "updater/manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"
#include "common/version.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/out_file.h"
#include "updater/assets.h"
#include "updater/sha256.h"
#include "updater/timefmt.h"
#include "updater/version.h"
#include "updater/wiring.h"

namespace vt::updater {

using namespace vt::text;

namespace {

using namespace std::chrono_literals;

constexpr int64_t kDefaultMinBinarySize = 65536;
constexpr int64_t kMaxDownloadBytes = 134217728;  // 128 MiB
// These three limits cut a longer answer rather than reject it; what is left then goes to the
// parser.
constexpr std::size_t kManifestLimit = 262144;
constexpr std::size_t kGitHubLimit = 524288;
constexpr std::size_t kChecksumLimit = 4096;
constexpr std::size_t kPieceBytes = 65536;
constexpr auto kOfficialTimeout = 9s;
constexpr auto kGitHubTimeout = 8s;
// Covers all download addresses of one update together. An attempt that runs into its own limit of
// 180 s leaves about 60 s for the ones after it.
constexpr auto kApplyTimeout = 240s;
constexpr auto kProgressEvery = 120ms;
constexpr auto kShutdownDelay = 250ms;

std::string shortHex(std::string_view s) { return std::string(s.substr(0, std::min<std::size_t>(12, s.size()))); }

std::string localClock(TimePoint t) {
  platform::LocalTm tm = platform::toLocal(t);
  return fmt::format("{:02}:{:02}:{:02}", tm.hour, tm.minute, tm.second);
}

std::string trimOrigin(std::string_view origin) {
  std::string o = trim(origin);
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

}  // namespace

// Empty texts and lists and zero numbers are left out, so a reader must take a missing "percent"
// as 0. The version, the phase and the flags are always written.
Json toJson(const UpdateSnapshot& s) {
  Json j = Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) j[key] = v;
  };
  auto number = [&](const char* key, int64_t v) {
    if (v != 0) j[key] = v;
  };
  j["currentVersion"] = s.CurrentVersion;
  j["phase"] = s.Phase;
  j["updateAvailable"] = s.UpdateAvailable;
  text("latestVersion", s.LatestVersion);
  text("highlights", s.Highlights);
  list("notes", s.Notes);
  text("publishedAt", s.PublishedAt);
  number("downloadSize", s.DownloadSize);
  text("sha256", s.SHA256);
  text("downloadUrl", s.DownloadURL);
  text("releasePageUrl", s.ReleasePageURL);
  text("source", s.Source);
  text("checkedAt", s.CheckedAt);
  number("downloadedBytes", s.DownloadedBytes);
  number("totalBytes", s.TotalBytes);
  number("percent", s.Percent);
  text("error", s.Error);
  j["canSelfUpdate"] = s.CanSelfUpdate;
  text("selfUpdateHint", s.SelfUpdateHint);
  j["autoCheck"] = s.AutoCheck;
  j["autoInstall"] = s.AutoInstall;
  text("skippedVersion", s.SkippedVersion);
  text("justUpdatedFrom", s.JustUpdatedFrom);
  list("justUpdatedNotes", s.JustUpdatedNotes);
  if (s.Notice) j["notice"] = noticeJson(*s.Notice);
  return j;
}

Manager::Manager(ManagerOptions o)
    : currentVersion_(trim(o.currentVersion)),
      exePath_(trim(o.exePath)),
      dataDir_(trim(o.dataDir)),
      sources_(o.sources ? std::move(*o.sources) : ReleaseSources::defaults()),
      now_(std::move(o.now)),
      sleep_(std::move(o.sleep)),
      fileOps_(o.fileOps ? std::move(*o.fileOps) : FileOps::system()),
      onChange_(std::move(o.onChange)),
      onNewVersion_(std::move(o.onNewVersion)),
      onLog_(std::move(o.onLog)),
      onPrefsChanged_(std::move(o.onPrefsChanged)),
      onRelaunch_(std::move(o.onRelaunch)),
      onShutdown_(std::move(o.onShutdown)),
      canAutoInstall_(std::move(o.canAutoInstall)) {
  if (exePath_.empty()) exePath_ = ResolveExecutablePath();
  // A repository given in the options wins over the one in the release sources.
  if (std::string repo = trim(o.githubRepo); !repo.empty()) sources_.githubRepo = repo;
  std::string customKey;
  if (!isBlank(o.customServerURL)) {
    customServerURL_ = detail::normalizeOrigin(o.customServerURL);
    // The host and port of a custom server join the trusted ones; otherwise its own downloads and
    // redirects would be refused.
    if (auto p = parseUrlParts(customServerURL_)) customKey = p->hostPort;
  }
  trust_ = TrustRule(sources_.trustedHosts, customKey);
  skippedVersion_ = NormalizeVersion(o.skippedVersion);
  minBinarySize_ = o.minBinarySize > 0 ? o.minBinarySize : kDefaultMinBinarySize;
  autoCheck_ = o.autoCheck;
  autoInstall_ = o.autoInstall;
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };

  http_ = std::make_unique<HttpGetter>(
      o.transport ? std::move(o.transport) : detail::defaultTransport(),
      o.proxy ? std::move(o.proxy) : detail::defaultProxyResolver(),
      [this](std::string_view url) { return trust_.allows(url); },
      [](std::string_view url) { return detail::isLoopbackURL(url); },
      fmt::format("{}/{} (OfficialReadOnly)", kProductName, currentVersion_));

  // A first answer for the snapshot only. CheckNow() and StartApply() test again, as rights may
  // change while the program runs.
  Writability w = CheckDirWritable(exePath_);
  canSelfUpdate_ = w.writable;
  selfUpdateHint_ = w.hint;

  if (auto marker = LoadAppliedMarker(dataDir_)) {
    // The marker counts only if this process is the version it names, or if it names none. With a
    // marker from 1.0 to 1.1, a running 1.1 reports the update, while a running 1.0 deletes the
    // marker as stale.
    if (!marker->fromVersion.empty() &&
        (marker->toVersion.empty() || CompareVersions(currentVersion_, marker->toVersion) == 0)) {
      justUpdatedFrom_ = marker->fromVersion;
      justUpdatedNotes_ = marker->notes;
    } else {
      ClearAppliedMarker(dataDir_);
    }
  }
}

Manager::~Manager() {
  // The handles are moved out so that joining happens without taskMu_. As locals they are
  // destroyed before the members, so a task that is still ending can go on using mu_ and the
  // state.
  std::jthread task;
  std::vector<std::jthread> retired;
  {
    std::lock_guard lock(taskMu_);
    task = std::move(applyTask_);
    retired = std::move(retiredTasks_);
  }
  // A shutdown hook that ends the process may destroy us from the task
  // itself, which cannot join itself; it is ending anyway.
  if (task.joinable() && task.get_id() == std::this_thread::get_id()) task.detach();
  // Each other jthread's destructor asks its task to stop and joins it.
}

// Waits for the task to end by itself, without asking it to stop. It must not be called from a
// hook that runs on that task, since a thread cannot join itself.
void Manager::WaitForApply() {
  std::jthread task;
  {
    std::lock_guard lock(taskMu_);
    task = std::move(applyTask_);
  }
  if (task.joinable()) task.join();
}

// An empty argument leaves the present hook in place, so a hook can be replaced here but not
// removed.
void Manager::SetLifecycleHooks(std::function<Status(const std::string&, bool)> onRelaunch,
                                std::function<void()> onShutdown,
                                std::function<void(const UpdateSnapshot&)> onNewVersion,
                                std::function<bool()> canAutoInstall) {
  std::unique_lock lock(mu_);
  if (onRelaunch) onRelaunch_ = std::move(onRelaunch);
  if (onShutdown) onShutdown_ = std::move(onShutdown);
  if (onNewVersion) onNewVersion_ = std::move(onNewVersion);
  if (canAutoInstall) canAutoInstall_ = std::move(canAutoInstall);
}

// The caller holds mu_, shared or exclusive. "checking" is not among these phases, so an update
// may start during a check; CheckNow() allows for that.
bool Manager::isBusyLocked() const {
  return phase_ == "downloading" || phase_ == "verifying" || phase_ == "applying" || phase_ == "restarting";
}

// The caller holds mu_. The result is a full copy and stays valid after the lock is released.
UpdateSnapshot Manager::snapshotLocked() const {
  UpdateSnapshot s;
  s.CurrentVersion = currentVersion_;
  s.Phase = phase_;
  s.UpdateAvailable = updateAvailable_;
  if (candidate_) {
    const ReleaseCandidate& c = *candidate_;
    s.LatestVersion = c.version;
    s.Highlights = c.highlights;
    s.Notes = c.notes;
    s.PublishedAt = c.publishedAt;
    s.DownloadSize = c.size;
    s.SHA256 = c.sha256;
    // The first address is the one executeApply() tries first.
    if (!c.downloadURLs.empty()) s.DownloadURL = c.downloadURLs.front();
    s.ReleasePageURL = c.releasePageURL;
    s.Source = c.source;
    // Worked out anew for every snapshot, against the present time.
    s.Notice = normalizeReleaseNotice(c.notice, now());
  }
  s.CheckedAt = checkedAt_;
  s.DownloadedBytes = downloadedBytes_;
  s.TotalBytes = totalBytes_;
  s.Percent = percent_;
  s.Error = lastErr_;
  s.CanSelfUpdate = canSelfUpdate_;
  s.SelfUpdateHint = selfUpdateHint_;
  s.AutoCheck = autoCheck_;
  s.AutoInstall = autoInstall_;
  s.SkippedVersion = skippedVersion_;
  s.JustUpdatedFrom = justUpdatedFrom_;
  s.JustUpdatedNotes = justUpdatedNotes_;
  return s;
}

UpdateSnapshot Manager::Snapshot() const {
  std::shared_lock lock(mu_);
  return snapshotLocked();
}

// Copies the hook under the lock and calls it afterwards. The caller must not hold mu_, which is
// taken here and again by a hook that asks for a snapshot.
void Manager::notifyChange() const {
  std::function<void()> cb;
  {
    std::shared_lock lock(mu_);
    cb = onChange_;
  }
  if (cb) cb();
}

void Manager::logMsg(std::string_view level, std::string_view text) const {
  std::function<void(std::string_view, std::string_view)> cb;
  {
    std::shared_lock lock(mu_);
    cb = onLog_;
  }
  if (cb) cb(level, text);
}

bool Manager::isAllowedDownloadURL(std::string_view address) const { return trust_.allows(address); }

Result<ReleaseCandidate> Manager::fetchOfficialRelease(const RequestContext& ctx,
                                                       std::string_view origin) const {
  std::string base = trimOrigin(origin);
  auto fetched = fetchLimited(*http_, ctx, base + "/api/release", "application/json", kManifestLimit);
  if (!fetched) return wrap("检查更新失败", fetched.error());
  return officialCandidate(base, fetched->status, fetched->body, trust_, now());
}

Result<ReleaseCandidate> Manager::fetchGitHubRelease(const RequestContext& ctx) const {
  std::string url = fmt::format("{}/repos/{}/releases/latest", trimOrigin(sources_.githubAPIBase),
                                sources_.githubRepo);
  // The release and the checksum file get up to 8 s each, within whatever the caller's deadline
  // still allows.
  auto fetched = fetchLimited(*http_, ctx.withTimeout(kGitHubTimeout), url, "application/vnd.github+json",
                              kGitHubLimit);
  if (!fetched) return std::unexpected(fetched.error());
  auto release = parseGitHubRelease(fetched->status, fetched->body);
  if (!release) return std::unexpected(release.error());
  std::string digest = release->exeDigest;
  // The checksum file is fetched only when the release carries no digest of its own. If that
  // fails, the digest stays empty, and downloadAndVerifyCandidate() accepts no file without one.
  if (digest.empty() && !release->checksumURL.empty() && trust_.allows(release->checksumURL)) {
    auto sum = fetchLimited(*http_, ctx.withTimeout(kGitHubTimeout), release->checksumURL, "text/plain",
                            kChecksumLimit);
    if (sum && sum->status == 200) digest = digestFromChecksumText(sum->body);
  }
  return githubCandidate(*release, digest, sources_.githubMirrorPrefixes, trust_);
}

Result<ReleaseCandidate> Manager::checkSources(const RequestContext& ctx) const {
  const bool custom = !customServerURL_.empty();
  if (custom) {
    // A manifest, digest and binary over plain http from another machine
    // could be swapped on the way and would then be installed and run.
    auto p = parseUrlParts(customServerURL_);
    if (p && p->scheme == "http" && !isLoopbackHost(p->hostName)) {
      return fail(fmt::format("自定义更新地址 {} 使用未加密的 http，已拒绝更新以保证安全（仅本机地址可用 http，其他地址请使用 https）",
                              customServerURL_));
    }
  }
  std::string origin = custom ? customServerURL_ : sources_.officialBaseURL;
  // The 9 s apply to this request alone; `ctx` itself is unchanged, so the fallback does not
  // inherit a used-up deadline.
  auto official = fetchOfficialRelease(ctx.withTimeout(kOfficialTimeout), origin);
  // A custom server has no fallback: its error is returned as it is. GitHub is asked only after
  // the official source failed and while the context still runs.
  if (official || custom || ctx.done()) return official;
  auto github = fetchGitHubRelease(ctx);
  if (github) return github;
  // When both fail, the caller sees the official source's error.
  return official;
}

UpdateSnapshot Manager::CheckNow(const RequestContext& ctx) {
  {
    std::unique_lock lock(mu_);
    if (isBusyLocked()) return snapshotLocked();
    phase_ = "checking";
    lastErr_.clear();
  }
  notifyChange();

  // Runs without the lock, since it may take many seconds and snapshots must stay available
  // meanwhile.
  auto result = checkSources(ctx);
  std::string checkedAt = localClock(now());
  Writability w = CheckDirWritable(exePath_);

  UpdateSnapshot snap;
  std::optional<UpdateSnapshot> announce;
  std::function<void(const UpdateSnapshot&)> onNewVersion;
  std::string announcedVersion;
  {
    std::unique_lock lock(mu_);
    // An update may have started while the sources were asked. The result is then dropped, so that
    // the phase and candidate of the running update stay untouched.
    if (isBusyLocked()) return snapshotLocked();
    checkedAt_ = checkedAt;
    canSelfUpdate_ = w.writable;
    selfUpdateHint_ = w.hint;
    if (!result) {
      // candidate_ and updateAvailable_ keep their values, so an update found earlier can still be
      // installed after a failed check.
      phase_ = "error";
      lastErr_ = result.error().fullText();
      snap = snapshotLocked();
      // notifyChange() takes mu_ itself, so the lock has to go first.
      lock.unlock();
      notifyChange();
      return snap;
    }
    candidate_ = std::move(*result);
    lastErr_.clear();
    const std::string& version = candidate_->version;
    if (IsNewerVersion(version, currentVersion_)) {
      updateAvailable_ = true;
      phase_ = "available";
      // A version is announced once per run, and a skipped one not at all; both are still shown as
      // available. The version is noted under the lock, so two checks at once do not both announce
      // it.
      if (version != notifiedVersion_ && version != skippedVersion_) {
        notifiedVersion_ = version;
        announcedVersion = version;
        announce = snapshotLocked();
      }
    } else {
      updateAvailable_ = false;
      phase_ = "up_to_date";
    }
    snap = snapshotLocked();
    onNewVersion = onNewVersion_;
  }
  notifyChange();
  if (announce) {
    // Uses the copied version, because candidate_ may be replaced as soon as the lock is gone.
    logMsg("info", fmt::format("发现新版本 v{}（当前 v{}），可在界面弹窗或管理抽屉一键更新", announcedVersion,
                               currentVersion_));
    if (onNewVersion) onNewVersion(*announce);
  }
  return snap;
}

// An argument without a value leaves its preference alone. The new values hold in memory even if
// saving fails; the returned status tells of that.
std::pair<UpdateSnapshot, Status> Manager::SetPrefs(std::optional<bool> autoCheck, std::optional<bool> autoInstall,
                                                    std::optional<std::string> skippedVersion) {
  UpdateSnapshot snap;
  {
    std::unique_lock lock(mu_);
    if (autoCheck) autoCheck_ = *autoCheck;
    if (autoInstall) {
      autoInstall_ = *autoInstall;
      if (*autoInstall) {
        // Turning automatic installation on forgets the last try, so a version still in its
        // cooldown can be tried at once.
        autoTriedVersion_.clear();
        autoTriedAt_.reset();
      }
    }
    if (skippedVersion) skippedVersion_ = NormalizeVersion(*skippedVersion);
    snap = snapshotLocked();
  }
  Status saved = announcePrefs();
  notifyChange();
  return {snap, std::move(saved)};
}

Status Manager::announcePrefs() {
  // Two changes at once (two pages) must not leave the older preferences as
  // the last ones saved: each call reads them only once it is its turn.
  std::lock_guard order(prefsAnnounceMu_);
  std::function<Status(bool, bool, const std::string&)> cb;
  bool ac = false, ai = false;
  std::string skipped;
  {
    std::shared_lock lock(mu_);
    cb = onPrefsChanged_;
    ac = autoCheck_;
    ai = autoInstall_;
    skipped = skippedVersion_;
  }
  return cb ? cb(ac, ai, skipped) : Status{};
}

UpdateSnapshot Manager::AckJustUpdated() {
  UpdateSnapshot snap;
  {
    std::unique_lock lock(mu_);
    justUpdatedFrom_.clear();
    justUpdatedNotes_.clear();
    snap = snapshotLocked();
  }
  // Without this the next start would find the marker and report the same update again.
  ClearAppliedMarker(dataDir_);
  notifyChange();
  return snap;
}

// Returns at once with the state at the start; the outcome shows later in the phase and the error
// text. A call while an update is running is no error and just returns the current state.
std::pair<UpdateSnapshot, std::optional<Error>> Manager::StartApply(bool reopenWindow) {
  std::unique_lock lock(mu_);
  if (isBusyLocked()) return {snapshotLocked(), std::nullopt};
  if (!updateAvailable_ || !candidate_) {
    // Snapshot() locks mu_ again, so it must be released here first.
    lock.unlock();
    return {Snapshot(), Error("当前已是最新版本，或尚未检测到可用更新")};
  }
  Writability w = CheckDirWritable(exePath_);
  canSelfUpdate_ = w.writable;
  selfUpdateHint_ = w.hint;
  if (!w.writable) {
    phase_ = "error";
    lastErr_ = w.hint;
    UpdateSnapshot snap = snapshotLocked();
    lock.unlock();
    notifyChange();
    return {snap, Error(w.hint)};
  }
  // Set under the same lock as the busy check above, so of two simultaneous calls only one gets to
  // start a task.
  phase_ = "downloading";
  downloadedBytes_ = 0;
  totalBytes_ = candidate_->size;
  percent_ = 0;
  lastErr_.clear();
  // The task works on its own copy and reads it without a lock.
  ReleaseCandidate copy = *candidate_;
  UpdateSnapshot snap = snapshotLocked();
  lock.unlock();
  notifyChange();

  // The previous task has left every busy phase, so it is ending or gone;
  // joining it here never waits on anything that needs mu_.
  std::lock_guard taskLock(taskMu_);
  if (applyTask_.joinable()) {
    // A callback of the old task may be the one asking; it cannot join itself.
    if (applyTask_.get_id() == std::this_thread::get_id()) {
      // Kept until the destructor, which runs on another thread or after this one has ended, can
      // join it.
      retiredTasks_.push_back(std::move(applyTask_));
    } else {
      applyTask_.join();
    }
  }
  applyTask_ = std::jthread([this, copy = std::move(copy), reopenWindow](std::stop_token stop) mutable {
    executeApply(stop, std::move(copy), reopenWindow);
  });
  return {snap, std::nullopt};
}

// The common end of a failed update; the caller must not hold mu_. "error" is not a busy phase and
// candidate_ is kept, so the update can be started again.
void Manager::failApply(const Error& err) {
  std::string text = err.fullText();
  {
    std::unique_lock lock(mu_);
    phase_ = "error";
    lastErr_ = text;
  }
  logMsg("error", "自动更新失败: " + text);
  notifyChange();
}

void Manager::executeApply(std::stop_token stop, ReleaseCandidate candidate, bool reopenWindow) {
  // Joins two ways to end early: the stop request of the task's jthread and the overall time
  // limit.
  RequestContext ctx{stop, SteadyClock::now() + kApplyTimeout};
  {
    // Swapping without a way to end this process would leave two copies
    // running (or this one "restarting" for ever): refuse before touching files.
    std::shared_lock lock(mu_);
    if (!onShutdown_) {
      lock.unlock();
      failApply(Error("当前运行方式无法自动重启，已取消自动更新，请手动下载并替换新版本"));
      return;
    }
  }
  logMsg("info", fmt::format("开始下载新版本 v{}...", candidate.version));
  // The staging file is removed before the first download and after each failed one, so no try
  // starts with the remains of another.
  const std::string staging = StagingPath(exePath_);
  (void)platform::removeFile(staging);

  std::optional<Error> lastFailure;
  bool ok = false;
  const auto& urls = candidate.downloadURLs;
  // Goes through the addresses in order until one delivers a file that passes every check. Only
  // the last failure is reported at the end; with no address at all a fixed message takes its
  // place.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) {
      {
        std::unique_lock lock(mu_);
        phase_ = "downloading";
        downloadedBytes_ = 0;
        percent_ = 0;
      }
      notifyChange();
      logMsg("warn", fmt::format("主线路下载失败，自动切换备用通道 ({}/{})...", i + 1, urls.size()));
    }
    Status r = downloadAndVerifyCandidate(ctx, urls[i], candidate.size, candidate.sha256, staging);
    if (r) {
      ok = true;
      break;
    }
    (void)platform::removeFile(staging);
    lastFailure = r.error();
  }
  if (!ok) {
    failApply(lastFailure ? *lastFailure : Error("所有下载线路均失败"));
    return;
  }

  {
    std::unique_lock lock(mu_);
    phase_ = "applying";
    percent_ = 100;
  }
  notifyChange();

  // From here on the new file stands at exePath_, and `backup` names the old one, which a failed
  // relaunch needs for the rollback.
  auto backup = SwapExecutable(exePath_, staging, fileOps_);
  if (!backup) {
    (void)platform::removeFile(staging);
    failApply(backup.error());
    return;
  }
  // Saved before the relaunch, because the new process reads it in its constructor.
  AppliedMarker marker{currentVersion_, candidate.version, detail::formatUTCSeconds(now()), *backup,
                       candidate.notes};
  (void)SaveAppliedMarker(dataDir_, marker);

  std::function<Status(const std::string&, bool)> relaunch;
  std::function<void()> shutdown;
  {
    std::unique_lock lock(mu_);
    phase_ = "restarting";
    // Read only now, as SetLifecycleHooks() may have replaced them during the download.
    relaunch = onRelaunch_;
    shutdown = onShutdown_;
  }
  logMsg("ok", fmt::format("v{} SHA-256 校验通过，正在无缝重启...", candidate.version));
  notifyChange();

  if (relaunch) {
    if (Status r = relaunch(exePath_, reopenWindow); !r) {
      (void)RollbackExecutable(exePath_, *backup, fileOps_);
      // The marker names a version that never ran, so it goes along with the swap.
      ClearAppliedMarker(dataDir_);
      failApply(Error("启动新版本失败（可能被安全软件拦截），已自动回滚到原版本", r.error()));
      return;
    }
  }
  // The phase stays "restarting", which keeps checks and further updates out until the process
  // ends.
  if (shutdown) {
    sleep_(kShutdownDelay);
    shutdown();
  }
}

// Fetches one address into `stagingPath` and succeeds only if size, leading bytes and digest all
// fit. A failure may leave the file behind; executeApply() removes it.
Status Manager::downloadAndVerifyCandidate(const RequestContext& ctx, const std::string& address,
                                           int64_t expectedSize, const std::string& expectedDigest,
                                           const std::string& stagingPath) {
  if (!trust_.allows(address)) return fail(fmt::format("拒绝不受信任的下载地址: {}", address));

  // Created by the head sink, and only for status 200, so an error page never reaches the disk.
  std::optional<platform::OutFile> file;
  detail::Sha256 hash;
  int64_t expectedTotal = 0;
  int64_t received = 0;
  std::string magic;
  bool headSeen = false;
  auto lastNotify = SteadyClock::now();

  auto onHead = [&](const HopHead& head) -> Result<bool> {
    headSeen = true;
    if (head.status != 200) return fail(fmt::format("下载服务器返回异常 (HTTP {})", head.status));
    // If the server declares no length, the size from the release serves for the progress display;
    // with neither, the percentage stays 0.
    expectedTotal = head.contentLength >= 1 ? head.contentLength : expectedSize;
    if (expectedTotal > kMaxDownloadBytes) {
      return fail(fmt::format("更新包体积超出安全上限 ({} bytes)", expectedTotal));
    }
    auto created = platform::OutFile::createNew(stagingPath, 0755);
    if (!created) return wrap("无法创建临时更新文件", created.error());
    file.emplace(std::move(*created));
    return true;
  };
  auto onPiece = [&](std::string_view piece) -> Result<bool> {
    received += static_cast<int64_t>(piece.size());
    // Counted as well as compared with the declared length, since that may be absent or wrong.
    if (received > kMaxDownloadBytes) return fail("下载体积超出安全上限，已中止");
    // The leading bytes may be spread over pieces: with a four-byte magic, a first piece of 1 byte
    // leaves 3 to take from the next.
    if (magic.size() < kExecutableMagic.size()) {
      magic.append(piece.substr(0, kExecutableMagic.size() - magic.size()));
    }
    if (auto w = file->write(piece); !w) return wrap("写入更新文件失败", w.error());
    hash.update(piece);
    int pct = 0;
    // Needs 64 bits: 134217728 * 100 is about 13.4 billion. The cap of 99 keeps 100 for a finished
    // transfer, even if more arrives than was declared.
    if (expectedTotal >= 1) pct = static_cast<int>(std::min<int64_t>(received * 100 / expectedTotal, 99));
    {
      // Updated for every piece, so a snapshot is always current; only the notifications below are
      // spaced out.
      std::unique_lock lock(mu_);
      downloadedBytes_ = received;
      totalBytes_ = expectedTotal;
      percent_ = pct;
    }
    if (auto t = SteadyClock::now(); t - lastNotify >= kProgressEvery) {
      notifyChange();
      lastNotify = t;
    }
    return true;
  };
  // Cuts the data into pieces of at most 64 KiB, so the size limit and progress are looked at that
  // often: 150000 bytes become 65536, 65536 and 18928.
  auto onBody = [&](std::string_view data) -> Result<bool> {
    while (!data.empty()) {
      std::string_view piece = data.substr(0, kPieceBytes);
      data.remove_prefix(piece.size());
      if (auto r = onPiece(piece); !r) return r;
    }
    return true;
  };

  // Once a head has reached onHead, get() makes no second try, so the file and the hash never see
  // two transfers mixed.
  auto got = http_->get(ctx, address, "application/octet-stream", true, onHead, onBody);
  if (!got) {
    if (!HttpGetter::isTransportError(got.error())) return std::unexpected(got.error());
    return wrap(headSeen ? "下载更新包中断" : "下载更新包失败", got.error());
  }
  if (!file) {
    // Only a head without a body sink call can get here (a redirect loop ends in errors).
    return fail(fmt::format("下载服务器返回异常 (HTTP {})", got->status));
  }
  // The data must be on disk before the file takes the executable's place, or a crash could leave
  // a damaged program there.
  if (auto s = file->sync(); !s) return wrap("同步磁盘失败", s.error());
  if (auto c = file->close(); !c) return wrap("关闭临时文件失败", c.error());

  {
    std::unique_lock lock(mu_);
    phase_ = "verifying";
    downloadedBytes_ = received;
    totalBytes_ = received;
    percent_ = 100;
  }
  notifyChange();

  // The simple checks come before the digest because they give a clearer reason: a cut-off
  // transfer is reported as too small or of the wrong size, not as a digest mismatch.
  if (received < minBinarySize_) {
    return fail(fmt::format("下载文件体积异常过小 ({} bytes)，可能被网络劫持或截断", received));
  }
  // A size of 0 means the release did not give one, and the check is left out.
  if (expectedSize >= 1 && expectedSize != received) {
    return fail(fmt::format("下载文件大小不匹配（期望 {}，实际 {} 字节）", expectedSize, received));
  }
  if (magic != kExecutableMagic) return fail(std::string(kBadMagicMessage));
  std::string actual = hash.hexDigest();
  // The published digest may have capitals or blanks around it. One that is missing fails just
  // like a wrong one.
  std::string expected = toLower(trimView(expectedDigest));
  if (expected.empty() || actual != expected) {
    return fail(fmt::format("SHA-256 完整性校验未通过（期望 {}…，实际 {}…）", shortHex(expected), shortHex(actual)));
  }
  return {};
}

// Tests twice, before and after asking the idle hook, because that hook runs without the lock and
// the state may change meanwhile.
void Manager::TryAutoInstallIfIdle() {
  auto eligibleLocked = [this] {
    if (!autoInstall_ || !updateAvailable_ || !candidate_ || isBusyLocked()) return false;
    const std::string& v = candidate_->version;
    if (v.empty() || v == skippedVersion_) return false;
    // A version tried within the cooldown is left alone, so a failing update is not repeated on
    // every call. Another version is not held back by it.
    if (v == autoTriedVersion_ && autoTriedAt_ && now() - *autoTriedAt_ < autoRetryCooldown_) return false;
    return canSelfUpdate_;
  };
  std::function<bool()> idleCheck;
  {
    std::unique_lock lock(mu_);
    if (!eligibleLocked()) return;
    idleCheck = canAutoInstall_;
  }
  // Without a hook the program counts as idle.
  const bool idle = !idleCheck || idleCheck();
  std::string version;
  {
    std::unique_lock lock(mu_);
    if (!idle) {
      // Only "available" turns into "deferred", so repeated calls while busy notify once, and an
      // error on display is not overwritten.
      if (phase_ != "available") return;
      phase_ = "deferred";
      lock.unlock();
      notifyChange();
      return;
    }
    if (!eligibleLocked()) return;
    version = candidate_->version;
    // Noted before the start, so a try that fails at once also begins the cooldown.
    autoTriedVersion_ = version;
    autoTriedAt_ = now();
  }
  logMsg("info", fmt::format("检测到空闲状态，按「空闲时自动更新」设置开始自动更新至 v{}...", version));
  (void)StartApply(false);
}

}  // namespace vt::updater
