/*
 * Lets a second start find the running instance and pass its work on. The running one holds a
 * RuntimeFileLease, which writes its port and pid to runtime.json and removes the entry when
 * released. A later start reads that file, pings the port and compares the pid in the answer with
 * the one in the file. Only after a match does it post the room link and open the panel; before
 * that, any failure returns false.
 */
#include "shell/handoff.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "shell/direct_http.h"

namespace vt::shell {

using Json = nlohmann::ordered_json;

std::string runtimeMetaPath(const std::string& defaultDataDir) { return defaultDataDir + "/runtime.json"; }

// The ordered JSON type keeps insertion order, so port is written before pid.
std::string encodeRuntimeMeta(const RuntimeMeta& meta) {
  Json j = Json::object();
  j["port"] = meta.Port;
  j["pid"] = meta.PID;
  return j.dump();
}

std::optional<RuntimeMeta> readRuntimeMeta(const std::string& path) {
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  // With exceptions turned off, malformed text comes back as a discarded value, tested next.
  Json j = Json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  RuntimeMeta meta;
  // Keys of another type read as 0, as a lenient reader sees them. So does a
  // number past int: cut to int it could name another live port or process.
  const auto readInt = [&j](const char* key, int& out) {
    const auto it = j.find(key);
    if (it == j.end()) return;
    // Unsigned must be tested first, because is_number_integer is true for unsigned values too.
    // Read as int64, 18446744073709551615 would be -1 and pass the range check below.
    if (it->is_number_unsigned()) {
      const auto n = it->get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) out = static_cast<int>(n);
    } else if (it->is_number_integer()) {
      const auto n = it->get<std::int64_t>();
      if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) out = static_cast<int>(n);
    }
  };
  readInt("port", meta.Port);
  readInt("pid", meta.PID);
  return meta;
}

Status writeRuntimeMeta(const std::string& path, const RuntimeMeta& meta) {
  return platform::atomicWriteFile(path, encodeRuntimeMeta(meta), 0600);
}

void removeRuntimeMetaIfOwned(const std::string& path, int pid) {
  auto meta = readRuntimeMeta(path);
  // An unreadable file is left alone, even when pid is 0.
  if (!meta || meta->PID != pid) return;
  (void)platform::removeFile(path);
}

RuntimeFileLease RuntimeFileLease::publish(const std::string& defaultDataDir, int port, int pid, bool demo) {
  // The empty lease has no path, so its release does nothing.
  if (demo) return {};
  const std::string path = runtimeMetaPath(defaultDataDir);
  (void)writeRuntimeMeta(path, {port, pid});
  // The lease is returned even if the write failed; release reads the file again and leaves
  // another pid's entry in place.
  return RuntimeFileLease(path, pid);
}

// The source's path is emptied, so only the new lease removes the entry.
RuntimeFileLease::RuntimeFileLease(RuntimeFileLease&& other) noexcept
    : path_(std::exchange(other.path_, {})), pid_(other.pid_) {}

RuntimeFileLease& RuntimeFileLease::operator=(RuntimeFileLease&& other) noexcept {
  if (this != &other) {
    // The entry held so far is given up before its path is overwritten, since nothing else
    // remembers it.
    release();
    path_ = std::exchange(other.path_, {});
    pid_ = other.pid_;
  }
  return *this;
}

RuntimeFileLease::~RuntimeFileLease() { release(); }

void RuntimeFileLease::release() {
  if (path_.empty()) return;
  // path_ is cleared as it is handed over, so the destructor does nothing after an explicit
  // release.
  removeRuntimeMetaIfOwned(std::exchange(path_, {}), pid_);
}

PingAnswer decodePingAnswer(std::string_view body) {
  PingAnswer a;
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return a;
  if (auto it = j.find("ok"); it != j.end() && it->is_boolean()) a.ok = it->get<bool>();
  if (auto it = j.find("app"); it != j.end() && it->is_string()) a.app = it->get<std::string>();
  if (auto it = j.find("version"); it != j.end() && it->is_string()) a.version = it->get<std::string>();
  if (auto it = j.find("pid"); it != j.end() && it->is_number_integer()) {
    // A number past long long would wrap to a negative pid.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    // A value that is too large leaves pid empty, which can match no expected pid.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() <= kMax) {
      a.pid = it->get<long long>();
    }
  }
  return a;
}

bool isMatchingAssistantPing(int status, const PingAnswer& answer, int expectedPID) {
  return status == 200 && answer.ok && answer.app == "Vantorell" && !text::isBlank(answer.version) &&
         answer.pid.has_value() && *answer.pid == expectedPID;
}

std::string connectRequestBody(const HandoffRequest& req) {
  Json j = Json::object();
  j["pin"] = req.pin;
  j["roomInput"] = req.room;
  j["serverUrl"] = req.server;
  j["showHud"] = req.showHud;
  j["uri"] = req.link;
  return j.dump();
}

bool tryHandoffToRunningInstance(const HandoffRequest& req, const std::string& defaultDataDir,
                                 const OpenWindowFn& openWindow) {
  const auto meta = readRuntimeMeta(runtimeMetaPath(defaultDataDir));
  if (!meta || meta->Port <= 0) return false;

  auto ping = directLoopbackExchange(meta->Port, {.method = "GET",
                                                  .target = "/api/ping",
                                                  .timeout = std::chrono::milliseconds(1200),
                                                  .maxBody = 4096});
  if (!ping) return false;
  // A ping answer past 4096 bytes arrives with an empty body, decodes to empty fields and fails
  // here as well.
  if (!isMatchingAssistantPing(ping->status, decodePingAnswer(ping->body), meta->PID)) return false;

  // A server or PIN alone is not posted; it takes a link or a room.
  if (!req.link.empty() || !req.room.empty()) {
    // The answer does not matter: the panel opens either way.
    (void)directLoopbackExchange(meta->Port, {.method = "POST",
                                              .target = "/api/connect-uri",
                                              .body = connectRequestBody(req),
                                              .contentType = "application/json",
                                              .timeout = std::chrono::milliseconds(6000),
                                              .maxBody = 64 * 1024});
  }
  if (openWindow) openWindow(fmt::format("http://127.0.0.1:{}/{}", meta->Port, req.uiQuery));
  return true;
}

}  // namespace vt::shell
