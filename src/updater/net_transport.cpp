/*
 * Carries out single HTTP hops for the updater by turning a HopRequest into a net::Request and
 * sending it through one of two long-lived clients. Headers and body pieces flow back through the
 * caller's sinks while send runs. A sink that wants no more data is reported to the client as a
 * specially marked error, which perform then turns back into success.
 */
#include "updater/net_transport.h"

#include "net/http.h"

namespace vt::updater {
namespace {

// Marks a sink's request to stop reading, which is no failure of ours.
class StopCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "updater.stop"; }
  std::string message(int) const override { return "stopped reading"; }
};
// Categories compare by address, so the one static object is what lets isStopReading recognise the
// mark.
const std::error_category& stopCategory() {
  static const StopCategory cat;
  return cat;
}
Error stopReading() { return Error("stopped reading", std::error_code(1, stopCategory())); }
bool isStopReading(const Error& e) { return e.code.category() == stopCategory(); }

class NetTransport : public HttpTransport {
 public:
  explicit NetTransport(const std::string& anchorsPem)
      : withProbes_(options(anchorsPem, std::chrono::seconds(30))),
        withoutProbes_(options(anchorsPem, std::chrono::seconds(0))) {}

  // The callbacks capture the sinks by reference, so they must not run after perform returns. A
  // sink's own error is passed on as it is; a false answer becomes stopReading().
  Status perform(const HopRequest& hop, const HeadSink& onHead, const BodySink& onBody) override {
    net::Request req;
    req.url = hop.url;
    req.headers = hop.headers;
    req.proxy = hop.proxy;
    req.timeouts = {hop.timeouts.connect, hop.timeouts.tlsHandshake, hop.timeouts.responseHeader,
                    hop.timeouts.total};
    req.stop = hop.ctx.stop;
    req.deadline = hop.ctx.deadline;
    // Redirects come back as answers: the updater follows them itself.
    req.onHeaders = [&](const net::Response& r) -> Status {
      HopHead head{r.status, r.contentLength, std::string(r.header("Location"))};
      auto go = onHead(head);
      if (!go) return std::unexpected(go.error());
      if (!*go) return std::unexpected(stopReading());
      return {};
    };
    req.onBody = [&](std::string_view piece) -> Status {
      auto more = onBody(piece);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(stopReading());
      return {};
    };
    const net::HttpClient& client = hop.timeouts.keepAliveProbes ? withProbes_ : withoutProbes_;
    auto r = client.send(std::move(req));
    // This test must come before the general one, or a deliberate stop would surface as a failed
    // hop.
    if (!r && isStopReading(r.error())) return {};
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  static net::ClientOptions options(const std::string& anchorsPem, std::chrono::seconds keepAlive) {
    net::ClientOptions o;
    o.trust.anchorsPem = anchorsPem;
    o.keepAlive = keepAlive;
    return o;
  }

  net::HttpClient withProbes_;
  net::HttpClient withoutProbes_;
};

}  // namespace

std::shared_ptr<HttpTransport> makeNetTransport(const std::string& anchorsPem) {
  return std::make_shared<NetTransport>(anchorsPem);
}

}  // namespace vt::updater
