#include "lcu/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace vt::lcu {
namespace {

TEST(Lockfile, FieldsTable) {
  struct Case {
    std::string text;
    bool ok;
    int port;
    std::string password;
    std::string protocol;
    std::int64_t pid;
  } cases[] = {
      {"LeagueClient:1234:50123:tok_en-1:https", true, 50123, "tok_en-1", "https", 1234},
      {"LeagueClient:1234:50123:tok:HTTP\r\n", true, 50123, "tok", "http", 1234},
      {"LeagueClient:1234:50123:tok:wss", true, 50123, "tok", "https", 1234},
      {"LeagueClient:1234:50123:tok:", true, 50123, "tok", "https", 1234},
      {" LeagueClient : 0 : 8 : tok : https :extra", true, 8, "tok", "https", 0},
      {"LeagueClient:-5:+443:tok:https", true, 443, "tok", "https", -5},
      {"LeagueClient:1:2:to:ken:https", true, 2, "to", "https", 1},  // a ":" cuts the token
      {"LeagueClient:1234:50123:tok", false},
      {"LeagueClient:1234:0:tok:https", false},
      {"LeagueClient:1234:70000:tok:https", false},
      {"LeagueClient:pid:50123:tok:https", false},
      {"LeagueClient:1234:50123:  :https", false},
      {"LeagueClient:1234:5x:tok:https", false},
      {"   \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseLockfileContent(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->Port, c.port);
    EXPECT_EQ(got->Password, c.password);
    EXPECT_EQ(got->Protocol, c.protocol);
    EXPECT_EQ(got->PID, c.pid);
    EXPECT_EQ(got->Source, "lockfile");
  }
}

TEST(Lockfile, DocumentedTemplateFormat) {
  std::filesystem::path file = std::filesystem::path(VT_SHARED_DIR) / "fixtures/real/lockfile.format.txt";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared fixtures absent";
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // The template's placeholders stand where numbers go: filled, it parses.
  std::string filled = line;
  filled.replace(filled.find("<进程PID>"), std::string("<进程PID>").size(), "8368");
  filled.replace(filled.find("<端口>"), std::string("<端口>").size(), "63405");
  filled.replace(filled.find("<密码>"), std::string("<密码>").size(), "abc");
  auto got = ParseLockfileContent(filled);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Port, 63405);
  EXPECT_EQ(got->PID, 8368);
  EXPECT_FALSE(ParseLockfileContent(line));
}

TEST(CommandLine, LinesPairsAndDuplicates) {
  auto got = ParseAllCommandLines(
      "LeagueClientUx.exe --app-port=8080 --remoting-auth-token=AAA --app-pid=77\r\n"
      "\n"
      "LeagueClientUx.exe --remoting-auth-token=AAA --app-port=8080\n"
      "LeagueClientUx.exe --app-port=\"8080\" --remoting-auth-token='BBB'\n"
      "LeagueClientUx.exe --app-port=8081\n"
      "LeagueClientUx.exe --app-port=99999 --remoting-auth-token=CCC\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Port, 8080);
  EXPECT_EQ(got[0].Password, "AAA");
  EXPECT_EQ(got[0].PID, 77);
  EXPECT_EQ(got[0].Protocol, "https");
  EXPECT_EQ(got[0].Source, "process_cmdline");
  EXPECT_EQ(got[1].Password, "BBB");
  EXPECT_EQ(got[1].PID, 0);
  EXPECT_TRUE(ParseAllCommandLines("  \n ").empty());
}

TEST(CommandLine, RealClientCommandLine) {
  std::filesystem::path file =
      std::filesystem::path(VT_SHARED_DIR) / "fixtures/real/leagueclientux-cmdline.tencent.txt";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared fixtures absent";
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  std::string perLine = all.str();
  // Published one argument a line; the process list gives one line.
  std::string oneLine = perLine;
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  auto got = ParseAllCommandLines(oneLine);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Port, 63405);  // not the launcher's --riotclient-app-port
  EXPECT_EQ(got[0].Password, "lgxHX-LuAnDaXbyzA08w");
  EXPECT_EQ(got[0].PID, 8368);
  EXPECT_TRUE(ParseAllCommandLines(perLine).empty());
  // A log holding the same lines finds it through the whole-text pass.
  auto fromLog = ParseAllUxLogCredentials(perLine, 5);
  ASSERT_EQ(fromLog.size(), 1u);
  EXPECT_EQ(fromLog[0].Port, 63405);
  EXPECT_EQ(fromLog[0].PID, 8368);
}

TEST(UxLogName, PidsAndNames) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> pids;
    bool isLog;
  } cases[] = {
      {"2024-01-01T10-00-00_4321_LeagueClientUx.log", {4321}, true},
      {"x_100_200_LeagueClientUx.log", {200, 100}, true},
      {"x_7_7_LeagueClientUx.log", {7}, true},
      {"x_0_0_LeagueClientUx.log", {}, true},
      {"x_5_0_LeagueClientUx.log", {5}, true},
      {"x_0_9_LeagueClientUx.log", {9}, true},
      {" X_12_LEAGUECLIENTUX.LOG ", {12}, true},
      {"a-tracing_123_LeagueClientUx.log", {123}, false},
      {"_leagueclientux.log", {}, true},
      {"LeagueClientUx.log", {}, false},
      {"x_12_LeagueClientUx.log.bak", {}, false},
      {"x_12_LeagueClient.log", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractPIDsFromUxLogName(c.name), c.pids);
    EXPECT_EQ(IsUxLogFileName(c.name), c.isLog);
  }
  EXPECT_EQ(ExtractPIDFromUxLogName("x_100_200_LeagueClientUx.log"), 200);
  EXPECT_EQ(ExtractPIDFromUxLogName("x_0_LeagueClientUx.log"), 0);
}

