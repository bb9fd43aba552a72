/*
 * Exercises the REST client, the credential probe and the discovery against a fake game client
 * that listens on loopback and signs with its own certificate authority. A typical test registers
 * routes, makes calls, then checks both the result and the requests the fake recorded, so call
 * order matters wherever the first or last request is read. Trust decides the outcome of many
 * cases: a client given the fake's CA gets through, while one left with the default root refuses
 * the connection.
 */
#include "lcu/rest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fake_client/fake_client.h"
#include "net/encoding.h"
#include "platform/files.h"

namespace vt::lcu {
namespace {

using namespace std::chrono_literals;
using fake::FakeClient;
namespace odd = fake::odd;

// Reads the port and token from the running fake, so the fake has to exist first.
Credentials credsFor(const FakeClient& f) { return {f.port(), f.token(), f.protocol(), 0, "lockfile"}; }

// Member order matters: the client's initializer reads the port, token and CA from `fake`, which
// must therefore be built before it. Destruction runs in reverse, so the client goes away while
// the fake still exists. The context's 10 seconds start at construction and cover all calls a test
// makes with it.
struct Fixture {
  FakeClient fake;
  Client client{credsFor(fake), 4s, LoopbackTrust{fake.caPem()}};
  Ctx ctx = Ctx::within(10s);
};

// Constructing a client opens no connection, so nothing needs to listen on these ports.
TEST(RestClient, BaseURLAndTimeOut) {
  struct Case {
    std::string protocol;
    std::string base;
  } cases[] = {{"http", "http://127.0.0.1:5000"}, {"https", "https://127.0.0.1:5000"},
               {"HTTPS", "https://127.0.0.1:5000"}, {"", "https://127.0.0.1:5000"}, {"wss", "https://127.0.0.1:5000"}};
  for (const Case& c : cases) {
    Client client({5000, "t", c.protocol, 0, "lockfile"}, 0ms);
    EXPECT_EQ(client.baseURL(), c.base);
  }
  EXPECT_EQ(Client({1, "t", "https", 0, ""}, 0ms).timeout(), 4s);
  // A negative time-out takes the same default as zero; it is not treated as already expired.
  EXPECT_EQ(Client({1, "t", "https", 0, ""}, -5ms).timeout(), 4s);
  EXPECT_EQ(Client({1, "t", "https", 0, ""}, 700ms).timeout(), 700ms);
}

TEST(RestClient, JsonReadsKeepNumbersAndTheFirstValue) {
  Fixture f;
  f.fake.route("/big", odd::bigInteger());
  f.fake.route("/two", odd::twoValues());
  f.fake.route("/empty", odd::emptyBody());
  f.fake.route("/none", odd::bareNone());
  // One value is reused for all four reads on purpose: what it holds after "/two" shows whether
  // the blank reply left it alone.
  Value v;
  ASSERT_TRUE(f.client.GetJSON(f.ctx, "/big", v));
  // The integer is above the signed 64-bit maximum, and 1.50 would lose its trailing zero as a
  // double, so both checks hold only if the literal text is kept.
  EXPECT_EQ(v["id"].text(), "12345678901234567890");
  EXPECT_EQ(v["ratio"].text(), "1.50");
  ASSERT_TRUE(f.client.GetJSON(f.ctx, "/two", v));
  EXPECT_EQ(dumpValue(v), R"({"a":1})");
  ASSERT_TRUE(f.client.GetJSON(f.ctx, "/empty", v));
  EXPECT_EQ(dumpValue(v), R"({"a":1})");  // left as it was
  EXPECT_FALSE(f.client.GetJSON(f.ctx, "/none", v));

  // The first recorded request is the one for "/big"; all JSON reads share its headers.
  auto req = f.fake.requests().front();
  EXPECT_EQ(req.header("Authorization"), "Basic " + net::base64Encode("riot:" + f.fake.token()));
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(f.fake.connections(), 1);  // one kept-alive connection for all four
}

TEST(RestClient, NonSuccessRepliesAreTypedErrors) {
  Fixture f;
  // The argument is not the status: this reply comes back as a 503 below.
  f.fake.route("/long", odd::longError(500));
  f.fake.route("/boom", odd::serverError());
  // No route is registered for this path, so the fake answers with its own 404 error object.
  auto missing = f.client.GetRaw(f.ctx, "/lol-gameflow/v1/session");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "LCU HTTP 404 on /lol-gameflow/v1/session");
  const HTTPError* http = asHTTPError(missing.error());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->StatusCode, 404);
  EXPECT_EQ(http->Endpoint, "/lol-gameflow/v1/session");
  EXPECT_NE(http->Body.find("RPC_ERROR"), std::string::npos);

