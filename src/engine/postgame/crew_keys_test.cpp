/*
 * Runs one table of sample names through four of the key functions, so each row shows how
 * trimming, stranger suffixes, a "#" and a separate tag line act together. Stripping alone is
 * checked once at the end.
 */
#include "engine/postgame/crew_keys.h"

#include <gtest/gtest.h>

namespace vt::engine {
namespace {

TEST(CrewKeys, NameKeysOnSampleNames) {
  struct Case {
    std::string_view name, tagLine;
    std::string_view norm, shortName, tag, fullKey;
  };
  // "Ann#" with tag line "x" gives "ann#x", because the empty tag in the name falls back to the
  // separate one. "#Ann" stays whole, because its "#" is the first character.
  const Case cases[] = {
      {"Ann#TAG", "", "ann", "Ann", "TAG", "ann#tag"},
      {"  Ann#TAG (路人)  ", "", "ann", "Ann", "TAG", "ann#tag"},
      {"Ann#", "x", "ann", "Ann", "", "ann#x"},
      {"#Ann", "", "#ann", "#Ann", "", ""},
      {"Ann", "  tag ", "ann", "Ann", "", "ann#tag"},
      {"Ann", "", "ann", "Ann", "", ""},
      {"", "tag", "", "", "", ""},
      {"Ann # Tag ", "", "ann", "Ann", "Tag", "ann#tag"},
      // Each suffix once, in order: the later one in the list is tested last.
      {"Bob(路人)(路人不算)", "", "bob", "Bob", "", ""},
      {"Bob(路人不算)(路人)", "", "bob(路人不算)", "Bob(路人不算)", "", ""},
      {"Bob（路人）", "", "bob", "Bob", "", ""},
      {"Émile#EUW", "", "émile", "Émile", "EUW", "émile#euw"},
      {"火#1", "", "火", "火", "1", "火#1"},
  };
  for (const auto& c : cases) {
    // Expectations do not stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.tagLine));
    EXPECT_EQ(normCrewName(c.name), c.norm);
    EXPECT_EQ(displayShortName(c.name), c.shortName);
    EXPECT_EQ(extractCrewTagLine(c.name), c.tag);
    EXPECT_EQ(fullCrewIDKey(c.name, c.tagLine), c.fullKey);
  }
  EXPECT_EQ(stripStrangerTag("  Ann#TAG （路人不算） "), "Ann#TAG");
}

}  // namespace
}  // namespace vt::engine
