// The command lines of the client's UI processes, as the process probe hands
// them to the discovery (one process per line): any bytes.

#include <set>
#include <string>

#include "client_checks.h"
#include "fuzz_support.h"
#include "lcu/discovery.h"

namespace {

using vt::fuzz::require;

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '=' || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  const std::string cmdline(vt::fuzz::asText(data, size));

  // The discovery as it runs with a client process found and no lockfile:
  // every credential the command lines give is offered to the probe, which
  // turns each down so all of them are seen.
  std::set<std::string> offered;
  lcu::DiscoverOptions opts;
  opts.CandidatePaths = std::vector<std::string>{};
  opts.DiscoverDirs = [] { return std::vector<std::string>{}; };
  opts.ReadFile = [](const std::string&) -> vt::Result<std::string> { return vt::fail("no file"); };
  opts.ReadLogHead = [](const std::string&, std::int64_t) -> vt::Result<std::string> { return vt::fail("no file"); };
  opts.FindProcess = [] { return lcu::ProcessInfo{true, 4242, "LeagueClientUx.exe", ""}; };
  opts.QueryCmdLine = [&] { return cmdline; };
  opts.IsElevatedFn = [] { return false; };
  opts.ProbeFn = [&](const lcu::Credentials& c) -> lcu::ProbeVerdict {
    require(c.Port >= 1 && c.Port <= 65535, "an offered port is 1..65535");
    require(!c.Password.empty(), "an offered token is not empty");
    for (char ch : c.Password) require(isTokenChar(ch), "an offered token holds only token characters");
    require(c.Protocol == "https", "a command line gives https");
    require(c.Source == lcu::kSourceCmdline, "the source is the command line");
    require(c.PID >= 0, "a process id is never negative");
    require(offered.insert(lcu::credentialKey(c)).second, "a credential is offered once");
    return false;
  };
  const lcu::DiscoveryResult result = lcu::Discover(opts);
  require(!result.Creds, "nothing the probe refused connects");
  require(result.PID == 4242, "the process found is reported");

  const auto direct = lcu::ParseAllCommandLines(cmdline);
  require(direct.size() == offered.size(), "the discovery offers what the parser reads");
  return 0;
}