  auto longOne = f.client.GetRaw(f.ctx, "/long");
  ASSERT_FALSE(longOne);
  EXPECT_EQ(asHTTPError(longOne.error())->Body.size(), 200u);
  // fullText() equals the plain message, which shows that the reply's body does not leak into the
  // error text.
  EXPECT_EQ(longOne.error().fullText(), "LCU HTTP 503 on /long");

  Client wrongToken({f.fake.port(), "not-the-token", "https", 0, ""}, 4s, LoopbackTrust{f.fake.caPem()});
  auto denied = wrongToken.GetRaw(f.ctx, "/boom");
  ASSERT_FALSE(denied);
  // "/boom" would answer 500, so the 401 shows that the fake checks the token before it looks at
  // the route.
  EXPECT_EQ(asHTTPError(denied.error())->StatusCode, 401);

  auto binary = f.client.GetBinary(f.ctx, "/boom");
  ASSERT_FALSE(binary);
  EXPECT_EQ(asHTTPError(binary.error())->StatusCode, 500);
  // The same route has a body when read as text; a binary read drops it.
  EXPECT_EQ(asHTTPError(binary.error())->Body, "");

  EXPECT_FALSE(f.client.GetRaw(f.ctx, "@127.0.0.2/x"));
}

TEST(RestClient, IsFatalConnectionErrorTable) {
  Fixture f;
  f.fake.route("/500", odd::serverError());
  f.fake.route("/stall", odd::stall());
  Client wrongToken({f.fake.port(), "nope", "https", 0, ""}, 4s, LoopbackTrust{f.fake.caPem()});
  // Port 1 stands for a client that is gone: nothing is expected to listen there.
  Client dead({1, "t", "https", 0, ""}, 4s, LoopbackTrust{f.fake.caPem()});
  std::stop_source stopped;
  // Stopped before the call is made, so the stalled route below ends as cancelled and not by
  // running into a time limit.
  stopped.request_stop();

  EXPECT_FALSE(IsFatalConnectionError(f.client.GetRaw(f.ctx, "/404").error()));
  EXPECT_FALSE(IsFatalConnectionError(f.client.GetRaw(f.ctx, "/500").error()));
  EXPECT_TRUE(IsFatalConnectionError(wrongToken.GetRaw(f.ctx, "/500").error()));
  EXPECT_TRUE(IsFatalConnectionError(dead.GetRaw(f.ctx, "/x").error()));
  EXPECT_FALSE(IsFatalConnectionError(f.client.GetRaw({stopped.get_token(), std::nullopt}, "/stall").error()));
  // Same stalled route as the line above, but ended by a deadline: a client that stops answering
  // ends the session, a caller that gives up does not.
  EXPECT_TRUE(IsFatalConnectionError(f.client.GetRaw(Ctx::within(100ms), "/stall").error()));
  Error decode("json: bad");
  // An error with neither an HTTP reply nor a cancellation in its chain falls through to the fatal
  // default.
  EXPECT_TRUE(IsFatalConnectionError(decode));
}

TEST(RestClient, SixteenMiBCapIsAnError) {
  Fixture f;
  // Repeats the limit that is private to the client's source, so a change there has to be made
  // here too.
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  f.fake.route("/fits", odd::oversize(kCap));
  f.fake.route("/over", odd::oversize(kCap + 1));
  auto fits = f.client.GetRaw(f.ctx, "/fits");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), kCap);
  auto over = f.client.GetRaw(f.ctx, "/over");
  ASSERT_FALSE(over);
  // The kind of error matters as well: it must name the size limit, not look like a broken
  // connection.
  EXPECT_TRUE(net::isNetError(over.error(), net::NetErrc::kBodyTooLarge));
  EXPECT_FALSE(f.client.GetBinary(f.ctx, "/over"));
}

