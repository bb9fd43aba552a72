// The crash harness: a scripted night of the real program against the fake
// game client and the fake room, the program killed at random moments and
// started again on the same data folder, and the checks of what it left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crash_harness/settings_ledger.h"
#include "fake_client/fake_client.h"
#include "fake_room/fake_room.h"

namespace vt::crash {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr const char* kRoomCode = "ROOM1";
inline constexpr const char* kRoomPin = "2468";

// A reply of the control API; status 0 when nothing answered.
struct Reply {
  long status = 0;
  std::string body;
  [[nodiscard]] std::optional<Json> json() const;
};
Reply callApi(int port, const std::string& method, const std::string& path, const std::string& body = "",
              milliseconds limit = milliseconds(4000));

// The running program as the trial loop sees it: its port while it serves
// (0 while it is down), a count of its starts, and the write moments the
// night announces so that a kill can be aimed at them.
class ProgramSlot {
 public:
  void up(int port);
  void down();
  [[nodiscard]] int port() const;
  // Waits until the program serves again or `stop` is set; 0 when stopping.
  int waitUp(const std::atomic<bool>& stop, milliseconds limit);

  // kSettingAnswered: a setting's change has just been answered 200, and
  // the night makes no other change until the kill aimed at it has come.
  enum class Moment {
    kNone,
    kGameEnd,
    kGameRecorded,
    kSettings,
    kBinding,
    kArchive,
    kDiskFull,
    kDeliveryWrite,
    kSettingAnswered
  };
  // True when a kill waits for this kind of moment.
  bool announce(Moment m);
  // Waits for the next announced moment of the kinds in `wanted` (all when
  // empty) until `until`; the moment, or kNone when time ran out.
  Moment waitMoment(const std::set<Moment>& wanted, Clock::time_point until);
  // Waits until the program is down (killed) or `limit` has passed.
  void waitDown(milliseconds limit);

  // The night holds a request gate while a write request is under way; a
  // check holds it alone, so that it never reads tonight before a move to
  // the archive and the archive after it.
  [[nodiscard]] std::shared_lock<std::shared_mutex> request() { return std::shared_lock(gate_); }
  [[nodiscard]] std::unique_lock<std::shared_mutex> check() { return std::unique_lock(gate_); }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int port_ = 0;
  std::uint64_t moments_ = 0;
  Moment last_ = Moment::kNone;
  std::set<Moment> aimed_;  // what a waiting kill wants
  std::shared_mutex gate_;
};

[[nodiscard]] const char* momentName(ProgramSlot::Moment m);

// The game client's side of the night: what each route answers now.
class ClientScript {
 public:
  ClientScript();
  [[nodiscard]] int port() const { return fake_.port(); }
  [[nodiscard]] const std::string& token() const { return fake_.token(); }

  void lobby();
  void inGame(const std::string& gameId);
  void endOfGame(const std::string& gameId, bool remake);

 private:
  mutable std::mutex mu_;
  std::string phase_ = "Lobby";
  std::string session_;
  std::string eog_;
  fake::FakeClient fake_;
};

// The data folder as a small disk of its own, which a game can fill up and
// free again. Only in a mount namespace of the harness's own (crash-trials
// runs it under unshare), so that nothing outside sees the mount.
class DataDisk {
 public:
  bool mount(const std::string& dataDir);
  void unmount();
  [[nodiscard]] bool mounted() const { return !dir_.empty(); }
  // Takes every free byte with a filler file; `free` gives them back.
  bool fill();
  void free();
  [[nodiscard]] bool full() const { return full_; }

 private:
  std::string dir_;
  std::atomic<bool> full_{false};
};

// What the night has asked of the program so far.
struct NightRecord {
  struct Game {
    std::string id;
    bool remake = false;
    bool recorded = false;  // the program showed it in tonight's rounds
    bool left = false;      // the client has left its end-of-game screen
  };
  std::vector<Game> games;
  int archives = 0;
  int settingsWrites = 0;
  int bindings = 0;
  int outageGames = 0;  // games that ended while the room failed
  int fullDiskGames = 0;  // games that ended while the data folder was full
};

// Plays the night while trials kill the program: games, settings changes,
// room bindings and archives, each step waiting for the program to be up.
class Night {
 public:
  Night(ProgramSlot& slot, ClientScript& client, fake::FakeRoomServer& room, std::string dataDir,
        std::uint64_t seed);
  // Runs until `stop` is set and the game under way is finished.
  void run(const std::atomic<bool>& stop);
  [[nodiscard]] NightRecord record() const;
  // Games the program has shown in tonight's rounds and the client has left:
  // one still on the end-of-game screen may be taken again after a kill
  // that fell between showing it and writing it.
  [[nodiscard]] std::vector<NightRecord::Game> recordedGames() const;
  // Each setting the program serves as a value it cannot hold (see
  // SettingLedger): one text per mismatch. Only while no request is under
  // way (under the slot's check, or after the night).
  [[nodiscard]] std::vector<std::string> readBackSettings(int port);

