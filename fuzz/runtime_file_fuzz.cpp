// What a second start finds of a running instance: the runtime file any
// process of the user can leave in the data folder, and the ping answer of
// whatever listens on the port that file names. One input is both.

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "client_checks.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "shell/handoff.h"

namespace {

// What the file's key says as an int, or 0 when it holds no such number.
int expectedInt(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(n) : 0;
  }
  const auto n = it->get<std::int64_t>();
  return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? static_cast<int>(n) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace shell = vt::shell;
  using vt::fuzz::require;
  static vt::fuzz::ScratchDir scratch;
  const auto bytes = vt::fuzz::asText(data, size);
  const std::string dir = scratch.path().string();
  const std::string path = shell::runtimeMetaPath(dir);
  scratch.write("runtime.json", bytes);

  const auto meta = shell::readRuntimeMeta(path);
  const nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  require(meta.has_value() == (!j.is_discarded() && j.is_object()), "only a JSON object is read");
  if (meta) {
    require(meta->Port == expectedInt(j, "port"), "the port is the file's own number or 0");
    require(meta->PID == expectedInt(j, "pid"), "the pid is the file's own number or 0");
    // Read back what this instance would write over it.
    const auto again = shell::readRuntimeMeta(path);
    require(again && again->Port == meta->Port && again->PID == meta->PID, "reading twice gives the same");
    const int other = meta->PID == 1 ? 2 : 1;
    shell::removeRuntimeMetaIfOwned(path, other);
    require(vt::platform::exists(path), "a file naming another process is left alone");
    shell::removeRuntimeMetaIfOwned(path, meta->PID);
    require(!vt::platform::exists(path), "a file naming this process is removed");
  }

  const shell::PingAnswer ping = shell::decodePingAnswer(bytes);
  if (ping.pid) {
    require(j.is_object() && j["pid"].is_number_integer(), "a pid comes from an integer");
    require(!j["pid"].is_number_unsigned() || *ping.pid >= 0, "a pid never wraps negative");
  }
  if (meta && ping.pid) {
    const bool matches = shell::isMatchingAssistantPing(200, ping, meta->PID);
    require(!matches || (*ping.pid == meta->PID && ping.ok && ping.app == "Vantorell"),
            "only the instance the file names matches");
  }
  return 0;
}
