// The client's log folder: the first line of the input is a log file's name,
// the rest its contents. The file is put in a folder the discovery searches
// and found, read and parsed by the discovery itself.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "client_checks.h"
#include "fuzz_support.h"
#include "lcu/credentials.h"
#include "lcu/discovery.h"

namespace {

using vt::fuzz::require;

// A name the folder can hold as one file.
bool isFileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  static vt::fuzz::ScratchDir scratch;
  const std::string_view input = vt::fuzz::asText(data, size);
  const std::size_t cut = std::min(input.find('\n'), input.size());
  const std::string_view name = input.substr(0, cut);
  const std::string_view contents = input.substr(std::min(cut + 1, input.size()));

  const bool isLog = lcu::IsUxLogFileName(name);
  const std::vector<std::int64_t> pids = lcu::ExtractPIDsFromUxLogName(name);
  require(pids.size() <= 2, "a log name gives at most two process ids");
  for (std::int64_t pid : pids) require(pid > 0, "a process id from a log name is positive");
  if (pids.size() == 2) require(pids[0] != pids[1], "two process ids from a log name differ");
  const std::int64_t fallback = pids.empty() ? 0 : pids.front();

  std::set<std::string> keys;
  auto check = [&](const lcu::Credentials& c) {
    require(c.Port >= 1 && c.Port <= 65535, "a port from a log is 1..65535");
    require(!vt::text::isBlank(c.Password), "a token from a log is not blank");
    require(c.Protocol == "https" || c.Protocol == "http", "a log gives http or https");
    require(c.Source == lcu::kSourceUxLog, "the source is the log");
    require(c.PID >= 0, "a process id is never negative");
    require(keys.insert(lcu::credentialKey(c)).second, "a credential is read once");
  };
  const auto parsed = lcu::ParseAllUxLogCredentials(contents, fallback);
  for (const auto& c : parsed) check(c);
  keys.clear();

  if (!isFileName(name)) return 0;
  // Only the last input's file goes: emptying the whole folder each time
  // would cost more than the search itself.
  static std::filesystem::path last;
  std::error_code ignored;
  if (!last.empty()) std::filesystem::remove(last, ignored);
  last = scratch.write(std::string(name), contents);

  // The discovery with a client process but no lockfile and no command line:
  // the log folder is searched, each credential offered to a probe that
  // turns it down so all are seen.
  std::size_t offered = 0;
  lcu::DiscoverOptions opts;
  opts.CandidatePaths = std::vector<std::string>{};
  opts.LogDirs = {scratch.path().string()};
  opts.DiscoverDirs = [] { return std::vector<std::string>{}; };
  opts.ReadFile = [](const std::string&) -> vt::Result<std::string> { return vt::fail("no file"); };
  opts.FindProcess = [] { return lcu::ProcessInfo{true, 4242, "LeagueClientUx.exe", ""}; };
  opts.QueryCmdLine = [] { return std::string(); };
  opts.IsElevatedFn = [] { return true; };
  opts.ProbeFn = [&](const lcu::Credentials& c) -> lcu::ProbeVerdict {
    check(c);
    ++offered;
    return false;
  };
  const lcu::DiscoveryResult result = lcu::Discover(opts);
  require(!result.Creds, "nothing the probe refused connects");
  // A log the search takes is read whole here (the head it reads is larger
  // than any input), so it offers what the parser reads. A backslash makes
  // the folder's path read as a Windows one, which no Linux folder is.
  if (isLog && contents.size() < 65'536 && !contents.empty() && name.find('\\') == std::string_view::npos) {
    require(offered == parsed.size(), "the discovery offers what the log holds");
  } else if (!isLog) {
    require(offered == 0, "a file that is no client log is not read");
  }
  return 0;
}
