// What the harness looks at after each start and at the end: the data
// folder's files, the games the program serves, and what the room holds.

#include "fake_http/loopback_call.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "crash_harness/harness.h"

namespace vt::crash {

namespace fs = std::filesystem;

namespace {

bool isTemporary(const std::string& name) { return name.ends_with(".tmp"); }
bool isBrokenCopy(const std::string& name) { return name.find(".broken-") != std::string::npos; }

// Walks the folder recursively without throwing: an error ends the walk and what was found so far
// is returned, so a folder that does not exist gives an empty list. Sorting keeps the findings in
// a steady order between looks.
std::vector<fs::path> filesUnder(const std::string& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Reply callApi(int port, const std::string& method, const std::string& path, const std::string& body,
              milliseconds limit) {
  // The slot's port is 0 while the program is down; the default reply then has status 0, the same
  // as when nothing answered.
  if (port <= 0) return {};
  fake::LoopbackReply r = fake::callLoopback(port, method, path, body, limit);
  return Reply{r.status, std::move(r.body)};
}

FolderFindings inspectFolder(const std::string& dataDir) {
  FolderFindings f;
  for (const fs::path& p : filesUnder(dataDir)) {
    const std::string name = p.filename().string();
    // The name tests come before the extension test, so a half-written temporary or a copy moved
    // aside is listed as such and its content is not parsed.
    if (isTemporary(name)) {
      f.temporaries.push_back(p.string());
    } else if (isBrokenCopy(name)) {
      f.brokenCopies.push_back(p.string());
    } else if (p.extension() == ".json") {
      std::ifstream in(p, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // With exceptions off, a failed parse yields a discarded value. An empty file counts as
      // unreadable too, since it holds no JSON value.
      if (Json::parse(bytes, nullptr, false).is_discarded()) f.unreadable.push_back(p.string());
    }
  }
  return f;
}

// Takes one list and then up to four more looks 150 ms apart, about 600 ms in all, stopping early
// once nothing is left.
std::vector<std::string> lastingTemporaries(const std::string& dataDir) {
  std::vector<std::string> lasting = inspectFolder(dataDir).temporaries;
  for (int look = 0; look < 4 && !lasting.empty(); ++look) {
    std::this_thread::sleep_for(milliseconds(150));
    const auto now = inspectFolder(dataDir).temporaries;
    // Only paths seen at every look survive. A temporary that first appears during the wait is not
    // added, so ongoing writes cannot fill the list.
    std::erase_if(lasting, [&](const std::string& p) { return std::find(now.begin(), now.end(), p) == now.end(); });
  }
  return lasting;
}

// Tonight and the archive come from two separate requests, so a game moved between them could be
// miscounted; during the night, call this under the slot's check.
GameCounts countGames(int port) {
  GameCounts c;
  const auto state = callApi(port, "GET", "/api/damage/state").json();
  const auto archive = callApi(port, "GET", "/api/damage/archive").json();
  // Leaves `answered` false, so that a caller can tell a failed look from a night with no games.
  if (!state || !archive || !state->contains("history") || !archive->contains("nights")) return c;
  c.answered = true;
  for (const auto& r : (*state)["history"]) {
    // Counts instead of collecting ids, so a game recorded twice shows up as 2. Entries without an
    // id are skipped.
    if (const std::string id = r.value("gameId", ""); !id.empty()) ++c.tonight[id];
  }
  for (const auto& night : (*archive)["nights"]) {
    if (!night.contains("games")) continue;
    for (const auto& g : night["games"]) {
      if (const std::string id = g.value("gameId", ""); !id.empty()) ++c.archived[id];
    }
  }
  return c;
}

namespace {

// Whether the account's file `name` lists the game under `key`.
bool accountFileLists(const std::string& dataDir, const char* name, const char* key, const std::string& gameId) {
  std::ifstream in(fs::path(dataDir) / "accounts" / "pu-me" / name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto file = Json::parse(bytes, nullptr, false);
  // A missing or unparseable file gives a discarded value, which is no object, and so reads as not
  // holding the game.
  if (!file.is_object() || !file.contains(key) || !file[key].is_array()) return false;
  for (const auto& g : file[key]) {
    if (g.is_object() && g.value("gameId", "") == gameId) return true;
  }
  return false;
}

}  // namespace

bool sessionFileHolds(const std::string& dataDir, const std::string& gameId) {
  return accountFileLists(dataDir, "damage_session.json", "history", gameId);
}

// Rebuilds the room's view from its request log: it keeps ingest posts with the right pin, checks
// each for annotations, then counts those whose game the room holds at the time of the call.
RoomCounts countRoom(const fake::FakeRoomServer& room) {
  RoomCounts c;
  // What the room stored; a push it answered 500 or never answered is not.
  const std::set<std::string> stored = room.held(kRoomCode);
  const std::string ingest = std::string("/api/rooms/") + kRoomCode + "/ingest";
  std::set<std::string> seen;
  for (const auto& r : room.requests()) {
    // The query string is cut off before the comparison, so a push with parameters still counts.
    if (r.method != "POST" || r.target.substr(0, r.target.find('?')) != ingest) continue;
    if (r.header("X-Room-Pin") != kRoomPin) continue;  // refused
    const auto game = Json::parse(r.body, nullptr, false);
    if (!game.is_object()) continue;
    const std::string id = game.value("gameId", "");
    // The room must only ever be sent the settled, annotated record.
    if (game.value("assistantMode", "").empty() || game.value("winnerLabels", Json::array()).empty()) {
      c.unannotated.insert(id);
    }
    // This comes after the annotation check on purpose: a bare record is reported even if the room
    // did not store it.
    if (!stored.contains(id)) continue;
    // The insert fails for an id already seen. Two pushes of one stored game give a count of 2,
    // and `storedAgain` rises by 1 only if the second was forced.
    const bool held = !seen.insert(id).second;
    ++c.held[id];
    if (held && game.value("forceRepush", false)) ++c.storedAgain;
  }
  return c;
}

bool outboxFileHolds(const std::string& dataDir, const std::string& gameId) {
  return accountFileLists(dataDir, "room_outbox.json", "games", gameId);
}

// Both replies are needed, or the result is none. A setting whose section is absent is left out of
// the map, so a caller must not take a missing name for a wrong value.
std::optional<std::map<std::string, Json>> servedSettings(int port) {
  const auto status = callApi(port, "GET", "/api/status").json();
  const auto state = callApi(port, "GET", "/api/damage/state").json();
  if (!status || !state) return std::nullopt;
  std::map<std::string, Json> out;
  // A section without the field gives a JSON null, which stays in the map as a served value.
  if (status->contains("update")) out["autoCheck"] = (*status)["update"].value("autoCheck", Json());
  out["disclaimer"] = status->value("acceptedDisclaimerVersion", "");
  if (state->contains("ledgerRule")) out["mainStake"] = (*state)["ledgerRule"].value("mainStake", Json());
  if (state->contains("players")) {
    for (const auto& p : (*state)["players"]) {
      if (p.value("puuid", "") == "pu-ann") out["remark"] = p.value("customName", "");
    }
  }
  return out;
}

}  // namespace vt::crash
