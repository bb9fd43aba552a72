// vt_crash_harness --program PATH [--trials N] [--seed S] [--keep] [--verbose] [--calm SECONDS] [--full-disk]
//
// Plays a night of ARAM games against a fake game client and a fake room
// with the real program, kills the program (SIGKILL) N times at random
// moments, some aimed just after a game ends or a settings, binding or
// archive request, or right after a setting's answer before any other
// change, and starts it again on the same data folder. After each
// start it checks that nothing was moved aside as unreadable, that no
// temporary file of a killed write is left, and that every game the program
// had recorded is still there exactly once, tonight or in the archive; at the
// end also that the room holds every counted game, and was never sent one
// without its round's annotations. Some kills are aimed right after one of a
// delivery's writes; with --full-disk (in a mount namespace of its own, as
// scripts/crash-trials runs it) the data folder is a small tmpfs that some
// games fill up as they end, for a few seconds. Prints one line of counts
// and exits 1 when any is not zero (2 when the harness itself could not run).

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "crash_harness/harness.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/stop_signals.h"

namespace vt::crash {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::ProcessSignal;
using Moment = ProgramSlot::Moment;

struct Options {
  std::string program;
  int trials = 20;
  std::uint64_t seed = 0;
  bool keep = false;
  bool verbose = false;
  int calmSeconds = 0;  // the last start plays on this long without a kill
  bool fullDisk = false;
};

std::optional<Options> parseArgs(int argc, char** argv) {
  Options o;
  o.seed = static_cast<std::uint64_t>(std::time(nullptr));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--program") {
      auto v = value();
      if (!v) return std::nullopt;
      o.program = *v;
    } else if (a == "--trials" || a == "--seed" || a == "--calm") {
      auto v = value();
      // A seed is as long as the clock's that the report prints; counts stay small.
      const std::size_t most = a == "--seed" ? 19 : 9;
      if (!v || v->empty() || v->size() > most || v->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      if (a == "--trials") {
        o.trials = std::stoi(*v);
      } else if (a == "--calm") {
        o.calmSeconds = std::stoi(*v);
      } else {
        o.seed = std::stoull(*v);
      }
    } else if (a == "--full-disk") {
      o.fullDisk = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.program.empty()) return std::nullopt;
  return o;
}

// A zone where it is evening now, so the whole run falls within one night.
std::string eveningZone() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const int utcHour = static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(sinceEpoch).count() % 24);
  int west = utcHour - 20;  // POSIX offsets count hours west of UTC
  if (west > 12) west -= 24;
  if (west < -12) west += 24;
  return fmt::format("VTZ{}", west);
}

struct Faults {
  std::set<std::string> lost, doubled, corrupt, leftover, unpushed, unsaved;
  int storedAgain = 0;
  [[nodiscard]] bool any() const {
    return !lost.empty() || !doubled.empty() || !corrupt.empty() || !leftover.empty() || !unpushed.empty() ||
           !unsaved.empty() || storedAgain > 0;
  }
};

class Harness {
 public:
  explicit Harness(Options o) : opts_(std::move(o)), rng_(opts_.seed) {}

  int run();

 private:
  bool prepare();
  std::unique_ptr<ChildProcess> startProgram();
  // Replaces the running program, which a stop by signal kills.
  void setLive(std::unique_ptr<ChildProcess>& program, std::unique_ptr<ChildProcess> next);
  void checkAfterStart(int port, int trial);
  void checkStopped(int trial);
  void checkGames(const GameCounts& counts, const std::vector<NightRecord::Game>& required, int trial);
  void finalChecks(int port);
  // The data folder and the program's home (its key and per-user files).
  [[nodiscard]] std::vector<std::string> folders() const { return {dataDir_, root_ + "/home"}; }
  void note(const std::string& line) {
    if (opts_.verbose) std::fprintf(stderr, "crash-harness: %s\n", line.c_str());
  }
  void fault(std::set<std::string>& kind, const std::string& what, const std::string& detail) {
    if (kind.insert(what).second) std::fprintf(stderr, "crash-harness: FAULT %s\n", detail.c_str());
  }
  // Kills after a random time, or aimed at the next write moment the night
  // announces; gives what it aimed at.
  Moment waitForKillMoment();
  // Aimed right after the k-th write of the next game's delivery.
  Moment waitForDeliveryWrite();

