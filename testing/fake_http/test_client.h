// A small HTTP client for the control API's route tests: one keep-alive
// connection that sends raw bytes and reads answers one at a time, so tests
// can see exact bytes and whether the connection stays in step.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/json.h"

namespace vt::api::testing {

struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
  std::string cacheControl;
  bool keepAlive = false;
  bool hasCorsHeader = false;
  Json json() const { return Json::parse(body); }
  std::string error() const {
    auto j = Json::parse(body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "";
  }
};

class Client {
 public:
  explicit Client(int port) : port_(port), socket_(ioc_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  }

  int port() const { return port_; }
  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port_); }

  void sendRaw(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size())); }

  // Reads one answer; status 0 when the connection ended first.
  // `head`: the answer to a HEAD request, which has no body whatever its length says.
  Answer read(bool head = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> p;
    p.skip(head);
    p.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    http::read(socket_, buf_, p, ec);
    Answer a;
    if (ec) return a;
    auto& res = p.get();
    a.status = res.result_int();
    a.body = res.body();
    a.contentType = std::string(res[http::field::content_type]);
    a.cacheControl = std::string(res[http::field::cache_control]);
    a.keepAlive = res.keep_alive();
    for (const auto& f : res) {
      if (std::string_view(f.name_string()).starts_with("Access-Control-")) a.hasCorsHeader = true;
    }
    return a;
  }

  Answer request(std::string_view method, std::string_view path, std::string_view body = {},
                 std::string_view extraHeaders = {}) {
    std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n";
    req += extraHeaders;
    if (!body.empty() || method == "POST") req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    sendRaw(req);
    return read(method == "HEAD");
  }
  Answer get(std::string_view path) { return request("GET", path); }
  Answer post(std::string_view path, std::string_view body = {}) { return request("POST", path, body); }

  // Reads whatever arrives within `wait` (the event stream's raw bytes).
  std::string readFor(std::chrono::milliseconds wait) {
    std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
    buf_.consume(buf_.size());
    const auto until = std::chrono::steady_clock::now() + wait;
    socket_.non_blocking(true);
    char tmp[4096];
    while (std::chrono::steady_clock::now() < until) {
      boost::system::error_code ec;
      std::size_t n = socket_.read_some(boost::asio::buffer(tmp), ec);
      if (ec == boost::asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (ec) break;
      out.append(tmp, n);
    }
    socket_.non_blocking(false);
    return out;
  }

  // True when the server closed the connection (reads end) within `wait`.
  bool closedWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    socket_.non_blocking(true);
    char tmp[256];
    bool closed = false;
    while (std::chrono::steady_clock::now() < until) {
      boost::system::error_code ec;
      socket_.read_some(boost::asio::buffer(tmp), ec);
      if (ec == boost::asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (ec) {
        closed = true;
        break;
      }
    }
    socket_.non_blocking(false);
    return closed;
  }

  void close() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  int port_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buf_;
};

}  // namespace vt::api::testing
