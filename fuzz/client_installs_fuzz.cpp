// The launcher's installs file (RiotClientInstalls.json), as the discovery
// reads it for the client's install folders: any bytes.

#include <algorithm>
#include <string>

#include "client_checks.h"
#include "fuzz_support.h"
#include "lcu/credentials.h"
#include "lcu/probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  using vt::fuzz::require;
  const std::string bytes(vt::fuzz::asText(data, size));

  const std::vector<std::string> folders = lcu::ParseRiotClientInstallsJSON(bytes);
  require(std::is_sorted(folders.begin(), folders.end()), "the folders come sorted");
  for (const std::string& f : folders) {
    require(!f.empty(), "a folder is not empty");
    require(f.find('/') == std::string::npos, "a folder uses backslashes only");
    require(f.back() != '\\', "a folder has no trailing separator");
  }

  // The same file through the install-folder search, no registry values.
  const auto dirs = lcu::discoverInstallDirs([](int) { return std::string(); },
                                             [&]() -> vt::Result<std::string> { return bytes; });
  require(dirs.size() <= folders.size(), "the search adds no folder of its own");
  for (const std::string& d : dirs) require(!vt::text::isBlank(d), "a searched folder is not blank");
  return 0;
}
