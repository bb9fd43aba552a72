#include "platform/process_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

struct World {
  std::vector<std::int64_t> ids;
  std::map<std::int64_t, std::string> names;  // a pid left out has no name
  std::vector<std::int64_t> reads;

  ProcessScanner scanner() {
    return ProcessScanner([this] { return ids; },
                          [this](std::int64_t pid) -> std::optional<ProcessEntry> {
                            reads.push_back(pid);
                            auto it = names.find(pid);
                            if (it == names.end()) return std::nullopt;
                            return ProcessEntry{pid, it->second, "/bin/" + it->second};
                          });
  }
  std::vector<std::int64_t> takeReads() { return std::exchange(reads, {}); }
};

std::vector<std::string> namesOf(const std::vector<ProcessEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ProcessScanner, ReadsAProcessOnlyWhenItsIdIsNew) {
  World w;
  w.ids = {1, 2, 3, 4};
  w.names = {{1, "init"}, {3, "bash"}, {4, "sleep"}};  // 2: a kernel thread
  ProcessScanner s = w.scanner();
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "sleep"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{1, 2, 3, 4}));

  // The next pass reads them once more: one that had just forked shows its
  // own image once it has run its exec. 4 did so in between.
  w.names[4] = "LeagueClientUx.exe";
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{1, 2, 3, 4}));

  // Nothing new: nothing read, the same answer.
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "LeagueClientUx.exe"}));
  EXPECT_TRUE(w.takeReads().empty());

  // 4 ended, 5 started: only 5 is read, on this pass and the next.
  w.ids = {1, 2, 3, 5};
  w.names[5] = "LeagueClientUx.exe";
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{5}));

  // A gone id was forgotten: when it shows again it is another process.
  w.ids = {1, 2, 3, 5, 4};
  w.names[4] = "vim";
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "LeagueClientUx.exe", "vim"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{4}));
}

// Wine starts a Windows program under its loader and only then shows the
// program's own path: the loader's entry is read again until it does.
TEST(ProcessScanner, WineLoaderEntriesAreReadAgain) {
  World w;
  w.ids = {7, 8};
  w.names = {{7, "wine64-preloader"}, {8, "wineserver"}};
  ProcessScanner s = w.scanner();
  (void)s.scan();
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{7, 8}));
  w.names[7] = "LeagueClientUx.exe";
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"LeagueClientUx.exe", "wineserver"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{7, 8}));
  (void)s.scan();
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{8}));

  for (const char* name : {"wine", "wine64", "Wine-Preloader", "wineserver"}) {
    EXPECT_TRUE(isWineLoaderImage({1, name, ""})) << name;
  }
  for (const char* name : {"winecfg.exe", "LeagueClientUx.exe", "bash", "twine"}) {
    EXPECT_FALSE(isWineLoaderImage({1, name, ""})) << name;
  }
}

}  // namespace
}  // namespace vt::platform
