// A room server for tests, on 127.0.0.1 or 127.0.0.2 (plain or TLS): rooms
// with and without PIN, every request recorded, any route's answer scripted.
// Beside it a proxy that answers every request with one status, and a port
// where nothing listens.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_http/server.h"

namespace vt::fake {

struct RoomReply {
  Reply reply;
  // Answers this many times, then the route falls back to the rooms; 0: until scripted again.
  int times = 0;
};

class FakeRoomServer {
 public:
  // `options` as for Server: host, and TLS with the chain to present.
  explicit FakeRoomServer(ServerOptions options = {});
  ~FakeRoomServer();
  FakeRoomServer(const FakeRoomServer&) = delete;
  FakeRoomServer& operator=(const FakeRoomServer&) = delete;

  [[nodiscard]] std::string origin() const;
  [[nodiscard]] Server& server() const;

  // A room the server knows; its summary is {"roomCode","hasPin","status",
  // "room":{"name"}} and one key the client does not know. No PIN: a room
  // anyone may write to.
  void addRoom(const std::string& code, const std::string& pin = "", const std::string& name = "测试房间");

  // The answer of METHOD PATH (path without the query), before the rooms.
  void script(const std::string& method, const std::string& path, RoomReply reply);
  // METHOD PATH answered by the rooms again.
  void unscript(const std::string& method, const std::string& path);
  // Game ids the room has stored (a repeat of one is answered as a duplicate).
  [[nodiscard]] std::set<std::string> held(const std::string& code) const;

  [[nodiscard]] std::vector<RecordedRequest> requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<Server> server_;
};

// An HTTP proxy that answers every request, CONNECT included, with `status`.
class FailingProxy {
 public:
  explicit FailingProxy(int status, const std::string& host = "127.0.0.1");
  [[nodiscard]] std::string url() const;  // "http://127.0.0.1:PORT"
  [[nodiscard]] std::vector<RecordedRequest> requests() const;

 private:
  Server server_;
};

// "http://127.0.0.1:PORT" of a port that was free a moment ago and has no
// listener now: a proxy that is gone.
[[nodiscard]] std::string deadProxyURL();

}  // namespace vt::fake
