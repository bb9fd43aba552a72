#pragma once
// Shared by the targets of the program's own data files: what the program
// promises about a file it cannot read (moved aside whole, never lost), and
// an engine that reads its data folder without reaching any peer.

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/engine.h"

namespace vt::fuzz {

// The program writes its files synced; a scratch folder in memory keeps that
// cheap. Called from LLVMFuzzerInitialize, before any ScratchDir exists.
inline void preferMemoryScratch() {
  std::error_code ec;
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)) {
    ::setenv("TMPDIR", "/dev/shm", 0);
  }
}

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The copies of `file` moved aside as unreadable ("<name>.broken-...").
inline std::vector<std::filesystem::path> brokenCopies(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const std::string prefix = file.filename().string() + ".broken-";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  }
  return out;
}

// Whether no temporary file of the atomic writer is left in `dir`.
inline bool noTempFiles(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename().string().ends_with(".tmp")) return false;
  }
  return true;
}

// A file the program could not read is kept whole: exactly one copy beside
// it holding the bytes it had.
inline void expectMovedAside(const std::filesystem::path& file, std::string_view bytes) {
  const auto copies = brokenCopies(file);
  if (copies.size() != 1 || slurp(copies.front()) != bytes) std::abort();
}

// An engine over `dataDir` as the program builds one at start, with every
// peer shut: no game client, the room and release servers on a port that
// refuses, no background update check.
inline std::shared_ptr<engine::Engine> startEngine(const std::string& dataDir) {
  engine::EngineOptions eo;
  eo.DataDir = dataDir;
  eo.DiscoverOpts.CandidatePaths = std::vector<std::string>{};
  eo.DiscoverOpts.DiscoverDirs = [] { return std::vector<std::string>{}; };
  eo.DiscoverOpts.FindProcess = [] { return lcu::ProcessInfo{}; };
  eo.UpdateURL = "http://127.0.0.1:9";
  eo.DisableAutoUpdate = true;
  eo.ProtocolRegistered = [] { return false; };
  eo.PushLiveTelemetry = [](const Ctx&, const std::string&, const std::string&, const std::string&,
                            const LiveTelemetryPayload&) { return Status{}; };
  return engine::Engine::New(std::move(eo));
}

}  // namespace vt::fuzz

// Each target is one file, so this header is included once per program.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vt::fuzz::preferMemoryScratch();
  return 0;
}
