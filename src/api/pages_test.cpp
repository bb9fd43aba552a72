// The embedded pages as the program serves them.
#include <gtest/gtest.h>

#include <string>

#include "api/handler.h"
#include "common/version.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"

namespace vt::api {
namespace {

// The page is joined at build time from the program's own constants: a
// changed version or disclaimer version reaches both sides or neither.
TEST(Pages, CarryTheProgramsVersionAndDisclaimerVersion) {
  // Copied into a string because the expected text is searched for as whole script lines, quotes
  // and semicolon included: a bare version number elsewhere in the page does not count.
  const std::string index(embeddedFile("index.html"));
  ASSERT_FALSE(index.empty());
  EXPECT_NE(index.find("const APP_VERSION = \"" + std::string(kVersion) + "\";"), std::string::npos);
  EXPECT_NE(index.find("const DISCLAIMER_VERSION = \"" + std::string(engine::kDefaultDisclaimerVersion) + "\";"),
            std::string::npos);
  for (const std::string_view page : {std::string_view(index), embeddedFile("hud.html")}) {
    EXPECT_EQ(page.find("@VT_"), std::string_view::npos);
    // The leading newline ties the match to the start of a line, so an indented "import " or one
    // inside a sentence passes.
    EXPECT_EQ(page.find("\nimport "), std::string_view::npos);
    EXPECT_EQ(page.find("\nexport "), std::string_view::npos);
    EXPECT_EQ(page.find("<!-- @"), std::string_view::npos);
    // The one check in the loop that needs something present: an empty hud.html would pass the
    // four absences above but fails here.
    EXPECT_NE(page.find("<html lang=\"zh-CN\""), std::string_view::npos);
  }
}

TEST(Pages, AreServedWithAPolicyOfTheirOwnOriginOnly) {
  // Declared before the handler, so it is destroyed after it.
  damage::TempDir dir{"vt_pages_"};
  engine::EngineOptions eo;
  eo.DataDir = dir.path().string();
  Handler h(engine::Engine::New(eo), HandlerOptions{.port = 24680});
  for (const char* path : {"/", "/hud"}) {
    Request req;
    req.method = "GET";
    req.path = path;
    const Response r = h.serve(req);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.contentSecurityPolicy, kPagePolicy) << path;
  }
  // The loop only compares each page with this same constant, so a weakened policy would still
  // match there; these two lines pin what it must contain.
  EXPECT_NE(kPagePolicy.find("default-src 'self'"), std::string_view::npos);
  EXPECT_NE(kPagePolicy.find("frame-ancestors 'none'"), std::string_view::npos);
  Request ping;
  ping.method = "GET";
  ping.path = "/api/ping";
  // An API answer leaves the policy empty, and the server then sends no such header.
  EXPECT_EQ(h.serve(ping).contentSecurityPolicy, "");
}

}  // namespace
}  // namespace vt::api
