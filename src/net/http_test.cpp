/*
 * Exercises the HTTP client over real loopback sockets: a test starts a fake server whose handler
 * picks a reply from the request's target, sends a request built by a small helper, then compares
 * the returned result with what the server recorded. Both sides matter, because a header that
 * leaked or a request that should never have left shows up only in the server's record. Handlers
 * capture test locals by reference, so those locals are declared before the server and outlive it.
 * Port 1 on loopback stands for an address where nothing listens.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/text.h"
#include "fake_http/server.h"
#include "fake_http/test_ca.h"
#include "platform/env.h"

namespace vt::net {
namespace {

using fake::Reply;
using fake::Server;
using fake::Step;
using namespace std::chrono_literals;

// Puts the method and target into the body, so a test can tell from the answer alone which request
// reached the server, for example after a redirect changed POST to GET.
Reply echoPath(const fake::RecordedRequest& r) { return Reply::text(200, r.method + " " + r.target, "text/plain"); }

// Builds a plain GET with a 5 s limit on the whole call, so a stalled exchange ends as a failed
// test instead of hanging the run. Tests that need other limits overwrite the fields afterwards.
Request get(const std::string& url) {
  Request req;
  req.url = url;
  req.timeouts.total = 5s;
  return req;
}

TEST(HttpClient, SendsOnlyTheCallersHeadersAndReadsAnyStatus) {
  Server server({}, [](const fake::RecordedRequest& r) {
    // A 404 must come back as a value with status 404, not as an error, since errors are kept for
    // calls that got no answer.
    if (r.target == "/missing") return Reply::text(404, R"({"errorCode":"x"})");
    return echoPath(r);
  });
  HttpClient client;
  Request req = get(server.origin() + "/a?b=1");
  req.headers = {{"X-Room-Pin", "1234"}, {"User-Agent", "Vantorell/test"}};
  auto ok = client.send(req);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "GET /a?b=1");
  EXPECT_EQ(ok->header("content-type"), "text/plain");
  // The echoed text "GET /a?b=1" is 4 + 6 = 10 bytes, which is also the length the server
  // declares.
  EXPECT_EQ(ok->contentLength, 10);

  auto missing = client.send(get(server.origin() + "/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].header("X-Room-Pin"), "1234");
  EXPECT_EQ(recorded[0].header("User-Agent"), "Vantorell/test");
  EXPECT_EQ(recorded[0].header("Accept"), "");  // libcurl's */* is not added
  EXPECT_EQ(recorded[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClient, PostsTheBodyWithOnlyTheGivenContentType) {
  Server server({}, echoPath);
  HttpClient client;
  Request req = get(server.origin() + "/push");
  req.method = "POST";
  req.body = "{}";
  req.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(client.send(req));
  Request bare = get(server.origin() + "/bare");
  bare.method = "POST";
  // A body that is set but empty differs from an unset one: the POST still has to announce a
  // length of zero, which the last check of this test looks for.
  bare.body = "";
  ASSERT_TRUE(client.send(bare));
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, "{}");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  // libcurl can add Expect, and a form Content-Type for a POST, by itself. Both have to be absent
  // unless the caller listed them, so the bare request must show no Content-Type either.
  EXPECT_EQ(recorded[0].header("Expect"), "");
  EXPECT_EQ(recorded[1].header("Content-Type"), "");
  EXPECT_EQ(recorded[1].header("Content-Length"), "0");
}

