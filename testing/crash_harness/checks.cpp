// What the harness looks at after each start and at the end: the data
// folder's files, the games the program serves, and what the room holds.

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "crash_harness/harness.h"

namespace vt::crash {

namespace fs = std::filesystem;

namespace {

size_t collect(char* data, size_t size, size_t n, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * n);
  return size * n;
}

bool isTemporary(const std::string& name) { return name.ends_with(".tmp"); }
bool isBrokenCopy(const std::string& name) { return name.find(".broken-") != std::string::npos; }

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
  Reply r;
  if (port <= 0) return r;
  CURL* c = curl_easy_init();
  if (c == nullptr) return r;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_slist* headers = nullptr;
  if (method == "POST") {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return r;
}

FolderFindings inspectFolder(const std::string& dataDir) {
  FolderFindings f;
  for (const fs::path& p : filesUnder(dataDir)) {
    const std::string name = p.filename().string();
    if (isTemporary(name)) {
      f.temporaries.push_back(p.string());
    } else if (isBrokenCopy(name)) {
      f.brokenCopies.push_back(p.string());
    } else if (p.extension() == ".json") {
      std::ifstream in(p, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (Json::parse(bytes, nullptr, false).is_discarded()) f.unreadable.push_back(p.string());
    }
  }
  return f;
}

std::vector<std::string> lastingTemporaries(const std::string& dataDir) {
  std::vector<std::string> lasting = inspectFolder(dataDir).temporaries;
  for (int look = 0; look < 4 && !lasting.empty(); ++look) {
    std::this_thread::sleep_for(milliseconds(150));
    const auto now = inspectFolder(dataDir).temporaries;
    std::erase_if(lasting, [&](const std::string& p) { return std::find(now.begin(), now.end(), p) == now.end(); });
  }
  return lasting;
}

GameCounts countGames(int port) {
  GameCounts c;
  const auto state = callApi(port, "GET", "/api/damage/state").json();
  const auto archive = callApi(port, "GET", "/api/damage/archive").json();
  if (!state || !archive || !state->contains("history") || !archive->contains("nights")) return c;
  c.answered = true;
  for (const auto& r : (*state)["history"]) {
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

bool sessionFileHolds(const std::string& dataDir, const std::string& gameId) {
  std::ifstream in(fs::path(dataDir) / "accounts" / "pu-me" / "damage_session.json", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto session = Json::parse(bytes, nullptr, false);
  if (!session.is_object() || !session.contains("history")) return false;
  for (const auto& r : session["history"]) {
    if (r.is_object() && r.value("gameId", "") == gameId) return true;
  }
  return false;
}

RoomCounts countRoom(const fake::FakeRoomServer& room) {
  RoomCounts c;
  const std::string ingest = std::string("/api/rooms/") + kRoomCode + "/ingest";
  for (const auto& r : room.requests()) {
    if (r.method != "POST" || r.target.substr(0, r.target.find('?')) != ingest) continue;
    if (r.header("X-Room-Pin") != kRoomPin) continue;  // refused
    const auto game = Json::parse(r.body, nullptr, false);
    if (!game.is_object()) continue;
    const std::string id = game.value("gameId", "");
    const bool held = c.held.contains(id);
    ++c.held[id];
    if (held && game.value("forceRepush", false)) ++c.storedAgain;
  }
  return c;
}

}  // namespace vt::crash
