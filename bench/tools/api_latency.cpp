// Latency of the routes a page leans on (GET /api/ping and GET
// /api/damage/state) while slow and busy routes run beside them, for one or
// more builds of the program in the same run:
//   vt_bench_api_latency [-seconds N] NAME=PROGRAM [NAME=PROGRAM...]
// Each program is started headless on a fresh data folder holding a 20-game
// night of 10 players, then probed over one keep-alive connection every
// 5 ms, in three settings: quiet; four binds waiting on a room server that
// never answers; 20 saving changes a second. Beside the probe an open page
// fetches the state after every change event. Prints p50/p99/max per
// setting and program (goal: p99 at most 2 ms in every setting).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/stack_thread.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vt::platform::ChildProcess;

constexpr int kPlayers = 10;

// The probe's threads wait on sockets and run briefly, as a browser's
// network thread does: with the scheduler's default slice a thread woken by
// an answer can queue behind a busy task on its CPU until the next tick, and
// the benchmark would time the machine's tick, not the server.
void preferShortSlices() {
  if (std::getenv("VT_BENCH_LONG_SLICES") == nullptr) vt::platform::preferShortSlices();
}
constexpr int kGames = 20;

// One keep-alive connection, one request at a time.
class Conn {
 public:
  explicit Conn(int port) : port_(port), socket_(ioc_) {
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    socket_.set_option(tcp::no_delay(true));
    // The server's own sockets do not pace; nor do the probe's, or a pacing
    // system default would hold a request after a pause, and the figures
    // would time the probe's pacing timer.
    vt::platform::avoidPacing(static_cast<std::intptr_t>(socket_.native_handle()));
  }
  // The status, or 0 when the connection failed.
  int call(http::verb verb, const std::string& target, const std::string& body = "") {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (verb == http::verb::post) {
      req.set(http::field::content_type, "application/json");
      req.body() = body;
      req.prepare_payload();
    }
    boost::system::error_code ec;
    http::write(socket_, req, ec);
    if (ec) return 0;
    http::response<http::string_body> res;
    http::read(socket_, buf_, res, ec);
    if (ec) return 0;
    last_ = std::move(res.body());
    return res.result_int();
  }
  const std::string& lastBody() const { return last_; }
  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  int port_;
  asio::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buf_;
  std::string last_;
};

// A room server that takes connections and never answers.
class SilentRoom {
 public:
  SilentRoom() : acceptor_(ioc_, {asio::ip::address_v4::loopback(), 0}) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;  // milliseconds
  std::size_t count = 0;
};

Figures figures(std::vector<double> ms) {
  Figures f;
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.count = ms.size();
  f.p50 = ms[ms.size() / 2];
  f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.max = ms.back();
  return f;
}

struct Probe {
  Figures ping, state, afterEvent;
};

// What an open page does: waits on the event stream and fetches the state
// after every change event. Runs until `stop` is set (the stream is then
// cut, which ends the read).
class PageProbe {
 public:
  explicit PageProbe(int port) : port_(port), stream_(ioc_) {
    stream_.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    const std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    asio::write(stream_, asio::buffer(req));
    thread_ = std::jthread([this] { run(); });
  }
  std::vector<double> finish() {
    boost::system::error_code ec;
    stream_.shutdown(tcp::socket::shutdown_both, ec);
    thread_.join();
    return std::move(ms_);
  }

