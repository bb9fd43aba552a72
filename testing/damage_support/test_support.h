// Scaffolding shared by this folder's tests (only *_test.cpp files include
// it): temporary folders, whole-file reads and writes, what a reader can tell
// about a file, a time zone held for one test, and an engine on a session
// file of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "damage/engine.h"
#include "damage_support/engine_test_peer.h"
#include "damage/roster/modes.h"
#include "damage/files/session_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/localtime.h"

namespace vt::damage {

// A format as a table of cases writes it; a text no format knows fails the
// test instead of standing for some format.
inline MatchMode formatOf(std::string_view text) {
  const std::optional<MatchMode> mode = parseMatchMode(text);
  if (!mode) throw std::invalid_argument("no match format: " + std::string(text));
  return *mode;
}

// The file's bytes; "<absent>" when it cannot be opened, so a missing file
// never compares equal to an empty one.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<absent>";
  return {std::istreambuf_iterator<char>(in), {}};
}

// A new, empty folder in the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vt_test_") {
    auto made = platform::makeTempDir(prefix);
    if (!made) throw std::runtime_error("cannot create a temporary folder: " + made.error().message);
    path_ = *made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Every file below the folder with its bytes, by relative path: what a
  // call that "changes nothing" must leave as it was.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      if (!entry.is_regular_file()) continue;
      out[std::filesystem::relative(entry.path(), path_).string()] = readFile(entry.path());
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

// Replaces the file's bytes, creating its folder when needed.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Compares `got` with testdata/<name>; VT_UPDATE_GOLDEN=1 rewrites the file
// instead, to accept a deliberate change.
inline void expectGolden(const std::string& name, const std::string& got) {
  const std::filesystem::path path = std::filesystem::path(VT_TESTDATA_DIR) / name;
  if (platform::getEnv("VT_UPDATE_GOLDEN") == "1") {
    writeFile(path, got);
    return;
  }
  const std::string want = readFile(path);
  ASSERT_NE(want, "<absent>") << "missing golden file " << path;
  EXPECT_EQ(got, want) << "golden " << name << "; rerun with VT_UPDATE_GOLDEN=1 to accept a deliberate change";
}

// Names of the folder's entries that begin with `prefix`, sorted.
inline std::vector<std::string> fileNames(const std::filesystem::path& dir, std::string_view prefix = {}) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file as a reader would notice a rewrite: its bytes, and the identity and
// modification time that an atomic replace changes. A refusal that "changes
// nothing" must leave all of them as they were.
struct FileState {
  bool exists = false;
  std::string bytes = "<absent>";
  std::uint64_t fileID = 0;
  TimePoint modTime{};
  bool operator==(const FileState&) const = default;
};

inline FileState fileState(const std::filesystem::path& p) {
  FileState s;
  auto info = platform::statPath(p.string());
  if (!info) return s;
  s.exists = true;
  s.fileID = info->fileID;
  s.modTime = info->modTime;
  s.bytes = readFile(p);
  return s;
}

inline void PrintTo(const FileState& s, std::ostream* os) {
  *os << (s.exists ? "" : "absent ") << "file " << s.fileID << " modified " << unixNanos(s.modTime) << ": "
      << ::testing::PrintToString(s.bytes);
}

// A data folder as the app lays it out: a workspace per account under
// accounts/, and the remarks file they all share.
class DataDir : public TempDir {
 public:
  explicit DataDir(const std::string& prefix = "vt_data_") : TempDir(prefix) {}
  std::string session(const std::string& account) const {
    return (path() / "accounts" / account / "damage_session.json").string();
  }
  std::string remarks() const { return file("remarks.json"); }
};