TEST(HttpClient, RefusesHeadersThatWouldInjectLines) {
  Server server({}, echoPath);
  HttpClient client;
  Request req = get(server.origin() + "/");
  // The value carries a CR LF pair, which on the wire would end the header and start a second one.
  // The call must fail as a malformed request before anything is sent, hence the check that the
  // server recorded nothing.
  req.headers = {{"X-Room-Pin", "12\r\nX-Evil: 1"}};
  auto res = client.send(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(isNetError(res.error(), NetErrc::kBadRequest));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ProxyIsExactlyWhatTheRequestSays) {
  // A dead proxy in the environment must not matter for a direct request.
  platform::setEnv("http_proxy", "http://127.0.0.1:1");
  // Both spellings are set because programs differ in which one they read. They stay set only
  // around the direct call.
  platform::setEnv("HTTP_PROXY", "http://127.0.0.1:1");
  Server target({}, echoPath);
  Server proxy({}, [](const fake::RecordedRequest&) { return Reply::text(502, "bad gateway", "text/plain"); });
  HttpClient client;
  auto direct = client.send(get(target.origin() + "/d"));
  // Cleared before the assertion below: a failing ASSERT returns from the test at once and would
  // leave the dead proxy in the environment for later tests of the process.
  platform::unsetEnv("http_proxy");
  platform::unsetEnv("HTTP_PROXY");
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->status, 200);

  // The target address need not answer, because the proxy replies in its place. Its 502 is an
  // ordinary answer, and the recorded absolute URL shows the request was written in proxy form
  // rather than sent as a bare path.
  Request viaProxy = get("http://127.0.0.2:9/x");
  viaProxy.proxy = proxy.origin();
  auto proxied = client.send(viaProxy);
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_EQ(proxied->status, 502);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.2:9/x");

  // A proxy that can't be reached counts as a failed connection, so callers see kConnect just as
  // for an unreachable host.
  Request deadProxy = get("http://127.0.0.2:9/x");
  deadProxy.proxy = "http://127.0.0.1:1";
  auto dead = client.send(deadProxy);
  ASSERT_FALSE(dead);
  EXPECT_TRUE(isNetError(dead.error(), NetErrc::kConnect)) << dead.error().message;
}

