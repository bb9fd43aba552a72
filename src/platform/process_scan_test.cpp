#include "platform/process_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

struct World {
  std::vector<std::int64_t> ids;
  std::map<std::int64_t, std::string> names;  // a pid left out has no name
  std::vector<std::int64_t> reads;
  // The id handed out last, and the ids of threads, which take ids too.
  std::int64_t last = 0;
  std::int64_t limit = 1000;
  std::set<std::int64_t> threads;
  std::map<std::int64_t, std::string> images;  // "/bin/{name}" unless set; "" unreadable
  int lists = 0, asked = 0, imageReads = 0;

  std::string imageOf(std::int64_t pid) {
    auto it = images.find(pid);
    return it != images.end() ? it->second : "/bin/" + names[pid];
  }
  ProcessScanner::ReadEntry reader() {
    return [this](std::int64_t pid) -> std::optional<ProcessEntry> {
      reads.push_back(pid);
      auto it = names.find(pid);
      if (it == names.end()) return std::nullopt;
      return ProcessEntry{pid, it->second, "/bin/" + it->second, imageOf(pid)};
    };
  }
  ProcessScanner scanner() {
    return ProcessScanner([this] { return ids; }, reader());
  }
  // One that learns of new ids from the last one handed out.
  ProcessScanner newIDsScanner() {
    return ProcessScanner(
        [this] {
          ++lists;
          return ids;
        },
        reader(),
        {[this] { return std::optional<std::int64_t>(last); },
         [this](std::int64_t id) {
           ++asked;
           return std::find(ids.begin(), ids.end(), id) != ids.end();
         },
         limit,
         [this](std::int64_t pid) {
           ++imageReads;
           return imageOf(pid);
         }});
  }
  // A process starts (or, with `thread`, a thread of one).
  std::int64_t start(const std::string& name, bool thread = false) {
    last = last + 1 < limit ? last + 1 : 1;
    if (thread) {
      threads.insert(last);
    } else {
      ids.push_back(last);
      names[last] = name;
    }
    return last;
  }
  void end(std::int64_t pid) { std::erase(ids, pid); }
  std::vector<std::int64_t> takeReads() { return std::exchange(reads, {}); }
  int takeAsked() { return std::exchange(asked, 0); }
  int takeLists() { return std::exchange(lists, 0); }
  int takeImageReads() { return std::exchange(imageReads, 0); }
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
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"init", "bash", "vim", "LeagueClientUx.exe"}));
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

bool isClient(const ProcessEntry& e) { return e.name == "LeagueClientUx.exe"; }