TEST(RestClient, BinaryContentTypeIsSniffedWhenMissing) {
  Fixture f;
  f.fake.route("/png", odd::pngWithoutType());
  // Keeps the PNG bytes but declares a JPEG, so the "/typed" check proves that a header wins over
  // the content and that its surrounding blanks are trimmed.
  fake::Reply typed = odd::pngWithoutType();
  typed.headers.emplace_back("Content-Type", " image/jpeg ");
  f.fake.route("/typed", typed);
  auto png = f.client.GetBinary(f.ctx, "/png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->contentType, "image/png");
  EXPECT_EQ(f.fake.requests().back().header("Accept"), "*/*");
  EXPECT_EQ(f.client.GetBinary(f.ctx, "/typed")->contentType, "image/jpeg");

  struct Case {
    // Samples with control bytes give their length explicitly, because a plain literal ends at the
    // first zero byte. The RIFF sample is 16 bytes: 4 of tag, 4 of size and 8 of "WEBPVP8 ".
    std::string bytes;
    std::string type;
  } cases[] = {{std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
               {"GIF89a...", "image/gif"},
               {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
               {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
               {"plain words", "text/plain; charset=utf-8"},
               {std::string("\x01\x02\x03", 3), "application/octet-stream"},
               {"", "text/plain; charset=utf-8"}};
  for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.bytes), c.type) << c.bytes;
}

TEST(RestClient, AssetFetchersAndTheBackdropChain) {
  Fixture f;
  // Routes are replaced through the fake, which hands them to its thread safely.
  auto setSkin = [&](int id) {
    f.fake.route("/lol-summoner/v1/current-summoner/summoner-profile",
                 odd::json(R"({"backgroundSkinId":)" + std::to_string(id) + "}"));
  };
  // The two skins cover two branches: 21000 has a splash outside the asset folder and must be
  // passed over, while 21001 has a usable one and lists the chroma 21005.
  f.fake.route("/lol-game-data/assets/v1/champions/21.json",
               odd::json(R"({"skins":[{"id":21000,"splashPath":"/other/21000.jpg"},)"
                         R"({"id":21001,"splashPath":"/lol-game-data/assets/splash/21001.jpg","chromas":[{"id":21005}]}]})"));
  fake::Reply art = odd::pngWithoutType();
  f.fake.route("/lol-game-data/assets/splash/21001.jpg", art);
  f.fake.route("/lol-game-data/assets/v1/champion-splashes/21/21009.jpg", art);
  f.fake.route("/lol-game-data/assets/v1/champion-splashes/21/21000.jpg", art);
  f.fake.route("/lol-game-data/assets/v1/profile-icons/29.jpg", art);

  EXPECT_EQ(f.client.FetchProfileIcon(f.ctx, 0).error().message, "invalid profile icon id");
  EXPECT_EQ(f.client.FetchChampionIcon(f.ctx, -1).error().message, "invalid champion id");
  EXPECT_TRUE(f.client.FetchProfileIcon(f.ctx, 29));
  EXPECT_EQ(f.fake.requests().back().target, "/lol-game-data/assets/v1/profile-icons/29.jpg");
  // No route exists for this icon, so the 404 message itself reveals the path the fetcher built.
  auto icon = f.client.FetchChampionIcon(f.ctx, 21);
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().message, "LCU HTTP 404 on /lol-game-data/assets/v1/champion-icons/21.png");

  setSkin(0);
  EXPECT_EQ(f.client.FetchCurrentBackdrop(f.ctx).error().message, "no backgroundSkinId set");
  // 999 divided by 1000 is 0, which is no champion, so the chain stops after the profile.
  setSkin(999);
  EXPECT_EQ(f.client.FetchCurrentBackdrop(f.ctx).error().message, "invalid backgroundSkinId: 999");

  struct Case {
    int skin;
    std::string fetched;
  } cases[] = {
      {21005, "/lol-game-data/assets/splash/21001.jpg"},                // a chroma uses its skin's splash
      {21001, "/lol-game-data/assets/splash/21001.jpg"},
      {21009, "/lol-game-data/assets/v1/champion-splashes/21/21009.jpg"},  // not in the file
      {21000, "/lol-game-data/assets/v1/champion-splashes/21/21000.jpg"},  // splash outside the assets
  };
  for (const Case& c : cases) {
    setSkin(c.skin);
    auto got = f.client.FetchCurrentBackdrop(f.ctx);
    ASSERT_TRUE(got) << c.skin;
    EXPECT_EQ(got->contentType, "image/png");
    // All the images are identical, so only the last recorded request tells which path supplied
    // the picture.
    EXPECT_EQ(f.fake.requests().back().target, c.fetched);
  }
  setSkin(33001);  // no champion file, no splash: the fallback's own error
  EXPECT_EQ(f.client.FetchCurrentBackdrop(f.ctx).error().message,
            "LCU HTTP 404 on /lol-game-data/assets/v1/champion-splashes/33/33001.jpg");
}

TEST(RestClient, ProbeVerdicts) {
  FakeClient fake;
  LoopbackTrust trust{fake.caPem()};
  // Each call replaces the reply of the one path the probe reads, so the cases can share one fake.
  auto answer = [&](fake::Reply r) { fake.route("/lol-gameflow/v1/gameflow-phase", std::move(r)); };
  struct Case {
    std::string name;
    fake::Reply reply;
    bool live;
  } cases[] = {
      {"phase text", odd::json(R"("None")"), true},
      {"empty", odd::emptyBody(), false},
      {"bare None", odd::bareNone(), false},
      {"404 errorCode", odd::notFound(), true},
      {"404 httpStatus only", fake::Reply::text(404, R"({"httpStatus":404})"), true},
      {"404 blank errorCode", fake::Reply::text(404, R"({"errorCode":"  "})"), false},
      {"404 html", odd::htmlPage(404), false},
      {"403 error object", fake::Reply::text(403, R"({"errorCode":"X","httpStatus":403})"), false},
      {"long genuine error", odd::longError(300), true},
      {"500 text", odd::serverError(), false},
  };
  Credentials creds = credsFor(fake);
  for (const Case& c : cases) {
    answer(c.reply);
    EXPECT_EQ(ProbeCredentials(&creds, trust), c.live) << c.name;
  }
  Credentials wrong = creds;
  wrong.Password = "other";
  // Puts back a reply that counts as live, so the rejection below can only come from the wrong
  // token.
  answer(odd::json(R"("None")"));
  EXPECT_FALSE(ProbeCredentials(&wrong, trust));
  EXPECT_FALSE(ProbeCredentials(nullptr, trust));
  Credentials noToken = creds;
  noToken.Password = "";
  // The request count is compared before and after to prove that an empty token is refused without
  // contacting the client.
  std::size_t before = fake.requests().size();
  EXPECT_FALSE(ProbeCredentials(&noToken, trust));
  EXPECT_EQ(fake.requests().size(), before);

  // The program's own anchor is the client's root: the fake's CA is refused.
  ProbeVerdict foreign = probeCredentialsVerdict(&creds);
  EXPECT_FALSE(foreign.live);
  EXPECT_TRUE(foreign.untrusted);

  // A dead port and a stalled client are both rejected within the 1.5 s limit.
  answer(odd::stall());
  for (int port : {1, fake.port()}) {
    Credentials c = creds;
    c.Port = port;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ProbeCredentials(&c, trust));
    // Leaves one second of slack above the 1.5 s limit for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  }
}

// Whatever makes a certificate fail, it is untrusted: here a CA that copies
// the client root's name under a key of its own (OpenSSL words that one as
// a bare "invalid padding").
TEST(RestClient, APoserOfTheClientRootIsUntrusted) {
  FakeClient poser({.caPosingAs = std::string(riotRootCertificate())});
  poser.route("/lol-gameflow/v1/gameflow-phase", odd::json(R"("None")"));
  Credentials creds = credsFor(poser);
  // Given no trust argument, the client checks against the built-in root, whose name the poser's
  // CA carries.
  auto got = Client(creds, 4s).GetRaw(Ctx::within(5s), "/lol-gameflow/v1/gameflow-phase");
  ASSERT_FALSE(got);
  EXPECT_TRUE(net::isNetError(got.error(), net::NetErrc::kUntrusted)) << got.error().fullText();
  EXPECT_NE(got.error().message.find("服务器证书不受信任"), std::string::npos) << got.error().message;

  DiscoverOptions o;
  // The path does not have to exist, because ReadFile is replaced below and supplies the
  // lockfile's text.
  o.CandidatePaths = std::vector<std::string>{"/lockfile"};
  o.ReadFile = [&](const std::string&) -> Result<std::string> {
    return "LeagueClient:77:" + std::to_string(poser.port()) + ":" + poser.token() + ":https";
  };
  // An empty process answer leaves the lockfile as the only source of credentials.
  o.FindProcess = [] { return ProcessInfo{}; };
  o.IsElevatedFn = [] { return false; };
  o.ProbeFn = credentialProbe();
  // The trail is compared in order: the rejected lockfile, then the reason with its port, then the
  // final status.
  EXPECT_EQ(Discover(o).Attempts, (std::vector<std::string>{"lockfile_stale:/lockfile",
                                                             "tls_untrusted:" + std::to_string(poser.port()),
                                                             "client_not_running"}));
  // The certificate is refused during the handshake, so no request, and with it no Authorization
  // header, reaches the poser.
  EXPECT_TRUE(poser.requests().empty());
}

TEST(RestClient, TheTokenNeverShows) {
  FakeClient fake;
  fake.route("/boom", odd::serverError());
  Credentials creds = credsFor(fake);
  std::vector<std::string> texts;
  Client trusted(creds, 4s, LoopbackTrust{fake.caPem()});
  Client untrusted(creds, 4s);
  Client dead({1, creds.Password, "https", 0, ""}, 4s);
  Ctx ctx = Ctx::within(5s);
  texts.push_back(trusted.GetRaw(ctx, "/boom").error().fullText());
  texts.push_back(untrusted.GetRaw(ctx, "/boom").error().fullText());
  texts.push_back(dead.GetRaw(ctx, "/x").error().fullText());
  // "/boom" answers 500, so there is an error to read whether or not the 1 ms limit expires first.
  texts.push_back(trusted.GetRaw(Ctx::within(1ms), "/boom").error().fullText());
  // Serialized credentials are checked too, since they could expose the token without any request
  // failing.
  Json j = creds;
  texts.push_back(j.dump());
  for (const std::string& t : texts) {
    EXPECT_EQ(t.find(creds.Password), std::string::npos) << t;
    // The Authorization header carries this Base64 form, which decodes straight back to the
    // password, so it must not show either.
    EXPECT_EQ(t.find(net::base64Encode("riot:" + creds.Password)), std::string::npos) << t;
  }
  // Index 1 is the client with the default root. This confirms that it failed over the
  // certificate, so that kind of message really was among those searched.
  EXPECT_NE(texts[1].find("证书"), std::string::npos) << texts[1];
}

TEST(RestClient, RedirectsAreNeverFollowed) {
  Fixture f;
  // A second server on another loopback address records whatever reaches it, so an empty list at
  // the end proves that the redirect was not followed.
  fake::Server elsewhere({.host = "127.0.0.2"}, [](const fake::RecordedRequest&) { return odd::json("{}"); });
  fake::Reply away;
  away.status = 302;
  away.headers = {{"Location", elsewhere.origin() + "/steal"}};
  f.fake.route("/moved", away);
  auto res = f.client.GetRaw(f.ctx, "/moved");
  ASSERT_FALSE(res);
  EXPECT_EQ(asHTTPError(res.error())->StatusCode, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(RestClient, ChampionAndItemTablesRefreshThroughTheClient) {
  Fixture f;
  // Three entries, two of them usable: the first name has blanks to trim, the second is empty and
  // gives way to its alias, and the id -1 is dropped, which makes the count 2.
  f.fake.route(std::string(kChampionSummaryPath),
               odd::json(R"([{"id":1,"name":" 黑暗之女 ","alias":"Annie"},{"id":9999,"name":"","alias":"Newcomer"},{"id":-1,"name":"x"}])"));
  f.fake.route(std::string(kItemsPath), odd::json(R"([{"id":1001,"price":300,"priceTotal":0},{"id":3031,"price":625}])"));
  ChampionLookup champions;
  ItemPriceLookup items;
  JSONGetter get = f.client.jsonGetter(f.ctx);
  EXPECT_EQ(champions.HydrateFromLCU(get), 2u);
  EXPECT_EQ(champions.Lookup(1), "黑暗之女");
  EXPECT_EQ(champions.Lookup(9999), "Newcomer");
  // Id 2 is not in the reply, so this name comes from what the table held before: a refresh adds
  // to the table and does not replace it.
  EXPECT_EQ(champions.Lookup(2), "奥拉夫");
  EXPECT_EQ(items.HydrateFromLCU(get), 2u);
  auto prices = items.Snapshot();
  ASSERT_TRUE(prices);
  // A priceTotal that is present wins even when it is 0, despite the price of 300. Item 3031 has
  // none and falls back to its price.
  EXPECT_EQ(prices->at(1001), 0);
  EXPECT_EQ(prices->at(3031), 625);

  // A client that refuses leaves both tables as they were.
  Client wrongToken({f.fake.port(), "nope", "https", 0, ""}, 4s, LoopbackTrust{f.fake.caPem()});
  EXPECT_EQ(champions.HydrateFromLCU(wrongToken.jsonGetter(f.ctx)), 0u);
  EXPECT_EQ(items.HydrateFromLCU(wrongToken.jsonGetter(f.ctx)), 0u);
  EXPECT_EQ(champions.Lookup(1), "黑暗之女");
  EXPECT_EQ(items.Snapshot()->size(), 2u);
}

TEST(RestClient, DiscoveryProbesTheLiveClient) {
  FakeClient fake;
  fake.route("/lol-gameflow/v1/gameflow-phase", odd::json(R"("None")"));
  std::string dir = *platform::makeTempDir("vt-rest-");
  std::string lockfile = dir + "/lockfile";
  // The fields between the colons are a name, the process id, the port, the token and the
  // protocol; the 77 is what PID is compared with below.
  ASSERT_TRUE(platform::writeFileSynced(
      lockfile, "LeagueClient:77:" + std::to_string(fake.port()) + ":" + fake.token() + ":https", 0600,
      platform::CreateMode::kExclusive));
  DiscoverOptions o;
  o.CandidatePaths = std::vector<std::string>{lockfile};
  o.FindProcess = [] { return ProcessInfo{}; };
  o.IsElevatedFn = [] { return false; };
  o.ProbeFn = credentialProbe({fake.caPem()});
  DiscoveryResult found = Discover(o);
  EXPECT_EQ(found.Status, "connected");
  EXPECT_EQ(found.PID, 77);

  // Only the probe is replaced; the lockfile and the other sources stay the same, so the changed
  // status is due to trust alone.
  o.ProbeFn = credentialProbe();  // the client's root: the fake's certificate is foreign
  DiscoveryResult refused = Discover(o);
  EXPECT_EQ(refused.Status, "client_not_running");
  EXPECT_EQ(refused.Attempts, (std::vector<std::string>{"lockfile_stale:" + lockfile,
                                                         "tls_untrusted:" + std::to_string(fake.port()),
                                                         "client_not_running"}));
  // EXPECT does not leave the test, so the folder is removed even when one of the checks on the
  // discovery results fails.
  std::filesystem::remove_all(dir);
}

TEST(RestClient, SharedByManyThreads) {
  Fixture f;
  f.fake.route("/lol-gameflow/v1/gameflow-phase", odd::json(R"("Lobby")"));
  // Four threads increment the counter at once, so it has to be atomic.
  std::atomic<int> good{0};
  {
    // The jthreads join when this vector leaves the inner scope, so the count is final when it is
    // read and the captured references stay valid for as long as the threads run.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          // A fresh value for each read, so text left by an earlier success cannot be counted
          // again.
          Value v;
          if (f.client.GetJSON(f.ctx, "/lol-gameflow/v1/gameflow-phase", v) && v.text() == "Lobby") ++good;
        }
      });
    }
  }
  // Four threads make five reads each, so a single failed or mixed-up reply shows as fewer than
  // 20.
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace vt::lcu
