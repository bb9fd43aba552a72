#pragma once

// One instance serves the control panel per user. A normal instance records
// where its control API listens in runtime.json; a later start asks that
// port whether this very instance answers there and, if so, hands its room
// link over, opens that instance's panel and ends.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vt::shell {

struct RuntimeMeta {
  int Port = 0;
  int PID = 0;
};

// Always in the default data folder (never -data-dir), so instances with
// other data folders still find each other.
[[nodiscard]] std::string runtimeMetaPath(const std::string& defaultDataDir);

// {"port":24680,"pid":1234}, no line break.
[[nodiscard]] std::string encodeRuntimeMeta(const RuntimeMeta& meta);
// None when the file is missing, unreadable or not such JSON.
[[nodiscard]] std::optional<RuntimeMeta> readRuntimeMeta(const std::string& path);
[[nodiscard]] Status writeRuntimeMeta(const std::string& path, const RuntimeMeta& meta);
// Deletes the file only while it names `pid`; another instance may have taken over.
void removeRuntimeMetaIfOwned(const std::string& path, int pid);

// This instance's entry in the runtime file for as long as the object lives.
// A demo instance publishes nothing: it never takes the place of (nor later
// removes) a real instance's entry, so the next start still finds that one.
class RuntimeFileLease {
 public:
  RuntimeFileLease() = default;
  // Write errors are ignored: the next start then simply finds no instance.
  [[nodiscard]] static RuntimeFileLease publish(const std::string& defaultDataDir, int port, int pid, bool demo);
  RuntimeFileLease(RuntimeFileLease&& other) noexcept;
  RuntimeFileLease& operator=(RuntimeFileLease&& other) noexcept;
  ~RuntimeFileLease();
  // Removes the entry now when it still names this process.
  void release();
  [[nodiscard]] bool published() const { return !path_.empty(); }

 private:
  RuntimeFileLease(std::string path, int pid) : path_(std::move(path)), pid_(pid) {}
  std::string path_;
  int pid_ = 0;
};

// What /api/ping answers; other keys are ignored.
struct PingAnswer {
  bool ok = false;
  std::string app;
  std::string version;
  std::optional<long long> pid;
};

// A body that is not such JSON leaves the fields empty.
[[nodiscard]] PingAnswer decodePingAnswer(std::string_view body);

// Our program answers, and it is the very process the runtime file names:
// only that one may receive the room link (which can hold the PIN).
[[nodiscard]] bool isMatchingAssistantPing(int status, const PingAnswer& answer, int expectedPID);

struct HandoffRequest {
  std::string link;
  std::string server;
  std::string room;
  std::string pin;
  bool showHud = false;
  std::string uiQuery;  // "" or "?..." from buildUIQuery
};

// {"pin","roomInput","serverUrl","showHud","uri"} in that order.
[[nodiscard]] std::string connectRequestBody(const HandoffRequest& req);

using OpenWindowFn = std::function<void(const std::string& url)>;

// True when a running instance took over (the caller then ends with code 0);
// false on every failure, and the caller starts normally.
[[nodiscard]] bool tryHandoffToRunningInstance(const HandoffRequest& req, const std::string& defaultDataDir,
                                               const OpenWindowFn& openWindow);

}  // namespace vt::shell