 private:
  void run() {
    preferShortSlices();
    Conn c(port_);
    char buf[4096];
    bool first = true;  // the stream's opening event is not a change
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = stream_.read_some(asio::buffer(buf), ec);
      if (ec) return;
      if (std::string_view(buf, n).find("event: change") == std::string_view::npos) continue;
      if (std::exchange(first, false)) continue;
      const auto t0 = Clock::now();
      if (c.call(http::verb::get, "/api/damage/state") != 200) return;
      ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  int port_;
  asio::io_context ioc_;
  tcp::socket stream_;
  std::vector<double> ms_;
  std::jthread thread_;
};

// Alternates ping and state every 5 ms until `until`, beside a page.
Probe probe(int port, Clock::time_point until) {
  preferShortSlices();
  PageProbe page(port);
  Conn c(port);
  std::vector<double> ping, state;
  bool pingNext = true;
  for (auto next = Clock::now(); Clock::now() < until; next += 5ms) {
    std::this_thread::sleep_until(next);
    const auto t0 = Clock::now();
    const int status = c.call(http::verb::get, pingNext ? "/api/ping" : "/api/damage/state");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (status != 200) {
      std::fprintf(stderr, "probe: status %d\n", status);
      break;
    }
    (pingNext ? ping : state).push_back(ms);
    pingNext = !pingNext;
    if (Clock::now() > next + 5ms) next = Clock::now();  // a stall does not turn into a burst
  }
  return {figures(std::move(ping)), figures(std::move(state)), figures(page.finish())};
}

// Ten players and twenty settled games, as a long night leaves them.
bool prepareNight(int port) {
  Conn c(port);
  nlohmann::json names = nlohmann::json::array();
  for (int i = 0; i < kPlayers; ++i) names.push_back("玩家" + std::to_string(i + 1) + "号");
  if (c.call(http::verb::post, "/api/damage/mode", R"({"mode":"custom10"})") != 200) return false;
  if (c.call(http::verb::post, "/api/damage/roster", nlohmann::json{{"names", names}, {"hostIndex", 0}}.dump()) !=
      200) {
    return false;
  }
  const auto state = nlohmann::json::parse(c.lastBody());
  for (int g = 0; g < kGames; ++g) {
    nlohmann::json players = nlohmann::json::array();
    int i = 0;
    for (const auto& p : state["players"]) {
      players.push_back({{"playerId", p["id"]},
                         {"rawDamage", 12000 + 1500 * ((i * 7 + g * 3) % kPlayers)},
                         {"kills", i % 7},
                         {"deaths", (i + g) % 5},
                         {"assists", (i * 3 + g) % 11}});
      ++i;
    }
    const nlohmann::json body = {{"queueName", "极地大乱斗"}, {"durationSec", 900 + g}, {"players", players}};
    if (c.call(http::verb::post, "/api/damage/settle", body.dump()) != 200) {
      std::fprintf(stderr, "settle: %s\n", c.lastBody().substr(0, 200).c_str());
      return false;
    }
  }
  return c.call(http::verb::get, "/api/damage/state") == 200;
}

struct Program {
  std::string name, path;
};

struct Row {
  std::string program, setting;
  Probe probe;
  std::size_t stateBytes = 0;
};

void runProgram(const Program& prog, std::chrono::seconds length, std::vector<Row>& rows) {
  auto dir = vt::platform::makeTempDir("vt_bench_latency_");
  if (!dir) return;
  auto p = ChildProcess::start(prog.path, {"-headless", "-port", "0", "-data-dir", *dir, "-no-auto-update"});
  static const std::regex banner(R"(running at http://127\.0\.0\.1:(\d+)/)");
  std::smatch m;
  std::string out;
  if (!p || !(*p)->waitForOutput("/\n", 10s) || !std::regex_search(out = (*p)->out(), m, banner)) {
    std::fprintf(stderr, "%s: did not start\n", prog.name.c_str());
    return;
  }
  const int port = std::stoi(m[1].str());
  if (!prepareNight(port)) {
    std::fprintf(stderr, "%s: could not prepare the night\n", prog.name.c_str());
    return;
  }
  std::size_t stateBytes = 0;
  {
    Conn c(port);
    c.call(http::verb::get, "/api/damage/state");
    stateBytes = c.lastBody().size();
  }

  rows.push_back({prog.name, "quiet", probe(port, Clock::now() + length), stateBytes});

  {
    SilentRoom room;
    std::atomic<bool> done{false};
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 4; ++i) conns.push_back(std::make_unique<Conn>(port));
    std::vector<std::jthread> binds;
    const std::string body = nlohmann::json{{"serverUrl", room.origin()}, {"roomInput", "ROOMA"}}.dump();
    for (auto& c : conns) {
      binds.emplace_back([&done, &body, conn = c.get()] {
        while (!done && conn->call(http::verb::post, "/api/bind", body) != 0) {
        }
      });
    }
    std::this_thread::sleep_for(300ms);  // every bind is waiting
    rows.push_back({prog.name, "4 binds wait on a silent room", probe(port, Clock::now() + length), stateBytes});
    done = true;
    for (auto& c : conns) c->close();
  }

  {
    std::atomic<bool> done{false};
    std::jthread writer([&] {
      // As a browser does, over several connections: one of them shares
      // the probe's I/O thread.
      std::vector<std::unique_ptr<Conn>> conns;
      for (int i = 0; i < 4; ++i) conns.push_back(std::make_unique<Conn>(port));
      conns[0]->call(http::verb::get, "/api/damage/state");
      const auto state = nlohmann::json::parse(conns[0]->lastBody());
      const std::string id = state["players"][0]["id"];
      int n = 0;
      for (auto next = Clock::now(); !done; next += 50ms) {
        std::this_thread::sleep_until(next);
        const nlohmann::json body = {{"playerId", id}, {"name", "改名" + std::to_string(n % 2)}};
        if (conns[n++ % conns.size()]->call(http::verb::post, "/api/damage/player/rename", body.dump()) != 200) break;
      }
    });
    std::this_thread::sleep_for(200ms);
    rows.push_back({prog.name, "20 saving changes a second", probe(port, Clock::now() + length), stateBytes});
    done = true;
  }

  (*p)->sendSignal(vt::platform::ProcessSignal::kTerminate);
  (void)(*p)->wait(5s);
  std::filesystem::remove_all(*dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds length{10};
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-seconds" && i + 1 < argc) {
      length = std::chrono::seconds(std::stoi(argv[++i]));
      continue;
    }
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "usage: %s [-seconds N] NAME=PROGRAM...\n", argv[0]);
      return 2;
    }
    programs.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  }
  if (programs.empty()) {
    std::fprintf(stderr, "usage: %s [-seconds N] NAME=PROGRAM...\n", argv[0]);
    return 2;
  }
  std::vector<Row> rows;
  for (const auto& prog : programs) runProgram(prog, length, rows);

  std::printf("GET /api/ping and GET /api/damage/state, one probe every 5 ms for %llds per setting;\n",
              static_cast<long long>(length.count()));
  std::printf("a night of %d players and %d games (state answer %zu bytes)\n", kPlayers, kGames,
              rows.empty() ? std::size_t{0} : rows.front().stateBytes);
  std::printf("%-7s %-31s %26s  %26s  %26s\n", "", "", "ping ms: p50 / p99 / max", "state ms, polled",
              "state ms, after an event");
  for (const auto& r : rows) {
    std::printf("%-7s %-31s", r.program.c_str(), r.setting.c_str());
    for (const Figures* f : {&r.probe.ping, &r.probe.state, &r.probe.afterEvent}) {
      if (f->count == 0) {
        std::printf("  %26s", "-");
      } else {
        std::printf("  %8.3f %7.3f %9.2f", f->p50, f->p99, f->max);
      }
    }
    std::printf("\n");
  }
  std::printf("polled: every 10 ms whatever happens; after an event: as an open page fetches it\n");
  std::printf("goal: p99 at most 2 ms in every setting\n");
  return 0;
}
