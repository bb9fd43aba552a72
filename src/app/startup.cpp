#include "app/startup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "api/engine_routes.h"
#include "api/server.h"
#include "app/command_line.h"
#include "app/quit_route.h"
#include "common/ctx.h"
#include "common/json.h"
#include "common/tasks.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"
#include "lcu/probes.h"
#include "platform/dir_lock.h"
#include "platform/open_files.h"
#include "platform/stop_signals.h"
#include "protocol/links.h"
#include "protocol/room.h"
#include "registry/protocol.h"
#include "shell/app_window.h"

namespace vt::app {
namespace {

using namespace std::chrono_literals;

#if defined(_WIN32)
constexpr std::string_view kOS = "windows";
#else
constexpr std::string_view kOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "arm64";
#else
constexpr std::string_view kArch = "unknown";
#endif

constexpr int kRelaunchListenTries = 60;
constexpr auto kListenRetryWait = 100ms;
constexpr auto kServerShutdownLimit = 2000ms;
constexpr auto kReconnectWait = 4s;
constexpr auto kReconnectPoll = 100ms;
constexpr auto kTrayUpdateCheckLimit = 25s;
// The stop order must end the process even when a part of it hangs.
constexpr auto kShutdownWatchdog = 5s;

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printErr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Server, room and PIN after the room link: each part the link names
// replaces the flag's value.
struct RoomTarget {
  std::string server;
  std::string room;
  std::string pin;
};

RoomTarget roomTarget(const CommandLine& cl, const std::string& link) {
  RoomTarget t{text::trim(cl.server), text::trim(cl.room), text::trim(cl.pin)};
  if (link.empty()) return t;
  if (auto parsed = protocol::ParseVantorellURI(link)) {
    if (!parsed->server.empty()) t.server = parsed->server;
    if (!parsed->room.empty()) t.room = parsed->room;
    if (!parsed->pin.empty()) t.pin = parsed->pin;
  }
  return t;
}

// One process at a time writes a data folder. The hold is the kernel's and
// ends with the process, however it ends. A relaunched process waits for the
// instance it replaces, as it does for the port.
std::optional<platform::DirLock> lockDataFolder(const std::string& dir, const CommandLine& cl) {
  const int tries = cl.relaunch ? kRelaunchListenTries : 1;
  auto lock = platform::DirLock::acquire(dir);
  for (int i = 1; i < tries && !lock && lock.error().is(std::errc::resource_unavailable_try_again);
       ++i) {
    std::this_thread::sleep_for(kListenRetryWait);
    lock = platform::DirLock::acquire(dir);
  }
  if (lock) return std::move(*lock);
  if (lock.error().is(std::errc::resource_unavailable_try_again)) {
    const auto holder = platform::DirLock::holderPid(dir);
    const std::string who =
        holder ? fmt::format("另一个 Vantorell 进程（PID {}）", *holder) : "另一个 Vantorell 进程";
    printErr(fmt::format("[ERR] 数据文件夹 {} 正由{}使用，本进程不会写入它并已退出。"
                         "请先退出那个进程，或用 -data-dir 指定另一个文件夹。\n",
                         dir, who));
  } else {
    printErr(fmt::format("[ERR] 无法锁定数据文件夹 {}: {}\n", dir, lock.error().fullText()));
  }
  return std::nullopt;
}

Result<std::unique_ptr<api::Server>> listenOnce(const std::shared_ptr<engine::Engine>& eng,
                                                api::ServerOptions opts, int port) {
  if (port < 0 || port > 65535) {
    return fail(fmt::format("listen tcp 127.0.0.1:{}: invalid port", port));
  }
  opts.port = port;
  return api::Server::Listen(eng, std::move(opts));
}

// The preferred port, tried again for a while after a relaunch (the old
// instance may still hold it), else any free port.
Result<std::unique_ptr<api::Server>> acquireListener(const std::shared_ptr<engine::Engine>& eng,
                                                     const api::ServerOptions& opts,
                                                     const CommandLine& cl) {
  const int tries = cl.relaunch ? kRelaunchListenTries : 1;
  for (int i = 0; i < tries; ++i) {
    if (auto server = listenOnce(eng, opts, cl.port)) return server;
    if (i + 1 < tries) std::this_thread::sleep_for(kListenRetryWait);
  }
  return listenOnce(eng, opts, 0);
}

// The end-to-end demo push: bind the room, send two live frames and one
// finished game, print a summary. Nothing else of the desktop starts. It
// writes the data folder like any start, so it holds the folder first: beside
// a running instance it would overwrite that one's files.
int runDemoPush(const CommandLine& cl, const RoomTarget& target) {
  const std::string dataDir = text::trim(cl.dataDir);
  std::optional<platform::DirLock> folderLock =
      lockDataFolder(dataDir.empty() ? engine::DefaultDataDir() : dataDir, cl);
  if (!folderLock) return 1;
  engine::EngineOptions opts;
  opts.DataDir = dataDir;
  opts.ServerURL = target.server;
  opts.RoomCode = target.room;
  opts.Pin = target.pin;
  std::shared_ptr<engine::Engine> eng = engine::Engine::New(std::move(opts));
  const Ctx limit = Ctx::fresh(std::chrono::seconds(20));
  if (auto bound = eng->BindRoom(limit, target.server, target.room, target.pin, std::nullopt); !bound) {
    printErr(fmt::format("[ERR] 校验房间失败: {}\n", bound.error().message));
    return 1;
  }
  auto demo = eng->RunDemoSimulation(limit, true);
  if (!demo) {
    printErr(fmt::format("[ERR] 全链路演示推送失败: {}\n", demo.error().message));
    return 1;
  }
  const engine::Snapshot snap = eng->Snapshot();
  Json out = Json::object();  // keys in alphabetical order
  out["bannedCount"] = demo->BannedAugmentsDetected.size();
  out["gameId"] = demo->GameID;
  out["ok"] = true;
  out["playerCount"] = demo->Players.size();
  out["roomCode"] = snap.RoomCode;
  out["serverUrl"] = snap.ServerURL;
  out["topDamage"] = demo->Players.empty() ? 0 : demo->Players.front().Damage;
  printOut(dumpIndented(out) + "\n");
  return 0;
}

// What the desktop parts and the update hooks share once the listener is bound.
// Held by value: tray callbacks may still run while the entry point returns.
struct Running {
  CommandLine cl;
  Shell shell;
  std::shared_ptr<engine::Engine> eng;
  Ctx stopCtx;
  std::string panel;
  std::shared_ptr<std::atomic<bool>> uiConnected;
  // Written once, before the update hooks are installed; empty without a tray.
  std::shared_ptr<std::atomic<std::shared_ptr<Tray>>> trayCell;
  std::shared_ptr<TaskGroup> tasks;
};

void checkForUpdateFromTray(const Running& r) {
  r.tasks->spawn("tray-update-check",
                 [trayCell = r.trayCell, window = r.shell.window, panel = r.panel, eng = r.eng,
                  stopCtx = r.stopCtx, check = r.shell.checkForUpdate](std::stop_token) {
                   const engine::UpdateSnapshot snap =
                       check(eng->Updater(), Ctx::child(stopCtx, kTrayUpdateCheckLimit));
                   const std::shared_ptr<Tray> tray = trayCell->load();
                   if (snap.UpdateAvailable && !snap.LatestVersion.empty()) {
                     window->openAppWindow(shell::appendQueryParam(panel, "update", "1"));
                   } else if (!tray) {
                     return;
                   } else if (snap.Phase == "error") {
                     tray->showBalloon("检查更新失败",
                                       snap.Error.empty() ? "请检查网络连接后重试。" : snap.Error);
                   } else {
                     tray->showBalloon(fmt::format("当前已是最新版本 v{}", snap.CurrentVersion),
                                       "后续发布新版本会自动提醒并支持一键热更新。");
                   }
                 });
}

// A panel page of the previous instance reloads by itself; a new window
// opens only when none came back within the wait.
void waitForUIReconnect(const Running& r) {
  r.tasks->spawn("ui-reconnect-wait", [uiConnected = r.uiConnected, window = r.shell.window,
                                       panel = r.panel, stopCtx = r.stopCtx](std::stop_token) {
    const auto deadline = std::chrono::steady_clock::now() + kReconnectWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (uiConnected->load()) return;
      if (!stopCtx.sleepFor(kReconnectPoll)) return;
    }
    if (!uiConnected->load() && !stopCtx.stopped()) window->openAppWindow(panel);
  });
}

void startDesktop(const Running& r) {
  const auto window = r.shell.window;
  const std::string panel = r.panel;
  const auto eng = r.eng;
  TrayCallbacks cb;
  cb.OnOpenUI = [window, panel] { window->openAppWindow(panel); };
  cb.OnBalloonClick = [window, panel, eng] {
    window->openAppWindow(eng->Updater().Snapshot().UpdateAvailable
                              ? shell::appendQueryParam(panel, "update", "1")
                              : panel);
  };
  cb.OnToggleHUD = [eng] { eng->ToggleHUD(); };
  cb.OnCheckUpdate = [r] { checkForUpdateFromTray(r); };
  cb.OnQuit = [stopCtx = r.stopCtx] { stopCtx.cancel(); };
  r.trayCell->store(r.shell.tray->start(std::move(cb)));

  if (r.cl.silentRelaunch) {
    const auto snap = eng->Updater().Snapshot();
    if (const auto tray = r.trayCell->load(); tray && !snap.JustUpdatedFrom.empty()) {
      tray->showBalloon(fmt::format("Vantorell已自动更新至 v{}", kVersion),
                        fmt::format("已从 v{} 完成校验并静默重启，左键托盘图标随时打开控制台。",
                                    snap.JustUpdatedFrom));
    }
  } else if (r.cl.waitUIReconnect) {
    waitForUIReconnect(r);
  } else {
    window->openAppWindow(panel);
  }
}

void installUpdateHooks(const Running& r, int port) {
  const std::weak_ptr<engine::Engine> weakEng = r.eng;
  auto onRelaunch = [flags = r.cl, port, weakEng, launch = r.shell.launchNewInstance](
                        const std::string& exe, bool reopenWindow) -> Status {
    const auto eng = weakEng.lock();
    if (!eng) return fail("程序正在退出");
    const engine::Snapshot s = eng->Snapshot();
    const RelaunchState st{.boundPort = port,
                           .reopenWindow = reopenWindow,
                           .hasActiveUI = eng->HasActiveUI(),
                           .serverURL = s.ServerURL,
                           .roomCode = s.RoomCode,
                           .hudVisible = s.HUDVisible};
    return launch(exe, buildRelaunchArgs(flags, st));
  };
  auto onShutdown = [stopCtx = r.stopCtx] { stopCtx.cancel(); };
  auto onNewVersion = [trayCell = r.trayCell](const engine::UpdateSnapshot& snap) {
    const std::shared_ptr<Tray> tray = trayCell->load();
    if (!tray || !snap.UpdateAvailable || snap.LatestVersion.empty()) return;
    tray->showBalloon(fmt::format("Vantorell新版本 v{} 已发布", snap.LatestVersion),
                      snap.Highlights.empty() ? "点击此通知打开控制台，一键自动更新并重启。"
                                              : snap.Highlights);
  };
  r.eng->Updater().SetLifecycleHooks(std::move(onRelaunch), std::move(onShutdown),
                                     std::move(onNewVersion), nullptr);
}

}  // namespace