// Between two lists of every id a pass asks only after the ids handed out
// since the one before, and after the processes it returns: its cost
// follows the new processes and the wanted ones, not the machine's size.
TEST(ProcessScanner, BetweenListsAPassAsksOnlyAfterNewIDsAndTheWantedOnes) {
  World w;
  for (int i = 0; i < 900; ++i) (void)w.start("sleep");
  ProcessScanner s = w.newIDsScanner();
  EXPECT_TRUE(s.scan(isClient).empty());
  EXPECT_EQ(w.takeLists(), 1);
  EXPECT_EQ(w.takeReads().size(), 900u);
  // The second look at the first pass's ids: their images, unchanged.
  (void)s.scan(isClient);
  EXPECT_EQ(w.takeLists(), 0);
  EXPECT_TRUE(w.takeReads().empty());
  EXPECT_EQ(w.takeImageReads(), 900);
  w.takeAsked();

  // Nothing new: nothing listed, asked after or read.
  EXPECT_TRUE(s.scan(isClient).empty());
  EXPECT_EQ(w.takeLists() + w.takeAsked() + w.takeImageReads() + static_cast<int>(w.takeReads().size()), 0);

  // A thread, a process that ended before the pass, and the client under
  // Wine's loader: only the client is read, on this pass and the next.
  (void)w.start("", true);
  w.end(w.start("true"));
  const std::int64_t client = w.start("LeagueClientUx.exe");
  w.images[client] = "/usr/lib/wine/wine64-preloader";
  EXPECT_EQ(namesOf(s.scan(isClient)), (std::vector<std::string>{"LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{client}));
  EXPECT_EQ(w.takeAsked(), 3);
  EXPECT_EQ(namesOf(s.scan(isClient)), (std::vector<std::string>{"LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{client}));
  EXPECT_EQ(w.takeAsked(), 1);
  EXPECT_EQ(w.takeLists(), 0);

  // The client ends: the next pass returns it no more, without a list.
  w.end(client);
  EXPECT_TRUE(s.scan(isClient).empty());
  EXPECT_EQ(w.takeAsked(), 1);
  EXPECT_EQ(w.takeLists(), 0);
  EXPECT_TRUE(w.takeReads().empty());
}

// A process that forks right before the pass shows its parent's name; the
// next pass finds the client it became by its exec: a changed image, or
// Wine's loader started anew under the same one, or an image this program
// may not read. One whose image stayed is not read again.
TEST(ProcessScanner, BetweenListsANewIDIsLookedAtOnceMoreOnTheNextPass) {
  const std::string wine = "/usr/lib/wine/wine64-preloader";
  struct Case {
    const char* what;
    std::string before, after;  // the image at the first and the second look
    std::string became;         // the name after the exec
    int reads;                  // of the second look
  } cases[] = {
      {"an exec of another image", "/usr/bin/bash", wine, "LeagueClientUx.exe", 1},
      {"Wine's loader starting another program", wine, wine, "LeagueClientUx.exe", 1},
      {"an image out of reach", "", "", "LeagueClientUx.exe", 1},
      {"no exec", "/usr/bin/bash", "/usr/bin/bash", "LeagueClient.exe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    (void)w.start("init");
    ProcessScanner s = w.newIDsScanner();
    (void)s.scan(isClient);
    (void)s.scan(isClient);
    const std::int64_t child = w.start("LeagueClient.exe");
    w.images[child] = c.before;
    (void)s.scan(isClient);  // the first look, right after the fork
    w.takeReads();
    w.names[child] = c.became;
    w.images[child] = c.after;
    const auto found = namesOf(s.scan());
    EXPECT_EQ(static_cast<int>(w.takeReads().size()), c.reads);
    EXPECT_EQ(found.back(), c.became);
    EXPECT_EQ(w.lists, 1);
  }
}

// Ids wrap around to the low ones; an id handed out again is another
// process, read anew.
TEST(ProcessScanner, NewIDsWrapAroundTheLimit) {
  World w;
  w.limit = 40;
  const std::int64_t old = w.start("old");  // 1
  w.last = 35;
  (void)w.start("init");  // 36
  ProcessScanner s = w.newIDsScanner();
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"old", "init"}));
  (void)s.scan(isClient);
  w.takeAsked();
  w.takeReads();
  w.end(old);
  EXPECT_EQ(w.start("a"), 37);
  (void)w.start("b");
  (void)w.start("c");
  EXPECT_EQ(w.start("LeagueClientUx.exe"), old);
  (void)w.start("d");
  EXPECT_EQ(namesOf(s.scan(isClient)), (std::vector<std::string>{"LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{37, 38, 39, 1, 2}));
  EXPECT_EQ(namesOf(s.scan()), (std::vector<std::string>{"LeagueClientUx.exe", "d", "init", "a", "b", "c"}));
  EXPECT_EQ(w.takeLists(), 1);  // only the first pass's
}

// Every id is listed now and then, which forgets the ended processes, and
// whenever asking after each new id would cost more than the list.
TEST(ProcessScanner, ListsEveryIDNowAndThenAndAfterABurstOfNewOnes) {
  World w;
  w.limit = 1'000'000;
  (void)w.start("init");
  ProcessScanner s = w.newIDsScanner();
  for (std::uint64_t i = 0; i < ProcessScanner::kListEvery; ++i) (void)s.scan(isClient);
  EXPECT_EQ(w.takeLists(), 1);
  (void)s.scan(isClient);
  EXPECT_EQ(w.takeLists(), 1);

  for (std::int64_t i = 0; i <= ProcessScanner::kMostIDsAsked; ++i) (void)w.start("", true);
  const std::int64_t client = w.start("LeagueClientUx.exe");
  w.takeAsked();
  w.takeReads();
  EXPECT_EQ(namesOf(s.scan(isClient)), (std::vector<std::string>{"LeagueClientUx.exe"}));
  EXPECT_EQ(w.takeLists(), 1);
  EXPECT_EQ(w.takeAsked(), 0);
  EXPECT_EQ(w.takeReads(), (std::vector<std::int64_t>{client}));
}

// Where the system cannot tell the last id, every pass lists every id.
TEST(ProcessScanner, WithoutTheLastIDEveryPassLists) {
  World w;
  (void)w.start("init");
  ProcessScanner s(
      [&] {
        ++w.lists;
        return w.ids;
      },
      w.reader(), {[] { return std::optional<std::int64_t>(); }, [](std::int64_t) { return true; }, 1000});
  for (int i = 0; i < 3; ++i) (void)s.scan(isClient);
  EXPECT_EQ(w.lists, 3);
}

}  // namespace
}  // namespace vt::platform
