// Start of the headless program to its first answer on /api/ping, the time a
// script or a second start waits before it can talk to the program.
// Target: under 100 ms.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/child_process.h"
#include "platform/files.h"

namespace {

using namespace std::chrono_literals;
using vt::platform::ChildProcess;
using vt::platform::ProcessSignal;

// Measures from just before the child process starts to its first 200 answer, and reports that
// time by hand so that stopping the child is left out. Each iteration reads the port from the
// child's output, pings until it answers, then ends the child. All iterations share one curl
// handle and one data folder. This callback reports every byte as taken, because curl fails a
// transfer when the count is short.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

bool pingOnce(CURL* c, const std::string& url) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps a proxy set in the environment from taking the loopback request.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 500L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  // A refused connection or a timeout just means not yet; the caller tries again.
  if (curl_easy_perform(c) != CURLE_OK) return false;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status == 200;
}

void BM_StartToFirstPing(benchmark::State& state) {
  auto dir = vt::platform::makeTempDir("vt_bench_start_");
  if (!dir) {
    state.SkipWithError("no temporary folder");
    return;
  }
  CURL* c = curl_easy_init();
  static const std::regex banner(R"(running at http://127\.0\.0\.1:(\d+)/)");
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto p = ChildProcess::start(VT_PROGRAM_PATH, {"-headless", "-port", "0", "-data-dir", *dir,
                                                   "-no-auto-update", "-demo"});
    // The slash and newline end the banner's line, so the port's digits are complete when the
    // output is read below.
    if (!p || !(*p)->waitForOutput("/\n", 10s)) {
      state.SkipWithError("the program did not start");
      break;
    }
    std::smatch m;
    const std::string out = (*p)->out();
    if (!std::regex_search(out, m, banner)) {
      state.SkipWithError("no banner");
      break;
    }
    const std::string url = "http://127.0.0.1:" + m[1].str() + "/api/ping";
    // No sleep between attempts, as a pause would add to the measured time.
    while (!pingOnce(c, url)) {
    }
    const auto answered = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(answered - started).count());
    (*p)->sendSignal(ProcessSignal::kTerminate);
    (void)(*p)->wait(5s);
  }
  curl_easy_cleanup(c);
  std::filesystem::remove_all(*dir);
}
BENCHMARK(BM_StartToFirstPing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
