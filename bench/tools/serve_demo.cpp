// A headless server on the five-player demo night, for the benchmarks that
// measure the control API apart from the program's start-up:
//   vt_bench_serve_demo <data-dir> [port]
// prints "PORT <n>" once it serves and runs until stdin ends or a line arrives.

#include <cstdio>
#include <iostream>
#include <string>

#include "api/server.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data-dir> [port]\n", argv[0]);
    return 2;
  }
  vt::engine::EngineOptions eo;
  eo.DataDir = argv[1];
  eo.DisableAutoUpdate = true;
  auto engine = vt::engine::Engine::New(eo);
  if (auto shown = engine->Night().LoadDemoPreset("5p"); !shown) {
    std::fprintf(stderr, "[ERR] %s\n", shown.error().message.c_str());
    return 1;
  }
  auto server = vt::api::Server::Listen(engine, {.port = argc > 2 ? std::stoi(argv[2]) : 0});
  if (!server) {
    std::fprintf(stderr, "[ERR] %s\n", server.error().message.c_str());
    return 1;
  }
  (*server)->Serve();
  std::printf("PORT %d\n", (*server)->Port());
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  (*server)->Shutdown();
  return 0;
}
