// vt_fake_peers [--release-version V]
// Starts a room server (room "AB12CD" with PIN "2468", room "QW34ER" without
// one) and a release origin offering version V (default 9.9.0), prints
// {"room": origin, "release": origin} and serves until standard input closes.

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_release/release_server.h"
#include "fake_room/fake_room.h"
#include "updater/assets.h"

int main(int argc, char** argv) {
  std::string version = "9.9.0";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--release-version") version = argv[++i];
  }

  vt::fake::FakeRoomServer room;
  room.addRoom("AB12CD", "2468", "周五开黑房");
  room.addRoom("QW34ER");

  vt::fake::FakeReleaseServer release{std::string(vt::updater::kExecutableAssetName),
                                      std::string(vt::updater::kChecksumAssetName)};
  vt::fake::ReleaseScenario scenario;
  scenario.version = version;
  scenario.binary = "#!/bin/sh\nexit 0\n";
  scenario.notes = {"结算页支持原地补挂", "总榜清分更清楚"};
  release.publish(scenario);

  nlohmann::json out = {{"room", room.origin()}, {"release", release.customOrigin()}};
  std::cout << out.dump() << std::endl;

  // Serve until whoever started us closes our input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