int runProgram(std::span<const std::string> args, const Shell& shell) {
  // 1. The command line.
  const ParsedCommandLine parsed = parseCommandLine(args, protocol::kDefaultServerOrigin);
  if (parsed.exitCode) {
    printErr(parsed.diagnostics);
    return *parsed.exitCode;
  }
  const CommandLine& cl = parsed.flags;

  // 2. The version, and nothing else.
  if (cl.version) {
    printOut(fmt::format("{} v{} ({}/{})\n", kProductName, kVersion, kOS, kArch));
    return 0;
  }

  // 3.-4. The link; the scheme registration ignores it and every other flag.
  const std::string link = roomLink(cl);
  if (cl.registerProtocol) return registry::runRegisterProtocolCommand(stdout, stderr);

  // 5.-6. Server, room and PIN; the demo push.
  const RoomTarget target = roomTarget(cl, link);
  if (cl.demoPush) return runDemoPush(cl, target);

  // 7. A second start hands over to the instance already running.
  const std::string uiQuery = shell::buildUIQuery(cl.light, cl.tab, cl.backdropMode);
  if (!cl.headless && !cl.relaunch && !wantsDemoPreset(cl)) {
    if (shell.handoff->tryHandoffToRunningInstance(
            {link, target.server, target.room, target.pin, cl.hud, uiQuery})) {
      return 0;
    }
  }

  // Interrupt and termination wait for step 23 from here on, so a stop
  // request that arrives while the rest starts (from the moment the data
  // folder is taken) is never lost, and never ends the process half-started.
  auto signals = platform::StopSignals::subscribe();
  // Only now is this process sure to run: it takes its data folder or ends.
  const std::string dataDir = text::trim(cl.dataDir);
  const std::string lockedDir = dataDir.empty() ? engine::DefaultDataDir() : dataDir;
  std::optional<platform::DirLock> folderLock = lockDataFolder(lockedDir, cl);
  if (!folderLock) return 1;
  // Every page, stream and peer holds a descriptor: take all the system allows.
  platform::raiseOpenFilesLimit();

  // 8. The room-link scheme, silently.
  bool protocolRegistered = false;
  if (!cl.headless) protocolRegistered = shell.protocol->registerVantorellProtocol().has_value();

  // 9. The HUD: created in every mode, started only with a desktop.
  std::shared_ptr<HUDHost> hud = shell.makeHUD();
  if (!cl.headless) hud->start(cl.hud);

  // 10.-11. The engine.
  engine::EngineOptions opts;
  opts.DataDir = dataDir;
  opts.HUD = hud->controller();
  opts.ServerURL = target.server;
  opts.RoomCode = target.room;
  opts.Pin = target.pin;
  opts.UpdateURL = text::trim(cl.updateURL);
  opts.DisableAutoUpdate = autoUpdateDisabled(cl);
  std::shared_ptr<engine::Engine> eng = engine::Engine::New(std::move(opts));

  // 12.-13. The scheme flag and the demo data.
  if (protocolRegistered) eng->SetProtocolRegistered(true);
  if (auto preset = demoPresetName(cl); !preset.empty()) {
    (void)eng->Night().LoadDemoPreset(std::string(preset));
  }
  if (cl.voteDemo) eng->Night().OpenDemoVote();

  // 14. The process's stop signal.
  const Ctx stopCtx = Ctx::child(Ctx::background());
  auto fireStop = [stopCtx] { stopCtx.cancel(); };

  // Our own background tasks, joined on the way out.
  auto tasks = std::make_shared<TaskGroup>();

  // 15. and 17. The listener, with the hook that a panel page is alive.
  auto uiConnected = std::make_shared<std::atomic<bool>>(false);
  api::ServerOptions serverOpts;
  serverOpts.serverCtx = stopCtx;
  serverOpts.stop = fireStop;
  serverOpts.uiSeen = [uiConnected] { uiConnected->store(true); };
  serverOpts.extraRoutes.push_back(quitRoute(tasks, fireStop));
  // The elevated restart learns the bound port once the listener holds it.
  auto boundPort = std::make_shared<std::atomic<int>>(0);
  serverOpts.extraRoutes.push_back(api::elevateRoute({.engine = eng,
                                                      .boundPort = [boundPort] { return boundPort->load(); },
                                                      .carriedFlags = carriedRelaunchFlags(cl),
                                                      .relaunchElevated = lcu::RelaunchElevated,
                                                      .stop = fireStop,
                                                      .tasks = tasks}));
  serverOpts.extraRoutes.push_back(api::registerProtocolRoute(
      eng, [protocol = shell.protocol] { return protocol->registerVantorellProtocol(); }));
  auto listener = acquireListener(eng, serverOpts, cl);
  if (!listener) {
    printErr(fmt::format("[ERR] 无法监听本机控制端口: {}\n", listener.error().fullText()));
    return 1;
  }
  std::unique_ptr<api::Server> server = std::move(*listener);
  const int port = server->Port();
  boundPort->store(port);


  // 16. The runtime file for later starts.
  if (!cl.headless) shell.handoff->writeRuntimeMeta(port, wantsDemoPreset(cl));

  // 18.-19. Serve; the banner.
  server->Serve();
  const std::string panel = panelURL(port, uiQuery);
  printOut(fmt::format("{} v{} running at {}\n", kProductName, kVersion, panel));

  Running run{cl, shell, eng, stopCtx, panel, uiConnected,
              std::make_shared<std::atomic<std::shared_ptr<Tray>>>(), tasks};

  // 20. The tray, then the panel window (or the quiet forms of a relaunch).
  if (!cl.headless) startDesktop(run);
  // 21. The update manager's hooks into this process.
  installUpdateHooks(run, port);

  // 22. The engine's run loop.
  tasks->spawn("engine-run", [eng, stopCtx](std::stop_token) { eng->Run(stopCtx); });

  // 23. Wait for a signal or the stop signal.
  if (signals) {
    (void)(*signals)->wait(stopCtx.token());
  } else {
    while (stopCtx.sleepFor(std::chrono::hours(24))) {
    }
  }

  // Stopping. Whatever hangs from here on, the process still ends.
  std::jthread watchdog([](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, done, kShutdownWatchdog, [] { return false; }) && !done.stop_requested()) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });

  // 1. The stop signal: the run loop, the event streams and every request's
  //    time limit end.
  fireStop();
  // 2. The HTTP server: no new connections; open requests get 2 s.
  server->Shutdown(kServerShutdownLimit);
  // 3. Tray, runtime file, the stop signal again (no effect), the HUD.
  if (const auto tray = run.trayCell->load()) tray->close();
  if (!cl.headless) shell.handoff->removeRuntimeMetaIfOwned();
  fireStop();
  if (!cl.headless) hud->close();
  // 4. Background tasks end with the process; those of ours are joined.
  tasks->stopAndJoin();
  eng->StopBackground();
  return 0;
}

}  // namespace vt::app
