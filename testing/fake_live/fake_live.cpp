/*
 * Serves one path over HTTPS with whatever reply the test set last. The setters all go through
 * reply(), which swaps reply_ under mu_, while the handler copies it on the server's thread.
 */
#include "fake_live/fake_live.h"

#include <utility>

namespace vt::fake {

FakeLive::FakeLive() : ca_("Fake Live Data CA"), leaf_(ca_.issue("127.0.0.1")) {
  // Set before the server starts, since a request may arrive at once.
  reply_ = Reply::text(404, R"({"errorCode":"RESOURCE_NOT_FOUND","httpStatus":404,"message":"No game running"})");
  ServerOptions so;
  so.tls = true;
  so.certPem = leaf_.certPem;
  so.keyPem = leaf_.keyPem;
  server_ = std::make_unique<Server>(so, [this](const RecordedRequest& req) {
    // The whole target is compared, so a query string also gives 404.
    if (req.target != kAllGameDataPath) return Reply::text(404, R"({"httpStatus":404})");
    std::lock_guard lock(mu_);
    return reply_;
  });
}

FakeLive::~FakeLive() { server_->stop(); }

std::string FakeLive::endpoint() const { return server_->origin() + kAllGameDataPath; }

void FakeLive::reply(Reply r) {
  std::lock_guard lock(mu_);
  reply_ = std::move(r);
}

void FakeLive::serve(std::string body) { reply(Reply::text(200, std::move(body))); }

void FakeLive::status(int code) {
  reply(Reply::text(code, R"({"errorCode":"RESOURCE_NOT_FOUND","httpStatus":)" + std::to_string(code) +
                              R"(,"message":"No game running"})"));
}

void FakeLive::oversize(std::size_t bytes) {
  // Valid JSON throughout, so only the size can make it fail.
  std::string body = R"({"gameData":{"mapName":")";
  const std::string tail = R"("}})";
  // The fixed parts take 24 + 3 bytes, so 100 asks for 73 fillers. The test stops the unsigned
  // subtraction from wrapping; smaller sizes yield 27 bytes.
  if (bytes > body.size() + tail.size()) body.append(bytes - body.size() - tail.size(), 'x');
  body += tail;
  reply(Reply::text(200, std::move(body)));
}

// Requests already stalled stay so until the server stops, even after a new reply is set.
void FakeLive::stall() { reply(Reply::script({Step::stall()})); }

}  // namespace vt::fake