 private:
  void playGame(const std::atomic<bool>& stop);
  void sideStep();
  bool bind();
  // POST until the program answers 200; false when stopping or it never
  // does. `answered` sees each try's reply while the request gate is still
  // held, so that no check falls between a request and its note.
  bool postUntilDone(const std::string& path, const std::string& body, ProgramSlot::Moment moment,
                     const std::function<void(const Reply&)>& answered = {});
  // A settings change: each try's answer goes into the setting's ledger.
  bool changeSetting(const std::string& name, const Json& value, const std::string& path, const std::string& body);
  // The stretch of the night in which the room answers 500, then hangs.
  void roomOutage(std::stop_token stop);
  [[nodiscard]] bool roomFailing() const { return roomFailing_.load(); }

 public:
  // Holds the room's failing stretch back until released (a look from
  // outside wants it while it looks).
  void holdOutage(bool held) { outageHeld_ = held; }
  // A data folder that some games fill up until a little after they end.
  void useDisk(DataDisk* disk) { disk_ = disk; }

 private:
  bool inHistory(int port, const std::string& gameId);
  [[nodiscard]] bool roomHolds(const std::string& gameId) const;

  ProgramSlot& slot_;
  ClientScript& client_;
  fake::FakeRoomServer& room_;
  std::string dataDir_;
  std::mt19937_64 rng_;
  mutable std::mutex mu_;
  NightRecord rec_;
  std::atomic<int> nextGame_{0};
  const std::atomic<bool>* stop_ = nullptr;
  NightSettings settings_;
  std::atomic<bool> roomFailing_{false};
  std::atomic<bool> outageHeld_{false};
  DataDisk* disk_ = nullptr;
};

// What one look at the data folder found.
struct FolderFindings {
  std::vector<std::string> unreadable;  // a data file that does not parse
  std::vector<std::string> brokenCopies;  // "<file>.broken-..." moved aside
  std::vector<std::string> temporaries;  // "<file>.<random>.tmp"
};
[[nodiscard]] FolderFindings inspectFolder(const std::string& dataDir);
// Temporary files still there after a short wait: a write under way ends
// within it, a killed write's leftover stays.
[[nodiscard]] std::vector<std::string> lastingTemporaries(const std::string& dataDir);

// How often each game id occurs in tonight's rounds and in the archive, as
// the program serves them.
struct GameCounts {
  bool answered = false;
  std::map<std::string, int> tonight;
  std::map<std::string, int> archived;
};
[[nodiscard]] GameCounts countGames(int port);
// Whether the account's session file on disk holds the game tonight.
[[nodiscard]] bool sessionFileHolds(const std::string& dataDir, const std::string& gameId);
// Whether the account's room outbox on disk holds the game (it waits for
// the room).
[[nodiscard]] bool outboxFileHolds(const std::string& dataDir, const std::string& gameId);
// The settings of the night as the program serves them now (name -> value;
// one it does not show now, such as the remark of a player not in the
// roster, is left out); none when it served no status or state.
[[nodiscard]] std::optional<std::map<std::string, Json>> servedSettings(int port);

// Game ids the fake room holds (its ingest is idempotent by game id) and the
// pushes it would have stored again (forced repushes of a held game).
struct RoomCounts {
  std::map<std::string, int> held;
  int storedAgain = 0;
  std::set<std::string> unannotated;  // a record sent without its round's annotations
};
[[nodiscard]] RoomCounts countRoom(const fake::FakeRoomServer& room);

// Waits until the account's outbox and session files together have been
// written `k` times from now (or `until`); the number of writes seen.
int waitForDeliveryWrites(const std::string& dataDir, int k, Clock::time_point until);

}  // namespace vt::crash
