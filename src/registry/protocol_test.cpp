#include "registry/protocol.h"

#include <cstdio>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/programs.h"

namespace vt::registry {
namespace {

using platform::ScopedEnv;

std::string slurp(const std::string& path) { return platform::readFile(path).value_or(""); }

// Each test gets a home of its own with the XDG folders at their defaults.
class Registration : public ::testing::Test {
 protected:
  Registration()
      : home_(platform::makeTempDir("vt-home").value_or("/nonexistent")),
        homeEnv_("HOME", home_),
        dataEnv_("XDG_DATA_HOME", std::nullopt),
        configEnv_("XDG_CONFIG_HOME", std::nullopt) {}
  std::string entryPath() const { return home_ + "/.local/share/applications/vantorell-url.desktop"; }
  std::string listPath() const { return home_ + "/.config/mimeapps.list"; }
  void write(const std::string& path, const std::string& text) {
    (void)platform::makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream(path) << text;
  }

  std::string home_;
  ScopedEnv homeEnv_, dataEnv_, configEnv_;
};

TEST_F(Registration, RegistersTwiceAndReadsBackTheCommand) {
  EXPECT_FALSE(IsVantorellProtocolRegistered().registered);
  ASSERT_TRUE(RegisterVantorellProtocol("/opt/old/vantorell").has_value());
  ASSERT_TRUE(RegisterVantorellProtocol("/opt/Vantorell/vantorell").has_value());

  EXPECT_EQ(slurp(entryPath()),
            "[Desktop Entry]\nType=Application\nName=Vantorell\nExec=\"/opt/Vantorell/vantorell\" --uri %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/vantorell;\n");
  EXPECT_EQ(slurp(listPath()), "[Default Applications]\nx-scheme-handler/vantorell=vantorell-url.desktop\n");
  const auto reg = IsVantorellProtocolRegistered();
  EXPECT_TRUE(reg.registered);
  EXPECT_EQ(reg.command, "\"/opt/Vantorell/vantorell\" --uri %u");
}

TEST_F(Registration, BlankPathRegistersTheRunningProgram) {
  ASSERT_TRUE(RegisterVantorellProtocol("  ").has_value());
  EXPECT_EQ(IsVantorellProtocolRegistered().command, "\"" + platform::executablePath() + "\" --uri %u");
}

TEST_F(Registration, ExecutablePathIsQuotedForTheDesktop) {
  ASSERT_TRUE(RegisterVantorellProtocol(R"(/home/a b/$x/100%/q"t\v)").has_value());
  // Inside the quotes " ` $ \ are escaped, % doubled, then every backslash doubled for the value.
  EXPECT_EQ(IsVantorellProtocolRegistered().command, R"("/home/a b/\\$x/100%%/q\\"t\\\\v" --uri %u)");
}

TEST_F(Registration, OtherLinesOfMimeappsListSurvive) {
  write(listPath(),
        "# mine\n[Added Associations]\ntext/html=firefox.desktop;\n\n[Default Applications]\n"
        "x-scheme-handler/https=firefox.desktop\nx-scheme-handler/vantorell=old.desktop\n"
        "image/png=viewer.desktop\n\n[Removed Associations]\nfoo/bar=baz.desktop\n");
  ASSERT_TRUE(RegisterVantorellProtocol("/usr/bin/vantorell").has_value());
  EXPECT_EQ(slurp(listPath()),
            "# mine\n[Added Associations]\ntext/html=firefox.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/https=firefox.desktop\nx-scheme-handler/vantorell=vantorell-url.desktop\n"
            "image/png=viewer.desktop\n\n[Removed Associations]\nfoo/bar=baz.desktop\n");

  write(listPath(), "[Default Applications]\nimage/png=viewer.desktop\n\n[Removed Associations]\nfoo/bar=baz.desktop");
  ASSERT_TRUE(RegisterVantorellProtocol("/usr/bin/vantorell").has_value());
  EXPECT_EQ(slurp(listPath()),
            "[Default Applications]\nimage/png=viewer.desktop\nx-scheme-handler/vantorell=vantorell-url.desktop\n"
            "\n[Removed Associations]\nfoo/bar=baz.desktop\n");

  write(listPath(), "[Added Associations]\ntext/html=firefox.desktop;\n");
  ASSERT_TRUE(RegisterVantorellProtocol("/usr/bin/vantorell").has_value());
  EXPECT_EQ(slurp(listPath()),
            "[Added Associations]\ntext/html=firefox.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/vantorell=vantorell-url.desktop\n");
  EXPECT_TRUE(IsVantorellProtocolRegistered().registered);
}

TEST_F(Registration, CheckNeedsBothTheDefaultAndACommand) {
  ASSERT_TRUE(RegisterVantorellProtocol("/usr/bin/vantorell").has_value());
  // An entry another program left without a command.
  write(entryPath(), "[Desktop Entry]\nType=Application\nName=Vantorell\nMimeType=x-scheme-handler/vantorell;\n");
  EXPECT_FALSE(IsVantorellProtocolRegistered().registered);
  write(entryPath(), "[Desktop Entry]\nExec=\n");
  EXPECT_FALSE(IsVantorellProtocolRegistered().registered);
  // An Exec of another section does not count.
  write(entryPath(), "[Desktop Action x]\nExec=/bin/true\n[Desktop Entry]\nName=V\n");
  EXPECT_FALSE(IsVantorellProtocolRegistered().registered);

  ASSERT_TRUE(RegisterVantorellProtocol("/usr/bin/vantorell").has_value());
  write(listPath(), "[Default Applications]\nx-scheme-handler/vantorell=other.desktop;vantorell-url.desktop;\n");
  EXPECT_FALSE(IsVantorellProtocolRegistered().registered);
  write(listPath(), "[Default Applications]\nx-scheme-handler/vantorell = vantorell-url.desktop;other.desktop\n");
  EXPECT_TRUE(IsVantorellProtocolRegistered().registered);
  write(listPath(), "[Added Associations]\nx-scheme-handler/vantorell=vantorell-url.desktop\n");
  EXPECT_FALSE(IsVantorellProtocolRegistered().registered);
}

TEST_F(Registration, XdgFoldersAreHonouredWhenAbsolute) {
  ScopedEnv data("XDG_DATA_HOME", home_ + "/data");
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // not absolute: the default holds
  ASSERT_TRUE(RegisterVantorellProtocol("/usr/bin/vantorell").has_value());
  EXPECT_TRUE(platform::exists(home_ + "/data/applications/vantorell-url.desktop"));
  EXPECT_TRUE(platform::exists(listPath()));
}

TEST_F(Registration, CommandModePrintsItsTexts) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  auto text = [](std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
  };
  EXPECT_EQ(runRegisterProtocolCommand(out, err), 0);
  EXPECT_EQ(text(out), "[OK] 已成功注册 vantorell:// 自定义协议（无需管理员权限）\n");
  EXPECT_EQ(text(err), "");

  // The applications folder cannot be made below a file.
  write(home_ + "/blocker", "x");
  ScopedEnv data("XDG_DATA_HOME", home_ + "/blocker");
  std::FILE* out2 = std::tmpfile();
  std::FILE* err2 = std::tmpfile();
  EXPECT_EQ(runRegisterProtocolCommand(out2, err2), 1);
  EXPECT_EQ(text(out2), "");
  EXPECT_TRUE(text(err2).starts_with("[ERR] 注册 vantorell:// 协议失败: 无法创建文件夹 " + home_ + "/blocker/applications"));
  for (auto* f : {out, err, out2, err2}) std::fclose(f);
}

}  // namespace
}  // namespace vt::registry