  Options opts_;
  std::mt19937_64 rng_;
  std::string root_;
  std::string dataDir_;
  ProgramSlot slot_;
  std::unique_ptr<ClientScript> client_;
  std::unique_ptr<fake::FakeRoomServer> room_;
  std::unique_ptr<Night> night_;
  Faults faults_;
  DataDisk disk_;
  std::mutex liveMu_;
  ChildProcess* live_ = nullptr;
};

bool Harness::prepare() {
  auto dir = platform::makeTempDir("vt_crash_");
  if (!dir) {
    std::fprintf(stderr, "crash-harness: no temporary folder: %s\n", dir.error().message.c_str());
    return false;
  }
  root_ = *dir;
  dataDir_ = root_ + "/data";
  // The program's home, its per-user folders and the Windows drive where it
  // looks for the client's lockfile all live in the temporary folder; no
  // desktop is reachable.
  platform::setEnv("HOME", root_ + "/home");
  platform::setEnv("XDG_DATA_HOME", root_ + "/home/.local/share");
  platform::setEnv("XDG_CONFIG_HOME", root_ + "/home/.config");
  platform::setEnv("XDG_CACHE_HOME", root_ + "/home/.cache");
  platform::setEnv("WINEPREFIX", root_ + "/wine");
  platform::setEnv("TZ", eveningZone());
  platform::unsetEnv("DISPLAY");
  platform::unsetEnv("WAYLAND_DISPLAY");
  platform::unsetEnv("ProgramData");

  client_ = std::make_unique<ClientScript>();
  room_ = std::make_unique<fake::FakeRoomServer>();
  room_->addRoom(kRoomCode, kRoomPin, "崩溃演练房");

  const fs::path lockDir = fs::path(root_) / "wine" / "drive_c" / "Riot Games" / "League of Legends";
  std::error_code ec;
  fs::create_directories(lockDir, ec);
  std::ofstream lock(lockDir / "lockfile", std::ios::binary);
  lock << fmt::format("LeagueClient:4242:{}:{}:http", client_->port(), client_->token());
  lock.close();
  if (ec || !lock) {
    std::fprintf(stderr, "crash-harness: cannot write the lockfile under %s\n", lockDir.c_str());
    return false;
  }
  night_ = std::make_unique<Night>(slot_, *client_, *room_, dataDir_, rng_());
  if (opts_.fullDisk) {
    if (!disk_.mount(dataDir_)) {
      std::fprintf(stderr, "crash-harness: cannot mount a tmpfs on %s (run it under unshare -m)\n", dataDir_.c_str());
      return false;
    }
    night_->useDisk(&disk_);
  }
  return true;
}

