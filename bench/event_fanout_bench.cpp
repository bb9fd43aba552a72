// One change reaching 100 open event streams: the time from the change to
// the last stream's event, the 30 ms coalescing wait included (target: all
// within 50 ms). Runs the real server on a loopback port in this process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "api/server.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"
#include "platform/files.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Opens the streams before timing starts, then each iteration adds one log entry and walks the
// streams in order until each has shown its event. Every Stream keeps all the text it has
// received, and readUntil counts matches in the whole of it, which is why the expected count grows
// by one per round. The shared io_context is never run, since the connects, writes and reads are
// all synchronous.
constexpr int kStreams = 100;

struct Stream {
  explicit Stream(asio::io_context& ioc) : socket(ioc) {}
  tcp::socket socket;
  std::string seen;
};

// Reads until `needle` has arrived `count` times in all, or the time is up.
bool readUntil(Stream& s, const std::string& needle, std::size_t count, Clock::time_point until) {
  char buf[2048];
  while (Clock::now() < until) {
    std::size_t n = 0;
    // Searching the whole text again finds an event that was split between two reads, and one that
    // came in with an earlier read needs no further read.
    for (auto at = s.seen.find(needle); at != std::string::npos; at = s.seen.find(needle, at + 1)) ++n;
    if (n >= count) return true;
    boost::system::error_code ec;
    std::size_t got = s.socket.read_some(asio::buffer(buf), ec);
    // Nothing has arrived yet on a non-blocking socket, so poll again at once until the deadline;
    // other errors, end of stream included, give up.
    if (ec == asio::error::would_block) continue;
    if (ec) return false;
    s.seen.append(buf, got);
  }
  return false;
}

void BM_OneChangeToHundredStreams(benchmark::State& state) {
  auto dir = vt::platform::makeTempDir("vt_bench_events_");
  vt::engine::EngineOptions eo;
  eo.DataDir = *dir;
  auto engine = vt::engine::Engine::New(eo);
  (void)engine->Night().LoadDemoPreset("5p");
  auto server = std::move(*vt::api::Server::Listen(engine, {.port = 0}));
  server->Serve();

  asio::io_context ioc;
  std::vector<std::unique_ptr<Stream>> streams;
  const std::string host = "127.0.0.1:" + std::to_string(server->Port());
  for (int i = 0; i < kStreams; ++i) {
    auto s = std::make_unique<Stream>(ioc);
    s->socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(server->Port())});
    asio::write(s->socket, asio::buffer("GET /api/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    // The opening event shows that the stream is being served before any change is timed.
    readUntil(*s, "event: change", 1, Clock::now() + std::chrono::seconds(5));
    s->socket.non_blocking(true);
    streams.push_back(std::move(s));
  }

  std::vector<double> worst;
  // The opening event counts as 1, so the first iteration waits for 2 matches and the twentieth
  // for 21.
  std::size_t round = 1;
  for (auto _ : state) {
    ++round;
    const auto t0 = Clock::now();
    engine->addLog("info", "bench");
    Clock::time_point last = t0;
    for (auto& s : streams) {
      if (!readUntil(*s, "event: change", round, t0 + std::chrono::seconds(5))) {
        state.SkipWithError("a stream missed the change");
        break;
      }
      last = Clock::now();
    }
    const double ms = std::chrono::duration<double, std::milli>(last - t0).count();
    worst.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  std::sort(worst.begin(), worst.end());
  if (!worst.empty()) {
    // With 20 sorted rounds this is index 10, the upper of the two middle values.
    state.counters["last_stream_ms_median"] = worst[worst.size() / 2];
    state.counters["last_stream_ms_max"] = worst.back();
  }
  for (auto& s : streams) s->socket.close();
  server->Shutdown();
}
BENCHMARK(BM_OneChangeToHundredStreams)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
