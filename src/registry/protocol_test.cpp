#include "registry/protocol.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/programs.h"

namespace vt::registry {
namespace {

using namespace std::chrono_literals;
using platform::ScopedEnv;
using ::testing::EndsWith;
using ::testing::HasSubstr;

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
            "[Desktop Entry]\nType=Application\nName=Vantorell\nExec=/opt/Vantorell/vantorell --uri %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/vantorell;\n");
  EXPECT_EQ(slurp(listPath()), "[Default Applications]\nx-scheme-handler/vantorell=vantorell-url.desktop\n");
  const auto reg = IsVantorellProtocolRegistered();
  EXPECT_TRUE(reg.registered);
  EXPECT_EQ(reg.command, "/opt/Vantorell/vantorell --uri %u");
}

TEST_F(Registration, BlankPathRegistersTheRunningProgram) {
  ASSERT_TRUE(RegisterVantorellProtocol("  ").has_value());
  const std::string command = IsVantorellProtocolRegistered().command;
  EXPECT_THAT(command, HasSubstr(platform::executablePath()));
  EXPECT_THAT(command, EndsWith(" --uri %u"));
}

// Quoted only when a character needs it; inside quotes " ` $ \ are escaped,
// % is doubled everywhere, then backslashes, newlines and tabs take the
// entry's string escapes.
TEST_F(Registration, ExecutablePathIsWrittenByTheDesktopEntryRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Vantorell/vantorell", "/opt/Vantorell/vantorell"},
      {"/opt/v-2.5_x/vantorell=1,+@", "/opt/v-2.5_x/vantorell=1,+@"},
      {"/opt/游戏/vantorell", "/opt/游戏/vantorell"},
      {"/opt/100%/vantorell", "/opt/100%%/vantorell"},
      {"/home/a b/vantorell", R"("/home/a b/vantorell")"},
      {R"(/home/a b/$x/100%/q"t\v)", R"("/home/a b/\\$x/100%%/q\\"t\\\\v")"},
      {"/opt/~me/vantorell", R"("/opt/~me/vantorell")"},
      {"/opt/it's/vantorell", R"("/opt/it's/vantorell")"},
      {"/opt/(x86)/vantorell", R"("/opt/(x86)/vantorell")"},
      {"/opt/a&b;c|d/vantorell", R"("/opt/a&b;c|d/vantorell")"},
      {"/opt/`x`/vantorell", R"("/opt/\\`x\\`/vantorell")"},
      {"/opt/a\nb\tc/vantorell", R"("/opt/a\nb\tc/vantorell")"},
  };
  for (const auto& [path, exec] : cases) {
    ASSERT_TRUE(RegisterVantorellProtocol(path).has_value()) << path;
    EXPECT_EQ(IsVantorellProtocolRegistered().command, exec + " --uri %u") << path;
  }
  // A newline in the path never starts a line of its own in the entry.
  EXPECT_THAT(slurp(entryPath()), HasSubstr("\nExec=\"/opt/a\\nb\\tc/vantorell\" --uri %u\n"));
}

// The desktop's real openers start the registered program with the link:
// xdg-open in its generic mode (no desktop environment detected) and GIO's.
// The stand-in program records its arguments beside itself.
TEST_F(Registration, DesktopOpenersStartTheProgramWithTheLink) {
  const auto xdgOpen = platform::findInPath("xdg-open");
  const auto gio = platform::findInPath("gio");
  if (!xdgOpen && !gio) GTEST_SKIP() << "neither xdg-open nor gio is installed";
  ScopedEnv noDesktop("XDG_CURRENT_DESKTOP", std::nullopt), noSession("DESKTOP_SESSION", std::nullopt),
      noKde("KDE_FULL_SESSION", std::nullopt), noGnome("GNOME_DESKTOP_SESSION_ID", std::nullopt),
      noMate("MATE_DESKTOP_SESSION_ID", std::nullopt), noBrowser("BROWSER", std::nullopt),
      // xdg-open wants a display named; nothing connects to it.
      display("DISPLAY", ":4711"), noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-bus"),
      localVfs("GIO_USE_VFS", "local");
  const std::string link = "vantorell://connect?server=https%3A%2F%2Froom.example&room=AB12CD&pin=a b";

  auto standIn = [&](const std::string& dir) {
    const std::string exe = dir + "/vantorell";
    write(exe, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    return exe;
  };
  auto opens = [&](const std::string& opener, const std::vector<std::string>& args,
                   const std::string& exe) -> ::testing::AssertionResult {
    const std::string record = exe.substr(0, exe.rfind('/')) + "/args";
    (void)platform::removeFile(record);
    auto p = platform::ChildProcess::start(opener, args);
    if (!p) return ::testing::AssertionFailure() << p.error().message;
    const auto rc = (*p)->wait(20s);
    if (rc != 0) return ::testing::AssertionFailure() << "rc " << rc.value_or(-1) << ": " << (*p)->err();
    for (int i = 0; i < 500 && !platform::exists(record); ++i) std::this_thread::sleep_for(10ms);
    const std::string got = slurp(record);
    if (got != "--uri\n" + link + "\n") return ::testing::AssertionFailure() << "arguments: " << got;
    return ::testing::AssertionSuccess();
  };

  const std::string plain = standIn(home_ + "/opt/Vantorell");
  ASSERT_TRUE(RegisterVantorellProtocol(plain).has_value());
  if (xdgOpen) {
    EXPECT_TRUE(opens(*xdgOpen, {link}, plain));
  }
  if (gio) {
    EXPECT_TRUE(opens(*gio, {"open", link}, plain));
  }

  // xdg-open's generic mode splits Exec on blanks whatever the quoting, so
  // only GIO can start a program whose path has one.
  const std::string spaced = standIn(home_ + "/My Games/Vantorell (x64)");
  ASSERT_TRUE(RegisterVantorellProtocol(spaced).has_value());
  if (gio) {
    EXPECT_TRUE(opens(*gio, {"open", link}, spaced));
  }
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