TEST(HttpClient, TlsIsVerifiedAgainstTheGivenAnchorsOrTheSystem) {
  fake::TestCA ca;
  fake::TestCA other("Other CA");
  fake::CertPair leaf = ca.issue("127.0.0.1");
  Server server({.tls = true, .certPem = leaf.certPem, .keyPem = leaf.keyPem}, echoPath);

  // This client's only anchor is the CA that issued the server's leaf, so the handshake succeeds
  // although the system's store doesn't know that CA.
  HttpClient trusting({.trust = {ca.certPem()}});
  auto ok = trusting.send(get(server.origin() + "/t"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "GET /t");

  // The same server is refused in two ways: by a client anchored to an unrelated CA, and by one
  // with empty anchors, which falls back to the system's store. Both must report kUntrusted rather
  // than the general kTls, with a message that mentions the certificate in the user's language.
  HttpClient otherCA({.trust = {other.certPem()}});
  HttpClient systemStore;
  for (const HttpClient* client : {&otherCA, &systemStore}) {
    auto refused = client->send(get(server.origin() + "/t"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isNetError(refused.error(), NetErrc::kUntrusted)) << refused.error().message;
    EXPECT_NE(refused.error().message.find("证书"), std::string::npos) << refused.error().message;
  }
}

TEST(HttpClient, ByteCapFailsOrTruncatesAsAsked) {
  const std::string body(1000, 'x');
  Server server({}, [&](const fake::RecordedRequest& r) {
    if (r.target == "/unsized") {
      // No length: the cap can only be found while reading.
      return Reply::script({Step::write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body), Step::close()});
    }
    return Reply::text(200, body, "text/plain");
  });
  HttpClient client;
  // The cap is inclusive: with a 1000-byte body, a cap of 1000 passes and 999 fails. The same
  // limits are tried with a declared length and without one, since an undeclared excess shows only
  // once the bytes arrive. `kept` is compared only where `ok` is true.
  struct Case {
    std::string path;
    std::size_t cap;
    BodyCap mode;
    bool ok;
    std::size_t kept;
  } cases[] = {
      {"/sized", 1000, BodyCap::kFail, true, 1000},  {"/sized", 999, BodyCap::kFail, false, 0},
      {"/unsized", 999, BodyCap::kFail, false, 0},   {"/unsized", 1000, BodyCap::kFail, true, 1000},
      {"/sized", 999, BodyCap::kTruncate, true, 999}, {"/unsized", 10, BodyCap::kTruncate, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    Request req = get(server.origin() + c.path);
    req.maxBodyBytes = c.cap;
    req.overflow = c.mode;
    auto res = client.send(req);
    ASSERT_EQ(res.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(res->body.size(), c.kept);
      // Truncation is flagged only when bytes were dropped: keeping 999 or 10 of 1000 sets it,
      // while keeping all 1000 under an equal cap leaves it clear.
      EXPECT_EQ(res->truncated, c.kept < body.size());
    } else {
      EXPECT_TRUE(isNetError(res.error(), NetErrc::kBodyTooLarge)) << res.error().message;
    }
  }
}

TEST(HttpClient, RedirectsAreDecidedByThePolicyOnEveryHop) {
  // Declared before `first`, whose handler reads this server's origin by reference. The different
  // loopback address makes it another host for the rule on credentials.
  Server second({.host = "127.0.0.2"}, echoPath);
  Server first({}, [&](const fake::RecordedRequest& r) {
    Reply redirect;
    redirect.status = r.target == "/307" ? 307 : 303;
    redirect.headers = {{"Location", r.target == "/away" ? second.origin() + "/there" : "/here"}};
    // /here ends the chain. The other paths get the redirect built above: 307 for /307, otherwise
    // 303, with /away pointing at the second server and the rest at /here.
    if (r.target == "/here") return echoPath(r);
    return redirect;
  });
  HttpClient client;

  // Without a policy a redirect is an answer like any other.
  auto unfollowed = client.send(get(first.origin() + "/start"));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 303);
  EXPECT_EQ(first.requests().size(), 1u);

  std::vector<RedirectHop> hops;
  Request post = get(first.origin() + "/start");
  post.method = "POST";
  post.body = "{}";
  post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Basic x"}};
  // Records the hop and allows it. The copies of this request made further down share the policy
  // and append to the same vector, so the hop count is checked before they are sent.
  post.redirects = [&](const RedirectHop& hop, Request&) -> Status {
    hops.push_back(hop);
    return {};
  };
  auto followed = client.send(post);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "GET /here");  // 303 turns a POST into a GET without body
  EXPECT_EQ(followed->redirects, 1);
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0].number, 1);
  // The server sent the relative "/here"; the policy must receive it resolved against the address
  // that answered.
  EXPECT_EQ(hops[0].to, first.origin() + "/here");
  EXPECT_EQ(first.requests().back().header("Authorization"), "Basic x");  // same host keeps it

  // In contrast to 303, a 307 repeats the request unchanged, so both the POST method and the "{}"
  // body must arrive at /here.
  Request keep = post;
  keep.url = first.origin() + "/307";
  auto kept = client.send(keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "POST /here");
  EXPECT_EQ(first.requests().back().body, "{}");

  Request away = post;
  away.method = "GET";
  away.body.reset();
  away.url = first.origin() + "/away";
  auto moved = client.send(away);
  ASSERT_TRUE(moved);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].header("Authorization"), "");  // another host never sees it

  Request refused = away;
  refused.redirects = [](const RedirectHop& hop, Request&) -> Status {
    // This error carries no code, so the client has to mark it kRedirect while keeping the message
    // as written. The second server's count staying at 1 proves that the refused target was never
    // contacted.
    return fail("拒绝跳转到 " + hop.to);
  };
  auto no = client.send(refused);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().message, "拒绝跳转到 " + second.origin() + "/there");
  EXPECT_TRUE(isNetError(no.error(), NetErrc::kRedirect));
  EXPECT_EQ(second.requests().size(), 1u);
}

TEST(HttpClient, ARedirectWithoutAnAbsoluteTargetIsTheFinalAnswer) {
  // libcurl hands these back as they stood; the policy is promised an
  // absolute http(s) address or nothing.
  for (const char* location : {"https:\xf3/example.invalid/", "ftp://127.0.0.1/x", "mailto:a@b"}) {
    // Started anew for each location, because the handler captures the loop variable of this
    // round. One recorded request and a policy that was never asked together show that the call
    // ended with the 301 itself.
    Server server({}, [&](const fake::RecordedRequest&) {
      Reply redirect;
      redirect.status = 301;
      redirect.headers = {{"Location", location}};
      return redirect;
    });
    HttpClient client;
    Request req = get(server.origin() + "/start");
    int asked = 0;
    req.redirects = [&](const RedirectHop&, Request&) -> Status {
      ++asked;
      return {};
    };
    auto got = client.send(req);
    ASSERT_TRUE(got) << location << ": " << got.error().message;
    EXPECT_EQ(got->status, 301) << location;
    EXPECT_EQ(got->redirects, 0) << location;
    EXPECT_EQ(asked, 0) << location;
    EXPECT_EQ(server.requests().size(), 1u) << location;
  }
}