// Sets TZ for the object's lifetime and puts the previous value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const std::string& tz) : old_(platform::getEnv("TZ")) {
    platform::setEnv("TZ", tz);
    platform::resetTimezone();
  }
  ~ScopedTZ() {
    if (old_) {
      platform::setEnv("TZ", *old_);
    } else {
      platform::unsetEnv("TZ");
    }
    platform::resetTimezone();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

// China time without daylight saving, as a POSIX rule so no tzdata is needed.
inline constexpr const char* kChinaTZ = "CST-8";

// A night as its session file stores it, laid out as a save writes it: the
// way to a state that only a stored file gives (hand-made players, rounds of
// an older release), read back through the engine's own load.
inline void writeStoredNight(const std::filesystem::path& p, const persistedSession& night) {
  writeFile(p, encodeSessionFile(night));
}

// The numbered waiting roster a new night opens on: slot_1 .. slot_5 named
// "1号玩家" .. "5号玩家", slot_1 the host.
inline std::vector<Player> waitingSeats() {
  std::vector<Player> out;
  for (std::size_t i = 0; i < 5; ++i) {
    out.push_back(Player{.ID = "slot_" + std::to_string(i + 1),
                         .Name = std::to_string(i + 1) + "号玩家",
                         .IsHost = i == 0,
                         .Factor = 100,
                         .AvatarColor = std::string(avatarPalette[i])});
  }
  return out;
}

// The session file as the engine reads it back; a file that does not decode
// fails the test and gives an empty night.
inline persistedSession readStoredNight(const std::filesystem::path& p) {
  auto night = decodeSessionFile(readFile(p));
  EXPECT_TRUE(night) << p << ": " << (night ? "" : night.error().message);
  return night ? *night : persistedSession{};
}

// A game account in the client's lobby.
inline LobbyMember lobbyMember(std::string puuid, std::string name, std::string tag = "KR1", bool leader = false) {
  return LobbyMember{.PUUID = std::move(puuid),
                     .GameName = name,
                     .TagLine = std::move(tag),
                     .DisplayName = name,
                     .IsLeader = leader};
}

inline LobbySnapshot lobbyOf(std::vector<LobbyMember> members) {
  return LobbySnapshot{.PartyID = "party", .Members = std::move(members), .QueueID = 450, .GameMode = "ARAM"};
}

// Typed damage for the roster's players in roster order; a player left out
// of `damage` (or given a negative one) is not typed.
inline ManualSettleInput typedDamage(const Engine& e, const std::vector<std::int64_t>& damage) {
  ManualSettleInput in{.QueueName = "海克斯大乱斗", .DurationSec = 1200};
  const std::vector<Player> players = freshSnapshot(e).Players;
  for (std::size_t i = 0; i < players.size() && i < damage.size(); ++i) {
    if (damage[i] < 0 || players[i].Excluded) continue;
    in.Players.push_back(ManualSettlePlayer{.PlayerID = players[i].ID, .RawDamage = damage[i]});
  }
  return in;
}

// Settles `rounds` typed games on the engine's table, the i-th (from 0)
// giving the player at roster position p 1000 * (p + 1 + i) damage.
inline void settleTypedRounds(Engine& e, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::int64_t> damage;
    for (std::int64_t p = 0; p < 10; ++p) damage.push_back(1000 * (p + 1 + i));
    auto r = e.SettleManual(typedDamage(e, damage));
    ASSERT_TRUE(r) << r.error().message;
  }
}

// An engine opened, in China time, on a stored night of the five waiting
// seats that `tweak` changed first: floors, factors, teams or outsiders the
// commands under test start from. Locked groups that `tweak` left out are the
// default layout, so that the load keeps them locked.
struct StoredTable {
  explicit StoredTable(const std::function<void(persistedSession&)>& tweak = {})
      : engine(open(file, tweak)), e(*engine) {}

  static std::unique_ptr<Engine> open(const std::filesystem::path& file,
                                      const std::function<void(persistedSession&)>& tweak) {
    persistedSession night{.Players = waitingSeats()};
    if (tweak) tweak(night);
    if (night.GroupsLocked && night.Groups.empty()) {
      night.Groups = defaultLayout(parseMatchMode(night.Mode).value_or(MatchMode::k221), night.Players, nullptr);
    }
    writeStoredNight(file, night);
    return std::make_unique<Engine>("", file.string(), "", false);
  }

  ScopedTZ tz{kChinaTZ};
  TempDir dir;
  std::filesystem::path file = dir.path() / "damage_session.json";
  std::unique_ptr<Engine> engine;
  Engine& e;
};

// An engine without an account on damage_session.json in a folder of its
// own, in China time.
struct SessionTable {
  explicit SessionTable(bool lcuRoster = false) : e("", file.string(), "", lcuRoster) {}

  ScopedTZ tz{kChinaTZ};
  TempDir dir;
  std::filesystem::path file = dir.path() / "damage_session.json";
  Engine e;
};

// The same as a fixture whose tests may open the engine again on its files.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { reopen(); }

  Engine& e() { return *engine_; }
  std::filesystem::path sessionPath() const { return dir_.path() / "damage_session.json"; }
  // A new engine on the same files, as after a restart; the clock is the
  // caller's to set again.
  void reopen() {
    engine_.reset();
    engine_ = std::make_unique<Engine>("", sessionPath().string(), "", false);
  }
  // Reopens on a session file holding `night`.
  void openStored(const persistedSession& night) {
    engine_.reset();
    writeStoredNight(sessionPath(), night);
    reopen();
  }
  // Rewrites the session file through `edit` and reopens on it: a stored
  // night with something no operation writes (a round as an older release
  // stored it, a hand-set date or dismissal).
  void editStored(const std::function<void(persistedSession&)>& edit) {
    engine_.reset();
    persistedSession night = std::filesystem::exists(sessionPath()) ? readStoredNight(sessionPath()) : persistedSession{};
    edit(night);
    openStored(night);
  }

  ScopedTZ tz_{kChinaTZ};
  TempDir dir_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace vt::damage
