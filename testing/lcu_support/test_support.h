// Scaffolding shared by the game-client reader tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/records.h"
#include "lcu/floors.h"
#include "lcu/value.h"

namespace vt::lcu {

// Readable failures for records compared whole.
inline void PrintTo(const FloorEntry& e, std::ostream* os) { *os << dumpCompact(Json(e)); }

}  // namespace vt::lcu

namespace vt {

inline void PrintTo(const MatchIngestPlayer& p, std::ostream* os) { *os << dumpCompact(Json(p)); }
inline void PrintTo(const MatchIngestPayload& p, std::ostream* os) { *os << dumpCompact(Json(p)); }
inline void PrintTo(const BannedAugmentHit& h, std::ostream* os) { *os << dumpCompact(Json(h)); }

}  // namespace vt

namespace vt::lcu::testing {

// The value of a JSON text written in a test; a broken text fails the test.
inline Value json(std::string_view text) {
  auto v = parseValue(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message) << "\n" << text;
  return v ? *std::move(v) : Value();
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A payload captured from the real client, beside the repository; the
// calling test skips when the folder is absent.
inline std::filesystem::path realFixture(const char* name) { return std::filesystem::path(VT_SHARED_DIR) / "fixtures/real" / name; }

inline Value testdata(const char* name) { return json(readFile(std::filesystem::path(VT_TESTDATA_DIR) / name)); }

}  // namespace vt::lcu::testing

// Loads a real payload into `var`, or skips the test when it is not there.
#define VT_LOAD_REAL(var, name)                                                              \
  ::vt::lcu::Value var;                                                                      \
  do {                                                                                       \
    const auto vt_path_ = ::vt::lcu::testing::realFixture(name);                             \
    if (!std::filesystem::exists(vt_path_)) GTEST_SKIP() << "no real fixture " << vt_path_;  \
    var = ::vt::lcu::testing::json(::vt::lcu::testing::readFile(vt_path_));                  \
  } while (0)