TEST(HttpClient, AClientThatWasUsedReadsAFoldedHeaderLineAsAFreshOneDoes) {
  // Each request gets a fresh transfer handle: one reset for reuse joined a
  // folded line onto the previous answer's freed header.
  const std::string folded = "HTTP/1.1 303 See Other\r\n /x\r\nLocation: /here\r\n\tmore\r\nContent-Length: 0\r\n\r\n";
  // The scripted answer folds twice: " /x" follows the status line with no header before it to
  // continue, and "\tmore" continues Location. The first is the delicate one, because a parser
  // holding state from an earlier answer could attach it there.
  Server server({}, [&](const fake::RecordedRequest& r) {
    if (r.target == "/folded") return Reply::script({Step::write(folded), Step::close()});
    return echoPath(r);
  });
  // Reduces a call to one comparable string: status and Location if it gave an answer, the error
  // text otherwise. The test demands no particular reading of the odd header, only that a used
  // client agrees with a fresh one.
  const auto outcome = [&](const HttpClient& client) {
    Request req = get(server.origin() + "/folded");
    req.redirects = [](const RedirectHop&, Request&) -> Status { return fail("no"); };
    auto got = client.send(req);
    return got ? std::to_string(got->status) + " " + std::string(got->header("Location")) : got.error().message;
  };
  HttpClient fresh;
  const std::string want = outcome(fresh);
  HttpClient used;
  for (int i = 0; i < 3; ++i) {
    // The warm-up gives the client a previous answer with headers of its own, which is the
    // condition under test; three rounds repeat it on the same client.
    ASSERT_TRUE(used.send(get(server.origin() + "/warm")));
    EXPECT_EQ(outcome(used), want);
  }
}

