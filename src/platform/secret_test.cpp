/*
 * Seals short secrets and opens them again under key folders that stand in for different users.
 * The fixture gives each test its own temporary folder, and the key folder set last decides whose
 * key the following calls use.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

class Secret : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = makeTempDir("vt_secret_");
    ASSERT_TRUE(d);
    dir_ = *d;
    // Only the temporary root exists here; sealing has to create the subfolders along with the
    // key.
    setSecretKeyDirForTesting(dir_ + "/user-a/vantorell");
  }
  void TearDown() override {
    setSecretKeyDirForTesting("");
    fs::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(Secret, SealsAndOpensForTheSameUserAndKeepsTheKeyPrivate) {
  auto sealed = protectSecret("1234");
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(sealed->find("1234"), std::string::npos);
  auto again = protectSecret("1234");
  ASSERT_TRUE(again);
  EXPECT_NE(*sealed, *again);  // a fresh nonce each time
  auto opened = unprotectSecret(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "1234");
  auto empty = protectSecret("");
  ASSERT_TRUE(empty);
  // The fallback "x" tells a failed open from a secret that is truly empty.
  EXPECT_EQ(unprotectSecret(*empty).value_or("x"), "");

  auto info = statPath(dir_ + "/user-a/vantorell/secret.key");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0600u);
  EXPECT_EQ(info->size, 32u);
}

TEST_F(Secret, AnotherUsersOrADamagedValueDoesNotOpen) {
  auto sealed = protectSecret("9876");
  ASSERT_TRUE(sealed);
  setSecretKeyDirForTesting(dir_ + "/user-b/vantorell");
  EXPECT_FALSE(unprotectSecret(*sealed));

  setSecretKeyDirForTesting(dir_ + "/user-a/vantorell");
  std::string damaged = *sealed;
  // The replacement always differs from the character it overwrites: 'A' becomes 'B', anything
  // else 'A'.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {damaged, std::string("not base64!"), std::string(""), std::string("AAAA")}) {
    EXPECT_FALSE(unprotectSecret(bad)) << bad;
  }
  // Opening again under the first folder shows that the failed attempts left its key intact.
  EXPECT_EQ(unprotectSecret(*sealed).value_or(""), "9876");
}

}  // namespace
}  // namespace vt::platform
