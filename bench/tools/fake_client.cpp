// A game client that sits in its lobby, for the benchmarks that measure the
// program with a client attached:
//   vt_bench_fake_client
// serves plain HTTP and WebSocket on 127.0.0.1, prints "PORT <n> TOKEN <t>"
// once it serves and runs until stdin ends.

#include <cstdio>
#include <iostream>
#include <string>

#include "fake_client/fake_client.h"
#include "fake_client/game_data.h"

int main() {
  vt::fake::FakeClient client(vt::fake::FakeClientOptions{.tls = false});
  auto json = [](std::string body) { return vt::fake::odd::json(std::move(body)); };
  client.route("/lol-gameflow/v1/gameflow-phase", json(R"("Lobby")"));
  client.route("/lol-summoner/v1/current-summoner",
               json(R"({"puuid":"pu-bench","summonerId":7,"gameName":"Bench","tagLine":"CN1",)"
                    R"("profileIconId":3,"summonerLevel":30})"));
  client.route("/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39",
               json(R"({"games":{"games":[]}})"));
  vt::fake::routeCatalogues(client);
  // The event stream stays open and quiet.
  client.websocket({.steps = {vt::fake::Step::readWsUntilClose()}});

  std::printf("PORT %d TOKEN %s\n", client.port(), client.token().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