TEST(HttpClient, OnlyTheFirstLineOfAnAnswerIsItsStatusLine) {
  const std::string head =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-A: 1\r\nHTTP/1.nope: 0\r\nContent-Length: 2\r\n\r\nok";
  // The reply holds an interim 100 block and then the final 201. Inside the latter, a header name
  // that begins like a status line must stay a header, without disturbing the status, the X-A
  // before it or the two-byte body after it.
  Server server({}, [&](const fake::RecordedRequest&) { return Reply::script({Step::write(head), Step::close()}); });
  HttpClient client;
  auto got = client.send(get(server.origin() + "/"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 201);  // a header line was read as a status line 0
  EXPECT_EQ(got->header("X-A"), "1");
  EXPECT_EQ(got->header("HTTP/1.nope"), "0");
  EXPECT_EQ(got->body, "ok");
}

TEST(HttpClient, AnErrorNamesABrokenAddressInValidUtf8) {
  HttpClient client;
  for (const std::string url : {"http://127.0.0.1:1/room\x8c\x90", "http://127.0.0.1:1/p\xff?pin=1"}) {
    auto got = client.send(get(url));
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(text::isValidUtf8(got.error().message)) << got.error().message;
    // The query is left out of the message, since it can carry a PIN; the second address has one
    // to make this check count.
    EXPECT_EQ(got.error().message.find("pin="), std::string::npos) << got.error().message;
  }
}

TEST(HttpClient, TimeOutsAndStopRequestsEndStalledCalls) {
  Server server({}, [](const fake::RecordedRequest& r) {
    if (r.target == "/slow-body") {
      // Declares 10 bytes but sends 2 and then stalls, so the headers arrive in time and only a
      // limit that covers the body can end the call.
      return Reply::script({Step::write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"), Step::stall()});
    }
    return Reply::script({Step::stall()});
  });
  HttpClient client;
  auto elapsed = [](auto fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::steady_clock::now() - start;
  };

  Request header = get(server.origin() + "/stall");
  // The helper's 5 s total still applies, so finishing within 2 s shows that the 200 ms header
  // limit ended the call.
  header.timeouts.responseHeader = 200ms;
  Result<Response> res;
  auto took = elapsed([&] { res = client.send(header); });
  ASSERT_FALSE(res);
  EXPECT_TRUE(isTimeout(res.error())) << res.error().message;
  EXPECT_LT(took, 2s);

  Request total = get(server.origin() + "/slow-body");
  total.timeouts.total = 300ms;
  took = elapsed([&] { res = client.send(total); });
  ASSERT_FALSE(res);
  EXPECT_TRUE(isTimeout(res.error()));
  EXPECT_LT(took, 2s);

  Request deadline = get(server.origin() + "/stall");
  // The caller's deadline falls before the 5 s total and has to be reported as a time-out too, so
  // callers need not tell the two apart.
  deadline.deadline = std::chrono::steady_clock::now() + 200ms;
  res = client.send(deadline);
  ASSERT_FALSE(res);
  EXPECT_TRUE(isTimeout(res.error()));

  std::stop_source stop;
  Request stopped = get(server.origin() + "/stall");
  // Raised to 30 s so that no time-out can end the call first. The stop comes after about 150 ms
  // from another thread, and must interrupt a blocked read promptly and be reported as cancelled,
  // not as a time-out.
  stopped.timeouts.total = 30s;
  stopped.stop = stop.get_token();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(150ms);
    stop.request_stop();
  });
  took = elapsed([&] { res = client.send(stopped); });
  ASSERT_FALSE(res);
  EXPECT_TRUE(isCancelled(res.error())) << res.error().message;
  EXPECT_LT(took, 1s);

  auto refused = client.send(get("http://127.0.0.1:1/"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isNetError(refused.error(), NetErrc::kConnect));
}

TEST(HttpClient, StreamsTheBodyAfterTheHeaders) {
  const std::string body(300'000, 'z');
  Server server({}, [&](const fake::RecordedRequest&) { return Reply::text(200, body, "application/octet-stream"); });
  HttpClient client;
  std::string sunk;
  std::int64_t declared = 0;
  Request req = get(server.origin() + "/bin");
  req.onHeaders = [&](const Response& r) -> Status {
    // Nothing may reach the sink before the headers callback has run, as that callback is the
    // caller's chance to reject the answer.
    EXPECT_TRUE(sunk.empty());
    declared = r.contentLength;
    return {};
  };
  req.onBody = [&](std::string_view piece) -> Status {
    sunk.append(piece);
    return {};
  };
  auto res = client.send(req);
  ASSERT_TRUE(res);
  // With a sink set, the body is not also collected in the response; the sink alone must hold the
  // 300,000 bytes, joined in order from however many pieces came.
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(sunk, body);
  EXPECT_EQ(declared, 300'000);

  // Refusing in the headers callback ends even a 200 answer, and the callback's own message must
  // come back unaltered.
  req.onHeaders = [](const Response& r) -> Status { return fail("下载服务器返回异常 (HTTP " + std::to_string(r.status) + ")"); };
  auto refused = client.send(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "下载服务器返回异常 (HTTP 200)");
}

TEST(HttpClient, ReusesConnectionsUntilClosed) {
  Server server({}, echoPath);
  HttpClient client;
  ASSERT_TRUE(client.send(get(server.origin() + "/1")));
  ASSERT_TRUE(client.send(get(server.origin() + "/2")));
  // Two requests in sequence share one connection. Closing the idle ones forces the third request
  // to open a new one, which brings the server's count to 2.
  EXPECT_EQ(server.connections(), 1);
  client.closeIdleConnections();
  ASSERT_TRUE(client.send(get(server.origin() + "/3")));
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
  fake::TestCA ca;
  fake::CertPair leaf = ca.issue("127.0.0.1");
  Server server({.tls = true, .certPem = leaf.certPem, .keyPem = leaf.keyPem}, echoPath);
  HttpClient client({.trust = {ca.certPem()}});
  std::atomic<int> good{0};
  {
    // The inner scope joins the threads when the vector is destroyed, so the counter is final
    // before it is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
      // `t` is captured by value because the loop changes it while the threads run. Each thread
      // asks for its own number and checks it in the answer, so answers swapped between concurrent
      // calls would lower the count.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 4; ++i) {
          auto res = client.send(get(server.origin() + "/" + std::to_string(t)));
          if (res && res->body == "GET /" + std::to_string(t)) ++good;
        }
      });
    }
  }
  // 6 threads times 4 calls make 24 good answers. The number of connections depends on timing, so
  // it is only bounded by one per call.
  EXPECT_EQ(good.load(), 24);
  EXPECT_LE(server.connections(), 24);
}

}  // namespace
}  // namespace vt::net
