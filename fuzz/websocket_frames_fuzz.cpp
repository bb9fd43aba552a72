// The client's event socket: the input is every byte the client sends after
// its handshake reply. A loopback peer made here answers the handshake and
// writes the input in one go, then ends its side; the real client reads it
// through the frame reader and the event filter, and each event it hands on
// is decoded the way the session dispatches it.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/session/session_internal.h"
#include "floor_checks.h"
#include "fuzz_support.h"
#include "lcu/eog.h"
#include "lcu/lobby.h"
#include "lcu/normalize.h"
#include "lcu/ws.h"

namespace {

using namespace std::chrono_literals;
using vt::fuzz::require;

constexpr int kPeerWaitMs = 5000;  // far beyond a loopback round trip

bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kPeerWaitMs) == 1;
}

// One listening socket on 127.0.0.1 for the whole run.
int listener(int& port) {
  static int fd = -1;
  static int bound = 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      vt::fuzz::broken("a loopback listener");
    }
    bound = ntohs(addr.sin_port);
  }
  port = bound;
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!waitFor(fd, POLLOUT)) return;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The peer: reads the upgrade request, answers it with the input behind the
// reply, ends its side and drains whatever the client writes until it hangs up.
void peer(int listenFd, std::string payload) {
  if (!waitFor(listenFd, POLLIN)) return;
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && waitFor(fd, POLLIN)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string key;
  if (auto at = request.find("Sec-WebSocket-Key: "); at != std::string::npos) {
    at += 19;
    key = request.substr(at, request.find("\r\n", at) - at);
  }
  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      vt::lcu::computeWSAccept(key) + "\r\n\r\n";
  reply += payload;
  sendAll(fd, reply);
  ::shutdown(fd, SHUT_WR);
  while (waitFor(fd, POLLIN) && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

// The event as the session's dispatch reads it.
void dispatch(const vt::lcu::WSEvent& ev) {
  namespace lcu = vt::lcu;
  static const lcu::ChampionLookup champions;
  require(lcu::IsAllowedWSEventURI(ev.URI), "only followed resources are handed on");
  require(ev.URI == lcu::NormalizeEventURI(ev.URI), "a handed-on URI is normalised");
  (void)vt::dumpCompact(vt::Json(ev));
  auto decoded = lcu::DecodeJSONUseNumber(ev.Data);
  const lcu::Value v = decoded ? *std::move(decoded) : lcu::Value();
  if (ev.URI == "/lol-lobby/v2/lobby") {
    (void)lcu::ExtractLobbySnapshot(v);
  } else if (ev.URI == "/lol-gameflow/v1/session") {
    (void)vt::engine::sessionGameVerdict(v);
    vt::fuzz::checkSeats(lcu::ExtractSessionTeamFloors(v, "pu-me", 7, &champions));
  } else if (ev.URI == "/lol-champ-select/v1/session") {
    vt::fuzz::checkSeats(lcu::ExtractChampSelectFloors(v, &champions));
  } else if (ev.URI.starts_with("/lol-end-of-game/")) {
    (void)lcu::NormalizeEogStatsBlockWithLocal(lcu::UnwrapEogPayload(v), "pu-me", 7, nullptr, &champions, false);
  } else if (ev.URI == "/lol-summoner/v1/current-summoner") {
    const auto s = vt::engine::session::readCurrentSummoner(v);
    require(s.summonerID >= 0 && s.iconID >= 0 && s.level >= 0, "summoner numbers are never negative");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  int port = 0;
  const int listenFd = listener(port);
  std::thread server(peer, listenFd, std::string(vt::fuzz::asText(data, size)));
  {
    auto client = lcu::dialWSAddr(lcu::Ctx::within(5s), port, "http", "fuzz-token");
    require(client.has_value(), "the loopback peer's handshake is taken");
    // Room for every event the bytes could hold, so the reader never waits
    // on a full queue.
    lcu::WSEventQueue queue(size / 16 + 2);
    const vt::Status ended = (*client)->Listen({}, queue);
    require(!ended, "the stream ends with an error");
    while (auto ev = queue.tryPop()) dispatch(*ev);
  }
  server.join();
  return 0;
}