TEST(UxLog, ThreePasses) {
  // Switches on different lines: only the whole-text pass sees them.
  auto split = ParseAllUxLogCredentials("start --app-port=5000\nother --remoting-auth-token=TT\n--app-pid=42", 9);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].Port, 5000);
  EXPECT_EQ(split[0].PID, 42);
  EXPECT_EQ(split[0].Source, "ux_log");

  // One line with both: the whole-text pass does not run, the fallback PID fills in.
  auto line = ParseAllUxLogCredentials("--app-port=5000 --remoting-auth-token=TT\n--app-port=6000\n"
                                       "https://riot:TT@127.0.0.1:5000/x http://riot:UU@127.0.0.1:5001/",
                                       9);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].Port, 5000);
  EXPECT_EQ(line[0].PID, 9);
  EXPECT_EQ(line[1].Port, 5001);
  EXPECT_EQ(line[1].Password, "UU");
  EXPECT_EQ(line[1].Protocol, "http");
  EXPECT_EQ(line[1].PID, 9);

  auto address = ParseAllUxLogCredentials("connecting HTTPS://riot:AA@127.0.0.1:5000 https://riot:BB@127.0.0.1:80", 0);
  ASSERT_EQ(address.size(), 1u);  // the scheme does not ignore letter case
  EXPECT_EQ(address[0].Password, "BB");
  EXPECT_EQ(address[0].Port, 80);
  EXPECT_TRUE(ParseAllUxLogCredentials(" \n", 1).empty());
}

TEST(UxLog, LongAndForeignInput) {
  std::string tokens(4 << 20, 'a');
  std::string text = "--remoting-auth-token=" + tokens + " --app-port=5000";
  auto got = ParseAllUxLogCredentials(text, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Password.size(), tokens.size());
  EXPECT_TRUE(ParseAllUxLogCredentials(std::string("\xff\xfe\x00\x01--app-port=", 15), 1).empty());
}

TEST(InstallsFile, FoldersTable) {
  EXPECT_EQ(ParseRiotClientInstallsJSON(
                R"({"associated_client":{"D:/Games/LoL//":1,"C:/Riot Games/League of Legends/":null," ":0,"/":0},"x":1})"),
            (std::vector<std::string>{"C:\\Riot Games\\League of Legends", "D:\\Games\\LoL"}));
  EXPECT_TRUE(ParseRiotClientInstallsJSON("{not json").empty());
  EXPECT_TRUE(ParseRiotClientInstallsJSON(R"({"associated_client":null})").empty());
  EXPECT_TRUE(ParseRiotClientInstallsJSON(R"({"associated_client":[1]})").empty());
  EXPECT_TRUE(ParseRiotClientInstallsJSON("[]").empty());
  EXPECT_EQ(ParseRiotClientInstallsJSON(R"({"Associated_Client":{"E:\\LoL\\":1}})"),
            (std::vector<std::string>{"E:\\LoL"}));
}

// Every source holds its port to 1..65535, at both ends of the range.
TEST(Credentials, PortBoundsInEverySource) {
  struct Case {
    std::string port;
    std::optional<int> want;
  } cases[] = {
      {"0", std::nullopt},  // one digit: the switch patterns take two or more
      {"00", std::nullopt},
      {"1", 1},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
  };
  auto portOf = [](const std::vector<Credentials>& found) -> std::optional<int> {
    if (found.empty()) return std::nullopt;
    return found.front().Port;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const bool oneDigit = c.port.size() < 2;
    const std::optional<int> viaSwitch = oneDigit ? std::nullopt : c.want;
    auto lock = ParseLockfileContent("LeagueClient:1:" + c.port + ":tok:https");
    EXPECT_EQ(lock ? std::optional<int>(lock->Port) : std::nullopt, c.want);
    EXPECT_EQ(portOf(ParseAllCommandLines("x --app-port=" + c.port + " --remoting-auth-token=tok")), viaSwitch);
    EXPECT_EQ(portOf(ParseAllUxLogCredentials("--app-port=" + c.port + " --remoting-auth-token=tok", 1)), viaSwitch);
    EXPECT_EQ(portOf(ParseAllUxLogCredentials("--app-port=" + c.port + "\n--remoting-auth-token=tok", 1)),
              viaSwitch);
    EXPECT_EQ(portOf(ParseAllUxLogCredentials("https://riot:tok@127.0.0.1:" + c.port + "/", 1)), viaSwitch);
  }
}

TEST(Credentials, JsonFormNeverHoldsTheToken) {
  Credentials c{50123, "secret-token", "https", 0, "lockfile"};
  Json j = c;
  EXPECT_EQ(j.dump(), R"({"port":50123,"protocol":"https","source":"lockfile"})");
  c.PID = 7;
  j = c;
  EXPECT_EQ(j.dump(), R"({"port":50123,"protocol":"https","pid":7,"source":"lockfile"})");
}

}  // namespace
}  // namespace vt::lcu
