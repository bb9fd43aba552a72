/*
 * Sends one request to a loopback port and waits for the answer on the calling thread. Connect,
 * write and read are chained as callbacks on a local io_context, each started only when the one
 * before succeeded. They leave their outcome in local variables, which are judged in order once
 * the loop ends.
 */
#include "shell/direct_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace vt::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

Result<DirectReply> directLoopbackExchange(int port, const DirectRequest& req) {
  // Checked before the cast to unsigned short below, which would turn 65537 into port 1.
  if (port <= 0 || port > 65535) return fail("端口无效");
  asio::io_context io;
  beast::tcp_stream stream(io);
  const auto deadline = std::chrono::steady_clock::now() + req.timeout;
  // An absolute expiry set once, so connecting, writing and reading share the same time budget.
  stream.expires_at(deadline);

  http::request<http::string_body> request(http::string_to_verb(req.method), req.target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Vantorell");
  request.set(http::field::connection, "close");
  if (!req.contentType.empty()) request.set(http::field::content_type, req.contentType);
  // prepare_payload sets Content-Length, so a POST with an empty body still announces length 0; a
  // plain GET carries none.
  if (req.method != "GET" || !req.body.empty()) {
    request.body() = req.body;
    request.prepare_payload();
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(req.maxBody);
  parser.header_limit(16 * 1024);
  std::optional<beast::error_code> failed;
  bool cut = false;

  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  stream.async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) {
      failed = ec;
      return;
    }
    http::async_write(stream, request, [&](beast::error_code ec2, std::size_t) {
      if (ec2) {
        failed = ec2;
        return;
      }
      http::async_read(stream, buffer, parser, [&](beast::error_code ec3, std::size_t) {
        // Kept apart from failed: once the header is in, the reply still reports its status, with
        // bodyCut set.
        if (ec3 == http::error::body_limit) {
          cut = true;
        } else if (ec3) {
          failed = ec3;
        }
      });
    });
  });
  io.run_until(deadline + std::chrono::milliseconds(50));  // the stream's own expiry ends first
  // The context stops when it runs out of work; if it has not, an operation is still pending.
  if (!io.stopped()) return fail("请求超时");
  if (failed) return fail(Error(failed->message(), std::error_code(failed->value(), std::generic_category())));
  if (!parser.is_header_done()) return fail("没有应答");

  DirectReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.bodyCut = cut;
  if (!cut) reply.body = parser.get().body();
  return reply;
}

}  // namespace vt::shell
