#include "fake_client/fake_client.h"

#include "net/encoding.h"

namespace vt::fake {

// The order of the members matters: the CA is chosen from options_, the leaf is issued by ca_, and
// the server starts last because its callback uses all the others.
FakeClient::FakeClient(FakeClientOptions options)
    : options_(std::move(options)),
      ca_(options_.caPosingAs.empty() ? TestCA("Fake Game Client CA") : TestCA::posingAs(options_.caPosingAs)),
      leaf_(ca_.issue("127.0.0.1")) {
  ServerOptions so;
  so.tls = options_.tls;
  so.certPem = leaf_.certPem;
  so.keyPem = leaf_.keyPem;
  server_ = std::make_unique<Server>(so, [this](const RecordedRequest& r) { return handle(r); });
}

// Stops serving before any member is destroyed, since the callback runs handle on this object.
FakeClient::~FakeClient() { server_->stop(); }

void FakeClient::route(const std::string& path, Reply reply) {
  route(path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// A second call for the same path replaces the first. Handlers run while handle holds mu_, so
// calling route or websocket from inside one would deadlock.
void FakeClient::route(const std::string& path, std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(handler);
}

void FakeClient::websocket(WsScript script) {
  std::lock_guard lock(mu_);
  ws_ = std::move(script);
}

Reply FakeClient::handle(const RecordedRequest& req) {
  // With the token abc the expected header is "Basic cmlvdDphYmM=", the base64 of riot:abc.
  // Upgrades must pass this check too.
  if (req.header("Authorization") != "Basic " + net::base64Encode("riot:" + options_.token)) {
    Reply r = Reply::text(401, R"({"errorCode":"UNAUTHORIZED","httpStatus":401,"message":"Unauthorized"})");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"riot\"");
    return r;
  }
  std::lock_guard lock(mu_);
  if (req.target == "/" && req.header("Upgrade") == "websocket") {
    const WsScript& ws = ws_;
    std::string accept = wsAccept(req.header("Sec-WebSocket-Key"));
    // Still a well-formed value, but for another key, so a client that verifies the handshake must
    // refuse it.
    if (ws.wrongAccept) accept = wsAccept("not the key");
    std::string head = "HTTP/1.1 " + std::to_string(ws.status) + " " + std::string(reasonPhrase(ws.status)) + "\r\n";
    if (ws.status == 101) {
      head += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
    } else {
      head += "Content-Length: 0\r\n\r\n";
    }
    // sameWrite goes out together with the headers, so a client may read its first frame bytes
    // along with the handshake.
    std::vector<Step> steps{Step::write(head + ws.sameWrite)};
    if (ws.status == 101) steps.insert(steps.end(), ws.steps.begin(), ws.steps.end());
    steps.push_back(Step::stall());
    return Reply::script(std::move(steps));
  }
  auto it = routes_.find(req.target);
  if (it == routes_.end()) return odd::notFound();
  return it->second(req);
}

namespace odd {

Reply json(std::string body) { return Reply::text(200, std::move(body)); }
Reply emptyBody() { return Reply::text(200, ""); }
Reply bareNone() { return Reply::text(200, "None"); }
Reply twoValues() { return Reply::text(200, R"({"a":1}{"b":2})"); }
Reply bigInteger() { return Reply::text(200, R"({"id":12345678901234567890,"ratio":1.50})"); }
Reply notFound(std::string_view errorCode) {
  return Reply::text(404, R"({"errorCode":")" + std::string(errorCode) +
                              R"(","httpStatus":404,"implementationDetails":{},"message":"Invalid URI format"})");
}
Reply longError(std::size_t bytes) {
  // The keys that prove a genuine error come after the filler.
  return Reply::text(503, R"({"message":")" + std::string(bytes, 'x') + R"(","errorCode":"RPC_ERROR","httpStatus":503})");
}
Reply serverError() { return Reply::text(500, "Internal Server Error", "text/plain"); }
Reply htmlPage(int status) { return Reply::text(status, "<html><body>Not here</body></html>", "text/html"); }
Reply pngWithoutType() {
  Reply r;
  // The length is explicit because the literal holds NUL bytes; without it the string would end
  // after the 8-byte signature.
  r.body = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  return r;
}
Reply oversize(std::size_t bytes) {
  std::string body = "[";
  // Two bytes go to the brackets: 10 gives eight zeros. The guard stops the unsigned subtraction
  // from wrapping, so 0 and 1 also give "[]".
  body.append(bytes > 2 ? bytes - 2 : 0, '0');
  body += "]";
  return Reply::text(200, std::move(body));
}
Reply stall() { return Reply::script({Step::stall()}); }

}  // namespace odd

std::string wsFrameHeader(int opcode, std::uint64_t length, bool fin) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f));
  // Lengths up to 125 fit in one byte; 126 becomes 126, 0x00, 0x7e, and 65536 becomes 127 and
  // eight big-endian bytes. The mask bit stays clear, as server frames require.
  if (length < 126) {
    out += static_cast<char>(length);
  } else if (length <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xff);
  }
  return out;
}

std::string wsFrame(int opcode, std::string_view payload, bool fin) {
  return wsFrameHeader(opcode, payload.size(), fin) + std::string(payload);
}

std::string wampEvent(std::string_view uri, std::string_view eventType, std::string_view dataJson) {
  // dataJson is inserted as it stands and must be valid JSON; uri and eventType are quoted but not
  // escaped.
  return R"([8,"OnJsonApiEvent",{"data":)" + std::string(dataJson) + R"(,"eventType":")" + std::string(eventType) +
         R"(","uri":")" + std::string(uri) + R"("}])";
}

std::string wsAccept(std::string_view key) {
  // The GUID is fixed by the WebSocket protocol; with any other, conforming clients would reject
  // the handshake.
  return net::base64Encode(net::sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

}  // namespace vt::fake