std::unique_ptr<ChildProcess> Harness::startProgram() {
  auto p = ChildProcess::start(opts_.program,
                               {"-headless", "-port", "0", "-data-dir", dataDir_, "-no-auto-update"});
  if (!p) {
    std::fprintf(stderr, "crash-harness: cannot start %s: %s\n", opts_.program.c_str(), p.error().message.c_str());
    return nullptr;
  }
  static const std::regex banner(R"(running at http://127\.0\.0\.1:(\d+)/)");
  if (!(*p)->waitForOutput("/\n", milliseconds(15'000))) {
    std::fprintf(stderr, "crash-harness: no banner; out: %s err: %s\n", (*p)->out().c_str(), (*p)->err().c_str());
    return nullptr;
  }
  std::smatch m;
  const std::string out = (*p)->out();
  if (!std::regex_search(out, m, banner)) {
    std::fprintf(stderr, "crash-harness: unexpected banner: %s\n", out.c_str());
    return nullptr;
  }
  slot_.up(std::stoi(m[1]));
  return std::move(*p);
}

void Harness::setLive(std::unique_ptr<ChildProcess>& program, std::unique_ptr<ChildProcess> next) {
  std::lock_guard lock(liveMu_);
  program = std::move(next);
  live_ = program.get();
}

void Harness::checkGames(const GameCounts& counts, const std::vector<NightRecord::Game>& required, int trial) {
  std::map<std::string, int> all = counts.tonight;
  for (const auto& [id, n] : counts.archived) all[id] += n;
  for (const auto& [id, n] : all) {
    if (n > 1) {
      fault(faults_.doubled, id,
            fmt::format("game {} held {} times (tonight {}, archive {}) after trial {}", id, n,
                        counts.tonight.contains(id) ? counts.tonight.at(id) : 0,
                        counts.archived.contains(id) ? counts.archived.at(id) : 0, trial));
    }
  }
  for (const auto& g : required) {
    if (!all.contains(g.id)) fault(faults_.lost, g.id, fmt::format("game {} lost after trial {}", g.id, trial));
  }
}

void Harness::checkAfterStart(int port, int trial) {
  // What the program loaded: nothing moved aside, no killed write's
  // temporary file kept, every game it had shown still there once.
  for (const std::string& folder : folders()) {
    for (const auto& p : inspectFolder(folder).brokenCopies) {
      fault(faults_.corrupt, p, fmt::format("moved aside as unreadable: {} (start {})", p, trial));
    }
    for (const auto& p : lastingTemporaries(folder)) {
      fault(faults_.leftover, p, fmt::format("temporary file left: {} (start {})", p, trial));
    }
  }
  // The night lives in the account's workspace, which the program opens
  // once it has met the client again: the status names the account at
  // once, the night's state once the workspace's files are loaded.
  bool inAccount = false;
  for (const auto until = Clock::now() + milliseconds(30'000); !inAccount && Clock::now() < until;) {
    const auto st = callApi(port, "GET", "/api/status").json();
    if (st && st->contains("account") && (*st)["account"].value("mode", "") == "account") {
      const auto night = callApi(port, "GET", "/api/damage/state").json();
      inAccount = night && night->value("accountId", "") == (*st)["account"].value("accountId", "");
    }
    if (!inAccount) std::this_thread::sleep_for(milliseconds(20));
  }
  if (!inAccount) {
    fault(faults_.corrupt, "account:" + std::to_string(trial),
          fmt::format("the program did not open the account's night after start {}", trial));
    return;
  }
  const auto gate = slot_.check();
  const auto required = night_->recordedGames();
  const GameCounts counts = countGames(port);
  if (!counts.answered) {
    fault(faults_.corrupt, "state:" + std::to_string(trial),
          fmt::format("the program served no night after start {}", trial));
    return;
  }
  checkGames(counts, required, trial);
  // Every setting reads back as one the program may hold: its own before
  // the night asked, the one it acknowledged last, or one of a request it
  // never answered.
  const auto unsaved = night_->readBackSettings(port);
  for (const auto& m : unsaved) fault(faults_.unsaved, m, fmt::format("after start {}: {}", trial, m));
  if (!unsaved.empty()) {
    // What this start said of its settings file, for the one who looks.
    if (const auto st = callApi(port, "GET", "/api/status").json(); st && st->contains("logs")) {
      for (const auto& l : (*st)["logs"]) {
        if (l.value("level", "") == "error" || l.value("level", "") == "warn") {
          std::fprintf(stderr, "crash-harness:   program %s: %s\n", l.value("level", "").c_str(),
                       l.value("message", "").c_str());
        }
      }
    }
  }
}

void Harness::checkStopped(int trial) {
  // The files as the next start finds them: each one whole.
  for (const std::string& folder : folders()) {
    for (const auto& p : inspectFolder(folder).unreadable) {
      fault(faults_.corrupt, p, fmt::format("unreadable after kill {}: {}", trial, p));
    }
  }
}

Moment Harness::waitForDeliveryWrite() {
  if (slot_.waitMoment({Moment::kGameEnd, Moment::kDiskFull}, Clock::now() + milliseconds(12'000)) == Moment::kNone) {
    return Moment::kNone;
  }
  // Outbox, session, outbox, outbox: a kill right after any one of them.
  const int k = 1 + static_cast<int>(rng_() % 4);
  return waitForDeliveryWrites(dataDir_, k, Clock::now() + milliseconds(12'000)) == k ? Moment::kDeliveryWrite
                                                                                       : Moment::kNone;
}

Moment Harness::waitForKillMoment() {
  const auto roll = rng_() % 100;
  if (roll < 40) {
    std::this_thread::sleep_for(milliseconds(50 + rng_() % 5'000));
    return Moment::kNone;
  }
  if (roll < 55) return waitForDeliveryWrite();
  // A full data folder: killed before space returns.
  if (roll < 62 && disk_.mounted()) {
    const Moment got = slot_.waitMoment({Moment::kDiskFull}, Clock::now() + milliseconds(25'000));
    if (got == Moment::kDiskFull) std::this_thread::sleep_for(milliseconds(rng_() % 3'000));
    return got;
  }
  // Aimed: the next write moment of one kind, then a delay that lands in its
  // writes (a finished game takes the program up to a phase tick to see).
  static const Moment kinds[] = {Moment::kGameEnd, Moment::kGameRecorded, Moment::kSettings, Moment::kBinding,
                                 Moment::kArchive, Moment::kSettingAnswered};
  const Moment want = kinds[roll % std::size(kinds)];
  // Archives and bindings come a few games apart: they get a longer wait.
  const bool rare = want == Moment::kBinding || want == Moment::kArchive;
  const Moment got = slot_.waitMoment({want}, Clock::now() + milliseconds(rare ? 25'000 : 12'000));
  switch (got) {
    case Moment::kGameEnd: std::this_thread::sleep_for(milliseconds(rng_() % 3'500)); break;
    case Moment::kGameRecorded: std::this_thread::sleep_for(milliseconds(rng_() % 80)); break;
    case Moment::kBinding:  // the room is asked first, then the binding written
      std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 100'000));
      break;
    case Moment::kNone: break;
    case Moment::kSettingAnswered: break;  // at once: the night waits for it
    default: std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 40'000)); break;
  }
  return got;
}

void Harness::finalChecks(int port) {
  const auto rec = night_->record();
  const GameCounts counts = countGames(port);  // the night has ended: no request is under way
  std::vector<NightRecord::Game> played = rec.games;  // every finished game must be there now
  checkGames(counts, played, -1);
  // Games that waited for the room go by themselves once it answers again.
  for (const auto until = Clock::now() + milliseconds(45'000); Clock::now() < until;) {
    const auto st = callApi(port, "GET", "/api/status").json();
    if (st && st->value("pendingPushCount", 0) == 0) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  for (const auto& m : night_->readBackSettings(port)) fault(faults_.unsaved, m, "at the end: " + m);
  const RoomCounts room = countRoom(*room_);
  for (const auto& g : played) {
    if (!g.remake && !room.held.contains(g.id)) {
      fault(faults_.unpushed, g.id, fmt::format("game {} never reached the room", g.id));
    }
  }
  faults_.storedAgain = room.storedAgain;
  for (const auto& id : room.unannotated) {
    fault(faults_.lost, id, fmt::format("game {} was sent to the room without its round's annotations", id));
  }
}

int Harness::run() {
  if (!prepare()) return 2;
  const auto began = Clock::now();
  std::atomic<bool> nightStop{false};
  night_->holdOutage(opts_.calmSeconds > 0);
  std::jthread nightThread([this, &nightStop] { night_->run(nightStop); });

  // An interrupt or termination ends the run at once: the program it
  // started and the temporary folder go with it.
  auto signals = platform::StopSignals::subscribe();
  std::jthread signalWatch([this, &signals](std::stop_token st) {
    if (!signals || (*signals)->wait(st) == platform::StopCause::kStopRequested) return;
    {
      std::lock_guard lock(liveMu_);
      if (live_ != nullptr) live_->sendSignal(ProcessSignal::kKill);
    }
    std::fprintf(stderr, "crash-harness: stopped by a signal\n");
    std::error_code ec;
    fs::remove_all(root_, ec);
    std::_Exit(2);
  });

  std::unique_ptr<ChildProcess> program;
  int trials = 0;
  bool ok = true;
  std::map<std::string, int> aims;
  for (int trial = 1; trial <= opts_.trials; ++trial) {
    setLive(program, startProgram());
    if (!program) {
      ok = false;
      break;
    }
    // One start in ten is killed while it loads and meets the client; the
    // next start checks what it left.
    const bool early = rng_() % 10 == 0;
    if (early) {
      std::this_thread::sleep_for(milliseconds(rng_() % 400));
    } else {
      checkAfterStart(slot_.port(), trial);
    }
    const Moment aimed = early ? Moment::kNone : waitForKillMoment();
    ++aims[early ? "start-up" : momentName(aimed)];
    program->sendSignal(ProcessSignal::kKill);
    (void)program->wait(milliseconds(5'000));
    slot_.down();
    setLive(program, nullptr);
    ++trials;
    note(fmt::format("trial {}: killed at {}", trial, early ? "start-up" : momentName(aimed)));
    checkStopped(trial);
  }

  // The last start plays the night's game under way to its end.
  if (ok) {
    setLive(program, startProgram());
    ok = program != nullptr;
    if (ok) checkAfterStart(slot_.port(), trials + 1);
    if (ok && opts_.calmSeconds > 0) {
      // A look from outside while the night goes on: the panel and the API
      // of this start, its files in the data folder.
      std::fprintf(stderr, "crash-harness: program at http://127.0.0.1:%d/ with data in %s for %d s\n",
                   slot_.port(), dataDir_.c_str(), opts_.calmSeconds);
      night_->holdOutage(false);
      std::this_thread::sleep_for(std::chrono::seconds(opts_.calmSeconds));
    }
  }
  nightStop = true;
  nightThread.join();
  if (ok) {
    finalChecks(slot_.port());
    program->sendSignal(ProcessSignal::kTerminate);
    if (program->wait(milliseconds(10'000)) != 0) {
      std::fprintf(stderr, "crash-harness: the program did not stop cleanly: %s\n", program->err().c_str());
    }
    slot_.down();
    setLive(program, nullptr);
    for (const std::string& folder : folders()) {
      const auto end = inspectFolder(folder);
      for (const auto& p : end.unreadable) fault(faults_.corrupt, p, "unreadable at the end: " + p);
      for (const auto& p : end.brokenCopies) fault(faults_.corrupt, p, "moved aside at the end: " + p);
      for (const auto& p : end.temporaries) fault(faults_.leftover, p, "temporary file at the end: " + p);
    }
  }
  setLive(program, nullptr);
  signalWatch.request_stop();

  const auto rec = night_->record();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::string aimed;
  for (const auto& [what, n] : aims) aimed += fmt::format("{}{} {}", aimed.empty() ? "" : ", ", n, what);
  std::printf("trials %d lost %zu doubled %zu corrupt %zu leftover %zu unpushed %zu repushed %d unsaved %zu\n",
              trials, faults_.lost.size(), faults_.doubled.size(), faults_.corrupt.size(), faults_.leftover.size(),
              faults_.unpushed.size(), faults_.storedAgain, faults_.unsaved.size());
  std::printf(
      "  games %zu (%d while the room failed, %d with the data folder full), archives %d, settings writes %d, room "
      "bindings %d; kills: %s; seed %llu; %.1f s\n",
      rec.games.size(), rec.outageGames, rec.fullDiskGames, rec.archives, rec.settingsWrites, rec.bindings, aimed.c_str(),
      static_cast<unsigned long long>(opts_.seed), seconds);
  std::fflush(stdout);

  disk_.free();
  if (disk_.mounted()) {
    // The tmpfs goes with the harness's mount namespace: what it held is
    // copied out first when it is to be kept.
    if (opts_.keep || faults_.any()) {
      std::error_code ec;
      fs::copy(dataDir_, root_ + "/data-kept", fs::copy_options::recursive, ec);
    }
    disk_.unmount();
  }
  if (opts_.keep || faults_.any()) {
    std::fprintf(stderr, "crash-harness: data kept in %s\n", root_.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  if (!ok) return 2;
  return faults_.any() ? 1 : 0;
}

}  // namespace
}  // namespace vt::crash

int main(int argc, char** argv) {
  auto opts = vt::crash::parseArgs(argc, argv);
  if (!opts) {
    std::fprintf(stderr,
                 "usage: vt_crash_harness --program PATH [--trials N] [--seed S] [--keep] [--verbose] "
                 "[--calm SECONDS] [--full-disk]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int code = vt::crash::Harness(std::move(*opts)).run();
  curl_global_cleanup();
  return code;
}
