#include "engine/status.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "engine/session/session_types.h"

namespace vt::engine {
namespace {

// The status and the recent list show the logged-in summoner in this form:
// the summoner id stays out, blanks and zeros are left out.
TEST(StatusJson, TheSummonerShowsItsFiveFieldsAndNeverItsId) {
  struct Case {
    LocalIdentity me;
    const char* json;
  } cases[] = {
      {{.puuid = "p-1", .summonerID = 42, .name = "我", .tagLine = "CN1", .iconID = 7, .level = 30},
       R"({"puuid":"p-1","name":"我","tagLine":"CN1","profileIconId":7,"level":30})"},
      {{.summonerID = 42}, R"({"name":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(c.me).dump(), c.json);
  }
  Snapshot s;
  s.Summoner = cases[0].me;
  EXPECT_EQ(Json(s)["summoner"].dump(), cases[0].json);
}

}  // namespace
}  // namespace vt::engine
