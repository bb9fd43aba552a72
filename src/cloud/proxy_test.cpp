#include "cloud/proxy.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace vt::cloud {
namespace {

using platform::SystemProxySettings;

TEST(WindowsProxyServer, ParsesOneServerOrAList) {
  struct Case {
    std::string server;
    std::string scheme;
    ProxyChoice want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:7890", "http", "http://127.0.0.1:7890"},
      {"127.0.0.1:7890", "https", "http://127.0.0.1:7890"},
      {" http://proxy.corp:3128 ", "https", "http://proxy.corp:3128"},
      {"http=10.0.0.1:3128;https=10.0.0.2:3129", "https", "http://10.0.0.2:3129"},
      {"http=10.0.0.1:3128;https=10.0.0.2:3129", "http", "http://10.0.0.1:3128"},
      {"http=10.0.0.1:3128;https=10.0.0.2:3129", "", "http://10.0.0.2:3129"},
      {"HTTP = 10.0.0.1:3128", "HTTPS", "http://10.0.0.1:3128"},  // https falls back to http
      {"socks=10.0.0.3:1080", "https", "socks5://10.0.0.3:1080"},
      {"socks=10.0.0.3:1080", "http", "socks5://10.0.0.3:1080"},
      {"ftp=10.0.0.4:21", "https", std::nullopt},
      {"https=;http=10.0.0.1:3128", "https", "http://10.0.0.1:3128"},
      {"https=10.0.0.1:1;https=10.0.0.2:2", "https", "http://10.0.0.2:2"},  // a later entry wins
      {"=10.0.0.9:1;http=10.0.0.1:3128", "https", "http://10.0.0.1:3128"},
      {"", "https", std::nullopt},
      {"   ", "https", std::nullopt},
      {"http://", "https", std::nullopt},
      {"//proxy.corp://x", "https", std::nullopt},  // "://" that is no scheme
      {"https=//proxy.corp://x;http=10.0.0.1:3128", "https", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseWindowsProxyServer(c.server, c.scheme), c.want) << c.server << " / " << c.scheme;
  }
}

TEST(WindowsProxyOverride, BypassTable) {
  struct Case {
    std::string host;
    std::string bypass;
    bool want;
  };
  const std::vector<Case> cases = {
      {"intranet", "<local>", true},
      {"intranet:8080", "<local>", true},
      {"room.example.com", "<local>", false},
      {"build.corp", "*.corp;10.*", true},
      {"10.1.2.3:8080", "*.corp;10.*", true},
      {"corp", "*.corp;10.*", false},
      {"110.1.2.3", "*.corp;10.*", false},
      {"Build.CORP", "https://*.corp", true},
      {"build.corp:8080", "build.corp:8080", true},
      {"build.corp:9090", "build.corp:8080", false},
      {"build.corp", "build.corp:8080", false},
      {"room.example.com", "foo.com, *.example.com", true},
      {"room.example.com", "*ex*le*", true},
      {"room.example.com", "*ex*le", false},
      {"[::1]:8080", "::1", true},
      {"room.example.com", "*", true},
      {"", "*", false},
      {"room.example.com", " ;; ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldBypassWindowsProxy(c.host, c.bypass), c.want) << c.host << " / " << c.bypass;
  }
}

TEST(WildcardMatch, OnlyStarIsSpecial) {
  EXPECT_TRUE(wildcardMatch("*", ""));
  EXPECT_TRUE(wildcardMatch("a*c", "abbbc"));
  EXPECT_TRUE(wildcardMatch("a**c", "ac"));
  EXPECT_FALSE(wildcardMatch("ab*ba", "aba"));  // the pieces may not overlap
  EXPECT_FALSE(wildcardMatch("a?c", "abc"));
  EXPECT_TRUE(wildcardMatch("a?c", "a?c"));
  EXPECT_TRUE(wildcardMatch("*.b.*", "a.b.c"));
}

struct Resolve : ::testing::Test {
  int systemReads = 0;
  std::optional<SystemProxySettings> system;
  SystemProxyReader reader() {
    return [this] {
      ++systemReads;
      return system;
    };
  }
};

TEST_F(Resolve, EnvironmentFirstThenTheSystem) {
  ProxyEnvironment env{.httpsProxy = "127.0.0.1:7890", .httpProxy = "socks5://10.0.0.3:1080", .noProxy = ""};
  system = SystemProxySettings{true, "10.9.9.9:3128", ""};

  EXPECT_EQ(resolveProxyWith("https://room.example.com/api", env, reader()), "http://127.0.0.1:7890");
  EXPECT_EQ(resolveProxyWith("http://room.example.com/api", env, reader()), "socks5://10.0.0.3:1080");
  EXPECT_EQ(systemReads, 0) << "an environment proxy spares the system read";

  ProxyEnvironment none;
  EXPECT_EQ(resolveProxyWith("https://room.example.com/api", none, reader()), "http://10.9.9.9:3128");
  EXPECT_EQ(systemReads, 1);

  system->enabled = false;
  EXPECT_EQ(resolveProxyWith("https://room.example.com/api", none, reader()), std::nullopt);
  system = std::nullopt;
  EXPECT_EQ(resolveProxyWith("https://room.example.com/api", none, reader()), std::nullopt);
  EXPECT_EQ(resolveProxyWith("https://room.example.com/api", none, nullptr), std::nullopt);
}

TEST_F(Resolve, LoopbackIsNeverProxied) {
  ProxyEnvironment env{.httpsProxy = "10.0.0.1:1", .httpProxy = "10.0.0.1:1", .noProxy = ""};
  system = SystemProxySettings{true, "10.9.9.9:3128", ""};
  for (const char* url : {"http://127.0.0.1:8080/api", "http://LOCALHOST/x", "https://[::1]:443/"}) {
    EXPECT_EQ(resolveProxyWith(url, env, reader()), std::nullopt) << url;
  }
  EXPECT_EQ(systemReads, 0);
  // The environment rule also keeps the rest of 127/8 direct; the system
  // proxy, asked next, then decides.
  EXPECT_EQ(environmentProxy("http://127.0.0.2:81/", env), std::nullopt);
  EXPECT_EQ(resolveProxyWith("http://127.0.0.2:81/", env, reader()), "http://10.9.9.9:3128");
  EXPECT_EQ(resolveProxyWith("", env, reader()), std::nullopt);
}

TEST(EnvironmentProxy, NoProxyTable) {
  struct Case {
    std::string noProxy;
    std::string url;
    bool proxied;
  };
  const std::vector<Case> cases = {
      {"", "https://room.example.com", true},
      {"*", "https://room.example.com", false},
      {"example.com", "https://room.example.com", false},
      {"example.com", "https://example.com", false},
      {".example.com", "https://example.com", true},
      {".example.com", "https://room.example.com", false},
      {"*.example.com", "https://room.example.com", false},
      {"ample.com", "https://room.example.com", true},
      {"foo.com, Room.Example.com ", "https://room.example.com/x", false},
      {"room.example.com:8443", "https://room.example.com:8443", false},
      {"room.example.com:8443", "https://room.example.com", true},
      {"room.example.com:443", "https://room.example.com", false},  // the scheme's port counts
      {"203.0.113.7", "http://203.0.113.7:81/", false},
      {"203.0.113.7:80", "http://203.0.113.7:81/", true},
      {"203.0.113.0/24", "https://203.0.113.7", false},
      {"203.0.112.0/24", "https://203.0.113.7", true},
      {"2001:db8::/32", "https://[2001:db8::5]:443", false},
      {"[2001:db8::5]:443", "https://[2001:db8::5]", false},
      // A name that begins like an address is that name, not the address.
      {"203.0.113.0/24", "https://203.0.113.7.example.com/x", true},
      {"", "http://127.0.0.1.example.com/", true},
  };
  for (const Case& c : cases) {
    ProxyEnvironment env{.httpsProxy = "10.0.0.1:1", .httpProxy = "10.0.0.1:1", .noProxy = c.noProxy};
    EXPECT_EQ(environmentProxy(c.url, env).has_value(), c.proxied) << c.noProxy << " / " << c.url;
  }
}

TEST(EnvironmentProxy, ValuesThatAreNoProxy) {
  struct Case {
    std::string value;
    ProxyChoice want;
  };
  const std::vector<Case> cases = {
      {"proxy.corp:3128", "http://proxy.corp:3128"},
      {"http://user:secret@proxy.corp:3128", "http://user:secret@proxy.corp:3128"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"ftp://proxy.corp:21", std::nullopt},
      {"http://", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    ProxyEnvironment env{.httpsProxy = c.value, .httpProxy = "", .noProxy = ""};
    EXPECT_EQ(environmentProxy("https://room.example.com", env), c.want) << c.value;
  }
  // An unusable environment value hands over to the system proxy.
  ProxyEnvironment bad{.httpsProxy = "ftp://x:1", .httpProxy = "", .noProxy = ""};
  auto sys = [] { return std::optional(SystemProxySettings{true, "socks=10.0.0.3:1080", ""}); };
  EXPECT_EQ(resolveProxyWith("https://room.example.com", bad, sys), "socks5://10.0.0.3:1080");
}

TEST(SystemProxy, FollowsTheSettings) {
  EXPECT_EQ(systemProxy("https://a.corp/", {false, "127.0.0.1:7890", ""}), std::nullopt);
  EXPECT_EQ(systemProxy("https://a.corp/", {true, "127.0.0.1:7890", "*.corp"}), std::nullopt);
  EXPECT_EQ(systemProxy("https://a.com/", {true, "127.0.0.1:7890", "*.corp"}), "http://127.0.0.1:7890");
  EXPECT_EQ(systemProxy("http://intranet:8080/", {true, "127.0.0.1:7890", "<local>"}), std::nullopt);
  EXPECT_EQ(systemProxy("https://a.com/", {true, "  ", ""}), std::nullopt);
}

TEST(ProxyEnvironment, UpperCaseWins) {
  const std::map<std::string, std::string> vars = {
      {"HTTPS_PROXY", "upper:1"}, {"https_proxy", "lower:1"}, {"http_proxy", "lower:2"},
      {"NO_PROXY", ""},           {"no_proxy", "lower.example"},
  };
  ProxyEnvironment env = ProxyEnvironment::from([&](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(env.httpsProxy, "upper:1");
  EXPECT_EQ(env.httpProxy, "lower:2");
  EXPECT_EQ(env.noProxy, "lower.example");  // an empty upper-case value counts as unset
}

}  // namespace
}  // namespace vt::cloud
