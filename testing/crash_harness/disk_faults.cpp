// The harness's faults of the data folder: kills aimed right after one of a
// delivery's writes, and a data folder that fills up during a game (a small
// tmpfs of the harness's own mount namespace, filled and freed again).

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crash_harness/harness.h"
#include "platform/child_process.h"

namespace vt::crash {

namespace fs = std::filesystem;

namespace {

// What a delivery writes: the outbox (before the settlement, annotated,
// emptied) and the session (the round). A write is the moment the file's
// new copy is renamed in.
struct Stamp {
  fs::file_time_type at{};
  std::uintmax_t size = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const fs::path& p) {
  std::error_code ec;
  Stamp s;
  s.at = fs::last_write_time(p, ec);
  if (ec) return {};
  s.size = fs::file_size(p, ec);
  return s;
}

constexpr const char* kFiller = "zz_disk_filler.bin";

bool run(const std::string& program, const std::vector<std::string>& args) {
  auto p = platform::ChildProcess::start(program, args);
  if (!p) return false;
  const auto code = (*p)->wait(milliseconds(10'000));
  if (code != 0) std::fprintf(stderr, "crash-harness: %s failed: %s\n", program.c_str(), (*p)->err().c_str());
  return code == 0;
}

}  // namespace

int waitForDeliveryWrites(const std::string& dataDir, int k, Clock::time_point until) {
  const fs::path account = fs::path(dataDir) / "accounts" / "pu-me";
  const fs::path files[] = {account / "room_outbox.json", account / "damage_session.json"};
  Stamp last[2] = {stampOf(files[0]), stampOf(files[1])};
  int seen = 0;
  while (seen < k && Clock::now() < until) {
    for (int i = 0; i < 2; ++i) {
      const Stamp now = stampOf(files[i]);
      if (now == last[i]) continue;
      last[i] = now;
      ++seen;
    }
    if (seen < k) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return seen;
}

bool DataDisk::mount(const std::string& dataDir) {
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  // Big enough for a night's files with room to spare; mode 0700 as the
  // program's own folder.
  if (ec || !run("/bin/mount", {"-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", dataDir})) return false;
  dir_ = dataDir;
  return true;
}

void DataDisk::unmount() {
  if (dir_.empty()) return;
  (void)run("/bin/umount", {"-l", dir_});
  dir_.clear();
}

bool DataDisk::fill() {
  if (dir_.empty()) return false;
  std::ofstream out(fs::path(dir_) / kFiller, std::ios::binary | std::ios::app);
  const std::string chunk(64 * 1024, '\0');
  while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
  }
  // The last bytes a chunk could not take.
  out.clear();
  for (int i = 0; i < 4096 && out.put('\0') && out.flush(); ++i) {
  }
  full_ = true;
  return true;
}

void DataDisk::free() {
  if (dir_.empty() || !full_) return;
  std::error_code ec;
  fs::remove(fs::path(dir_) / kFiller, ec);
  full_ = false;
}

}  // namespace vt::crash
